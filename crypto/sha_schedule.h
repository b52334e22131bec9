// The message schedule of SHA-256 four words at a time in SSE registers
// (SSSE3), for the scalar rounds where the processor has no SHA
// instructions. Each group of four words leaves the registers with its round
// constants added, into the caller's buffer, from which the rounds take it.
// The compression functions that use this inline it and carry
// TV_SHA_SCHEDULE_TARGET themselves, so that the schedule of the groups
// ahead and the rounds of the present ones are one stream of instructions
// the processor can overlap. Only where TV_SHA_VECTOR_SCHEDULE is defined,
// and to be called only where crypto_use_sha_vector_schedule() is true.
//
// Group g holds W[4g] to W[4g + 3]; the four groups before it sit in a ring
// of four registers, x0 (W[t-16..t-13]) to x3 (W[t-4..t-1]) for t = 4g.
// Words are in lane order: W[t] in the lowest lane. (SHA-1's schedule is
// cheaper in scalar code, a few exclusive-ors of memory operands a word, than
// in four-lane registers, so SHA-1 has no such tier.)
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#define TV_SHA_VECTOR_SCHEDULE 1

#include <immintrin.h>

#include <cstdint>

#include "crypto/sha_hw.h"

// On 32-bit Windows a thread may enter with a stack aligned to 4 bytes only;
// the vector spills need 16.
#if defined(__i386__)
#define TV_SHA_SCHEDULE_TARGET __attribute__((target("ssse3"), force_align_arg_pointer))
#else
#define TV_SHA_SCHEDULE_TARGET __attribute__((target("ssse3")))
#endif

namespace sha_schedule {

#define TV_SHA_SCHEDULE_INLINE __attribute__((target("ssse3"), always_inline)) inline

TV_SHA_SCHEDULE_INLINE __m128i load_big_endian(const unsigned char* p)
{
    const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bswap);
}

TV_SHA_SCHEDULE_INLINE void store_words(uint32_t* out, __m128i x)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

// The words go through memory even where the compiler could hand them over
// in registers: a load folded into the round's addition is cheaper than
// taking a lane out of a vector register.
inline void words_in_memory(uint32_t* wk)
{
    __asm__ volatile("" : : "r"(wk) : "memory");
}

// ---- SHA-256 ----

// s1 of the words in lanes 0 and 2 of `pairs` (each word doubled into a
// 64-bit lane, so that a 64-bit shift is a 32-bit rotation), in lanes 0 and 1
// of the result, the other two zero.
TV_SHA_SCHEDULE_INLINE __m128i sha256_sigma1_of_pairs(__m128i pairs)
{
    __m128i s = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(pairs, 17), _mm_srli_epi64(pairs, 19)),
                              _mm_srli_epi32(pairs, 10));
    return _mm_move_epi64(_mm_shuffle_epi32(s, 0x08));
}

// W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16]. The upper two lanes
// take s1 of the lower two of the same group, so they are finished after.
TV_SHA_SCHEDULE_INLINE __m128i sha256_next_group(__m128i x0, __m128i x1, __m128i x2, __m128i x3)
{
    __m128i w15 = _mm_alignr_epi8(x1, x0, 4);
    __m128i s0 = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(w15, 7), _mm_slli_epi32(w15, 25)),
                               _mm_xor_si128(_mm_srli_epi32(w15, 18), _mm_slli_epi32(w15, 14)));
    s0 = _mm_xor_si128(s0, _mm_srli_epi32(w15, 3));
    __m128i v = _mm_add_epi32(_mm_add_epi32(x0, s0), _mm_alignr_epi8(x3, x2, 4));
    v = _mm_add_epi32(v, sha256_sigma1_of_pairs(_mm_shuffle_epi32(x3, 0xFA)));
    return _mm_add_epi32(v, _mm_slli_si128(sha256_sigma1_of_pairs(_mm_shuffle_epi32(v, 0x50)), 8));
}

TV_SHA_SCHEDULE_INLINE void sha256_store_group(const __m128i* w, int g, uint32_t* wk)
{
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(sha256_round_constants + 4 * g));
    store_words(wk + 4 * g, _mm_add_epi32(w[g & 3], k));
}

// Group g (4 to 15) from the ring `w`, into wk[4g..4g + 3].
TV_SHA_SCHEDULE_INLINE void sha256_group(__m128i* w, int g, uint32_t* wk)
{
    w[g & 3] = sha256_next_group(w[g & 3], w[(g + 1) & 3], w[(g + 2) & 3], w[(g + 3) & 3]);
    sha256_store_group(w, g, wk);
}

// The four groups from `first` on: the words of the next sixteen rounds.
TV_SHA_SCHEDULE_INLINE void sha256_four_groups(__m128i* w, int first, uint32_t* wk)
{
#pragma GCC unroll 4
    for (int g = first; g < first + 4; g++)
        sha256_group(w, g, wk);
    words_in_memory(wk);
}

// Groups 0 to 3, the block's own words.
TV_SHA_SCHEDULE_INLINE void sha256_load_groups(__m128i* w, const unsigned char* block, uint32_t* wk)
{
#pragma GCC unroll 4
    for (int g = 0; g < 4; g++) {
        w[g] = load_big_endian(block + 16 * g);
        sha256_store_group(w, g, wk);
    }
    words_in_memory(wk);
}

} // namespace sha_schedule

#endif
