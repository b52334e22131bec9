/*
 * Serves real TCP sockets to the network layer from a single-threaded poll loop. Connecting,
 * listening and adopting each put a posix_socket on a shared list; poll_once polls that list,
 * turns readiness into calls on the socket's owner, then runs due timers and reaps. Closing only
 * marks a socket: its descriptor and object go in reap, which leaves it alone while its depth is
 * not 0. Uninstalling belongs outside any callback, since it reaps what is left.
 */
#include "tests/unit/ssh/posix_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "foundation/timers.h"
#include "network/net.h"
#include "network/net_test_seam.h"

namespace {

struct posix_socket : net_socket {
    int fd = -1;
    net_owner* owner = nullptr;
    // While set, poll_once neither asks for input nor delivers it; queued output still goes out.
    bool frozen = false;
    bool closed = false;       // the owner closed it
    bool hung_up = false;      // the peer closed it or it failed
    bool listening = false;    // a listener: readiness means a connection to accept
    void* context = nullptr;
    int depth = 0;             // callbacks running
    std::string pending;       // output not yet taken by the kernel
    std::string error;
};

// The list owns its sockets: they are deleted in reap, nowhere else. Being a function-local
// static, it is built at first use.
std::vector<posix_socket*>& sockets()
{
    static std::vector<posix_socket*> list;
    return list;
}

bool timer_armed = false;
uint32_t timer_due = 0;

void flush(posix_socket* s)
{
    // send may take only part: with 100 bytes queued and 60 taken, 40 stay and the loop tries
    // again. When the kernel buffer is full the rest waits for POLLOUT in poll_once. MSG_NOSIGNAL
    // makes a write to a closed peer fail with an error instead of raising SIGPIPE, which would
    // end the test process.
    while (!s->pending.empty() && !s->hung_up) {
        ssize_t n = ::send(s->fd, s->pending.data(), s->pending.size(), MSG_NOSIGNAL);
        if (n > 0) {
            s->pending.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        return;  // reported by the next poll
    }
}

const net_socket_ops posix_ops = {
    [](net_socket* s, net_owner* owner) {
        auto* p = static_cast<posix_socket*>(s);
        net_owner* previous = p->owner;
        // A null owner only asks who the owner is; the present one stays.
        if (owner)
            p->owner = owner;
        return previous;
    },
    [](net_socket* s) { static_cast<posix_socket*>(s)->closed = true; },
    [](net_socket* s, const void* bytes, int32_t length) {
        auto* p = static_cast<posix_socket*>(s);
        // Queued before flushing, so new bytes follow older unsent ones. The result is the backlog
        // left, 0 when the kernel took everything.
        p->pending.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
        flush(p);
        return static_cast<int32_t>(p->pending.size());
    },
    [](net_socket* s, const void* bytes, int32_t length) {
        auto* p = static_cast<posix_socket*>(s);
        // Shares the queue of the entry above, so these bytes do not overtake earlier output.
        p->pending.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
        flush(p);
        return static_cast<int32_t>(p->pending.size());
    },
    [](net_socket* s) { flush(static_cast<posix_socket*>(s)); },
    [](net_socket* s, void* context) { static_cast<posix_socket*>(s)->context = context; },
    [](net_socket* s) -> void* { return static_cast<posix_socket*>(s)->context; },
    [](net_socket* s, bool flag) { static_cast<posix_socket*>(s)->frozen = flag; },
    [](net_socket* s) -> const char* {
        auto* p = static_cast<posix_socket*>(s);
        // Null means no error. The text belongs to the socket and is gone once reap deletes it.
        return p->error.empty() ? nullptr : p->error.c_str();
    },
};

net_socket* posix_connect(net_address* address, int32_t port, net_owner* owner)
{
    auto* s = new posix_socket;
    s->ops = &posix_ops;
    s->owner = owner;
    // Listed before anything can fail, so a socket returned with an error is still freed by reap
    // after its owner closes it.
    sockets().push_back(s);
    char text[256];
    net_address_text(address, text, sizeof text);
    owner->ops->on_log(owner, NET_LOG_CONNECTING, address, port, nullptr, 0);
    net_address_release(address);

    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    // The tests talk to this machine only.
    if (inet_pton(AF_INET, text, &where.sin_addr) != 1 || (ntohl(where.sin_addr.s_addr) >> 24) != 127) {
        // fd is still -1 here, so poll_once passes over the socket and reap has no descriptor to
        // close.
        s->error = "the test connector only reaches 127.0.0.0/8";
        return s;
    }
    s->fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // This connect blocks, so success or failure is known on return; the descriptor becomes
    // non-blocking only afterwards.
    if (::connect(s->fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        s->error = std::strerror(errno);
        return s;
    }
    int one = 1;
    setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(s->fd, F_SETFL, fcntl(s->fd, F_GETFL) | O_NONBLOCK);
    return s;
}

// Listeners bind the loopback address (or the one named, when it is a
// loopback one): the tests reach nothing else.
net_socket* posix_listen(const char* source_address, int32_t port, net_owner* owner, bool, int32_t)
{
    auto* s = new posix_socket;
    s->ops = &posix_ops;
    s->owner = owner;
    s->listening = true;
    sockets().push_back(s);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (source_address && inet_pton(AF_INET, source_address, &where.sin_addr) == 1 &&
        (ntohl(where.sin_addr.s_addr) >> 24) != 127)
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s->fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets a port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(s->fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(s->fd, 128) != 0) {
        s->error = std::strerror(errno);
        return s;
    }
    // Non-blocking, so that accept returns at once if the connection has vanished since the poll.
    fcntl(s->fd, F_SETFL, fcntl(s->fd, F_GETFL) | O_NONBLOCK);
    return s;
}

// An accepted connection starts frozen, as its owner expects.
net_socket* posix_adopt(net_os_socket accepted, net_owner* owner)
{
    auto* s = new posix_socket;
    s->ops = &posix_ops;
    s->owner = owner;
    s->fd = static_cast<int>(accepted);
    s->frozen = true;
    int one = 1;
    setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(s->fd, F_SETFL, fcntl(s->fd, F_GETFL) | O_NONBLOCK);
    sockets().push_back(s);
    return s;
}

void accept_one(posix_socket* s)
{
    int fd = ::accept(s->fd, nullptr, nullptr);
    if (fd < 0)
        return;
    s->depth++;
    // A nonzero answer refuses the connection and the descriptor is closed here; on 0 it is left
    // to the owner's side.
    if (s->owner->ops->on_accepting(s->owner, static_cast<net_os_socket>(fd)))
        ::close(fd);
    s->depth--;
}

void reap()
{
    auto& list = sockets();
    // The index moves on only when nothing was erased, because erasing shifts the next socket into
    // this place.
    for (size_t i = 0; i < list.size();) {
        posix_socket* s = list[i];
        if (s->closed && s->depth == 0) {
            if (s->fd >= 0)
                ::close(s->fd);
            delete s;
            list.erase(list.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    }
}

void deliver(posix_socket* s)
{
    char buffer[65536];
    // Takes at most 65536 bytes a round; poll reports the socket readable again while more is
    // waiting.
    ssize_t n = ::recv(s->fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    s->depth++;
    if (n > 0) {
        s->owner->ops->on_receive(s->owner, NET_DATA_NORMAL, buffer, static_cast<int32_t>(n));
    } else {
        // Set before the callback, so a poll run from inside it no longer includes this socket. An
        // orderly end (n is 0) is reported with a null text and code 0.
        s->hung_up = true;
        std::string error = n < 0 ? std::strerror(errno) : "";
        s->owner->ops->on_closing(s->owner, n < 0 ? error.c_str() : nullptr, n < 0 ? errno : 0, 0);
    }
    s->depth--;
}

void run_timers()
{
    // The signed difference survives the wrap of the 32-bit tick: due at 0xFFFFFFF0 and now at
    // 0x10 gives 32, so the timer is due.
    if (!timer_armed || static_cast<int32_t>(platform_tick_count() - timer_due) < 0)
        return;
    // Disarmed first, so that an arming made during the run is not wiped out afterwards.
    timer_armed = false;
    uint32_t next = 0;
    if (timer_run_due(timer_due, &next))
        posix_net_arm_timer(next);
}

void poll_once(int timeout_ms)
{
    std::vector<pollfd> fds;
    // Runs parallel to fds: which[i] is the socket behind fds[i].
    std::vector<posix_socket*> which;
    // Sockets made while events are handled wait for the next round.
    std::vector<posix_socket*> current = sockets();
    for (posix_socket* s : current) {
        if (s->closed || s->hung_up || s->fd < 0)
            continue;
        short events = 0;
        if (!s->frozen)
            events |= POLLIN;
        if (!s->pending.empty())
            events |= POLLOUT;
        fds.push_back({s->fd, events, 0});
        which.push_back(s);
    }
    if (timer_armed) {
        // Shortens the wait to the timer: due in 20 ms with a limit of 50 polls for 20, and an
        // overdue timer polls for 0.
        int32_t wait = static_cast<int32_t>(timer_due - platform_tick_count());
        if (wait < timeout_ms)
            timeout_ms = wait < 0 ? 0 : wait;
    }
    ::poll(fds.data(), fds.size(), timeout_ms);
    for (size_t i = 0; i < fds.size(); i++) {
        posix_socket* s = which[i];
        // A callback earlier in this round may have closed this socket.
        if (s->closed)
            continue;
        if (fds[i].revents & POLLOUT) {
            size_t before = s->pending.size();
            flush(s);
            if (s->pending.size() != before)
                s->owner->ops->on_sent(s->owner, static_cast<int32_t>(s->pending.size()));
        }
        if (s->listening) {
            if (!s->closed && (fds[i].revents & POLLIN))
                accept_one(s);
            continue;
        }
        // Checked afresh because on_sent may have closed or frozen the socket. A hangup on a
        // frozen socket is held back until it is thawed.
        if (!s->closed && !s->frozen && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            deliver(s);
    }
    run_timers();
    reap();
}

}  // namespace

void posix_net_install()
{
    net_install_connector(posix_connect);
    net_install_listener_seam(posix_listen, posix_adopt);
}

void posix_net_uninstall()
{
    for (posix_socket* s : sockets())
        s->closed = true;
    reap();
    timer_armed = false;
    net_install_connector(nullptr);
    net_install_listener_seam(nullptr, nullptr);
}

void posix_net_arm_timer(uint32_t due_tick)
{
    // There is one due tick; a later call replaces the earlier one.
    timer_armed = true;
    timer_due = due_tick;
}

bool posix_net_run_until(const std::function<bool()>& done, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before any event is served, so one that already holds succeeds even
    // with a timeout of 0.
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Slices of at most 50 ms get the condition looked at again even when no event arrives.
        poll_once(left.count() < 50 ? static_cast<int>(left.count()) : 50);
    }
    return true;
}

void posix_net_run_for(int milliseconds)
{
    // A condition that never holds makes the loop use up the whole time.
    posix_net_run_until([] { return false; }, milliseconds);
}
