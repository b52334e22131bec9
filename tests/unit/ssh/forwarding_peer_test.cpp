// Port and X11 forwarding through a real sshd on 127.0.0.1
// (tests/peers/ssh_forwarding_peers.sh): curl through local, remote and
// dynamic forwardings to a local web server, forwardings added and removed
// while connected, a channel the server refuses, many transfers at once
// through one forwarding, and xdpyinfo on the server side reaching a local
// Xvfb through the session.
//
// The engine runs on the test thread; the clients (curl) run in a thread of
// their own while the loop serves the connection.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config/config.h"
#include "tests/unit/ssh/ssh_fixture.h"

namespace {

const char* env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The ports of our forwardings' listeners, from the peer script's own block
// (TV_PEER_LISTEN_PORTS): a port of the kernel's choosing, let go and bound
// again later, may be taken in between by another test's connection.
std::vector<int32_t> listen_ports()
{
    std::vector<int32_t> ports;
    std::istringstream words(env("TV_PEER_LISTEN_PORTS"));
    for (int32_t port; words >> port;)
        ports.push_back(port);
    return ports;
}

struct command_result {
    int status = -1;
    std::string output;
};

// Runs a shell command in a thread while the loop serves the connection.
command_result serve_while(const std::string& command, int timeout_ms = 60000)
{
    command_result result;
    std::atomic<bool> done{false};
    std::thread runner([&] {
        FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
        char buffer[4096];
        size_t n;
        while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.output.append(buffer, n);
        int status = pipe ? ::pclose(pipe) : -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        done = true;
    });
    test_loop_run_until([&] { return done.load(); }, timeout_ms);
    runner.join();
    return result;
}

// Appends one entry to a list setting (entries end with an empty one).
void add_entry(char* list, size_t size, const std::string& entry)
{
    size_t at = 0;
    while (list[at])
        at += std::strlen(list + at) + 1;
    ASSERT_LT(at + entry.size() + 2, size);
    std::memcpy(list + at, entry.c_str(), entry.size() + 1);
    list[at + entry.size() + 1] = '\0';
}

class ForwardingTest : public SshTest {
protected:
    void SetUp() override
    {
        SshTest::SetUp();
        if (!*env("TV_SSHD_PORT") || !*env("TV_SSHD_USER") || !*env("TV_PEER_WEB_PORT") || listen_ports().size() < 4)
            GTEST_SKIP() << "sshd, its test user or the web server is not there: run through "
                            "tests/peers/ssh_forwarding_peers.sh as root";
        web = env("TV_PEER_WEB_PORT");
        work = env("TV_PEER_WORK");
    }
    ssh_session& connect(const std::function<void(session_config&)>& change)
    {
        ssh_session& s = session();
        SET_TEXT(s.config.UserName, env("TV_SSHD_USER"));
        SET_TEXT(s.config.LogHost, fresh_host("forwarding-host"));
        s.config.PortForwardings[0] = s.config.PortForwardings[1] = '\0';
        change(s.config);
        record().prompt_answers = {env("TV_SSHD_PASSWORD")};
        EXPECT_EQ(s.open(std::atoi(env("TV_SSHD_PORT"))), nullptr);
        return s;
    }
    std::string fetch(const std::string& curl_options, const std::string& url)
    {
        command_result r = serve_while("curl -sS --max-time 20 " + curl_options + " " + url);
        return r.status == 0 ? r.output : "curl failed (" + std::to_string(r.status) + "): " + r.output;
    }
    std::string small_url(int32_t port, const char* host = "127.0.0.1")
    {
        return "http://" + std::string(host) + ":" + std::to_string(port) + "/small.txt";
    }
    std::string web;
    std::string work;
    const std::string small = "hello through the forwarding\n";
};

TEST_F(ForwardingTest, LocalRemoteAndDynamicForwardingsCarryWebFetchesAndFollowChangesWhileConnected)
{
    const std::vector<int32_t> ports = listen_ports();
    const int32_t local = ports[0], remote = ports[1], dynamic = ports[2], added = ports[3];
    ssh_session& s = connect([&](session_config& c) {
        add_entry(c.PortForwardings, sizeof c.PortForwardings, "L" + std::to_string(local) + "\t127.0.0.1:" + web);
        add_entry(c.PortForwardings, sizeof c.PortForwardings, "R" + std::to_string(remote) + "\t127.0.0.1:" + web);
        add_entry(c.PortForwardings, sizeof c.PortForwardings, "4D" + std::to_string(dynamic));
    });
    ASSERT_TRUE(wait_for_lines("Started a shell/command", 1, s.log_start)) << all_log();
    ASSERT_TRUE(wait_for_lines("Remote port forwarding from", 1, s.log_start)) << all_log();
    EXPECT_TRUE(logged("Remote port forwarding from " + std::to_string(remote) + " enabled", s.log_start))
        << all_log();
    EXPECT_TRUE(logged("Local port " + std::to_string(local) + " forwarding to 127.0.0.1:" + web, s.log_start));
    EXPECT_TRUE(logged("Local IPv4 port " + std::to_string(dynamic) + " SOCKS dynamic forwarding", s.log_start));

    EXPECT_EQ(fetch("", small_url(local)), small);
    // The server listens on the remote port and opens a channel back to us.
    EXPECT_EQ(fetch("", small_url(remote)), small);
    std::string proxy = "127.0.0.1:" + std::to_string(dynamic);
    EXPECT_EQ(fetch("--socks4 " + proxy, small_url(std::atoi(web.c_str()))), small);
    EXPECT_EQ(fetch("--socks4a " + proxy, small_url(std::atoi(web.c_str()), "localhost")), small);
    EXPECT_EQ(fetch("--socks5-hostname " + proxy, small_url(std::atoi(web.c_str()), "localhost")), small);

    // A channel the server cannot connect: the SOCKS client hears a refusal.
    size_t before = record().log.size();
    std::string closed_url = "http://127.0.0.1:" + std::string(env("TV_PEER_CLOSED_PORT")) + "/";
    command_result refused4 = serve_while("curl -sS --max-time 20 --socks4 " + proxy + " " + closed_url);
    EXPECT_EQ(refused4.status, 97) << refused4.output;
    EXPECT_NE(refused4.output.find("rejected"), std::string::npos) << refused4.output;
    command_result refused5 = serve_while("curl -sS --max-time 20 --socks5-hostname " + proxy + " " + closed_url);
    EXPECT_EQ(refused5.status, 97) << refused5.output;
    EXPECT_TRUE(logged("Forwarded connection refused by server: Connect failed", before)) << all_log();

    // The local and remote forwardings go, a new local one comes, the
    // dynamic one stays.
    session_config changed = s.conn()->config;
    changed.PortForwardings[0] = changed.PortForwardings[1] = '\0';
    add_entry(changed.PortForwardings, sizeof changed.PortForwardings, "4D" + std::to_string(dynamic));
    add_entry(changed.PortForwardings, sizeof changed.PortForwardings,
              "L" + std::to_string(added) + "\t127.0.0.1:" + web);
    before = record().log.size();
    ssh_backend_ops.apply_config(s.instance, &changed);
    EXPECT_TRUE(logged("Cancelling local port forwarding from " + std::to_string(local), before)) << all_log();
    EXPECT_TRUE(logged("Cancelling remote port forwarding from " + std::to_string(remote), before));
    EXPECT_FALSE(logged("Cancelling dynamic", before));
    EXPECT_EQ(count_lines("Local IPv4 port", before), 0);
    EXPECT_EQ(fetch("", small_url(added)), small);
    EXPECT_EQ(fetch("--socks5-hostname " + proxy, small_url(std::atoi(web.c_str()), "localhost")), small);
    EXPECT_NE(serve_while("curl -sS --max-time 10 " + small_url(local)).status, 0);
    EXPECT_NE(serve_while("curl -sS --max-time 10 " + small_url(remote)).status, 0);

    // The same configuration again changes nothing.
    before = record().log.size();
    ssh_backend_ops.apply_config(s.instance, &changed);
    EXPECT_EQ(count_lines("Cancelling", before) + count_lines("Local", before), 0) << all_log();
    EXPECT_FALSE(s.closed()) << all_log();
}

TEST_F(ForwardingTest, HundredParallelTransfersThroughOneLocalForwardingArriveIntact)
{
    const int32_t local = listen_ports()[0];
    ssh_session& s = connect([&](session_config& c) {
        add_entry(c.PortForwardings, sizeof c.PortForwardings, "L" + std::to_string(local) + "\t127.0.0.1:" + web);
    });
    ASSERT_TRUE(wait_for_lines("Started a shell/command", 1, s.log_start)) << all_log();
    std::string out = work + "/parallel";
    std::string url = "http://127.0.0.1:" + std::to_string(local) + "/bulk.bin";
    std::string command = "rm -rf " + out + " && mkdir -p " + out + " && cd " + out +
                          " && seq 1 100 | xargs -P 100 -I{} curl -sS --max-time 60 -o {}.bin " + url +
                          " && for i in $(seq 1 100); do cmp -s $i.bin " + work + "/web/bulk.bin || echo bad $i; done";
    command_result r = serve_while(command, 120000);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(s.closed()) << all_log();
}

TEST_F(ForwardingTest, XdpyinfoOnTheServerReachesTheLocalDisplayAndAWrongCookieIsRefused)
{
    if (!*env("TV_PEER_X11_DISPLAY"))
        GTEST_SKIP() << "no Xvfb listening on TCP";
    // The server side: xdpyinfo with the cookie sshd stored, then with a
    // wrong one of the same protocol.
    std::string command =
        "xdpyinfo | grep dimensions; f=$(mktemp); xauth -f $f add $DISPLAY MIT-MAGIC-COOKIE-1 "
        "00112233445566778899aabbccddeeff; XAUTHORITY=$f xdpyinfo 2>&1 | grep -i 'proxy'; rm -f $f; echo X11-DONE";
    ssh_session& s = connect([&](session_config& c) {
        c.X11Forward = 1;
        c.X11AuthType = 1;
        SET_TEXT(c.X11Display, ("127.0.0.1:" + std::string(env("TV_PEER_X11_DISPLAY"))).c_str());
        SET_TEXT(c.X11AuthFile.path, env("TV_PEER_X11_AUTHFILE"));
        SET_TEXT(c.RemoteCommand, command.c_str());
    });
    ASSERT_TRUE(wait_for_output("X11-DONE", 0, 30000)) << record().output << all_log();
    EXPECT_TRUE(logged("X11 forwarding enabled", s.log_start)) << all_log();
    EXPECT_NE(record().output.find("640x480 pixels"), std::string::npos) << record().output;
    EXPECT_NE(record().output.find("X11 proxy: MIT-MAGIC-COOKIE-1 data did not match"), std::string::npos)
        << record().output;
    EXPECT_TRUE(logged("Opening X11 forward connection succeeded", s.log_start));
}

}  // namespace
