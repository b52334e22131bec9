// Diffie-Hellman key exchange: over one of the fixed groups, or over the
// group the server sends in a group exchange.
#include <memory>

#include "crypto/dh.h"
#include "crypto/mpnum_wire.h"
#include "ssh/connection.h"
#include "ssh/kex.h"
#include "ssh/kex_derive.h"
#include "ssh/kex_methods.h"
#include "ssh/packet.h"

namespace {

// Our bounds for a group exchange; all three go into the request and the hash.
constexpr uint32_t GEX_MIN_BITS = dh_group_min_bits;
constexpr uint32_t GEX_MAX_BITS = dh_group_max_bits;

// Frees the exchange state on every way out, including an exception or the phase being destroyed
// while it waits.
struct dh_state_deleter {
    void operator()(dh_exchange_state* s) const { dh_state_free(s); }
};
using dh_state_owner = std::unique_ptr<dh_exchange_state, dh_state_deleter>;

struct mpnum_deleter {
    void operator()(uint32_t* n) const { mpnum_destroy(n); }
};
using mpnum_holder = std::unique_ptr<uint32_t, mpnum_deleter>;

// The larger of the two cipher key lengths in bits, capped at the hash length, since a longer key
// gains nothing from a shorter hash. A 256-bit cipher with a 20-byte hash gives 160.
int32_t wanted_key_bits(const ssh_connection* ssh, const kex_phase_state& st)
{
    uint32_t bits = st.next.cscipher->keylen;
    if (st.next.sccipher->keylen > bits)
        bits = st.next.sccipher->keylen;
    uint32_t cap = 8 * ssh->kex->hash->hlen;
    return static_cast<int32_t>(bits < cap ? bits : cap);
}

// The preferred prime size doubles with each 64 bits of key: 128 gives 512 << 1 = 1024, 160 gives
// 2048 and 256 gives 4096. The result stays in the state because the exchange hash must contain
// the number that was sent.
void send_group_request(ssh_connection* ssh, kex_phase_state& st)
{
    // The size we prefer may not lie below the minimum we ask for.
    st.gex_request_bits = 512 << ((st.dh_bits - 1) / 64);
    if (st.gex_request_bits < static_cast<int32_t>(GEX_MIN_BITS))
        st.gex_request_bits = static_cast<int32_t>(GEX_MIN_BITS);
    packet_record* request = ssh2_packet_start(SSH2_MSG_KEX_DH_GEX_REQUEST);
    request->data.put_u32(GEX_MIN_BITS);
    request->data.put_u32(static_cast<uint32_t>(st.gex_request_bits));
    request->data.put_u32(GEX_MAX_BITS);
    ssh2_send_now(ssh, request);
}

// The group of the server's GEX_GROUP packet, checked before any use.
dh_state_owner read_group(packet_record* packet, mpnum_holder& p, mpnum_holder& g)
{
    wire_reader r = packet->payload();
    // Read with room to spare, so that an oversized prime gets its own message.
    p.reset(wire_get_mpnum(r, 2 * GEX_MAX_BITS));
    g.reset(wire_get_mpnum(r, 2 * GEX_MAX_BITS));
    if (!p || !g)
        ssh_fatal("unable to read mp-ints from incoming group packet");
    // The size is checked before any arithmetic with the prime, as the read above accepts up to
    // twice the maximum.
    uint32_t bits = mpnum_bit_length(p.get());
    if (bits < GEX_MIN_BITS || bits > GEX_MAX_BITS)
        ssh_fatal("Diffie-Hellman group from server has a %u-bit prime; %u to %u bits are allowed", bits,
                  GEX_MIN_BITS, GEX_MAX_BITS);
    dh_state_owner dh(dh_state_for_params(p.get(), g.get()));
    if (!dh)
        ssh_fatal("Diffie-Hellman group from server is unusable: p must be odd and 1 < g < p-1");
    return dh;
}

}  // namespace

// Works in two round trips for a group exchange and one for a fixed group. The values are hashed
// at the end, in the order the standard sets, because the host key comes first and arrives last.
phase kex_diffie_hellman(ssh_connection* ssh, kex_phase_state& st)
{
    st.dh_bits = wanted_key_bits(ssh, st);
    dh_state_owner dh;
    // Filled by read_group alone, and kept to the end because the hash of a group exchange
    // includes p and g.
    mpnum_holder p, g;
    int32_t init_message = SSH2_MSG_KEXDH_INIT, reply_message = SSH2_MSG_KEXDH_REPLY;
    // A method without a built-in prime is the one that asks the server for a group.
    bool group_exchange = ssh->kex->prime_bytes == nullptr;
    if (!group_exchange) {
        ssh->packet_log_kex_kind = PACKET_LOG_KEX_DH_GROUP;
        dh.reset(dh_state_for_group(ssh->kex));
        ssh_event_log_printf(ssh, "Using Diffie-Hellman with standard group \"%s\"", ssh->kex->group_name);
    } else {
        ssh_event_log(ssh, "Doing Diffie-Hellman group exchange");
        ssh->packet_log_kex_kind = PACKET_LOG_KEX_DH_GEX;
        send_group_request(ssh, st);
        co_await kex_wait_packet(st);
        packet_record* group = kex_expect(st, SSH2_MSG_KEX_DH_GEX_GROUP, "expected key exchange group packet from server");
        dh = read_group(group, p, g);
        init_message = SSH2_MSG_KEX_DH_GEX_INIT;
        reply_message = SSH2_MSG_KEX_DH_GEX_REPLY;
    }

    ssh_event_log_printf(ssh, "Doing Diffie-Hellman key exchange with hash %s", ssh->kex->hash->display_name);
    // The second argument is twice the wanted strength, so 128 bits ask for 256.
    const_mpnum e = dh_make_public_value(dh.get(), static_cast<uint32_t>(2 * st.dh_bits));
    packet_record* init = ssh2_packet_start(init_message);
    wire_put_mpnum(init->data, e);
    ssh2_send_now(ssh, init);

    co_await kex_wait_packet(st);
    packet_record* reply = kex_expect(st, reply_message, "expected key exchange reply packet from server");
    wire_reader r = reply->payload();
    // The three fields are read in wire order: host key, f, signature. One check after them covers
    // the reader's failures.
    wire_bytes host_key = r.get_string(KEX_MAX_BLOB);
    mpnum_holder f(wire_get_mpnum(r, 2 * GEX_MAX_BITS));
    wire_bytes signature = r.get_string(KEX_MAX_BLOB);
    if (!f || r.failed())
        ssh_fatal("unable to parse key exchange reply packet");
    mpnum shared = dh_compute_shared(dh.get(), f.get());
    if (!shared)
        ssh_fatal("Diffie-Hellman value from server is out of range (it must lie between 1 and p-1)");
    // From here the state owns K and releases it after the second set of keys or in its
    // destructor.
    st.shared_secret = shared;
    // Copied because the host-key check can wait for the user, and the reply packet does not
    // outlast this call.
    st.host_key_blob.assign(host_key.begin(), host_key.end());
    st.signature.assign(signature.begin(), signature.end());

    void* h = st.exchange_hash_state;
    exchange_hash_add_string(st.hash, h, host_key.data(), host_key.size());
    // These five values stand between the host key and e, and must equal what was sent and
    // received. Leaving them out, or adding them for a fixed group, would change the hash and make
    // the server's signature fail.
    if (group_exchange) {
        exchange_hash_add_uint32(st.hash, h, GEX_MIN_BITS);
        exchange_hash_add_uint32(st.hash, h, static_cast<uint32_t>(st.gex_request_bits));
        exchange_hash_add_uint32(st.hash, h, GEX_MAX_BITS);
        exchange_hash_add_mpint(st.hash, h, p.get());
        exchange_hash_add_mpint(st.hash, h, g.get());
    }
    exchange_hash_add_mpint(st.hash, h, e);
    exchange_hash_add_mpint(st.hash, h, f.get());
    co_return 0;
}
