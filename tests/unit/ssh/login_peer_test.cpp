// User authentication, the session start-up and the channels against real
// servers on 127.0.0.1 (tests/peers/ssh_peers.sh): sshd with PAM and a
// test user, dropbear, a socat echo for -nc, and the test agent.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/config/config.h"
#include "ssh/channels.h"
#include "tests/unit/ssh/ssh_fixture.h"
#include "tests/unit/ssh/test_agent_host.h"

namespace {

const char* env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string key_file(const char* name)
{
    return test_host_path(std::string(env("TV_KEY_DIR")) + "/" + name);
}

using config_change = std::function<void(session_config&)>;

// Holds what the login cases share: the port and password of sshd, read once per test, and waits
// that look at one session's part of the log.
class LoginTest : public SshTest {
protected:
    void SetUp() override
    {
        SshTest::SetUp();
        // A skip here returns before the port is read and keeps the test body from running;
        // TearDown still runs. The password is not among the conditions, so an unset one becomes
        // an empty answer.
        if (!*env("TV_SSHD_PORT") || !*env("TV_SSHD_USER") || !*env("TV_KEY_DIR"))
            GTEST_SKIP() << "sshd or its test user is not there: run through tests/peers/ssh_peers.sh as root";
        sshd_port = std::atoi(env("TV_SSHD_PORT"));
        password = env("TV_SSHD_PASSWORD");
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test body at once, past any stop of its own, so the agent is
        // stopped here too and cannot serve the next test.
        test_agent_host_stop();
        SshTest::TearDown();
    }
    // A connection as the test user, changed as the case needs.
    ssh_session& connect(int32_t port, const config_change& change)
    {
        ssh_session& s = session();
        SET_TEXT(s.config.UserName, env("TV_SSHD_USER"));
        SET_TEXT(s.config.LogHost, fresh_host("login-host"));
        // The change runs after the defaults, so a case may replace the user name or the log host,
        // and before open(), which works from the finished settings.
        change(s.config);
        // open() returns null on success and an error text otherwise. An ASSERT cannot stand here,
        // because it returns without a value and this method must return a session.
        EXPECT_EQ(s.open(port), nullptr);
        return s;
    }
    // Counting from this session's log_start keeps a line left by an earlier row of the same test
    // from satisfying the wait.
    bool logged_in(ssh_session& s) { return wait_for_lines("Access granted", 1, s.log_start); }
    bool session_started(ssh_session& s) { return wait_for_lines("Started a shell/command", 1, s.log_start); }
    bool shell(ssh_session& s, const std::string& line, const std::string& expect)
    {
        return shell_line(s, line, expect);
    }
    bool ended(ssh_session& s) { return session_ended(s); }
    int32_t sshd_port = 0;
    std::string password;
};

// ---- Every method, one at a time ----------------------------------------------------

struct method_row {
    const char* name;
    config_change change;
    // Given to the prompts in this order; the test expects none to be left over, so a row lists
    // exactly as many as its login asks for.
    std::vector<std::string> answers;
    const char* expect_log;     // a line of the method's course
    const char* expect_output;  // terminal text the course writes, or ""
};

// With keyboard-interactive off, a password given to sshd goes through the plain password method,
// which is what the "Sent password" rows look for.
void no_keyboard(session_config& c)
{
    c.AuthKI = 0;
}

// The returned function keeps the bare pointer, so the name must outlive it; the callers pass
// string literals. The path is put together when connect() runs the function, not when the row is
// built. Keyboard-interactive is off, so a key that cannot be used leads on to the password
// method.
config_change with_key(const char* name)
{
    return [name](session_config& c) {
        c.AuthKI = 0;
        c.PublicKeyFile = file_path_from_text(key_file(name).c_str());
    };
}

TEST_F(LoginTest, SshdAcceptsEveryMethod)
{
    const std::string passphrase = env("TV_KEY_PASSPHRASE");
    const method_row rows[] = {
        {"password", no_keyboard, {password}, "Sent password", ""},
        {"keyboard-interactive", [](session_config&) {}, {password},
         "Attempting keyboard-interactive authentication", ""},
        {"rsa key", with_key("rsa.key"), {}, "Sent public key signature",
         "Authenticating with public key \"tv-rsa-key\""},
        {"dsa key", with_key("dsa.key"), {}, "Sent public key signature",
         "Authenticating with public key \"tv-dsa-key\""},
        {"rsa key with passphrase", with_key("rsa-pass.key"), {passphrase}, "Sent public key signature", ""},
        {"dsa key, wrong passphrase first", with_key("dsa-pass.key"), {"not it", passphrase},
         "Sent public key signature", "Wrong passphrase\r\n"},
        {"key whose private part fails", with_key("rsa-broken.key"), {password}, "Sent password",
         "Unable to load private key ("},
    };
    for (const method_row& row : rows) {
        SCOPED_TRACE(row.name);
        // Filled before connect(), since the prompts come up while the login runs.
        record().prompt_answers.assign(row.answers.begin(), row.answers.end());
        // The output of earlier rows stays in the record. Searching from this mark keeps an
        // earlier row's banner or key message from passing for this one's.
        size_t output_from = record().output.size();
        ssh_session& s = connect(sshd_port, row.change);
        ASSERT_TRUE(logged_in(s)) << all_log();
        EXPECT_TRUE(logged(row.expect_log, s.log_start)) << all_log();
        if (*row.expect_output) {
            EXPECT_NE(record().output.find(row.expect_output, output_from), std::string::npos) << record().output;
        }
        EXPECT_NE(record().output.find(std::string(env("TV_SSHD_BANNER")) + "\r\n", output_from), std::string::npos)
            << record().output;
        // An empty list proves that the prompts really came: the wrong-passphrase row must have
        // asked twice, the rows without answers need none.
        EXPECT_TRUE(record().prompt_answers.empty());
        EXPECT_TRUE(record().errors.empty()) << record().errors[0];
        s.release();
    }
    // The prompts of the whole loop are still in the record, so one search after it is enough to
    // find the passphrase prompt, which names the key by its comment.
    EXPECT_NE(std::find(record().prompts.begin(), record().prompts.end(),
                        "Passphrase for key \"tv-rsa-pass-key\": "),
              record().prompts.end());
}

TEST_F(LoginTest, RefusedPasswordEndsWhenTheUserGivesUp)
{
    // Two refusals use up both answers; the prompt after them finds none and counts as the user
    // giving up. Hence exactly two failure lines below, and an end without an error box.
    record().prompt_answers = {"wrong one", "wrong two"};
    ssh_session& s = connect(sshd_port, no_keyboard);
    ASSERT_TRUE(wait_for_lines("Disconnected: Unable to authenticate", 1, s.log_start)) << all_log();
    EXPECT_EQ(count_lines("Password authentication failed", s.log_start), 2);
    EXPECT_NE(record().output.find("Access denied\r\n"), std::string::npos);
    EXPECT_FALSE(logged("Access granted", s.log_start));
    EXPECT_TRUE(record().errors.empty()) << "a login the user abandons ends without an error box";
}

// ---- The shell ---------------------------------------------------------------------------------

TEST_F(LoginTest, ShellFollowsTheTerminalAndEndsWithItsExitCode)
{
    record().prompt_answers = {password};
    ssh_session& s = connect(sshd_port, [](session_config& c) {
        c.AuthKI = 0;
        // Each entry is name, tab, value and a zero byte, and an empty entry ends the list. The 13
        // bytes for LANG and 8 for FOO make 21, and the literal's own terminator is the 22nd, so
        // the count takes in that empty entry.
        std::memcpy(c.Environment, "LANG\tC.UTF-8\0FOO\tbar\0", 22);
        // Built the same way: 9 + 11 + 8 bytes and the closing zero make 29. A V is followed by an
        // explicit value, while ERASE has a bare A and is expected to reach the server as ^?.
        std::memcpy(c.TerminalModes, "INTR\tV^B\0IXANY\tVyes\0ERASE\tA\0", 29);
    });
    ASSERT_TRUE(session_started(s)) << all_log();
    EXPECT_TRUE(logged("Allocated pty (ospeed 38400bps, ispeed 38400bps)", s.log_start));
    // The server takes LANG and refuses FOO, so one of the two is counted; the E1 line further
    // down confirms it from inside the shell.
    EXPECT_TRUE(logged("1 environment variables refused", s.log_start)) << all_log();
    EXPECT_NE(record().output.find("Server refused to set all environment variables\r\n"), std::string::npos);

    // The terminal echoes the typed line too, but that holds the unexpanded $(stty size), so a
    // match can come from nothing but the command's result. stty prints rows before columns.
    EXPECT_TRUE(shell(s, "echo S1 $(stty size) S1", "S1 24 80 S1")) << record().output;
    // The width comes first here, so 100 by 30 appears as "30 100" in the output of stty.
    ssh_backend_ops.resize(s.instance, 100, 30);
    EXPECT_TRUE(shell(s, "echo S2 $(stty size) S2", "S2 30 100 S2")) << record().output;
    // grep puts each match on its own line and tr joins them, so M1 follows directly. The space
    // before erase keeps the werase setting from matching.
    EXPECT_TRUE(shell(s, "stty -a | grep -o -e 'intr = ^.' -e ' erase = ^.' | tr -d '\\n'; echo M1",
                      "intr = ^B erase = ^?M1"))
        << record().output;
    EXPECT_TRUE(shell(s, "stty -a | grep -o -- '-\\?ixany'; echo M2", "ixany\r\nM2")) << record().output;
    EXPECT_TRUE(shell(s, "echo E1 [$(env | grep -c '^LANG=C.UTF-8$')] [$(env | grep -c ^FOO=)] E1", "E1 [1] [0] E1"))
        << record().output;
    // The shell goes away with this line, so there is no text to wait for and the result is not
    // looked at; the end of the session is what counts.
    shell(s, "exit 3", "");
    ASSERT_TRUE(ended(s)) << all_log();
    EXPECT_TRUE(logged("Server sent command exit status 3", s.log_start)) << all_log();
    EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 3);
    EXPECT_TRUE(record().errors.empty()) << record().errors[0];
}

TEST_F(LoginTest, CommandKilledBySignalEndsWith128PlusTheSignal)
{
    record().prompt_answers = {password};
    ssh_session& s = connect(sshd_port, [](session_config& c) {
        c.AuthKI = 0;
        // $$ is the shell that runs the command, so it kills itself and the server reports a
        // signal in place of an exit status.
        SET_TEXT(c.RemoteCommand, "kill -TERM $$");
    });
    ASSERT_TRUE(ended(s)) << all_log();
    EXPECT_TRUE(logged("Server exited on signal \"TERM\"", s.log_start)) << all_log();
    // SIGTERM is number 15, and 128 + 15 = 143.
    EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 143);
}

// Builds the text that "seq 1 n" prints, one number to a line, for a byte-by-byte comparison.
std::string seq_output(int n)
{
    std::string text;
    // Eight bytes hold seven digits and the newline, so there is no regrowth for n up to 9999999;
    // 6500000 reserves 52 MB for a text of nearly 51 MB.
    text.reserve(static_cast<size_t>(n) * 8);
    for (int i = 1; i <= n; i++)
        text += std::to_string(i) + "\n";
    return text;
}

TEST_F(LoginTest, BulkOutputArrivesWholeWhileTheWindowGrows)
{
    const int count = 6500000;  // about 50 MB
    record().prompt_answers = {password};
    const size_t before = record().output.size();
    // The window is watched as each piece of output arrives, from the
    // start: on a busy machine one turn of the loop can take in much of the
    // output, even before the session's start is seen, and the channel is
    // gone at the end.
    int32_t widest = 0;
    record().on_output = [&] {
        // Output can arrive when the main channel is not there, so each step of the way to it is
        // checked before the window is read.
        ssh_connection* c = sessions.empty() ? nullptr : sessions.back()->conn();
        if (c && c->main_channel)
            widest = std::max(widest, c->main_channel->local_max_window);
    };
    ssh_session& s = connect(sshd_port, [](session_config& c) {
        c.AuthKI = 0;
        // Without a terminal on the server the newlines arrive as plain \n, as seq_output() writes
        // them; a pty would normally turn them into \r\n.
        c.NoPTY = 1;
        SET_TEXT(c.RemoteCommand, "seq 1 6500000");
    });
    ASSERT_TRUE(session_started(s)) << all_log();
    // The command's first output can arrive in the same turn of the loop
    // as the log line of its start: what is counted is everything since
    // before the connection, the banner that came before the command's
    // output included.
    const size_t at_start = record().output.size();
    // The wait ends at the disconnect or at its time limit, and the assertion after it tells the
    // two apart.
    test_loop_run_until([&] { return !ssh_backend_ops.is_connected(s.instance); }, 240000);
    record().on_output = nullptr;
    ASSERT_FALSE(ssh_backend_ops.is_connected(s.instance)) << all_log();
    std::string expected = seq_output(count);
    const std::string& output = record().output;
    ASSERT_GE(output.size() - before, expected.size()) << all_log();
    // The command's output has to be the last thing received, so its start is found by counting
    // back from the end.
    const size_t from = output.size() - expected.size();
    // A start beyond at_start would mean that bytes which are not the command's came in after the
    // session had begun.
    EXPECT_LE(from, at_start) << "output before the command's: " << output.substr(before, from - before);
    // Compared inside EXPECT_TRUE, so a mismatch reports a plain false and does not print two
    // texts of about 50 MB.
    EXPECT_TRUE(output.compare(from, expected.size(), expected) == 0);
    // The window must have grown past four steps at some moment of the transfer; a window of fixed
    // small size would fail here.
    EXPECT_GT(widest, 4 * SSH2_CHANNEL_WINDOW_STEP);
    EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 0);
}

TEST_F(LoginTest, DirectTcpipChannelReachesTheEchoPeer)
{
    if (!*env("TV_ECHO_PORT"))
        GTEST_SKIP() << "socat is not there";
    record().prompt_answers = {password};
    ssh_session& s = connect(sshd_port, [](session_config& c) {
        c.AuthKI = 0;
        SET_TEXT(c.NcHost, "127.0.0.1");
        c.NcPort = std::atoi(env("TV_ECHO_PORT"));
    });
    ASSERT_TRUE(wait_for_lines("Opened direct-tcpip channel", 1, s.log_start)) << all_log();
    // With NcHost set, the session's channel is the tunnel itself, so no terminal is asked for.
    EXPECT_FALSE(logged("Allocated pty", s.log_start));
    size_t from = record().output.size();
    const char line[] = "through the tunnel\n";
    // sizeof counts the literal's terminator, which must not go through the tunnel.
    ssh_backend_ops.send_data(s.instance, line, sizeof line - 1);
    EXPECT_TRUE(wait_for_output("through the tunnel\n", from)) << all_log();
}

// ---- The test agent -----------------------------------------------------------------------

TEST_F(LoginTest, AgentKeysLogInAndFaultyRepliesFallBack)
{
    struct agent_row {
        const char* mode;
        const char* expect;  // a line of the agent's course
        const char* method;  // how the login ended
    };
    // The truncated and overlong replies fail while the keys are being listed, nosign fails later,
    // when a signature is wanted. In these three rows the login must still succeed, by password.
    const agent_row rows[] = {
        {"normal", "Sorvane has 2 SSH-2 keys", "Sending Sorvane's response"},
        {"truncated", "Failed to get reply from Sorvane", "Sent password"},
        {"overlong", "Failed to get reply from Sorvane", "Sent password"},
        {"nosign", "Sorvane failed to answer challenge", "Sent password"},
    };
    for (const agent_row& row : rows) {
        SCOPED_TRACE(row.mode);
        // The agent must be running before connect(), because the login asks it for its keys.
        ASSERT_TRUE(test_agent_host_start(row.mode, {{key_file("dsa.key"), ""}, {key_file("rsa-pass.key"),
                                                                                    env("TV_KEY_PASSPHRASE")}}));
        // Assigned anew for each row, as a login by an agent key can leave the password of the row
        // before unused.
        record().prompt_answers = {password};
        ssh_session& s = connect(sshd_port, no_keyboard);
        ASSERT_TRUE(logged_in(s)) << all_log();
        EXPECT_TRUE(logged("Sorvane is running. Requesting keys.", s.log_start));
        EXPECT_TRUE(logged(row.expect, s.log_start)) << all_log();
        EXPECT_TRUE(logged(row.method, s.log_start)) << all_log();
        s.release();
        test_agent_host_stop();
    }
}

TEST_F(LoginTest, ForwardedAgentListsItsKeysOnTheServer)
{
    // No prompt answer is set in this test, so the agent's key has to carry the login as well as
    // appear in the list on the server.
    ASSERT_TRUE(test_agent_host_start("normal", {{key_file("rsa.key"), ""}}));
    ssh_session& s = connect(sshd_port, [](session_config& c) {
        c.AgentFwd = 1;
        // The echo follows ssh-add even if that fails. Once "listed" is seen, the key list is
        // already in the record, and a failed listing shows up in the check below and not as a
        // timeout.
        SET_TEXT(c.RemoteCommand, "ssh-add -l; echo listed");
    });
    ASSERT_TRUE(wait_for_output("listed")) << all_log();
    EXPECT_TRUE(logged("Agent forwarding enabled", s.log_start)) << all_log();
    EXPECT_NE(record().output.find("tv-rsa-key (RSA)"), std::string::npos) << record().output;
}

// ---- dropbear ------------------------------------------------------------------------------

TEST_F(LoginTest, DropbearShellByKeyAndByPassword)
{
    if (!*env("TV_DROPBEAR_PORT"))
        GTEST_SKIP() << "dropbear is not there";
    const int32_t port = std::atoi(env("TV_DROPBEAR_PORT"));
    struct dropbear_row {
        const char* name;
        config_change change;
        std::vector<std::string> answers;
        const char* expect;
    };
    const dropbear_row rows[] = {
        {"publickey", with_key("rsa.key"), {}, "Sent public key signature"},
        {"password", no_keyboard, {password}, "Sent password"},
    };
    for (const dropbear_row& row : rows) {
        SCOPED_TRACE(row.name);
        record().prompt_answers.assign(row.answers.begin(), row.answers.end());
        ssh_session& s = connect(port, row.change);
        ASSERT_TRUE(session_started(s)) << all_log();
        EXPECT_TRUE(logged(row.expect, s.log_start));
        // The typed line shows $((6*7)), so D42D can appear in the output only after the server's
        // shell has worked it out.
        EXPECT_TRUE(shell(s, "echo D$((6*7))D", "D42D")) << record().output;
        shell(s, "exit 5", "");
        ASSERT_TRUE(ended(s)) << all_log();
        EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 5);
        s.release();
    }
}

}  // namespace

namespace {

// ---- Kerberos --------------------------------------------------------------------------------

// A real Kerberos login: natively through the system's GSS-API library as
// the custom library, under Wine through SSPI (whose Kerberos package uses
// the same library underneath).
TEST_F(LoginTest, KerberosLoginWithTheUsersTicket)
{
    if (!*env("TV_SSHD_GSS_PORT"))
        GTEST_SKIP() << "no KDC of our own: run through tests/peers/ssh_peers.sh as root";
    ssh_session& s = connect(std::atoi(env("TV_SSHD_GSS_PORT")), [](session_config& c) {
        c.AuthKI = 0;
        c.GSSCustom = file_path_from_text(SYSTEM_GSS_LIBRARY);
        // Puts the custom library first, so the one named in GSSCustom is tried ahead of SSPI, and
        // names each library once. The array has GSSLIB_COUNT entries, which the copy into GSSLibs
        // relies on.
        const int32_t order[GSSLIB_COUNT] = {GSSLIB_CUSTOM, GSSLIB_SSPI, GSSLIB_GSSAPI32};
        std::memcpy(c.GSSLibs, order, sizeof order);
    });
    ASSERT_TRUE(logged_in(s)) << all_log();
    EXPECT_TRUE(logged("GSSAPI authentication loop finished OK", s.log_start)) << all_log();
    // Finding no prompt shows that the ticket alone was enough; a fallback to the password method
    // would have asked.
    EXPECT_TRUE(record().prompts.empty()) << "no password was asked for";
    EXPECT_TRUE(session_started(s)) << all_log();
}

}  // namespace
