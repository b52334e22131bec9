#include "ssh/packet_reader.h"

#include "foundation/misc.h"
#include <cstring>
#include <memory>
#include <utility>

#include "crypto/ssh_algorithms.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/packet_log.h"

bool ssh_gather_input(ssh_connection* ssh, unsigned char* out, size_t need, size_t& got)
{
    size_t wanted = got < need ? need - got : 0;
    size_t n = wanted < ssh->input.length ? wanted : ssh->input.length;
    if (n) {
        std::memcpy(out + got, ssh->input.data, n);
        ssh->input.data += n;
        ssh->input.length -= n;
        got += n;
    }
    return got >= need;
}

packet_record* ssh_run_reader(ssh_connection* ssh, phase& reader, packet_record*& ready,
                              phase (*start)(ssh_connection*))
{
    if (!reader.valid())
        reader = start(ssh);
    reader.resume();
    return std::exchange(ready, nullptr);
}

namespace {

// The algorithms that were in force when a packet began; a NEWKEYS takes
// effect only for the packets after it.
struct reader_keys {
    const ssh2_cipher_ops* cipher;
    void* cipher_ctx;
    const mac_ops* mac;
    void* mac_ctx;
    size_t block;
    size_t mac_length;
};

reader_keys keys_now(const ssh_connection* ssh)
{
    reader_keys k{ssh->sccipher, ssh->sc_cipher_ctx, ssh->scmac, ssh->sc_mac_ctx, 8, 0};
    if (k.cipher && k.cipher->blksize > k.block)
        k.block = k.cipher->blksize;
    if (k.mac)
        k.mac_length = k.mac->len;
    return k;
}

// A length word that cannot be: after decryption the likely cause is a
// wrong key, so it says that; in the clear it says what was wrong.
[[noreturn]] void report_bad_length(const reader_keys& k, uint32_t len)
{
    if (k.cipher)
        ssh_fatal("Incoming packet was garbled on decryption");
    if (len > SSH2_MAX_PACKET_LENGTH)
        ssh_fatal("Incoming packet has a length of %u bytes, more than the %u allowed", len,
                  unsigned(SSH2_MAX_PACKET_LENGTH));
    ssh_fatal("Incoming packet has a length of %u bytes, which with its length field is not a whole number of "
              "%u-byte blocks", len, unsigned(k.block));
}

// Everything after the decryption and the MAC check: the padding, the
// header fields, the decompression and the packet log.
void finish_packet(ssh_connection* ssh, packet_record* packet, uint32_t len, size_t packet_len)
{
    ssh2_reader_state& rs = *ssh->reader_st;
    unsigned char* bytes = packet->data.data();
    uint32_t pad = bytes[4];
    // A packet needs at least its type byte besides the padding.
    if (pad < 4 || len < pad + 2)
        ssh_fatal("Invalid padding length on received packet");
    size_t payload = len - pad - 1;
    packet->length = payload + 5;
    packet->encrypted_len = static_cast<uint32_t>(packet_len);
    packet->sequence = rs.incoming_sequence++;

    if (ssh->sccomp && ssh->sccomp != &compressor_none) {
        unsigned char* out = nullptr;
        size_t out_length = 0;
        int produced = ssh->sccomp->decompress(ssh->sc_comp_ctx, bytes + 5, payload, &out, &out_length);
        if (!produced || out_length == 0 || out_length > SSH2_MAX_INFLATED_PAYLOAD) {
            checked_free(out);
            ssh_fatal("Zlib decompression encountered invalid data");
        }
        packet->data.shrink(5);
        packet->data.put_bytes(out, out_length);
        checked_free(out);
        packet->length = out_length + 5;
    }
    packet->type = packet->data.data()[5];
    ssh2_log_incoming(ssh, packet);
}

// The rest of a packet whose first block is in (`got` bytes of its `total`
// with the MAC), where the intake holds all of it and the cipher decrypts
// from one place to another: decrypted on its way out of the intake, in
// one pass over the bytes instead of a copy and a pass. False, with nothing
// taken, otherwise.
bool take_rest_decrypted(ssh_connection* ssh, const reader_keys& k, unsigned char* buffer, size_t packet_len,
                         size_t total, size_t& got)
{
    if (!k.cipher || !k.cipher->decrypt_into || got != k.block || packet_len <= k.block ||
        ssh->input.length < total - got)
        return false;
    const unsigned char* in = ssh->input.data;
    k.cipher->decrypt_into(k.cipher_ctx, in, buffer + got, packet_len - got);
    std::memcpy(buffer + packet_len, in + (packet_len - got), k.mac_length);
    ssh->input.data += total - got;
    ssh->input.length -= total - got;
    got = total;
    return true;
}

// How far the packet read ahead of its turn has come (see below).
enum ahead_stage {
    AHEAD_NONE,
    AHEAD_FIRST_BLOCK,  // its first block decrypted, its length told
    AHEAD_DECRYPTED,    // all of it decrypted, its MAC not yet checked
    AHEAD_CHECKED,      // its MAC checked with the packet before it
};

// A packet whose MAC may be checked with the next one's, in step: channel
// data (never a NEWKEYS, after which the keys change), uncompressed (its
// type byte is in the clear), under a MAC that takes pairs.
bool pairs_with_next(const ssh_connection* ssh, const reader_keys& k, const unsigned char* bytes)
{
    return k.mac && k.mac->check_packet_pair && (!ssh->sccomp || ssh->sccomp == &compressor_none) &&
           bytes[5] == SSH2_MSG_CHANNEL_DATA;
}

phase ssh2_reader_phase(ssh_connection* ssh)
{
    ssh2_reader_state& rs = *ssh->reader_st;
    // Bulk data comes in runs of channel data messages, and SHA-1 checks
    // two of them in step at nearly the cost of one: when the next packet is
    // wholly in the intake as well, it is read and checked with this one
    // and is the next handed out. The connection says a packet is held so,
    // for its intake to hand it out with no bytes left.
    std::unique_ptr<packet_record> ahead;
    ahead_stage stage = AHEAD_NONE;
    uint32_t ahead_len = 0;
    for (;;) {
        std::unique_ptr<packet_record> packet;
        ahead_stage packet_stage = std::exchange(stage, AHEAD_NONE);
        if (packet_stage != AHEAD_NONE)
            packet = std::move(ahead);
        else
            packet.reset(new packet_record);
        ssh->packet_ahead = false;
        reader_keys k = keys_now(ssh);
        uint32_t len = 0;
        size_t packet_len = 0;
        size_t got = 0;

        if (k.cipher && (k.cipher->flags & CIPHER_FLAG_CBC) && k.mac) {
            // The careful way: the decrypted length is not trusted until the
            // MAC over everything decrypted so far confirms it, so a forged
            // length cannot make us wait for, or reveal, anything.
            unsigned char* buffer = packet->data.reserve(k.mac_length + SSH2_MAX_PACKET_LENGTH);
            while (!ssh_gather_input(ssh, buffer, k.mac_length, got))
                co_await phase_wait_input{};
            unsigned char sequence[4];
            wire_store_u32(sequence, rs.incoming_sequence);
            k.mac->start(k.mac_ctx);
            k.mac->feed(k.mac_ctx, sequence, 4);
            for (;;) {
                got = 0;
                unsigned char* next = buffer + packet_len + k.mac_length;
                while (!ssh_gather_input(ssh, next, k.block, got))
                    co_await phase_wait_input{};
                k.cipher->decrypt(k.cipher_ctx, buffer + packet_len, k.block);
                k.mac->feed(k.mac_ctx, buffer + packet_len, k.block);
                packet_len += k.block;
                if (k.mac->finish_compare(k.mac_ctx, buffer + packet_len)) {
                    len = wire_load_u32(buffer);
                    if (size_t{len} + 4 == packet_len)
                        break;
                }
                if (packet_len >= SSH2_MAX_PACKET_LENGTH)
                    ssh_fatal("No valid incoming packet found");
            }
            packet->data.shrink(packet_len + k.mac_length);
        } else {
            // The first block alone tells the length; the packet then gets
            // its buffer in one piece.
            if (packet_stage == AHEAD_NONE) {
                unsigned char first[32];
                while (!ssh_gather_input(ssh, first, k.block, got))
                    co_await phase_wait_input{};
                if (k.cipher)
                    k.cipher->decrypt(k.cipher_ctx, first, k.block);
                len = wire_load_u32(first);
                if (len > SSH2_MAX_PACKET_LENGTH || (size_t{len} + 4) % k.block != 0)
                    report_bad_length(k, len);
                std::memcpy(packet->data.reserve(size_t{len} + 4 + k.mac_length), first, k.block);
                memory_wipe(first, sizeof first);
            } else {
                len = ahead_len;
                if (len > SSH2_MAX_PACKET_LENGTH || (size_t{len} + 4) % k.block != 0)
                    report_bad_length(k, len);
                got = k.block;
            }
            packet_len = size_t{len} + 4;
            size_t total = packet_len + k.mac_length;
            unsigned char* buffer = packet->data.data();
            if (packet_stage < AHEAD_DECRYPTED && !take_rest_decrypted(ssh, k, buffer, packet_len, total, got)) {
                while (!ssh_gather_input(ssh, buffer, total, got))
                    co_await phase_wait_input{};
                if (k.cipher && packet_len > k.block)
                    k.cipher->decrypt(k.cipher_ctx, buffer + k.block, packet_len - k.block);
            }
            bool checked = packet_stage == AHEAD_CHECKED;
            if (!checked && pairs_with_next(ssh, k, buffer) && ssh->input.length >= k.block) {
                // The next packet's first block tells whether the rest is in.
                ahead.reset(new packet_record);
                unsigned char first[32];
                size_t ahead_got = 0;
                ssh_gather_input(ssh, first, k.block, ahead_got);
                if (k.cipher)
                    k.cipher->decrypt(k.cipher_ctx, first, k.block);
                ahead_len = wire_load_u32(first);
                stage = AHEAD_FIRST_BLOCK;
                // A length that cannot be is reported in the next's turn,
                // after this packet, as it would be without the look ahead.
                if (ahead_len <= SSH2_MAX_PACKET_LENGTH && (size_t{ahead_len} + 4) % k.block == 0) {
                    size_t ahead_packet = size_t{ahead_len} + 4;
                    unsigned char* next = ahead->data.reserve(ahead_packet + k.mac_length);
                    std::memcpy(next, first, k.block);
                    size_t ahead_total = ahead_packet + k.mac_length;
                    if (ssh->input.length >= ahead_total - k.block) {
                        if (!take_rest_decrypted(ssh, k, next, ahead_packet, ahead_total, ahead_got)) {
                            ssh_gather_input(ssh, next, ahead_total, ahead_got);
                            if (k.cipher && ahead_packet > k.block)
                                k.cipher->decrypt(k.cipher_ctx, next + k.block, ahead_packet - k.block);
                        }
                        int right = k.mac->check_packet_pair(k.mac_ctx, buffer, packet_len, next, ahead_packet,
                                                             rs.incoming_sequence);
                        if (!(right & 1))
                            ssh_fatal("Incorrect MAC received on packet");
                        // A wrong MAC on the next is found again in its turn.
                        stage = right & 2 ? AHEAD_CHECKED : AHEAD_DECRYPTED;
                        checked = true;
                    }
                }
                memory_wipe(first, sizeof first);
                ssh->packet_ahead = true;
            }
            if (k.mac && !checked && !k.mac->check_packet(k.mac_ctx, buffer, packet_len, rs.incoming_sequence))
                ssh_fatal("Incorrect MAC received on packet");
        }

        finish_packet(ssh, packet.get(), len, packet_len);
        rs.ready = packet.release();
        co_await phase_wait_input{};
    }
}

}  // namespace

packet_record* ssh2_read_packet(ssh_connection* ssh)
{
    ssh2_reader_state& rs = *ssh->reader_st;
    return ssh_run_reader(ssh, rs.reader, rs.ready, ssh2_reader_phase);
}
