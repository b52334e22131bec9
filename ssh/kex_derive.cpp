/*
 * Feeds values to a running hash in SSH wire form and turns the finished exchange hash into key
 * material. The add functions are called in sequence on one state, and both sides must feed the
 * same bytes to reach the same digest. Key derivation starts hashes of its own and needs the
 * session id to be set already.
 */
#include "ssh/kex_derive.h"

#include "crypto/mpnum_wire.h"
#include "foundation/wire.h"
#include "ssh/connection.h"

void exchange_hash_add_string(const hash_ops* hash, void* state, const void* bytes, size_t length)
{
    unsigned char prefix[4];
    wire_store_u32(prefix, static_cast<uint32_t>(length));
    hash->feed(state, prefix, 4);
    hash->feed(state, bytes, length);
}

void exchange_hash_add_uint32(const hash_ops* hash, void* state, uint32_t value)
{
    unsigned char bytes[4];
    wire_store_u32(bytes, value);
    hash->feed(state, bytes, 4);
}

void exchange_hash_add_mpint(const hash_ops* hash, void* state, const_mpnum number)
{
    wire_writer w;
    wire_put_mpnum(w, number);
    hash->feed(state, w.data(), w.size());
}

void ssh2_derive_key(const ssh_connection* ssh, const hash_ops* hash, const_mpnum shared_secret,
                     const unsigned char* exchange_hash, char letter, unsigned char* out)
{
    // Servers with the derivation bug leave K out of both blocks.
    bool with_secret = !(ssh->remote_bugs & BUG_SSH2_DERIVE_KEY);
    unsigned char letter_byte = static_cast<unsigned char>(letter);

    void* s = hash->begin();
    if (with_secret)
        exchange_hash_add_mpint(hash, s, shared_secret);
    hash->feed(s, exchange_hash, hash->hlen);
    hash->feed(s, &letter_byte, 1);
    hash->feed(s, ssh->v2_session_id, static_cast<size_t>(ssh->v2_session_id_len));
    hash->finish(s, out);

    s = hash->begin();
    if (with_secret)
        exchange_hash_add_mpint(hash, s, shared_secret);
    hash->feed(s, exchange_hash, hash->hlen);
    // The second block hashes the first, read back from out, so the order is fixed. With a 32-byte
    // hash, bytes 0 to 31 feed bytes 32 to 63.
    hash->feed(s, out, hash->hlen);
    hash->finish(s, out + hash->hlen);
}
