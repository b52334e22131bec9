// Blowfish (16 rounds, P-array and S-boxes from the digits of pi) for SSH-2
// CBC and SDCTR and for SSH-1 CBC with its little-endian halves.
#pragma once

#include <cstddef>
#include <cstdint>

struct blowfish_context {
    uint32_t s0[256], s1[256], s2[256], s3[256];
    uint32_t p[18];
    uint32_t iv[2];  // chaining value or counter, first byte most significant
};

void* blowfish_context_new();
void* blowfish_ssh1_context_new();  // two contexts: encryption, then decryption
void blowfish_context_free(void* ctx);
void blowfish_expand_key(blowfish_context* ctx, const unsigned char* key, size_t key_length);
void blowfish_set_key_128(void* ctx, const unsigned char* key);
void blowfish_set_key_256(void* ctx, const unsigned char* key);
void blowfish_set_iv(void* ctx, const unsigned char* iv);
void blowfish_encrypt_block(uint32_t left, uint32_t right, uint32_t out[2], const blowfish_context* ctx);
void blowfish_decrypt_block(uint32_t left, uint32_t right, uint32_t out[2], const blowfish_context* ctx);
void blowfish_ssh2_cbc_encrypt(void* ctx, unsigned char* data, size_t len);
void blowfish_ssh2_cbc_decrypt(void* ctx, unsigned char* data, size_t len);
void blowfish_ssh2_ctr_crypt(void* ctx, unsigned char* data, size_t len);
void blowfish_ssh1_set_session_key(void* ctx, const unsigned char* key);
void blowfish_ssh1_encrypt(void* ctx, unsigned char* data, size_t len);
void blowfish_ssh1_decrypt(void* ctx, unsigned char* data, size_t len);
