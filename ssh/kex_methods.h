// The steps of one key exchange that the transport phase awaits: the
// Diffie-Hellman and RSA exchanges, the host-key check, and the waits they
// share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/resumable.h"

struct ssh_connection;
struct packet_record;
struct kex_phase_state;

// Longest host key, transient key or signature blob taken from the server.
constexpr size_t KEX_MAX_BLOB = 16384;

// Waits until a call brings a packet (user input and late answers leave it
// waiting) and returns with it in `st.in_packet`.
phase kex_wait_packet(kex_phase_state& st);
// The packet in hand, which must be of the type; else the fatal text.
packet_record* kex_expect(kex_phase_state& st, int32_t type, const char* error);
// Waits for the answer of a dialog when it is pending (`st.dialog_answer`
// negative); a packet meanwhile is fatal with the text.
phase kex_wait_answer(ssh_connection* ssh, kex_phase_state& st, const char* stray_packet_error);

// Diffie-Hellman over a fixed group or a group the server sends; leaves K,
// the host key and the signature in the state and feeds the exchange hash.
phase kex_diffie_hellman(ssh_connection* ssh, kex_phase_state& st);
// RSA key exchange; the same results.
phase kex_rsa(ssh_connection* ssh, kex_phase_state& st);

// Checks the signature over the exchange hash and, in the first exchange,
// asks the user to accept the host key; a later exchange must present the
// key accepted then.
phase kex_verify_host_key(ssh_connection* ssh, kex_phase_state& st);
