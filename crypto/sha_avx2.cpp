// SHA-1 and SHA-256 for processors without the SHA instructions but with
// AVX2, BMI1 and BMI2. Each function carries its own target attribute, so
// this file needs no compiler flags; the caller checks the processor.
//
// The message schedule is worked out four words at a time in vector
// registers, the round constants added, into a buffer on the stack that the
// scalar rounds read with one load a round. Rotations become rorx (no
// register copy) and the "x and not y" of the round functions one andn.
#include "crypto/sha_hw.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

#define TV_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))

namespace {

TV_AVX2_TARGET inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

TV_AVX2_TARGET inline uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

TV_AVX2_TARGET inline __m128i vrotl(__m128i x, int n)
{
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// Message words 4g to 4g + 3 of a block, each 32-bit lane in host order.
TV_AVX2_TARGET inline __m128i load_words(const unsigned char* p, int g)
{
    const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), bswap);
}

// ---- SHA-1 ----

// Group g (0 to 19) of a block's schedule: w[g] holds W[4g] to W[4g + 3],
// from the message or from the groups before it, and wk[4g] on the same
// words plus the round constant.
TV_AVX2_TARGET inline void sha1_group(__m128i* w, int g, const unsigned char* p, uint32_t* wk)
{
    if (g < 4) {
        w[g] = load_words(p, g);
    } else if (g < 8) {
        // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]); the top lane's
        // W[t-3] is this group's own first word, so it goes in as zero and
        // rol1 of that word (rol2 of its unrotated sum) is folded in after.
        __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_srli_si128(w[g - 1], 4), w[g - 2]),
                                  _mm_xor_si128(_mm_alignr_epi8(w[g - 3], w[g - 4], 8), w[g - 4]));
        w[g] = _mm_xor_si128(vrotl(x, 1), vrotl(_mm_slli_si128(x, 12), 2));
    } else {
        // From t = 32 on, W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]):
        // no word of a group depends on another of the same group.
        __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_alignr_epi8(w[g - 1], w[g - 2], 8), w[g - 4]),
                                  _mm_xor_si128(w[g - 7], w[g - 8]));
        w[g] = vrotl(x, 2);
    }
    static const uint32_t k[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * g),
                    _mm_add_epi32(w[g], _mm_set1_epi32(static_cast<int>(k[g / 5]))));
}

// One round, and every fourth round a group of the next block's schedule.
// The sum is spelt in the order of its inputs' readiness, `a` (the round
// before's result) last, and the functions that run the rounds are compiled
// without reassociation, which would reorder it: that keeps the chain from
// one round to the next at a rotation and an add. Ch and Maj each split into
// two parts with no bit in common, so that their sum is their "or".
#define SHA1_STEP(f, a, b, c, d, e, t) \
    if ((t) % 4 == 0) \
        sha1_group(w, (t) / 4, next_block, next); \
    (e) = (e) + cur[t] + f((b), (c), (d)) + rotl((a), 5); \
    (b) = rotl((b), 30)
#define SHA1_F1(b, c, d) (((c) & (b)) + ((d) & ~(b)))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) (((c) & (b)) + ((d) & ((c) ^ (b))))
#define SHA1_FIVE(f, t) \
    SHA1_STEP(f, a, b, c, d, e, (t)); SHA1_STEP(f, e, a, b, c, d, (t) + 1); SHA1_STEP(f, d, e, a, b, c, (t) + 2); \
    SHA1_STEP(f, c, d, e, a, b, (t) + 3); SHA1_STEP(f, b, c, d, e, a, (t) + 4)
#define SHA1_TWENTY(f, t) SHA1_FIVE(f, t); SHA1_FIVE(f, (t) + 5); SHA1_FIVE(f, (t) + 10); SHA1_FIVE(f, (t) + 15)

// ---- SHA-256 ----

// s0 of each lane: rotr7 ^ rotr18 ^ shr3, a rotation being two shifts.
TV_AVX2_TARGET inline __m128i sha256_vs0(__m128i x)
{
    __m128i r = _mm_xor_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
    r = _mm_xor_si128(r, _mm_xor_si128(_mm_srli_epi32(x, 18), _mm_slli_epi32(x, 14)));
    return _mm_xor_si128(r, _mm_srli_epi32(x, 3));
}

// s1 (rotr17 ^ rotr19 ^ shr10) of lanes 0 and 2 of `x`, whose lanes come
// in equal pairs: a 64-bit shift of a doubled word is a 32-bit rotation.
TV_AVX2_TARGET inline __m128i sha256_vs1_pairs(__m128i x)
{
    __m128i r = _mm_xor_si128(_mm_srli_epi64(x, 17), _mm_srli_epi64(x, 19));
    return _mm_xor_si128(r, _mm_srli_epi32(x, 10));
}

// Group g (0 to 15) of a block's schedule, as sha1_group.
TV_AVX2_TARGET inline void sha256_group(__m128i* w, int g, const unsigned char* p, uint32_t* wk)
{
    if (g < 4) {
        w[g] = load_words(p, g);
    } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16]; the upper two
        // lanes' W[t-2] are this group's lower two words, so s1 goes in two
        // halves. The pair results go to lanes 0 and 1, or to 2 and 3.
        const __m128i to_low = _mm_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 11, 10, 9, 8, 3, 2, 1, 0);
        const __m128i to_high = _mm_set_epi8(11, 10, 9, 8, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
        __m128i x = _mm_add_epi32(_mm_add_epi32(w[g - 4], sha256_vs0(_mm_alignr_epi8(w[g - 3], w[g - 4], 4))),
                                  _mm_alignr_epi8(w[g - 1], w[g - 2], 4));
        x = _mm_add_epi32(x, _mm_shuffle_epi8(sha256_vs1_pairs(_mm_shuffle_epi32(w[g - 1], 0xFA)), to_low));
        w[g] = _mm_add_epi32(x, _mm_shuffle_epi8(sha256_vs1_pairs(_mm_shuffle_epi32(x, 0x50)), to_high));
    }
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(sha256_round_constants + 4 * g));
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * g), _mm_add_epi32(w[g], k));
}

#define SHA256_S0(x) (rotr((x), 2) ^ rotr((x), 13) ^ rotr((x), 22))
#define SHA256_S1(x) (rotr((x), 6) ^ rotr((x), 11) ^ rotr((x), 25))
// As SHA1_STEP: a schedule group every fourth round, sums in the order of
// readiness. The new e is summed apart from t1 (two adds more) so that d
// joins it early and S1 comes last. Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)),
// and one round's a ^ b is the next round's b ^ c: `ab` is worked out here
// and `bc` kept from the round before.
#define SHA256_STEP(a, b, c, d, e, f, g, h, t, ab, bc) \
    do { \
        if ((t) % 4 == 0) \
            sha256_group(w, (t) / 4, next_block, next); \
        uint32_t hk = (h) + cur[t]; \
        uint32_t s1 = SHA256_S1(e); \
        uint32_t ch = ((f) & (e)) + ((g) & ~(e)); \
        uint32_t t1 = hk + ch + s1; \
        (d) = (d) + hk + ch + s1; \
        (ab) = (a) ^ (b); \
        (h) = t1 + (((b) ^ ((ab) & (bc))) + SHA256_S0(a)); \
    } while (0)
#define SHA256_EIGHT(t) \
    SHA256_STEP(a, b, c, d, e, f, g, h, (t), x, y); \
    SHA256_STEP(h, a, b, c, d, e, f, g, (t) + 1, y, x); \
    SHA256_STEP(g, h, a, b, c, d, e, f, (t) + 2, x, y); \
    SHA256_STEP(f, g, h, a, b, c, d, e, (t) + 3, y, x); \
    SHA256_STEP(e, f, g, h, a, b, c, d, (t) + 4, x, y); \
    SHA256_STEP(d, e, f, g, h, a, b, c, (t) + 5, y, x); \
    SHA256_STEP(c, d, e, f, g, h, a, b, (t) + 6, x, y); \
    SHA256_STEP(b, c, d, e, f, g, h, a, (t) + 7, y, x)

} // namespace

// The schedule of each block is worked out during the rounds of the block
// before (of the last, once more over the last), into the other half of a
// double buffer: on its own it is a chain of dependent vector operations
// that the rounds would wait for. (Clang has no switch for reassociation
// alone; its builds of this tier take the sums as it orders them.)
#if defined(__clang__)
#define TV_AVX2_ROUNDS TV_AVX2_TARGET
#else
#define TV_AVX2_ROUNDS TV_AVX2_TARGET __attribute__((optimize("no-tree-reassoc")))
#endif

TV_AVX2_ROUNDS void sha1_avx2_compress_blocks(uint32_t h[5], const unsigned char* p, size_t count)
{
    alignas(16) uint32_t wk[2][80];
    __m128i w[20];
    uint32_t *cur = wk[0], *next = wk[1];
    // Unrolled, so that the groups stay in registers with their branches
    // and constants settled.
#pragma GCC unroll 20
    for (int g = 0; g < 20; g++)
        sha1_group(w, g, p, cur);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (; count; count--, p += 64) {
        const unsigned char* next_block = count > 1 ? p + 64 : p;
        uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
        SHA1_TWENTY(SHA1_F1, 0);
        SHA1_TWENTY(SHA1_F2, 20);
        SHA1_TWENTY(SHA1_F3, 40);
        SHA1_TWENTY(SHA1_F2, 60);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
        std::swap(cur, next);
    }
    h[0] = a;
    h[1] = b;
    h[2] = c;
    h[3] = d;
    h[4] = e;
}

TV_AVX2_ROUNDS void sha256_avx2_compress_blocks(uint32_t hv[8], const unsigned char* p, size_t count)
{
    alignas(16) uint32_t wk[2][64];
    __m128i w[16];
    uint32_t *cur = wk[0], *next = wk[1];
    // Unrolled, so that the groups stay in registers with their branches
    // and constants settled.
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++)
        sha256_group(w, g, p, cur);
    uint32_t a = hv[0], b = hv[1], c = hv[2], d = hv[3], e = hv[4], f = hv[5], g = hv[6], h = hv[7];
    for (; count; count--, p += 64) {
        const unsigned char* next_block = count > 1 ? p + 64 : p;
        uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
        uint32_t x, y = b ^ c;
        SHA256_EIGHT(0);
        SHA256_EIGHT(8);
        SHA256_EIGHT(16);
        SHA256_EIGHT(24);
        SHA256_EIGHT(32);
        SHA256_EIGHT(40);
        SHA256_EIGHT(48);
        SHA256_EIGHT(56);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
        f += f0;
        g += g0;
        h += h0;
        std::swap(cur, next);
    }
    hv[0] = a;
    hv[1] = b;
    hv[2] = c;
    hv[3] = d;
    hv[4] = e;
    hv[5] = f;
    hv[6] = g;
    hv[7] = h;
}

#else

#include "foundation/fatal.h"

// No AVX2 on this architecture: crypto_use_avx2_instructions() is always
// false, so these are never reached.
void sha1_avx2_compress_blocks(uint32_t*, const unsigned char*, size_t) { ENGINE_ASSERT("SHA", false); }
void sha256_avx2_compress_blocks(uint32_t*, const unsigned char*, size_t) { ENGINE_ASSERT("SHA", false); }

#endif
