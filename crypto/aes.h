// AES (FIPS-197) with 128-, 192- and 256-bit keys, in the SSH-2 CBC and SDCTR
// modes, plus the AES-256-CBC decryption of private-key files.
#pragma once

#include <cstddef>
#include <cstdint>

struct aes_context {
    uint32_t keysched[120];     // encryption round keys, big-endian words
    uint32_t invkeysched[120];  // equivalent-inverse-cipher round keys
    uint32_t iv[4];             // chaining value or counter, first byte most significant
    // The same round keys as the byte-shuffle code (aes_ssse3.cpp) adds
    // them, bytes in order, in its working bases; derived by aes_expand_key
    // where the processor has SSSE3.
    unsigned char ssse3_keysched[15][16];
    unsigned char ssse3_invkeysched[15][16];
    int nb;                     // 32-bit columns per block (4)
    int nr;                     // rounds: 10, 12 or 14
};

void* aes_context_new();
void aes_context_free(void* ctx);
void aes_set_key_128(void* ctx, const unsigned char* key);
void aes_set_key_192(void* ctx, const unsigned char* key);
void aes_set_key_256(void* ctx, const unsigned char* key);
void aes_expand_key(aes_context* ctx, int block_length, const unsigned char* key, int keylen);
void aes_set_iv(void* ctx, const unsigned char* iv);
void aes_ssh2_cbc_encrypt(void* ctx, unsigned char* data, size_t len);
void aes_ssh2_cbc_decrypt(void* ctx, unsigned char* data, size_t len);
void aes_ssh2_ctr_crypt(void* ctx, unsigned char* data, size_t len);
// The same from `in` to `out` (the same place, or places not overlapping).
void aes_ssh2_ctr_crypt_into(void* ctx, const unsigned char* in, unsigned char* out, size_t len);
void aes_encrypt_block(const aes_context* ctx, uint32_t block[4]);
void aes_decrypt_block(const aes_context* ctx, uint32_t block[4]);
void aes256_keyfile_decrypt(const unsigned char key[32], unsigned char* data, size_t len);
