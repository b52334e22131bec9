// Port-forwarding connections: the socket side of local, dynamic (SOCKS) and
// remote forwardings. The SSH engine owns the channels and the configured
// forwardings and calls the operations below; the links reach the channels
// through the forwarding services (network/forwarding_services.h).
//
// Three kinds of link own a socket each: a local listener (for a fixed
// destination, or dynamic: the destination comes from a SOCKS request), a
// connection such a listener accepted, which gets a channel to the
// destination, and an outgoing connection for a channel the server opened.
// Data flows both ways with flow control: when the channel cannot take more,
// the link freezes its socket until the SSH engine clears the throttle.
//
// A link is found from its socket through the socket's context. Every
// operation taking a socket does nothing for a null one.
#pragma once

#include <cstdint>

#include "network/forwarding_services.h"
#include "network/net.h"
#include "network/socks_server.h"

struct session_config;

struct forwarding_link : net_owner {
    channel_record* channel;  // null until one exists (always for a listener)
    ssh_connection* ssh;      // makes the channels of listeners and accepted connections
    net_socket* socket;
    int32_t throttled;          // the channel asked the link to stop reading
    int32_t throttle_override;  // the SSH engine's connection-wide throttle is on
    int32_t ready;              // the channel is open; received data goes to it
    int32_t dynamic;            // the SOCKS request's reading state (0: none, or read)
    // The destination host; while a SOCKS request is read, its bytes.
    char hostname[FWD_REQUEST_MAX];
    // The destination port; while a SOCKS request is read, the bytes held.
    int32_t port;
    // Bytes that came behind a SOCKS request, kept until the channel opens.
    unsigned char* early_data;
    int32_t early_length;
    // The answer a SOCKS client still waits for (length 0: none is owed).
    socks_connect_replies socks_replies;
};

extern const net_owner_ops fwd_listener_owner_ops;
extern const net_owner_ops fwd_accepted_owner_ops;
extern const net_owner_ops fwd_outgoing_owner_ops;

// Opens a local listener: for `host`:`port`, or with a null host a dynamic
// (SOCKS) one. It admits only this machine's programs unless
// LocalPortAcceptAll is on. Returns null, or the listener's error text (the
// listener is then closed and nothing is stored).
const char* fwd_add_listener(const char* host, int32_t port, const char* source_address, int32_t source_port,
                             ssh_connection* ssh, const session_config* config, net_socket** listener,
                             int32_t address_family);
void fwd_remove_listener(net_socket* listener);

// Connects to host:port for a channel the server opened; the link is ready
// at once. Returns null, or the lookup's, proxy's or socket's error text
// (valid until the next call on this thread); nothing is kept then.
const char* fwd_open_outgoing(net_socket** socket, const char* host, int32_t port, channel_record* channel,
                              const session_config* config, int32_t address_family);

// The server opened the channel of an accepted connection.
void fwd_channel_confirmed(net_socket* socket);
// Channel data for the local program; the result is the socket's backlog.
int32_t fwd_write(net_socket* socket, const void* bytes, int32_t length);
// The channel takes data again.
void fwd_clear_throttle(net_socket* socket);
// The SSH engine's connection-wide throttle goes on or off.
void fwd_force_throttle(net_socket* socket, bool throttle);
// Closes the socket and frees the link. A SOCKS client still waiting for
// its answer is told first that the connection was refused.
void fwd_close(net_socket* socket);
