// A fake SSH side for the forwarding tests: channels that record what the
// links give them, in place of the SSH engine's channels. The test plays the
// SSH server by confirming or refusing the channels it sees.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "network/forwarding_services.h"
#include "network/net.h"

struct fake_channel {
    ssh_connection* ssh = nullptr;
    net_socket* socket = nullptr;
    bool open_requested = false;
    std::string host;
    int32_t port = 0;
    std::string written;            // data the link sent to the server
    std::vector<int32_t> drained;   // backlogs reported by the link
    bool closed = false;
    int32_t buffered = 0;           // what writes report as still buffered
};

inline std::vector<std::unique_ptr<fake_channel>>& fake_channels()
{
    static std::vector<std::unique_ptr<fake_channel>> channels;
    return channels;
}

inline fake_channel* as_fake(channel_record* channel)
{
    return reinterpret_cast<fake_channel*>(channel);
}

inline channel_record* as_record(fake_channel* channel)
{
    return reinterpret_cast<channel_record*>(channel);
}

// The SSH connection the links pass back; the fake never looks inside.
inline ssh_connection* fake_ssh()
{
    static int token;
    return reinterpret_cast<ssh_connection*>(&token);
}

inline const forwarding_services* fake_forwarding_services()
{
    static const forwarding_services services = {
        [](ssh_connection* ssh, net_socket* socket) {
            fake_channels().push_back(std::make_unique<fake_channel>());
            fake_channel* c = fake_channels().back().get();
            c->ssh = ssh;
            c->socket = socket;
            return as_record(c);
        },
        [](channel_record* channel, const char* host, int32_t port, const char*) {
            fake_channel* c = as_fake(channel);
            c->open_requested = true;
            c->host = host;
            c->port = port;
        },
        [](channel_record* channel, const void* bytes, int32_t length) {
            fake_channel* c = as_fake(channel);
            c->written.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
            return c->buffered;
        },
        [](channel_record* channel, int32_t backlog) { as_fake(channel)->drained.push_back(backlog); },
        [](channel_record* channel) { as_fake(channel)->closed = true; },
        "Fennick",
    };
    return &services;
}

// A channel the test makes itself, as the SSH engine does for a channel the
// server opened.
inline fake_channel* server_opened_channel()
{
    fake_channels().push_back(std::make_unique<fake_channel>());
    return fake_channels().back().get();
}
