// SHA-1 and SHA-256 compression through the processor's SHA instructions:
// `count` whole 64-byte message blocks (bytes as in the message) folded into
// the chaining words. Call only where crypto_use_sha_instructions() is true.
#pragma once

#include <cstddef>
#include <cstdint>

void sha1_hw_compress_blocks(uint32_t h[5], const unsigned char* blocks, size_t count);
void sha256_hw_compress_blocks(uint32_t h[8], const unsigned char* blocks, size_t count);
