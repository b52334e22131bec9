// SHA-512 (FIPS 180-2): the digest behind deterministic signature secrets.
#include <cstring>

#include "crypto/crypto_bytes.h"
#include "crypto/digest_common.h"
#include "crypto/hashes.h"
#include "foundation/misc.h"

namespace {

// Hashes a message in 128-byte blocks with 64-bit arithmetic. A caller runs sha512_begin, then
// sha512_feed as often as it likes, then sha512_finish, or sha512_oneshot for all three. The state
// carries the chaining value h, the number of buffered bytes in `used`, and a byte count in four
// 32-bit limbs. Feeding adds to that count and passes the data through digest_block_feed to
// sha512_compress. Finishing feeds the padding by the same route, then writes out h.
const uint64_t sha512_k[80] = {
    0x428A2F98D728AE22ULL, 0x7137449123EF65CDULL, 0xB5C0FBCFEC4D3B2FULL, 0xE9B5DBA58189DBBCULL,
    0x3956C25BF348B538ULL, 0x59F111F1B605D019ULL, 0x923F82A4AF194F9BULL, 0xAB1C5ED5DA6D8118ULL,
    0xD807AA98A3030242ULL, 0x12835B0145706FBEULL, 0x243185BE4EE4B28CULL, 0x550C7DC3D5FFB4E2ULL,
    0x72BE5D74F27B896FULL, 0x80DEB1FE3B1696B1ULL, 0x9BDC06A725C71235ULL, 0xC19BF174CF692694ULL,
    0xE49B69C19EF14AD2ULL, 0xEFBE4786384F25E3ULL, 0x0FC19DC68B8CD5B5ULL, 0x240CA1CC77AC9C65ULL,
    0x2DE92C6F592B0275ULL, 0x4A7484AA6EA6E483ULL, 0x5CB0A9DCBD41FBD4ULL, 0x76F988DA831153B5ULL,
    0x983E5152EE66DFABULL, 0xA831C66D2DB43210ULL, 0xB00327C898FB213FULL, 0xBF597FC7BEEF0EE4ULL,
    0xC6E00BF33DA88FC2ULL, 0xD5A79147930AA725ULL, 0x06CA6351E003826FULL, 0x142929670A0E6E70ULL,
    0x27B70A8546D22FFCULL, 0x2E1B21385C26C926ULL, 0x4D2C6DFC5AC42AEDULL, 0x53380D139D95B3DFULL,
    0x650A73548BAF63DEULL, 0x766A0ABB3C77B2A8ULL, 0x81C2C92E47EDAEE6ULL, 0x92722C851482353BULL,
    0xA2BFE8A14CF10364ULL, 0xA81A664BBC423001ULL, 0xC24B8B70D0F89791ULL, 0xC76C51A30654BE30ULL,
    0xD192E819D6EF5218ULL, 0xD69906245565A910ULL, 0xF40E35855771202AULL, 0x106AA07032BBD1B8ULL,
    0x19A4C116B8D2D0C8ULL, 0x1E376C085141AB53ULL, 0x2748774CDF8EEB99ULL, 0x34B0BCB5E19B48A8ULL,
    0x391C0CB3C5C95A63ULL, 0x4ED8AA4AE3418ACBULL, 0x5B9CCA4F7763E373ULL, 0x682E6FF3D6B2B8A3ULL,
    0x748F82EE5DEFB2FCULL, 0x78A5636F43172F60ULL, 0x84C87814A1F0AB72ULL, 0x8CC702081A6439ECULL,
    0x90BEFFFA23631E28ULL, 0xA4506CEBDE82BDE9ULL, 0xBEF9A3F7B2C67915ULL, 0xC67178F2E372532BULL,
    0xCA273ECEEA26619CULL, 0xD186B8C721C0C207ULL, 0xEADA7DD6CDE0EB1EULL, 0xF57D4F7FEE6ED178ULL,
    0x06F067AA72176FBAULL, 0x0A637DC5A2C898A6ULL, 0x113F9804BEF90DAEULL, 0x1B710B35131C471BULL,
    0x28DB77F523047D84ULL, 0x32CAAB7B40C72493ULL, 0x3C9EBE0A15C9BEBCULL, 0x431D67C49C100D4CULL,
    0x4CC5D4BECB3E42B6ULL, 0x597F299CFC657E2AULL, 0x5FCB6FAB3AD6FAECULL, 0x6C44198C4A475817ULL,
};

#define SHA512_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A result bit is set when at least two of the three inputs have it: for bits 1, 0, 1 it is (1 &
// 0) | (1 & (1 | 0)) = 1.
#define SHA512_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define SHA512_S0(x) (crypto_rotr64((x), 28) ^ crypto_rotr64((x), 34) ^ crypto_rotr64((x), 39))
#define SHA512_S1(x) (crypto_rotr64((x), 14) ^ crypto_rotr64((x), 18) ^ crypto_rotr64((x), 41))
// The lower-case pair serves the message schedule and ends in a plain shift, which drops bits; the
// upper-case pair serves the rounds and only rotates. The names differ in case alone.
#define SHA512_s0(x) (crypto_rotr64((x), 1) ^ crypto_rotr64((x), 8) ^ ((x) >> 7))
#define SHA512_s1(x) (crypto_rotr64((x), 19) ^ crypto_rotr64((x), 61) ^ ((x) >> 6))
// Rolling sixteen-word schedule, as for SHA-256.
#define SHA512_W(t) \
    (w[(t) & 15] += SHA512_s1(w[((t) + 14) & 15]) + w[((t) + 9) & 15] + SHA512_s0(w[((t) + 1) & 15]))
#define SHA512_WIN(t) w[t]
// Only `d` and `h` are written; the caller renames the variables instead of moving them. `wt` must
// be expanded exactly once, because SHA512_W updates the schedule as it is evaluated.
#define SHA512_STEP(a, b, c, d, e, f, g, h, t, wt) \
    do { \
        uint64_t t1 = (h) + SHA512_S1(e) + SHA512_CH((e), (f), (g)) + sha512_k[t] + (wt); \
        (d) += t1; \
        (h) = t1 + SHA512_S0(a) + SHA512_MAJ((a), (b), (c)); \
    } while (0)
// Each step shifts the roles by one variable, so after eight steps every name is back in its own
// role and the macro can be repeated.
#define SHA512_EIGHT(t, W) \
    SHA512_STEP(a, b, c, d, e, f, g, h, (t), W((t))); \
    SHA512_STEP(h, a, b, c, d, e, f, g, (t) + 1, W((t) + 1)); \
    SHA512_STEP(g, h, a, b, c, d, e, f, (t) + 2, W((t) + 2)); \
    SHA512_STEP(f, g, h, a, b, c, d, e, (t) + 3, W((t) + 3)); \
    SHA512_STEP(e, f, g, h, a, b, c, d, (t) + 4, W((t) + 4)); \
    SHA512_STEP(d, e, f, g, h, a, b, c, (t) + 5, W((t) + 5)); \
    SHA512_STEP(c, d, e, f, g, h, a, b, (t) + 6, W((t) + 6)); \
    SHA512_STEP(b, c, d, e, f, g, h, a, (t) + 7, W((t) + 7))

void sha512_compress(uint64_t* hv, const unsigned char* block)
{
    uint64_t w[16];
    for (int t = 0; t < 16; t++)
        w[t] = crypto_load_be64(block + 8 * t);
    uint64_t a = hv[0], b = hv[1], c = hv[2], d = hv[3], e = hv[4], f = hv[5], g = hv[6], h = hv[7];
    SHA512_EIGHT(0, SHA512_WIN);
    SHA512_EIGHT(8, SHA512_WIN);
    // From round 16 on, each word overwrites the one sixteen rounds older, so rounds must run in
    // order: W[16] replaces w[0], using w[14], w[9] and w[1].
    SHA512_EIGHT(16, SHA512_W);
    SHA512_EIGHT(24, SHA512_W);
    SHA512_EIGHT(32, SHA512_W);
    SHA512_EIGHT(40, SHA512_W);
    SHA512_EIGHT(48, SHA512_W);
    SHA512_EIGHT(56, SHA512_W);
    SHA512_EIGHT(64, SHA512_W);
    SHA512_EIGHT(72, SHA512_W);
    // The block's starting state is added back in, giving the chaining value for the next block.
    hv[0] += a;
    hv[1] += b;
    hv[2] += c;
    hv[3] += d;
    hv[4] += e;
    hv[5] += f;
    hv[6] += g;
    hv[7] += h;
}

// Adds to a 128-bit count, lowest limb first. With len[0] at 0xFFFFFFFF, adding 1 leaves 0 there
// and carries 1 into len[1]. A carry out of len[3] is dropped.
void sha512_add_length(sha512_state* s, size_t length)
{
    // Widened to 64 bits so that the shift by 32 below is defined even where size_t has 32 bits.
    uint64_t add = length;
    for (int i = 0; i < 4 && add; i++) {
        uint64_t sum = uint64_t(s->len[i]) + (add & 0xFFFFFFFFu);
        s->len[i] = static_cast<uint32_t>(sum);
        add = (add >> 32) + (sum >> 32);
    }
}

} // namespace

void sha512_begin(sha512_state* s)
{
    static const uint64_t iv[8] = {
        0x6A09E667F3BCC908ULL, 0xBB67AE8584CAA73BULL, 0x3C6EF372FE94F82BULL, 0xA54FF53A5F1D36F1ULL,
        0x510E527FADE682D1ULL, 0x9B05688C2B3E6C1FULL, 0x1F83D9ABFB41BD6BULL, 0x5BE0CD19137E2179ULL,
    };
    std::memcpy(s->h, iv, sizeof iv);
    s->used = 0;
    std::memset(s->len, 0, sizeof s->len);
}

void sha512_feed(sha512_state* s, const void* data, size_t length)
{
    sha512_add_length(s, length);
    digest_block_feed<128, compress_each<128, sha512_compress, uint64_t>>(s, data, length);
}

void sha512_finish(sha512_state* s, unsigned char out[64])
{
    unsigned char pad[256] = {0x80};
    // Padding reaches byte 112 of a block, leaving 16 for the length. With 111 bytes used, pad_len
    // is 1; with 112 the length no longer fits, so pad_len is 128 and a second block is filled.
    size_t pad_len = s->used < 112 ? 112 - s->used : 240 - s->used;
    // The bit length: the 128-bit byte count shifted left by three.
    unsigned char* tail = pad + pad_len;
    // Words go out highest first, each taking the top three bits of the limb below. A 3-byte
    // message ends in the word 24.
    for (int i = 0; i < 4; i++) {
        uint32_t word = s->len[3 - i] << 3;
        if (i < 3)
            word |= s->len[2 - i] >> 29;
        crypto_store_be32(tail + 4 * i, word);
    }
    // sha512_feed counts the padding too, so the message's own count is put back afterwards.
    uint32_t saved[4];
    std::memcpy(saved, s->len, sizeof saved);
    sha512_feed(s, pad, pad_len + 16);
    std::memcpy(s->len, saved, sizeof saved);
    for (int i = 0; i < 8; i++)
        crypto_store_be64(out + 8 * i, s->h[i]);
}

void sha512_oneshot(const void* data, size_t length, unsigned char out[64])
{
    sha512_state s;
    sha512_begin(&s);
    sha512_feed(&s, data, length);
    sha512_finish(&s, out);
    // After finishing, the state still holds the digest words and the length.
    memory_wipe(&s, sizeof s);
}
