// AES: table-driven rounds (four combined S-box and MixColumns tables each
// way), with the tables derived from the S-box at compile time. Where the
// processor has AES instructions the modes run on them instead (aes_hw.cpp),
// over the same key schedules, and where it has only the SSSE3 byte shuffle
// counter mode and CBC decryption run on that (aes_ssse3.cpp), over the
// schedules in its own form.
#include "crypto/aes.h"

#include <algorithm>
#include <cstring>

#include "crypto/aes_hw.h"
#include "crypto/block_modes.h"
#include "crypto/cpu_features.h"
#include "crypto/crypto_bytes.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

constexpr uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return product;
}

struct aes_tables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

constexpr uint32_t rotr8(uint32_t x, int n) { return n ? (x >> (8 * n)) | (x << (32 - 8 * n)) : x; }

constexpr aes_tables make_aes_tables()
{
    aes_tables t{};
    // Multiplicative inverses through powers of the generator 3.
    uint8_t exp[255] = {}, log[256] = {};
    uint8_t power = 1;
    for (int i = 0; i < 255; i++) {
        exp[i] = power;
        log[power] = static_cast<uint8_t>(i);
        power = gf_mul(power, 3);
    }
    for (int x = 0; x < 256; x++) {
        uint8_t inverse = x ? exp[(255 - log[x]) % 255] : 0;
        uint8_t s = inverse;
        uint8_t result = 0x63;
        for (int bit = 0; bit < 5; bit++) {
            result ^= s;
            s = static_cast<uint8_t>((s << 1) | (s >> 7));
        }
        t.sbox[x] = result;
        t.inv_sbox[result] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; x++) {
        uint8_t s = t.sbox[x];
        uint32_t e = (uint32_t(gf_mul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gf_mul(s, 3);
        uint8_t i = t.inv_sbox[x];
        uint32_t d = (uint32_t(gf_mul(i, 14)) << 24) | (uint32_t(gf_mul(i, 9)) << 16) |
                     (uint32_t(gf_mul(i, 13)) << 8) | gf_mul(i, 11);
        for (int k = 0; k < 4; k++) {
            t.te[k][x] = rotr8(e, k);
            t.td[k][x] = rotr8(d, k);
        }
    }
    return t;
}

constexpr aes_tables T = make_aes_tables();

#define AES_B0(x) ((x) >> 24)
#define AES_B1(x) (((x) >> 16) & 0xFF)
#define AES_B2(x) (((x) >> 8) & 0xFF)
#define AES_B3(x) ((x) & 0xFF)

// Rounds `first` to nr - 1 and the final round, on a state that has been
// through the rounds before `first`.
inline void aes_encrypt_from_round(const aes_context* ctx, int first, uint32_t s0, uint32_t s1, uint32_t s2,
                                   uint32_t s3, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3)
{
    const uint32_t* rk = ctx->keysched + 4 * (first - 1);
    for (int round = first; round < ctx->nr; round++) {
        rk += 4;
        uint32_t t0 = T.te[0][AES_B0(s0)] ^ T.te[1][AES_B1(s1)] ^ T.te[2][AES_B2(s2)] ^ T.te[3][AES_B3(s3)] ^ rk[0];
        uint32_t t1 = T.te[0][AES_B0(s1)] ^ T.te[1][AES_B1(s2)] ^ T.te[2][AES_B2(s3)] ^ T.te[3][AES_B3(s0)] ^ rk[1];
        uint32_t t2 = T.te[0][AES_B0(s2)] ^ T.te[1][AES_B1(s3)] ^ T.te[2][AES_B2(s0)] ^ T.te[3][AES_B3(s1)] ^ rk[2];
        uint32_t t3 = T.te[0][AES_B0(s3)] ^ T.te[1][AES_B1(s0)] ^ T.te[2][AES_B2(s1)] ^ T.te[3][AES_B3(s2)] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint8_t* S = T.sbox;
#define AES_FINAL(a, b, c, d) \
    ((uint32_t(S[AES_B0(a)]) << 24) | (uint32_t(S[AES_B1(b)]) << 16) | (uint32_t(S[AES_B2(c)]) << 8) | S[AES_B3(d)])
    w0 = AES_FINAL(s0, s1, s2, s3) ^ rk[0];
    w1 = AES_FINAL(s1, s2, s3, s0) ^ rk[1];
    w2 = AES_FINAL(s2, s3, s0, s1) ^ rk[2];
    w3 = AES_FINAL(s3, s0, s1, s2) ^ rk[3];
#undef AES_FINAL
}

inline void aes_encrypt_words(const aes_context* ctx, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3)
{
    const uint32_t* rk = ctx->keysched;
    aes_encrypt_from_round(ctx, 1, w0 ^ rk[0], w1 ^ rk[1], w2 ^ rk[2], w3 ^ rk[3], w0, w1, w2, w3);
}

// Counter mode with the first two rounds shared between blocks. While only
// the counter's last byte changes, only one word of the first round's
// output changes (through one table look-up), and each word of the second
// round's output through one look-up of that word: so those two rounds
// are computed once for a run of up to 256 blocks and finished per block
// with five look-ups instead of thirty-two.
void aes_ctr_portable(aes_context* ctx, unsigned char* data, size_t len)
{
    uint32_t* n = ctx->iv;
    const uint32_t* rk = ctx->keysched;
    const auto& te = T.te;
    size_t blocks = len / 16;
    while (blocks) {
        size_t run = std::min<size_t>(blocks, 256 - (n[3] & 0xFF));
        uint32_t s0 = n[0] ^ rk[0], s1 = n[1] ^ rk[1], s2 = n[2] ^ rk[2], s3 = n[3] ^ rk[3];
        // First round, all but the look-up of s3's last byte in word 0.
        uint32_t p0 = te[0][AES_B0(s0)] ^ te[1][AES_B1(s1)] ^ te[2][AES_B2(s2)] ^ rk[4];
        uint32_t t1 = te[0][AES_B0(s1)] ^ te[1][AES_B1(s2)] ^ te[2][AES_B2(s3)] ^ te[3][AES_B3(s0)] ^ rk[5];
        uint32_t t2 = te[0][AES_B0(s2)] ^ te[1][AES_B1(s3)] ^ te[2][AES_B2(s0)] ^ te[3][AES_B3(s1)] ^ rk[6];
        uint32_t t3 = te[0][AES_B0(s3)] ^ te[1][AES_B1(s0)] ^ te[2][AES_B2(s1)] ^ te[3][AES_B3(s2)] ^ rk[7];
        // Second round, all but the look-ups of word 0 of the first.
        uint32_t q0 = te[1][AES_B1(t1)] ^ te[2][AES_B2(t2)] ^ te[3][AES_B3(t3)] ^ rk[8];
        uint32_t q1 = te[0][AES_B0(t1)] ^ te[1][AES_B1(t2)] ^ te[2][AES_B2(t3)] ^ rk[9];
        uint32_t q2 = te[0][AES_B0(t2)] ^ te[1][AES_B1(t3)] ^ te[3][AES_B3(t1)] ^ rk[10];
        uint32_t q3 = te[0][AES_B0(t3)] ^ te[2][AES_B2(t1)] ^ te[3][AES_B3(t2)] ^ rk[11];
        for (size_t b = 0; b < run; b++, data += 16) {
            uint32_t t0 = p0 ^ te[3][AES_B3(n[3] ^ rk[3])];
            uint32_t w0, w1, w2, w3;
            aes_encrypt_from_round(ctx, 3, q0 ^ te[0][AES_B0(t0)], q1 ^ te[3][AES_B3(t0)], q2 ^ te[2][AES_B2(t0)],
                                   q3 ^ te[1][AES_B1(t0)], w0, w1, w2, w3);
            crypto_store_be32(data, crypto_load_be32(data) ^ w0);
            crypto_store_be32(data + 4, crypto_load_be32(data + 4) ^ w1);
            crypto_store_be32(data + 8, crypto_load_be32(data + 8) ^ w2);
            crypto_store_be32(data + 12, crypto_load_be32(data + 12) ^ w3);
            block_counter_increment<3>(n);
        }
        blocks -= run;
    }
}

inline void aes_decrypt_words(const aes_context* ctx, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3)
{
    const uint32_t* rk = ctx->invkeysched;
    uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
    for (int round = 1; round < ctx->nr; round++) {
        rk += 4;
        uint32_t t0 = T.td[0][AES_B0(s0)] ^ T.td[1][AES_B1(s3)] ^ T.td[2][AES_B2(s2)] ^ T.td[3][AES_B3(s1)] ^ rk[0];
        uint32_t t1 = T.td[0][AES_B0(s1)] ^ T.td[1][AES_B1(s0)] ^ T.td[2][AES_B2(s3)] ^ T.td[3][AES_B3(s2)] ^ rk[1];
        uint32_t t2 = T.td[0][AES_B0(s2)] ^ T.td[1][AES_B1(s1)] ^ T.td[2][AES_B2(s0)] ^ T.td[3][AES_B3(s3)] ^ rk[2];
        uint32_t t3 = T.td[0][AES_B0(s3)] ^ T.td[1][AES_B1(s2)] ^ T.td[2][AES_B2(s1)] ^ T.td[3][AES_B3(s0)] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const uint8_t* S = T.inv_sbox;
#define AES_FINAL(a, b, c, d) \
    ((uint32_t(S[AES_B0(a)]) << 24) | (uint32_t(S[AES_B1(b)]) << 16) | (uint32_t(S[AES_B2(c)]) << 8) | S[AES_B3(d)])
    w0 = AES_FINAL(s0, s3, s2, s1) ^ rk[0];
    w1 = AES_FINAL(s1, s0, s3, s2) ^ rk[1];
    w2 = AES_FINAL(s2, s1, s0, s3) ^ rk[2];
    w3 = AES_FINAL(s3, s2, s1, s0) ^ rk[3];
#undef AES_FINAL
}

uint32_t aes_sub_word(uint32_t w)
{
    return (uint32_t(T.sbox[AES_B0(w)]) << 24) | (uint32_t(T.sbox[AES_B1(w)]) << 16) |
           (uint32_t(T.sbox[AES_B2(w)]) << 8) | T.sbox[AES_B3(w)];
}

aes_context* as_aes(void* ctx) { return static_cast<aes_context*>(ctx); }

void aes_cbc_encrypt_run(aes_context* ctx, unsigned char* data, size_t len)
{
    ENGINE_ASSERT("SSHAES", (len & 15) == 0);
    if (crypto_use_aes_instructions())
        return aes_hw_cbc_encrypt(ctx, ctx->iv, data, len);
    // A chain of single blocks: quicker on the tables than on the byte
    // shuffle (aes_ssse3.cpp).
    block_cbc_encrypt<4>(ctx->iv, data, len, [ctx](uint32_t* w) { aes_encrypt_words(ctx, w[0], w[1], w[2], w[3]); });
}

void aes_cbc_decrypt_run(aes_context* ctx, unsigned char* data, size_t len)
{
    ENGINE_ASSERT("SSHAES", (len & 15) == 0);
    if (crypto_use_aes_instructions())
        return aes_hw_cbc_decrypt(ctx, ctx->iv, data, len);
    if (crypto_use_ssse3_instructions())
        return aes_ssse3_cbc_decrypt(ctx, ctx->iv, data, len);
    block_cbc_decrypt<4>(ctx->iv, data, len, [ctx](uint32_t* w) { aes_decrypt_words(ctx, w[0], w[1], w[2], w[3]); });
}

void aes_ctr_run(aes_context* ctx, unsigned char* data, size_t len)
{
    ENGINE_ASSERT("SSHAES", (len & 15) == 0);
    if (crypto_use_aes_instructions())
        return aes_hw_sdctr(ctx, ctx->iv, data, len);
    if (crypto_use_ssse3_instructions())
        return aes_ssse3_sdctr(ctx, ctx->iv, data, len);
    aes_ctr_portable(ctx, data, len);
}

} // namespace

void* aes_context_new()
{
    aes_context* ctx = checked_alloc_array<aes_context>(1);
    std::memset(ctx, 0, sizeof *ctx);
    return ctx;
}

void aes_context_free(void* ctx)
{
    if (!ctx)
        return;
    memory_wipe(ctx, sizeof(aes_context));
    checked_free(ctx);
}

void aes_expand_key(aes_context* ctx, int block_length, const unsigned char* key, int keylen)
{
    ENGINE_ASSERT("SSHAES", keylen == 16 || keylen == 24 || keylen == 32);
    ENGINE_ASSERT("SSHAES", block_length == 16);
    int nk = keylen / 4;
    ctx->nb = block_length / 4;
    ctx->nr = nk + 6;
    int total = 4 * (ctx->nr + 1);
    uint32_t* w = ctx->keysched;
    for (int i = 0; i < nk; i++)
        w[i] = crypto_load_be32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; i++) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = aes_sub_word((temp << 8) | (temp >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = gf_mul(rcon, 2);
        } else if (nk == 8 && i % nk == 4) {
            temp = aes_sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    // Equivalent inverse cipher: round keys in reverse order, the inner ones
    // put through InvMixColumns.
    for (int round = 0; round <= ctx->nr; round++) {
        for (int col = 0; col < 4; col++) {
            uint32_t v = w[4 * (ctx->nr - round) + col];
            if (round != 0 && round != ctx->nr) {
                v = T.td[0][T.sbox[AES_B0(v)]] ^ T.td[1][T.sbox[AES_B1(v)]] ^ T.td[2][T.sbox[AES_B2(v)]] ^
                    T.td[3][T.sbox[AES_B3(v)]];
            }
            ctx->invkeysched[4 * round + col] = v;
        }
    }
    // Whether the byte-shuffle code runs is asked at each call, so its keys
    // are made wherever it may.
    if (crypto_cpu().ssse3)
        aes_ssse3_set_keys(ctx);
}

void aes_set_key_128(void* ctx, const unsigned char* key) { aes_expand_key(as_aes(ctx), 16, key, 16); }
void aes_set_key_192(void* ctx, const unsigned char* key) { aes_expand_key(as_aes(ctx), 16, key, 24); }
void aes_set_key_256(void* ctx, const unsigned char* key) { aes_expand_key(as_aes(ctx), 16, key, 32); }

void aes_set_iv(void* ctx, const unsigned char* iv)
{
    for (int i = 0; i < 4; i++)
        as_aes(ctx)->iv[i] = crypto_load_be32(iv + 4 * i);
}

void aes_ssh2_cbc_encrypt(void* ctx, unsigned char* data, size_t len) { aes_cbc_encrypt_run(as_aes(ctx), data, len); }
void aes_ssh2_cbc_decrypt(void* ctx, unsigned char* data, size_t len) { aes_cbc_decrypt_run(as_aes(ctx), data, len); }
void aes_ssh2_ctr_crypt(void* ctx, unsigned char* data, size_t len) { aes_ctr_run(as_aes(ctx), data, len); }

void aes_ssh2_ctr_crypt_into(void* ctx, const unsigned char* in, unsigned char* out, size_t len)
{
    ENGINE_ASSERT("SSHAES", (len & 15) == 0);
    if (crypto_use_aes_instructions())
        return aes_hw_sdctr_into(as_aes(ctx), as_aes(ctx)->iv, in, out, len);
    std::memmove(out, in, len);
    aes_ctr_run(as_aes(ctx), out, len);
}

void aes_encrypt_block(const aes_context* ctx, uint32_t block[4])
{
    aes_encrypt_words(ctx, block[0], block[1], block[2], block[3]);
}

void aes_decrypt_block(const aes_context* ctx, uint32_t block[4])
{
    aes_decrypt_words(ctx, block[0], block[1], block[2], block[3]);
}

void aes256_keyfile_decrypt(const unsigned char key[32], unsigned char* data, size_t len)
{
    aes_context ctx;
    aes_expand_key(&ctx, 16, key, 32);
    std::memset(ctx.iv, 0, sizeof ctx.iv);
    aes_cbc_decrypt_run(&ctx, data, len);
    memory_wipe(&ctx, sizeof ctx);
}
