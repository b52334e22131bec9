// The network layer on real WinSock (under Wine), against real peers on the
// loopback interface that tests/peers/with-peers.sh starts. The test thread
// plays the session engine: it owns a hidden window that receives the socket
// notifications and the timer, and runs its message loop while it waits.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "network/keepalive.h"
#include "network/net.h"
#include "network/proxy.h"
#include "network/raw.h"

namespace {

// At 0x8005 it lies in the range from 0x8000 up that Windows leaves to applications, so no system
// message shares the number. A notification under another number would fall through to
// DefWindowProcA and be lost.
constexpr UINT WM_SOCKET_EVENT = 0x8005;

// What the front-end callbacks saw, plus the one answer they give back. Tests replace the whole
// record to start afresh, which also puts the backlog back to 0.
struct frontend_record {
    std::string received;
    // Runs parallel to piece_sizes: entry i of both belongs to the same host_output call.
    std::vector<DWORD> arrival_ticks;
    std::vector<size_t> piece_sizes;
    std::vector<std::string> calls;  // "log:...", "closed", "error:..."
    // An input, not an observation: a test sets it, and host_output returns it to the network side
    // as the amount the terminal still has to show.
    int32_t terminal_backlog = 0;
    uint32_t timer_due = 0;
};

// At namespace scope because the front-end callbacks capture nothing and could not reach a fixture
// member.
frontend_record record;
HWND test_window = nullptr;

// Asks for a WM_TIMER at the given tick. Timer id 1 is reused on each call, so a new wake-up
// replaces the one still pending and only the latest due time counts.
void arm_timer(uint32_t due)
{
    record.timer_due = due;
    // The signed difference survives the wrap of the tick count: due 5 at tick 0xFFFFFFFB gives 10
    // ms. A time already past gives a negative number, which becomes the shortest wait of 1 ms.
    int32_t wait = static_cast<int32_t>(due - GetTickCount());
    SetTimer(test_window, 1, wait > 0 ? static_cast<UINT>(wait) : 1, nullptr);
}

// Both handlers run inside fatal_guard_boundary, because a C++ exception must not unwind through
// the system's dispatch code. The counterpart is fatal_rethrow_pending in pump_until, which runs
// on the test's side of the dispatch.
LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_SOCKET_EVENT) {
        fatal_guard_boundary([&] {
            net_handle_event(wparam, static_cast<uintptr_t>(lparam));
            net_report_pending_errors();
        });
        return 0;
    }
    if (message == WM_TIMER) {
        // SetTimer timers repeat, so this one is stopped to make it fire once. It must happen
        // before the due timers run: one of them may schedule a wake-up through arm_timer under
        // the same id, and a later KillTimer would cancel that.
        KillTimer(window, 1);
        fatal_guard_boundary([&] {
            uint32_t next;
            // `next` holds a value only when the call returns true; otherwise nothing is left to
            // wait for and the timer stays off.
            if (timer_run_due(record.timer_due, &next))
                arm_timer(next);
        });
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// The table is built once and shared by the tests. That works because its callbacks refer to
// `record` and `test_window` at the time of the call, not to the state of the test that first
// asked for it.
const frontend_operations* test_frontend()
{
    static frontend_operations ops = [] {
        frontend_operations o{};
        o.session_window = []() -> void* { return test_window; };
        o.schedule_wakeup = arm_timer;
        o.host_output = [](bool, const char* data, int32_t length) {
            record.received.append(data, static_cast<size_t>(length));
            record.arrival_ticks.push_back(GetTickCount());
            record.piece_sizes.push_back(static_cast<size_t>(length));
            // A large value here is what makes the session freeze its socket; see the large
            // transfer test.
            return record.terminal_backlog;
        };
        o.event_log_add = [](const char* text) { record.calls.push_back(std::string("log:") + text); };
        o.connection_closed = [] { record.calls.push_back("closed"); };
        o.connection_error = [](const char* text) { record.calls.push_back(std::string("error:") + text); };
        return o;
    }();
    return &ops;
}

// Returns 0 for a variable that is unset and also for one that holds no number; REQUIRE_PEER takes
// both as a missing peer.
int32_t peer_port(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

// Declares the variable in the caller's scope, so it cannot be wrapped in a block. GTEST_SKIP
// returns from the enclosing function, so the macro belongs directly in a test body, before
// anything that would need cleaning up.
#define REQUIRE_PEER(variable, name)                                            \
    int32_t variable = peer_port(name);                                         \
    if (!variable)                                                              \
        GTEST_SKIP() << name << " is not set: run through tests/peers/with-peers.sh"

// Compares whole entries. Where only the start of a call is known, the tests use rfind(text, 0) ==
// 0 instead, which looks at position 0 alone.
bool has_call(const std::string& call)
{
    for (const std::string& c : record.calls)
        if (c == call)
            return true;
    return false;
}

// Gives each test its own window, record and zeroed configuration. The fixture owns `instance` and
// `real_host` once open_raw has filled them; a test that releases them itself must set them back
// to null, or TearDown would release them a second time.
class SocketTest : public testing::Test {
protected:
    session_config config{};
    void* instance = nullptr;
    char* real_host = nullptr;

    void SetUp() override
    {
        record = frontend_record{};
        // A window class outlives its windows, and registering the same name twice in a process
        // fails, so this is done for the first test only.
        static bool registered = false;
        if (!registered) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = test_window_proc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "TolvaneNetTest";
            RegisterClassA(&wc);
            registered = true;
        }
        // Created without WS_VISIBLE and never shown. It must exist before a session opens, since
        // the front end hands out this handle as the session window.
        test_window = CreateWindowA("TolvaneNetTest", "TolvaneNetTest", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                    nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(test_window, nullptr);
        frontend_install(test_frontend());
        config.ProxyDNS = AUTO;
    }
    // The session goes first, while the front end and the window it may still call are in place;
    // the window goes last. After a test that skipped before opening, `instance` and `real_host`
    // are still null.
    void TearDown() override
    {
        if (instance)
            raw_backend_ops.release(instance);
        checked_free(real_host);
        frontend_install(nullptr);
        DestroyWindow(test_window);
        test_window = nullptr;
    }

    // Runs the message loop until `done` holds or the time is up.
    bool pump_until(const std::function<bool()>& done, DWORD timeout_ms = 10000)
    {
        // The unsigned subtraction below stays right when the tick count wraps. The condition is
        // tested before the clock, so a result that arrives in the last batch still counts as
        // success.
        DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > timeout_ms)
                return false;
            // Waits for a message, but for 20 ms at most, so that the condition and the time limit
            // are looked at again even when no message comes.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            // As the session loop does after every batch of messages.
            net_report_pending_errors();
            // An exception caught at the window procedure's boundary comes out here, in the test's
            // own call chain, where the test framework can report it.
            fatal_rethrow_pending();
        }
        return true;
    }
    // The condition never holds, so the loop runs for the full time, and the false result is
    // expected and dropped. Use it to show that something does not happen.
    void pump_for(DWORD ms)
    {
        pump_until([] { return false; }, ms);
    }

    // Null means that the attempt has begun, not that it succeeded: a refused connection shows up
    // later, through the message loop. A name that cannot be looked up fails here at once, with
    // its text.
    const char* open_raw(const char* host, int32_t port)
    {
        return raw_backend_ops.open(nullptr, &instance, &config, host, port, &real_host, 1, 0);
    }
    // Measures from what had already arrived, so it can be called repeatedly in one session. The
    // comparison takes everything after that point, so surplus bytes in the echo fail it too.
    void expect_echo(const std::string& text)
    {
        size_t before = record.received.size();
        raw_backend_ops.send_data(instance, text.data(), static_cast<int32_t>(text.size()));
        EXPECT_TRUE(pump_until([&] { return record.received.size() >= before + text.size(); }))
            << "got: " << record.received;
        EXPECT_EQ(record.received.substr(before), text);
    }
};

// ---- Raw sessions ---------------------------------------------------------------------------

TEST_F(SocketTest, RawSessionEchoesOverIpv4AndIpv6)
{
    REQUIRE_PEER(echo, "TV_PEER_ECHO_PORT");
    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        // A fresh record for each host, so that calls.at(0) and calls.at(1) are the lines of this
        // session and not of the one before.
        record = frontend_record{};
        ASSERT_EQ(open_raw(host, echo), nullptr) << host;
        expect_echo(std::string("hello over ") + host + "\r\n");
        EXPECT_EQ(record.calls.at(0), std::string("log:Looking up host \"") + host + "\"");
        EXPECT_EQ(record.calls.at(1).rfind("log:Connecting to ", 0), 0u) << record.calls.at(1);
        // Each round cleans up for itself, because the next open_raw overwrites both pointers.
        // They are set to null so that TearDown does not release the last session again.
        raw_backend_ops.release(instance);
        instance = nullptr;
        checked_free(real_host);
        real_host = nullptr;
    }
}

TEST_F(SocketTest, LargeTransferSurvivesQueueingAndFreezing)
{
    REQUIRE_PEER(echo, "TV_PEER_ECHO_PORT");
    ASSERT_EQ(open_raw("127.0.0.1", echo), nullptr);
    // 3 << 20 is 3 MiB. The bytes follow their position (0, then 7919 >> 5 = 247, then 494 cut to
    // 238), so a lost, repeated or swapped stretch shows up in the final comparison, which a
    // constant fill would hide.
    std::string data(3 << 20, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>((i * 7919) >> 5);

    // The terminal claims to be far behind: the socket freezes after the
    // first delivery and nothing more is read until the terminal catches up.
    record.terminal_backlog = 5000;
    // No message has been dispatched since the open, so the connection is not up yet and the data
    // has to queue; the returned backlog is therefore above 0.
    int32_t backlog = raw_backend_ops.send_data(instance, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_GT(backlog, 0);
    ASSERT_TRUE(pump_until([] { return !record.received.empty(); }));
    // The first wait lets deliveries already under way finish; the second must then add nothing.
    // That `held` is below the full size shows that the stream was stopped and had not simply
    // ended.
    pump_for(700);
    size_t held = record.received.size();
    pump_for(500);
    EXPECT_EQ(record.received.size(), held);
    EXPECT_LT(held, data.size());

    // The backlog must fall before output_drained is called. Otherwise the next delivery would
    // again report 5000 and freeze the socket anew.
    record.terminal_backlog = 0;
    raw_backend_ops.output_drained(instance, 0);
    ASSERT_TRUE(pump_until([&] { return record.received.size() >= data.size(); }, 60000))
        << record.received.size();
    EXPECT_TRUE(record.received == data);
    EXPECT_TRUE(pump_until([&] { return raw_backend_ops.queued_bytes(instance) == 0; }));
}

// What the host has sent while the session was busy is read in one go, in
// pieces larger than one read's first buffer, not a socket notification and
// a small read at a time; a socket that has had such a flood reads the next
// one in large pieces from its first read on.
TEST_F(SocketTest, WaitingDataIsReadInLargePieces)
{
    REQUIRE_PEER(echo, "TV_PEER_ECHO_PORT");
    ASSERT_EQ(open_raw("127.0.0.1", echo), nullptr);
    // Waits for the connection, so that the rounds measure reading and not the time it takes to
    // connect.
    ASSERT_TRUE(pump_until([&] { return raw_backend_ops.is_connected(instance) != 0; }));
    // Two rounds on one socket: 'x' is its first flood, and 'y' shows what the socket has learnt
    // from it. Different letters keep a late byte of the first round from passing as part of the
    // second.
    for (char fill : {'x', 'y'}) {
        SCOPED_TRACE(fill);
        record = frontend_record{};
        std::string data(1 << 20, fill);
        raw_backend_ops.send_data(instance, data.data(), static_cast<int32_t>(data.size()));
        // Once the queue is empty the whole MiB has been handed to the system, and the echo can
        // come back without further help from this thread.
        ASSERT_TRUE(pump_until([&] { return raw_backend_ops.queued_bytes(instance) == 0; }));
        // The echo waits in the socket meanwhile.
        Sleep(500);
        // Part of the echo may have been read while the queue was emptying, so the first read
        // after the pause is the piece at this index, not at 0.
        size_t first_after_wait = record.piece_sizes.size();
        ASSERT_TRUE(pump_until([&] { return record.received.size() >= data.size(); }, 30000))
            << record.received.size();
        EXPECT_TRUE(record.received == data);
        // Only some piece has to exceed 20480 bytes in either round, because the 'x' round may
        // start small and grow. The stricter check on the first read after the pause is for 'y'
        // alone.
        EXPECT_GT(*std::max_element(record.piece_sizes.begin(), record.piece_sizes.end()), size_t{20480});
        if (fill == 'y') {
            EXPECT_GT(record.piece_sizes.at(first_after_wait), size_t{20480});
        }
    }
}

// A host that streams in small writes, as a program writing fast to its
// terminal does, is read a gathering of its pieces at a time: about one
// read a millisecond however fast they come (one read a piece took three to
// four a millisecond from this peer), and every byte arrives, in order. A
// peer slowed to a piece a millisecond or more is read a piece at a time,
// which the bound allows.
TEST_F(SocketTest, StreamOfSmallWritesIsReadSeveralPiecesAtATime)
{
    REQUIRE_PEER(trickle, "TV_PEER_TRICKLE_PORT");
    // 2000 pieces of 512 bytes are 1,024,000 bytes. Each piece is filled with one letter, A to Z
    // and round again, so piece 26 is 'A' once more and the expected text can be rebuilt here.
    constexpr size_t pieces = 2000, piece = 512;
    ASSERT_EQ(open_raw("127.0.0.1", trickle), nullptr);
    ASSERT_TRUE(pump_until([] { return has_call("closed"); }, 60000)) << record.received.size();
    std::string sent;
    for (size_t i = 0; i < pieces; i++)
        sent.append(piece, static_cast<char>('A' + i % 26));
    EXPECT_TRUE(record.received == sent) << record.received.size();
    ASSERT_FALSE(record.arrival_ticks.empty());
    DWORD took_ms = record.arrival_ticks.back() - record.arrival_ticks.front();
    // Two reads a millisecond are allowed, plus 20 for short runs. A stream of 500 ms may take
    // 1020 reads, about half its 2000 pieces; from 990 ms on, the bound reaches one read a piece.
    EXPECT_LE(record.piece_sizes.size(), 2 * size_t{took_ms} + 20) << "in " << took_ms << " ms";
}

// Writes of every size, before the connection is up (all queued), and after
// it (straight to the socket, or behind what is queued, in gathered sends of
// many blocks), come back from the echo whole and in order.
TEST_F(SocketTest, WritesOfEverySizeArriveWholeAndInOrder)
{
    REQUIRE_PEER(echo, "TV_PEER_ECHO_PORT");
    ASSERT_EQ(open_raw("127.0.0.1", echo), nullptr);
    std::string sent;
    // The pattern is computed from the position in the whole stream, not in the piece, so blocks
    // that change places are noticed. `sent` must grow only after the piece is filled, since its
    // size is the piece's starting position.
    auto write = [&](size_t length) {
        std::string piece(length, '\0');
        for (size_t i = 0; i < length; i++)
            piece[i] = static_cast<char>((sent.size() + i) * 2654435761u >> 13);
        sent += piece;
        raw_backend_ops.send_data(instance, piece.data(), static_cast<int32_t>(piece.size()));
    };
    // The sizes sit on and beside 512 and 131072, where an error of one byte in splitting or
    // joining blocks would show, with tiny writes between large ones. One pass is 865,394 bytes,
    // and the four passes together 3,461,576.
    const size_t sizes[] = {1, 511, 512, 513, 1024, 3000, 70000, 200000, 7, 131072, 131073, 65536 * 5 + 1};
    for (size_t length : sizes)
        write(length);
    // The first echoed byte proves that the connection is up. The writes before it were made
    // without running the message loop; the three rounds after it meet a live socket.
    ASSERT_TRUE(pump_until([] { return !record.received.empty(); }));
    for (int round = 0; round < 3; round++)
        for (size_t length : sizes)
            write(length);
    ASSERT_TRUE(pump_until([&] { return record.received.size() >= sent.size(); }, 60000))
        << record.received.size() << " of " << sent.size();
    EXPECT_TRUE(record.received == sent) << "the echo differs from what was written";
    EXPECT_TRUE(pump_until([&] { return raw_backend_ops.queued_bytes(instance) == 0; }));
}

TEST_F(SocketTest, ClosedConnectionIsReportedWithoutAnError)
{
    REQUIRE_PEER(bye, "TV_PEER_BYE_PORT");
    ASSERT_EQ(open_raw("127.0.0.1", bye), nullptr);
    ASSERT_TRUE(pump_until([] { return has_call("closed"); }));
    EXPECT_EQ(record.received, "bye");
    // The peer's orderly close must leave no error in the record, only "closed"; the exit status
    // is then 0 and the session no longer counts as connected.
    for (const std::string& c : record.calls)
        EXPECT_NE(c.rfind("error:", 0), 0u) << c;
    EXPECT_EQ(raw_backend_ops.exit_status(instance), 0);
    EXPECT_EQ(raw_backend_ops.is_connected(instance), 0);
}

TEST_F(SocketTest, RefusedConnectionIsReportedWithItsText)
{
    REQUIRE_PEER(closed, "TV_PEER_CLOSED_PORT");
    ASSERT_EQ(open_raw("127.0.0.1", closed), nullptr);
    ASSERT_TRUE(pump_until([] { return has_call("error:Network error: Connection refused"); }));
    // The order matters, not just the presence: the session is marked closed first, then the
    // reason is logged, and the error is shown last. The "Failed to connect" line is a separate
    // entry, written earlier for the address that was tried.
    std::vector<std::string> tail(record.calls.end() - 3, record.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"closed", "log:Network error: Connection refused",
                                              "error:Network error: Connection refused"}));
    EXPECT_TRUE(has_call("log:Failed to connect to 127.0.0.1: Network error: Connection refused"));
}

TEST_F(SocketTest, DataLeftAtCloseIsDeliveredBeforeTheClose)
{
    REQUIRE_PEER(bulk, "TV_PEER_BULK_PORT");
    ASSERT_EQ(open_raw("127.0.0.1", bulk), nullptr);
    ASSERT_TRUE(pump_until([] { return has_call("closed"); }));
    // Compared as soon as "closed" is seen, without running the loop again, so data held back
    // until after the close would be missing. The comparison covers the length as well as the
    // bytes.
    EXPECT_EQ(record.received, std::string(30000, '\0'));
}

TEST_F(SocketTest, EveryAddressIsTriedInTurn)
{
    REQUIRE_PEER(closed, "TV_PEER_CLOSED_PORT");
    // Asks the resolver how many addresses localhost has here, since a machine may give it one or
    // two. The count starts at 1 for the first address, and net_address_next moves `step` itself,
    // so the loop needs no increment.
    char* canonical = nullptr;
    net_address* address = net_resolve("localhost", &canonical, ADDRTYPE_UNSPEC);
    checked_free(canonical);
    ASSERT_EQ(net_address_error(address), nullptr);
    int addresses = 1;
    for (net_address_step step = net_address_first(address); net_address_next(address, &step);)
        addresses++;
    net_address_release(address);

    ASSERT_EQ(open_raw("localhost", closed), nullptr);
    ASSERT_TRUE(pump_until([] { return has_call("closed"); }));
    int connecting = 0, failed = 0;
    for (const std::string& c : record.calls) {
        // Each comparison adds 1 or 0. With two addresses the log must show two attempts and two
        // failures, yet the session closes only after the last one fails.
        connecting += c.rfind("log:Connecting to ", 0) == 0;
        failed += c.rfind("log:Failed to connect to ", 0) == 0;
    }
    EXPECT_EQ(connecting, addresses);
    EXPECT_EQ(failed, addresses);
    EXPECT_EQ(record.calls.back(), "error:Network error: Connection refused");
}

TEST_F(SocketTest, UnknownHostFailsTheOpen)
{
    // The .invalid domain is reserved and never resolves. The failure comes straight back from the
    // open, with no pass through the message loop.
    EXPECT_STREQ(open_raw("no-such-host.invalid", 22), "Host does not exist");
}

// ---- Listening and accepting ----------------------------------------------------------------------

struct accepting_owner : net_owner {
    std::vector<net_socket*> accepted;
    // When false, accepted sockets stay frozen, and the test decides when their data may flow.
    bool unfreeze = true;
};

struct collecting_owner : net_owner {
    std::string received;
    bool closed = false;
};

// The entries are positional. The second notes the close but leaves the socket to the test, which
// must close it; the third gathers the data; the last would take accepted connections and is null
// because these owners never listen.
const net_owner_ops collecting_ops = {
    [](net_owner*, int32_t, net_address*, int32_t, const char*, int32_t) {},
    [](net_owner* o, const char*, int32_t, bool) {
        static_cast<collecting_owner*>(o)->closed = true;
        return 0;
    },
    [](net_owner* o, int32_t, const char* bytes, int32_t length) {
        static_cast<collecting_owner*>(o)->received.append(bytes, static_cast<size_t>(length));
        return 1;
    },
    [](net_owner*, int32_t) {},
    nullptr,
};

// Owner of every accepted socket, at namespace scope because the accept callback captures nothing.
// A test that listens must assign a fresh one and then set `ops` again, as the assignment clears
// it, before a connection can arrive.
collecting_owner server_side;

const net_owner_ops accepting_ops = {
    [](net_owner*, int32_t, net_address*, int32_t, const char*, int32_t) {},
    [](net_owner*, const char*, int32_t, bool) { return 0; },
    [](net_owner*, int32_t, const char*, int32_t) { return 1; },
    [](net_owner*, int32_t) {},
    [](net_owner* o, net_os_socket socket) {
        auto* a = static_cast<accepting_owner*>(o);
        // The return value tells the listener whether the connection was refused: true after a
        // failed adoption, whose socket object still has to be closed, and false once it is kept
        // in `accepted`, from where the test closes it.
        net_socket* s = net_adopt_accepted(socket, &server_side);
        if (net_socket_error(s)) {
            net_socket_close(s);
            return true;
        }
        if (a->unfreeze)
            net_socket_freeze(s, false);
        a->accepted.push_back(s);
        return false;
    },
};

TEST_F(SocketTest, LocalListenerServesIpv4AndIpv6AndHoldsDataUntilUnfrozen)
{
    REQUIRE_PEER(port, "TV_PEER_LISTEN_PORT");
    server_side = collecting_owner{};
    server_side.ops = &collecting_ops;
    accepting_owner listener_owner;
    listener_owner.ops = &accepting_ops;
    listener_owner.unfreeze = false;
    net_socket* listener = net_listen(nullptr, port, &listener_owner, 1, ADDRTYPE_UNSPEC);
    ASSERT_EQ(net_socket_error(listener), nullptr);

    std::vector<net_socket*> clients;
    collecting_owner client_owner;
    client_owner.ops = &collecting_ops;
    for (const char* host : {"127.0.0.1", "::1"}) {
        char* canonical = nullptr;
        net_address* address = net_resolve(host, &canonical, ADDRTYPE_UNSPEC);
        checked_free(canonical);
        ASSERT_EQ(net_address_error(address), nullptr);
        net_socket* client = net_connect(address, port, 0, 0, 1, 0, &client_owner);
        ASSERT_EQ(net_socket_error(client), nullptr) << host;
        // Written before the loop has run, so the text waits in the client's queue until its
        // connection is up.
        net_socket_write(client, host, static_cast<int32_t>(std::strlen(host)));
        clients.push_back(client);
    }
    ASSERT_TRUE(pump_until([&] { return listener_owner.accepted.size() == 2; }));
    // Adopted sockets start frozen: the data waits.
    pump_for(300);
    // Both clients have written by now, yet nothing may arrive while the accepted sockets are
    // frozen.
    EXPECT_EQ(server_side.received, "");
    for (net_socket* s : listener_owner.accepted)
        net_socket_freeze(s, 0);
    ASSERT_TRUE(pump_until([&] { return server_side.received.size() == std::strlen("127.0.0.1::1"); }));
    // Both connections feed the same owner, and nothing orders one against the other, so either
    // text may come first.
    EXPECT_TRUE(server_side.received == "127.0.0.1::1" || server_side.received == "::1127.0.0.1")
        << server_side.received;

    // Closing the listener closes its IPv6 twin: nothing accepts any more.
    net_socket_close(listener);
    for (net_socket* s : listener_owner.accepted)
        net_socket_close(s);
    for (net_socket* c : clients)
        net_socket_close(c);
}

TEST_F(SocketTest, PrivilegedPortsAreTakenFromTheTopDown)
{
    REQUIRE_PEER(peerport, "TV_PEER_PEERPORT_PORT");
    // Sized in advance: each socket keeps a pointer to its owner, and a vector that grew would
    // move the owners away from under them.
    std::vector<collecting_owner> owners(3);
    std::vector<net_socket*> sockets;
    for (collecting_owner& owner : owners) {
        owner.ops = &collecting_ops;
        char* canonical = nullptr;
        net_address* address = net_resolve("127.0.0.1", &canonical, ADDRTYPE_UNSPEC);
        checked_free(canonical);
        // The third argument, 1 here and 0 in the other tests, asks for a local port from the
        // privileged range. The peer answers with the port number it saw and a newline.
        net_socket* s = net_connect(address, peerport, 1, 0, 1, 0, &owner);
        if (const char* error = net_socket_error(s)) {
            // Both GTEST_SKIP and FAIL return from the test, so this socket and the earlier ones
            // are closed first, while their owners still exist.
            net_socket_close(s);
            for (net_socket* t : sockets)
                net_socket_close(t);
            if (std::string(error) == "Network error: Permission denied")
                GTEST_SKIP() << "privileged ports need root";
            FAIL() << error;
        }
        sockets.push_back(s);
    }
    // The newline shows that the number has arrived whole; without it, "102" might be read where
    // "1021" was on its way.
    ASSERT_TRUE(pump_until([&] {
        for (const collecting_owner& o : owners)
            if (o.received.find('\n') == std::string::npos)
                return false;
        return true;
    }));
    // Starting from 1024 makes the first port at most 1023. Each later one must be lower than the
    // last, but gaps are allowed, as a port may be in use. A reply without a number reads as 0 and
    // fails the lower bound.
    int previous = 1024;
    for (const collecting_owner& o : owners) {
        int port = std::atoi(o.received.c_str());
        EXPECT_LT(port, previous) << o.received;
        EXPECT_GE(port, 1);
        previous = port;
    }
    for (net_socket* s : sockets)
        net_socket_close(s);
}

// An owner that keeps its socket after the peer went away and writes on.
struct stubborn_owner : net_owner {
    // Set only for the duration of net_socket_write, so a closing call that arrives while it is
    // true came from inside the write.
    bool writing = false;
    bool told_while_writing = false;
    std::vector<std::string> closings;
};

const net_owner_ops stubborn_ops = {
    [](net_owner*, int32_t, net_address*, int32_t, const char*, int32_t) {},
    [](net_owner* o, const char* error, int32_t, bool) {
        auto* s = static_cast<stubborn_owner*>(o);
        s->told_while_writing |= s->writing;
        // A null error is the peer's orderly close. The socket is not closed in answer, which is
        // what lets the test write on.
        s->closings.push_back(error ? error : "(orderly)");
        return 0;
    },
    [](net_owner*, int32_t, const char*, int32_t) { return 1; },
    [](net_owner*, int32_t) {},
    nullptr,
};

TEST_F(SocketTest, SendFailuresReachTheOwnerAfterItsWrite)
{
    REQUIRE_PEER(bye, "TV_PEER_BYE_PORT");
    stubborn_owner owner;
    owner.ops = &stubborn_ops;
    char* canonical = nullptr;
    net_address* address = net_resolve("127.0.0.1", &canonical, ADDRTYPE_UNSPEC);
    checked_free(canonical);
    net_socket* s = net_connect(address, bye, 0, 0, 1, 0, &owner);
    EXPECT_EQ(net_socket_error(s), nullptr);
    // These checks do not stop the test, because `owner` is a local variable: returning early
    // would leave the open socket pointing at an owner that no longer exists. The next line guards
    // against an empty list for the same reason.
    EXPECT_TRUE(pump_until([&] { return !owner.closings.empty(); }));
    EXPECT_EQ(owner.closings.empty() ? "" : owner.closings[0], "(orderly)");
    // The peer is gone; writing on makes the system refuse the data.
    std::string block(4096, 'w');
    auto reported = [&] {
        for (const std::string& c : owner.closings)
            if (c.rfind("Network error: ", 0) == 0)
                return true;
        return false;
    };
    // Writes another 4096 bytes on each turn of the loop, since the first write after the peer's
    // close may still be accepted by the system. An error is passed on from the loop and not from
    // the write, so it is seen a turn later.
    EXPECT_TRUE(pump_until([&] {
        owner.writing = true;
        net_socket_write(s, block.data(), static_cast<int32_t>(block.size()));
        owner.writing = false;
        return reported();
    }));
    EXPECT_FALSE(owner.told_while_writing);
    net_socket_close(s);
}

// ---- Proxies ------------------------------------------------------------------------------------------

struct proxy_case {
    const char* name;
    const char* port_variable;
    int32_t method;
    bool credentials;
    bool wrong_password;
    const char* error;  // the expected failure, or null for a working tunnel
};

class ProxyPeerTest : public SocketTest, public testing::WithParamInterface<proxy_case> {};

TEST_P(ProxyPeerTest, ReachesTheEchoServerThroughTheProxy)
{
    const proxy_case& c = GetParam();
    REQUIRE_PEER(echo, "TV_PEER_ECHO_PORT");
    REQUIRE_PEER(proxy_port, c.port_variable);
    config.ProxyMethod = c.method;
    config.ProxyLocalhost = 1;
    std::strcpy(config.ProxyHost, "127.0.0.1");
    config.ProxyPort = proxy_port;
    if (c.credentials) {
        std::strcpy(config.ProxyUsername, std::getenv("TV_PEER_USER"));
        std::strcpy(config.ProxyPassword, c.wrong_password ? "not-the-password" : std::getenv("TV_PEER_PASSWORD"));
    }
    // The open succeeds even where the proxy will refuse, because the negotiation takes place
    // later in the message loop. Such failures are therefore looked for among the recorded calls.
    ASSERT_EQ(open_raw("127.0.0.1", echo), nullptr);
    if (c.error) {
        ASSERT_TRUE(pump_until([] { return has_call("closed"); }));
        ASSERT_FALSE(record.calls.empty());
        // Only the start is compared, so the proxy's own wording after the status code may vary.
        EXPECT_EQ(record.calls.back().rfind(std::string("error:") + c.error, 0), 0u) << record.calls.back();
    } else {
        expect_echo(std::string("through ") + c.name + "\n");
        // After a short line, a bulk of 100,000 bytes shows that nothing of the negotiation gets
        // in the way of later data.
        expect_echo(std::string(100000, 'p'));
    }
    // The password must not turn up in a log line or an error text, whether the login worked or
    // not.
    for (const std::string& call : record.calls)
        EXPECT_EQ(call.find(std::getenv("TV_PEER_PASSWORD") ? std::getenv("TV_PEER_PASSWORD") : "-"),
                  std::string::npos)
            << call;
}

// Each failing row uses the same port variable as a working one, so what fails is the login and
// not the peer. The HTTP proxy's replies differ: 401 for a wrong password, 407 for none at all.
INSTANTIATE_TEST_SUITE_P(
    Peers, ProxyPeerTest,
    testing::Values(
        proxy_case{"http", "TV_PEER_HTTP_PORT", PROXY_HTTP, false, false, nullptr},
        proxy_case{"http_auth", "TV_PEER_HTTP_AUTH_PORT", PROXY_HTTP, true, false, nullptr},
        proxy_case{"http_auth_wrong", "TV_PEER_HTTP_AUTH_PORT", PROXY_HTTP, true, true, "Proxy error: 401"},
        proxy_case{"http_auth_missing", "TV_PEER_HTTP_AUTH_PORT", PROXY_HTTP, false, false, "Proxy error: 407"},
        proxy_case{"socks4", "TV_PEER_DANTE_PORT", PROXY_SOCKS4, false, false, nullptr},
        proxy_case{"socks5", "TV_PEER_DANTE_PORT", PROXY_SOCKS5, false, false, nullptr},
        proxy_case{"socks5_password", "TV_PEER_MICROSOCKS_PORT", PROXY_SOCKS5, true, false, nullptr},
        proxy_case{"socks5_password_wrong", "TV_PEER_MICROSOCKS_PORT", PROXY_SOCKS5, true, true,
                   "Proxy error: SOCKS proxy refused password authentication"},
        proxy_case{"socks5_chap", "TV_PEER_CHAP_PORT", PROXY_SOCKS5, true, false, nullptr},
        proxy_case{"socks5_chap_wrong", "TV_PEER_CHAP_PORT", PROXY_SOCKS5, true, true,
                   "Proxy error: SOCKS proxy refused CHAP authentication"}),
    [](const testing::TestParamInfo<proxy_case>& info) { return std::string(info.param.name); });

TEST_F(SocketTest, UnreachableProxyReportsTheRealSocketsError)
{
    REQUIRE_PEER(closed, "TV_PEER_CLOSED_PORT");
    config.ProxyMethod = PROXY_SOCKS5;
    config.ProxyLocalhost = 1;
    std::strcpy(config.ProxyHost, "127.0.0.1");
    config.ProxyPort = closed;
    // The name cannot be resolved, yet the open succeeds: the lookup is left to the proxy. The
    // error that follows is that of the connection to the proxy itself.
    ASSERT_EQ(open_raw("example.invalid", 22), nullptr);
    ASSERT_TRUE(pump_until([] { return has_call("closed"); }));
    EXPECT_EQ(record.calls.back(), "error:Network error: Connection refused");
}

// A proxy that accepts the connection and never answers: the session does not
// stay connecting but ends with a message naming the proxy, and the proxy
// sees the connection go. The clock runs behind while the connection is
// made, so that its time-out falls due at once; the queue never sees a time
// ahead of the real one, which the later tests' timers rely on.
uint32_t clock_offset = 0;
// The addition is unsigned and wraps, so a large offset acts as a negative one.
uint32_t shifted_clock()
{
    return GetTickCount() + clock_offset;
}

TEST_F(SocketTest, SilentProxyTimesOutWithItsName)
{
    REQUIRE_PEER(port, "TV_PEER_LISTEN_PORT");
    server_side = collecting_owner{};
    server_side.ops = &collecting_ops;
    accepting_owner silent_proxy;
    silent_proxy.ops = &accepting_ops;
    // silent_proxy keeps the default `unfreeze`, so the request is read into server_side, but
    // nothing here ever writes a reply.
    net_socket* listener = net_listen("127.0.0.1", port, &silent_proxy, 1, ADDRTYPE_INET4);
    ASSERT_EQ(net_socket_error(listener), nullptr);

    config.ProxyMethod = PROXY_HTTP;
    config.ProxyLocalhost = 1;
    std::strcpy(config.ProxyHost, "127.0.0.1");
    config.ProxyPort = port;
    // With real time T and time-out P, the clock shows T - P - 1000 during the open, so the
    // time-out falls due at T - 1000, a second ago in real time.
    clock_offset = 0u - uint32_t(PROXY_NEGOTIATION_TIMEOUT_MS + 1000);
    platform_set_tick_source(shifted_clock);
    const char* error = open_raw("example.invalid", 22);
    // The real clock is put back before the assertion, which may return from the test and would
    // otherwise leave later tests on the shifted one.
    platform_set_tick_source(nullptr);
    ASSERT_EQ(error, nullptr);

    EXPECT_TRUE(pump_until([] { return has_call("closed"); }));
    EXPECT_EQ(silent_proxy.accepted.size(), 1u) << "the proxy took the connection";
    ASSERT_FALSE(record.calls.empty());
    EXPECT_EQ(record.calls.back(), "error:Proxy error: the HTTP proxy 127.0.0.1 port " + std::to_string(port) +
                                       " did not answer within 60 seconds");
    EXPECT_TRUE(pump_until([] { return server_side.closed; }));
    // The target goes to the proxy by name, unresolved, and without a login line, as no
    // credentials are set.
    EXPECT_EQ(server_side.received, "CONNECT example.invalid:22 HTTP/1.1\r\nHost: example.invalid:22\r\n\r\n");

    for (net_socket* s : silent_proxy.accepted)
        net_socket_close(s);
    net_socket_close(listener);
}

// ---- Keep-alive ---------------------------------------------------------------------------------------

void send_ping(void* instance, int32_t code)
{
    if (code == SPECIAL_PING)
        raw_backend_ops.send_data(instance, "K", 1);
}

TEST_F(SocketTest, KeepAlivesReachThePeerAtTheInterval)
{
    REQUIRE_PEER(echo, "TV_PEER_ECHO_PORT");
    ASSERT_EQ(open_raw("127.0.0.1", echo), nullptr);
    // A copy, so that the shared table keeps its own entry. The timer is given a pointer to this
    // local, which must therefore outlive it until keepalive_free.
    session_backend_ops pinging = raw_backend_ops;
    pinging.special_command = send_ping;
    config.PingInterval = 1;
    DWORD start = GetTickCount();
    keepalive_timer* timer = keepalive_new(&config, &pinging, instance);
    ASSERT_TRUE(pump_until([] { return record.received.size() >= 3; }, 8000));
    keepalive_free(timer);
    EXPECT_EQ(record.received.substr(0, 3), "KKK");
    ASSERT_GE(record.arrival_ticks.size(), 3u);
    DWORD previous = start;
    for (size_t i = 0; i < 3; i++) {
        // Times are taken when the echo arrives, and the first gap runs from before the timer was
        // made. A late ping followed by a punctual one shortens the second gap, hence 800 and not
        // 1000.
        DWORD gap = record.arrival_ticks[i] - previous;
        // Never early; late only by what a loaded machine may add.
        EXPECT_GE(gap, 800u) << i;
        EXPECT_LE(gap, 2500u) << i;
        previous = record.arrival_ticks[i];
    }
    // Freed: no further pings.
    size_t seen = record.received.size();
    // Longer than one interval, so a timer that was still alive would have sent at least once
    // more.
    pump_for(1500);
    EXPECT_EQ(record.received.size(), seen);
}

}  // namespace
