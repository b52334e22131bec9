// The raw back end: a session's bytes carried unchanged over one TCP
// connection.
#pragma once

#include <cstdint>

#include "foundation/backend.h"

extern const session_backend_ops raw_backend_ops;

// The event-log lines of a socket owner's on_log, shared by the back ends.
struct net_address;
void backend_log_connection(int32_t kind, net_address* address, int32_t port, const char* error);

struct net_owner;
struct net_socket;
struct session_config;
// Connection set-up and loss shared by the TCP back ends: the "Looking up
// host" line, the lookup, the
// connection and the LogHost rule. Returns an error text or null.
const char* backend_connect_host(net_owner* owner, net_socket** socket, const session_config* config,
                                 const char* host, int32_t port, int32_t standard_port, int32_t privport,
                                 int32_t oobinline, char** real_host, int32_t nodelay, int32_t keepalive);
// Closes the socket (when there still is one), reports the end of the
// connection, then logs and shows the error text when there is one.
void backend_connection_lost(net_socket** socket, const char* error);
