// The proxied socket as its negotiators see it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/byte_queue.h"
#include "foundation/config/config.h"
#include "foundation/resumable.h"
#include "foundation/wire.h"
#include "network/net.h"
#include "network/proxy.h"

enum class proxy_state {
    created,      // not connected to the proxy yet
    active,       // the tunnel is up: data passes through
    negotiating,  // the negotiation runs
};

// What the negotiation driver is told about.
enum class proxy_event {
    begin,    // the connection to the proxy was opened
    closing,  // the connection to the proxy ended
    sent,     // the connection to the proxy sent what it held
    data,     // the proxy sent bytes
    accept,   // a listener accepted a connection
};

struct proxied_socket;

struct proxied_socket_owner : net_owner {
    proxied_socket* socket;
};

// A negotiation: runs from proxy_event::begin, waits for the proxy's replies in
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
    proxy_state state;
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
void proxy_fail(proxied_socket* ps, const char* text, proxy_error_code code);
// Writes a request to the proxy server.
void proxy_send(proxied_socket* ps, const void* bytes, int32_t length);

phase negotiate_socks4(proxied_socket* ps);
phase negotiate_socks5(proxied_socket* ps);
phase negotiate_http_connect(proxied_socket* ps);
phase negotiate_telnet_command(proxied_socket* ps);

// SOCKS 5 CHAP (method 3): runs the exchange; 1 when it succeeded, 0 after
// proxy_fail.
phase socks5_chap_exchange(proxied_socket* ps);

// Writes a message to the proxy server (a writer that failed sends nothing:
// its fields did not fit their format).
void proxy_send_message(proxied_socket* ps, const wire_writer& message);

// The bytes the proxy has sent that no parse has consumed yet.
std::vector<unsigned char> proxy_pending_input(const proxied_socket* ps);

// Runs `parse` (a function of a wire_reader) over the proxy's unconsumed
// bytes from their start. While it runs out of them the reply is incomplete:
// nothing is consumed and the result is false. Otherwise what it read is
// consumed and the result is true, whatever the reply said; the parse
// reports that through its own variables. A negotiation waits with
//     while (!proxy_try_reply(ps, parse)) co_await phase_wait_input{};
template <class Parse>
bool proxy_try_reply(proxied_socket* ps, Parse&& parse)
{
    std::vector<unsigned char> input = proxy_pending_input(ps);
    wire_reader r(input.data(), input.size());
    parse(r);
    if (r.error() == wire_error::truncated)
        return false;
    byte_queue_consume(&ps->pending_input, static_cast<int32_t>(r.position()));
    return true;
}
