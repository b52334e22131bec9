// SSH-2 packets: the record of one packet under construction or received,
// building one, reading its fields, and the three ways of sending it (at
// once, queued behind a key exchange, or deferred to go out in one write
// with others).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/wire.h"
#include "terminal/logging.h"

struct ssh_connection;

// The largest packet the engine builds; no message it sends comes near it.
constexpr size_t SSH2_PACKET_BUILD_MAX = 0x40000;
// What a packet holds besides its payload after the type byte, at most: the
// length word, padding length and type byte, the padding and the MAC.
constexpr size_t SSH2_PACKET_OVERHEAD = 6 + 255 + 64;

struct packet_record {
    int32_t type = 0;
    uint32_t sequence = 0;       // incoming
    int32_t force_pad = 0;       // outgoing: pad so that length + padding is at least this
    uint32_t encrypted_len = 0;  // 4 + the packet length field: what counts toward the data limit

    // Outgoing: length word, padding length, type byte, payload (then, once
    // finished, padding and MAC). Incoming: the whole decrypted packet from
    // its length word, `length` bytes of it up to the end of the payload.
    wire_writer data{SSH2_PACKET_BUILD_MAX};
    size_t length = 0;

    // Byte ranges (from the start of the payload after the type byte) that
    // the packet log must not show.
    int32_t log_mode = 0;
    size_t mark_start = 0;
    std::vector<log_blank_range> blanks;

    // Incoming: the payload after the type byte, for reading its fields.
    wire_reader payload() const;
    wire_bytes payload_bytes() const;
};

void packet_record_free(packet_record* packet);

// A new outgoing packet of the message type; its payload is written with
// `packet->data`.
packet_record* ssh2_packet_start(int32_t type);

// Fields written while a mark is open become one blank range of its kind in
// the packet log ("SSHLogOmitPasswords", "SSHLogOmitData").
void packet_mark_password(ssh_connection* ssh, packet_record* packet);
void packet_mark_data(ssh_connection* ssh, packet_record* packet);
void packet_end_marking(ssh_connection* ssh, packet_record* packet);

// Appends a signature blob, zero-padded on the left to the modulus length
// for servers with the RSA padding bug.
void packet_add_rsa_signature(ssh_connection* ssh, packet_record* packet, wire_bytes public_key_blob,
                              wire_bytes signature_blob);

// Sending; every path takes the packet over and frees it.
void ssh2_send_packet(ssh_connection* ssh, packet_record* packet);  // queue while a KEXINIT is out, else now
void ssh2_send_now(ssh_connection* ssh, packet_record* packet);     // past the queue
void ssh2_defer_or_queue(ssh_connection* ssh, packet_record* packet);
void ssh2_defer_packet(ssh_connection* ssh, packet_record* packet, int32_t no_ignore);
void ssh2_flush_deferred(ssh_connection* ssh);
// The end of a burst of channel messages: flushed at once, or at the end of
// the intake of received bytes under way.
void ssh2_end_burst(ssh_connection* ssh);
// Bulk channel data is made straight in the buffer of deferred packets, and
// sealed there once the caller has written its data at `room`, when neither
// the packet log, compression nor a key exchange's queue needs a packet
// record of its own; nothing else may be deferred in between.
struct deferred_data_message {
    unsigned char* room = nullptr;
    size_t start = 0;    // where the packet starts in the deferred buffer
    size_t length = 0;   // its length word, padding length, type and payload
    size_t padding = 0;
};
bool ssh2_data_in_place(const ssh_connection* ssh);
deferred_data_message ssh2_defer_data_start(ssh_connection* ssh, uint32_t recipient, uint32_t length);
void ssh2_defer_data_finish(ssh_connection* ssh, const deferred_data_message& message);
void ssh2_queue_packet(ssh_connection* ssh, packet_record* packet);
// A password packet followed by an IGNORE message that hides its length.
void ssh2_send_padded(ssh_connection* ssh, packet_record* packet);
// Sends every packet held during a key exchange, in order, in one write.
void ssh2_send_queued(ssh_connection* ssh);

// Pads, MACs and encrypts the packet in place; returns the bytes to write.
size_t ssh2_finalise_packet(ssh_connection* ssh, packet_record* packet);

// The message's name for the packet log.
const char* ssh2_message_name(int32_t kex_kind, int32_t auth_kind, int32_t type);
