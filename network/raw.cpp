/*
 * Plugs one TCP connection into two tables. Received bytes come in through raw_owner_ops and go
 * straight to backend_connection_deliver; the session calls in through raw_backend_ops, and its
 * bytes go straight to the socket. The state, socket and backlog included, lives in the
 * backend_connection that raw_open creates and raw_release deletes.
 */
#include "network/raw.h"

#include "foundation/config/config.h"
#include "network/backend_connection.h"

namespace {

// The raw back end needs nothing beyond its connection.
using raw_backend = backend_connection;

// Urgent data has no meaning here: it reaches the terminal like the rest.
int32_t raw_on_receive(net_owner* owner, int32_t, const char* bytes, int32_t length)
{
    backend_connection_deliver(static_cast<raw_backend*>(owner), bytes, length);
    return 1;
}

const net_owner_ops raw_owner_ops = {backend_connection_on_log, backend_connection_on_closing, raw_on_receive,
                                     backend_connection_on_sent, nullptr};

constexpr int32_t RAW_FALLBACK_PORT = 23;

const char* raw_open(void*, void** instance, const session_config* config, const char* host, int32_t port,
                     char** real_host, bool nodelay, bool keepalive)
{
    auto* raw = new raw_backend{};
    // The callbacks are in place before connecting, so the connection never has an owner without
    // them. The instance is also handed out before the outcome is known, so a failed open still
    // leaves the caller an object for raw_release.
    raw->ops = &raw_owner_ops;
    *instance = raw;
    return backend_connect_host(raw, config, host, port, RAW_FALLBACK_PORT, false, true, real_host, nodelay,
                                keepalive);
}

void raw_release(void* instance)
{
    raw_backend* raw = backend_connection_of(instance);
    backend_connection_close(raw);
    delete raw;
}

int32_t raw_send_data(void* instance, const char* bytes, int32_t length)
{
    raw_backend* raw = backend_connection_of(instance);
    // Without a socket the bytes are dropped and nothing counts as queued; otherwise the result is
    // the backlog as it stands after this write.
    if (!raw->socket)
        return 0;
    backend_connection_write(raw, bytes, length);
    return raw->backlog;
}

// The line discipline edits and echoes locally unless the user says otherwise.
bool raw_line_option(void*, int32_t option)
{
    return option == LINE_OPTION_EDIT || option == LINE_OPTION_ECHO;
}

}  // namespace

const session_backend_ops raw_backend_ops = {
    .open = raw_open,
    .release = raw_release,
    .send_data = raw_send_data,
    .queued_bytes = backend_connection_queued_bytes,
    .is_connected = backend_connection_is_connected,
    .exit_status = backend_connection_exit_status,
    .line_option = raw_line_option,
    .output_drained = backend_connection_output_drained,
    .protocol_name = "raw",
    .protocol_code = PROTOCOL_RAW,
    .standard_port = 0,
};
