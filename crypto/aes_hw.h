// AES through the processor's AES instructions, over the key schedules that
// aes_expand_key computes (the same context as the table-driven code). Call
// only where crypto_use_aes_instructions() is true. Lengths are whole blocks;
// the chaining value or counter is read from and left in `iv` as the
// table-driven code keeps it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

void aes_hw_cbc_encrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len);
void aes_hw_cbc_decrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len);
void aes_hw_sdctr(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len);
// Counter mode from `in` to `out`, the same place or places not overlapping.
void aes_hw_sdctr_into(const aes_context* ctx, uint32_t iv[4], const unsigned char* in, unsigned char* out,
                       size_t len);

// The parallel modes on the SSSE3 byte shuffle (aes_ssse3.cpp), for
// processors without the AES instructions, over the round keys that
// aes_ssse3_set_keys derives from the schedules. Call the modes only where
// crypto_use_ssse3_instructions() is true, and aes_ssse3_set_keys only where
// crypto_cpu().ssse3 is.
void aes_ssse3_set_keys(aes_context* ctx);
void aes_ssse3_cbc_decrypt(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len);
void aes_ssse3_sdctr(const aes_context* ctx, uint32_t iv[4], unsigned char* data, size_t len);
