// TCP sockets on WinSock with asynchronous selection: every network event of
// a socket arrives as WM_SOCKET_EVENT at the session window, and
// net_handle_event acts on it and calls the socket's owner.
#include <cstring>
#include <new>

#include "foundation/byte_queue.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/tree234.h"
#include "foundation/wire.h"
#include "network/net.h"
#include "network/net_test_seam.h"
#include "network/winsock_win32.h"

namespace {

constexpr UINT WM_SOCKET_EVENT = 0x8005;
constexpr int RECEIVE_BUFFER = 20480;
// A read event takes what the host has sent so far rather than one buffer of
// it: each read, and each return to the message loop for the next
// notification, is a round trip to the system's socket layer (under Wine to
// its server), which a flood of output would otherwise pay every 20 KB. Once
// a read fills the stack buffer the event reads on into a larger one; it
// stops when a read leaves room (the socket is empty), when the owner froze
// or closed the socket, or after READ_BUDGET_MS, so that the session still
// draws and answers its window while a host sends faster than it is shown.
// A socket that once filled the stack buffer keeps the larger one for its
// life and reads into it from the start of each event: a flood comes in
// many events, and a buffer made and dropped per event is a fresh mapping
// of memory each time. A megabyte: a forwarded flood's every read costs
// three round trips to the Wine server, and the same again to write it on.
constexpr int LARGE_RECEIVE_BUFFER = 1048576;
constexpr uint32_t READ_BUDGET_MS = 10;
// A host program writing to its terminal fast sends what its pty held at
// each moment, often a kilobyte an SSH packet; read as it comes, every piece
// costs a notification and a read, each a round trip to the system's socket
// layer. When a read leaves room within STREAM_GAP_MS of another that did,
// output is streaming in small pieces: the event waits STREAM_PAUSE_MS and
// reads on, taking what came meanwhile in one read (a hundred megabytes of
// `cat` over SSH: a third of the reads, half the processor time). A lone
// piece, such as a key's echo, is read at once; the wait adds no more than
// a pause to a stream, and READ_BUDGET_MS still ends the event.
constexpr uint32_t STREAM_GAP_MS = 1;
constexpr DWORD STREAM_PAUSE_MS = 1;

struct tcp_socket : net_socket {
    const char* error;
    SOCKET os_socket;
    net_owner* owner;
    void* context;
    byte_queue output_data;
    int writable;
    int frozen;
    int frozen_readable;
    int localhost_only;
    char oobdata;
    int sending_oob;
    bool oobinline, nodelay, keepalive, privport;
    net_address* addr;
    net_address_step step;
    int port;
    int pending_error;
    tcp_socket* parent;
    tcp_socket* child;
    char* large_buffer;  // LARGE_RECEIVE_BUFFER bytes once a read filled the stack buffer
    uint32_t last_short_read;  // tick of the last read that left room in its buffer

    bool registered;
    // An owner may close its socket from inside one of its callbacks; the
    // record then outlives the call and is freed once it returns.
    int callback_depth;
    bool closed;
};

thread_local counted_tree* net_socket_set = nullptr;
thread_local net_connector installed_connector = nullptr;
thread_local net_listener_maker installed_listener_maker = nullptr;
thread_local net_acceptor installed_acceptor = nullptr;

const winsock_entry_points& ws()
{
    return winsock();
}

int compare_sockets(const void* key, const void* element)
{
    auto* a = static_cast<const tcp_socket*>(key);
    auto* b = static_cast<const tcp_socket*>(element);
    if (a->os_socket != b->os_socket)
        return a->os_socket < b->os_socket ? -1 : 1;
    if (a != b)
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
    return 0;
}

int compare_socket_value(const void* key, const void* element)
{
    SOCKET value = *static_cast<const SOCKET*>(key);
    SOCKET other = static_cast<const tcp_socket*>(element)->os_socket;
    return value < other ? -1 : value > other ? 1 : 0;
}

void register_socket(tcp_socket* s)
{
    if (!s->registered && net_socket_set) {
        insert234(net_socket_set, s);
        s->registered = true;
    }
}

void unregister_socket(tcp_socket* s)
{
    if (s->registered && net_socket_set)
        remove234(net_socket_set, s);
    s->registered = false;
}

const char* select_notifications(SOCKET socket, bool on)
{
    HWND window = static_cast<HWND>(frontend_session_window());
    if (!window)
        return on ? "Network error: no window for socket notifications" : nullptr;
    long events = on ? (FD_CONNECT | FD_READ | FD_WRITE | FD_OOB | FD_CLOSE | FD_ACCEPT) : 0;
    if (ws().p_WSAAsyncSelect(socket, window, WM_SOCKET_EVENT, events) == SOCKET_ERROR)
        return net_error_text(ws().p_WSAGetLastError());
    return nullptr;
}

tcp_socket* new_record(net_owner* owner);
void free_record(tcp_socket* s);

void enter(tcp_socket* s)
{
    s->callback_depth++;
}

// False when the owner closed the socket during the call.
bool leave(tcp_socket* s)
{
    if (--s->callback_depth == 0 && s->closed) {
        free_record(s);
        return false;
    }
    return !s->closed;
}

int call_on_closing(tcp_socket* s, const char* text, int code)
{
    enter(s);
    int result = s->owner->ops->on_closing(s->owner, text, code, false);
    leave(s);
    return result;
}

void call_on_log(tcp_socket* s, int kind, const char* text, int code)
{
    enter(s);
    s->owner->ops->on_log(s->owner, kind, s->addr, s->port, text, code);
    leave(s);
}

// ---- Sending -------------------------------------------------------------------

// Every call of the socket is a round trip to the system (under Wine, to its
// server): the queue goes out in as few calls as the socket takes, up to this
// many blocks each.
constexpr int SEND_PIECES = 256;

// Hands the buffers to the socket in one call. Returns the bytes it took;
// 0 once it takes no more: it would block (FD_WRITE resumes), or it failed,
// which is this socket's end: its owner hears of it from
// net_report_pending_errors, never from inside its own write (a zero result,
// or a failure without a WinSock code, counts as one).
int32_t send_buffers(tcp_socket* s, WSABUF* buffers, DWORD count, int flags)
{
    int result;
    DWORD sent = 0;
    if (ws().p_WSASend) {
        result = ws().p_WSASend(s->os_socket, buffers, count, &sent, static_cast<DWORD>(flags), nullptr, nullptr);
        if (result == 0)
            result = static_cast<int>(sent);
    } else {
        result = ws().p_send(s->os_socket, buffers[0].buf, static_cast<int>(buffers[0].len), flags);
    }
    net_noise_sample(static_cast<uint32_t>(result));
    if (result > 0)
        return result;
    int error = result < 0 ? ws().p_WSAGetLastError() : 0;
    s->writable = 0;
    if (result >= 0 || error != WSAEWOULDBLOCK)
        s->pending_error = error >= WSABASEERR ? error : WSAECONNABORTED;
    return 0;
}

void try_send(tcp_socket* s)
{
    while (s->writable && s->sending_oob) {
        WSABUF urgent{1, &s->oobdata};
        if (send_buffers(s, &urgent, 1, MSG_OOB) > 0)
            s->sending_oob = 0;
    }
    while (s->writable && byte_queue_size(&s->output_data) > 0) {
        byte_queue_piece pieces[SEND_PIECES];
        WSABUF buffers[SEND_PIECES];
        int32_t count = byte_queue_pieces(&s->output_data, pieces, SEND_PIECES);
        for (int32_t i = 0; i < count; i++)
            buffers[i] = {static_cast<ULONG>(pieces[i].length),
                          reinterpret_cast<char*>(const_cast<unsigned char*>(pieces[i].bytes))};
        byte_queue_consume(&s->output_data, send_buffers(s, buffers, static_cast<DWORD>(count), 0));
    }
}

// ---- Connecting -------------------------------------------------------------------

// The highest privileged port: a privileged connection takes the highest
// free one below 1024 (the rlogin server trusts only those).
constexpr int PRIVILEGED_PORT_TOP = 1023;

void set_socket_options(tcp_socket* s)
{
    int one = 1;
    if (s->oobinline)
        ws().p_setsockopt(s->os_socket, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<char*>(&one), sizeof one);
    if (s->nodelay)
        ws().p_setsockopt(s->os_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&one), sizeof one);
    if (s->keepalive)
        ws().p_setsockopt(s->os_socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&one), sizeof one);
}

// Binds the local end: any port, or for a privileged connection the highest
// free privileged one. Returns the WinSock error, or 0.
int bind_local_end(tcp_socket* s, int family)
{
    sockaddr_storage local{};
    int local_length;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&local);
        a->sin6_family = AF_INET6;
        local_length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&local);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = ws().p_htonl(INADDR_ANY);
        local_length = sizeof *a;
    }
    int local_port = s->privport ? PRIVILEGED_PORT_TOP : 0;
    for (;;) {
        if (family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = ws().p_htons(static_cast<u_short>(local_port));
        else
            reinterpret_cast<sockaddr_in*>(&local)->sin_port = ws().p_htons(static_cast<u_short>(local_port));
        if (ws().p_bind(s->os_socket, reinterpret_cast<sockaddr*>(&local), local_length) == 0)
            return 0;
        int error = ws().p_WSAGetLastError();
        if (!s->privport || error != WSAEADDRINUSE || local_port == 1)
            return error;
        local_port--;
    }
}

// The address of the current attempt with the port.
int remote_end(const tcp_socket* s, const ADDRINFOA* ai, sockaddr_storage* remote)
{
    if (ai && ai->ai_family == AF_INET6) {
        std::memcpy(remote, ai->ai_addr, sizeof(sockaddr_in6));
        reinterpret_cast<sockaddr_in6*>(remote)->sin6_port = ws().p_htons(static_cast<u_short>(s->port));
        return sizeof(sockaddr_in6);
    }
    if (ai) {
        std::memcpy(remote, ai->ai_addr, sizeof(sockaddr_in));
        reinterpret_cast<sockaddr_in*>(remote)->sin_port = ws().p_htons(static_cast<u_short>(s->port));
        return sizeof(sockaddr_in);
    }
    auto* a = reinterpret_cast<sockaddr_in*>(remote);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = ws().p_htonl(s->addr->addresses[s->step.curraddr]);
    a->sin_port = ws().p_htons(static_cast<u_short>(s->port));
    return sizeof *a;
}

// Starts the non-blocking connect. Returns the WinSock error (1 with
// *select_error set when notifications could not be selected), or 0.
int start_connect(tcp_socket* s, const ADDRINFOA* ai, const char** select_error)
{
    sockaddr_storage remote{};
    int remote_length = remote_end(s, ai, &remote);
    *select_error = select_notifications(s->os_socket, true);
    if (*select_error)
        return 1;
    if (ws().p_connect(s->os_socket, reinterpret_cast<sockaddr*>(&remote), remote_length) == 0) {
        s->writable = 1;
        return 0;
    }
    int error = ws().p_WSAGetLastError();
    return error == WSAEWOULDBLOCK ? 0 : error;
}

int try_connect(tcp_socket* s)
{
    if (s->os_socket != INVALID_SOCKET) {
        select_notifications(s->os_socket, false);
        ws().p_closesocket(s->os_socket);
        s->os_socket = INVALID_SOCKET;
    }
    call_on_log(s, NET_LOG_CONNECTING, nullptr, 0);
    if (s->closed)
        return 0;

    ADDRINFOA* ai = static_cast<ADDRINFOA*>(s->step.ai);
    int family = !s->addr->resolved ? AF_UNSPEC : ai ? ai->ai_family : AF_INET;
    unregister_socket(s);

    int error = 0;
    const char* select_error = nullptr;
    s->os_socket = ws().p_socket(family, SOCK_STREAM, 0);
    if (s->os_socket == INVALID_SOCKET) {
        error = ws().p_WSAGetLastError();
    } else {
        set_socket_options(s);
        error = bind_local_end(s, family);
        if (error == 0)
            error = start_connect(s, ai, &select_error);
    }

    register_socket(s);
    if (error) {
        s->error = select_error ? select_error : net_error_text(error);
        call_on_log(s, NET_LOG_CONNECT_FAILED, s->error, error);
    }
    return error;
}

// ---- Socket operations ------------------------------------------------------------------

tcp_socket* as_tcp(net_socket* s)
{
    return static_cast<tcp_socket*>(s);
}

net_owner* tcp_swap_owner(net_socket* socket, net_owner* owner)
{
    tcp_socket* s = as_tcp(socket);
    net_owner* previous = s->owner;
    if (owner)
        s->owner = owner;
    return previous;
}

void tcp_close(net_socket* socket)
{
    tcp_socket* s = as_tcp(socket);
    if (s->closed)
        return;
    if (s->child) {
        tcp_close(s->child);
        s->child = nullptr;
    }
    unregister_socket(s);
    if (s->os_socket != INVALID_SOCKET) {
        select_notifications(s->os_socket, false);
        ws().p_closesocket(s->os_socket);
        s->os_socket = INVALID_SOCKET;
    }
    net_address_release(s->addr);
    s->addr = nullptr;
    s->closed = true;
    if (s->callback_depth == 0)
        free_record(s);
}

int32_t tcp_write(net_socket* socket, const void* bytes, int32_t length)
{
    tcp_socket* s = as_tcp(socket);
    const char* rest = static_cast<const char*>(bytes);
    // Nothing waiting before them: the bytes go to the socket from where they
    // are, and only what it does not take is queued.
    if (s->writable && !s->sending_oob && byte_queue_size(&s->output_data) == 0 && length > 0) {
        WSABUF whole{static_cast<ULONG>(length), const_cast<char*>(rest)};
        int32_t sent = send_buffers(s, &whole, 1, 0);
        rest += sent;
        length -= sent;
    }
    byte_queue_add(&s->output_data, rest, length);
    if (s->writable)
        try_send(s);
    return byte_queue_size(&s->output_data);
}

int32_t tcp_write_urgent(net_socket* socket, const void* bytes, int32_t length)
{
    tcp_socket* s = as_tcp(socket);
    // The urgent buffer holds one byte; a longer write sends its first byte.
    byte_queue_clear(&s->output_data);
    if (length <= 0)
        return s->sending_oob;
    s->oobdata = *static_cast<const char*>(bytes);
    s->sending_oob = 1;
    if (s->writable)
        try_send(s);
    return s->sending_oob;
}

void tcp_flush(net_socket*) {}

void tcp_set_context(net_socket* socket, void* context)
{
    as_tcp(socket)->context = context;
}

void* tcp_get_context(net_socket* socket)
{
    return as_tcp(socket)->context;
}

void tcp_freeze(net_socket* socket, bool flag)
{
    tcp_socket* s = as_tcp(socket);
    if (s->frozen == flag)
        return;
    s->frozen = flag;
    if (!flag && s->os_socket != INVALID_SOCKET) {
        select_notifications(s->os_socket, true);
        if (s->frozen_readable) {
            // Peeking makes WinSock post FD_READ for the waiting data anew.
            char c;
            ws().p_recv(s->os_socket, &c, 1, MSG_PEEK);
        }
    }
    s->frozen_readable = 0;
}

const char* tcp_error_text(net_socket* socket)
{
    return as_tcp(socket)->error;
}

const net_socket_ops tcp_client_socket_ops = {
    tcp_swap_owner, tcp_close, tcp_write, tcp_write_urgent, tcp_flush,
    tcp_set_context, tcp_get_context, tcp_freeze, tcp_error_text,
};
const net_socket_ops tcp_listener_socket_ops = tcp_client_socket_ops;
const net_socket_ops tcp_accepted_socket_ops = tcp_client_socket_ops;

tcp_socket* new_record(net_owner* owner)
{
    auto* s = new tcp_socket{};
    s->ops = &tcp_client_socket_ops;
    s->os_socket = INVALID_SOCKET;
    s->owner = owner;
    byte_queue_init(&s->output_data);
    return s;
}

void free_record(tcp_socket* s)
{
    byte_queue_clear(&s->output_data);
    checked_free(s->large_buffer);
    delete s;
}

bool ipv6_peer_is_loopback(const sockaddr_in6* peer)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&peer->sin6_addr);
    if (std::memcmp(a, net_ipv6_loopback, NET_IPV6_ADDRESS_SIZE) == 0)
        return true;
    // An IPv4 peer mapped into IPv6 (::ffff:a.b.c.d) is local when its IPv4
    // address is.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a, mapped, sizeof mapped) == 0 && net_ipv4_is_loopback(wire_load_u32(a + sizeof mapped));
}

int handle_accept(tcp_socket* s)
{
    char buffer[128] = {};
    int length = sizeof buffer;
    SOCKET accepted = ws().p_accept(s->os_socket, reinterpret_cast<sockaddr*>(buffer), &length);
    // Nothing to hand over: a failed or would-block accept leaves the
    // listener as it was.
    if (accepted == INVALID_SOCKET)
        return 1;
    auto* peer = reinterpret_cast<sockaddr*>(buffer);
    bool refuse = false;
    if (s->localhost_only) {
        if (peer->sa_family == AF_INET) {
            refuse = !net_ipv4_is_local(reinterpret_cast<sockaddr_in*>(buffer)->sin_addr.s_addr);
        } else if (peer->sa_family == AF_INET6) {
            refuse = !ipv6_peer_is_loopback(reinterpret_cast<sockaddr_in6*>(buffer));
        } else {
            refuse = true;
        }
    }
    if (refuse) {
        ws().p_closesocket(accepted);
        return 1;
    }
    enter(s);
    int result = s->owner->ops->on_accepting(s->owner, static_cast<net_os_socket>(accepted));
    leave(s);
    if (result != 0)
        ws().p_closesocket(accepted);
    return 1;
}

enum class read_result {
    ended,      // nothing read, or the owner closed or froze the socket
    filled,     // the buffer is full: the socket may hold more
    left_room,  // data read, the socket is empty for now
};

// One read into `buffer`, handed to the owner; `*outcome` tells whether
// reading on may find more.
int read_once(tcp_socket* s, int flags, int urgent_kind, char* buffer, int size, read_result* outcome)
{
    *outcome = read_result::ended;
    int result = ws().p_recv(s->os_socket, buffer, size, flags);
    net_noise_sample(static_cast<uint32_t>(result));
    if (result > 0) {
        enter(s);
        int answer = s->owner->ops->on_receive(s->owner, urgent_kind, buffer, result);
        if (leave(s) && !s->frozen)
            *outcome = result == size ? read_result::filled : read_result::left_room;
        return answer;
    }
    if (result < 0) {
        int error = ws().p_WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return 1;
        return call_on_closing(s, net_error_text(error), error);
    }
    if (flags & MSG_OOB)
        return call_on_closing(s, "Internal networking trouble", 0);
    return call_on_closing(s, nullptr, 0);
}

int handle_read(tcp_socket* s, int flags, int urgent_kind)
{
    char buffer[RECEIVE_BUFFER];
    read_result outcome;
    return read_once(s, flags, urgent_kind, buffer, sizeof buffer, &outcome);
}

tcp_socket* listen_one(const char* source, int port, net_owner* owner, int local_only, int address_family)
{
    tcp_socket* s = new_record(owner);
    s->ops = &tcp_listener_socket_ops;
    s->localhost_only = local_only;
    int family = address_family == ADDRTYPE_INET6 ? AF_INET6 : AF_INET;
    SOCKET socket = ws().p_socket(family, SOCK_STREAM, 0);
    if (socket == INVALID_SOCKET) {
        s->error = net_error_text(ws().p_WSAGetLastError());
        return s;
    }
    int one = 1;
    ws().p_setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&one), sizeof one);

    sockaddr_storage local{};
    int local_length;
    if (family == AF_INET6) {
        // An IPv6 listener serves IPv6 only: its IPv4 twin has its own rules.
        ws().p_setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&one), sizeof one);
        auto* a = reinterpret_cast<sockaddr_in6*>(&local);
        a->sin6_family = AF_INET6;
        if (local_only)
            a->sin6_addr.s6_addr[15] = 1;
        a->sin6_port = ws().p_htons(static_cast<u_short>(port));
        local_length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&local);
        a->sin_family = AF_INET;
        unsigned long given = source ? ws().p_inet_addr(source) : INADDR_NONE;
        if (given != INADDR_NONE) {
            a->sin_addr.s_addr = given;
            s->localhost_only = net_ipv4_is_loopback(ws().p_ntohl(given));
        } else {
            a->sin_addr.s_addr = ws().p_htonl(local_only ? INADDR_LOOPBACK : INADDR_ANY);
        }
        a->sin_port = ws().p_htons(static_cast<u_short>(port));
        local_length = sizeof *a;
    }

    const char* failure = nullptr;
    if (ws().p_bind(socket, reinterpret_cast<sockaddr*>(&local), local_length) == SOCKET_ERROR ||
        ws().p_listen(socket, SOMAXCONN) == SOCKET_ERROR)
        failure = net_error_text(ws().p_WSAGetLastError());
    else
        failure = select_notifications(socket, true);
    if (failure) {
        ws().p_closesocket(socket);
        s->error = failure;
        return s;
    }
    s->os_socket = socket;
    register_socket(s);
    return s;
}

}  // namespace

void net_install_connector(net_connector connector)
{
    installed_connector = connector;
}

void net_install_listener_seam(net_listener_maker listener_maker, net_acceptor acceptor)
{
    installed_listener_maker = listener_maker;
    installed_acceptor = acceptor;
}

void tcp_socket_set_create()
{
    if (!net_socket_set)
        net_socket_set = create234(compare_sockets);
}

void tcp_socket_set_close_all()
{
    if (!net_socket_set)
        return;
    for (int i = 0; auto* s = static_cast<tcp_socket*>(item234(net_socket_set, i)); i++) {
        ws().p_closesocket(s->os_socket);
        s->os_socket = INVALID_SOCKET;
        s->registered = false;
    }
    destroy234(net_socket_set);
    net_socket_set = nullptr;
}

net_socket* net_connect(net_address* address, int32_t port, bool privport, bool oobinline, bool nodelay,
                        bool keepalive, net_owner* owner)
{
    if (installed_connector)
        return installed_connector(address, port, owner);
    tcp_socket* s = new_record(owner);
    s->oobinline = oobinline;
    s->nodelay = nodelay;
    s->keepalive = keepalive;
    s->privport = privport;
    s->port = port;
    s->addr = address;
    s->step = net_address_first(address);
    // The owner cannot close a socket it has not received yet; the bracket
    // only keeps its log callbacks from freeing the record.
    s->callback_depth++;
    int error;
    do {
        s->error = nullptr;
        error = try_connect(s);
    } while (error && net_address_next(s->addr, &s->step));
    s->callback_depth--;
    return s;
}

net_socket* net_listen(const char* source_address, int32_t port, net_owner* owner, bool local_host_only,
                       int32_t address_family)
{
    if (installed_listener_maker)
        return installed_listener_maker(source_address, port, owner, local_host_only, address_family);
    tcp_socket* s = listen_one(source_address, port, owner, local_host_only, address_family);
    if (s->error || address_family != ADDRTYPE_UNSPEC)
        return s;
    // The IPv6 twin is exactly as local as the IPv4 listener turned out to
    // be. A listener bound to one foreign IPv4 address gets no twin: an
    // all-addresses IPv6 socket would serve far more than was asked.
    unsigned long given = source_address ? ws().p_inet_addr(source_address) : INADDR_NONE;
    if (given != INADDR_NONE && given != ws().p_htonl(INADDR_ANY) && !s->localhost_only)
        return s;
    tcp_socket* twin = listen_one(nullptr, port, owner, s->localhost_only, ADDRTYPE_INET6);
    if (twin->error) {
        free_record(twin);
        return s;
    }
    twin->parent = s;
    s->child = twin;
    return s;
}

net_socket* net_adopt_accepted(net_os_socket accepted, net_owner* owner)
{
    if (installed_acceptor)
        return installed_acceptor(accepted, owner);
    tcp_socket* s = new_record(owner);
    s->ops = &tcp_accepted_socket_ops;
    s->writable = 1;
    s->frozen = 1;
    if (accepted == NET_INVALID_SOCKET) {
        s->error = net_error_text(ws().p_WSAGetLastError());
        return s;
    }
    s->os_socket = static_cast<SOCKET>(accepted);
    if (const char* failure = select_notifications(s->os_socket, true)) {
        s->error = failure;
        return s;
    }
    register_socket(s);
    return s;
}

namespace {

// An error on a connecting socket moves on to the next address; an error
// that is left, or one on a connected socket, ends the connection.
int32_t handle_event_error(tcp_socket* s, int error)
{
    if (s->addr) {
        enter(s);
        call_on_log(s, NET_LOG_CONNECT_FAILED, net_error_text(error), error);
        while (!s->closed && net_address_next(s->addr, &s->step)) {
            s->error = nullptr;
            error = try_connect(s);
            if (!error)
                break;
        }
        if (!leave(s))
            return 1;
    }
    if (error)
        return call_on_closing(s, net_error_text(error), error);
    return 1;
}

// After a read that left room: whether output is streaming in small pieces,
// having waited for more of it if so.
bool pause_for_stream(tcp_socket* s)
{
    uint32_t now = platform_tick_count();
    bool streaming = now - s->last_short_read <= STREAM_GAP_MS;
    s->last_short_read = now;
    if (streaming)
        Sleep(STREAM_PAUSE_MS);
    return streaming;
}

int32_t handle_readable(tcp_socket* s)
{
    if (s->frozen) {
        s->frozen_readable = 1;
        return 1;
    }
    char first[RECEIVE_BUFFER];
    char* buffer = s->large_buffer ? s->large_buffer : first;
    int size = s->large_buffer ? LARGE_RECEIVE_BUFFER : RECEIVE_BUFFER;
    const uint32_t started = platform_tick_count();
    for (;;) {
        // Urgent data kept in line: each read says whether it lies before
        // the mark, for an owner that tells the two apart.
        int at_mark = 1;
        if (s->oobinline && !s->owner->ops->ignores_urgent_mark) {
            u_long mark = 1;
            ws().p_ioctlsocket(s->os_socket, SIOCATMARK, &mark);
            at_mark = mark != 0;
        }
        read_result outcome;
        int answer = read_once(s, 0, at_mark ? NET_DATA_NORMAL : NET_DATA_BEFORE_MARK, buffer, size, &outcome);
        bool more = outcome == read_result::filled || (outcome == read_result::left_room && pause_for_stream(s));
        if (!more || platform_tick_count() - started >= READ_BUDGET_MS)
            return answer;
        if (outcome != read_result::filled)
            continue;
        if (!s->large_buffer)
            s->large_buffer = checked_alloc_array<char>(LARGE_RECEIVE_BUFFER);
        buffer = s->large_buffer;
        size = LARGE_RECEIVE_BUFFER;
    }
}

int32_t handle_writable(tcp_socket* s)
{
    s->writable = 1;
    int before = byte_queue_size(&s->output_data) + s->sending_oob;
    try_send(s);
    int after = byte_queue_size(&s->output_data) + s->sending_oob;
    if (after < before) {
        enter(s);
        s->owner->ops->on_sent(s->owner, after);
        leave(s);
    }
    return 1;
}

// The peer closed: what is still unread is delivered first, also while the
// socket is frozen.
int32_t handle_close(tcp_socket* s)
{
    enter(s);
    int result = 1;
    while (!s->closed) {
        char buffer[RECEIVE_BUFFER];
        int n = ws().p_recv(s->os_socket, buffer, sizeof buffer, 0);
        if (n > 0) {
            s->owner->ops->on_receive(s->owner, NET_DATA_NORMAL, buffer, n);
            continue;
        }
        if (n == 0) {
            result = s->owner->ops->on_closing(s->owner, nullptr, 0, false);
            break;
        }
        int failure = ws().p_WSAGetLastError();
        if (failure != WSAEWOULDBLOCK)
            result = s->owner->ops->on_closing(s->owner, net_error_text(failure), failure, false);
        break;
    }
    leave(s);
    return result;
}

}  // namespace

int32_t net_handle_event(uintptr_t os_socket, uintptr_t event_word)
{
    if (!net_socket_set)
        return 1;
    SOCKET value = static_cast<SOCKET>(os_socket);
    auto* s = static_cast<tcp_socket*>(find234(net_socket_set, &value, compare_socket_value));
    if (!s || s->closed)
        return 1;
    int event = static_cast<int>(event_word & 0xFFFF);
    int error = static_cast<int>((event_word >> 16) & 0xFFFF);
    if (error)
        return handle_event_error(s, error);

    net_noise_sample(static_cast<uint32_t>(event_word));
    // Urgent data kept in line is read as ordinary data: a recv with MSG_OOB
    // then fails, yet Wine still posts FD_OOB for it.
    if (event == FD_OOB && s->oobinline)
        event = FD_READ;
    switch (event) {
    case FD_READ:
        return handle_readable(s);
    case FD_WRITE:
        return handle_writable(s);
    case FD_OOB:
        return handle_read(s, MSG_OOB, NET_DATA_URGENT);
    case FD_ACCEPT:
        return handle_accept(s);
    case FD_CONNECT:
        s->writable = 1;
        net_address_release(s->addr);
        s->addr = nullptr;
        return 1;
    case FD_CLOSE:
        return handle_close(s);
    }
    return 1;
}

void net_report_pending_errors()
{
    if (!net_socket_set)
        return;
    for (bool found = true; found;) {
        found = false;
        for (int i = 0; auto* s = static_cast<tcp_socket*>(item234(net_socket_set, i)); i++) {
            if (!s->pending_error || s->closed)
                continue;
            int code = s->pending_error;
            s->pending_error = 0;
            call_on_closing(s, net_error_text(code), code);
            found = true;
            break;
        }
    }
}

void net_reenable_notifications()
{
    if (!net_socket_set)
        return;
    for (int i = 0; auto* s = static_cast<tcp_socket*>(item234(net_socket_set, i)); i++)
        if (!s->frozen)
            select_notifications(s->os_socket, true);
}
