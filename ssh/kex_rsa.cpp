// RSA key exchange: the server sends a transient RSA key, we send it a
// random secret encrypted with OAEP.
#include <memory>
#include <vector>

#include "crypto/mpnum_wire.h"
#include "crypto/random_pool.h"
#include "crypto/rsa.h"
#include "foundation/misc.h"
#include "ssh/connection.h"
#include "ssh/kex.h"
#include "ssh/kex_derive.h"
#include "ssh/kex_methods.h"
#include "ssh/packet.h"

namespace {

// The key goes back through the RSA module's own free function, not delete.
struct rsa_key_deleter {
    void operator()(rsa_key_record* k) const { rsa_kex_key_free(k); }
};

// A random K below 2^(key bits - 2 x hash bits - 49), the most that OAEP
// leaves room for.
mpnum random_secret(uint32_t key_bits, uint32_t hash_length)
{
    // A 2048-bit key with a 32-byte hash gives 2048 - (512 + 49) = 1487 bits. The subtraction is
    // unsigned, so a key too short for the hash would wrap to a huge count; the caller checks the
    // key length first.
    uint32_t nbits = key_bits - (2 * 8 * hash_length + 49);
    mpnum k = mpnum_power_of_two(nbits - 1);
    unsigned byte = 0;
    // One pool byte serves eight bits, 186 bytes for 1487 bits. Bit nbits - 1, set by the power of
    // two, is overwritten too, so K may come out shorter.
    for (uint32_t i = 0; i < nbits; i++) {
        if (i % 8 == 0)
            byte = static_cast<unsigned>(entropy_pool_byte());
        mpnum_put_bit(k, i, (byte >> (i % 8)) & 1);
    }
    return k;
}

}  // namespace

phase kex_rsa(ssh_connection* ssh, kex_phase_state& st)
{
    ssh_event_log_printf(ssh, "Doing RSA key exchange with hash %s", ssh->kex->hash->display_name);
    ssh->packet_log_kex_kind = PACKET_LOG_KEX_RSA;

    co_await kex_wait_packet(st);
    packet_record* pubkey = kex_expect(st, SSH2_MSG_KEXRSA_PUBKEY, "expected RSA public key packet from server");
    wire_reader r = pubkey->payload();
    wire_bytes host_key = r.get_string(KEX_MAX_BLOB);
    wire_bytes transient = r.get_string(KEX_MAX_BLOB);
    if (r.failed())
        ssh_fatal("unable to parse RSA public key from server");
    std::unique_ptr<rsa_key_record, rsa_key_deleter> key(
        static_cast<rsa_key_record*>(ssh_rsa_from_public_blob(transient.data(), transient.size())));
    if (!key)
        ssh_fatal("unable to parse RSA public key from server");
    uint32_t key_bits = rsa_kex_modulus_bits(key.get());
    if (key_bits < rsa_kex_min_bits)
        ssh_fatal("RSA key exchange key from server is too short (%u bits; at least %u are needed)", key_bits,
                  rsa_kex_min_bits);
    st.host_key_blob.assign(host_key.begin(), host_key.end());
    // The exchange hash takes host key, transient key and encrypted secret in this order; the
    // server hashes the same sequence, so a change here would make its signature fail.
    exchange_hash_add_string(st.hash, st.exchange_hash_state, host_key.data(), host_key.size());
    exchange_hash_add_string(st.hash, st.exchange_hash_state, transient.data(), transient.size());

    st.shared_secret = random_secret(key_bits, st.hash->hlen);
    wire_writer secret;
    // What gets encrypted is the wire form of K, length word included.
    wire_put_mpnum(secret, st.shared_secret);
    // Rounded up to whole bytes: 2048 bits give 256, 2049 give 257.
    std::vector<unsigned char> encrypted((key_bits + 7) / 8);
    if (!rsa_kex_oaep_encrypt(st.hash, secret.data(), secret.size(), encrypted.data(), encrypted.size(), key.get()))
        ssh_fatal("RSA key exchange key from server cannot hold the secret");
    packet_record* reply = ssh2_packet_start(SSH2_MSG_KEXRSA_SECRET);
    reply->data.put_string(wire_bytes{encrypted.data(), encrypted.size()});
    ssh2_send_now(ssh, reply);
    exchange_hash_add_string(st.hash, st.exchange_hash_state, encrypted.data(), encrypted.size());
    // Freed before the wait, so the key does not live on while the phase is suspended.
    key.reset();

    co_await kex_wait_packet(st);
    packet_record* done = kex_expect(st, SSH2_MSG_KEXRSA_DONE, "expected signature packet from server");
    wire_reader d = done->payload();
    wire_bytes signature = d.get_string(KEX_MAX_BLOB);
    if (d.failed())
        ssh_fatal("unable to parse signature packet from server");
    // Stored as received: it still has to be checked against st.host_key_blob and the finished
    // hash.
    st.signature.assign(signature.begin(), signature.end());
    co_return 0;
}
