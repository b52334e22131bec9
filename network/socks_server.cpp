// The SOCKS server of a dynamic forwarding. Every request is read through the
// bounded wire reader from the bytes held so far; a read that runs out of
// them means the request is not complete yet.
#include "network/socks_server.h"

#include <cstdio>
#include <cstring>

#include "foundation/wire.h"
#include "network/proxy_socks.h"

namespace {

// A SOCKS 5 request before its address: version, command, reserved, type.
constexpr size_t SOCKS5_REQUEST_HEAD_SIZE = 4;
// Four head bytes, a 4-byte IPv4 address and a 2-byte port.
constexpr size_t SOCKS5_REPLY_SIZE = 10;
constexpr size_t SOCKS_PORT_SIZE = 2;
// RFC 1928's answer when none of the client's methods will do.
constexpr uint8_t SOCKS5_NO_ACCEPTABLE_METHOD = 0xFF;

// The caller's buffer must have room for the whole message: 8, 10 or 2 bytes in the uses below.
void set_reply(unsigned char* out, int32_t* length, const wire_writer& w)
{
    std::memcpy(out, w.data(), w.size());
    *length = static_cast<int32_t>(w.size());
}

// A SOCKS 4 reply: version 0, the code, then port and address.
void socks4_reply(unsigned char* out, uint8_t code, const unsigned char* port_and_address)
{
    wire_writer w(SOCKS4_REPLY_SIZE);
    w.put_u8(SOCKS4_REPLY_VERSION);
    w.put_u8(code);
    static const unsigned char zeros[6] = {};
    // A non-null pointer must lead to six readable bytes, two of port and four of address. Null
    // fills the fields with zeros.
    w.put_bytes(port_and_address ? port_and_address : zeros, 6);
    int32_t length;
    set_reply(out, &length, w);
}

// A SOCKS 5 reply with the code and an all-zero IPv4 address and port.
void socks5_reply(unsigned char* out, uint8_t code)
{
    wire_writer w(SOCKS5_REPLY_SIZE);
    w.put_u8(SOCKS5_VERSION);
    w.put_u8(code);
    w.put_u8(SOCKS5_RESERVED);
    w.put_u8(SOCKS5_ADDRESS_IPV4);
    w.put_u32(0);
    w.put_u16(0);
    int32_t length;
    set_reply(out, &length, w);
}

// Needs no request bytes, so it also serves when the request is incomplete.
socks_step refuse_socks4()
{
    socks_step step;
    step.action = socks_action::refuse;
    socks4_reply(step.reply, SOCKS4_REJECTED, nullptr);
    step.reply_length = SOCKS4_REPLY_SIZE;
    return step;
}

socks_step refuse_socks5(uint8_t code)
{
    socks_step step;
    step.action = socks_action::refuse;
    socks5_reply(step.reply, code);
    step.reply_length = SOCKS5_REPLY_SIZE;
    return step;
}

std::string dotted(wire_bytes address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    return text;
}

// `used` counts the held bytes that belong to the request; bytes after it are the client's first
// data for the connection.
socks_step connect_to(std::string host, int32_t port, int32_t used)
{
    socks_step step;
    step.action = socks_action::connect;
    step.host = std::move(host);
    step.port = port;
    step.used = used;
    return step;
}

// The offset of the first NUL at or after `from`, or -1.
int32_t find_nul(const unsigned char* held, int32_t count, int32_t from)
{
    for (int32_t i = from; i < count; i++)
        if (held[i] == 0)
            return i;
    return -1;
}

// Both SOCKS 4 replies carry the request's own port and address.
socks_connect_replies socks4_replies(const unsigned char* held)
{
    // Offset 2 is where the port starts, with the address right behind it, so at least eight bytes
    // must be held.
    socks_connect_replies replies{};
    socks4_reply(replies.granted, SOCKS4_GRANTED, held + 2);
    socks4_reply(replies.refused, SOCKS4_REJECTED, held + 2);
    replies.length = SOCKS4_REPLY_SIZE;
    return replies;
}

// Reads the version without reporting it as used: the request parsers that follow start at the
// version byte again. An unknown version is refused without building a reply, as there is no known
// format for one.
socks_step step_start(const unsigned char* held, int32_t count)
{
    socks_step step;
    wire_reader r(held, static_cast<size_t>(count));
    uint8_t version = r.get_u8();
    if (r.failed())
        return step;
    step.action = socks_action::answer;
    if (version == SOCKS4_VERSION) {
        step.next_state = FWD_SOCKS4_REQUEST;
    } else if (version == SOCKS5_VERSION) {
        step.next_state = FWD_SOCKS5_METHODS;
    } else {
        step.action = socks_action::refuse;
    }
    return step;
}

socks_step step_socks4_request(const unsigned char* held, int32_t count)
{
    wire_reader r(held, static_cast<size_t>(count));
    r.get_u8();
    uint8_t command = r.get_u8();
    if (r.failed())
        return {};
    // Judged as soon as two bytes are held, so an unsupported command is refused without waiting
    // for the rest.
    if (command != SOCKS4_CONNECT)
        return refuse_socks4();
    uint16_t port = r.get_u16();
    wire_bytes address = r.get_bytes(4);
    // The search starts behind the fixed part, since zero bytes in the port or address would
    // otherwise pass for the end of the user id. For the user id "me" after eight fixed bytes, the
    // NUL is at offset 10 and 11 bytes are used.
    int32_t user_id_end = find_nul(held, count, SOCKS4_REQUEST_FIXED);
    if (r.failed() || user_id_end < 0)
        return {};
    if (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] != 0) {
        socks_step step;
        step.action = socks_action::skip_user_id;
        step.used = user_id_end + 1;
        step.next_state = FWD_SOCKS4A_HOST;
        return step;
    }
    socks_step step = connect_to(dotted(address), port, user_id_end + 1);
    step.replies = socks4_replies(held);
    return step;
}

// Expects the fixed part at the start of the held bytes with the host name directly behind it, so
// the user id and its NUL must be gone by now. The port is read again from offset 2. For the name
// "host" the NUL is at offset 12, the length is 12 - 8 = 4 and 13 bytes are used.
socks_step step_socks4a_host(const unsigned char* held, int32_t count)
{
    wire_reader r(held, static_cast<size_t>(count));
    r.skip(2);
    uint16_t port = r.get_u16();
    r.skip(4);
    int32_t name_end = find_nul(held, count, SOCKS4_REQUEST_FIXED);
    if (r.failed() || name_end < 0)
        return {};
    wire_bytes name = r.get_bytes(static_cast<size_t>(name_end - SOCKS4_REQUEST_FIXED));
    socks_step step = connect_to(std::string(reinterpret_cast<const char*>(name.data()), name.size()), port,
                                 name_end + 1);
    step.replies = socks4_replies(held);
    return step;
}

socks_step step_socks5_methods(const unsigned char* held, int32_t count)
{
    wire_reader r(held, static_cast<size_t>(count));
    r.get_u8();
    wire_bytes methods = r.get_string8();
    if (r.failed())
        return {};
    // No authentication is the one method accepted, wherever it stands in the list. The bytes 5,
    // 2, 0, 2 offer methods 0 and 2, get the reply 5, 0 and use four bytes; 5, 1, 2 gets 5, 255
    // and a refusal.
    bool no_authentication_offered = false;
    for (unsigned char method : methods)
        no_authentication_offered = no_authentication_offered || method == SOCKS5_METHOD_NONE;
    socks_step step;
    wire_writer w(2);
    w.put_u8(SOCKS5_VERSION);
    w.put_u8(no_authentication_offered ? uint8_t{SOCKS5_METHOD_NONE} : SOCKS5_NO_ACCEPTABLE_METHOD);
    set_reply(step.reply, &step.reply_length, w);
    // A client left without an acceptable method has nothing more to say.
    step.action = no_authentication_offered ? socks_action::answer : socks_action::refuse;
    step.used = static_cast<int32_t>(r.position());
    step.next_state = FWD_SOCKS5_REQUEST;
    return step;
}

// For a name the size includes its length byte, so an 11-character name gives 12. An unknown type
// gives 0, which lets the caller finish reading and then refuse the type.
size_t socks5_address_size(uint8_t type, const unsigned char* held, int32_t count)
{
    switch (type) {
    case SOCKS5_ADDRESS_IPV4: return SOCKS5_IPV4_SIZE;
    case SOCKS5_ADDRESS_IPV6: return SOCKS5_IPV6_SIZE;
    case SOCKS5_ADDRESS_NAME:
        return count > static_cast<int32_t>(SOCKS5_REQUEST_HEAD_SIZE) ? 1 + size_t{held[SOCKS5_REQUEST_HEAD_SIZE]}
                                                                     : 1;
    default: return 0;
    }
}

socks_step step_socks5_request(const unsigned char* held, int32_t count)
{
    wire_reader r(held, static_cast<size_t>(count));
    r.get_u8();
    uint8_t command = r.get_u8();
    uint8_t reserved = r.get_u8();
    uint8_t type = r.get_u8();
    // Six bytes are the least a request can have, and they guarantee that the length byte of a
    // name is held before socks5_address_size looks at it.
    if (r.failed() || static_cast<size_t>(count) < SOCKS5_REQUEST_HEAD_SIZE + SOCKS_PORT_SIZE)
        return {};
    wire_bytes address = r.get_bytes(socks5_address_size(type, held, count));
    uint16_t port = r.get_u16();
    if (r.failed())
        return {};
    // Checked after the whole request has arrived, unlike the SOCKS 4 command.
    if (command != SOCKS5_CONNECT || reserved != SOCKS5_RESERVED)
        return refuse_socks5(SOCKS5_GENERAL_FAILURE);
    // A name's first byte is its length, so the host starts one byte in and is one byte shorter
    // than the field. IPv6 is read in full but refused like an unknown type.
    std::string host;
    if (type == SOCKS5_ADDRESS_IPV4)
        host = dotted(address);
    else if (type == SOCKS5_ADDRESS_NAME)
        host.assign(reinterpret_cast<const char*>(address.data()) + 1, address.size() - 1);
    else
        return refuse_socks5(SOCKS5_ADDRESS_NOT_SUPPORTED);
    socks_step step = connect_to(std::move(host), port, static_cast<int32_t>(r.position()));
    // Both outcomes are prepared now, before the connection is tried. The refusal carries the same
    // code whatever the cause of the failure.
    socks5_reply(step.replies.granted, SOCKS5_SUCCEEDED);
    socks5_reply(step.replies.refused, SOCKS5_CONNECTION_REFUSED);
    step.replies.length = SOCKS5_REPLY_SIZE;
    return step;
}

}  // namespace

// Keeps nothing between calls: the caller passes the state and the held bytes, and each call
// parses them from the start. An incomplete request can therefore be retried once more bytes have
// arrived. An unknown state is refused.
socks_step socks_server_step(int32_t state, const unsigned char* held, int32_t count)
{
    socks_step step;
    switch (state) {
    case FWD_DYNAMIC_START: step = step_start(held, count); break;
    case FWD_SOCKS4_REQUEST: step = step_socks4_request(held, count); break;
    case FWD_SOCKS4A_HOST: step = step_socks4a_host(held, count); break;
    case FWD_SOCKS5_METHODS: step = step_socks5_methods(held, count); break;
    case FWD_SOCKS5_REQUEST: step = step_socks5_request(held, count); break;
    default: step.action = socks_action::refuse; break;
    }
    // A request still incomplete at the size limit is refused, so a client cannot make the held
    // bytes grow without end. In the SOCKS 4 states it gets a rejection reply; in the others the
    // step carries just the refusal.
    if (step.action == socks_action::wait && count >= FWD_REQUEST_MAX) {
        bool socks4 = state == FWD_SOCKS4_REQUEST || state == FWD_SOCKS4A_HOST;
        step = socks4 ? refuse_socks4() : socks_step{};
        step.action = socks_action::refuse;
    }
    return step;
}
