// What the two vector tiers of AES share (aes_hw.cpp on the AES instructions,
// aes_ssse3.cpp on the byte shuffle): blocks and round keys to and from
// 128-bit registers, CBC decryption's chaining, and the 128-bit counter of
// SDCTR. x86 only; each
// function carries the SSSE3 target, so it inlines into the tiers' own
// functions, whose targets include it.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define TV_SSSE3_TARGET __attribute__((target("ssse3")))

// The schedules and the chaining value hold big-endian words; a register
// holds the bytes in order.
TV_SSSE3_TARGET inline __m128i aes_vector_bswap_words(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
}

TV_SSSE3_TARGET inline __m128i aes_vector_load_words(const uint32_t* w)
{
    return aes_vector_bswap_words(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

TV_SSSE3_TARGET inline void aes_vector_store_words(uint32_t* w, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), aes_vector_bswap_words(v));
}

TV_SSSE3_TARGET inline __m128i aes_vector_load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TV_SSSE3_TARGET inline void aes_vector_store(unsigned char* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int N>
TV_SSSE3_TARGET inline void aes_vector_load_blocks(const unsigned char* data, __m128i* b)
{
#pragma GCC unroll 8
    for (int i = 0; i < N; i++)
        b[i] = aes_vector_load(data + 16 * i);
}

// CBC decryption's last step over N blocks whose decryptions are b[0] to
// b[N - 1]: each is XORed with the ciphertext before it, the first with
// `chain`, which becomes the last ciphertext. The blocks are written from
// the last, so that each ciphertext is read before it is written over.
template <int N>
TV_SSSE3_TARGET inline void aes_vector_cbc_unchain(unsigned char* data, const __m128i* b, __m128i& chain)
{
    __m128i last = aes_vector_load(data + 16 * (N - 1));
#pragma GCC unroll 8
    for (int i = N - 1; i > 0; i--)
        aes_vector_store(data + 16 * i, _mm_xor_si128(b[i], aes_vector_load(data + 16 * (i - 1))));
    aes_vector_store(data, _mm_xor_si128(b[0], chain));
    chain = last;
}

// The counter is one 128-bit big-endian number, kept here as two 64-bit
// halves; a block is the halves in byte order, made by reversing the 16
// bytes of (low, high) as they lie in a register.
struct aes_vector_counter {
    uint64_t high, low;

    explicit aes_vector_counter(const uint32_t iv[4])
        : high((uint64_t(iv[0]) << 32) | iv[1]), low((uint64_t(iv[2]) << 32) | iv[3])
    {
    }

    void store(uint32_t iv[4]) const
    {
        iv[0] = static_cast<uint32_t>(high >> 32);
        iv[1] = static_cast<uint32_t>(high);
        iv[2] = static_cast<uint32_t>(low >> 32);
        iv[3] = static_cast<uint32_t>(low);
    }

    void increment()
    {
        if (++low == 0)
            high++;
    }
};

TV_SSSE3_TARGET inline __m128i aes_vector_reverse_bytes(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// The counter's next `N` blocks into b[0] to b[N - 1], the counter moved on
// past them.
template <int N>
TV_SSSE3_TARGET inline void aes_vector_counter_blocks(aes_vector_counter& n, __m128i* b)
{
    if (n.low <= ~uint64_t(0) - N) {
        // No carry into the high half among these blocks.
        __m128i base = _mm_set_epi64x(static_cast<long long>(n.high), static_cast<long long>(n.low));
#pragma GCC unroll 8
        for (int i = 0; i < N; i++)
            b[i] = aes_vector_reverse_bytes(_mm_add_epi64(base, _mm_set_epi64x(0, i)));
        n.low += N;
    } else {
#pragma GCC unroll 8
        for (int i = 0; i < N; i++, n.increment())
            b[i] = aes_vector_reverse_bytes(
                _mm_set_epi64x(static_cast<long long>(n.high), static_cast<long long>(n.low)));
    }
}

// The data at `in` XORed with the keystream blocks b[0] to b[N - 1], to
// `out` (the same place, or one not overlapping it).
template <int N>
TV_SSSE3_TARGET inline void aes_vector_xor_from(const unsigned char* in, unsigned char* out, const __m128i* b)
{
#pragma GCC unroll 8
    for (int i = 0; i < N; i++)
        aes_vector_store(out + 16 * i, _mm_xor_si128(aes_vector_load(in + 16 * i), b[i]));
}

template <int N>
TV_SSSE3_TARGET inline void aes_vector_xor_into(unsigned char* data, const __m128i* b)
{
    aes_vector_xor_from<N>(data, data, b);
}
