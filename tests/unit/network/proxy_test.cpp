/*
 * Plays both ends of a proxied connection: the test acts as the proxy by feeding bytes into a fake
 * socket, and as the session through an owner that records its callbacks. A connection starts in
 * open(), which looks up the destination and connects through the installed fake connector.
 * reply() then feeds the proxy's answer, and the checks compare the bytes written to the fake
 * socket with the events the owner saw. The configuration and the owner outlive a single
 * connection, so a test that opens several closes each socket and clears the recorded events where
 * it reads them again.
 */
#include "network/proxy.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_net.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"

namespace {

using namespace std::string_literals;

// owner.socket is the connection TearDown still has to close, so a test that closes it must set it
// to null or open another before it ends.
class ProxyTest : public testing::Test {
protected:
    session_config* config = nullptr;
    recording_owner owner;

    void SetUp() override
    {
        // Starts from an empty socket list, since proxy() and the socket count in one test read
        // it.
        fake_sockets_reset();
        net_install_connector(fake_connect);
        config = blank_config();
        SET_TEXT(config->ProxyHost, "127.0.0.1");
        config->ProxyPort = 1080;
    }
    void TearDown() override
    {
        // The owner's socket is closed while its fake still exists; the reset below drops the
        // fakes.
        if (owner.socket)
            net_socket_close(owner.socket);
        net_install_connector(nullptr);
        fake_sockets_reset();
    }

    net_socket* open(const char* host, int32_t port, int32_t method)
    {
        // The method must be in place before the lookup, because lookup_host decides from it
        // whether the name is resolved here or left to the proxy.
        config->ProxyMethod = method;
        char* canonical = nullptr;
        // The address goes on to open_connection and is not released here; the canonical name is
        // freed at once because nothing uses it.
        net_address* address = lookup_host(host, port, &canonical, config, ADDRTYPE_UNSPEC);
        checked_free(canonical);
        owner.socket = open_connection(address, host, port, 0, 1, 0, 0, &owner, config);
        return owner.socket;
    }
    fake_socket& proxy()
    {
        // A new connection appends its fake socket, so the last one belongs to the latest open().
        // It stays readable after closing, which lets tests check its closed flag.
        return *fake_sockets().back();
    }
    // Feeds the reply in one piece, or one byte at a time.
    void reply(const std::string& bytes, bool bytewise = false)
    {
        if (!bytewise) {
            proxy().feed(bytes);
            return;
        }
        // Single bytes force the negotiation to keep partial replies between calls.
        for (char c : bytes)
            proxy().feed(std::string(1, c));
    }
    std::string closing_text()
    {
        // A missing closing event gives an empty text, so a comparison fails with a message
        // instead of dereferencing null.
        const owner_event* e = owner.closing();
        return e ? e->text : "";
    }
};

// ---- Choosing direct or proxied ----------------------------------------------------

TEST_F(ProxyTest, ExclusionListTable)
{
    struct {
        const char* list;
        const char* host;
        int32_t applies;
    } cases[] = {
        {"", "example.org", 1},
        {"*.example.org", "www.example.org", 0},
        {"*.example.org", "WWW.EXAMPLE.ORG", 0},
        {"*.example.org", "example.org", 1},
        {"*.example.org", "notexample.org", 1},
        {"192.168.*", "192.168.4.5", 0},
        {"192.168.*", "10.192.168.1", 1},
        {"intranet", "intranet", 0},
        // A plain entry is a whole name, not a prefix of longer ones.
        {"intra", "intranet.example", 1},
        {"foo, *.bar.example ,baz", "x.bar.example", 0},
        {"foo, *.bar.example ,baz", "baz", 0},
        {"foo, *.bar.example ,baz", "qux", 1},
        // Entries that cannot be parsed match nothing, not everything.
        {"[::1]", "example.org", 1},
        {"fe80::1", "example.org", 1},
        {"*", "example.org", 0},
        {"a_b", "a", 1},
    };
    for (const auto& c : cases) {
        SET_TEXT(config->ProxyExcludeList, c.list);
        EXPECT_EQ(proxy_applies_to_host(nullptr, c.host, 22, config), c.applies) << c.list << " / " << c.host;
    }
}

TEST_F(ProxyTest, LocalDestinationsBypassTheProxyUnlessAsked)
{
    for (const char* host : {"localhost", "::1", "127.0.0.1", "127.9.9.9"}) {
        config->ProxyLocalhost = 0;
        EXPECT_EQ(proxy_applies_to_host(nullptr, host, 22, config), 0) << host;
        config->ProxyLocalhost = 1;
        EXPECT_EQ(proxy_applies_to_host(nullptr, host, 22, config), 1) << host;
    }
    config->ProxyLocalhost = 0;
    // A leading 127. is not enough: this is a DNS name that could point anywhere, so it must not
    // skip the proxy.
    EXPECT_EQ(proxy_applies_to_host(nullptr, "127.evil.com", 22, config), 1);

    char* canonical = nullptr;
    // A name that says nothing about being local still goes direct once its resolved address is
    // loopback.
    net_address* loopback = net_resolve("127.0.0.1", &canonical, ADDRTYPE_UNSPEC);
    checked_free(canonical);
    EXPECT_EQ(proxy_applies_to_host(loopback, "some-alias", 22, config), 0);
    net_address_release(loopback);
}

TEST_F(ProxyTest, ProxyDnsDecidesWhoResolves)
{
    // kind tells who resolves: ADDRTYPE_NAME leaves the name to the proxy, ADDRTYPE_INET4 means it
    // was looked up here. Under AUTO, SOCKS 4 is the one listed method that looks it up here,
    // since its plain request carries just an IPv4 address. FORCE_ON changes nothing for
    // PROXY_NONE, as there is no proxy to ask.
    struct {
        int32_t method;
        int32_t dns;
        int32_t kind;
    } cases[] = {
        {PROXY_SOCKS4, AUTO, ADDRTYPE_INET4},   {PROXY_SOCKS5, AUTO, ADDRTYPE_NAME},
        {PROXY_HTTP, AUTO, ADDRTYPE_NAME},      {PROXY_TELNET, AUTO, ADDRTYPE_NAME},
        {PROXY_SOCKS4, FORCE_ON, ADDRTYPE_NAME}, {PROXY_HTTP, FORCE_OFF, ADDRTYPE_INET4},
        {PROXY_NONE, FORCE_ON, ADDRTYPE_INET4},
    };
    for (const auto& c : cases) {
        config->ProxyMethod = c.method;
        config->ProxyDNS = c.dns;
        char* canonical = nullptr;
        // A numeric host needs no DNS server, and the canonical name comes back even when the
        // address stays a name.
        net_address* a = lookup_host("10.1.2.3", 22, &canonical, config, ADDRTYPE_UNSPEC);
        EXPECT_EQ(net_address_kind(a), c.kind) << c.method << "/" << c.dns;
        EXPECT_STREQ(canonical, "10.1.2.3");
        checked_free(canonical);
        net_address_release(a);
    }
}

TEST_F(ProxyTest, DirectWhenNoProxyOrExcluded)
{
    open("10.0.0.9", 22, PROXY_NONE);
    ASSERT_EQ(fake_sockets().size(), 1u);
    // Direct means that the owner holds the connector's socket itself, with no proxy layer around
    // it; the port is then the destination's, not 1080.
    EXPECT_EQ(static_cast<net_socket*>(&proxy()), owner.socket);
    EXPECT_EQ(proxy().port, 22);
    net_socket_close(owner.socket);
    owner.socket = nullptr;

    SET_TEXT(config->ProxyExcludeList, "10.0.0.9");
    // Under AUTO the HTTP method would keep the host as an unresolved name, while a direct
    // connection needs an address.
    config->ProxyDNS = FORCE_OFF;
    open("10.0.0.9", 23, PROXY_HTTP);
    EXPECT_EQ(static_cast<net_socket*>(&proxy()), owner.socket);
    EXPECT_EQ(proxy().port, 23);
}

TEST_F(ProxyTest, SetUpFailuresAreTheSocketsOwnError)
{
    // open_connection still returns a socket when set-up fails. The reason is read from it with
    // net_socket_error, and it is closed like a working one.
    open("example.org", 22, 9);
    EXPECT_STREQ(net_socket_error(owner.socket), "Proxy error: Unknown proxy method");
    net_socket_close(owner.socket);

    SET_TEXT(config->ProxyHost, "no-such-host.invalid");
    open("example.org", 22, PROXY_HTTP);
    EXPECT_STREQ(net_socket_error(owner.socket), "Proxy error: Unable to resolve proxy host name");
}

// ---- HTTP CONNECT ------------------------------------------------------------------------

TEST_F(ProxyTest, HttpRequestWithAndWithoutCredentials)
{
    open("example.org", 22, PROXY_HTTP);
    // The connection goes to the proxy's port, while 22 appears only in the request. The socket is
    // left unfrozen so that the reply can come in.
    EXPECT_EQ(proxy().port, 1080);
    EXPECT_EQ(proxy().frozen, 0);
    EXPECT_EQ(proxy().written, "CONNECT example.org:22 HTTP/1.1\r\nHost: example.org:22\r\n\r\n");
    net_socket_close(owner.socket);

    SET_TEXT(config->ProxyUsername, "user");
    open("example.org", 22, PROXY_HTTP);
    // "user:" with an empty password.
    EXPECT_EQ(proxy().written, "CONNECT example.org:22 HTTP/1.1\r\nHost: example.org:22\r\n"
                               "Proxy-Authorization: Basic dXNlcjo=\r\n\r\n");
    net_socket_close(owner.socket);

    // user:pass is nine bytes, which Base64 turns into twelve characters without padding, unlike
    // the five bytes of the case before.
    SET_TEXT(config->ProxyPassword, "pass");
    open("example.org", 22, PROXY_HTTP);
    EXPECT_NE(proxy().written.find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
}

TEST_F(ProxyTest, HttpBracketsIpv6Literals)
{
    config->ProxyDNS = FORCE_OFF;
    open("2001:db8::5", 443, PROXY_HTTP);
    // The literal's own colons would run into the one before the port, so the address is bracketed
    // in both the request line and the Host header.
    EXPECT_EQ(proxy().written, "CONNECT [2001:db8::5]:443 HTTP/1.1\r\nHost: [2001:db8::5]:443\r\n\r\n");
}

TEST_F(ProxyTest, HttpReplyCompletesWholeOrBytewise)
{
    for (bool bytewise : {false, true}) {
        owner.events.clear();
        owner.received.clear();
        open("example.org", 22, PROXY_HTTP);
        // Written before the tunnel exists, so it must be held: sent now, it would land in the
        // middle of the HTTP exchange.
        net_socket_write(owner.socket, "early", 5);
        // Stops one byte short of the end of the blank line. The Via header goes on in an indented
        // line, so its first CRLF does not finish it.
        reply("HTTP/1.1 200 Connection established\r\nVia: x\r\n continued\r\n\r", bytewise);
        EXPECT_TRUE(owner.events.empty());
        EXPECT_EQ(proxy().written.find("early"), std::string::npos);
        // The last LF completes the headers: the held output goes out at once, and the owner hears
        // nothing of the proxy's own reply.
        reply("\n", bytewise);
        EXPECT_EQ(owner.closing(), nullptr);
        EXPECT_EQ(proxy().written.substr(proxy().written.size() - 5), "early");
        EXPECT_EQ(proxy().frozen, 0);
        reply("SSH-2.0-peer\r\n", bytewise);
        EXPECT_EQ(owner.received, "SSH-2.0-peer\r\n");
        net_socket_close(owner.socket);
        owner.socket = nullptr;
    }
}

TEST_F(ProxyTest, HttpTunnelledBytesInTheSamePacketReachTheOwner)
{
    open("example.org", 22, PROXY_HTTP);
    reply("HTTP/1.0 200 OK\r\n\r\nSSH-2.0-x\r\n");
    // What follows the blank line already comes from the far end, so it has to be the owner's
    // first event, with the headers stripped.
    ASSERT_FALSE(owner.events.empty());
    EXPECT_EQ(owner.events[0].kind, "receive");
    EXPECT_EQ(owner.received, "SSH-2.0-x\r\n");
}

TEST_F(ProxyTest, HttpLoneLfEndsTheHeaders)
{
    open("example.org", 22, PROXY_HTTP);
    // The status line and the blank line both end in a bare LF; hello comes right behind and is
    // already tunnel data.
    reply("HTTP/1.1 200 OK\nServer: odd\n\nhello");
    EXPECT_EQ(owner.closing(), nullptr);
    EXPECT_EQ(owner.received, "hello");
}

TEST_F(ProxyTest, HttpFailures)
{
    // A refusal is reported from the status line, so the 407 row needs no blank line. The x after
    // the SSH banner matters, because a line counts as complete only once the next byte shows that
    // it is not continued. The two rows with 20000 bytes overrun the limit, one inside a header
    // and one before the first line has ended.
    struct {
        std::string reply;
        const char* text;
    } cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n",
         "Proxy error: 407 Proxy Authentication Required"},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", "Proxy error: 403 Forbidden"},
        {"SSH-2.0-not-a-proxy\r\nx", "Proxy error: HTTP response was absent"},
        {"HTTP/1.1 200 OK\r\n" + std::string(20000, 'x'), "Proxy error: HTTP response was too long"},
        {std::string(20000, 'y'), "Proxy error: HTTP response was too long"},
    };
    for (const auto& c : cases) {
        owner.events.clear();
        open("example.org", 22, PROXY_HTTP);
        reply(c.reply);
        EXPECT_EQ(closing_text(), c.text);
        ASSERT_NE(owner.closing(), nullptr);
        EXPECT_EQ(owner.closing()->code, PROXY_ERR_REPLY);
        net_socket_close(owner.socket);
        owner.socket = nullptr;
    }
}

TEST_F(ProxyTest, HttpHeaderLineEnd)
{
    // end counts the bytes up to and including the line end, or is -1 while more input is needed.
    // A: b with its CRLF is 6 bytes, but is finished only when the next byte, C, is neither space
    // nor tab. With a continuation, 6 and the 4 bytes of the folded part give 10. A blank line
    // cannot be continued, so it ends at once with 2 or 1.
    struct {
        std::string bytes;
        int32_t end;
    } cases[] = {
        {"\r\n", 2},        {"\n", 1},          {"A: b\r\nC", 6},    {"A: b\r\n", -1},
        {"A: b\r\n c\r\nD", 10}, {"A: b\r\n\tc\r\n", -1}, {"no newline", -1}, {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_header_line_end(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.end) << c.bytes;
}

TEST_F(ProxyTest, RealSocketCloseDuringNegotiationReachesTheOwner)
{
    open("example.org", 22, PROXY_HTTP);
    // An error of the connection itself reaches the owner with its own text and code, without the
    // prefix that negotiation failures get.
    proxy().hang_up("Network error: Connection refused", 10061);
    ASSERT_NE(owner.closing(), nullptr);
    EXPECT_EQ(owner.closing()->text, "Network error: Connection refused");
    EXPECT_EQ(owner.closing()->code, 10061);
}

// A proxy that accepts the connection and then says nothing: the negotiation
// fails after its time-out and names the proxy; one that answers in time is
// not disturbed by the timer later.
TEST_F(ProxyTest, ASilentProxyTimesOutWithItsName)
{
    // Static, so that the lambda serving as the clock can read it without a capture.
    static uint32_t now;
    now = platform_tick_count();
    platform_set_tick_source([] { return now; });
    // Moves the clock and runs the timers due by then. The next due tick is ignored, as the test
    // picks the times itself.
    auto run_timers_at = [](uint32_t tick) {
        now = tick;
        uint32_t next = 0;
        timer_run_due(tick, &next);
    };
    struct {
        int32_t method;
        const char* name;
    } cases[] = {{PROXY_SOCKS4, "SOCKS 4"}, {PROXY_SOCKS5, "SOCKS 5"}, {PROXY_HTTP, "HTTP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner.events.clear();
        // Taken before open(), because the time-out counts from there and earlier rounds have
        // already moved the clock on.
        uint32_t start = now;
        open("10.1.2.3", 22, c.method);
        // Checking 100 ms to either side of the limit pins the time-out without depending on the
        // exact tick.
        run_timers_at(start + PROXY_NEGOTIATION_TIMEOUT_MS - 100);
        EXPECT_EQ(owner.closing(), nullptr);
        run_timers_at(start + PROXY_NEGOTIATION_TIMEOUT_MS + 100);
        ASSERT_NE(owner.closing(), nullptr);
        EXPECT_EQ(owner.closing()->text, std::string("Proxy error: the ") + c.name +
                                             " proxy 127.0.0.1 port 1080 did not answer within 60 seconds");
        EXPECT_EQ(owner.closing()->code, PROXY_ERR_TIMEOUT);
        EXPECT_TRUE(proxy().closed) << "the connection to the proxy is given up";
        net_socket_close(owner.socket);
        owner.socket = nullptr;
    }

    owner.events.clear();
    uint32_t start = now;
    open("example.org", 22, PROXY_HTTP);
    reply("HTTP/1.1 200 OK\r\n\r\n");
    // Twice the limit is well past the moment at which a timer left over from the negotiation
    // would fire.
    run_timers_at(start + 2 * PROXY_NEGOTIATION_TIMEOUT_MS);
    EXPECT_EQ(owner.closing(), nullptr);
    EXPECT_FALSE(proxy().closed);
    net_socket_close(owner.socket);

    // The Telnet method's end is the far end's first word, not the proxy's.
    SET_TEXT(config->ProxyTelnetCommand, "connect %host %port\\n");
    start = now;
    open("example.org", 22, PROXY_TELNET);
    run_timers_at(start + 2 * PROXY_NEGOTIATION_TIMEOUT_MS);
    EXPECT_EQ(owner.closing(), nullptr);
    EXPECT_FALSE(proxy().closed);
    platform_set_tick_source(nullptr);
}

// ---- SOCKS 4 and 4A ----------------------------------------------------------------------

TEST_F(ProxyTest, Socks4RequestForAddressAndFor4aName)
{
    SET_TEXT(config->ProxyUsername, "me");
    // The two bytes of 0x1234 differ, so a swapped port would show. The request is version 4,
    // command 1, port, four address bytes, then the user name and its NUL; the s suffix keeps the
    // NULs in the expected string.
    open("10.1.2.3", 0x1234, PROXY_SOCKS4);
    EXPECT_EQ(proxy().written, "\x04\x01\x12\x34\x0a\x01\x02\x03me\0"s);
    net_socket_close(owner.socket);

    config->ProxyDNS = FORCE_ON;
    open("host.example", 22, PROXY_SOCKS4);
    EXPECT_EQ(proxy().written, "\x04\x01\x00\x16\x00\x00\x00\x01me\0host.example\0"s);
}

TEST_F(ProxyTest, Socks4Replies)
{
    // Code 90 grants the request, the other codes refuse it. A reply must start with 0, not with
    // the 4 of the request, so the last row fails despite its code 90.
    struct {
        unsigned char version, code;
        const char* text;
    } cases[] = {
        {0, 90, nullptr},
        {0, 91, "Proxy error: Error while communicating with proxy"},
        {0, 92, "Proxy error: SOCKS server wanted IDENTD on client"},
        {0, 93, "Proxy error: Username and IDENTD on client don't agree"},
        {4, 90, "Proxy error: SOCKS proxy responded with unexpected reply code version"},
    };
    for (const auto& c : cases) {
        owner.events.clear();
        owner.received.clear();
        open("10.1.2.3", 22, PROXY_SOCKS4);
        // Seven of the eight reply bytes, on which nothing may be decided yet. The NUL fed next is
        // the eighth, and what follows it is the owner's.
        std::string r = {static_cast<char>(c.version), static_cast<char>(c.code), 0, 0, 0, 0, 0};
        reply(r);
        EXPECT_TRUE(owner.events.empty());
        reply("\0data"s);
        if (c.text) {
            EXPECT_EQ(closing_text(), c.text);
        } else {
            EXPECT_EQ(owner.closing(), nullptr);
            EXPECT_EQ(owner.received, "data");
        }
        net_socket_close(owner.socket);
        owner.socket = nullptr;
    }
}

TEST_F(ProxyTest, Socks4RefusesIpv6BeforeSendingAnything)
{
    open("::5", 22, PROXY_SOCKS4);
    // The refusal is known as soon as open() returns: it is read from the socket, with no callback
    // to the owner.
    EXPECT_STREQ(net_socket_error(owner.socket), "Proxy error: SOCKS version 4 does not support IPv6");
    EXPECT_TRUE(proxy().written.empty());
    EXPECT_TRUE(owner.events.empty());
}

// ---- SOCKS 5 --------------------------------------------------------------------------------

TEST_F(ProxyTest, Socks5GreetingDependsOnCredentials)
{
    open("example.org", 22, PROXY_SOCKS5);
    // Version 5, one method offered, and that method is 0, no login.
    EXPECT_EQ(proxy().written, "\x05\x01\x00"s);
    net_socket_close(owner.socket);
    SET_TEXT(config->ProxyPassword, "pw");
    open("example.org", 22, PROXY_SOCKS5);
    // A password without a user name is enough to offer three methods: 0 for no login, 3 for CHAP
    // and 2 for the plain password, with CHAP ahead of the latter.
    EXPECT_EQ(proxy().written, "\x05\x03\x00\x03\x02"s);
}

TEST_F(ProxyTest, Socks5ConnectRequestsByAddressKind)
{
    // A request is 5, 1, 0 and an address type: type 1 takes four bytes, type 4 sixteen, and type
    // 3 a length byte and the name, here 0x0c for the 12 characters of host.example. The port
    // follows as 00 16.
    struct {
        const char* host;
        int32_t dns;
        std::string request;
    } cases[] = {
        {"10.1.2.3", FORCE_OFF, "\x05\x01\x00\x01\x0a\x01\x02\x03\x00\x16"s},
        {"::1", FORCE_OFF, "\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x00\x16"s},
        {"host.example", AUTO, "\x05\x01\x00\x03\x0chost.example\x00\x16"s},
    };
    // Without this, ::1 would count as local and bypass the proxy.
    config->ProxyLocalhost = 1;
    for (const auto& c : cases) {
        config->ProxyDNS = c.dns;
        open(c.host, 22, PROXY_SOCKS5);
        reply("\x05\x00"s);
        // Skips the three bytes of the greeting.
        EXPECT_EQ(proxy().written.substr(3), c.request) << c.host;
        net_socket_close(owner.socket);
        owner.socket = nullptr;
    }
}

TEST_F(ProxyTest, Socks5RefusesNamesThatDoNotFitOneByte)
{
    // The length byte holds at most 255, so 300 characters cannot be sent. The error comes after
    // the method reply, when the request is due, so only the greeting has gone out.
    std::string name(300, 'n');
    open(name.c_str(), 22, PROXY_SOCKS5);
    reply("\x05\x00"s);
    EXPECT_EQ(closing_text(), "Proxy error: Host name too long for SOCKS 5");
    EXPECT_EQ(proxy().written, "\x05\x01\x00"s);
}

TEST_F(ProxyTest, Socks5PasswordLoginAndDomainReplyLength)
{
    SET_TEXT(config->ProxyUsername, "bob");
    SET_TEXT(config->ProxyPassword, "hunter2");
    open("host.example", 22, PROXY_SOCKS5);
    reply("\x05\x02"s);
    // The greeting with three methods is five bytes long. The expected literal is split after the
    // length 3 because the b of bob is a hex digit and would be read into the escape.
    EXPECT_EQ(proxy().written.substr(5), "\x01\x03" "bob\x07hunter2"s);
    reply("\x01\x00"s);
    // The login message took 1 + 1 + 3 + 1 + 7 = 13 bytes: version, length, bob, length, hunter2.
    // The connect request follows once the login status is 0.
    EXPECT_EQ(proxy().written.substr(5 + 13), "\x05\x01\x00\x03\x0chost.example\x00\x16"s);
    // Domain-name reply of five characters: 12 bytes, then the owner's data.
    reply("\x05\x00\x00\x03\x05" "abcde\x00\x16XY"s, true);
    EXPECT_EQ(owner.closing(), nullptr);
    EXPECT_EQ(owner.received, "XY");
}

TEST_F(ProxyTest, Socks5Failures)
{
    // Each reply strings together what the server sends, such as 05 02 for the method choice and
    // 02 00 for a login answer of the wrong version. credentials decides whether password login
    // was offered, and so whether choosing it is an error in itself. In the connect replies, five
    // bytes after the method choice are enough for the verdict, though the address is not
    // complete.
    struct {
        bool credentials;
        std::string reply;
        const char* text;
    } cases[] = {
        {false, "\x04\x00"s, "Proxy error: SOCKS proxy returned unexpected version"},
        {false, "\x05\xff"s, "Proxy error: SOCKS proxy did not accept our authentication"},
        {false, "\x05\x01"s, "Proxy error: We don't support GSSAPI authentication"},
        {false, "\x05\x02"s, "Proxy error: Server chose username/password authentication but we didn't offer it!"},
        {false, "\x05\x03"s, "Proxy error: Server chose CHAP authentication but we didn't offer it!"},
        {true, "\x05\x02\x02\x00"s, "Proxy error: SOCKS password subnegotiation contained wrong version number"},
        {true, "\x05\x02\x01\x01"s, "Proxy error: SOCKS proxy refused password authentication"},
        {false, "\x05\x00\x04\x00\x00\x01\x00"s, "Proxy error: SOCKS proxy returned wrong version number"},
        {false, "\x05\x00\x05\x05\x00\x01\x00"s, "Proxy error: Connection refused"},
        {false, "\x05\x00\x05\x02\x00\x01\x00"s, "Proxy error: Connection not allowed by ruleset"},
        {false, "\x05\x00\x05\x09\x00\x01\x00"s, "Proxy error: Unrecognised SOCKS error code 9"},
        {false, "\x05\x00\x05\x00\x00\x07\x00"s, "Proxy error: SOCKS proxy returned unrecognised address format"},
    };
    for (const auto& c : cases) {
        owner.events.clear();
        SET_TEXT(config->ProxyUsername, c.credentials ? "u" : "");
        SET_TEXT(config->ProxyPassword, c.credentials ? "p" : "");
        open("10.1.2.3", 22, PROXY_SOCKS5);
        reply(c.reply);
        EXPECT_EQ(closing_text(), c.text) << c.text;
        if (owner.closing()) {
            EXPECT_EQ(owner.closing()->code, PROXY_ERR_REPLY);
        }
        net_socket_close(owner.socket);
        owner.socket = nullptr;
    }
}

// ---- Telnet-style proxy -----------------------------------------------------------------------

TEST_F(ProxyTest, TelnetCommandIsSentAndTheGreetingPassesThrough)
{
    // The doubled backslash leaves a backslash and an n in the setting; the formatter turns the
    // pair into a line feed.
    SET_TEXT(config->ProxyTelnetCommand, "connect %host %port\\n");
    open("host.example", 2222, PROXY_TELNET);
    EXPECT_EQ(proxy().written, "connect host.example 2222\n");
    // This method has no reply format to parse, so the first bytes already go to the owner.
    reply("proxy> connected\r\n");
    EXPECT_EQ(owner.received, "proxy> connected\r\n");
}

TEST_F(ProxyTest, FormatProxyCommandTable)
{
    SET_TEXT(config->ProxyUsername, "alice");
    SET_TEXT(config->ProxyPassword, "");
    SET_TEXT(config->ProxyHost, "gw.example");
    config->ProxyPort = 8080;
    // Names after % are matched without regard to case, and an unknown one stays as written. The x
    // escape takes two hex digits, so 41 and 6a give A and j, while 4g or no digits leave the text
    // untouched. A backslash also escapes itself and %, and a lone % or backslash at the end is
    // kept.
    struct {
        const char* command;
        std::string expanded;
    } cases[] = {
        {"%host:%port", "dest.example:99"},
        {"%HOST %Port %user", "dest.example 99 alice"},
        {"[%pass]", "[]"},
        {"%proxyhost:%proxyport", "gw.example:8080"},
        {"100%% %other", "100% %other"},
        {"a\\r\\n\\tb", "a\r\n\tb"},
        {"\\x41\\X6a", "Aj"},
        {"\\x4g \\x", "\\x4g \\x"},
        {"\\\\ \\% \\q", "\\ % \\q"},
        {"end%", "end%"},
        {"end\\", "end\\"},
    };
    // An unresolved address carries the name, which is what %host has to print.
    net_address* dest = net_address_unresolved("dest.example");
    for (const auto& c : cases) {
        SET_TEXT(config->ProxyTelnetCommand, c.command);
        // The expanded text is allocated for the caller, who frees it.
        char* text = format_proxy_command(dest, 99, config);
        EXPECT_EQ(std::string(text), c.expanded) << c.command;
        checked_free(text);
    }
    net_address_release(dest);
}

// ---- The proxied socket as its owner sees it -------------------------------------------------

TEST_F(ProxyTest, OutputDuringNegotiationIsSentOnActivationUrgentFirst)
{
    open("10.1.2.3", 22, PROXY_SOCKS4);
    std::string request = proxy().written;
    EXPECT_EQ(net_socket_write(owner.socket, "abc", 3), 3);
    // An urgent write discards the ordinary output queued before it, so abc is not sent later;
    // def, queued afterwards, is.
    EXPECT_EQ(net_socket_write_urgent(owner.socket, "!", 1), 1);
    EXPECT_EQ(net_socket_write(owner.socket, "def", 3), 3);
    net_socket_flush(owner.socket);
    // Nothing but the request may go out before the proxy agrees, and the flush has to wait as
    // well.
    EXPECT_EQ(proxy().written, request);
    EXPECT_FALSE(proxy().flushed);
    // 0x5a is 90, the granting code, and it releases what was held.
    reply("\x00\x5a\x00\x00\x00\x00\x00\x00"s);
    EXPECT_EQ(proxy().urgent, "!");
    EXPECT_EQ(proxy().written, request + "def");
    EXPECT_TRUE(proxy().flushed);
    // Once active, writes pass straight through.
    net_socket_write(owner.socket, "ghi", 3);
    EXPECT_EQ(proxy().written, request + "defghi");
}

TEST_F(ProxyTest, FrozenOwnerGetsHeldInputInPiecesAfterUnfreezing)
{
    open("10.1.2.3", 22, PROXY_SOCKS4);
    // The owner freezes before the reply comes. The payload behind the reply must then be held,
    // and the proxy socket frozen so that no more comes in.
    net_socket_freeze(owner.socket, 1);
    reply("\x00\x5a\x00\x00\x00\x00\x00\x00"s + std::string(1300, 'z'));
    EXPECT_TRUE(owner.received.empty());
    EXPECT_EQ(proxy().frozen, 1);
    net_socket_freeze(owner.socket, 0);
    // Held input is handed over in blocks of at most 512 bytes: 1300 is 512 + 512 + 276. Once it
    // is drained, the proxy socket runs again.
    ASSERT_EQ(owner.events.size(), 3u);
    EXPECT_EQ(owner.events[0].text.size(), 512u);
    EXPECT_EQ(owner.events[1].text.size(), 512u);
    EXPECT_EQ(owner.events[2].text.size(), 276u);
    EXPECT_EQ(proxy().frozen, 0);
}

TEST_F(ProxyTest, OwnerFreezingMidDeliveryStopsIt)
{
    open("10.1.2.3", 22, PROXY_SOCKS4);
    // The owner freezes the socket from inside the first delivery. That has to be noticed between
    // blocks, leaving 1300 - 512 = 788 bytes held until the thaw.
    owner.freeze_on_receive = true;
    reply("\x00\x5a\x00\x00\x00\x00\x00\x00"s + std::string(1300, 'z'));
    EXPECT_EQ(owner.received.size(), 512u);
    EXPECT_EQ(proxy().frozen, 1);
    owner.freeze_on_receive = false;
    net_socket_freeze(owner.socket, 0);
    EXPECT_EQ(owner.received.size(), 1300u);
}

TEST_F(ProxyTest, OwnerMayCloseFromItsCallbacks)
{
    // Closing from on_receive while held input is delivered, and from
    // on_closing after a refusal: the record goes only once unused.
    open("10.1.2.3", 22, PROXY_SOCKS4);
    owner.close_on_receive = true;
    reply("\x00\x5a\x00\x00\x00\x00\x00\x00"s + std::string(1300, 'z'));
    EXPECT_EQ(owner.socket, nullptr);
    // The close inside the first delivery ends it there: the remaining 788 bytes are not
    // delivered.
    EXPECT_EQ(owner.received.size(), 512u);
    EXPECT_TRUE(fake_sockets().back()->closed);

    owner.close_on_receive = false;
    owner.close_on_closing = true;
    open("10.1.2.3", 22, PROXY_SOCKS4);
    // 0x5b is 91, a refusal, and the owner closes the socket from the callback that reports it.
    reply("\x00\x5b\x00\x00\x00\x00\x00\x00"s);
    EXPECT_EQ(owner.socket, nullptr);
    EXPECT_TRUE(fake_sockets().back()->closed);
}

// ---- SOCKS 5 CHAP ------------------------------------------------------------------------------

std::string hex_bytes(const char* hex)
{
    std::string out;
    // Two digits make one byte, so c005 gives c0 and 05. An odd digit at the end is ignored.
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

TEST_F(ProxyTest, ChapAnswerIsHmacMd5KeyedWithThePassword)
{
    // Reference values from an independent HMAC-MD5 implementation.
    std::string challenge;
    for (int i = 1; i <= 16; i++)
        challenge += static_cast<char>(i);
    // Lengths 64 and 65 sit on either side of MD5's block size: HMAC uses a key of up to 64 bytes
    // as it is and hashes a longer one first.
    struct {
        std::string password;
        const char* digest;
    } cases[] = {
        {"secret", "c0d5df5e8d553e48aa553c4fcf4deaf1"},
        {std::string(64, 'a'), "47acbeb2ea49a2447d0ccbaedb36a7ae"},
        {std::string(65, 'b'), "fd95171adc328e47f467a04c941d3a30"},
    };
    for (const auto& c : cases) {
        unsigned char out[16];
        socks5_chap_answer(reinterpret_cast<const unsigned char*>(challenge.data()), 16, c.password.c_str(), out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), hex_bytes(c.digest)) << c.password.size();
    }
}

// Takes the SOCKS 5 negotiation to the point where the server has chosen CHAP, method 3. begin()
// opens a fresh connection, whose output starts with the five-byte greeting that the tests skip
// with substr(5).
class ChapTest : public ProxyTest {
protected:
    std::string challenge = "0123456789abcdef";
    void begin()
    {
        // Credentials have to be set before the open, or CHAP would not be offered.
        SET_TEXT(config->ProxyUsername, "carol");
        SET_TEXT(config->ProxyPassword, "secret");
        config->ProxyDNS = FORCE_OFF;
        open("10.1.2.3", 22, PROXY_SOCKS5);
        reply("\x05\x03"s);
    }
    std::string response()
    {
        // The digest comes from the function under test, which the reference table above checks
        // separately. In front of it stand version 1, one attribute, type 4 and length 16.
        unsigned char out[16];
        socks5_chap_answer(reinterpret_cast<const unsigned char*>(challenge.data()), 16, "secret", out);
        return "\x01\x01\x04\x10"s + std::string(reinterpret_cast<char*>(out), 16);
    }
    // Version 1 and two attributes: type 0x11 with the single byte 0x85 for HMAC-MD5, and type 2
    // with the five-byte user name. The literal is split because the c of carol is a hex digit.
    const std::string hello = "\x01\x02\x11\x01\x85\x02\x05" "carol"s;
    const std::string connect = "\x05\x01\x00\x01\x0a\x01\x02\x03\x00\x16"s;
};

TEST_F(ChapTest, ChallengeAndStatusInOneMessageWholeOrBytewise)
{
    for (bool bytewise : {false, true}) {
        begin();
        EXPECT_EQ(proxy().written.substr(5), hello);
        // Three attributes in one message: the algorithm, the 16-byte challenge and status 0. The
        // challenge is answered before the status lets the connect request follow.
        reply("\x01\x03\x11\x01\x85\x03\x10"s + challenge + "\x00\x01\x00"s, bytewise);
        EXPECT_EQ(owner.closing(), nullptr);
        EXPECT_EQ(proxy().written.substr(5), hello + response() + connect);
        net_socket_close(owner.socket);
        owner.socket = nullptr;
    }
}

TEST_F(ChapTest, StatusInALaterMessage)
{
    begin();
    // Carries only the challenge, so the client answers and waits; the connect request must not go
    // out before the status.
    reply("\x01\x01\x03\x10"s + challenge);
    EXPECT_EQ(proxy().written.substr(5), hello + response());
    reply("\x01\x01\x00\x01\x00"s);
    EXPECT_EQ(proxy().written.substr(5), hello + response() + connect);
    // The IPv4 reply takes 4 + 4 + 2 = 10 bytes, so ok is tunnel data.
    reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00ok"s);
    EXPECT_EQ(owner.received, "ok");
}

TEST_F(ChapTest, Failures)
{
    // After version 1 the second byte counts the attributes, and a count of zero is a refusal. A
    // status other than 0 or an algorithm other than 0x85 ends the login, and a status or
    // challenge of length 0 is malformed.
    struct {
        std::string reply;
        const char* text;
    } cases[] = {
        {"\x02\x01"s, "Proxy error: SOCKS proxy wants a different CHAP version"},
        {"\x01\x00"s, "Proxy error: SOCKS proxy won't negotiate CHAP with us"},
        {"\x01\x01\x00\x01\x01"s, "Proxy error: SOCKS proxy refused CHAP authentication"},
        {"\x01\x01\x11\x01\x86"s, "Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!"},
        {"\x01\x01\x00\x00"s, "Proxy error: SOCKS proxy sent a malformed CHAP attribute"},
        {"\x01\x01\x03\x00"s, "Proxy error: SOCKS proxy sent a malformed CHAP attribute"},
    };
    for (const auto& c : cases) {
        owner.events.clear();
        begin();
        reply(c.reply);
        EXPECT_EQ(closing_text(), c.text);
        net_socket_close(owner.socket);
        owner.socket = nullptr;
    }
}

TEST_F(ChapTest, EndlessMessagesAreRefused)
{
    // Well-formed messages that lead nowhere must still come to an end; forty are more than the
    // client accepts.
    begin();
    std::string chatter;
    for (int i = 0; i < 40; i++)
        chatter += "\x01\x01\x20\x01\x00"s;  // an ignored attribute, never a status
    reply(chatter);
    EXPECT_EQ(closing_text(), "Proxy error: SOCKS proxy sent too many CHAP messages");
}

}  // namespace
