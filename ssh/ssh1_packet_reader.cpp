/*
 * Runs a coroutine that handles one packet per pass and suspends whenever the connection has too
 * little input. ssh1_read_packet drives it, and a finished packet passes to the caller through the
 * ready slot of the connection's reader state. The order within a pass matters: the length is
 * checked before it sizes a buffer, the CRC is computed over decrypted bytes, and decompression
 * sees data whose CRC has matched. Cipher and decompression contexts live in the connection and
 * carry on from packet to packet, so packets must be processed in arrival order.
 */
#include "ssh/ssh1_packet_reader.h"

#include <cstring>
#include <memory>

#include "crypto/inflate.h"
#include "foundation/misc.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/packet_log.h"
#include "ssh/packet_reader.h"

namespace {

// The minimum of 5 is one type byte plus four CRC bytes. With less, the later len - 4 would be
// zero or wrap around, and fill_packet would have no type byte to read.
void check_length(uint32_t len)
{
    if (len < SSH1_MIN_PACKET_LENGTH)
        ssh_fatal("Incoming packet length %u leaves no room for its type and CRC", len);
    if (len > SSH1_MAX_PACKET_LENGTH)
        ssh_fatal("Extremely large packet length from server suggests data stream corruption");
}

// Decrypts the bytes after the length word in place, having first scanned
// the still encrypted bytes for the CRC compensation attack.
void decrypt(ssh_connection* ssh, unsigned char* bytes, size_t length)
{
    if (!ssh->v1_cipher)
        return;
    int scan = crc_attack_scan(ssh->crc_detector, bytes, length);
    if (scan == CRC_ATTACK_DETECTED)
        ssh_fatal("Network attack (CRC compensation) detected!");
    if (scan != CRC_ATTACK_NONE)
        ssh_fatal("Incoming packet is too long to be checked for the CRC compensation attack");
    ssh->v1_cipher->decrypt(ssh->v1_cipher_ctx, bytes, length);
}

// The packet the phases see: the SSH-2 header room, then the type byte and
// the payload from `content`.
void fill_packet(packet_record* packet, const unsigned char* content, size_t length)
{
    packet->data = wire_writer(5 + SSH1_MAX_INFLATED_PACKET + 1);
    unsigned char* header = packet->data.reserve(5);
    std::memset(header, 0, 5);
    packet->data.put_bytes(content, length);
    packet->length = packet->data.size();
    // The type byte is copied here but also stays in the data at offset 5, and the length counts
    // the header room: 10 bytes of content give a length of 15.
    packet->type = content[0];
}

// The content starts at the type byte, which is compressed along with the payload. An inflated
// length of zero is therefore fatal, as there would be no type.
void finish_packet(ssh_connection* ssh, packet_record* packet, const unsigned char* content, size_t length)
{
    if (!ssh->v1_compressing) {
        fill_packet(packet, content, length);
        return;
    }
    unsigned char* out = nullptr;
    size_t out_length = 0;
    if (!zlib_decompress_packet(ssh->sc_comp_ctx, content, length, &out, &out_length) || out_length == 0 ||
        out_length > SSH1_MAX_INFLATED_PACKET) {
        // Freed first because ssh_fatal throws and would skip the release below.
        checked_free(out);
        ssh_fatal("Zlib decompression encountered invalid data");
    }
    fill_packet(packet, out, out_length);
    memory_wipe(out, out_length);
    checked_free(out);
}

phase ssh1_reader_phase(ssh_connection* ssh)
{
    ssh1_reader_state& rs = *ssh->ssh1_reader_st;
    for (;;) {
        unsigned char word[4];
        size_t got = 0;
        // The count lives in the coroutine frame, so a word that arrives in pieces continues where
        // it stopped.
        while (!ssh_gather_input(ssh, word, 4, got))
            co_await phase_wait_input{};
        uint32_t len = wire_load_u32(word);
        check_length(len);
        // The padding is 1 to 8 bytes and comes before the type. A length of 5 gives 3 and a total
        // of 8; a length of 8 gives a full 8 and a total of 16.
        size_t pad = 8 - len % 8;
        size_t big_len = len + pad;

        wire_writer buffer(big_len);
        unsigned char* bytes = buffer.reserve(big_len);
        got = 0;
        while (!ssh_gather_input(ssh, bytes, big_len, got))
            co_await phase_wait_input{};
        decrypt(ssh, bytes, big_len);
        // The CRC covers the padding as well as type and payload, but not the length word or its
        // own four bytes.
        uint32_t computed = crc32_of_bytes(bytes, big_len - 4);
        if (computed != wire_load_u32(bytes + big_len - 4))
            ssh_fatal("Incorrect CRC received on packet");

        // Owned here so that a fatal error during decompression frees the record; release() then
        // passes it on.
        std::unique_ptr<packet_record> packet(new packet_record);
        finish_packet(ssh, packet.get(), bytes + pad, len - 4);
        ssh1_log_incoming(ssh, packet.get());
        rs.ready = packet.release();
        co_await phase_wait_input{};
    }
}

}  // namespace

packet_record* ssh1_read_packet(ssh_connection* ssh)
{
    ssh1_reader_state& rs = *ssh->ssh1_reader_st;
    return ssh_run_reader(ssh, rs.reader, rs.ready, ssh1_reader_phase);
}
