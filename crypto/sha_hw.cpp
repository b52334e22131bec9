// SHA-1 and SHA-256 with the SHA instructions. Each function carries its own
// target attribute, so this file needs no compiler flags; the caller checks
// that the processor has the instructions.
//
// The message schedule runs four words at a time: group g holds W[4g] to
// W[4g + 3], and from group 4 on it is computed from the four groups before
// it. The chaining state stays in registers across all blocks of one call.
#include "crypto/sha_hw.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define TV_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace {

TV_SHA_TARGET inline __m128i load_block(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// ---- SHA-1 ----
// The state register holds A in its top lane down to D in its lowest; E
// travels in the top lane of a second register. Message groups are loaded
// with their words reversed to the same lane order.

// Four rounds with round function F (0 to 3 for rounds 0-19 ... 60-79).
// `e_source` is the state from four rounds back, whose A (rotated) is E now.
template <int F>
TV_SHA_TARGET inline void sha1_four_rounds(__m128i& abcd, __m128i& e_source, __m128i w)
{
    __m128i e = _mm_sha1nexte_epu32(e_source, w);
    e_source = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, F);
}

TV_SHA_TARGET inline __m128i sha1_schedule(const __m128i* w, int g)
{
    // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) for the group at t = 4g.
    __m128i x = _mm_xor_si128(_mm_sha1msg1_epu32(w[g & 3], w[(g + 1) & 3]), w[(g + 2) & 3]);
    return _mm_sha1msg2_epu32(x, w[(g + 3) & 3]);
}

template <int F>
TV_SHA_TARGET inline void sha1_five_groups(__m128i& abcd, __m128i& e_source, __m128i* w, int first)
{
#pragma GCC unroll 16
    for (int g = first; g < first + 5; g++) {
        w[g & 3] = sha1_schedule(w, g);
        sha1_four_rounds<F>(abcd, e_source, w[g & 3]);
    }
}

TV_SHA_TARGET void sha1_blocks(uint32_t h[5], const unsigned char* p, size_t count)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; count; count--, p += 64) {
        __m128i abcd_start = abcd, e_start = e0;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 4; g++)
            w[g] = _mm_shuffle_epi8(load_block(p + 16 * g), reverse);
        // Rounds 0-3 take E as it is; every later group derives it.
        __m128i e_source = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, w[0]), 0);
#pragma GCC unroll 16
        for (int g = 1; g < 4; g++)
            sha1_four_rounds<0>(abcd, e_source, w[g]);
        sha1_four_rounds<0>(abcd, e_source, w[0] = sha1_schedule(w, 4));
        sha1_five_groups<1>(abcd, e_source, w, 5);
        sha1_five_groups<2>(abcd, e_source, w, 10);
        sha1_five_groups<3>(abcd, e_source, w, 15);
        e0 = _mm_sha1nexte_epu32(e_source, e_start);
        abcd = _mm_add_epi32(abcd, abcd_start);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Two independent messages of `count` blocks each in step: one message's
// rounds wait on the latency of the one before, so the other's fill the gaps
// (nearly twice the throughput of one at a time).
TV_SHA_TARGET void sha1_blocks_two(uint32_t ha[5], const unsigned char* pa, uint32_t hb[5], const unsigned char* pb,
                                   size_t count)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i a = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ha)), 0x1B);
    __m128i ea = _mm_set_epi32(static_cast<int>(ha[4]), 0, 0, 0);
    __m128i b = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hb)), 0x1B);
    __m128i eb = _mm_set_epi32(static_cast<int>(hb[4]), 0, 0, 0);
    for (; count; count--, pa += 64, pb += 64) {
        __m128i a_start = a, ea_start = ea, b_start = b, eb_start = eb;
        __m128i w[4], v[4];
#pragma GCC unroll 16
        for (int g = 0; g < 4; g++) {
            w[g] = _mm_shuffle_epi8(load_block(pa + 16 * g), reverse);
            v[g] = _mm_shuffle_epi8(load_block(pb + 16 * g), reverse);
        }
        __m128i a_source = a, b_source = b;
        a = _mm_sha1rnds4_epu32(a, _mm_add_epi32(ea, w[0]), 0);
        b = _mm_sha1rnds4_epu32(b, _mm_add_epi32(eb, v[0]), 0);
#pragma GCC unroll 16
        for (int g = 1; g < 4; g++) {
            sha1_four_rounds<0>(a, a_source, w[g]);
            sha1_four_rounds<0>(b, b_source, v[g]);
        }
#pragma GCC unroll 16
        for (int g = 4; g < 20; g++) {
            w[g & 3] = sha1_schedule(w, g);
            v[g & 3] = sha1_schedule(v, g);
            if (g < 5) {
                sha1_four_rounds<0>(a, a_source, w[g & 3]);
                sha1_four_rounds<0>(b, b_source, v[g & 3]);
            } else if (g < 10) {
                sha1_four_rounds<1>(a, a_source, w[g & 3]);
                sha1_four_rounds<1>(b, b_source, v[g & 3]);
            } else if (g < 15) {
                sha1_four_rounds<2>(a, a_source, w[g & 3]);
                sha1_four_rounds<2>(b, b_source, v[g & 3]);
            } else {
                sha1_four_rounds<3>(a, a_source, w[g & 3]);
                sha1_four_rounds<3>(b, b_source, v[g & 3]);
            }
        }
        ea = _mm_sha1nexte_epu32(a_source, ea_start);
        a = _mm_add_epi32(a, a_start);
        eb = _mm_sha1nexte_epu32(b_source, eb_start);
        b = _mm_add_epi32(b, b_start);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ha), _mm_shuffle_epi32(a, 0x1B));
    ha[4] = static_cast<uint32_t>(_mm_extract_epi32(ea, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hb), _mm_shuffle_epi32(b, 0x1B));
    hb[4] = static_cast<uint32_t>(_mm_extract_epi32(eb, 3));
}

// ---- SHA-256 ----
// The instructions keep the state as two registers, ABEF and CDGH (A in the
// top lane), and take two rounds at a time from the low two lanes of the
// sum of message words and round constants.

TV_SHA_TARGET inline void sha256_four_rounds(__m128i& abef, __m128i& cdgh, __m128i w, int g)
{
    __m128i k = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(sha256_round_constants + 4 * g)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
}

TV_SHA_TARGET void sha256_blocks(uint32_t h[8], const unsigned char* p, size_t count)
{
    const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xF0);
    for (; count; count--, p += 64) {
        __m128i abef_start = abef, cdgh_start = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 4; g++) {
            w[g] = _mm_shuffle_epi8(load_block(p + 16 * g), bswap);
            sha256_four_rounds(abef, cdgh, w[g], g);
        }
#pragma GCC unroll 16
        for (int g = 4; g < 16; g++) {
            // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] for t = 4g.
            __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]),
                                      _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
            w[g & 3] = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
            sha256_four_rounds(abef, cdgh, w[g & 3], g);
        }
        abef = _mm_add_epi32(abef, abef_start);
        cdgh = _mm_add_epi32(cdgh, cdgh_start);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

} // namespace

void sha1_hw_compress_blocks(uint32_t h[5], const unsigned char* blocks, size_t count)
{
    sha1_blocks(h, blocks, count);
}

void sha1_hw_compress_two(uint32_t ha[5], const unsigned char* a, uint32_t hb[5], const unsigned char* b, size_t count)
{
    sha1_blocks_two(ha, a, hb, b, count);
}

void sha256_hw_compress_blocks(uint32_t h[8], const unsigned char* blocks, size_t count)
{
    sha256_blocks(h, blocks, count);
}

#else

#include "foundation/fatal.h"

// No SHA instructions on this architecture: crypto_use_sha_instructions() is
// always false, so these are never reached.
void sha1_hw_compress_blocks(uint32_t*, const unsigned char*, size_t) { ENGINE_ASSERT("SHA", false); }
void sha1_hw_compress_two(uint32_t*, const unsigned char*, uint32_t*, const unsigned char*, size_t)
{
    ENGINE_ASSERT("SHA", false);
}
void sha256_hw_compress_blocks(uint32_t*, const unsigned char*, size_t) { ENGINE_ASSERT("SHA", false); }

#endif
