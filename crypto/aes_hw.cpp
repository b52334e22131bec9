// AES with the AES round instructions. Each function carries its own target
// attribute, so this file needs no compiler flags and the program still runs
// on processors without the instructions (the caller checks first).
//
// Counter mode and CBC decryption run eight blocks at once, since one round
// instruction's latency is several times its issue interval; CBC encryption
// is a chain and runs one block at a time.
#include "crypto/aes_hw.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define TV_AES_TARGET __attribute__((target("aes,ssse3")))

namespace {

constexpr int lanes = 8;

// The schedules hold big-endian words; the instructions want the bytes in
// order.
TV_AES_TARGET inline __m128i bswap_words(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
}

TV_AES_TARGET inline __m128i reverse_bytes(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

TV_AES_TARGET inline __m128i load_words(const uint32_t* w)
{
    return bswap_words(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

TV_AES_TARGET inline void store_words(uint32_t* w, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bswap_words(v));
}

TV_AES_TARGET inline __m128i load_block(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TV_AES_TARGET inline void store_block(unsigned char* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int Nr>
struct round_keys {
    __m128i k[Nr + 1];
    TV_AES_TARGET explicit round_keys(const uint32_t* schedule)
    {
        for (int r = 0; r <= Nr; r++)
            k[r] = load_words(schedule + 4 * r);
    }
};

template <int Nr, int N>
TV_AES_TARGET inline void encrypt_blocks(const round_keys<Nr>& rk, __m128i* b)
{
    for (int i = 0; i < N; i++)
        b[i] = _mm_xor_si128(b[i], rk.k[0]);
    for (int r = 1; r < Nr; r++)
        for (int i = 0; i < N; i++)
            b[i] = _mm_aesenc_si128(b[i], rk.k[r]);
    for (int i = 0; i < N; i++)
        b[i] = _mm_aesenclast_si128(b[i], rk.k[Nr]);
}

template <int Nr, int N>
TV_AES_TARGET inline void decrypt_blocks(const round_keys<Nr>& rk, __m128i* b)
{
    for (int i = 0; i < N; i++)
        b[i] = _mm_xor_si128(b[i], rk.k[0]);
    for (int r = 1; r < Nr; r++)
        for (int i = 0; i < N; i++)
            b[i] = _mm_aesdec_si128(b[i], rk.k[r]);
    for (int i = 0; i < N; i++)
        b[i] = _mm_aesdeclast_si128(b[i], rk.k[Nr]);
}

template <int Nr>
TV_AES_TARGET void cbc_encrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    round_keys<Nr> rk(ctx->keysched);
    __m128i c = load_words(iv);
    for (; len; len -= 16, data += 16) {
        c = _mm_xor_si128(c, load_block(data));
        encrypt_blocks<Nr, 1>(rk, &c);
        store_block(data, c);
    }
    store_words(iv, c);
}

template <int Nr>
TV_AES_TARGET void cbc_decrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    round_keys<Nr> rk(ctx->invkeysched);
    __m128i chain = load_words(iv);
    for (; len >= 16 * lanes; len -= 16 * lanes, data += 16 * lanes) {
        __m128i c[lanes], b[lanes];
        for (int i = 0; i < lanes; i++)
            b[i] = c[i] = load_block(data + 16 * i);
        decrypt_blocks<Nr, lanes>(rk, b);
        store_block(data, _mm_xor_si128(b[0], chain));
        for (int i = 1; i < lanes; i++)
            store_block(data + 16 * i, _mm_xor_si128(b[i], c[i - 1]));
        chain = c[lanes - 1];
    }
    for (; len; len -= 16, data += 16) {
        __m128i c = load_block(data), b = c;
        decrypt_blocks<Nr, 1>(rk, &b);
        store_block(data, _mm_xor_si128(b, chain));
        chain = c;
    }
    store_words(iv, chain);
}

// The counter is one 128-bit big-endian number, kept here as two 64-bit
// halves; a block is the halves in byte order, made by reversing the 16
// bytes of (low, high) as they lie in a register.
struct counter128 {
    uint64_t high, low;
    void increment()
    {
        if (++low == 0)
            high++;
    }
};

template <int Nr>
TV_AES_TARGET void sdctr(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    round_keys<Nr> rk(ctx->keysched);
    counter128 n{(uint64_t(iv[0]) << 32) | iv[1], (uint64_t(iv[2]) << 32) | iv[3]};
    for (; len >= 16 * lanes; len -= 16 * lanes, data += 16 * lanes) {
        __m128i b[lanes];
        if (n.low <= ~uint64_t(0) - lanes) {
            // No carry into the high half inside this batch.
            __m128i base = _mm_set_epi64x(static_cast<long long>(n.high), static_cast<long long>(n.low));
            for (int i = 0; i < lanes; i++)
                b[i] = reverse_bytes(_mm_add_epi64(base, _mm_set_epi64x(0, i)));
            n.low += lanes;
        } else {
            for (int i = 0; i < lanes; i++, n.increment())
                b[i] = reverse_bytes(
                    _mm_set_epi64x(static_cast<long long>(n.high), static_cast<long long>(n.low)));
        }
        encrypt_blocks<Nr, lanes>(rk, b);
        for (int i = 0; i < lanes; i++)
            store_block(data + 16 * i, _mm_xor_si128(load_block(data + 16 * i), b[i]));
    }
    for (; len; len -= 16, data += 16, n.increment()) {
        __m128i b = reverse_bytes(_mm_set_epi64x(static_cast<long long>(n.high), static_cast<long long>(n.low)));
        encrypt_blocks<Nr, 1>(rk, &b);
        store_block(data, _mm_xor_si128(load_block(data), b));
    }
    iv[0] = static_cast<uint32_t>(n.high >> 32);
    iv[1] = static_cast<uint32_t>(n.high);
    iv[2] = static_cast<uint32_t>(n.low >> 32);
    iv[3] = static_cast<uint32_t>(n.low);
}

// One instance per round count, so that the round loops unroll.
#define TV_AES_BY_ROUNDS(mode) \
    (ctx->nr == 10 ? mode<10> : ctx->nr == 12 ? mode<12> : mode<14>)(ctx, iv, data, len)

} // namespace

void aes_hw_cbc_encrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    TV_AES_BY_ROUNDS(cbc_encrypt);
}

void aes_hw_cbc_decrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    TV_AES_BY_ROUNDS(cbc_decrypt);
}

void aes_hw_sdctr(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    TV_AES_BY_ROUNDS(sdctr);
}

#else

#include "foundation/fatal.h"

// No AES instructions on this architecture: crypto_use_aes_instructions()
// is always false, so these are never reached.
void aes_hw_cbc_encrypt(const aes_context*, uint32_t*, unsigned char*, size_t) { ENGINE_ASSERT("SSHAES", false); }
void aes_hw_cbc_decrypt(const aes_context*, uint32_t*, unsigned char*, size_t) { ENGINE_ASSERT("SSHAES", false); }
void aes_hw_sdctr(const aes_context*, uint32_t*, unsigned char*, size_t) { ENGINE_ASSERT("SSHAES", false); }

#endif
