// SHA-256 (FIPS 180): portable compression, or the processor's SHA
// instructions where it has them (sha_hw.cpp), or else AVX2 with BMI
// (sha_avx2.cpp).
#include <cstring>

#include "crypto/cpu_features.h"
#include "crypto/digest_common.h"
#include "crypto/hashes.h"
#include "crypto/sha_hw.h"
#include "foundation/misc.h"

alignas(16) const uint32_t sha256_round_constants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

namespace {

#define SHA256_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA256_S0(x) (crypto_rotr32((x), 2) ^ crypto_rotr32((x), 13) ^ crypto_rotr32((x), 22))
#define SHA256_S1(x) (crypto_rotr32((x), 6) ^ crypto_rotr32((x), 11) ^ crypto_rotr32((x), 25))
// The schedule's two functions take one rotation inside the other (7 + 11 =
// 18, 17 + 2 = 19): as many operations, one register copy fewer, and off the
// rounds' critical path, where the added depth costs nothing.
#define SHA256_s0(x) (crypto_rotr32((x) ^ crypto_rotr32((x), 11), 7) ^ ((x) >> 3))
#define SHA256_s1(x) (crypto_rotr32((x) ^ crypto_rotr32((x), 2), 17) ^ ((x) >> 10))
// Rolling sixteen-word schedule: w[t & 15] becomes W[t] for t >= 16.
#define SHA256_W(t) \
    (w[(t) & 15] += SHA256_s1(w[((t) + 14) & 15]) + w[((t) + 9) & 15] + SHA256_s0(w[((t) + 1) & 15]))
// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and one round's a ^ b is the next
// round's b ^ c: `ab` is worked out here and `bc` kept from the round before.
#define SHA256_STEP(a, b, c, d, e, f, g, h, t, wt, ab, bc) \
    do { \
        uint32_t t1 = (h) + SHA256_S1(e) + SHA256_CH((e), (f), (g)) + sha256_round_constants[t] + (wt); \
        (d) += t1; \
        (ab) = (a) ^ (b); \
        (h) = t1 + SHA256_S0(a) + ((b) ^ ((ab) & (bc))); \
    } while (0)
#define SHA256_EIGHT(t, W) \
    SHA256_STEP(a, b, c, d, e, f, g, h, (t), W((t)), x, y); \
    SHA256_STEP(h, a, b, c, d, e, f, g, (t) + 1, W((t) + 1), y, x); \
    SHA256_STEP(g, h, a, b, c, d, e, f, (t) + 2, W((t) + 2), x, y); \
    SHA256_STEP(f, g, h, a, b, c, d, e, (t) + 3, W((t) + 3), y, x); \
    SHA256_STEP(e, f, g, h, a, b, c, d, (t) + 4, W((t) + 4), x, y); \
    SHA256_STEP(d, e, f, g, h, a, b, c, (t) + 5, W((t) + 5), y, x); \
    SHA256_STEP(c, d, e, f, g, h, a, b, (t) + 6, W((t) + 6), x, y); \
    SHA256_STEP(b, c, d, e, f, g, h, a, (t) + 7, W((t) + 7), y, x)
#define SHA256_WIN(t) w[t]

void sha256_compress(uint32_t* hv, const unsigned char* block)
{
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = crypto_load_be32(block + 4 * i);
    uint32_t a = hv[0], b = hv[1], c = hv[2], d = hv[3], e = hv[4], f = hv[5], g = hv[6], h = hv[7];
    uint32_t x, y = b ^ c;
    SHA256_EIGHT(0, SHA256_WIN);
    SHA256_EIGHT(8, SHA256_WIN);
    SHA256_EIGHT(16, SHA256_W);
    SHA256_EIGHT(24, SHA256_W);
    SHA256_EIGHT(32, SHA256_W);
    SHA256_EIGHT(40, SHA256_W);
    SHA256_EIGHT(48, SHA256_W);
    SHA256_EIGHT(56, SHA256_W);
    hv[0] += a;
    hv[1] += b;
    hv[2] += c;
    hv[3] += d;
    hv[4] += e;
    hv[5] += f;
    hv[6] += g;
    hv[7] += h;
}

void sha256_compress_blocks(uint32_t* h, const unsigned char* blocks, size_t count)
{
    if (crypto_use_sha_instructions())
        return sha256_hw_compress_blocks(h, blocks, count);
    // A block alone is quicker on the portable code: the AVX2 tier's rounds
    // first wait for the start of its vector schedule, which pays from two
    // blocks on.
    if (count > 1 && crypto_use_avx2_instructions())
        return sha256_avx2_compress_blocks(h, blocks, count);
    compress_each<64, sha256_compress>(h, blocks, count);
}

void sha256_load_iv(sha256_state* s)
{
    static const uint32_t iv[8] = {
        0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
    };
    std::memcpy(s->h, iv, sizeof iv);
}

} // namespace

void sha256_begin(sha256_state* s)
{
    sha256_load_iv(s);
    s->used = 0;
    s->len_hi = s->len_lo = 0;
}

void sha256_feed(sha256_state* s, const void* data, size_t length)
{
    digest64_feed<sha256_state, sha256_compress_blocks>(s, data, length);
}

void sha256_finish(sha256_state* s, unsigned char out[32])
{
    digest64_pad<sha256_state, sha256_compress_blocks>(s, true);
    for (int i = 0; i < 8; i++)
        crypto_store_be32(out + 4 * i, s->h[i]);
}

void sha256_oneshot(const void* data, size_t length, unsigned char out[32])
{
    sha256_state s;
    sha256_begin(&s);
    sha256_feed(&s, data, length);
    sha256_finish(&s, out);
    memory_wipe(&s, sizeof s);
}

void* sha256_hash_new()
{
    sha256_state* s = checked_alloc_array<sha256_state>(1);
    sha256_begin(s);
    return s;
}

void sha256_hash_feed(void* state, const void* data, size_t length)
{
    sha256_feed(static_cast<sha256_state*>(state), data, length);
}

void sha256_hash_finish(void* state, unsigned char* out)
{
    sha256_finish(static_cast<sha256_state*>(state), out);
    memory_wipe(state, sizeof(sha256_state));
    checked_free(state);
}
