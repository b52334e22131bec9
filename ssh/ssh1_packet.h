// SSH-1 packets: the message numbers, the typed builder, finishing a packet
// (compression, random padding to a multiple of 8, the CRC-32, encryption),
// the two ways of sending it (at once, or collected with others to go out in
// one write), the SSH-1 field readers, the default message handlers and the
// protocol entry that routes received packets to the login and the
// connection phase.
//
// An SSH-1 packet_record uses the SSH-2 layout internally (five header bytes,
// the type byte, the payload), so the packet log, the blank ranges and the
// payload readers of ssh/packet.h serve both protocols; only the wire form
// made by ssh1_finalise_packet and read by ssh1_read_packet differs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "crypto/bignum.h"
#include "crypto/rsa.h"
#include "foundation/wire.h"
#include "ssh/packet.h"

struct ssh_connection;

enum : int32_t {
    SSH1_MSG_DISCONNECT = 1,
    SSH1_SMSG_PUBLIC_KEY = 2,
    SSH1_CMSG_SESSION_KEY = 3,
    SSH1_CMSG_USER = 4,
    SSH1_CMSG_AUTH_RSA = 6,
    SSH1_SMSG_AUTH_RSA_CHALLENGE = 7,
    SSH1_CMSG_AUTH_RSA_RESPONSE = 8,
    SSH1_CMSG_AUTH_PASSWORD = 9,
    SSH1_CMSG_REQUEST_PTY = 10,
    SSH1_CMSG_WINDOW_SIZE = 11,
    SSH1_CMSG_EXEC_SHELL = 12,
    SSH1_CMSG_EXEC_CMD = 13,
    SSH1_SMSG_SUCCESS = 14,
    SSH1_SMSG_FAILURE = 15,
    SSH1_CMSG_STDIN_DATA = 16,
    SSH1_SMSG_STDOUT_DATA = 17,
    SSH1_SMSG_STDERR_DATA = 18,
    SSH1_CMSG_EOF = 19,
    SSH1_SMSG_EXIT_STATUS = 20,
    SSH1_MSG_CHANNEL_OPEN_CONFIRMATION = 21,
    SSH1_MSG_CHANNEL_OPEN_FAILURE = 22,
    SSH1_MSG_CHANNEL_DATA = 23,
    SSH1_MSG_CHANNEL_CLOSE = 24,
    SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION = 25,
    SSH1_SMSG_X11_OPEN = 27,
    SSH1_CMSG_PORT_FORWARD_REQUEST = 28,
    SSH1_MSG_PORT_OPEN = 29,
    SSH1_CMSG_AGENT_REQUEST_FORWARDING = 30,
    SSH1_SMSG_AGENT_OPEN = 31,
    SSH1_MSG_IGNORE = 32,
    SSH1_CMSG_EXIT_CONFIRMATION = 33,
    SSH1_CMSG_X11_REQUEST_FORWARDING = 34,
    SSH1_CMSG_AUTH_RHOSTS_RSA = 35,
    SSH1_MSG_DEBUG = 36,
    SSH1_CMSG_REQUEST_COMPRESSION = 37,
    SSH1_CMSG_AUTH_TIS = 39,
    SSH1_SMSG_AUTH_TIS_CHALLENGE = 40,
    SSH1_CMSG_AUTH_TIS_RESPONSE = 41,
    SSH1_CMSG_AUTH_CCARD = 70,
    SSH1_SMSG_AUTH_CCARD_CHALLENGE = 71,
    SSH1_CMSG_AUTH_CCARD_RESPONSE = 72,
};

// Longest server text taken from a DISCONNECT or DEBUG message, and the
// largest SSH-1 number read from a packet.
constexpr size_t SSH1_MAX_MESSAGE_TEXT = 8192;
constexpr uint32_t SSH1_MAX_MPNUM_BITS = 16384;

// One argument of the typed builder: what it appends, in order.
struct ssh1_arg {
    enum kind_t { u32, byte, bytes, text, number, end_marking, mark_password, mark_data } kind;
    uint32_t value = 0;
    wire_bytes data{};
    const_mpnum mp = nullptr;

    static ssh1_arg uint32(uint32_t v) { return {u32, v}; }
    static ssh1_arg octet(uint32_t v) { return {byte, v & 0xFF}; }
    static ssh1_arg raw(wire_bytes b) { return {bytes, 0, b}; }
    static ssh1_arg string(std::string_view s)
    {
        return {text, 0, wire_bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size())};
    }
    static ssh1_arg string(wire_bytes b) { return {text, 0, b}; }
    static ssh1_arg bignum(const_mpnum n) { return {number, 0, {}, n}; }
    static ssh1_arg end_mark() { return {end_marking}; }
    static ssh1_arg password() { return {mark_password}; }
    static ssh1_arg session_data() { return {mark_data}; }
};

packet_record* ssh1_packet_start(int32_t type);
packet_record* ssh1_build_packet(ssh_connection* ssh, int32_t type, std::initializer_list<ssh1_arg> args);

void packet_add_ssh1_bignum(packet_record* packet, const_mpnum number);

// Sending; every path takes the packet over and frees it.
void ssh1_send_packet(ssh_connection* ssh, int32_t type, std::initializer_list<ssh1_arg> args = {});
void ssh1_send_built_packet(ssh_connection* ssh, packet_record* packet);
// Appends the finished packet to the deferred-send buffer; ssh2_flush_deferred
// writes it.
void ssh1_defer_packet(ssh_connection* ssh, int32_t type, std::initializer_list<ssh1_arg> args = {});
void ssh1_defer_built_packet(ssh_connection* ssh, packet_record* packet);

// Logs the packet, then replaces its bytes with the wire form; returns the
// number of wire bytes, which start at packet->data.data().
size_t ssh1_finalise_packet(ssh_connection* ssh, packet_record* packet);

// Field readers. An SSH-1 RSA public key (bit count, exponent, modulus) is
// refused when nothing follows it in the packet; `modulus` receives its
// modulus bytes (pointing into the packet).
mpnum packet_get_ssh1_bignum(wire_reader& r);
bool packet_get_ssh1_rsa_key(wire_reader& r, rsa_key_record* key, wire_bytes* modulus);

void ssh1_install_dispatch(ssh_connection* ssh);
void ssh1_protocol_entry(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet);

const char* ssh1_message_name(int32_t type);
