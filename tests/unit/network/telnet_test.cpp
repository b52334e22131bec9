/*
 * Drives the Telnet back end through its operation table, with the fixture in the server's place.
 * A test feeds bytes as if the server had sent them, then compares what the back end sent back,
 * showed on the terminal and logged. Reading sent() also empties it, so each check sees only the
 * bytes since the last one, and the order of feeds and checks matters. Some tests reach into the
 * connection object to set an option state or configuration directly.
 */
#include "network/telnet.h"

#include "dialogs/eventlog.h"
#include "network/telnet_internal.h"
#include "tests/unit/network/backend_fixture.h"
#include "tests/unit/test_cpu_time.h"

namespace {

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

class TelnetTest : public BackendTest {
protected:
    // Gives null while no session is open, which the received-data test uses to open one session
    // for all its cases.
    telnet_backend* telnet() { return static_cast<telnet_backend*>(backend_connection_of(instance)); }
    // The last call discards the opening requests, so that a test starts with nothing sent. An
    // assertion that fails in here leaves only this helper, not the test.
    void open_telnet()
    {
        ASSERT_EQ(open(&telnet_backend_ops), nullptr);
        sent();
    }
};

TEST_F(TelnetTest, OpeningRequestsTheStandardOptionsInTableOrder)
{
    ASSERT_EQ(open(&telnet_backend_ops), nullptr);
    EXPECT_EQ(server().port, 23);
    // Seven requests of three bytes each. The options the client offers go out as WILL, those it
    // wants from the server as DO; options 3 and 1 show the difference, 3 being asked for in both
    // directions.
    EXPECT_EQ(sent(), bytes({IAC, WILL, 31, IAC, WILL, 32, IAC, WILL, 24, IAC, WILL, 39, IAC, DO, 1, IAC, WILL, 3,
                             IAC, DO, 3}));
    EXPECT_TRUE(logged("client:\tWILL NAWS"));
    EXPECT_EQ(record().calls, std::vector<std::string>{"menu"});
}

TEST_F(TelnetTest, PassiveModeWaitsForTheServerThenSendsItsRequests)
{
    config->PassiveTelnet = 1;
    ASSERT_EQ(open(&telnet_backend_ops), nullptr);
    EXPECT_EQ(sent(), "");
    // Any option command from the server ends the waiting. The reply to it comes first, then the
    // requests for options 1 and 3 in both directions; the other offers of the active opening are
    // not made.
    feed(bytes({IAC, DO, TELOPT_TTYPE}));
    EXPECT_EQ(sent(), bytes({IAC, WILL, 24, IAC, DO, 1, IAC, WILL, 3, IAC, DO, 3}));
}

TEST_F(TelnetTest, ReceivedDataFollowsTheCrNulIacAndSynchRules)
{
    struct Case {
        const char* name;
        bool server_binary;
        bool synch;
        // Each block is a receive of its own, so a pair split between two blocks tests that the
        // parser remembers its state.
        std::vector<std::string> blocks;
        std::string shown;
    };
    const Case cases[] = {
        {"cr nul", false, false, {bytes({'a', '\r', 0, 'b'})}, "a\rb"},
        {"cr lf", false, false, {"a\r\nb"}, "a\r\nb"},
        {"cr nul in binary", true, false, {bytes({'\r', 0})}, bytes({'\r', 0})},
        {"cr nul split", false, false, {"x\r", bytes({0, 'y'})}, "x\ry"},
        {"doubled iac", false, false, {bytes({'a', IAC, IAC, 'b'})}, bytes({'a', 255, 'b'})},
        {"iac split", false, false, {bytes({IAC}), bytes({IAC})}, bytes({255})},
        {"nop ignored", false, false, {bytes({'a', IAC, 241, 'b'})}, "ab"},
        {"synch drops until mark", false, true, {bytes({'a', IAC, IAC, 'b', IAC, 242, 'c'})}, bytes({255, 'c'})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record().output.clear();
        telnet_backend* t = telnet();
        if (!t) {
            open_telnet();
            t = telnet();
        }
        // The option is switched directly, without negotiation. The parser is put back to the top
        // level too, as the cases share one session and one may end in the middle of a pair.
        t->option_states[TELNET_OPT_BINARY_SERVER] = c.server_binary ? OPTION_ACTIVE : OPTION_INACTIVE;
        t->receive_state = TELNET_TOP_LEVEL;
        // Urgent data with no bytes starts the synch. In that case 'a' and 'b' are dropped, the
        // doubled IAC still comes through as 255, and IAC 242 is the mark that ends it, so 'c' is
        // shown.
        if (c.synch)
            server().owner->ops->on_receive(server().owner, NET_DATA_URGENT, "", 0);
        for (const std::string& block : c.blocks)
            feed(block);
        EXPECT_EQ(record().output, c.shown);
        EXPECT_EQ(t->in_synch, 0);
    }
}

TEST_F(TelnetTest, AgreedNawsSendsTheStoredSizeWithIacDoubled)
{
    open_telnet();
    // The size is kept although nothing may be sent yet. Width 255 is the bytes 0 and 255, and the
    // 255 is doubled so that the server does not take it for a command; height 50 is 0 and 50.
    telnet_backend_ops.resize(instance, 255, 50);
    EXPECT_EQ(sent(), "") << "nothing before the server agrees";
    feed(bytes({IAC, DO, 31}));
    EXPECT_EQ(sent(), bytes({IAC, SB, 31, 0, 255, 255, 0, 50, IAC, SE}));
    EXPECT_TRUE(logged("client:\tSB NAWS 255,50"));
    telnet_backend_ops.resize(instance, 100, 30);
    EXPECT_EQ(sent(), bytes({IAC, SB, 31, 0, 100, 0, 30, IAC, SE}));
}

TEST_F(TelnetTest, NegotiationAnswersRefusalsAndUnknownOptions)
{
    open_telnet();
    feed(bytes({IAC, WILL, 1}));  // server echoes: answers our request, no reply
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(telnet_backend_ops.line_option(instance, LINE_OPTION_ECHO), 0);
    feed(bytes({IAC, WILL, 1}));
    EXPECT_EQ(sent(), "") << "no negotiation loop";

    // Unknown options are refused in kind, WILL with DONT and DO with WONT. WONT and DONT get no
    // answer, because they only confirm that the option is off.
    feed(bytes({IAC, WILL, 99, IAC, DO, 98, IAC, WONT, 97, IAC, DONT, 96}));
    EXPECT_EQ(sent(), bytes({IAC, DONT, 99, IAC, WONT, 98}));
    EXPECT_TRUE(logged("server:\tWILL <unknown>"));

    feed(bytes({IAC, DONT, 39}));  // NEW-ENVIRON refused: offer the old one
    EXPECT_EQ(sent(), bytes({IAC, WILL, 36}));
    feed(bytes({IAC, DO, 36}));
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(telnet()->option_states[TELNET_OPT_OLD_ENVIRON], OPTION_ACTIVE);

    feed(bytes({IAC, WONT, 1}));  // an active option withdrawn by the server
    EXPECT_EQ(sent(), bytes({IAC, DONT, 1}));
    // Local echo follows the server: 0 while the server echoes, and 1 again once it has withdrawn.
    EXPECT_EQ(telnet_backend_ops.line_option(instance, LINE_OPTION_ECHO), 1);

    feed(bytes({IAC, DO, 0}));  // we agree to send binary when asked
    EXPECT_EQ(sent(), bytes({IAC, WILL, 0}));
}

TEST_F(TelnetTest, TerminalTypeAndSpeedAnswersAreUpperCasedAndEscaped)
{
    // Set before the open, so that the session starts with it. The last byte is 255, which has to
    // be doubled in the answer.
    SET_TEXT(config->TerminalType, "vt-100x\xff");
    open_telnet();
    feed(bytes({IAC, SB, 24, 1, IAC, SE}));
    EXPECT_EQ(sent(), bytes({IAC, SB, 24, 0}) + "VT-100X" + bytes({255, 255, IAC, SE}));
    EXPECT_TRUE(logged("server:\tSB TTYPE SEND"));
    // A byte too many after the SEND code makes the request malformed: it is logged but not
    // answered.
    feed(bytes({IAC, SB, 24, 1, 1, IAC, SE}));
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(logged("server:\tSB TTYPE <something weird>\r\n"));

    // One request in three receives, the last cut falling between IAC and SE, so both the gathered
    // bytes and the half-read command must survive.
    feed(bytes({IAC, SB, 32}));
    feed(bytes({1, IAC}));
    feed(bytes({SE}));
    EXPECT_EQ(sent(), bytes({IAC, SB, 32, 0}) + "38400,38400" + bytes({IAC, SE}));
    EXPECT_TRUE(logged("client:\tSB TSPEED IS 38400,38400"));
}

TEST_F(TelnetTest, EnvironmentAnswersListEveryVariableAndTheUser)
{
    open_telnet();
    feed(bytes({IAC, SB, 39, 1, IAC, SE}));
    EXPECT_EQ(sent(), bytes({IAC, SB, 39, 0, IAC, SE}));
    EXPECT_TRUE(logged("client:\tSB NEW_ENVIRON IS <nothing>"));

    // Entries are name, tab, value and a zero byte. The string's own final zero makes the empty
    // entry that ends the list, and sizeof copies it along. FLAG has no tab and is sent with an
    // empty value.
    static const char environment[] = "LANG\ten\xff\0FLAG\0";
    // Changes the session's own configuration, which is the one the answers are built from once it
    // is open.
    std::memcpy(telnet()->config.Environment, environment, sizeof environment);
    SET_TEXT(telnet()->config.UserName, "bob");
    // The server asks for one variable by name, X, and is still sent the whole list.
    feed(bytes({IAC, SB, 39, 1, 0, 'X', IAC, SE}));
    EXPECT_EQ(sent(), bytes({IAC, SB, 39, 0, 0}) + "LANG" + bytes({1}) + "en" + bytes({255, 255, 0}) + "FLAG" +
                          bytes({1, 0}) + "USER" + bytes({1}) + "bob" + bytes({IAC, SE}));
    EXPECT_TRUE(logged("client:\tSB NEW_ENVIRON IS USER=bob <stuff>"));

    // The old option's codes: swapped without RFCEnviron, and the server's
    // own request bytes decide in the end.
    std::memset(telnet()->config.Environment, 0, sizeof telnet()->config.Environment);
    feed(bytes({IAC, SB, 36, 1, IAC, SE}));
    EXPECT_EQ(sent(), bytes({IAC, SB, 36, 0, 1}) + "USER" + bytes({0}) + "bob" + bytes({IAC, SE}));
    // The bytes 1 and 0 in the request show which code this server uses for names, so the answer
    // goes back to 0 for a name and 1 for a value.
    feed(bytes({IAC, SB, 36, 1, 1, 0, IAC, SE}));
    EXPECT_EQ(sent(), bytes({IAC, SB, 36, 0, 0}) + "USER" + bytes({1}) + "bob" + bytes({IAC, SE}));
}

TEST_F(TelnetTest, OversizedSubnegotiationIsIgnoredAndParsingGoesOn)
{
    open_telnet();
    std::string huge = bytes({IAC, SB, 24, 1}) + std::string(100000, 'z') + bytes({IAC, SE});
    // The tail "after" shows that the end of the subnegotiation is still found once its contents
    // have outgrown the limit. The store may exceed the limit by 1024 bytes at most.
    feed(huge + "after");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(record().output, "after");
    EXPECT_LE(telnet()->sb_size, TELNET_SB_LIMIT + 1024);
    feed(bytes({IAC, SB, 24, 1, IAC, SE}));
    EXPECT_EQ(sent(), bytes({IAC, SB, 24, 0}) + "XTERM" + bytes({IAC, SE})) << "a later request is answered";
}

TEST_F(TelnetTest, UserDataEscapesIacAndCr)
{
    open_telnet();
    std::string typed = "a" + bytes({255}) + "b\r\nc";
    telnet_backend_ops.send_data(instance, typed.data(), static_cast<int32_t>(typed.size()));
    // 255 is doubled and CR is followed by a zero byte, while LF passes unchanged.
    EXPECT_EQ(sent(), "a" + bytes({255, 255}) + "b" + bytes({'\r', 0}) + "\nc");
    feed(bytes({IAC, DO, 0}));
    sent();
    telnet_backend_ops.send_data(instance, "x\ry", 3);
    EXPECT_EQ(sent(), "x\ry") << "binary mode sends CR alone";
}

TEST_F(TelnetTest, SpecialCommandsBecomeTelnetCommands)
{
    open_telnet();
    struct Case {
        int32_t code;
        std::string bytes;
    };
    // The entries with an empty text send nothing in a fresh session. For the ping and local echo
    // that changes below, once the server has agreed to options 3 and 1.
    const Case cases[] = {
        {SPECIAL_ARE_YOU_THERE, bytes({IAC, 246})}, {SPECIAL_BREAK, bytes({IAC, 243})},
        {SPECIAL_ERASE_CHAR, bytes({IAC, 247})},    {SPECIAL_ERASE_LINE, bytes({IAC, 248})},
        {SPECIAL_GO_AHEAD, bytes({IAC, 249})},      {SPECIAL_NOP, bytes({IAC, 241})},
        {SPECIAL_ABORT_PROCESS, bytes({IAC, 238})}, {SPECIAL_ABORT_OUTPUT, bytes({IAC, 245})},
        {SPECIAL_INTERRUPT_PROCESS, bytes({IAC, 244})}, {SPECIAL_SUSPEND_PROCESS, bytes({IAC, 237})},
        {SPECIAL_END_OF_RECORD, bytes({IAC, 239})}, {SPECIAL_END_OF_FILE, bytes({IAC, 236})},
        {SPECIAL_END_OF_LINE, "\r\n"},              {SPECIAL_PING, ""},
        {SPECIAL_LOCAL_ECHO, ""},                   {SPECIAL_REKEY, ""},
    };
    for (const Case& c : cases) {
        telnet_backend_ops.special_command(instance, c.code);
        EXPECT_EQ(sent(), c.bytes) << "code " << c.code;
    }
    telnet_backend_ops.special_command(instance, SPECIAL_SYNCH);
    // The synch is sent in two parts: IAC in the normal stream and the mark, 242, as urgent data.
    EXPECT_EQ(sent(), bytes({IAC}));
    EXPECT_EQ(server().urgent, bytes({242}));

    feed(bytes({IAC, WILL, 3, IAC, WILL, 1}));  // server suppresses go-ahead and echoes
    telnet_backend_ops.special_command(instance, SPECIAL_PING);
    EXPECT_EQ(sent(), bytes({IAC, 241}));
    telnet_backend_ops.special_command(instance, SPECIAL_LOCAL_ECHO);
    EXPECT_EQ(sent(), bytes({IAC, DONT, 1}));
    telnet_backend_ops.special_command(instance, SPECIAL_REMOTE_ECHO);
    EXPECT_EQ(sent(), "") << "still waiting for the answer";
}

TEST_F(TelnetTest, ConnectionLossIsReportedOnceAndSilencesTheBackEnd)
{
    open_telnet();
    server().hang_up("Network error: Connection reset by peer");
    EXPECT_TRUE(server().closed);
    EXPECT_EQ(record().calls, (std::vector<std::string>{"menu", "closed", "error:Network error: Connection reset by peer"}));
    EXPECT_EQ(telnet_backend_ops.exit_status(instance), 0);
    EXPECT_EQ(telnet_backend_ops.send_data(instance, "x", 1), 0);
    // No result to check: the call has to get through without a connection.
    telnet_backend_ops.special_command(instance, SPECIAL_NOP);
}

// A server that answers every option with its opposite without end: the
// replies to a received block go out in one write (a socket write per option
// is what makes such a storm crawl), none is lost, and the session's event
// log stays bounded however long the storm lasts.
TEST_F(TelnetTest, AnOptionStormIsWorkedThroughQuicklyInBoundedMemory)
{
    open_telnet();
    event_log_clear();
    // A copy with the real event log in place of the recording one. What is installed points to
    // this local, so the recording front end must be back before the test returns.
    frontend_operations ops = *recording_frontend();
    ops.event_log_add = event_log_add;
    frontend_install(&ops);

    const int rounds = 100000;
    std::string storm;
    for (int i = 0; i < rounds; i++)
        storm += bytes({IAC, WILL, 1, IAC, WONT, 1});
    // Processor time of this thread, so other load on the machine does not count against the
    // bound.
    const double start = thread_cpu_seconds();
    const int32_t writes_before = server().writes;
    int32_t blocks = 0;
    // 600,000 bytes make 30 blocks. A round is 6 bytes and 20480 is no multiple of 6, so commands
    // are also cut between blocks.
    for (size_t at = 0; at < storm.size(); at += 20480, blocks++)
        feed(storm.substr(at, 20480));
    const double seconds = thread_cpu_seconds() - start;
    frontend_install(recording_frontend());

    EXPECT_LT(seconds, 30.0);
    EXPECT_LE(server().writes - writes_before, blocks);
    // The first WILL answers our own request; every later round is refused
    // and agreed again.
    std::string replies = sent();
    // The first round draws 3 bytes, DONT alone, and each of the other 99,999 draws 6, DO and
    // DONT: 599,997 in all.
    EXPECT_EQ(replies.size(), size_t(3 + 6 * (rounds - 1)));
    EXPECT_EQ(replies.substr(replies.size() - 6), bytes({IAC, DO, 1, IAC, DONT, 1}));
    const event_log_store& log = event_log_entries();
    EXPECT_LE(log.count, EVENT_LOG_FIRST_KEPT + 1 + 2 * EVENT_LOG_LATEST_KEPT);
    // A full round logs four lines, two from each side, so nearly 400,000 are written. With only a
    // bounded number kept, more than 300,000 must have been dropped, while the newest line is
    // still the last entry.
    EXPECT_GT(log.dropped, 3 * rounds);
    EXPECT_NE(std::string(log.entries[log.count - 1]).find("client:\tDONT ECHO"), std::string::npos);
    event_log_clear();
}

}  // namespace
