// The SSH-1 client against our own SSH-1 peer on 127.0.0.1, with Xvfb
// beside it (tests/peers/ssh1_forwarding_peers.sh): every cipher and every
// authentication method into a real shell under a pty, compression, the
// exit status, a changed host key, agent, port and X11 forwarding, refusals
// of the SSH-2-only setting, and hostile packets; and against a real SSH-1
// server, OpenSSH 7.3, where one has been built: the agent's faults and a
// forwarding added in session.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/config/config.h"
#include "tests/unit/ssh/ssh_fixture.h"
#include "tests/unit/ssh/test_agent_host.h"
#include "tests/unit/ssh/test_loop.h"

namespace {

const char* env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

using config_change = std::function<void(session_config&)>;

class Ssh1PeerTest : public SshTest {
protected:
    void SetUp() override
    {
        SshTest::SetUp();
        if (!*env("TV_SSH1_PORT"))
            GTEST_SKIP() << "the SSH-1 peer is not there: run through tests/peers/ssh1_forwarding_peers.sh";
        port = std::atoi(env("TV_SSH1_PORT"));
    }
    void TearDown() override
    {
        test_agent_host_stop();
        SshTest::TearDown();
    }
    // The options of the peer's next connection.
    void next(const std::string& options)
    {
        ASSERT_EQ(test_tcp_request(std::atoi(env("TV_SSH1_CONTROL_PORT")), options + "\n"), "ok") << options;
    }
    ssh_session& connect(const config_change& change, const std::string& host = fresh_host("ssh1-host"))
    {
        ssh_session& s = session();
        s.config.SshProt = 1;
        SET_TEXT(s.config.UserName, env("TV_SSH1_USER"));
        SET_TEXT(s.config.LogHost, host);
        s.config.TryAgent = 0;
        change(s.config);
        EXPECT_EQ(s.open(port), nullptr);
        return s;
    }
    bool started(ssh_session& s) { return wait_for_lines("Started session", 1, s.log_start); }
    bool shell(ssh_session& s, const std::string& line, const std::string& expect)
    {
        return shell_line(s, line, expect);
    }
    bool ended(ssh_session& s) { return session_ended(s); }
    std::string peer_log()
    {
        std::ifstream in(test_host_path(env("TV_SSH1_LOG")));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string key_file(const char* name) { return test_host_path(std::string(env("TV_SSH1_KEY_DIR")) + "/" + name); }
    int32_t port = 0;
};

// Cipher masks are names or numbers (bit n for SSH-1 cipher n): 4 single
// DES, 8 triple DES, 64 Blowfish.
struct login_row {
    const char* name;
    std::string peer;  // options of the peer's connection
    config_change change;
    std::vector<std::string> answers;
    const char* expect_log;
};

// Each cipher with the password, then each other method, each into the
// shell, where `exit 3` ends the session with its status.
TEST_F(Ssh1PeerTest, EveryCipherAndEveryMethodReachTheShell)
{
    const std::string password = env("TV_SSH1_PASSWORD");
    auto none = [](session_config&) {};
    auto tis = [](session_config& c) { c.AuthTIS = 1; };
    auto key = [this](const char* name) {
        std::string path = key_file(name);
        return [path](session_config& c) { c.PublicKeyFile = file_path_from_text(path.c_str()); };
    };
    const login_row rows[] = {
        {"3des", "ciphers=3des;auths=password", none, {password}, "Using 3DES encryption"},
        {"blowfish", "ciphers=blowfish;auths=password", none, {password}, "Using Blowfish encryption"},
        {"single DES", "ciphers=12;auths=password",
         [](session_config& c) {
             // Single DES first, so that it is chosen (after the warning).
             int32_t order[CIPHER_COUNT] = {CIPHER_DES, CIPHER_WARN, CIPHER_3DES, CIPHER_BLOWFISH, CIPHER_AES,
                                            CIPHER_ARCFOUR};
             std::memcpy(c.Cipher, order, sizeof order);
         },
         {password}, "Using single-DES encryption"},
        {"wrong password first", "auths=password", none, {"not it", password}, "Authentication refused"},
        {"TIS", "auths=tis,password;tis-challenge=Code\\e[2J 42:", tis, {env("TV_SSH1_TIS_RESPONSE")},
         "Received TIS challenge"},
        {"CryptoCard", "auths=ccard,password", tis, {env("TV_SSH1_CCARD_RESPONSE")}, "Received CryptoCard challenge"},
        {"key file", "auths=rsa,password", key("rsa1.key"), {}, "Trying public key"},
        {"key file with passphrase", "auths=rsa,password", key("rsa1-pass.key"), {env("TV_SSH1_KEY_PASSPHRASE")},
         "Trying public key"},
        {"refused key, then the password", "auths=rsa,password", key("rsa1-other.key"), {password},
         "Sent password"},
    };
    for (const login_row& row : rows) {
        SCOPED_TRACE(row.name);
        next(row.peer);
        record().prompt_answers.assign(row.answers.begin(), row.answers.end());
        size_t output_from = record().output.size();
        ssh_session& s = connect(row.change);
        ASSERT_TRUE(started(s)) << all_log();
        EXPECT_TRUE(logged(row.expect_log, s.log_start)) << all_log();
        EXPECT_TRUE(logged("Authentication successful", s.log_start));
        EXPECT_TRUE(shell(s, "echo hi-$((6*7))", "hi-42"));
        EXPECT_EQ(record().output.find('\x1b', output_from), std::string::npos) << "server text reached the terminal raw";
        shell(s, "exit 3", "");
        ASSERT_TRUE(ended(s));
        EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 3);
        EXPECT_TRUE(record().errors.empty()) << record().errors[0];
        s.release();
    }
}

// The pty as asked (rows first, modes, speeds), compression at level 6 with
// a shell that works through it, and the window size changed in session.
TEST_F(Ssh1PeerTest, PtyAndCompression)
{
    next("auths=password");
    record().prompt_answers = {env("TV_SSH1_PASSWORD")};
    ssh_session& s = connect([](session_config& c) {
        c.Compression = 1;
        c.TermHeight = 33;
        c.TermWidth = 97;
        SET_TEXT(c.TerminalSpeed, "19200,9600");
        static const char modes[] = "ECHO\tV1\0INTR\tV^C\0";
        std::memcpy(c.TerminalModes, modes, sizeof modes);
    });
    ASSERT_TRUE(started(s)) << all_log();
    EXPECT_TRUE(logged("Started compression", s.log_start));
    EXPECT_TRUE(logged("Allocated pty (ospeed 19200bps, ispeed 9600bps)", s.log_start));
    EXPECT_TRUE(shell(s, "stty size", "33 97"));
    ssh_backend_ops.resize(s.instance, 120, 40);
    EXPECT_TRUE(shell(s, "stty size", "40 120"));
    std::string big = "seq 1 20000 | tail -n 1";
    EXPECT_TRUE(shell(s, big, "20000"));
    shell(s, "exit", "");
    ASSERT_TRUE(ended(s));
    std::string log = peer_log();
    EXPECT_NE(log.find("compression-request: level=6 accepted"), std::string::npos) << log;
    EXPECT_NE(log.find("rows=33 cols=97"), std::string::npos) << log;
    EXPECT_NE(log.find("53=1"), std::string::npos) << log;
    EXPECT_NE(log.find("1=3"), std::string::npos) << log;
    EXPECT_NE(log.find("192=9600"), std::string::npos) << log;
    EXPECT_NE(log.find("193=19200"), std::string::npos) << log;
    EXPECT_NE(log.find("window-size: rows=40 cols=120"), std::string::npos) << log;
}

// RSA login with the agent's key; an agent whose key list breaks off
// mid-key ends the agent's turn, and one that does not answer the server's
// challenge has it answered with a refusal: the login goes on with the
// password in both.
TEST_F(Ssh1PeerTest, AgentKeyLogsInAndFaultyAgentsFallBack)
{
    struct agent_row {
        const char* mode;
        const char* key;
        const char* expect;
        const char* method;
    };
    const agent_row rows[] = {
        {"normal", "rsa1.key", "Sorvane has 1 SSH-1 keys", "Sorvane's response accepted"},
        {"truncated", "rsa1-other.key", "Sorvane key list packet was truncated", "Sent password"},
        {"nosign", "rsa1.key", "Sorvane failed to answer challenge", "Sent password"},
        {"silent", "rsa1.key", "No reply received from Sorvane", "Sent password"},
    };
    for (const agent_row& row : rows) {
        SCOPED_TRACE(row.mode);
        ASSERT_TRUE(test_agent_host_start(row.mode, {{key_file(row.key), ""}}));
        next("auths=rsa,password");
        record().prompt_answers = {env("TV_SSH1_PASSWORD")};
        ssh_session& s = connect([](session_config& c) { c.TryAgent = 1; });
        ASSERT_TRUE(started(s)) << all_log();
        EXPECT_TRUE(logged("Sorvane is running. Requesting keys.", s.log_start)) << all_log();
        EXPECT_TRUE(logged(row.expect, s.log_start)) << all_log();
        EXPECT_TRUE(logged(row.method, s.log_start)) << all_log();
        EXPECT_TRUE(shell(s, "echo in-$((3*3))", "in-9"));
        shell(s, "exit", "");
        ASSERT_TRUE(ended(s));
        EXPECT_TRUE(record().errors.empty()) << record().errors[0];
        s.release();
        test_agent_host_stop();
    }
}

// One line through a forwarding to the echo service and its answer, while
// the loop serves the connection.
std::string echo_through(const std::string& port, const std::string& line)
{
    std::string answer;
    std::atomic<bool> done{false};
    std::thread client([&] {
        answer = test_tcp_request(std::atoi(port.c_str()), line + "\n");
        done = true;
    });
    test_loop_run_until([&] { return done.load(); }, 40000);
    client.join();
    return answer;
}

// A local forward (the client listens, the server connects) and a remote
// one (the peer listens, the client connects), each carrying a line to the
// echo service and back and then closing with the four-message handshake;
// a port open for a destination we never asked for is refused.
TEST_F(Ssh1PeerTest, LocalAndRemoteForwardsCarryBytesBothWays)
{
    if (!*env("TV_SSH1_ECHO_PORT"))
        GTEST_SKIP() << "no echo service (socat)";
    const std::string echo = env("TV_SSH1_ECHO_PORT");
    const std::string remote = env("TV_SSH1_FREE_PORT");
    const std::string local = env("TV_SSH1_FREE_PORT_2");
    next("auths=password;open-port=127.0.0.1:1");
    record().prompt_answers = {env("TV_SSH1_PASSWORD")};
    ssh_session& s = connect([&](session_config& c) {
        std::string list = "L" + local + "\t127.0.0.1:" + echo + '\0' + "R" + remote + "\t127.0.0.1:" + echo;
        list += std::string(2, '\0');
        ASSERT_LT(list.size(), sizeof c.PortForwardings);
        std::memcpy(c.PortForwardings, list.data(), list.size());
    });
    ASSERT_TRUE(started(s)) << all_log();
    ASSERT_TRUE(wait_for_lines("Rejected remote port open request for 127.0.0.1:1", 1, s.log_start)) << all_log();
    EXPECT_TRUE(logged("Remote port forwarding from " + remote + " enabled", s.log_start)) << all_log();

    EXPECT_EQ(echo_through(local, "along the local forward"), "along the local forward") << all_log();
    EXPECT_EQ(echo_through(remote, "along the remote forward"), "along the remote forward") << all_log();
    EXPECT_TRUE(wait_for_lines("Forwarded port closed", 2, s.log_start)) << all_log();
    EXPECT_TRUE(shell(s, "echo still-$((2*3))", "still-6"));
    shell(s, "exit", "");
    ASSERT_TRUE(ended(s));
    std::string log = peer_log();
    EXPECT_NE(log.find("port-forward-request: " + remote + " -> 127.0.0.1:" + echo + " listening"),
              std::string::npos) << log;
    EXPECT_NE(log.find("port-open: 127.0.0.1:" + echo + " opened as channel"), std::string::npos) << log;
    EXPECT_NE(log.find("forwarded-connection: port " + remote), std::string::npos) << log;
    EXPECT_EQ(log.find("left with close bits"), std::string::npos) << log;
    s.release();
}

// The peer's X client sends its set-up with the cookie we gave the server;
// the proxy swaps in the display's own cookie and the X server answers: a
// success with the right cookie, a failure with a wrong one in the
// authority file. Either way the channel closes with the full handshake.
TEST_F(Ssh1PeerTest, X11ChannelReachesTheDisplayWithItsCookie)
{
    if (!*env("TV_PEER_X11_DISPLAY"))
        GTEST_SKIP() << "no Xvfb on TCP";
    const std::string real = test_host_path(env("TV_PEER_X11_AUTHFILE"));
    const std::string wrong = test_host_path(std::string(env("TV_PEER_WORK")) + "/ssh1-wrong.xauth");
    {
        std::ifstream in(real, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 16u);
        bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);  // the cookie is the last field
        std::ofstream(wrong, std::ios::binary) << bytes;
    }
    struct x11_row {
        const char* name;
        std::string authority;
        int32_t status;  // the first byte of the X server's reply
    };
    for (const x11_row& row : {x11_row{"real cookie", real, 1}, x11_row{"wrong cookie", wrong, 0}}) {
        SCOPED_TRACE(row.name);
        next("auths=password;open-x11");
        record().prompt_answers = {env("TV_SSH1_PASSWORD")};
        ssh_session& s = connect([&](session_config& c) {
            c.X11Forward = 1;
            c.X11AuthType = 1;
            SET_TEXT(c.X11Display, ("127.0.0.1:" + std::string(env("TV_PEER_X11_DISPLAY"))).c_str());
            SET_TEXT(c.X11AuthFile.path, row.authority.c_str());
        });
        ASSERT_TRUE(started(s)) << all_log();
        ASSERT_TRUE(wait_for_lines("Forwarded X11 connection terminated", 1, s.log_start)) << all_log();
        EXPECT_TRUE(logged("Opened X11 forward channel", s.log_start)) << all_log();
        EXPECT_TRUE(shell(s, "echo after-x-$((4*5))", "after-x-20"));
        shell(s, "exit", "");
        ASSERT_TRUE(ended(s));
        std::string log = peer_log();
        const std::string reply = "x11-channel: reply status=";
        size_t last = log.rfind(reply);
        ASSERT_NE(last, std::string::npos) << log;
        EXPECT_EQ(log.substr(last + reply.size(), 1), std::to_string(row.status)) << log;
        EXPECT_EQ(log.find("left with close bits"), std::string::npos) << log;
        s.release();
    }
}

// SSH-1 asks for remote forwardings before the shell only: one added to
// the running session is logged as not possible, nothing reaches the
// server, and the session goes on; a local one added with it works.
TEST_F(Ssh1PeerTest, RemoteForwardAddedInSessionIsNotRequested)
{
    if (!*env("TV_SSH1_ECHO_PORT"))
        GTEST_SKIP() << "no echo service (socat)";
    const std::string echo = env("TV_SSH1_ECHO_PORT");
    next("auths=password");
    record().prompt_answers = {env("TV_SSH1_PASSWORD")};
    const size_t peer_log_from = peer_log().size();
    ssh_session& s = connect([](session_config&) {});
    ASSERT_TRUE(started(s)) << all_log();
    session_config changed = s.conn()->config;
    std::string list = "R" + std::string(env("TV_SSH1_FREE_PORT")) + "\t127.0.0.1:" + echo + '\0' + "L" +
                       env("TV_SSH1_FREE_PORT_2") + "\t127.0.0.1:" + echo + std::string(2, '\0');
    std::memcpy(changed.PortForwardings, list.data(), list.size());
    size_t before = record().log.size();
    ssh_backend_ops.apply_config(s.instance, &changed);
    EXPECT_TRUE(logged("SSH-1 cannot add a remote forwarding once the session has started: remote port " +
                           std::string(env("TV_SSH1_FREE_PORT")),
                       before))
        << all_log();
    EXPECT_FALSE(logged("Requesting remote port", before));
    EXPECT_EQ(echo_through(env("TV_SSH1_FREE_PORT_2"), "along the added local forward"),
              "along the added local forward")
        << all_log();
    EXPECT_TRUE(shell(s, "echo on-$((4*4))", "on-16"));
    // The same list again asks nothing either.
    before = record().log.size();
    ssh_backend_ops.apply_config(s.instance, &changed);
    EXPECT_FALSE(logged("SSH-1 cannot add", before));
    shell(s, "exit", "");
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(peer_log().find("port-forward-request", peer_log_from), std::string::npos) << peer_log();
    EXPECT_TRUE(record().errors.empty()) << record().errors[0];
}

TEST_F(Ssh1PeerTest, ChangedHostKeyIsAlerted)
{
    std::string host = fresh_host("ssh1-changing");
    next("auths=password");
    record().prompt_answers = {env("TV_SSH1_PASSWORD")};
    ssh_session& first = connect([](session_config&) {}, host);
    ASSERT_TRUE(started(first)) << all_log();
    ASSERT_EQ(record().alerts.size(), 1u);
    EXPECT_EQ(record().alerts[0].kind, ALERT_HOST_KEY_ABSENT);
    EXPECT_NE(record().alerts[0].text.find(env("TV_SSH1_HOST_FP")), std::string::npos) << record().alerts[0].text;
    first.release();

    next(std::string("auths=password;host-key=") + env("TV_SSH1_HOST_KEY_2"));
    record().answers = {ALERT_CANCEL};
    ssh_session& second = connect([](session_config&) {}, host);
    ASSERT_TRUE(ended(second));
    ASSERT_EQ(record().alerts.size(), 2u);
    EXPECT_EQ(record().alerts[1].kind, ALERT_HOST_KEY_CHANGED);
    EXPECT_NE(record().alerts[1].text.find(env("TV_SSH1_HOST_FP_2")), std::string::npos);
    EXPECT_TRUE(logged("Disconnected: User aborted at host key verification", second.log_start));
}

// Hostile bytes from the server, each where the peer puts it, end that
// session with a message; so does an SSH-1 server under the SSH-2-only
// setting.
TEST_F(Ssh1PeerTest, HostilePacketsEndTheSessionWithAMessage)
{
    struct {
        const char* options;
        int32_t ssh_prot;
        const char* error;
    } cases[] = {
        {"hostile=len0;hostile-at=start", 1, "Incoming packet length 0 leaves no room for its type and CRC"},
        {"hostile=len4", 1, "Incoming packet length 4 leaves no room for its type and CRC"},
        {"hostile=len262145", 1, "Extremely large packet length from server suggests data stream corruption"},
        {"hostile=len2g;hostile-at=session", 1,
         "Extremely large packet length from server suggests data stream corruption"},
        {"hostile=badcrc", 1, "Incorrect CRC received on packet"},
        {"hostile=badpad;hostile-at=start", 1, "Incorrect CRC received on packet"},
        {"hostile=crcattack", 1, "Network attack (CRC compensation) detected!"},
        {"auths=password", 3, "SSH protocol version 2 required by user but not provided by server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        next(c.options);
        record().prompt_answers = {env("TV_SSH1_PASSWORD")};
        size_t errors = record().errors.size();
        ssh_session& s = connect([&](session_config& config) { config.SshProt = c.ssh_prot; });
        ASSERT_TRUE(ended(s)) << all_log();
        ASSERT_EQ(record().errors.size(), errors + 1) << all_log();
        EXPECT_EQ(record().errors.back(), c.error);
        s.release();
    }
}

// ---- A real SSH-1 server: OpenSSH 7.3 (tests/peers/ssh1_openssh_peers.sh) ----

class OpenSsh1Test : public SshTest {
protected:
    void SetUp() override
    {
        SshTest::SetUp();
        if (!*env("TV_SSH1_OPENSSH_PORT"))
            GTEST_SKIP() << "no SSH-1 server built: see tests/peers/ssh1_openssh_peers.sh";
    }
    void TearDown() override
    {
        test_agent_host_stop();
        SshTest::TearDown();
    }
    ssh_session& connect(const config_change& change)
    {
        ssh_session& s = session();
        s.config.SshProt = 1;
        SET_TEXT(s.config.UserName, env("TV_SSH1_OPENSSH_USER"));
        SET_TEXT(s.config.LogHost, fresh_host("openssh1-host"));
        s.config.TryAgent = 0;
        change(s.config);
        EXPECT_EQ(s.open(std::atoi(env("TV_SSH1_OPENSSH_PORT"))), nullptr);
        return s;
    }
    bool started(ssh_session& s) { return wait_for_lines("Started session", 1, s.log_start); }
};

// The agent's key logs in; an agent that refuses the server's challenge, or
// does not answer it, has the challenge answered with a refusal, which the
// server takes as a failed key: the password follows. Each into the shell.
TEST_F(OpenSsh1Test, AgentKeysAndFaultyAgentsReachTheShell)
{
    struct agent_row {
        const char* mode;
        const char* expect;
        const char* method;
    };
    const agent_row rows[] = {
        {"normal", "Sorvane has 1 SSH-1 keys", "Sorvane's response accepted"},
        {"nosign", "Sorvane failed to answer challenge", "Sent password"},
        {"silent", "No reply received from Sorvane", "Sent password"},
    };
    for (const agent_row& row : rows) {
        SCOPED_TRACE(row.mode);
        ASSERT_TRUE(test_agent_host_start(row.mode, {{test_host_path(env("TV_SSH1_OPENSSH_KEY")), ""}}));
        record().prompt_answers = {env("TV_SSH1_OPENSSH_PASSWORD")};
        ssh_session& s = connect([](session_config& c) { c.TryAgent = 1; });
        ASSERT_TRUE(started(s)) << all_log();
        EXPECT_TRUE(logged(row.expect, s.log_start)) << all_log();
        EXPECT_TRUE(logged(row.method, s.log_start)) << all_log();
        EXPECT_TRUE(shell_line(s, "echo agent-$((5*5))", "agent-25")) << all_log();
        shell_line(s, "exit", "");
        ASSERT_TRUE(session_ended(s));
        EXPECT_TRUE(record().errors.empty()) << record().errors[0];
        s.release();
        test_agent_host_stop();
    }
}

// The server ends the session on a forwarding request once the shell runs:
// one added then is not sent, and the shell goes on.
TEST_F(OpenSsh1Test, RemoteForwardAddedInSessionKeepsTheSession)
{
    record().prompt_answers = {env("TV_SSH1_OPENSSH_PASSWORD")};
    ssh_session& s = connect([](session_config&) {});
    ASSERT_TRUE(started(s)) << all_log();
    session_config changed = s.conn()->config;
    std::string list = "R" + std::string(env("TV_SSH1_OPENSSH_FREE_PORT")) + "\t127.0.0.1:22" +
                       std::string(2, '\0');
    std::memcpy(changed.PortForwardings, list.data(), list.size());
    size_t before = record().log.size();
    ssh_backend_ops.apply_config(s.instance, &changed);
    EXPECT_TRUE(logged("SSH-1 cannot add a remote forwarding once the session has started", before)) << all_log();
    EXPECT_TRUE(shell_line(s, "echo still-$((7*7))", "still-49")) << all_log();
    shell_line(s, "exit 4", "");
    ASSERT_TRUE(session_ended(s));
    EXPECT_EQ(ssh_backend_ops.exit_status(s.instance), 4);
    EXPECT_TRUE(record().errors.empty()) << record().errors[0];
}

}  // namespace
