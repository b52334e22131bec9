// DES (FIPS 46-3) and its uses: triple DES for SSH-2 (outer CBC and SDCTR),
// single-DES CBC for SSH-2, the SSH-1 inner-CBC triple DES and single DES,
// the SSH-1 key-file decryption and the XDM-AUTHORIZATION-1 step.
//
// Contexts are allocated in runs (1, 2, 3 or 6) by one call and freed, and
// wiped, by des_context_free whatever their number.
#pragma once

#include <cstddef>
#include <cstdint>

struct des_context {
    uint32_t subkeys[32];  // round r: groups of S1,3,5,7 in [r], of S2,4,6,8 in [16 + r]
    uint32_t iv[2];        // chaining value, first byte most significant
};

void* des_context_new();
void* des3_context_new();
void* des_ssh1_context_new();
void* des3_ssh1_context_new();
void des_context_free(void* ctx);

void des_expand_key(uint32_t key_high, uint32_t key_low, des_context* ctx);
void des_set_key(void* ctx, const unsigned char* key);
void des3_set_key(void* ctx, const unsigned char* key);
void des_set_iv(void* ctx, const unsigned char* iv);
void des_encrypt_block(uint32_t out[2], uint32_t left, uint32_t right, const des_context* ctx);
void des_decrypt_block(uint32_t out[2], uint32_t left, uint32_t right, const des_context* ctx);
void des_cbc_encrypt_run(unsigned char* data, size_t len, des_context* ctx);
void des_cbc_decrypt_run(unsigned char* data, size_t len, des_context* ctx);

void des3_ssh2_cbc_encrypt(void* ctx, unsigned char* data, size_t len);
void des3_ssh2_cbc_decrypt(void* ctx, unsigned char* data, size_t len);
void des3_ssh2_ctr_crypt(void* ctx, unsigned char* data, size_t len);
void des_ssh2_cbc_encrypt(void* ctx, unsigned char* data, size_t len);
void des_ssh2_cbc_decrypt(void* ctx, unsigned char* data, size_t len);

void des3_ssh1_set_session_key(void* ctx, const unsigned char* key);
void des3_ssh1_encrypt(void* ctx, unsigned char* data, size_t len);
void des3_ssh1_decrypt(void* ctx, unsigned char* data, size_t len);
void des_ssh1_set_session_key(void* ctx, const unsigned char* key);
void des_ssh1_encrypt(void* ctx, unsigned char* data, size_t len);
void des_ssh1_decrypt(void* ctx, unsigned char* data, size_t len);

void des3_keyfile_decrypt(const unsigned char key[16], unsigned char* data, size_t len);
void xdm_auth_decrypt(const unsigned char key[7], unsigned char* data, size_t len);
