// Runs one proxy negotiation against scripted proxy bytes, for the fuzz
// targets of the proxy replies: the proxied socket is opened over a fake
// connection and the input is fed to it as the proxy's bytes.
//
// The first input byte chooses the destination (bits 0-1: an IPv4 address,
// a name the proxy resolves or an IPv6 address), whether there are
// credentials (bit 2) and the size of the pieces the bytes arrive in (bits
// 3-6). A negotiation either is still waiting, or has failed with a
// "Proxy error: " text, or has handed what came after the reply to its
// owner; it never reads past what it was given.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/misc.h"
#include "network/proxy.h"
#include "tests/unit/network/fake_net.h"

namespace proxy_fuzz {

inline void abort_unless(bool condition)
{
    if (!condition)
        std::abort();
}

struct options {
    int32_t method;
    bool force_credentials = false;
    std::string prefix;  // fed before the input: replies that lead to the part under test
};

inline void run(const options& o, const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    uint8_t flags = data[0];
    std::string replies = o.prefix + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t piece = 1 + ((flags >> 3) & 0x0F);

    fake_sockets_reset();
    net_install_connector(fake_connect);
    session_config* config = blank_config();
    SET_TEXT(config->ProxyHost, "127.0.0.1");
    config->ProxyPort = 1080;
    config->ProxyMethod = o.method;
    config->ProxyLocalhost = 1;
    if (o.force_credentials || (flags & 4)) {
        SET_TEXT(config->ProxyUsername, "fuzz");
        SET_TEXT(config->ProxyPassword, "secret");
    }
    static const char* const destinations[] = {"10.1.2.3", "host.example", "::1", "10.9.8.7"};
    const char* host = destinations[flags & 3];
    config->ProxyDNS = (flags & 3) == 1 ? FORCE_ON : FORCE_OFF;

    char* canonical = nullptr;
    net_address* address = lookup_host(host, 22, &canonical, config, ADDRTYPE_UNSPEC);
    checked_free(canonical);
    recording_owner owner;
    owner.close_on_closing = true;
    owner.socket = open_connection(address, host, 22, false, true, false, false, &owner, config);
    if (net_socket_error(owner.socket)) {
        net_socket_close(owner.socket);
        owner.socket = nullptr;
    } else {
        fake_socket& proxy = *fake_sockets().back();
        for (size_t at = 0; at < replies.size() && !proxy.closed; at += piece)
            proxy.feed(replies.substr(at, piece));
    }

    for (const owner_event& e : owner.events)
        if (e.kind == "closing")
            abort_unless(e.text.rfind("Proxy error: ", 0) == 0 && (e.code == PROXY_ERR_REPLY ||
                                                                     e.code == PROXY_ERR_INTERNAL));
    abort_unless(owner.received.size() <= replies.size());
    abort_unless(replies.compare(replies.size() - owner.received.size(), owner.received.size(), owner.received) == 0);

    if (owner.socket)
        net_socket_close(owner.socket);
    net_install_connector(nullptr);
    fake_sockets_reset();
}

}  // namespace proxy_fuzz
