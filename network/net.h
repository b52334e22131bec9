// The network layer of a session thread: WinSock start-up, host-name lookup,
// and the socket and socket-owner interfaces with their TCP implementation.
//
// Sockets and owners are objects whose first field is their operations table;
// callers go through the table only (net_socket_write and friends are thin
// helpers for that). Everything here belongs to the session thread that made
// it; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Error texts -------------------------------------------------------------

// The message for a WinSock error code; every reported WinSock error uses it.
const char* net_error_text(int32_t code);

enum : int32_t {
    NET_WSAEINTR = 10004,
    NET_WSAEWOULDBLOCK = 10035,
    NET_WSAEADDRINUSE = 10048,
    NET_WSAENETDOWN = 10050,
    NET_WSAECONNABORTED = 10053,
    NET_WSAECONNRESET = 10054,
    NET_WSAECONNREFUSED = 10061,
    NET_WSAHOST_NOT_FOUND = 11001,
    NET_WSATRY_AGAIN = 11002,
};

// ---- Addresses ---------------------------------------------------------------

enum : int32_t {
    ADDRTYPE_UNSPEC = 0,
    ADDRTYPE_INET4 = 1,
    ADDRTYPE_INET6 = 2,
    ADDRTYPE_NAME = 3,
};

// A host-name lookup's result, reference-counted. `ai` is the platform's
// address list (owned); `addresses` holds IPv4 addresses in host order from a
// dotted literal or the old lookup path.
struct net_address {
    int32_t refcount;
    const char* error;
    int32_t resolved;
    void* ai;
    uint32_t* addresses;
    int32_t naddresses;
    char hostname[512];
};

struct net_address_step {
    void* ai;
    int32_t curraddr;
};

net_address* net_resolve(const char* host, char** canonical_name, int32_t address_family);
net_address* net_address_unresolved(const char* host);
net_address* net_address_unix(const char* path);
net_address* net_address_add_ref(net_address* address);
void net_address_release(net_address* address);
const char* net_address_error(const net_address* address);
net_address_step net_address_first(const net_address* address);
bool net_address_next(const net_address* address, net_address_step* step);
void net_address_text(const net_address* address, char* buffer, int32_t size);
int32_t net_address_kind(const net_address* address);
constexpr size_t NET_IPV4_ADDRESS_SIZE = 4;
constexpr size_t NET_IPV6_ADDRESS_SIZE = 16;
// The loopback addresses: 127.0.0.0/8 and ::1.
inline bool net_ipv4_is_loopback(uint32_t address_host_order)
{
    return (address_host_order >> 24) == 127;
}
inline constexpr unsigned char net_ipv6_loopback[NET_IPV6_ADDRESS_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                         0, 0, 0, 0, 0, 0, 0, 1};

// 4 bytes for ADDRTYPE_INET4, 16 for ADDRTYPE_INET6, network order.
void net_address_copy_raw(const net_address* address, unsigned char* buffer);
bool net_address_is_local(const net_address* address);
// Only the exact loopback names ("localhost", "::1") and dotted IPv4
// literals inside 127.0.0.0/8 count.
bool net_host_is_local(const char* host);
bool net_ipv4_is_local(uint32_t address_network_order);
int32_t net_service_port(const char* name);
char* net_local_host_name();

// A dotted-quad IPv4 literal (four decimal parts, each 0..255): the address in
// host order, or false.
bool net_parse_ipv4_literal(const char* text, uint32_t* address);

// ---- Socket and owner interfaces ----------------------------------------------

struct net_socket;
struct net_owner;

enum : int32_t {
    NET_LOG_CONNECTING = 0,
    NET_LOG_CONNECT_FAILED = 1,
};

enum : int32_t {
    NET_DATA_NORMAL = 0,
    NET_DATA_BEFORE_MARK = 1,
    NET_DATA_URGENT = 2,
};

// The WinSock socket value as the owner sees it in on_accepting.
using net_os_socket = uintptr_t;
constexpr net_os_socket NET_INVALID_SOCKET = ~static_cast<uintptr_t>(0);

struct net_socket_ops {
    net_owner* (*swap_owner)(net_socket* socket, net_owner* owner);
    void (*close_socket)(net_socket* socket);
    int32_t (*write_data)(net_socket* socket, const void* bytes, int32_t length);
    int32_t (*write_urgent)(net_socket* socket, const void* bytes, int32_t length);
    void (*flush_output)(net_socket* socket);
    void (*set_context)(net_socket* socket, void* context);
    void* (*get_context)(net_socket* socket);
    void (*freeze)(net_socket* socket, bool frozen);
    const char* (*error_text)(net_socket* socket);
};

struct net_owner_ops {
    void (*on_log)(net_owner* owner, int32_t kind, net_address* address, int32_t port, const char* error,
                   int32_t code);
    int32_t (*on_closing)(net_owner* owner, const char* error, int32_t code, bool calling_back);
    int32_t (*on_receive)(net_owner* owner, int32_t urgent, const char* bytes, int32_t length);
    void (*on_sent)(net_owner* owner, int32_t backlog);
    // True refuses the connection.
    bool (*on_accepting)(net_owner* owner, net_os_socket accepted);
    // An owner whose protocol has no urgent data takes urgent data kept in
    // line as ordinary data: its socket does not ask, on every read, whether
    // the bytes lie before the mark (a round trip to the system each time).
    bool ignores_urgent_mark;
};

struct net_socket {
    const net_socket_ops* ops;
};

struct net_owner {
    const net_owner_ops* ops;
};

inline net_owner* net_socket_swap_owner(net_socket* s, net_owner* owner) { return s->ops->swap_owner(s, owner); }
inline void net_socket_close(net_socket* s) { s->ops->close_socket(s); }
inline int32_t net_socket_write(net_socket* s, const void* bytes, int32_t length)
{
    return s->ops->write_data(s, bytes, length);
}
inline int32_t net_socket_write_urgent(net_socket* s, const void* bytes, int32_t length)
{
    return s->ops->write_urgent(s, bytes, length);
}
inline void net_socket_flush(net_socket* s) { s->ops->flush_output(s); }
inline void net_socket_freeze(net_socket* s, bool frozen) { s->ops->freeze(s, frozen); }
inline const char* net_socket_error(net_socket* s) { return s->ops->error_text(s); }

// ---- TCP ------------------------------------------------------------------------

// Start-up and shut-down of the calling session thread's network layer.
void net_startup();
void net_shutdown();

net_socket* net_connect(net_address* address, int32_t port, bool privport, bool oobinline, bool nodelay,
                        bool keepalive, net_owner* owner);
net_socket* net_listen(const char* source_address, int32_t port, net_owner* owner, bool local_host_only,
                       int32_t address_family);
net_socket* net_adopt_accepted(net_os_socket accepted, net_owner* owner);
int32_t net_handle_event(uintptr_t os_socket, uintptr_t event_word);
void net_report_pending_errors();
void net_reenable_notifications();

// Where the entropy gatherer wants the network layer's timing samples (send
// results, read results, event words). The gatherer installs it for the
// calling thread; null removes it, and without one samples are dropped.
using net_noise_sink = void (*)(uint32_t sample);
void net_install_noise_sink(net_noise_sink sink);
void net_noise_sample(uint32_t sample);
