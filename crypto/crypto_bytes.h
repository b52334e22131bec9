// Byte-order helpers and the constant-time comparison shared by the
// algorithms of this module.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t crypto_load_be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint32_t crypto_load_le32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void crypto_store_be32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void crypto_store_le32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint64_t crypto_load_be64(const unsigned char* p)
{
    return (uint64_t(crypto_load_be32(p)) << 32) | crypto_load_be32(p + 4);
}

inline void crypto_store_be64(unsigned char* p, uint64_t v)
{
    crypto_store_be32(p, static_cast<uint32_t>(v >> 32));
    crypto_store_be32(p + 4, static_cast<uint32_t>(v));
}

inline uint32_t crypto_rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t crypto_rotr32(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

inline uint64_t crypto_rotr64(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

// 1 when the two buffers are equal. The time taken depends only on the
// length, so a peer probing MACs learns nothing from how fast a forgery is
// refused.
int crypto_constant_time_equal(const void* a, const void* b, size_t length);

// A run of `count` zero-filled contexts of `size` bytes in one allocation.
// crypto_context_run_free wipes the whole run (however many contexts it
// holds) and frees it; null does nothing.
void* crypto_context_run_new(size_t size, size_t count);
void crypto_context_run_free(void* run);
