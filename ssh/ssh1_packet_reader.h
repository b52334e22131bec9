// The SSH-1 packet reader: turns the byte stream into complete decrypted,
// CRC-checked and decompressed packets. It resumes at any byte. Before it
// allocates anything it requires a length word that leaves room for the
// type byte and the CRC and that the CRC compensation attack detector can
// judge; anything else ends the connection.
#pragma once

#include <cstdint>

#include "crypto/crc32.h"
#include "foundation/resumable.h"

struct ssh_connection;
struct packet_record;

// Bounds of the length word (type, payload and CRC, without the padding).
constexpr uint32_t SSH1_MIN_PACKET_LENGTH = 5;
constexpr uint32_t SSH1_MAX_PACKET_LENGTH = CRC_ATTACK_MAX_BYTES;
// Most a compressed packet may inflate to.
constexpr size_t SSH1_MAX_INFLATED_PACKET = SSH1_MAX_PACKET_LENGTH;

struct ssh1_reader_state {
    packet_record* ready = nullptr;  // a finished packet not yet handed out
    phase reader;
};

// Takes bytes from the connection's input; a finished packet (the caller
// frees it) or null when more bytes are needed. A fatal error throws.
packet_record* ssh1_read_packet(ssh_connection* ssh);
