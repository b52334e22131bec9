// The Telnet back end: option negotiation and subnegotiation over one TCP
// connection, the Telnet special commands, and NAWS window sizes.
#pragma once

#include "network/backend.h"

extern const session_backend_ops telnet_backend_ops;

struct net_owner;
struct net_socket;
struct session_config;

// Connection set-up and loss shared by the Telnet and rlogin back ends, in
// the raw back end's manner: the "Looking up host" line, the lookup, the
// connection and the LogHost rule. Returns an error text or null.
const char* backend_connect_host(net_owner* owner, net_socket** socket, const session_config* config,
                                 const char* host, int32_t port, int32_t standard_port, int32_t privport,
                                 int32_t oobinline, char** real_host, int32_t nodelay, int32_t keepalive);
// Closes the socket (when there still is one), reports the end of the
// connection, then logs and shows the error text when there is one.
void backend_connection_lost(net_socket** socket, const char* error);
