// The local proxy command (ProxyMethod 5): a connection carried by a local
// program through its standard input and output, wrapped as a socket.
#pragma once

#include <cstdint>

#include "network/net.h"

struct session_config;

// Installs the connector into open_connection for the calling program; the
// session start-up calls it once per session thread.
void proxy_command_install();

// Null when the configuration's proxy method is not the local command.
net_socket* proxy_command_connect(net_address* address, const char* host, int32_t port, bool privport,
                                  bool oobinline, bool nodelay, bool keepalive, net_owner* owner,
                                  const session_config* config);

// Starts the command and wraps its pipes; the platform's half of
// proxy_command_connect. It takes over the address reference unless it
// returns null.
net_socket* proxy_command_start(net_address* address, int32_t port, net_owner* owner,
                                const session_config* config);

// The command line for the destination, or null with *error set when it
// cannot be made safely: the proxy password is never put on a command line,
// and a substituted host or user name may hold only the characters of
// names, so that it cannot add arguments or commands.
char* proxy_command_line(const net_address* address, int32_t port, const session_config* config,
                         const char** error);
