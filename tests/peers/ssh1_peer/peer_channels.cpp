// Channels of the session: forwarded ports both ways, and the agent and X11
// channels the peer opens to the client to try what the client forwards.
#include <sys/socket.h>
#include <unistd.h>

#include "peer.h"
#include "peer_net.h"

namespace {

const char* kind_name(peer_channel::kind_t kind)
{
    switch (kind) {
    case peer_channel::socket:
        return "port";
    case peer_channel::agent:
        return "agent";
    case peer_channel::x11:
        return "x11";
    default:
        return "opened-port";
    }
}

}  // namespace

// A local forward of the client: it asks us to open host:port.
void peer_connection::on_port_open(const packet& p)
{
    // Fields are read without a check after each one; the reader's bad flag is tested once, before
    // the host and port are used.
    in_fields in(p.payload);
    uint32_t theirs = in.u32();
    std::string host = in.str();
    uint32_t port = in.u32();
    if (o_.protoflags & 2)
        in.str();  // the originator
    // A malformed request takes the same path as a failed connection, so the client still gets a
    // type 22 answer, under its own channel number.
    int s = in.bad ? -1 : connect_loopback(host, port);
    if (s < 0) {
        log("port-open: %s:%u %s", host.c_str(), port, s == -2 ? "refused (not loopback)" : "failed");
        send(22, out_fields().u32(theirs));
        return;
    }
    peer_channel c;
    c.ours = next_channel_++;
    c.theirs = theirs;
    c.fd = s;
    // The type 21 reply below is itself the confirmation, so the client has nothing left to
    // confirm.
    c.confirmed = true;
    channels_[c.ours] = c;
    log("port-open: %s:%u opened as channel %u", host.c_str(), port, c.ours);
    send(21, out_fields().u32(theirs).u32(c.ours));
}

// A connection to one of the client's remote forwards.
void peer_connection::accept_forward(int listener)
{
    int s = accept(listener, nullptr, nullptr);
    if (s < 0)
        return;
    for (const remote_forward& f : forwards_)
        if (f.listener == listener) {
            // The channel starts unconfirmed with no client number; both are filled in when the
            // type 21 answer arrives under our number.
            peer_channel c;
            c.ours = next_channel_++;
            c.fd = s;
            channels_[c.ours] = c;
            out_fields open;
            // The host and port sent are those stored with the forward, telling the client where
            // to connect on its side.
            open.u32(c.ours).str(f.host).u32(f.host_port);
            if (client_flags_ & 2)
                open.str(std::string("127.0.0.1"));
            log("forwarded-connection: port %u -> %s:%u as channel %u", f.port, f.host.c_str(), f.host_port,
                c.ours);
            send(29, open);
            return;
        }
    // No forward owns this listener, so the accepted socket has no channel to close it later.
    close(s);
}

// Opens the optional test channels. Each is entered in the map before its open message goes out,
// so that the answer can find it, and none has a descriptor, so what the client sends back is
// gathered in memory.
void peer_connection::open_server_channels()
{
    if (o_.open_agent) {
        if (!agent_on_) {
            log("agent-channel: agent forwarding not on");
        } else {
            peer_channel c;
            c.ours = next_channel_++;
            c.kind = peer_channel::agent;
            channels_[c.ours] = c;
            send(31, out_fields().u32(c.ours));
        }
    }
    if (o_.open_x11) {
        if (!x11_on_) {
            log("x11-channel: X11 forwarding not on");
        } else {
            peer_channel c;
            c.ours = next_channel_++;
            c.kind = peer_channel::x11;
            channels_[c.ours] = c;
            out_fields open;
            open.u32(c.ours);
            if (client_flags_ & 2)
                open.str(std::string("127.0.0.1:6010"));
            send(27, open);
        }
    }
    if (!o_.open_port.empty()) {
        // Splitting at the last colon leaves earlier ones in the host: "::1:8080" gives "::1" and
        // 8080.
        size_t colon = o_.open_port.rfind(':');
        peer_channel c;
        c.ours = next_channel_++;
        c.kind = peer_channel::opened_port;
        channels_[c.ours] = c;
        out_fields open;
        open.u32(c.ours).str(o_.open_port.substr(0, colon)).u32(
            static_cast<uint32_t>(std::atoi(o_.open_port.c_str() + colon + 1)));
        if (client_flags_ & 2)
            open.str(std::string("127.0.0.1"));
        send(29, open);
    }
}

// What the peer sends on a channel it opened once the client confirms it.
static bytes first_request(const peer_channel& c, const std::string& x11_proto, const bytes& cookie)
{
    // A four-byte big-endian length of 1, then a body of one type byte.
    if (c.kind == peer_channel::agent)
        return {0, 0, 0, 1, 1};  // list the RSA identities
    if (c.kind == peer_channel::x11) {
        out_fields setup;
        setup.u8('B').u8(0);
        setup.b.push_back(0);
        setup.b.push_back(11);  // protocol 11.0, big-endian words
        setup.b.push_back(0);
        setup.b.push_back(0);
        setup.b.push_back(static_cast<uint8_t>(x11_proto.size() >> 8));
        setup.b.push_back(static_cast<uint8_t>(x11_proto.size()));
        setup.b.push_back(static_cast<uint8_t>(cookie.size() >> 8));
        setup.b.push_back(static_cast<uint8_t>(cookie.size()));
        setup.u8(0).u8(0);
        setup.raw(bytes(x11_proto.begin(), x11_proto.end()));
        // Pads with zeros to a multiple of four, while the length fields above hold the unpadded
        // sizes. An 18-byte name after the 12 fixed bytes makes 30, padded to 32, where the cookie
        // starts.
        setup.b.resize((setup.b.size() + 3) & ~size_t{3});
        setup.raw(cookie);
        setup.b.resize((setup.b.size() + 3) & ~size_t{3});
        return setup.b;
    }
    return {'p', 'i', 'n', 'g', '\n'};
}

void peer_connection::on_channel_message(const packet& p)
{
    in_fields in(p.payload);
    uint32_t ours = in.u32();
    auto found = channels_.find(ours);
    if (found == channels_.end() || in.bad) {
        log("channel message %s for unknown channel %u", message_name(p.type), ours);
        return;
    }
    peer_channel& c = found->second;
    switch (p.type) {
    case 21:
        c.theirs = in.u32();
        c.confirmed = true;
        log("channel %u (%s) confirmed as %u", c.ours, kind_name(c.kind), c.theirs);
        // On channels without a socket behind them the peer speaks first, and this is the earliest
        // point at which the client's number is known. A forwarded connection waits for its
        // socket's data instead.
        if (c.kind != peer_channel::socket)
            send(23, out_fields().u32(c.theirs).str(first_request(c, x11_proto_, x11_cookie_)));
        return;
    case 22:
        log("channel %u (%s) refused", c.ours, kind_name(c.kind));
        if (c.fd >= 0)
            close(c.fd);
        // Erasing destroys the channel that c refers to, so c must not be used after this.
        channels_.erase(found);
        return;
    case 23: {
        std::string data = in.str();
        // Data goes straight to a socket if there is one; otherwise it piles up until the reply
        // can be judged, as one reply may span several messages.
        if (c.fd >= 0) {
            (void)!write(c.fd, data.data(), data.size());
        } else {
            c.gathered.insert(c.gathered.end(), data.begin(), data.end());
            channel_gathered(c);
        }
        return;
    }
    case 24:
        c.close_bits |= 4;
        log("channel %u got CLOSE", c.ours);
        if (c.fd >= 0) {
            close(c.fd);
            c.fd = -1;
        }
        // Both orders end with the same bits set. Starting from 0, "conf-first" goes 4, 6, 7 and
        // the default goes 4, 5, 7; the client's own confirmation then adds 8 to make 15. The
        // tests on bits 1 and 2 keep either message from being sent twice, for instance when we
        // had already sent CLOSE.
        if (o_.close_order == "conf-first" && !(c.close_bits & 2)) {
            send(25, out_fields().u32(c.theirs));
            c.close_bits |= 2;
        }
        if (!(c.close_bits & 1)) {
            send(24, out_fields().u32(c.theirs));
            c.close_bits |= 1;
        }
        if (!(c.close_bits & 2)) {
            send(25, out_fields().u32(c.theirs));
            c.close_bits |= 2;
        }
        return;
    case 25:
        c.close_bits |= 8;
        log("channel %u got CLOSE_CONFIRMATION", c.ours);
        if (!(c.close_bits & 2)) {
            send(25, out_fields().u32(c.theirs));
            c.close_bits |= 2;
        }
        return;
    }
}

// The reply to the peer's own request on an agent, X11 or opened channel.
void peer_connection::channel_gathered(peer_channel& c)
{
    // Runs after each piece of data and returns early while the reply is incomplete, leaving the
    // bytes for the next call.
    const bytes& g = c.gathered;
    if (c.kind == peer_channel::agent) {
        if (g.size() < 4)
            return;
        size_t length = size_t{g[0]} << 24 | size_t{g[1]} << 16 | size_t{g[2]} << 8 | g[3];
        if (g.size() < 4 + length)
            return;
        // The count is there only if the body holds the type byte and four more. A reply of 0 0 0
        // 5, a type byte and 0 0 0 2 has length 5, needs 9 bytes in all and reports 2 keys.
        unsigned count = length >= 5 ? (unsigned{g[5]} << 24 | unsigned{g[6]} << 16 | unsigned{g[7]} << 8 | g[8]) : 0;
        log("agent-channel: reply type=%d keys=%u", length ? g[4] : -1, count);
    } else if (c.kind == peer_channel::x11) {
        // For X11 the first 8 bytes are enough, since only the status in the first one is logged.
        if (g.size() < 8)
            return;
        log("x11-channel: reply status=%d", g[0]);
    } else {
        std::string text(g.begin(), g.end());
        log("opened-port-channel: got %zu bytes", text.size());
    }
    // One reply is all the test wants. Data that arrives later may lead here again, but CLOSE
    // isn't repeated.
    close_channel(c);
}

// Starts the close from our side. The entry stays in the map, because the client's CLOSE and
// confirmation still have to find it.
void peer_connection::close_channel(peer_channel& c)
{
    if (c.fd >= 0) {
        close(c.fd);
        c.fd = -1;
    }
    if (!(c.close_bits & 1)) {
        log("channel %u sends CLOSE", c.ours);
        send(24, out_fields().u32(c.theirs));
        c.close_bits |= 1;
    }
}

void peer_connection::drop_finished_channels()
{
    // 15 means that CLOSE and its confirmation have each gone both ways. Removal is left to this
    // sweep so that the handlers above can keep using their channel reference after a close; erase
    // returns the next entry, which keeps the loop valid.
    for (auto i = channels_.begin(); i != channels_.end();)
        if (i->second.close_bits == 15) {
            log("channel %u closed", i->first);
            i = channels_.erase(i);
        } else {
            ++i;
        }
}
