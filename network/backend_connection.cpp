/*
 * Runs the single socket behind a session: looks up the host, opens the connection, passes bytes
 * each way and reports events to the frontend. A null socket in backend_connection means not
 * connected, and writing, throttling and closing then do nothing. Incoming bytes go to the
 * frontend, whose returned backlog decides whether the socket is frozen; a later drain report can
 * thaw it. The functions taking a net_owner or an instance pointer recover the connection and act
 * on it.
 */
#include "network/backend_connection.h"

#include <cstring>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "network/proxy.h"

namespace {

const char* address_family_note(int32_t family)
{
    switch (family) {
    case ADDRTYPE_INET4: return " (IPv4)";
    case ADDRTYPE_INET6: return " (IPv6)";
    default: return "";
    }
}

}  // namespace

// Returns null on success or an error text. The steps depend on each other: the lookup fills
// *real_host, which open_connection then needs.
const char* backend_connect_host(backend_connection* connection, const session_config* config, const char* host,
                                 int32_t port, int32_t standard_port, bool privport, bool oobinline,
                                 char** real_host, bool nodelay, bool keepalive)
{
    char* line = format_string("Looking up host \"%s\"%s", host, address_family_note(config->AddressFamily));
    frontend_event_log_add(line);
    checked_free(line);

    net_address* address = lookup_host(host, port, real_host, config, config->AddressFamily);
    if (const char* error = net_address_error(address)) {
        // On this path the address never reaches open_connection, so its reference is dropped
        // here.
        net_address_release(address);
        return error;
    }
    // A negative port asks for the protocol's standard one: -1 with a standard port of 23 connects
    // to 23. The lookup above still sees the negative value.
    if (port < 0)
        port = standard_port;
    connection->socket = open_connection(address, *real_host, port, privport, oobinline, nodelay, keepalive,
                                         connection, config);
    if (const char* error = net_socket_error(connection->socket))
        return error;

    // Replaces the name the caller gets back, and only after the connection was opened with the
    // real one. A port is cut off at the last colon, so example.com:22 becomes example.com.
    if (config->LogHost[0]) {
        checked_free(*real_host);
        *real_host = copy_string(config->LogHost);
        if (char* colon = std::strrchr(*real_host, ':'))
            *colon = '\0';
    }
    return nullptr;
}

// The socket is cleared before the frontend is told, so code run from there already sees the
// connection as gone. A second call does not announce the closing again. A null error is an
// ordinary end and reports no failure.
void backend_connection_lost(backend_connection* connection, const char* error)
{
    if (connection->socket) {
        net_socket_close(connection->socket);
        connection->socket = nullptr;
        frontend_connection_closed();
    }
    if (error) {
        frontend_event_log_add(error);
        frontend_connection_error(error);
    }
}

// Closes without telling the frontend, unlike backend_connection_lost.
void backend_connection_close(backend_connection* connection)
{
    if (connection->socket) {
        net_socket_close(connection->socket);
        connection->socket = nullptr;
    }
}

void backend_connection_write(backend_connection* connection, const void* bytes, int32_t length)
{
    // Bytes written after the socket is gone are dropped. Otherwise the return value replaces the
    // backlog that backend_connection_queued_bytes reports.
    if (connection->socket)
        connection->backlog = net_socket_write(connection->socket, bytes, length);
}

void backend_connection_deliver(backend_connection* connection, const char* bytes, int32_t length)
{
    backend_connection_throttle(connection, frontend_host_output(0, bytes, length));
}

void backend_connection_throttle(backend_connection* connection, int32_t terminal_backlog)
{
    // The same call freezes and thaws: a backlog above the limit stops reading, and one at or
    // below it lets reading go on.
    if (connection->socket)
        net_socket_freeze(connection->socket, terminal_backlog > TERMINAL_BACKLOG_LIMIT);
}

void backend_log_connection(int32_t kind, net_address* address, int32_t port, const char* error)
{
    char text[256];
    net_address_text(address, text, sizeof text);
    // Every kind but NET_LOG_CONNECTING is logged as a failure. A null error becomes an empty
    // string because %s must not be given null.
    char* line = kind == NET_LOG_CONNECTING ? format_string("Connecting to %s port %d", text, port)
                                            : format_string("Failed to connect to %s: %s", text, error ? error : "");
    frontend_event_log_add(line);
    checked_free(line);
}

void backend_connection_on_log(net_owner*, int32_t kind, net_address* address, int32_t port, const char* error,
                               int32_t)
{
    backend_log_connection(kind, address, port, error);
}

int32_t backend_connection_on_closing(net_owner* owner, const char* error, int32_t, bool)
{
    // The downcast holds because backend_connect_host passes the connection itself to
    // open_connection as the owner.
    backend_connection_lost(static_cast<backend_connection*>(owner), error);
    return 0;
}

void backend_connection_on_sent(net_owner* owner, int32_t backlog)
{
    static_cast<backend_connection*>(owner)->backlog = backlog;
}

int32_t backend_connection_queued_bytes(void* instance)
{
    return backend_connection_of(instance)->backlog;
}

bool backend_connection_is_connected(void* instance)
{
    return backend_connection_of(instance)->socket != nullptr;
}

int32_t backend_connection_exit_status(void* instance)
{
    // Once the socket is gone the status is 0, whatever ended the connection.
    return backend_connection_of(instance)->socket ? BACKEND_STILL_RUNNING : 0;
}

void backend_connection_output_drained(void* instance, int32_t terminal_backlog)
{
    backend_connection_throttle(backend_connection_of(instance), terminal_backlog);
}
