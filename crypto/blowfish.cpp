// Blowfish with the sixteen rounds unrolled.
#include "crypto/blowfish.h"

#include <cstring>

#include "crypto/block_modes.h"
#include "crypto/crypto_bytes.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

#include "crypto/blowfish_tables.inc"

// Turns a key into Blowfish's subkeys and tables, then encrypts or decrypts buffers in place with
// them. Key expansion runs the block encryption on its own half-built tables, so a key must be set
// before any data passes through. The CBC and counter entry points hand the block functions to the
// shared mode loops, which read the context's iv and write it back, so successive calls continue
// one stream. SSH-1 keeps two contexts side by side, giving each direction its own chain.
#define BF_F(x) (((ctx->s0[(x) >> 24] + ctx->s1[((x) >> 16) & 0xFF]) ^ ctx->s2[((x) >> 8) & 0xFF]) + ctx->s3[(x) & 0xFF])
// Both macros pick up a variable named ctx from the function that uses them. Additions wrap modulo
// 2^32. Alternating the two arguments from round to round replaces the swap of halves.
#define BF_ROUND(a, b, n) (a) ^= BF_F(b) ^ ctx->p[n]

// Forced inline: called through the block modes' callables, the compiler
// would otherwise keep one out-of-line copy and call it for every block.
[[gnu::always_inline]] inline void bf_encrypt(uint32_t& left, uint32_t& right, const blowfish_context* ctx)
{
    uint32_t l = left ^ ctx->p[0], r = right;
    BF_ROUND(r, l, 1);
    BF_ROUND(l, r, 2);
    BF_ROUND(r, l, 3);
    BF_ROUND(l, r, 4);
    BF_ROUND(r, l, 5);
    BF_ROUND(l, r, 6);
    BF_ROUND(r, l, 7);
    BF_ROUND(l, r, 8);
    BF_ROUND(r, l, 9);
    BF_ROUND(l, r, 10);
    BF_ROUND(r, l, 11);
    BF_ROUND(l, r, 12);
    BF_ROUND(r, l, 13);
    BF_ROUND(l, r, 14);
    BF_ROUND(r, l, 15);
    BF_ROUND(l, r, 16);
    // The halves leave crossed, so decryption can start from them with the same round pattern and
    // the subkeys in reverse, p[17] down to p[0].
    left = r ^ ctx->p[17];
    right = l;
}

[[gnu::always_inline]] inline void bf_decrypt(uint32_t& left, uint32_t& right, const blowfish_context* ctx)
{
    uint32_t l = left ^ ctx->p[17], r = right;
    BF_ROUND(r, l, 16);
    BF_ROUND(l, r, 15);
    BF_ROUND(r, l, 14);
    BF_ROUND(l, r, 13);
    BF_ROUND(r, l, 12);
    BF_ROUND(l, r, 11);
    BF_ROUND(r, l, 10);
    BF_ROUND(l, r, 9);
    BF_ROUND(r, l, 8);
    BF_ROUND(l, r, 7);
    BF_ROUND(r, l, 6);
    BF_ROUND(l, r, 5);
    BF_ROUND(r, l, 4);
    BF_ROUND(l, r, 3);
    BF_ROUND(r, l, 2);
    BF_ROUND(l, r, 1);
    left = r ^ ctx->p[0];
    right = l;
}

blowfish_context* as_bf(void* ctx) { return static_cast<blowfish_context*>(ctx); }

template <crypto_word_load Load, crypto_word_store Store>
void bf_cbc_encrypt(blowfish_context* ctx, unsigned char* data, size_t len)
{
    // The mode loop subtracts 8 until the length is exactly 0; a remainder would wrap the unsigned
    // length and run past the buffer.
    ENGINE_ASSERT("SSHBLOWF", (len & 7) == 0);
    block_cbc_encrypt<2, Load, Store>(ctx->iv, data, len, [ctx](uint32_t* w) { bf_encrypt(w[0], w[1], ctx); });
}

template <crypto_word_load Load, crypto_word_store Store>
void bf_cbc_decrypt(blowfish_context* ctx, unsigned char* data, size_t len)
{
    ENGINE_ASSERT("SSHBLOWF", (len & 7) == 0);
    block_cbc_decrypt<2, Load, Store>(ctx->iv, data, len, [ctx](uint32_t* w) { bf_decrypt(w[0], w[1], ctx); });
}

} // namespace

void* blowfish_context_new() { return crypto_context_run_new(sizeof(blowfish_context), 1); }
void* blowfish_ssh1_context_new() { return crypto_context_run_new(sizeof(blowfish_context), 2); }
void blowfish_context_free(void* ctx) { crypto_context_run_free(ctx); }

// Leaves the iv untouched, so chaining state has to be set separately.
void blowfish_expand_key(blowfish_context* ctx, const unsigned char* key, size_t key_length)
{
    // An empty key would make the modulo below divide by zero.
    ENGINE_ASSERT("SSHBLOWF", key_length > 0);
    size_t k = 0;
    for (int i = 0; i < 18; i++) {
        uint32_t word = 0;
        for (int b = 0; b < 4; b++) {
            word = (word << 8) | key[k];
            // The key repeats to fill 72 bytes: with 16 bytes, p[4] starts again at key[0] and
            // p[17] takes key[4] to key[7]. Bytes beyond the 72nd have no effect.
            k = (k + 1) % key_length;
        }
        ctx->p[i] = blowfish_initial_p[i] ^ word;
    }
    std::memcpy(ctx->s0, blowfish_initial_s[0], sizeof ctx->s0);
    std::memcpy(ctx->s1, blowfish_initial_s[1], sizeof ctx->s1);
    std::memcpy(ctx->s2, blowfish_initial_s[2], sizeof ctx->s2);
    std::memcpy(ctx->s3, blowfish_initial_s[3], sizeof ctx->s3);

    // Each output is the next input and replaces two entries at once, so later encryptions already
    // use them. The order is therefore part of the result.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        bf_encrypt(l, r, ctx);
        ctx->p[i] = l;
        ctx->p[i + 1] = r;
    }
    uint32_t* boxes[4] = {ctx->s0, ctx->s1, ctx->s2, ctx->s3};
    // l and r carry on from the last p pair; resetting them would give different tables. The boxes
    // take 4 * 128 encryptions after the 9 for p.
    for (uint32_t* box : boxes) {
        for (int i = 0; i < 256; i += 2) {
            bf_encrypt(l, r, ctx);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

void blowfish_set_key_128(void* ctx, const unsigned char* key) { blowfish_expand_key(as_bf(ctx), key, 16); }
void blowfish_set_key_256(void* ctx, const unsigned char* key) { blowfish_expand_key(as_bf(ctx), key, 32); }

void blowfish_set_iv(void* ctx, const unsigned char* iv)
{
    as_bf(ctx)->iv[0] = crypto_load_be32(iv);
    as_bf(ctx)->iv[1] = crypto_load_be32(iv + 4);
}

void blowfish_encrypt_block(uint32_t left, uint32_t right, uint32_t out[2], const blowfish_context* ctx)
{
    // The halves are by-value copies, and the iv plays no part here.
    bf_encrypt(left, right, ctx);
    out[0] = left;
    out[1] = right;
}

void blowfish_decrypt_block(uint32_t left, uint32_t right, uint32_t out[2], const blowfish_context* ctx)
{
    bf_decrypt(left, right, ctx);
    out[0] = left;
    out[1] = right;
}

void blowfish_ssh2_cbc_encrypt(void* ctx, unsigned char* data, size_t len)
{
    bf_cbc_encrypt<crypto_load_be32, crypto_store_be32>(as_bf(ctx), data, len);
}

void blowfish_ssh2_cbc_decrypt(void* ctx, unsigned char* data, size_t len)
{
    bf_cbc_decrypt<crypto_load_be32, crypto_store_be32>(as_bf(ctx), data, len);
}

void blowfish_ssh2_ctr_crypt(void* ctx_, unsigned char* data, size_t len)
{
    ENGINE_ASSERT("SSHBLOWF", (len & 7) == 0);
    blowfish_context* ctx = as_bf(ctx_);
    // Decryption also uses bf_encrypt, since the data is only XORed with the encrypted counter.
    // When iv[1] wraps from 0xFFFFFFFF to 0, iv[0] goes up by one.
    block_sdctr_crypt<2>(ctx->iv, data, len, [ctx](uint32_t* w) { bf_encrypt(w[0], w[1], ctx); });
}

void blowfish_ssh1_set_session_key(void* ctx, const unsigned char* key)
{
    blowfish_context* pair = as_bf(ctx);
    blowfish_expand_key(&pair[0], key, 32);
    pair[0].iv[0] = pair[0].iv[1] = 0;
    // Copying after the iv is cleared starts both directions from the same schedule and a zero
    // chain, without a second expansion.
    pair[1] = pair[0];
}

void blowfish_ssh1_encrypt(void* ctx, unsigned char* data, size_t len)
{
    bf_cbc_encrypt<crypto_load_le32, crypto_store_le32>(&as_bf(ctx)[0], data, len);
}

void blowfish_ssh1_decrypt(void* ctx, unsigned char* data, size_t len)
{
    // Uses the second context, so decrypting doesn't disturb the chain of blowfish_ssh1_encrypt.
    bf_cbc_decrypt<crypto_load_le32, crypto_store_le32>(&as_bf(ctx)[1], data, len);
}
