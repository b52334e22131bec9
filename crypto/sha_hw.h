// SHA-1 and SHA-256 compression through the processor's SHA instructions:
// `count` whole 64-byte message blocks (bytes as in the message) folded into
// the chaining words. Call only where crypto_use_sha_instructions() is true.
#pragma once

#include <cstddef>
#include <cstdint>

// FIPS 180's round constants of SHA-256 (sha256.cpp), 16-byte aligned.
extern const uint32_t sha256_round_constants[64];

void sha1_hw_compress_blocks(uint32_t h[5], const unsigned char* blocks, size_t count);
// Two messages' blocks, `count` of each, in step.
void sha1_hw_compress_two(uint32_t ha[5], const unsigned char* a, uint32_t hb[5], const unsigned char* b, size_t count);
void sha256_hw_compress_blocks(uint32_t h[8], const unsigned char* blocks, size_t count);

// The same through AVX2, BMI1 and BMI2 (sha_avx2.cpp), for processors
// without the SHA instructions; any count works, but a single block is
// quicker on the portable code. Call only where
// crypto_use_avx2_instructions() is true.
void sha1_avx2_compress_blocks(uint32_t h[5], const unsigned char* blocks, size_t count);
void sha256_avx2_compress_blocks(uint32_t h[8], const unsigned char* blocks, size_t count);
