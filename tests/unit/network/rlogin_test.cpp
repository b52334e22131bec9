/*
 * Runs the rlogin backend against a fake server and checks the login message, window-size reports,
 * the hidden first NUL and the prompt for a missing user name. Each test sets the configuration,
 * opens the backend, then drives it through its ops table while the fixture records output, calls
 * and prompts. sent() gives only what was written since its last call, so the order of those calls
 * matters.
 */
#include "network/rlogin.h"

#include "tests/unit/network/backend_fixture.h"

namespace {

class RloginTest : public BackendTest {
protected:
    void urgent(int byte)
    {
        // Calls the socket owner's receive hook directly, marking the byte as out-of-band data.
        char c = static_cast<char>(byte);
        server().owner->ops->on_receive(server().owner, NET_DATA_URGENT, &c, 1);
    }
};

TEST_F(RloginTest, ConfiguredUserLogsInWithTheFirstTerminalSpeed)
{
    SET_TEXT(config->LocalUserName, "alice");
    SET_TEXT(config->UserName, "bob");
    ASSERT_EQ(open(&rlogin_backend_ops), nullptr);
    EXPECT_EQ(server().port, 513);
    EXPECT_EQ(sent(), bytes({0}) + "alice" + bytes({0}) + "bob" + bytes({0}) + "xterm/38400" + bytes({0}));
}

TEST_F(RloginTest, WindowSizeGoesOutOnlyAfterTheServersRequest)
{
    SET_TEXT(config->UserName, "bob");
    ASSERT_EQ(open(&rlogin_backend_ops), nullptr);
    sent();
    rlogin_backend_ops.resize(instance, 100, 40);
    EXPECT_EQ(sent(), "");
    // Neither resize is sent yet, but the later one is remembered and answers the request below.
    rlogin_backend_ops.resize(instance, 80, 24);
    urgent(0x10);
    EXPECT_EQ(sent(), "") << "other out-of-band bytes are ignored";
    urgent(0x80);
    // Rows come before columns, each as two bytes with the high one first.
    EXPECT_EQ(sent(), bytes({0xFF, 0xFF, 0x73, 0x73, 0, 24, 0, 80, 0, 0, 0, 0}));
    rlogin_backend_ops.resize(instance, 300, 2);
    // 300 columns are 1 * 256 + 44. After the first request, a resize is sent at once.
    EXPECT_EQ(sent(), bytes({0xFF, 0xFF, 0x73, 0x73, 0, 2, 1, 44, 0, 0, 0, 0}));
}

TEST_F(RloginTest, OnlyTheServersLeadingNulIsHidden)
{
    SET_TEXT(config->UserName, "bob");
    ASSERT_EQ(open(&rlogin_backend_ops), nullptr);
    feed(bytes({0}));
    EXPECT_EQ(record().output, "");
    feed(bytes({'a', 0, 'b'}));
    EXPECT_EQ(record().output, bytes({'a', 0, 'b'}));
}

TEST_F(RloginTest, TypedNameAnswersThePromptBeforeAnythingReachesTheServer)
{
    // An outcome of -1 keeps the prompt open, so typed bytes go to it and not to the server.
    record().prompt_outcome = -1;
    ASSERT_EQ(open(&rlogin_backend_ops), nullptr);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(record().calls.back(), "prompt:");
    rlogin_backend_ops.send_data(instance, "ca", 2);
    EXPECT_EQ(sent(), "");
    record().prompt_outcome = 1;
    record().prompt_answer = "carol";
    rlogin_backend_ops.send_data(instance, "rol\r", 4);
    EXPECT_EQ(record().calls.back(), "prompt:rol\r");
    // The second NUL ends an empty local user name.
    EXPECT_EQ(sent(), bytes({0, 0}) + "carol" + bytes({0}) + "xterm/38400" + bytes({0}));
    rlogin_backend_ops.send_data(instance, "ls\r", 3);
    EXPECT_EQ(sent(), "ls\r");
}

TEST_F(RloginTest, CancelledPromptClosesTheSessionWithoutLoggingIn)
{
    ASSERT_EQ(open(&rlogin_backend_ops), nullptr);
    rlogin_backend_ops.send_data(instance, "car", 3);
    record().prompt_outcome = 0;
    rlogin_backend_ops.send_data(instance, "\x03", 1);
    EXPECT_EQ(server().written, "");
    EXPECT_TRUE(server().closed);
    EXPECT_EQ(record().calls.back(), "closed");
    EXPECT_EQ(rlogin_backend_ops.is_connected(instance), 0);
    // After the close, input is refused with 0.
    EXPECT_EQ(rlogin_backend_ops.send_data(instance, "x", 1), 0);
}

TEST_F(RloginTest, PromptCancelledAtOnceFailsTheOpen)
{
    record().prompt_outcome = 0;
    // With no user name there is nothing to log in with, so open returns the error.
    EXPECT_STREQ(open(&rlogin_backend_ops), "Login name prompt cancelled");
    EXPECT_EQ(server().written, "");
    EXPECT_TRUE(server().closed);
}

}  // namespace
