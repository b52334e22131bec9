/*
 * Outgoing messages are built in a packet_record, turned into wire bytes by ssh1_finalise_packet,
 * then written to the socket or appended to ssh->deferred_send. Both routes finalise once and free
 * the record, so a caller must not touch it afterwards. Compression and encryption follow the
 * connection's fields as they stand at that moment. Received packets enter through
 * ssh1_protocol_entry, which tries the handler table first, then the login until it succeeds, then
 * the connection phase. ssh1_install_dispatch has to set up that table before packets are routed.
 */
#include "ssh/ssh1_packet.h"

#include <string>

#include "crypto/crc32.h"
#include "crypto/deflate.h"
#include "crypto/mpnum_wire.h"
#include "crypto/random_pool.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "ssh/connection.h"
#include "ssh/packet_log.h"
#include "ssh/ssh1_connection.h"
#include "ssh/ssh1_login.h"

packet_record* ssh1_packet_start(int32_t type)
{
    // The same header room as an SSH-2 packet: blank ranges and the payload
    // readers count from byte 6.
    return ssh2_packet_start(type);
}

void packet_add_ssh1_bignum(packet_record* packet, const_mpnum number)
{
    wire_put_mpnum_ssh1(packet->data, number);
}

// The caller owns the returned packet until it hands it to a send or defer function. Arguments
// hold views and pointers, not copies, so what they refer to must live until this returns.
packet_record* ssh1_build_packet(ssh_connection* ssh, int32_t type, std::initializer_list<ssh1_arg> args)
{
    packet_record* packet = ssh1_packet_start(type);
    for (const ssh1_arg& arg : args) {
        switch (arg.kind) {
        case ssh1_arg::u32:
            packet->data.put_u32(arg.value);
            break;
        case ssh1_arg::byte:
            packet->data.put_u8(static_cast<uint8_t>(arg.value));
            break;
        case ssh1_arg::bytes:
            packet->data.put_bytes(arg.data);
            break;
        case ssh1_arg::text:
            packet->data.put_string(arg.data);
            break;
        case ssh1_arg::number:
            packet_add_ssh1_bignum(packet, arg.mp);
            break;
        // Marks act between the appends, so their place in the list decides how much payload is
        // already written when the helper runs.
        case ssh1_arg::end_marking:
            packet_end_marking(ssh, packet);
            break;
        case ssh1_arg::mark_password:
            packet_mark_password(ssh, packet);
            break;
        case ssh1_arg::mark_data:
            packet_mark_data(ssh, packet);
            break;
        }
    }
    return packet;
}

size_t ssh1_finalise_packet(ssh_connection* ssh, packet_record* packet)
{
    // The builder does not check its writes one by one; a failed one is caught here, before
    // anything reaches the wire.
    ENGINE_ASSERT("ssh1_finalise_packet", packet->data.ok());
    ssh1_log_outgoing(ssh, packet);
    // The ranges count from the old layout, which ends here. The log has to run first, as it needs
    // both the ranges and the uncompressed payload.
    packet->blanks.clear();

    // Type byte and payload, compressed when compression is on.
    const unsigned char* content = packet->data.data() + 5;
    size_t content_length = packet->data.size() - 5;
    unsigned char* compressed = nullptr;
    if (ssh->v1_compressing) {
        size_t compressed_length = 0;
        if (zlib_compress_packet(ssh->cs_comp_ctx, content, content_length, &compressed, &compressed_length)) {
            content = compressed;
            content_length = compressed_length;
        }
    }

    uint32_t length = static_cast<uint32_t>(content_length + 4);  // type, payload, CRC
    // Gives 1 to 8 bytes, never 0, and makes padding, content and CRC together a multiple of 8. A
    // lone type byte has length 5, so 3 bytes of padding and 8 in all; 4 content bytes have length
    // 8 and get 8 more, 16 in all. The length field itself leaves the padding out.
    size_t pad = 8 - length % 8;
    wire_writer wire(8 + 4 + content_length + 8);
    wire.put_u32(length);
    unsigned char* padding = wire.reserve(pad);
    ENGINE_ASSERT("ssh1_finalise_packet", padding != nullptr);
    for (size_t i = 0; i < pad; i++)
        padding[i] = static_cast<unsigned char>(entropy_pool_byte());
    wire.put_bytes(content, content_length);
    // By now content_length is the compressed length, so the wipe covers the whole compressed
    // output. It must follow put_bytes, which reads from this buffer.
    if (compressed) {
        memory_wipe(compressed, content_length);  // the payload may be a password
        checked_free(compressed);
    }
    // The CRC covers padding and content but not the length word, hence the offset of 4.
    wire.put_u32(crc32_of_bytes(wire.data() + 4, pad + content_length));
    ENGINE_ASSERT("ssh1_finalise_packet", wire.ok());
    // Without a cipher set the packet goes out in clear. With one, the length word still stays
    // readable, and the CRC is encrypted along with the rest.
    if (ssh->v1_cipher)
        ssh->v1_cipher->encrypt(ssh->v1_cipher_ctx, wire.data() + 4, wire.size() - 4);
    // Until this move, an uncompressed content still points into the old buffer, so the record
    // can't be overwritten earlier.
    packet->data = std::move(wire);
    return packet->data.size();
}

void ssh1_send_built_packet(ssh_connection* ssh, packet_record* packet)
{
    size_t length = ssh1_finalise_packet(ssh, packet);
    int32_t backlog = ssh_socket_write(ssh, packet->data.data(), length);
    packet_record_free(packet);
    // The backlog was saved as a number, so the packet can be freed before the channels are
    // throttled.
    if (backlog > SSH_MAX_BACKLOG)
        ssh_throttle_channels(ssh, 1, backlog);
}

void ssh1_send_packet(ssh_connection* ssh, int32_t type, std::initializer_list<ssh1_arg> args)
{
    ssh1_send_built_packet(ssh, ssh1_build_packet(ssh, type, args));
}

void ssh1_defer_built_packet(ssh_connection* ssh, packet_record* packet)
{
    // The packet is compressed and encrypted now, with the state in force at this call, not when
    // the buffer is flushed.
    size_t length = ssh1_finalise_packet(ssh, packet);
    const unsigned char* bytes = packet->data.data();
    ssh->deferred_send.insert(ssh->deferred_send.end(), bytes, bytes + length);
    packet_record_free(packet);
}

void ssh1_defer_packet(ssh_connection* ssh, int32_t type, std::initializer_list<ssh1_arg> args)
{
    ssh1_defer_built_packet(ssh, ssh1_build_packet(ssh, type, args));
}

// ---- Field readers ---------------------------------------------------------------

mpnum packet_get_ssh1_bignum(wire_reader& r)
{
    return wire_get_mpnum_ssh1(r, SSH1_MAX_MPNUM_BITS);
}

bool packet_get_ssh1_rsa_key(wire_reader& r, rsa_key_record* key, wire_bytes* modulus)
{
    // Parsing works on a copy, so r stays where it was on every false return before the final
    // skip; key may already have been written by then. With 100 bytes left, a key that uses 100 is
    // refused, while one that uses 96 leaves r 4 bytes before the end.
    wire_reader probe = r;
    wire_bytes rest = probe.get_rest();
    wire_reader key_reader(rest);
    size_t modulus_offset = 0;
    if (!rsa_read_ssh1_pubkey(key_reader, key, rsa_ssh1_order::exponent_first, &modulus_offset))
        return false;
    size_t used = key_reader.position();
    // Something always follows a key in the packets that carry one.
    if (used >= rest.size())
        return false;
    if (modulus)
        *modulus = rest.subspan(modulus_offset, static_cast<size_t>(key->bytes));
    r.skip(used);
    return r.ok();
}

// ---- Default handlers and the protocol entry ---------------------------------------

namespace {

void ssh1_on_disconnect(ssh_connection*, packet_record* packet)
{
    wire_reader r = packet->payload();
    std::string text = ssh_read_message_text(r);
    ssh_fatal("Server sent disconnect message:\n\"%s\"", ssh_safe_text(text).c_str());
}

// Having a handler at all is what matters: it makes the entry consume the packet instead of
// passing it to the login or connection phase.
void ssh1_on_ignore(ssh_connection*, packet_record*) {}

void ssh1_on_debug(ssh_connection* ssh, packet_record* packet)
{
    wire_reader r = packet->payload();
    std::string text = ssh_read_message_text(r);
    ssh_event_log(ssh, "Remote debug message: " + ssh_safe_text(text));
}

}  // namespace

void ssh1_install_dispatch(ssh_connection* ssh)
{
    // A null entry means the packet falls through to the current phase.
    for (packet_handler& entry : ssh->packet_dispatch)
        entry = nullptr;
    ssh->packet_dispatch[SSH1_MSG_DISCONNECT] = ssh1_on_disconnect;
    ssh->packet_dispatch[SSH1_MSG_IGNORE] = ssh1_on_ignore;
    ssh->packet_dispatch[SSH1_MSG_DEBUG] = ssh1_on_debug;
}

void ssh1_protocol_entry(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet)
{
    if (ssh->state == CONN_STATE_CLOSED)
        return;
    if (packet) {
        if (packet_handler handler = ssh->packet_dispatch[packet->type & 0xFF]) {
            handler(ssh, packet);
            return;
        }
    }
    if (!ssh->initial_phase_done) {
        if (!ssh1_login(ssh, text, length, packet))
            return;
        ssh->initial_phase_done = 1;
        // The login may report success on a connection that has closed meanwhile. Otherwise the
        // same text and packet that completed the login go on to ssh1_connection in this call.
        if (ssh->state == CONN_STATE_CLOSED)
            return;
    }
    ssh1_connection(ssh, text, length, packet);
}

const char* ssh1_message_name(int32_t type)
{
    // Indexed by message number, so a gap needs its nullptr (0, 5, 26 and 38) to keep later names
    // in place. The table ends at 41; numbers 70 to 72 are handled by the switch.
    static const char* const names[] = {
        nullptr,
        "SSH1_MSG_DISCONNECT",
        "SSH1_SMSG_PUBLIC_KEY",
        "SSH1_CMSG_SESSION_KEY",
        "SSH1_CMSG_USER",
        nullptr,
        "SSH1_CMSG_AUTH_RSA",
        "SSH1_SMSG_AUTH_RSA_CHALLENGE",
        "SSH1_CMSG_AUTH_RSA_RESPONSE",
        "SSH1_CMSG_AUTH_PASSWORD",
        "SSH1_CMSG_REQUEST_PTY",
        "SSH1_CMSG_WINDOW_SIZE",
        "SSH1_CMSG_EXEC_SHELL",
        "SSH1_CMSG_EXEC_CMD",
        "SSH1_SMSG_SUCCESS",
        "SSH1_SMSG_FAILURE",
        "SSH1_CMSG_STDIN_DATA",
        "SSH1_SMSG_STDOUT_DATA",
        "SSH1_SMSG_STDERR_DATA",
        "SSH1_CMSG_EOF",
        "SSH1_SMSG_EXIT_STATUS",
        "SSH1_MSG_CHANNEL_OPEN_CONFIRMATION",
        "SSH1_MSG_CHANNEL_OPEN_FAILURE",
        "SSH1_MSG_CHANNEL_DATA",
        "SSH1_MSG_CHANNEL_CLOSE",
        "SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION",
        nullptr,
        "SSH1_SMSG_X11_OPEN",
        "SSH1_CMSG_PORT_FORWARD_REQUEST",
        "SSH1_MSG_PORT_OPEN",
        "SSH1_CMSG_AGENT_REQUEST_FORWARDING",
        "SSH1_SMSG_AGENT_OPEN",
        "SSH1_MSG_IGNORE",
        "SSH1_CMSG_EXIT_CONFIRMATION",
        "SSH1_CMSG_X11_REQUEST_FORWARDING",
        "SSH1_CMSG_AUTH_RHOSTS_RSA",
        "SSH1_MSG_DEBUG",
        "SSH1_CMSG_REQUEST_COMPRESSION",
        nullptr,
        "SSH1_CMSG_AUTH_TIS",
        "SSH1_SMSG_AUTH_TIS_CHALLENGE",
        "SSH1_CMSG_AUTH_TIS_RESPONSE",
    };
    if (type >= 0 && type < static_cast<int32_t>(sizeof names / sizeof names[0]) && names[type])
        return names[type];
    switch (type) {
    case SSH1_CMSG_AUTH_CCARD:
        return "SSH1_CMSG_AUTH_CCARD";
    case SSH1_SMSG_AUTH_CCARD_CHALLENGE:
        return "SSH1_SMSG_AUTH_CCARD_CHALLENGE";
    case SSH1_CMSG_AUTH_CCARD_RESPONSE:
        return "SSH1_CMSG_AUTH_CCARD_RESPONSE";
    }
    return "unknown";
}
