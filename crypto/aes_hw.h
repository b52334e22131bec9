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
