// User authentication and channel paths that no packaged server takes,
// against our own test peer (tests/peers/ssh_peer.py): the password-change
// request, odd keyboard-interactive requests, a huge banner, odd exit
// signals, unknown extended data, server-opened channels, stray replies,
// and a maximum packet of 0.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ssh/channels.h"
#include "tests/unit/ssh/ssh_fixture.h"

namespace {

// Gives 0 for a variable that is missing or not a number, which SetUp takes to mean that there is
// no peer.
int32_t peer_port(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

class RarePathTest : public SshTest {
protected:
    // Skipping here keeps the test body from running, so the tests below may rely on a peer port.
    void SetUp() override
    {
        SshTest::SetUp();
        if (!peer_port("TV_SSHPEER_PORT"))
            GTEST_SKIP() << "the test peer is not there: run through tests/peers/ssh_peers.sh";
    }
    // Tells the peer over its control port which scenario to play and waits for its "ok" before
    // opening the session, so the scenario is in place when the connection arrives. The change
    // hook runs last before open, so it can override the settings made here. It is a plain
    // function pointer: a lambda passed to it cannot capture anything.
    ssh_session& connect(const std::string& scenario, void (*change)(session_config&) = nullptr)
    {
        EXPECT_EQ(test_tcp_request(peer_port("TV_SSHPEER_CONTROL_PORT"), scenario + "\n"), "ok");
        ssh_session& s = session();
        SET_TEXT(s.config.UserName, "tester");
        SET_TEXT(s.config.LogHost, fresh_host("rare-paths"));
        if (change)
            change(s.config);
        EXPECT_EQ(s.open(peer_port("TV_SSHPEER_PORT")), nullptr);
        return s;
    }
    // Counting from log_start keeps lines of an earlier session in the same test from satisfying
    // the wait.
    bool started(ssh_session& s) { return wait_for_lines("Started a shell/command", 1, s.log_start); }
    bool ended(ssh_session& s)
    {
        return test_loop_run_until([&] { return !ssh_backend_ops.is_connected(s.instance); }, 20000);
    }
};

TEST_F(RarePathTest, PasswordChangeAsksUntilTheNewEntriesAgree)
{
    // The first answer logs in, then each change round takes three. Round one is "", "new-1",
    // "new-2", which disagree; round two is "", "new-3", "new-3", which agree. That makes 1 + 2 *
    // 3 = 7 answers.
    record().prompt_answers = {"old-pw", "", "new-1", "new-2", "", "new-3", "new-3"};
    ssh_session& s = connect("auth=password:old-pw;changepw=1", [](session_config& c) { c.AuthKI = 0; });
    ASSERT_TRUE(wait_for_lines("Access granted", 1, s.log_start)) << all_log();
    EXPECT_TRUE(logged("Server requested password change", s.log_start));
    EXPECT_TRUE(logged("Sent new password", s.log_start));
    EXPECT_TRUE(logged("Remote debug message: peer: new password new-3", s.log_start)) << all_log();
    EXPECT_NE(record().output.find("Passwords do not match\r\n"), std::string::npos);
    int changes = 0;
    // The title is shown once for each round, so a count of 2 proves that the mismatch led to
    // exactly one further request.
    for (const std::string& p : record().prompts)
        changes += p == "title:New SSH password";
    EXPECT_EQ(changes, 2);
    EXPECT_NE(std::find(record().prompts.begin(), record().prompts.end(),
                        "instruction:peer: your password has expired"),
              record().prompts.end());
}

// Three connections in turn: a request without prompts, one with escape sequences in its texts,
// and one that is refused as malformed. The check that nothing was prompted has to come first,
// before the second block fills the prompt record.
TEST_F(RarePathTest, KeyboardInteractiveRequestsOfEveryShape)
{
    {
        ssh_session& s = connect("auth=kbd:empty");
        ASSERT_TRUE(wait_for_lines("Access granted", 1, s.log_start)) << all_log();
        EXPECT_TRUE(logged("Remote debug message: peer: 0 answers", s.log_start)) << all_log();
        EXPECT_TRUE(record().prompts.empty()) << "nothing to show or ask";
        s.release();
    }
    {
        record().prompt_answers = {"1234"};
        ssh_session& s = connect("auth=kbd:hostile");
        ASSERT_TRUE(wait_for_lines("Access granted", 1, s.log_start)) << all_log();
        EXPECT_TRUE(logged("Remote debug message: peer: 1 answers 1234", s.log_start)) << all_log();
        std::string shown;
        for (const std::string& p : record().prompts)
            shown += p + "|";
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "escape sequences of the server are removed";
        // Only the escape character itself is taken out; the printable rest of a sequence stays,
        // so a clear-screen sequence shows as "[2J" and a colour as "[31m".
        EXPECT_NE(shown.find("title:SSH server: peer[2J name|"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Using keyboard-interactive authentication.\ndoc this|[31mcode: |"), std::string::npos)
            << shown;
        s.release();
    }
    {
        ssh_session& s = connect("auth=kbd:many");
        ASSERT_TRUE(wait_for_lines("Disconnected: Malformed keyboard-interactive request", 1, s.log_start))
            << all_log();
    }
}

TEST_F(RarePathTest, BannerStopsGrowingPastItsLimit)
{
    ssh_session& s = connect("auth=banner:30000");
    ASSERT_TRUE(wait_for_lines("Access granted", 1, s.log_start)) << all_log();
    size_t banner = 0;
    // Counts the letter B in the whole output, so other output must not contain a capital B or the
    // total is off.
    for (char c : record().output)
        banner += c == 'B';
    // The limit is 0x20000 = 131072. Four messages of 30000 make 120000, still below it, so the
    // fifth is taken whole and gives 150000; from the sixth on they are dropped. A message is thus
    // not cut at the limit.
    EXPECT_EQ(banner, 150000u) << "the message after the total passed 0x20000 is dropped";
}

TEST_F(RarePathTest, NoAuthenticationServiceAndNoShell)
{
    ssh_session& s = connect("auth=connection", [](session_config& c) {
        c.SshNoAuth = 1;
        c.SshNoShell = 1;
    });
    // With no shell requested there is no "Started a shell/command" line to wait for, so the test
    // watches the connection layer's own flag.
    ASSERT_TRUE(test_loop_run_until([&] { return s.conn()->startup_finished == 1; }, 20000)) << all_log();
    EXPECT_FALSE(logged("Remote debug message: peer: auth", s.log_start)) << "no user name, no request";
    EXPECT_FALSE(logged("Opened channel for session", s.log_start));
    EXPECT_EQ(ssh_backend_ops.ready_to_send(s.instance), 0);
    // Without a session channel there is nowhere to send input. It must be dropped quietly,
    // leaving the connection up.
    ssh_backend_ops.send_data(s.instance, "dropped", 7);
    EXPECT_TRUE(ssh_backend_ops.is_connected(s.instance));
}

TEST_F(RarePathTest, ExitSignalsInEveryEncoding)
{
    struct row {
        const char* scenario;
        int32_t code;
        const char* line;
    };
    // The exit status is 128 plus the signal number: signal 9 gives 137. Where no signal can be
    // read from the message, the bare 128 remains.
    const row rows[] = {
        {"auth=none;session=exit_signal_number", 137, "Server exited on signal 9 (core dumped) (\"killed\")"},
        {"auth=none;session=exit_signal_unparsable", 128, "Server exited on signal"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.scenario);
        ssh_session& s = connect(r.scenario);
        ASSERT_TRUE(ended(s)) << all_log();
        // Compares the whole line, so a wrong or leftover suffix after the signal text fails the
        // test too; a search for a part would miss it.
        EXPECT_EQ(line_with("Server exited on signal", s.log_start), r.line);
        EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), r.code);
        EXPECT_TRUE(logged("Disconnected: All channels closed", s.log_start));
        s.release();
    }
}

TEST_F(RarePathTest, UnknownExtendedDataUsesWindowButIsNotShown)
{
    ssh_session& s = connect("auth=none;session=stderr_unknown;window=1000000");
    // This also matches the tail of "to stderr after", so the next check looks for the longer text
    // to show that known extended data is displayed.
    ASSERT_TRUE(wait_for_output("after\n")) << all_log();
    EXPECT_NE(record().output.find("to stderr after\n"), std::string::npos);
    EXPECT_EQ(record().output.find("xxxx"), std::string::npos);
    // Must stop the test on null, because the next line reads through the pointer.
    ASSERT_NE(s.conn()->main_channel, nullptr);
    EXPECT_GT(s.conn()->main_channel->local_window, 0) << "the 30000 bytes were charged and the window restored";
}

TEST_F(RarePathTest, ServerOpenedChannelsAreRefused)
{
    struct row {
        const char* kind;
        const char* text;
    };
    // The first three kinds are known and have refusal reasons of their own; the last stands for a
    // type the client has never heard of and gets the general one.
    const row rows[] = {
        {"x11", "X11 forwarding is not enabled"},
        {"forwarded-tcpip", "Remote port is not recognised"},
        {"auth-agent@openssh.com", "Agent forwarding is not enabled"},
        {"tun@example", "Unsupported channel type requested"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        ssh_session& s = connect(std::string("auth=none;session=open:") + r.kind);
        // The peer sends back the refusal it received as a debug message. Waiting for it proves
        // that the reason and the language tag "en" went over the wire, while the check after it
        // covers the client's own log.
        std::string expect = std::string("Remote debug message: peer: open refused: ") + r.text + " en";
        ASSERT_TRUE(wait_for_lines(expect, 1, s.log_start)) << all_log();
        EXPECT_TRUE(logged(std::string("Rejected channel open: ") + r.text, s.log_start));
        // Refusing a channel is an ordinary answer and must not end the connection.
        EXPECT_TRUE(ssh_backend_ops.is_connected(s.instance));
        s.release();
    }
}

// Unlike a refused channel, these faults must bring the connection down, so each row waits for the
// end before looking for the reason in the log.
TEST_F(RarePathTest, ProtocolFaultsOfTheChannelLayer)
{
    struct row {
        const char* scenario;
        const char* line;
    };
    const row rows[] = {
        {"auth=none;session=unsolicited_success", "Disconnected: Received unsolicited SSH_MSG_CHANNEL_SUCCESS"},
        {"auth=none;maxpkt=0", "Disconnected: Received a maximum packet size of 0 for a channel"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.scenario);
        ssh_session& s = connect(r.scenario);
        ASSERT_TRUE(ended(s)) << all_log();
        EXPECT_TRUE(logged(r.line, s.log_start)) << all_log();
        s.release();
    }
}

TEST_F(RarePathTest, EchoedInputAndTheLiveChannelSpecials)
{
    ssh_session& s = connect("auth=none");
    ASSERT_TRUE(started(s)) << all_log();
    EXPECT_EQ(ssh_backend_ops.ready_to_send(s.instance), 1);
    // Remembers where the output stood before typing, so that only text arriving afterwards counts
    // as the echo.
    size_t from = record().output.size();
    ssh_backend_ops.send_data(s.instance, "typed text", 10);
    EXPECT_TRUE(wait_for_output("typed text", from));
    int entries = 0;
    const special_menu_entry* menu = ssh_backend_ops.special_menu(s.instance);
    // Stops at the first end mark, which closes the submenu and not the whole menu. With 18
    // entries before it, that mark is menu[18], and menu[19] must be the second mark, ending the
    // menu itself.
    while (menu[entries].code != SPECIAL_MENU_END)
        entries++;
    EXPECT_EQ(entries, 18) << "IGNORE, rekey and the session block up to its submenu's end";
    EXPECT_EQ(menu[entries + 1].code, SPECIAL_MENU_END);
    s.special(SPECIAL_SIGNAL_INT);
    EXPECT_TRUE(logged("Sent signal SIGINT", s.log_start));
    // Comes after the signal because no more input can be sent once EOF is out: ready_to_send
    // drops to 0 while the peer has yet to close.
    s.special(SPECIAL_END_OF_FILE);
    EXPECT_TRUE(logged("Sent EOF message", s.log_start));
    EXPECT_EQ(ssh_backend_ops.ready_to_send(s.instance), 0);
    ASSERT_TRUE(ended(s)) << "the peer closes after our EOF";
    EXPECT_TRUE(logged("Disconnected: All channels closed", s.log_start)) << all_log();
}

}  // namespace

namespace {

// Kept outside the test because use_gss_library is passed as a plain function pointer and cannot
// capture it. It must be set before connect, which calls that function.
std::string gss_library_path;

void use_gss_library(session_config& c)
{
    c.AuthKI = 0;
    c.GSSCustom = file_path_from_text(gss_library_path.c_str());
    // Puts the custom library at the head of the order, so it is tried before the other two
    // providers.
    const int32_t custom_first[GSSLIB_COUNT] = {GSSLIB_CUSTOM, GSSLIB_SSPI, GSSLIB_GSSAPI32};
    std::memcpy(c.GSSLibs, custom_first, sizeof custom_first);
}

TEST_F(RarePathTest, GssapiThroughACustomLibraryNamedByItsAbsolutePath)
{
    gss_library_path = FAKE_GSS_LIBRARY;
    ssh_session& s = connect("auth=gssapi", use_gss_library);
    ASSERT_TRUE(wait_for_lines("Access granted", 1, s.log_start)) << all_log();
    EXPECT_TRUE(logged("Using GSSAPI from user-specified library '" + gss_library_path + "'", s.log_start));
    EXPECT_TRUE(logged("Remote debug message: peer: gss token fake-init", s.log_start));
    EXPECT_TRUE(logged("GSSAPI authentication loop finished OK", s.log_start));
    s.release();

    // By a relative name the library would be looked for along the search
    // path. The other providers are still tried (under Wine, SSPI with the
    // peer script's ticket, which this peer does not take).
    std::string path = FAKE_GSS_LIBRARY;
    // Cuts the path after its last slash or backslash: "/a/b/fake.so" becomes "fake.so". With no
    // separator, npos + 1 wraps to 0 and the whole text is kept.
    gss_library_path = path.substr(path.find_last_of("/\\") + 1);
    ssh_session& relative = connect("auth=gssapi", use_gss_library);
    ASSERT_TRUE(test_loop_run_until([&] { return !ssh_backend_ops.is_connected(relative.instance); }, 20000))
        << all_log();
    // These two checks are for absence, so they mean something only after the connection has
    // ended. Searching from this session's log_start leaves out the first session, which did log
    // both lines.
    EXPECT_FALSE(logged("user-specified library", relative.log_start)) << all_log();
    EXPECT_FALSE(logged("Access granted", relative.log_start)) << all_log();
}

}  // namespace
