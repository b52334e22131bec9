// The SSH-2 transport phase: every key exchange of a connection (the first,
// and each re-exchange the server or we start), and the idle state between
// them, in which it hands every packet to the layer above.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/ssh_algorithms.h"
#include "foundation/resumable.h"
#include "ssh/kex_negotiate.h"

struct ssh_connection;
struct packet_record;

// The call forms of ssh2_transport.
enum : int32_t {
    KEX_CALL_REQUEST = -1,          // no packet: start a client-side re-exchange (text: the reason), or a
                                    // dialog has been answered
    KEX_CALL_USERAUTH_DONE = -2,    // user authentication has succeeded
};

struct kex_phase_state {
    phase transport;

    // The input of the call being served.
    const char* in_text = nullptr;
    int32_t in_code = 0;
    packet_record* in_packet = nullptr;
    int32_t result = 0;  // 1: the input belongs to the layer above
    bool running = false;

    kex_preferences prefs;
    kex_choice next;  // agreed for the exchange under way

    std::vector<unsigned char> our_kexinit;     // payload from the type byte on
    std::vector<unsigned char> server_kexinit;  // likewise
    bool server_kexinit_in_hand = false;

    const hash_ops* hash = nullptr;
    void* exchange_hash_state = nullptr;
    unsigned char exchange_hash[32] = {};
    mpnum shared_secret = nullptr;  // K
    std::vector<unsigned char> host_key_blob;
    std::vector<unsigned char> signature;
    std::vector<unsigned char> accepted_host_key;  // the blob accepted in the first exchange

    int32_t dh_bits = 0;
    int32_t gex_request_bits = 0;

    int32_t userauth_succeeded = 0;
    int32_t delayed_comp_seen = 0;
    int32_t session_id_set = 0;
    int32_t upper_layer_started = 0;
    int32_t dialog_answer = 0;
    int32_t skip_next_packet = 0;

    ~kex_phase_state();
};

// Runs the transport phase with one input: a packet (code 0), user input
// (a text and a positive code, ignored), or no packet and a negative code
// (above). Returns 1 when the phase is idle and the input belongs to the
// layer above, 0 when the phase consumed it. The first return of 1 comes
// with the server's first NEWKEYS.
int32_t ssh2_transport(ssh_connection* ssh, const char* text, int32_t code, packet_record* packet);

// A client-side re-exchange for the reason, unless one is already running.
void ssh2_transport_request(ssh_connection* ssh, const char* reason);

// The rekey timer.
void ssh_rekey_due(void* context, uint32_t now);

// Starts the rekey timer after an exchange, when "RekeyTime" asks for one.
void ssh2_schedule_rekey(ssh_connection* ssh);
