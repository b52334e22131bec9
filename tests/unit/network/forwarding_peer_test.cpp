// Port and X11 forwarding on real WinSock (under Wine), against real programs
// that tests/peers/forwarding_peers.sh starts on the loopback interface: curl
// through the SOCKS server and a fixed forwarding to a web server, and
// xdpyinfo through the X11 proxy to Xvfb.
//
// The test plays the SSH engine and the server behind it: a channel the
// links ask for is opened, as a server opens a direct-tcpip channel, by
// connecting to the destination first and then answering; the far end is an
// outgoing forwarding connection of our own, so both sides of the link code
// carry real traffic. Server answers wait for the next turn of the loop, as
// they would for a packet from the network.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "network/portfwd.h"
#include "network/x11fwd.h"
#include "tests/unit/network/session_loop_win32.h"

namespace {

// Backlog at which a relay stops reading the sending side.
constexpr int32_t RELAY_BACKLOG_LIMIT = 65536;

// One end of a relayed channel: `socket` is the link on this end; the
// partner's link gets what this end's link writes to the channel. An X11
// channel's partner is the X client's plain socket.
struct relay_channel {
    net_socket* socket = nullptr;
    relay_channel* partner = nullptr;
    net_socket* x_client = nullptr;
    bool closed = false;
    bool holding = false;  // the sender is held for the partner's backlog
    bool is_x11 = false;
};

struct relay_state {
    session_config config{};
    std::vector<std::unique_ptr<relay_channel>> channels;
    std::vector<std::function<void()>> answers;  // run on the next turn
    int32_t opens_refused = 0;
};

relay_state* relay = nullptr;

relay_channel* new_channel()
{
    relay->channels.push_back(std::make_unique<relay_channel>());
    return relay->channels.back().get();
}

relay_channel* as_relay(channel_record* channel)
{
    return reinterpret_cast<relay_channel*>(channel);
}

channel_record* as_record(relay_channel* channel)
{
    return reinterpret_cast<channel_record*>(channel);
}

// What a server does before it confirms a direct-tcpip channel: connect.
bool destination_accepts(const std::string& host, int32_t port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool accepted = false;
    for (addrinfo* a = found; a && !accepted; a = a->ai_next) {
        SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET)
            continue;
        accepted = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
        closesocket(s);
    }
    freeaddrinfo(found);
    return accepted;
}

void close_end(relay_channel* end)
{
    if (!end || end->closed)
        return;
    end->closed = true;
    net_socket* s = end->socket;
    end->socket = nullptr;
    if (end->is_x11) {
        x11_connection_close(s);
        if (end->x_client)
            net_socket_close(end->x_client);
        end->x_client = nullptr;
    } else {
        fwd_close(s);
    }
}

void answer_open(relay_channel* opener, const std::string& host, int32_t port)
{
    if (opener->closed)
        return;
    if (!destination_accepts(host, port)) {
        relay->opens_refused++;
        close_end(opener);  // the engine, on the server's open failure
        return;
    }
    relay_channel* server_end = new_channel();
    const char* error = fwd_open_outgoing(&server_end->socket, host.c_str(), port, as_record(server_end),
                                          &relay->config, ADDRTYPE_UNSPEC);
    ASSERT_EQ(error, nullptr) << error;
    opener->partner = server_end;
    server_end->partner = opener;
    fwd_channel_confirmed(opener->socket);
}

int32_t relay_write(channel_record* channel, const void* bytes, int32_t length)
{
    relay_channel* from = as_relay(channel);
    int32_t backlog = 0;
    if (from->is_x11 && from->x_client)
        backlog = net_socket_write(from->x_client, bytes, length);
    else if (from->partner && from->partner->socket)
        backlog = fwd_write(from->partner->socket, bytes, length);
    if (backlog > RELAY_BACKLOG_LIMIT && !from->holding && from->socket) {
        from->holding = true;
        fwd_force_throttle(from->socket, true);
    }
    return 0;
}

void relay_drained(channel_record* channel, int32_t backlog)
{
    relay_channel* to = as_relay(channel);
    relay_channel* sender = to->partner;
    if (sender && sender->holding && backlog < RELAY_BACKLOG_LIMIT && sender->socket) {
        sender->holding = false;
        fwd_force_throttle(sender->socket, false);
    }
}

void relay_close(channel_record* channel)
{
    relay_channel* c = as_relay(channel);
    c->closed = true;
    c->socket = nullptr;
    relay_channel* partner = c->partner;
    net_socket* x_client = c->x_client;
    c->x_client = nullptr;
    relay->answers.push_back([partner, x_client] {
        close_end(partner);
        if (x_client)
            net_socket_close(x_client);
    });
}

const forwarding_services relay_services = {
    [](ssh_connection*, net_socket* socket) {
        relay_channel* c = new_channel();
        c->socket = socket;
        return as_record(c);
    },
    [](channel_record* channel, const char* host, int32_t port, const char*) {
        relay_channel* opener = as_relay(channel);
        std::string destination = host;
        relay->answers.push_back([opener, destination, port] { answer_open(opener, destination, port); });
    },
    relay_write,
    relay_drained,
    relay_close,
    "Tolvane",
};

// One turn of the session loop, with the server's answers first.
void serve()
{
    std::vector<std::function<void()>> due;
    due.swap(relay->answers);
    for (auto& answer : due)
        answer();
    session_loop::turn(10);
}

bool serve_until(const std::function<bool()>& done, DWORD timeout_ms = 30000)
{
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeout_ms)
            return false;
        serve();
    }
    return true;
}

int32_t peer_number(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

std::string peer_text(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

#define REQUIRE_PEER(variable, name)                                                                   \
    int32_t variable = peer_number(name);                                                              \
    if (!variable)                                                                                     \
    GTEST_SKIP() << name << " is not set: run through tests/peers/forwarding_peers.sh"
// A display number, of which 0 is one (the display Xvfb picks when it is
// free).
#define REQUIRE_DISPLAY(variable, name)                                                                \
    int32_t variable = peer_number(name);                                                              \
    if (peer_text(name).empty())                                                                       \
    GTEST_SKIP() << name << " is not set: run through tests/peers/forwarding_peers.sh"

// A Unix path of the work folder as this program opens it.
std::string windows_path(const std::string& unix_path)
{
    std::string path = "Z:" + unix_path;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string read_file(const std::string& unix_path)
{
    std::string text;
    if (std::FILE* f = std::fopen(windows_path(unix_path).c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

bool file_exists(const std::string& unix_path)
{
    return GetFileAttributesA(windows_path(unix_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

const frontend_operations* loop_frontend()
{
    static frontend_operations ops = [] {
        frontend_operations o{};
        o.session_window = []() -> void* { return session_loop::window(); };
        o.schedule_wakeup = session_loop::arm_timer;
        o.event_log_add = [](const char*) {};
        return o;
    }();
    return &ops;
}

class ForwardingPeerTest : public testing::Test {
protected:
    relay_state state;
    std::string work = peer_text("TV_PEER_WORK");
    // Names the files of each script; the work folder is shared by all tests.
    static inline int32_t scripts = 0;

    void SetUp() override
    {
        relay = &state;
        session_loop::create_window();
        frontend_install(loop_frontend());
        forwarding_services_install(&relay_services);
    }
    void TearDown() override
    {
        for (auto& c : state.channels)
            close_end(c.get());
        serve();
        forwarding_services_install(nullptr);
        frontend_install(nullptr);
        session_loop::destroy_window();
        relay = nullptr;
    }

    // Runs a shell script (Wine starts Unix programs too) while the loop
    // serves the forwardings; the result is the script's exit status.
    int32_t run_script(const std::string& script, DWORD timeout_ms = 60000)
    {
        std::string base = work + "/script" + std::to_string(scripts++);
        std::string body = script + "\necho $? > " + base + ".status.tmp && mv " + base + ".status.tmp " + base +
                           ".status\n";
        std::FILE* f = std::fopen(windows_path(base + ".sh").c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f)
            return -1;
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
        std::string command = "/bin/sh " + base + ".sh";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA("Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            ADD_FAILURE() << "cannot start the shell: " << GetLastError();
            return -1;
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        std::string status_file = base + ".status";
        EXPECT_TRUE(serve_until([&] { return file_exists(status_file); }, timeout_ms)) << script;
        return std::atoi(read_file(status_file).c_str());
    }

    net_socket* listen(const char* host, int32_t port, int32_t source_port)
    {
        net_socket* listener = nullptr;
        const char* error = fwd_add_listener(host, port, nullptr, source_port, nullptr, &state.config, &listener,
                                             ADDRTYPE_INET4);
        EXPECT_EQ(error, nullptr) << error;
        return listener;
    }
};

// ---- Dynamic and fixed forwardings ----------------------------------------------------------

TEST_F(ForwardingPeerTest, CurlFetchesThroughEverySocksVersion)
{
    REQUIRE_PEER(web, "TV_PEER_WEB_PORT");
    REQUIRE_PEER(listen_port, "TV_PEER_LISTEN_PORT");
    net_socket* listener = listen(nullptr, -1, listen_port);
    ASSERT_NE(listener, nullptr);
    std::string expected = read_file(work + "/web/small.txt");
    ASSERT_FALSE(expected.empty());
    // The name variants hand the name to the server, which looks it up.
    const struct {
        const char* option;
        const char* host;
    } cases[] = {{"--socks4", "127.0.0.1"},
                 {"--socks4a", "localhost"},
                 {"--socks5", "127.0.0.1"},
                 {"--socks5-hostname", "localhost"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        std::string out = work + "/socks" + std::to_string(scripts) + ".out";
        std::string script = std::string("curl -sS --max-time 20 ") + c.option + " 127.0.0.1:" +
                             std::to_string(listen_port) + " http://" + c.host + ":" + std::to_string(web) +
                             "/small.txt -o " + out + " 2>" + out + ".err";
        EXPECT_EQ(run_script(script), 0) << read_file(out + ".err");
        EXPECT_EQ(read_file(out), expected);
    }
    fwd_remove_listener(listener);
}

// A channel the server refuses gives the SOCKS client a refusal; curl must
// not have been told that the connection was made.
TEST_F(ForwardingPeerTest, RefusedChannelIsARefusalForTheSocksClient)
{
    REQUIRE_PEER(closed, "TV_PEER_CLOSED_PORT");
    REQUIRE_PEER(listen_port, "TV_PEER_LISTEN_PORT");
    net_socket* listener = listen(nullptr, -1, listen_port);
    ASSERT_NE(listener, nullptr);
    for (const char* option : {"--socks4", "--socks5-hostname"}) {
        SCOPED_TRACE(option);
        std::string err = work + "/refused" + std::to_string(scripts) + ".err";
        std::string script = std::string("curl -sS --max-time 20 ") + option + " 127.0.0.1:" +
                             std::to_string(listen_port) + " http://127.0.0.1:" + std::to_string(closed) +
                             "/ -o /dev/null 2>" + err;
        int32_t status = run_script(script);
        // 97: the proxy refused; 52 or 56 would mean it granted and then hung up.
        EXPECT_EQ(status, 97) << read_file(err);
    }
    EXPECT_EQ(state.opens_refused, 2);
    fwd_remove_listener(listener);
}

// A hundred transfers at once through one fixed forwarding, each checked
// byte for byte against the file served.
TEST_F(ForwardingPeerTest, HundredParallelTransfersThroughOneForwardArriveIntact)
{
    REQUIRE_PEER(web, "TV_PEER_WEB_PORT");
    REQUIRE_PEER(listen_port, "TV_PEER_LISTEN_PORT");
    net_socket* listener = listen("127.0.0.1", web, listen_port);
    ASSERT_NE(listener, nullptr);
    std::string dir = work + "/parallel";
    std::string url = "http://127.0.0.1:" + std::to_string(listen_port) + "/bulk.bin";
    std::string script = "mkdir -p " + dir + " && cd " + dir + " && curl -sS --max-time 60 -Z --parallel-max 100";
    for (int i = 0; i < 100; i++)
        script += " " + url + " -o out" + std::to_string(i);
    script += " 2>curl.err || exit 1\nfor i in $(seq 0 99); do cmp -s out$i " + work +
              "/web/bulk.bin || echo out$i; done >bad\n[ ! -s bad ]";
    EXPECT_EQ(run_script(script, 120000), 0) << read_file(dir + "/curl.err") << read_file(dir + "/bad");
    fwd_remove_listener(listener);
}

// ---- X11 -----------------------------------------------------------------------------------

// The X client's end: its bytes go through the X11 proxy to the display.
struct x_client_owner : net_owner {
    relay_channel* channel = nullptr;
};

struct x11_listener_state {
    x11_display_info* disp = nullptr;
    const session_config* config = nullptr;
    std::vector<std::unique_ptr<x_client_owner>> clients;
    std::string error;
};

x11_listener_state* x11_listener = nullptr;

int32_t x_client_closing(net_owner* owner, const char*, int32_t, bool)
{
    relay_channel* c = static_cast<x_client_owner*>(owner)->channel;
    if (!c->closed) {
        net_socket* client = c->x_client;
        c->x_client = nullptr;
        close_end(c);  // the engine, when the server closes the channel
        net_socket_close(client);
    }
    return 1;
}

int32_t x_client_receive(net_owner* owner, int32_t, const char* bytes, int32_t length)
{
    relay_channel* c = static_cast<x_client_owner*>(owner)->channel;
    if (!c->closed)
        x11_client_data(c->socket, bytes, length);
    return 1;
}

bool x_client_accepting(net_owner*, net_os_socket accepted)
{
    sockaddr_in peer{};
    int size = sizeof peer;
    getpeername(static_cast<SOCKET>(accepted), reinterpret_cast<sockaddr*>(&peer), &size);
    auto owner = std::make_unique<x_client_owner>();
    static const net_owner_ops ops = {
        [](net_owner*, int32_t, net_address*, int32_t, const char*, int32_t) {}, x_client_closing, x_client_receive,
        [](net_owner*, int32_t) {}, nullptr};
    owner->ops = &ops;
    relay_channel* c = new_channel();
    c->is_x11 = true;
    owner->channel = c;
    c->x_client = net_adopt_accepted(accepted, owner.get());
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    const char* error = x11_connection_new(&c->socket, x11_listener->disp, as_record(c), address,
                                           ntohs(peer.sin_port), x11_listener->config);
    if (error) {
        x11_listener->error = error;
        c->closed = true;
        net_socket_close(c->x_client);
        c->x_client = nullptr;
    } else {
        net_socket_freeze(c->x_client, false);
    }
    x11_listener->clients.push_back(std::move(owner));
    return false;
}

class X11PeerTest : public ForwardingPeerTest {
protected:
    x11_listener_state listener_state;
    net_socket* proxy_listener = nullptr;
    int32_t proxy_display = 0;

    void TearDown() override
    {
        ForwardingPeerTest::TearDown();
        if (proxy_listener)
            net_socket_close(proxy_listener);
        x11_display_free(listener_state.disp);
        x11_listener = nullptr;
    }
    // The display of the session's X11 forwarding, and the listener a
    // server would open for the X clients it runs.
    void start_forwarding(int32_t display, const std::string& authfile, int32_t auth_kind)
    {
        std::string path = windows_path(authfile);
        std::snprintf(state.config.X11AuthFile.path, sizeof state.config.X11AuthFile.path, "%s", path.c_str());
        std::string text = "127.0.0.1:" + std::to_string(display);
        listener_state.disp = x11_display_setup(text.c_str(), auth_kind, &state.config);
        ASSERT_NE(listener_state.disp, nullptr);
        listener_state.config = &state.config;
        x11_listener = &listener_state;
        static net_owner listener_owner;
        static const net_owner_ops listener_ops = {
            [](net_owner*, int32_t, net_address*, int32_t, const char*, int32_t) {},
            [](net_owner*, const char*, int32_t, bool) -> int32_t { return 1; },
            [](net_owner*, int32_t, const char*, int32_t) -> int32_t { return 1; }, [](net_owner*, int32_t) {},
            x_client_accepting};
        listener_owner.ops = &listener_ops;
        proxy_listener = net_listen("127.0.0.1", X11_BASE_PORT + proxy_display, &listener_owner, true,
                                    ADDRTYPE_INET4);
        ASSERT_EQ(net_socket_error(proxy_listener), nullptr) << net_socket_error(proxy_listener);
    }
    // xdpyinfo on the proxy's display with `cookie_hex` as its cookie.
    int32_t run_xdpyinfo(const std::string& protocol, const std::string& cookie_hex, std::string* output)
    {
        std::string base = work + "/xdpyinfo" + std::to_string(scripts);
        std::string display = "127.0.0.1:" + std::to_string(proxy_display);
        std::string script = "xauth -q -f " + base + ".xauth add " + display + " " + protocol + " " + cookie_hex +
                             " 2>/dev/null\nXAUTHORITY=" + base + ".xauth timeout 20 xdpyinfo -display " + display +
                             " >" + base + ".out 2>&1";
        int32_t status = run_script(script);
        *output = read_file(base + ".out");
        return status;
    }
};

TEST_F(X11PeerTest, XdpyinfoReachesTheDisplayWithTheFakeCookieOnly)
{
    REQUIRE_DISPLAY(display, "TV_PEER_X11_DISPLAY");
    REQUIRE_PEER(proxy, "TV_PEER_X11_PROXY_DISPLAY");
    proxy_display = proxy;
    start_forwarding(display, peer_text("TV_PEER_X11_AUTHFILE"), X11_MAGIC_COOKIE);
    ASSERT_EQ(listener_state.disp->localauthproto, X11_MAGIC_COOKIE) << "no cookie for the display in its file";

    std::string output;
    EXPECT_EQ(run_xdpyinfo("MIT-MAGIC-COOKIE-1", listener_state.disp->remoteauthdatastring, &output), 0) << output;
    EXPECT_NE(output.find("dimensions:    640x480 pixels"), std::string::npos) << output;

    std::string wrong = listener_state.disp->remoteauthdatastring;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_NE(run_xdpyinfo("MIT-MAGIC-COOKIE-1", wrong, &output), 0);
    EXPECT_NE(output.find("Tolvane X11 proxy: MIT-MAGIC-COOKIE-1 data did not match"), std::string::npos) << output;
    EXPECT_EQ(listener_state.error, "");
}

// The X library makes an XDM token from the fake key for each connection;
// the proxy checks it against the connection's origin and lets it through
// with the display's own cookie, and a token made with another key fails.
TEST_F(X11PeerTest, XdpyinfoWithAnXdmTokenReachesTheDisplay)
{
    REQUIRE_DISPLAY(display, "TV_PEER_X11_DISPLAY");
    REQUIRE_PEER(proxy, "TV_PEER_X11_PROXY_DISPLAY");
    proxy_display = proxy;
    start_forwarding(display, peer_text("TV_PEER_X11_AUTHFILE"), X11_XDM);

    std::string output;
    EXPECT_EQ(run_xdpyinfo("XDM-AUTHORIZATION-1", listener_state.disp->remoteauthdatastring, &output), 0) << output;
    EXPECT_NE(output.find("dimensions:    640x480 pixels"), std::string::npos) << output;

    std::string wrong = listener_state.disp->remoteauthdatastring;
    wrong[20] = wrong[20] == '0' ? '1' : '0';  // a bit of the DES key
    EXPECT_NE(run_xdpyinfo("XDM-AUTHORIZATION-1", wrong, &output), 0);
    EXPECT_NE(output.find("Tolvane X11 proxy: XDM-AUTHORIZATION-1 data failed check"), std::string::npos) << output;
}

}  // namespace
