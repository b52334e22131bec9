// The proxied socket as its negotiators see it.
#pragma once

#include <cstdint>

#include "foundation/byte_queue.h"
#include "foundation/config/config.h"
#include "foundation/resumable.h"
#include "network/net.h"
#include "network/proxy.h"

enum : int32_t {
    PROXY_STATE_NEW = -1,
    PROXY_STATE_ACTIVE = 0,
    PROXY_STATE_NEGOTIATING = 1,
};

enum : int32_t {
    PROXY_EVENT_BEGIN = -1,
    PROXY_EVENT_CLOSING = 0,
    PROXY_EVENT_SENT = 1,
    PROXY_EVENT_DATA = 2,
    PROXY_EVENT_ACCEPT = 3,
};

struct proxied_socket;

struct proxied_socket_owner : net_owner {
    proxied_socket* socket;
};

// A negotiation: runs from PROXY_EVENT_BEGIN, waits for the proxy's replies in
// `pending_input`, and ends with 1 when the tunnel is up or 0 after it stored
// an error with proxy_fail. The owner is called back only after the phase
// has returned, so an owner that closes the socket from its callback never
// frees a running negotiation.
using proxy_negotiation = phase (*)(proxied_socket* ps);

struct proxied_socket : net_socket {
    const char* error;
    net_socket* real_socket;
    net_owner* owner;
    net_address* remote_address;
    int32_t remote_port;
    byte_queue pending_output;
    byte_queue pending_urgent_output;
    int32_t pending_flush;
    byte_queue pending_input;
    int32_t state;
    bool frozen;
    proxy_negotiation negotiation;
    phase running;

    // The last callback of the real socket while negotiating.
    const char* closing_error;
    int32_t closing_error_code;
    bool closing_calling_back;
    net_os_socket accepting_socket;

    // The failure a negotiation ended with.
    const char* fail_text;
    int32_t fail_code;
    char fail_buffer[256];

    // Callbacks into the owner may close this socket; the record is then
    // freed once the outermost callback has returned.
    int32_t callback_depth;
    int32_t close_requested;

    proxied_socket_owner real_owner;
    session_config config;

};

// Stores the failure the negotiation ends with (text copied).
void proxy_fail(proxied_socket* ps, const char* text, int32_t code);
// Writes a request to the proxy server.
void proxy_send(proxied_socket* ps, const void* bytes, int32_t length);

phase negotiate_socks4(proxied_socket* ps);
phase negotiate_socks5(proxied_socket* ps);
phase negotiate_http_connect(proxied_socket* ps);
phase negotiate_telnet_command(proxied_socket* ps);

// SOCKS 5 CHAP (method 3).
void socks5_chap_offer(unsigned char* methods, int32_t* length);
// Runs the CHAP exchange; 1 when it succeeded, 0 after proxy_fail.
phase socks5_chap_exchange(proxied_socket* ps);

// Waits until `pending_input` holds at least `length` bytes.
#define PROXY_AWAIT_INPUT(ps, length)                              \
    while (byte_queue_size(&(ps)->pending_input) < (length))       \
    co_await phase_wait_input {}
