// What the TCP back ends (raw, Telnet, rlogin) share: the connection to the
// host with its set-up, event-log lines and loss, flow control of the output
// it receives, and the table operations that depend on the connection alone.
//
// A back end's record derives from backend_connection, and the instance it
// hands out is that base: *instance = static_cast<backend_connection*>(record).
#pragma once

#include <cstdint>

#include "foundation/backend.h"
#include "network/net.h"

struct session_config;

struct backend_connection : net_owner {
    net_socket* socket = nullptr;  // null once the connection is closed
    int32_t backlog = 0;           // bytes the socket still holds to send, as it last said
};

inline backend_connection* backend_connection_of(void* instance)
{
    return static_cast<backend_connection*>(instance);
}

// Logs the "Looking up host" line, looks the host up, connects (through the
// proxy when one applies) and applies the LogHost rule to *real_host. A port
// below 0 means the back end's standard one. Returns an error text or null.
const char* backend_connect_host(backend_connection* connection, const session_config* config, const char* host,
                                 int32_t port, int32_t standard_port, bool privport, bool oobinline,
                                 char** real_host, bool nodelay, bool keepalive);

// Closes the socket (when there still is one) and reports the end of the
// connection, then logs and shows the error text when there is one.
void backend_connection_lost(backend_connection* connection, const char* error);

// Closes the socket, if any, without reporting anything (the back end is
// being released).
void backend_connection_close(backend_connection* connection);

// Writes to the socket, if any, and keeps the backlog it reports.
void backend_connection_write(backend_connection* connection, const void* bytes, int32_t length);

// Hands received bytes to the terminal and applies flow control to the
// backlog it reports.
void backend_connection_deliver(backend_connection* connection, const char* bytes, int32_t length);

// Flow control: the socket stops reading while the terminal's backlog of
// unprocessed output is above TERMINAL_BACKLOG_LIMIT, and reads again below.
void backend_connection_throttle(backend_connection* connection, int32_t terminal_backlog);

// The event-log line of a socket owner's on_log.
void backend_log_connection(int32_t kind, net_address* address, int32_t port, const char* error);

// Socket-owner operations that every TCP back end uses as they are.
void backend_connection_on_log(net_owner* owner, int32_t kind, net_address* address, int32_t port,
                               const char* error, int32_t code);
int32_t backend_connection_on_closing(net_owner* owner, const char* error, int32_t code, bool calling_back);
void backend_connection_on_sent(net_owner* owner, int32_t backlog);

// Back-end table operations over the connection.
int32_t backend_connection_queued_bytes(void* instance);
bool backend_connection_is_connected(void* instance);
int32_t backend_connection_exit_status(void* instance);
void backend_connection_output_drained(void* instance, int32_t terminal_backlog);
