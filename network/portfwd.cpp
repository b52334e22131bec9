// Port-forwarding connections: listeners, the connections they accept (with
// the SOCKS server of dynamic forwardings) and the outgoing connections of
// channels the server opened.
#include "network/portfwd.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "network/proxy.h"

namespace {

// The longest destination host a fixed forwarding keeps.
constexpr size_t FWD_HOST_MAX = FWD_REQUEST_MAX - 1;

// The error text of the last failed open, kept past the socket it came from.
thread_local std::string last_error;

const char* remember_error(const char* text)
{
    last_error = text;
    return last_error.c_str();
}

const forwarding_services& channels()
{
    return forwarding_services_current();
}

forwarding_link* link_of(net_socket* socket)
{
    return static_cast<forwarding_link*>(socket->ops->get_context(socket));
}

void set_host(forwarding_link* link, const std::string& host)
{
    size_t n = std::min(host.size(), FWD_HOST_MAX);
    std::memcpy(link->hostname, host.data(), n);
    link->hostname[n] = '\0';
}

// An accepted connection stays frozen until its channel is open, so that
// nothing arrives that could not be passed on; otherwise it is frozen while
// either throttle is on.
bool should_freeze(const forwarding_link* link)
{
    bool awaiting_channel = !link->ready && link->dynamic == 0;
    return link->throttled || link->throttle_override || awaiting_channel;
}

void write_to_channel(forwarding_link* link, const void* bytes, int32_t length)
{
    if (channels().ssh_channel_write(link->channel, bytes, length) > 0) {
        link->throttled = 1;
        net_socket_freeze(link->socket, true);
    }
}

// Keeps bytes for the channel until it opens.
void hold_early_data(forwarding_link* link, const void* bytes, int32_t length)
{
    if (length <= 0)
        return;
    link->early_data = static_cast<unsigned char*>(
        checked_realloc(link->early_data, static_cast<size_t>(link->early_length) + static_cast<size_t>(length), 1));
    std::memcpy(link->early_data + link->early_length, bytes, static_cast<size_t>(length));
    link->early_length += length;
}

void open_channel(forwarding_link* link)
{
    link->channel = channels().ssh_channel_new_socket(link->ssh, link->socket);
    if (!link->channel) {
        fwd_close(link->socket);
        return;
    }
    channels().ssh_channel_request_open(link->channel, link->hostname, link->port, nullptr);
}

// The SOCKS request named its destination after its first `used` held bytes;
// what is left of the held bytes and of this block waits for the channel.
void request_destination(forwarding_link* link, const socks_step& step, const char* rest, int32_t rest_length)
{
    std::string leftover(link->hostname + step.used, static_cast<size_t>(link->port - step.used));
    set_host(link, step.host);
    link->port = step.port;
    link->socks_replies = step.replies;
    link->dynamic = 0;
    hold_early_data(link, leftover.data(), static_cast<int32_t>(leftover.size()));
    hold_early_data(link, rest, rest_length);
    net_socket_freeze(link->socket, true);
    open_channel(link);
}

void drop_held(forwarding_link* link, int32_t from, int32_t count)
{
    std::memmove(link->hostname + from, link->hostname + from + count,
                 static_cast<size_t>(link->port - from - count));
    link->port -= count;
}

void refuse_request(forwarding_link* link, const unsigned char* reply, int32_t reply_length)
{
    if (reply_length > 0)
        net_socket_write(link->socket, reply, reply_length);
    fwd_close(link->socket);
}

// Reads the SOCKS request; the bytes behind it are kept for the channel.
void read_socks_request(forwarding_link* link, const char* bytes, int32_t length)
{
    for (;;) {
        int32_t take = std::min(FWD_REQUEST_MAX - link->port, length);
        std::memcpy(link->hostname + link->port, bytes, static_cast<size_t>(take));
        link->port += take;
        bytes += take;
        length -= take;
        const auto* held = reinterpret_cast<const unsigned char*>(link->hostname);
        socks_step step = socks_server_step(link->dynamic, held, link->port);
        switch (step.action) {
        case socks_action::wait:
            return;
        case socks_action::answer:
            if (step.reply_length > 0)
                net_socket_write(link->socket, step.reply, step.reply_length);
            drop_held(link, 0, step.used);
            link->dynamic = step.next_state;
            break;
        case socks_action::skip_user_id:
            drop_held(link, SOCKS4_REQUEST_FIXED, step.used - SOCKS4_REQUEST_FIXED);
            link->dynamic = step.next_state;
            break;
        case socks_action::connect:
            request_destination(link, step, bytes, length);
            return;
        case socks_action::refuse:
            refuse_request(link, step.reply, step.reply_length);
            return;
        }
    }
}

// ---- Owner callbacks -------------------------------------------------------------------

void fwd_on_log(net_owner*, int32_t, net_address*, int32_t, const char*, int32_t) {}

int32_t fwd_on_closing(net_owner* owner, const char*, int32_t, bool)
{
    auto* link = static_cast<forwarding_link*>(owner);
    if (link->channel)
        channels().ssh_channel_close(link->channel);
    // The client has gone: no answer is owed to it any more.
    link->socks_replies.length = 0;
    fwd_close(link->socket);
    return 1;
}

int32_t fwd_on_receive(net_owner* owner, int32_t, const char* bytes, int32_t length)
{
    auto* link = static_cast<forwarding_link*>(owner);
    if (link->dynamic != 0)
        read_socks_request(link, bytes, length);
    else if (link->ready)
        write_to_channel(link, bytes, length);
    else
        hold_early_data(link, bytes, length);
    return 1;
}

void fwd_on_sent(net_owner* owner, int32_t backlog)
{
    auto* link = static_cast<forwarding_link*>(owner);
    if (link->channel)
        channels().ssh_channel_local_drained(link->channel, backlog);
}

bool fwd_on_accepting(net_owner* owner, net_os_socket accepted)
{
    auto* listener = static_cast<forwarding_link*>(owner);
    auto* link = new forwarding_link{};
    link->ops = &fwd_accepted_owner_ops;
    link->ssh = listener->ssh;
    link->socket = net_adopt_accepted(accepted, link);
    // The link closes what it wrapped itself, so the listener must not
    // close the accepted socket again: the answer is "handled" either way.
    if (net_socket_error(link->socket)) {
        net_socket_close(link->socket);
        delete link;
        return false;
    }
    link->socket->ops->set_context(link->socket, link);
    if (listener->dynamic) {
        link->dynamic = FWD_DYNAMIC_START;
        link->port = 0;
        net_socket_freeze(link->socket, false);
        return false;
    }
    std::memcpy(link->hostname, listener->hostname, sizeof link->hostname);
    link->port = listener->port;
    open_channel(link);
    return false;
}

}  // namespace

const net_owner_ops fwd_listener_owner_ops = {fwd_on_log, fwd_on_closing, fwd_on_receive, fwd_on_sent,
                                              fwd_on_accepting};
// A forwarded connection's bytes are passed on as they come, urgent or not.
const net_owner_ops fwd_accepted_owner_ops = {fwd_on_log, fwd_on_closing, fwd_on_receive, fwd_on_sent, nullptr,
                                              true};
const net_owner_ops fwd_outgoing_owner_ops = {fwd_on_log, fwd_on_closing, fwd_on_receive, fwd_on_sent, nullptr,
                                              true};

const char* fwd_add_listener(const char* host, int32_t port, const char* source_address, int32_t source_port,
                             ssh_connection* ssh, const session_config* config, net_socket** listener,
                             int32_t address_family)
{
    auto* link = new forwarding_link{};
    link->ops = &fwd_listener_owner_ops;
    link->ssh = ssh;
    if (host) {
        set_host(link, host);
        link->port = port;
    } else {
        link->dynamic = FWD_DYNAMIC_START;
    }
    net_socket* socket = open_listener(source_address, source_port, link, !config->LocalPortAcceptAll, config,
                                       address_family);
    if (const char* error = net_socket_error(socket)) {
        const char* text = remember_error(error);
        net_socket_close(socket);
        delete link;
        return text;
    }
    link->socket = socket;
    socket->ops->set_context(socket, link);
    *listener = socket;
    return nullptr;
}

void fwd_remove_listener(net_socket* listener)
{
    fwd_close(listener);
}

const char* fwd_open_outgoing(net_socket** socket, const char* host, int32_t port, channel_record* channel,
                              const session_config* config, int32_t address_family)
{
    *socket = nullptr;
    char* real_host = nullptr;
    net_address* address = lookup_host(host, port, &real_host, config, address_family);
    if (const char* error = net_address_error(address)) {
        const char* text = remember_error(error);
        net_address_release(address);
        checked_free(real_host);
        return text;
    }
    auto* link = new forwarding_link{};
    link->ops = &fwd_outgoing_owner_ops;
    link->channel = channel;
    link->ready = 1;
    link->socket = open_connection(address, real_host, port, false, true, false, false, link, config);
    checked_free(real_host);
    if (const char* error = net_socket_error(link->socket)) {
        const char* text = remember_error(error);
        net_socket_close(link->socket);
        delete link;
        return text;
    }
    link->socket->ops->set_context(link->socket, link);
    *socket = link->socket;
    return nullptr;
}

void fwd_channel_confirmed(net_socket* socket)
{
    if (!socket)
        return;
    forwarding_link* link = link_of(socket);
    link->ready = 1;
    if (link->socks_replies.length > 0) {
        net_socket_write(socket, link->socks_replies.granted, link->socks_replies.length);
        link->socks_replies.length = 0;
    }
    net_socket_freeze(socket, should_freeze(link));
    // Writing nothing lets the socket send what it has queued.
    net_socket_write(socket, "", 0);
    if (link->early_data) {
        unsigned char* early = link->early_data;
        int32_t early_length = link->early_length;
        link->early_data = nullptr;
        link->early_length = 0;
        write_to_channel(link, early, early_length);
        checked_free(early);
    }
}

int32_t fwd_write(net_socket* socket, const void* bytes, int32_t length)
{
    if (!socket)
        return 0;
    return net_socket_write(socket, bytes, length);
}

void fwd_clear_throttle(net_socket* socket)
{
    if (!socket)
        return;
    forwarding_link* link = link_of(socket);
    link->throttled = 0;
    net_socket_freeze(socket, should_freeze(link));
}

void fwd_force_throttle(net_socket* socket, bool throttle)
{
    if (!socket)
        return;
    forwarding_link* link = link_of(socket);
    link->throttle_override = throttle;
    net_socket_freeze(socket, should_freeze(link));
}

void fwd_close(net_socket* socket)
{
    if (!socket)
        return;
    forwarding_link* link = link_of(socket);
    // A SOCKS client is granted its connection only once the channel is
    // open; one closed before that learns it was refused.
    if (link->socks_replies.length > 0)
        net_socket_write(socket, link->socks_replies.refused, link->socks_replies.length);
    checked_free(link->early_data);
    delete link;
    net_socket_close(socket);
}
