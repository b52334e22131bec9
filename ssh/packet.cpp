/*
 * Builds outgoing SSH-2 packets, pads, MACs and encrypts them, and writes them at once, collects
 * them in a deferred buffer or holds them in a queue. A packet goes from ssh2_packet_start through
 * a send function, which takes it over, to ssh2_finalise_packet and the socket. Sequence number,
 * cipher and compression state advance as packets are finished, so they must reach the wire in
 * that order. A channel data message may wait unsealed for a partner to be MACed with;
 * seal_unsealed has to run before another packet is finished or the buffer is flushed.
 */
#include "ssh/packet.h"

#include "foundation/misc.h"

#include "crypto/random_pool.h"
#include "foundation/fatal.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/kex.h"
#include "ssh/packet_log.h"

wire_reader packet_record::payload() const
{
    return wire_reader(payload_bytes());
}

wire_bytes packet_record::payload_bytes() const
{
    wire_bytes whole = data.bytes();
    // length counts from the start of the buffer, so 20 gives the 14 bytes from offset 6, past
    // length word, padding length and type. A length outside the buffer gives an empty view.
    if (length < 6 || length > whole.size())
        return {};
    return whole.subspan(6, length - 6);
}

void packet_record_free(packet_record* packet)
{
    delete packet;
}

packet_record* ssh2_packet_start(int32_t type)
{
    auto* packet = new packet_record;
    packet->type = type;
    // Zeros hold the place of the length word and padding length until pad_packet fills them; the
    // type lands at offset 5, the payload from 6.
    unsigned char* header = packet->data.reserve(5);
    for (int i = 0; i < 5; i++)
        header[i] = 0;
    packet->data.put_u8(static_cast<uint8_t>(type));
    return packet;
}

namespace {

void start_marking(packet_record* packet, int32_t mode)
{
    packet->log_mode = mode;
    packet->mark_start = packet->data.size();
}

}  // namespace

void packet_mark_password(ssh_connection* ssh, packet_record* packet)
{
    if (ssh->config.SSHLogOmitPasswords)
        start_marking(packet, LOG_BLANK_HIDE);
}

void packet_mark_data(ssh_connection* ssh, packet_record* packet)
{
    if (ssh->config.SSHLogOmitData)
        start_marking(packet, LOG_BLANK_OMIT);
}

void packet_end_marking(ssh_connection*, packet_record* packet)
{
    // Blank offsets count from the payload, hence the 6: a mark from size 30 to 42 is stored as
    // offset 24, length 12. If the setting did not ask for hiding, log_mode stays 0 and nothing is
    // recorded.
    if (packet->log_mode && packet->data.size() > packet->mark_start) {
        packet->blanks.push_back({static_cast<int32_t>(packet->mark_start - 6),
                                  static_cast<int32_t>(packet->data.size() - packet->mark_start), packet->log_mode});
    }
    packet->log_mode = 0;
}

void packet_add_rsa_signature(ssh_connection* ssh, packet_record* packet, wire_bytes public_key_blob,
                              wire_bytes signature_blob)
{
    if (ssh->remote_bugs & BUG_SSH2_RSA_PADDING) {
        wire_reader key(public_key_blob);
        wire_reader signature(signature_blob);
        bool rsa_key = wire_bytes_equal(key.get_string(64), "ssh-rsa");
        key.get_string(SSH2_PACKET_BUILD_MAX);  // exponent
        wire_bytes modulus = key.get_string(SSH2_PACKET_BUILD_MAX);
        wire_bytes name = signature.get_string(64);
        wire_bytes value = signature.get_string(SSH2_PACKET_BUILD_MAX);
        // An mpint may carry a leading zero byte for its sign. A 257-byte modulus then counts as
        // 256, and a 255-byte signature gets one zero in front.
        size_t zeros = 0;
        while (zeros < modulus.size() && modulus[zeros] == 0)
            zeros++;
        size_t modulus_length = modulus.size() - zeros;
        if (rsa_key && key.ok() && signature.ok() && value.size() < modulus_length) {
            wire_writer padded(SSH2_PACKET_BUILD_MAX);
            padded.put_string(name);
            padded.put_u32(static_cast<uint32_t>(modulus_length));
            for (size_t i = value.size(); i < modulus_length; i++)
                padded.put_u8(0);
            padded.put_bytes(value);
            packet->data.put_string(padded.bytes());
            return;
        }
    }
    packet->data.put_string(signature_blob);
}

// ---- Finishing and sending ---------------------------------------------------

namespace {

// The padding a packet of `length` bytes (length word, padding length, type
// and payload) gets: at least four bytes, up to a whole number of cipher
// blocks, and for a forced pad at least to `force_pad` in all.
size_t padding_for(const ssh_connection* ssh, size_t length, int32_t force_pad)
{
    size_t block = ssh->cscipher ? ssh->cscipher->blksize : 8;
    if (block < 8)
        block = 8;
    size_t padding = 4;
    if (length + 4 < static_cast<size_t>(force_pad))
        padding = static_cast<size_t>(force_pad) - length;
    // Length 20 with block 16: 4 bytes make 24, 8 more reach 32, so padding is 12. The outer %
    // block adds nothing when the sum already fits.
    padding += (block - (length + padding) % block) % block;
    // The padding length travels in a single byte.
    ENGINE_ASSERT("ssh2_finalise_packet", padding <= 255);
    return padding;
}

size_t mac_length(const ssh_connection* ssh)
{
    return ssh->csmac ? ssh->csmac->len : 0;
}

// Fills in the padding and the length fields of the packet at `bytes`, whose
// room after its `length` bytes takes the padding and the MAC, then MACs and
// encrypts it in place.
void pad_packet(unsigned char* bytes, size_t length, size_t padding)
{
    for (size_t i = 0; i < padding; i++)
        bytes[length + i] = static_cast<unsigned char>(entropy_pool_byte());
    bytes[4] = static_cast<unsigned char>(padding);
    // The length word does not count itself: length 20 and padding 12 store 28.
    wire_store_u32(bytes, static_cast<uint32_t>(length + padding - 4));
}

// The MAC is computed over the plaintext and stays unencrypted behind it, so signing must precede
// encrypting. The sequence number advances even without a MAC, since both sides count packets from
// the start.
void seal_packet(ssh_connection* ssh, unsigned char* bytes, size_t length, size_t padding)
{
    pad_packet(bytes, length, padding);
    if (ssh->csmac)
        ssh->csmac->sign_packet(ssh->cs_mac_ctx, bytes, length + padding, ssh->v2_outgoing_sequence);
    ssh->v2_outgoing_sequence++;
    if (ssh->cscipher)
        ssh->cscipher->encrypt(ssh->cs_cipher_ctx, bytes, length + padding);
}

// The data message left unsealed, sealed on its own.
void seal_unsealed(ssh_connection* ssh)
{
    if (!ssh->data_unsealed)
        return;
    ssh->data_unsealed = false;
    seal_packet(ssh, ssh->deferred_send.data() + ssh->unsealed_start, ssh->unsealed_length, ssh->unsealed_padding);
}

}  // namespace

size_t ssh2_finalise_packet(ssh_connection* ssh, packet_record* packet)
{
    ENGINE_ASSERT("ssh2_finalise_packet", packet->data.ok());
    // The waiting data message comes earlier on the wire, so it must take its sequence number and
    // cipher state first.
    seal_unsealed(ssh);
    // Logged while still plain and uncompressed, as the blanks are offsets into this form.
    ssh2_log_outgoing(ssh, packet);
    packet->blanks.clear();

    wire_writer& data = packet->data;
    if (ssh->cscomp) {
        unsigned char* out = nullptr;
        size_t out_length = 0;
        // Compression starts at the type byte and leaves the five header bytes; if compress
        // returns false the payload stays as it is.
        if (ssh->cscomp->compress(ssh->cs_comp_ctx, data.data() + 5, data.size() - 5, &out, &out_length)) {
            data.shrink(5);
            data.put_bytes(out, out_length);
            memory_wipe(out, out_length);  // the payload may be a password
            checked_free(out);
        }
    }

    size_t length = data.size();
    size_t padding = padding_for(ssh, length, packet->force_pad);
    unsigned char* tail = data.reserve(padding + mac_length(ssh));
    ENGINE_ASSERT("ssh2_finalise_packet", tail != nullptr);
    seal_packet(ssh, data.data(), length, padding);
    // Without the MAC, unlike the return value, which is the number of bytes to write.
    packet->encrypted_len = static_cast<uint32_t>(length + padding);
    return length + padding + mac_length(ssh);
}

namespace {

// The deferred buffer kept between bursts: a burst is the messages made from
// one read of a local socket (up to a megabyte) with their headers and MACs,
// and the buffer grows by doubling; one dropped and made again per burst
// would be a fresh mapping of memory each time.
constexpr size_t DEFERRED_BUFFER_KEPT = 0x400000;

bool cbc_cipher(const ssh_connection* ssh)
{
    return ssh->cscipher && (ssh->cscipher->flags & CIPHER_FLAG_CBC);
}

void written(ssh_connection* ssh, int32_t backlog, uint32_t counted)
{
    if (backlog > SSH_MAX_BACKLOG)
        ssh_throttle_channels(ssh, 1, backlog);
    ssh->outgoing_data_size += counted;
    // A max_data_size of 0 means no limit; while a key exchange is running, no further one is
    // requested.
    if (!ssh->kex_in_progress && ssh->max_data_size != 0 && ssh->max_data_size < ssh->outgoing_data_size)
        ssh2_transport_request(ssh, "too much data sent");
}

packet_record* empty_ignore()
{
    packet_record* ignore = ssh2_packet_start(SSH2_MSG_IGNORE);
    ignore->data.put_string(wire_bytes{});
    return ignore;
}

}  // namespace

void ssh2_send_packet(ssh_connection* ssh, packet_record* packet)
{
    if (ssh->queueing)
        ssh2_queue_packet(ssh, packet);
    else
        ssh2_send_now(ssh, packet);
}

void ssh2_send_now(ssh_connection* ssh, packet_record* packet)
{
    // Packets are numbered as they are finished: one sent at once goes
    // behind those already deferred, in the same write.
    if (cbc_cipher(ssh) || !ssh->deferred_send.empty()) {
        // CBC packets take this way too, so that start_burst can put its IGNORE in front.
        ssh2_defer_packet(ssh, packet, 0);
        ssh2_flush_deferred(ssh);
        return;
    }
    size_t length = ssh2_finalise_packet(ssh, packet);
    int32_t backlog = ssh_socket_write(ssh, packet->data.data(), length);
    uint32_t counted = packet->encrypted_len;
    packet_record_free(packet);
    written(ssh, backlog, counted);
}

void ssh2_defer_or_queue(ssh_connection* ssh, packet_record* packet)
{
    if (ssh->queueing)
        ssh2_queue_packet(ssh, packet);
    else
        ssh2_defer_packet(ssh, packet, 0);
}

namespace {

// A burst of CBC packets starts with an IGNORE message, so that the first
// real packet's chaining value is one an observer could not predict.
void start_burst(ssh_connection* ssh)
{
    // The 1 stops ssh2_defer_packet from coming back here for the IGNORE itself.
    if (cbc_cipher(ssh) && ssh->deferred_send.empty() && !(ssh->remote_bugs & BUG_SSH2_IGNORE))
        ssh2_defer_packet(ssh, empty_ignore(), 1);
}

// The length word, padding length, type byte, recipient and data length of a
// CHANNEL_DATA message.
constexpr size_t DATA_MESSAGE_HEADER = 14;

}  // namespace

void ssh2_defer_packet(ssh_connection* ssh, packet_record* packet, int32_t no_ignore)
{
    if (!no_ignore)
        start_burst(ssh);
    size_t length = ssh2_finalise_packet(ssh, packet);
    const unsigned char* bytes = packet->data.data();
    ssh->deferred_send.insert(ssh->deferred_send.end(), bytes, bytes + length);
    ssh->deferred_data_size += packet->encrypted_len;
    packet_record_free(packet);
}

bool ssh2_data_in_place(const ssh_connection* ssh)
{
    // Building in place needs a message that is sealed now, not logged and not changed in size:
    // the queue holds unsealed packets, the log wants a packet_record, and compression would alter
    // the length.
    return !ssh->queueing && !ssh_logs_packets(ssh) && (!ssh->cscomp || ssh->cscomp == &compressor_none);
}

deferred_data_message ssh2_defer_data_start(ssh_connection* ssh, uint32_t recipient, uint32_t length)
{
    ENGINE_ASSERT("ssh2_defer_data_start", ssh2_data_in_place(ssh) && length <= SSH2_PACKET_BUILD_MAX);
    start_burst(ssh);
    deferred_data_message message;
    // Taken after start_burst, which may have put an IGNORE into the buffer.
    message.start = ssh->deferred_send.size();
    message.length = DATA_MESSAGE_HEADER + length;
    message.padding = padding_for(ssh, message.length, 0);
    // 100 data bytes with block 16 give length 114, padding 14 and 128 in all before the MAC. The
    // resize can move the buffer, so room is valid only until the next growth: fill it and call
    // ssh2_defer_data_finish before sending anything else.
    ssh->deferred_send.resize(message.start + message.length + message.padding + mac_length(ssh));
    unsigned char* bytes = ssh->deferred_send.data() + message.start;
    bytes[5] = SSH2_MSG_CHANNEL_DATA;
    wire_store_u32(bytes + 6, recipient);
    wire_store_u32(bytes + 10, length);
    message.room = bytes + DATA_MESSAGE_HEADER;
    return message;
}

void ssh2_defer_data_finish(ssh_connection* ssh, const deferred_data_message& message)
{
    ssh->deferred_data_size += static_cast<uint32_t>(message.length + message.padding);
    if (!ssh->csmac || !ssh->csmac->sign_packet_pair) {
        seal_packet(ssh, ssh->deferred_send.data() + message.start, message.length, message.padding);
        return;
    }
    // The first of a pair waits with its place in the buffer already fixed; the next data message
    // or seal_unsealed completes it.
    if (!ssh->data_unsealed) {
        ssh->data_unsealed = true;
        ssh->unsealed_start = message.start;
        ssh->unsealed_length = message.length;
        ssh->unsealed_padding = message.padding;
        return;
    }
    // Two in a row: MACed together, then encrypted in their order.
    ssh->data_unsealed = false;
    unsigned char* first = ssh->deferred_send.data() + ssh->unsealed_start;
    size_t first_length = ssh->unsealed_length + ssh->unsealed_padding;
    unsigned char* second = ssh->deferred_send.data() + message.start;
    size_t second_length = message.length + message.padding;
    pad_packet(first, ssh->unsealed_length, ssh->unsealed_padding);
    pad_packet(second, message.length, message.padding);
    // The pair takes the current sequence number and the one after it, hence the step of 2.
    ssh->csmac->sign_packet_pair(ssh->cs_mac_ctx, first, first_length, second, second_length,
                                 ssh->v2_outgoing_sequence);
    ssh->v2_outgoing_sequence += 2;
    if (ssh->cscipher) {
        ssh->cscipher->encrypt(ssh->cs_cipher_ctx, first, first_length);
        ssh->cscipher->encrypt(ssh->cs_cipher_ctx, second, second_length);
    }
}

void ssh2_flush_deferred(ssh_connection* ssh)
{
    // A data message without a partner must not be written unsealed.
    seal_unsealed(ssh);
    // Nothing deferred: the kept buffer stays where it is.
    if (ssh->deferred_send.empty())
        return;
    std::vector<unsigned char> bytes;
    // Swapped out first, since the write and the calls in written may defer more packets, which
    // then start a new burst.
    bytes.swap(ssh->deferred_send);
    uint32_t counted = ssh->deferred_data_size;
    ssh->deferred_data_size = 0;
    int32_t backlog = ssh_socket_write(ssh, bytes.data(), bytes.size());
    written(ssh, backlog, counted);
    // The buffer is kept for the next burst (bulk data defers a burst per
    // read of its source), unless it grew unusually large.
    bytes.clear();
    // If that happened, the new buffer stays and the old one is released.
    if (ssh->deferred_send.empty() && bytes.capacity() <= DEFERRED_BUFFER_KEPT)
        ssh->deferred_send.swap(bytes);
}

void ssh2_end_burst(ssh_connection* ssh)
{
    if (!ssh->holding_bursts)
        ssh2_flush_deferred(ssh);
}

void ssh2_queue_packet(ssh_connection* ssh, packet_record* packet)
{
    ENGINE_ASSERT("ssh2_queue_packet", ssh->queueing);
    // Queued packets are not yet finished, so they get their numbers, MACs and encryption in
    // ssh2_send_queued, once queueing has ended.
    ssh->queue.push_back(packet);
    if (packet->type == SSH2_MSG_CHANNEL_DATA || packet->type == SSH2_MSG_CHANNEL_EXTENDED_DATA)
        return;
    // Counting the record itself makes many tiny replies add up too. Channel data is left out of
    // this limit.
    ssh->queued_reply_bytes += sizeof(packet_record) + packet->data.size();
    if (ssh->queued_reply_bytes > size_t{SSH_MAX_OUTPUT_BACKLOG})
        ssh_fatal("Server asked for more than %d bytes of replies while the key exchange was under way",
                  SSH_MAX_OUTPUT_BACKLOG);
}

void ssh2_send_padded(ssh_connection* ssh, packet_record* packet)
{
    ssh2_defer_or_queue(ssh, packet);
    if (ssh->cscipher && !(ssh->remote_bugs & BUG_SSH2_IGNORE)) {
        int32_t block = static_cast<int32_t>(ssh->cscipher->blksize);
        // With 100 bytes deferred and block 16, n is 156, rounded up to 160. Past 256 bytes n is
        // not positive and the IGNORE carries an empty string.
        int32_t n = 256 - static_cast<int32_t>(ssh->deferred_send.size());
        n = (n + block - 1) / block * block;
        if (ssh->cscomp)
            n -= ssh->cscomp->suspend_compression(ssh->cs_comp_ctx);
        packet_record* ignore = ssh2_packet_start(SSH2_MSG_IGNORE);
        unsigned char* noise = nullptr;
        ignore->data.put_u32(n > 0 ? static_cast<uint32_t>(n) : 0);
        if (n > 0 && (noise = ignore->data.reserve(static_cast<size_t>(n))) != nullptr) {
            for (int32_t i = 0; i < n; i++)
                noise[i] = static_cast<unsigned char>(entropy_pool_byte());
        }
        ssh2_defer_or_queue(ssh, ignore);
    }
    ssh2_flush_deferred(ssh);
}

void ssh2_send_queued(ssh_connection* ssh)
{
    ENGINE_ASSERT("ssh2_send_queued", !ssh->queueing);
    std::vector<packet_record*> held;
    // Emptied before the loop; the packets keep their order and leave in one write.
    held.swap(ssh->queue);
    ssh->queued_reply_bytes = 0;
    for (packet_record* packet : held)
        ssh2_defer_packet(ssh, packet, 0);
    ssh2_flush_deferred(ssh);
}
