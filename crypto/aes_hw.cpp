// AES with the AES round instructions. Each function carries its own target
// attribute, so this file needs no compiler flags and the program still runs
// on processors without the instructions (the caller checks first).
//
// Counter mode and CBC decryption run eight blocks at once, since one round
// instruction's latency is several times its issue interval; CBC encryption
// is a chain and runs one block at a time.
#include "crypto/aes_hw.h"

#if defined(__x86_64__) || defined(__i386__)

#include "crypto/aes_vector.h"

#define TV_AES_TARGET __attribute__((target("aes,ssse3")))

namespace {

constexpr int lanes = 8;

template <int Nr>
struct round_keys {
    __m128i k[Nr + 1];
    TV_AES_TARGET explicit round_keys(const uint32_t* schedule)
    {
#pragma GCC unroll 15
        for (int r = 0; r <= Nr; r++)
            k[r] = aes_vector_load_words(schedule + 4 * r);
    }
};

template <int Nr, int N>
TV_AES_TARGET inline void encrypt_blocks(const round_keys<Nr>& rk, __m128i* b)
{
#pragma GCC unroll 8
    for (int i = 0; i < N; i++)
        b[i] = _mm_xor_si128(b[i], rk.k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; r++)
#pragma GCC unroll 8
        for (int i = 0; i < N; i++)
            b[i] = _mm_aesenc_si128(b[i], rk.k[r]);
#pragma GCC unroll 8
    for (int i = 0; i < N; i++)
        b[i] = _mm_aesenclast_si128(b[i], rk.k[Nr]);
}

template <int Nr, int N>
TV_AES_TARGET inline void decrypt_blocks(const round_keys<Nr>& rk, __m128i* b)
{
#pragma GCC unroll 8
    for (int i = 0; i < N; i++)
        b[i] = _mm_xor_si128(b[i], rk.k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; r++)
#pragma GCC unroll 8
        for (int i = 0; i < N; i++)
            b[i] = _mm_aesdec_si128(b[i], rk.k[r]);
#pragma GCC unroll 8
    for (int i = 0; i < N; i++)
        b[i] = _mm_aesdeclast_si128(b[i], rk.k[Nr]);
}

template <int Nr>
TV_AES_TARGET void cbc_encrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    round_keys<Nr> rk(ctx->keysched);
    __m128i c = aes_vector_load_words(iv);
    for (; len; len -= 16, data += 16) {
        c = _mm_xor_si128(c, aes_vector_load(data));
        encrypt_blocks<Nr, 1>(rk, &c);
        aes_vector_store(data, c);
    }
    aes_vector_store_words(iv, c);
}

template <int Nr>
TV_AES_TARGET void cbc_decrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len)
{
    round_keys<Nr> rk(ctx->invkeysched);
    __m128i chain = aes_vector_load_words(iv);
    for (; len >= 16 * lanes; len -= 16 * lanes, data += 16 * lanes) {
        __m128i b[lanes];
        aes_vector_load_blocks<lanes>(data, b);
        decrypt_blocks<Nr, lanes>(rk, b);
        aes_vector_cbc_unchain<lanes>(data, b, chain);
    }
    for (; len; len -= 16, data += 16) {
        __m128i b;
        aes_vector_load_blocks<1>(data, &b);
        decrypt_blocks<Nr, 1>(rk, &b);
        aes_vector_cbc_unchain<1>(data, &b, chain);
    }
    aes_vector_store_words(iv, chain);
}

template <int Nr>
TV_AES_TARGET void sdctr(const aes_context* ctx, uint32_t iv[4], const unsigned char* in, unsigned char* out,
                         size_t len)
{
    round_keys<Nr> rk(ctx->keysched);
    aes_vector_counter n(iv);
    for (; len >= 16 * lanes; len -= 16 * lanes, in += 16 * lanes, out += 16 * lanes) {
        __m128i b[lanes];
        aes_vector_counter_blocks<lanes>(n, b);
        encrypt_blocks<Nr, lanes>(rk, b);
        aes_vector_xor_from<lanes>(in, out, b);
    }
    for (; len; len -= 16, in += 16, out += 16) {
        __m128i b;
        aes_vector_counter_blocks<1>(n, &b);
        encrypt_blocks<Nr, 1>(rk, &b);
        aes_vector_xor_from<1>(in, out, &b);
    }
    n.store(iv);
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
    aes_hw_sdctr_into(ctx, iv, data, data, len);
}

void aes_hw_sdctr_into(const aes_context* ctx, uint32_t iv[4], const unsigned char* in, unsigned char* out,
                       size_t len)
{
    (ctx->nr == 10 ? sdctr<10> : ctx->nr == 12 ? sdctr<12> : sdctr<14>)(ctx, iv, in, out, len);
}

#else

#include "foundation/fatal.h"

// No AES instructions on this architecture: crypto_use_aes_instructions()
// is always false, so these are never reached.
void aes_hw_cbc_encrypt(const aes_context*, uint32_t*, unsigned char*, size_t) { ENGINE_ASSERT("SSHAES", false); }
void aes_hw_cbc_decrypt(const aes_context*, uint32_t*, unsigned char*, size_t) { ENGINE_ASSERT("SSHAES", false); }
void aes_hw_sdctr(const aes_context*, uint32_t*, unsigned char*, size_t) { ENGINE_ASSERT("SSHAES", false); }
void aes_hw_sdctr_into(const aes_context*, uint32_t*, const unsigned char*, unsigned char*, size_t)
{
    ENGINE_ASSERT("SSHAES", false);
}

#endif
