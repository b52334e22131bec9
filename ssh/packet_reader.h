// The SSH-2 packet reader: turns the byte stream into complete decrypted,
// authenticated and decompressed packets. It resumes at any byte: it takes
// what the intake has, and waits inside a packet for more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/resumable.h"

struct ssh_connection;
struct packet_record;

// Longest packet accepted, counted from the length word on (without MAC).
constexpr uint32_t SSH2_MAX_PACKET_LENGTH = 0x9000;
// Most a compressed payload may inflate to; a conforming peer's packets
// stay well below it.
constexpr size_t SSH2_MAX_INFLATED_PAYLOAD = 0x10000;

struct ssh2_reader_state {
    uint32_t incoming_sequence = 0;  // of the next packet; the version exchange resets it
    packet_record* ready = nullptr;  // a finished packet not yet handed out
    phase reader;
};

// Copies up to `need` bytes of the intake's input to `out`; the count taken.
size_t ssh_take_input(ssh_connection* ssh, unsigned char* out, size_t need);

// Takes bytes from the connection's input; a finished packet (the caller
// frees it) or null when more bytes are needed. A fatal error throws.
packet_record* ssh2_read_packet(ssh_connection* ssh);
