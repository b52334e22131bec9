// Scripted sockets and a recording owner for the portable network tests: the
// test plays the proxy server (or host) by feeding bytes to the owner of the
// fake real socket and reads what was written to it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "network/net.h"
#include "network/net_test_seam.h"

struct fake_socket : net_socket {
    net_owner* owner = nullptr;
    net_address* address = nullptr;
    int32_t port = 0;
    std::string written;
    int32_t writes = 0;  // calls that added to `written`
    std::string urgent;
    bool frozen = false;  // connections start thawed; accepted ones frozen
    int32_t freezes = 0;
    bool flushed = false;
    bool closed = false;
    int32_t backlog = 0;  // what writes report as still queued
    void* context = nullptr;
    // A listener's arguments, or the accepted socket it wraps.
    std::string listen_source;
    bool listen_local_only = false;
    int32_t listen_family = 0;
    net_os_socket accepted = NET_INVALID_SOCKET;

    // The far end talks.
    int32_t feed(const std::string& bytes)
    {
        return owner->ops->on_receive(owner, NET_DATA_NORMAL, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    int32_t hang_up(const char* error = nullptr, int32_t code = 0)
    {
        return owner->ops->on_closing(owner, error, code, 0);
    }
};

// Every real socket the code under test opened, in order; never freed by the
// code (close only marks them), so the test can still read them.
inline std::vector<fake_socket*>& fake_sockets()
{
    static std::vector<fake_socket*> sockets;
    return sockets;
}

inline const net_socket_ops& fake_socket_ops()
{
    static const net_socket_ops ops = {
        [](net_socket* s, net_owner* owner) {
            auto* f = static_cast<fake_socket*>(s);
            net_owner* previous = f->owner;
            if (owner)
                f->owner = owner;
            return previous;
        },
        [](net_socket* s) { static_cast<fake_socket*>(s)->closed = true; },
        [](net_socket* s, const void* bytes, int32_t length) {
            auto* f = static_cast<fake_socket*>(s);
            f->written.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
            f->writes++;
            return f->backlog;
        },
        [](net_socket* s, const void* bytes, int32_t length) {
            auto* f = static_cast<fake_socket*>(s);
            f->urgent.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
            return 0;
        },
        [](net_socket* s) { static_cast<fake_socket*>(s)->flushed = true; },
        [](net_socket* s, void* context) { static_cast<fake_socket*>(s)->context = context; },
        [](net_socket* s) { return static_cast<fake_socket*>(s)->context; },
        [](net_socket* s, bool flag) {
            auto* f = static_cast<fake_socket*>(s);
            f->frozen = flag;
            f->freezes++;
        },
        [](net_socket*) -> const char* { return nullptr; },
    };
    return ops;
}

inline net_socket* fake_connect(net_address* address, int32_t port, net_owner* owner)
{
    auto* f = new fake_socket;
    f->ops = &fake_socket_ops();
    f->owner = owner;
    f->address = address;
    f->port = port;
    fake_sockets().push_back(f);
    return f;
}

// A listener: the test plays a connecting program with accept_on.
inline net_socket* fake_listen(const char* source, int32_t port, net_owner* owner, bool local_only, int32_t family)
{
    auto* f = static_cast<fake_socket*>(fake_connect(nullptr, port, owner));
    f->listen_source = source ? source : "";
    f->listen_local_only = local_only;
    f->listen_family = family;
    return f;
}

// Accepted connections start frozen, as real ones do.
inline net_socket* fake_adopt(net_os_socket accepted, net_owner* owner)
{
    auto* f = static_cast<fake_socket*>(fake_connect(nullptr, 0, owner));
    f->accepted = accepted;
    f->frozen = true;
    return f;
}

// A program connects to the listener: the accepted socket, or null when the
// listener's owner refused it.
inline fake_socket* accept_on(fake_socket* listener, net_os_socket token = 7)
{
    size_t before = fake_sockets().size();
    bool refused = listener->owner->ops->on_accepting(listener->owner, token);
    if (refused || fake_sockets().size() == before)
        return nullptr;
    return fake_sockets().back();
}

inline void fake_sockets_reset()
{
    for (fake_socket* f : fake_sockets()) {
        net_address_release(f->address);
        delete f;
    }
    fake_sockets().clear();
}

struct owner_event {
    std::string kind;  // "log", "closing", "receive", "sent"
    std::string text;
    int32_t code = 0;
};

// Records every callback; optionally closes its socket from on_receive or
// on_closing, as a back end does.
struct recording_owner : net_owner {
    std::vector<owner_event> events;
    std::string received;
    net_socket* socket = nullptr;
    bool close_on_receive = false;
    bool close_on_closing = false;
    bool freeze_on_receive = false;

    recording_owner();

    const owner_event* closing() const
    {
        for (const owner_event& e : events)
            if (e.kind == "closing")
                return &e;
        return nullptr;
    }
};

inline const net_owner_ops& recording_owner_ops()
{
    static const net_owner_ops ops = {
        [](net_owner* o, int32_t kind, net_address* address, int32_t port, const char* error, int32_t code) {
            static_cast<recording_owner*>(o)->events.push_back({"log", error ? error : "", kind});
        },
        [](net_owner* o, const char* error, int32_t code, bool) {
            auto* r = static_cast<recording_owner*>(o);
            r->events.push_back({"closing", error ? error : "(none)", code});
            if (r->close_on_closing && r->socket) {
                net_socket_close(r->socket);
                r->socket = nullptr;
            }
            return 0;
        },
        [](net_owner* o, int32_t urgent, const char* bytes, int32_t length) {
            auto* r = static_cast<recording_owner*>(o);
            r->received.append(bytes, static_cast<size_t>(length));
            r->events.push_back({"receive", std::string(bytes, static_cast<size_t>(length)), urgent});
            if (r->freeze_on_receive && r->socket)
                net_socket_freeze(r->socket, 1);
            if (r->close_on_receive && r->socket) {
                net_socket_close(r->socket);
                r->socket = nullptr;
            }
            return 1;
        },
        [](net_owner* o, int32_t backlog) {
            static_cast<recording_owner*>(o)->events.push_back({"sent", "", backlog});
        },
        nullptr,
    };
    return ops;
}

inline recording_owner::recording_owner()
{
    ops = &recording_owner_ops();
}

// A zeroed configuration with the few values these tests need.
inline session_config* blank_config()
{
    static session_config config;
    std::memset(&config, 0, sizeof config);
    config.ProxyDNS = AUTO;
    return &config;
}

inline void set_text(char* field, size_t size, const std::string& value)
{
    std::memset(field, 0, size);
    std::memcpy(field, value.data(), value.size() < size ? value.size() : size - 1);
}
#define SET_TEXT(field, value) set_text(field, sizeof(field), value)
