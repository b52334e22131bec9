// Outgoing connections of a session, direct or through a proxy server, and
// listeners.
//
// Every outgoing TCP connection is opened with open_connection after
// lookup_host. Through a proxy the result is a proxied socket: toward its
// owner a socket like any other, toward the real socket to the proxy server
// an owner that runs the proxy protocol's negotiation and then passes data
// through unchanged.
#pragma once

#include <cstdint>

#include "network/net.h"

struct session_config;

// The error codes an owner's on_closing gets for a failed negotiation.
enum proxy_error_code : int32_t {
    PROXY_ERR_REPLY = 8000,     // the proxy refused, or its reply was malformed
    PROXY_ERR_INTERNAL = 8001,  // an event the negotiation did not expect
    PROXY_ERR_TIMEOUT = 8002,   // the proxy did not finish the negotiation in time
};

// How long a SOCKS or HTTP proxy may take from the connection to the end of
// its negotiation; one that accepts and then says nothing fails after this.
constexpr int32_t PROXY_NEGOTIATION_TIMEOUT_MS = 60000;

// Leaves the name unresolved when the proxy is to resolve it; the caller
// tests the result with net_address_error.
net_address* lookup_host(const char* host, int32_t port, char** canonical_name, const session_config* config,
                         int32_t address_family);
bool proxy_applies_to_host(const net_address* address, const char* host, int32_t port,
                           const session_config* config);
// Takes over the caller's reference to the address.
net_socket* open_connection(net_address* address, const char* host, int32_t port, bool privport,
                            bool oobinline, bool nodelay, bool keepalive, net_owner* owner,
                            const session_config* config);
net_socket* open_listener(const char* source_address, int32_t port, net_owner* owner, bool local_host_only,
                          const session_config* config, int32_t address_family);

// ProxyTelnetCommand with its %host, %port, %user, %pass, %proxyhost,
// %proxyport and backslash escapes expanded; a heap text.
char* format_proxy_command(const net_address* address, int32_t port, const session_config* config);

// The length of the first HTTP header line with its LF (continuation lines
// included), or -1 while it is incomplete.
int32_t http_header_line_end(const char* bytes, int32_t length);

// The CHAP response: HMAC-MD5 of the challenge keyed with the password (a
// password longer than 64 bytes is first reduced to its MD5 digest).
void socks5_chap_answer(const unsigned char* challenge, int32_t challenge_length, const char* password,
                        unsigned char out[16]);

// The local proxy command (ProxyMethod 5) lives with the I/O handles:
// proxy_command_install installs its connector here for the calling thread
// (null removes it). Without one, method 5 is refused.
using proxy_command_connector = net_socket* (*)(net_address* address, const char* host, int32_t port,
                                                bool privport, bool oobinline, bool nodelay,
                                                bool keepalive, net_owner* owner, const session_config* config);
void proxy_install_command_connector(proxy_command_connector connector);
