// The block modes shared by the block ciphers: CBC and SDCTR over a block of
// `Words` 32-bit words, the chaining value or counter held as words with the
// first byte most significant. Each cipher passes its block function as a
// callable that transforms the words in place; the loops are templates so
// that the block function is inlined into them and the words stay in
// registers. The caller has checked that the length is whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crypto_bytes.h"

using crypto_word_load = uint32_t (*)(const unsigned char*);
using crypto_word_store = void (*)(unsigned char*, uint32_t);

template <size_t Words, crypto_word_load Load = crypto_load_be32, crypto_word_store Store = crypto_store_be32,
          class Encrypt>
inline void block_cbc_encrypt(uint32_t* iv, unsigned char* data, size_t len, Encrypt encrypt)
{
    uint32_t c[Words];
    for (size_t i = 0; i < Words; i++)
        c[i] = iv[i];
    for (; len; len -= 4 * Words, data += 4 * Words) {
        for (size_t i = 0; i < Words; i++)
            c[i] ^= Load(data + 4 * i);
        encrypt(c);
        for (size_t i = 0; i < Words; i++)
            Store(data + 4 * i, c[i]);
    }
    for (size_t i = 0; i < Words; i++)
        iv[i] = c[i];
}

template <size_t Words, crypto_word_load Load = crypto_load_be32, crypto_word_store Store = crypto_store_be32,
          class Decrypt>
inline void block_cbc_decrypt(uint32_t* iv, unsigned char* data, size_t len, Decrypt decrypt)
{
    uint32_t c[Words];
    for (size_t i = 0; i < Words; i++)
        c[i] = iv[i];
    for (; len; len -= 4 * Words, data += 4 * Words) {
        uint32_t k[Words], p[Words];
        for (size_t i = 0; i < Words; i++)
            p[i] = k[i] = Load(data + 4 * i);
        decrypt(p);
        for (size_t i = 0; i < Words; i++) {
            Store(data + 4 * i, p[i] ^ c[i]);
            c[i] = k[i];
        }
    }
    for (size_t i = 0; i < Words; i++)
        iv[i] = c[i];
}

// The counter is one big-endian number over the words, least significant
// last: a carry moves on only while a word wraps to 0.
template <size_t Last>
inline void block_counter_increment(uint32_t* n)
{
    if (++n[Last] == 0) {
        if constexpr (Last > 0)
            block_counter_increment<Last - 1>(n);
    }
}

template <size_t Words, class Encrypt>
inline void block_sdctr_crypt(uint32_t* iv, unsigned char* data, size_t len, Encrypt encrypt)
{
    uint32_t n[Words];
    for (size_t i = 0; i < Words; i++)
        n[i] = iv[i];
    for (; len; len -= 4 * Words, data += 4 * Words) {
        uint32_t s[Words];
        for (size_t i = 0; i < Words; i++)
            s[i] = n[i];
        encrypt(s);
        for (size_t i = 0; i < Words; i++)
            crypto_store_be32(data + 4 * i, crypto_load_be32(data + 4 * i) ^ s[i]);
        block_counter_increment<Words - 1>(n);
    }
    for (size_t i = 0; i < Words; i++)
        iv[i] = n[i];
}
