// The native build's TCP layer: no sockets of its own. Connections,
// listeners and accepted connections go to the seam a test installed;
// without one they fail at once.
#include <new>

#include "network/net.h"
#include "network/net_test_seam.h"

namespace {

// Each thread has its own three hooks, so a test must install them on the thread that makes the
// network calls; elsewhere they stay null.
thread_local net_connector connector = nullptr;
thread_local net_listener_maker listener_maker = nullptr;
thread_local net_acceptor acceptor = nullptr;

struct failed_socket : net_socket {
    net_owner* owner;
    const char* error;
};

// A null owner changes nothing, so passing one just asks who the owner is.
net_owner* failed_swap_owner(net_socket* s, net_owner* owner)
{
    auto* f = static_cast<failed_socket*>(s);
    net_owner* previous = f->owner;
    if (owner)
        f->owner = owner;
    return previous;
}
void failed_close(net_socket* s) { delete static_cast<failed_socket*>(s); }
// The result is the count of bytes still queued: 0 says there is no backlog, although the bytes
// are dropped.
int32_t failed_write(net_socket*, const void*, int32_t) { return 0; }
void failed_flush(net_socket*) {}
void failed_set_context(net_socket*, void*) {}
void* failed_get_context(net_socket*) { return nullptr; }
void failed_freeze(net_socket*, bool) {}
const char* failed_error(net_socket* s) { return static_cast<failed_socket*>(s)->error; }

// The entries are positional; failed_write stands twice, for ordinary and for urgent writes.
const net_socket_ops failed_socket_ops = {
    failed_swap_owner, failed_close, failed_write, failed_write, failed_flush,
    failed_set_context, failed_get_context, failed_freeze, failed_error,
};

// The result is never null and the owner gets no callback: the caller learns of the failure from
// the error operation, and must still close the socket to free it.
net_socket* failed(net_owner* owner)
{
    auto* s = new failed_socket{};
    s->ops = &failed_socket_ops;
    s->owner = owner;
    s->error = net_error_text(NET_WSAENETDOWN);
    return s;
}

}  // namespace

void net_install_connector(net_connector c)
{
    connector = c;
}

// Both hooks are replaced together; a null for either brings back the failing socket for that call
// alone.
void net_install_listener_seam(net_listener_maker maker, net_acceptor accept)
{
    listener_maker = maker;
    acceptor = accept;
}

void net_startup() {}
void net_shutdown() {}

net_socket* net_connect(net_address* address, int32_t port, bool, bool, bool, bool, net_owner* owner)
{
    if (connector)
        return connector(address, port, owner);
    // The failed socket keeps no address, so it is released here; a connector receives it
    // unreleased.
    net_address_release(address);
    return failed(owner);
}

net_socket* net_listen(const char* source_address, int32_t port, net_owner* owner, bool local_host_only,
                       int32_t address_family)
{
    if (listener_maker)
        return listener_maker(source_address, port, owner, local_host_only, address_family);
    return failed(owner);
}

net_socket* net_adopt_accepted(net_os_socket accepted, net_owner* owner)
{
    if (acceptor)
        return acceptor(accepted, owner);
    return failed(owner);
}

int32_t net_handle_event(uintptr_t, uintptr_t)
{
    return 1;
}

void net_report_pending_errors() {}
void net_reenable_notifications() {}
