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

phase ssh2_reader_phase(ssh_connection* ssh)
{
    ssh2_reader_state& rs = *ssh->reader_st;
    for (;;) {
        std::unique_ptr<packet_record> packet(new packet_record);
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
            unsigned char first[32];
            while (!ssh_gather_input(ssh, first, k.block, got))
                co_await phase_wait_input{};
            if (k.cipher)
                k.cipher->decrypt(k.cipher_ctx, first, k.block);
            len = wire_load_u32(first);
            if (len > SSH2_MAX_PACKET_LENGTH || (size_t{len} + 4) % k.block != 0)
                report_bad_length(k, len);
            packet_len = size_t{len} + 4;
            size_t total = packet_len + k.mac_length;
            unsigned char* buffer = packet->data.reserve(total);
            std::memcpy(buffer, first, k.block);
            memory_wipe(first, sizeof first);
            while (!ssh_gather_input(ssh, buffer, total, got))
                co_await phase_wait_input{};
            if (k.cipher && packet_len > k.block)
                k.cipher->decrypt(k.cipher_ctx, buffer + k.block, packet_len - k.block);
            if (k.mac && !k.mac->check_packet(k.mac_ctx, buffer, packet_len, rs.incoming_sequence))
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
