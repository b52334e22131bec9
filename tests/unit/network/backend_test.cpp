/*
 * Tests the raw back end, the list of available back ends and the keep-alive timer without a real
 * network or clock. For the raw tests a fake connector supplies sockets and a recording front end
 * writes each callback into frontend_calls, so both content and order can be checked. The
 * keep-alive tests replace the tick source with a counter and run due timers by hand, each on a
 * thread of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_net.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "foundation/backend.h"
#include "network/keepalive.h"
#include "network/raw.h"

namespace {

using namespace std::string_literals;

// What the raw back end told the front end, in order.
std::vector<std::string> frontend_calls;
// What host_output returns as the amount of text the terminal has not yet shown; the back end
// decides from it whether to freeze the socket.
int32_t terminal_backlog = 0;

// Writes every callback into one list with a prefix for its kind, which lets a test compare the
// order across kinds.
const frontend_operations* recording_frontend()
{
    static frontend_operations ops = [] {
        frontend_operations o{};
        o.host_output = [](bool, const char* data, int32_t length) {
            frontend_calls.push_back("output:" + std::string(data, static_cast<size_t>(length)));
            return terminal_backlog;
        };
        o.event_log_add = [](const char* text) { frontend_calls.push_back(std::string("log:") + text); };
        o.connection_closed = [] { frontend_calls.push_back("closed"); };
        o.connection_error = [](const char* text) { frontend_calls.push_back(std::string("error:") + text); };
        return o;
    }();
    return &ops;
}

class RawTest : public testing::Test {
protected:
    session_config* config = nullptr;
    void* instance = nullptr;
    char* real_host = nullptr;

    // Clears what an earlier test may have left in the globals, then installs the fakes, since
    // open uses both the connector and the front end.
    void SetUp() override
    {
        fake_sockets_reset();
        net_install_connector(fake_connect);
        frontend_calls.clear();
        terminal_backlog = 0;
        frontend_install(recording_frontend());
        config = blank_config();
    }
    void TearDown() override
    {
        // The back end is released while its fake socket still exists; the sockets are reset last.
        if (instance)
            raw_backend_ops.release(instance);
        checked_free(real_host);
        frontend_install(nullptr);
        net_install_connector(nullptr);
        fake_sockets_reset();
    }
    const char* open(const char* host, int32_t port)
    {
        return raw_backend_ops.open(nullptr, &instance, config, host, port, &real_host, 1, 0);
    }
    fake_socket& socket()
    {
        return *fake_sockets().back();
    }
};

// Follows one session in both directions with bytes that text handling would damage: zero, 0xFF,
// CR LF and an escape sequence.
TEST_F(RawTest, CarriesBytesBothWaysUnchanged)
{
    config->AddressFamily = 1;
    ASSERT_EQ(open("10.0.0.7", 4000), nullptr);
    EXPECT_STREQ(real_host, "10.0.0.7");
    EXPECT_EQ(frontend_calls.at(0), "log:Looking up host \"10.0.0.7\" (IPv4)");
    EXPECT_EQ(socket().port, 4000);
    EXPECT_EQ(raw_backend_ops.is_connected(instance), 1);
    // The exit status is -1 while the connection is open and becomes 0 once it has closed.
    EXPECT_EQ(raw_backend_ops.exit_status(instance), -1);

    // The fake socket will report 7 bytes waiting, whatever is written. send_data must return that
    // number and queued_bytes must repeat it, until on_sent below lowers it to 2.
    socket().backlog = 7;
    EXPECT_EQ(raw_backend_ops.send_data(instance, "\x00\xff\r\n", 4), 7);
    EXPECT_EQ(raw_backend_ops.queued_bytes(instance), 7);
    // The s suffix keeps the leading zero byte; as a plain literal the expected text would be
    // empty.
    EXPECT_EQ(socket().written, "\x00\xff\r\n"s);

    socket().feed("\x1b[1mhi\x00"s);
    // Calls the socket owner directly to mark the data as urgent. The raw back end shows it like
    // ordinary data.
    socket().owner->ops->on_receive(socket().owner, NET_DATA_URGENT, "U", 1);
    EXPECT_EQ(frontend_calls.at(1), "output:\x1b[1mhi\x00"s);
    EXPECT_EQ(frontend_calls.at(2), "output:U");
    socket().owner->ops->on_sent(socket().owner, 2);
    EXPECT_EQ(raw_backend_ops.queued_bytes(instance), 2);
}

TEST_F(RawTest, TerminalBacklogFreezesAbove4096)
{
    ASSERT_EQ(open("10.0.0.7", 1), nullptr);
    struct {
        int32_t backlog;
        // The limit is exclusive: 4096 waiting bytes leave the socket running and 4097 freeze it.
        // The last step starts frozen and shows that a backlog of 0 thaws it.
        int32_t frozen;
    } steps[] = {{4096, 0}, {4097, 1}, {0, 0}};
    for (const auto& s : steps) {
        terminal_backlog = s.backlog;
        socket().feed("x");
        EXPECT_EQ(socket().frozen, s.frozen) << s.backlog;
        // Reports the same backlog by the second route. Both routes must reach the same decision,
        // so the frozen state may not change here.
        raw_backend_ops.output_drained(instance, s.backlog);
        EXPECT_EQ(socket().frozen, s.frozen) << s.backlog;
    }
}

TEST_F(RawTest, CloseReportsClosedThenTheError)
{
    ASSERT_EQ(open("10.0.0.7", 1), nullptr);
    // Drops the lookup line logged by open, so the list below can be compared as a whole.
    frontend_calls.clear();
    socket().hang_up("Network error: Connection reset by peer", 10054);
    EXPECT_TRUE(socket().closed);
    EXPECT_EQ(frontend_calls, (std::vector<std::string>{"closed", "log:Network error: Connection reset by peer",
                                                        "error:Network error: Connection reset by peer"}));
    EXPECT_EQ(raw_backend_ops.is_connected(instance), 0);
    EXPECT_EQ(raw_backend_ops.exit_status(instance), 0);
    // The instance outlives its socket. Sending after the close is accepted, and 0 is returned
    // because nothing is queued.
    EXPECT_EQ(raw_backend_ops.send_data(instance, "late", 4), 0);
}

TEST_F(RawTest, PortAndLogHost)
{
    // Port -1 stands for "not given" and becomes 23, while 0 is passed on as it is. LogHost
    // changes only the name shown: "shown.example:2222" loses its port there, and the connection
    // still goes to 22.
    struct {
        int32_t port;
        const char* log_host;
        int32_t connected_port;
        const char* shown;
    } cases[] = {
        {-1, "", 23, "10.0.0.7"},
        {0, "", 0, "10.0.0.7"},
        {22, "shown.example:2222", 22, "shown.example"},
        {22, "shown.example", 22, "shown.example"},
    };
    for (const auto& c : cases) {
        SET_TEXT(config->LogHost, c.log_host);
        ASSERT_EQ(open("10.0.0.7", c.port), nullptr);
        EXPECT_EQ(socket().port, c.connected_port);
        EXPECT_STREQ(real_host, c.shown);
        // TearDown releases only the last session, so each round cleans up its own. The pointers
        // are then set to null to prevent a second release.
        raw_backend_ops.release(instance);
        instance = nullptr;
        checked_free(real_host);
        real_host = nullptr;
    }
}

TEST_F(RawTest, OpenFailuresComeBackAsText)
{
    EXPECT_STREQ(open("no-such-host.invalid", 1), "Host does not exist");
    // A failed open is cleaned up in the same way as a good one before the next attempt reuses the
    // members.
    raw_backend_ops.release(instance);
    instance = nullptr;
    checked_free(real_host);
    real_host = nullptr;

    config->ProxyMethod = PROXY_SOCKS4;
    // The destination is a loopback address, so the proxy is switched on for local hosts too. The
    // failure must then name the proxy host, not the destination.
    config->ProxyLocalhost = 1;
    SET_TEXT(config->ProxyHost, "no-such-host.invalid");
    EXPECT_STREQ(open("::1", 22), "Proxy error: Unable to resolve proxy host name");
}

TEST_F(RawTest, FixedAnswersOfTheContract)
{
    ASSERT_EQ(open("10.0.0.7", 1), nullptr);
    EXPECT_EQ(raw_backend_ops.special_menu(instance), nullptr);
    EXPECT_EQ(raw_backend_ops.ready_to_send(instance), 1);
    EXPECT_EQ(raw_backend_ops.line_option(instance, LINE_OPTION_EDIT), 1);
    EXPECT_EQ(raw_backend_ops.line_option(instance, LINE_OPTION_ECHO), 1);
    // Edit and echo are the two options answered with 1; another number gives 0.
    EXPECT_EQ(raw_backend_ops.line_option(instance, 2), 0);
    EXPECT_EQ(raw_backend_ops.settings_info(instance), 0);
    EXPECT_STREQ(raw_backend_ops.protocol_name, "raw");
    EXPECT_EQ(raw_backend_ops.protocol_code, PROTOCOL_RAW);
    EXPECT_EQ(raw_backend_ops.standard_port, 0);
}

TEST_F(RawTest, ProxyPasswordNeverReachesTheEventLog)
{
    config->ProxyMethod = PROXY_HTTP;
    SET_TEXT(config->ProxyHost, "127.0.0.1");
    SET_TEXT(config->ProxyUsername, "user");
    SET_TEXT(config->ProxyPassword, "pa55word");
    ASSERT_EQ(open("dest.example", 22), nullptr);
    socket().feed("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
    // Without this check an empty list would pass the loop unnoticed, and back() below would be
    // undefined.
    ASSERT_FALSE(frontend_calls.empty());
    for (const std::string& call : frontend_calls) {
        EXPECT_EQ(call.find("pa55word"), std::string::npos) << call;
        EXPECT_EQ(call.find("cGE1NXdvcmQ"), std::string::npos) << call;
    }
    EXPECT_EQ(frontend_calls.back(), "error:Proxy error: 407 Proxy Authentication Required");
}

TEST(BackendList, LookupsByNameAndNumber)
{
    std::thread([] {
        // The raw table sits in the fourth slot among nulls. Lookups must step over the gaps, and
        // available_backends() must close them: raw comes first, then the null that ends the list.
        const session_backend_ops* tables[BACKEND_COUNT] = {nullptr, nullptr, nullptr, &raw_backend_ops, nullptr};
        backends_set_available(tables);
        EXPECT_EQ(find_backend_by_name("raw"), &raw_backend_ops);
        EXPECT_EQ(find_backend_by_name("RAW"), nullptr);
        EXPECT_EQ(find_backend_by_name("telnet"), nullptr);
        EXPECT_EQ(find_backend_by_protocol(PROTOCOL_RAW), &raw_backend_ops);
        // Covers a number below the range, one past the five slots, and a valid protocol whose
        // back end is not available.
        for (int32_t protocol : {-1, 5, static_cast<int>(PROTOCOL_SSH)})
            EXPECT_EQ(find_backend_by_protocol(protocol), nullptr) << protocol;
        EXPECT_EQ(available_backends()[0], &raw_backend_ops);
        EXPECT_EQ(available_backends()[1], nullptr);
    }).join();
}

TEST(BackendList, TelnetMenuEndsWithItsEndEntry)
{
    int n = 0;
    // The table has no stored length, so its readers depend on the end code. The 15 entries
    // counted leave that one out.
    while (telnet_special_menu_table[n].code != SPECIAL_MENU_END)
        n++;
    EXPECT_EQ(n, 15);
    EXPECT_STREQ(telnet_special_menu_table[7].label, nullptr);
    EXPECT_EQ(serial_special_menu_table[0].code, SPECIAL_BREAK);
    EXPECT_EQ(serial_special_menu_table[1].code, SPECIAL_MENU_END);
}

// ---- Keep-alive --------------------------------------------------------------------------------

uint32_t fake_now = 0;
// The fake time, in milliseconds, of each ping sent.
std::vector<uint32_t> pings;

uint32_t fake_tick()
{
    return fake_now;
}

// Only special_command is filled in, because pinging is all the keep-alive timer asks of a back
// end here. The instance argument is ignored, so the tests can pass null for it.
session_backend_ops pinging_backend()
{
    session_backend_ops ops{};
    ops.special_command = [](void*, int32_t code) {
        if (code == SPECIAL_PING)
            pings.push_back(fake_now);
    };
    return ops;
}

// Advances the fake clock to `until`, running due timers on the way.
void run_until(uint32_t until)
{
    // Moves in steps of 100 ms, so a timer due on a multiple of 100 is recorded at its exact time.
    // An `until` between two steps is overshot to the next one.
    while (fake_now < until) {
        fake_now += 100;
        uint32_t next;
        timer_run_due(fake_now, &next);
    }
}

template <class Body>
void on_timer_thread(Body body)
{
    pings.clear();
    fake_now = 1000;
    // The fake clock is installed before body creates any timer, and removed after it. A failed
    // ASSERT leaves only the body's lambda, so the clock is still restored. The join lets the next
    // run reset the globals without a race.
    std::thread([&] {
        platform_set_tick_source(fake_tick);
        body();
        platform_set_tick_source(nullptr);
    }).join();
}

TEST(Keepalive, PingsOncePerInterval)
{
    on_timer_thread([] {
        session_backend_ops backend = pinging_backend();
        session_config* config = blank_config();
        config->PingInterval = 30;
        keepalive_timer* timer = keepalive_new(config, &backend, nullptr);
        // The clock starts at 1000 and the interval is 30 s, so pings fall at 31000, 61000 and
        // 91000. The next, at 121000, lies beyond the end at 96000.
        run_until(1000 + 95000);
        EXPECT_EQ(pings, (std::vector<uint32_t>{31000, 61000, 91000}));
        keepalive_free(timer);
    });
}

TEST(Keepalive, IntervalChangesDuringTheSession)
{
    on_timer_thread([] {
        session_backend_ops backend = pinging_backend();
        // Copies the settings by value, because keepalive_apply_config needs the old and the new
        // ones side by side.
        session_config off = *blank_config();
        session_config thirty = off;
        thirty.PingInterval = 30;
        keepalive_timer* timer = keepalive_new(&off, &backend, nullptr);
        run_until(11000);
        EXPECT_TRUE(pings.empty());
        // Switching on at 11000 counts from that moment, so the first ping comes at 41000 and the
        // second, at 71000, falls after the end of the run.
        keepalive_apply_config(timer, &off, &thirty);
        run_until(50000);
        EXPECT_EQ(pings, (std::vector<uint32_t>{41000}));
        keepalive_free(timer);
    });
    on_timer_thread([] {
        session_backend_ops backend = pinging_backend();
        session_config long_wait = *blank_config();
        long_wait.PingInterval = 600;
        session_config short_wait = long_wait;
        short_wait.PingInterval = 60;
        keepalive_timer* timer = keepalive_new(&long_wait, &backend, nullptr);
        run_until(101000);
        // The shorter interval counts from the change: 101000 + 60000 = 161000, long before the
        // old timer's 601000.
        keepalive_apply_config(timer, &long_wait, &short_wait);
        // The 600 s timer still comes due but sends nothing extra.
        run_until(1000 + 700000);
        ASSERT_FALSE(pings.empty());
        EXPECT_EQ(pings[0], 161000u);
        // An extra ping from the old timer at 601000 would fall between those at 581000 and 641000
        // and break the even spacing.
        for (size_t i = 1; i < pings.size(); i++)
            EXPECT_EQ(pings[i] - pings[i - 1], 60000u);
        keepalive_free(timer);
    });
}

}  // namespace
