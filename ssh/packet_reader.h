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

// Gathers one piece of a packet from the intake: copies into out[got, need),
// never past `need`, and advances `got`. True once all `need` bytes are in;
// the caller's phase waits for input while it is false.
bool ssh_gather_input(ssh_connection* ssh, unsigned char* out, size_t need, size_t& got);

// Runs a reader phase over the intake, starting it with `start` on first
// use, and hands out the packet it finished (null when it needs more bytes).
packet_record* ssh_run_reader(ssh_connection* ssh, phase& reader, packet_record*& ready,
                              phase (*start)(ssh_connection*));

// Takes bytes from the connection's input; a finished packet (the caller
// frees it) or null when more bytes are needed. A fatal error throws.
packet_record* ssh2_read_packet(ssh_connection* ssh);
