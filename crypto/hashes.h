// Message digests: MD5 (RFC 1321), SHA-1, SHA-256 and SHA-512 (FIPS 180).
//
// States are plain records that the caller owns (on the stack or inside a
// larger record such as an HMAC context); begin initialises one, feed adds
// bytes, finish pads and writes the digest. Finish leaves the state as it was
// after padding: a state is begun again before reuse. The hash_ops entry
// points (sha1_hash_new ...) are the only ones that allocate, and their finish
// wipes and frees the state.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte count is 64 bits held as two words, high word first.
struct md5_state {
    uint32_t h[4];
    unsigned char block[64];
    uint32_t used;
    uint32_t len_hi;
    uint32_t len_lo;
};

struct sha1_state {
    uint32_t h[5];
    unsigned char block[64];
    uint32_t used;
    uint32_t len_hi;
    uint32_t len_lo;
};

struct sha256_state {
    uint32_t h[8];
    unsigned char block[64];
    uint32_t used;
    uint32_t len_hi;
    uint32_t len_lo;
};

// The byte count is 128 bits held as four words, least significant first.
struct sha512_state {
    uint64_t h[8];
    unsigned char block[128];
    uint32_t used;
    uint32_t len[4];
};

void md5_begin(md5_state* s);
void md5_feed(md5_state* s, const void* data, size_t length);
// Output first, state second: the MD5 argument order differs from the SHAs'.
void md5_finish(unsigned char out[16], md5_state* s);
void md5_oneshot(const void* data, size_t length, unsigned char out[16]);

void sha1_begin(sha1_state* s);
void sha1_feed(sha1_state* s, const void* data, size_t length);
// Two messages fed at once, as sha1_feed gives each: the blocks they have in
// common run in step on the processor's SHA instructions.
void sha1_feed_two(sha1_state* a, const void* data_a, size_t length_a, sha1_state* b, const void* data_b,
                   size_t length_b);
void sha1_finish(sha1_state* s, unsigned char out[20]);
void sha1_oneshot(const void* data, size_t length, unsigned char out[20]);
// One compression over sixteen words as given (no byte-order conversion);
// the random pool stirs with it over words as they lie in its memory.
void sha1_compress(uint32_t h[5], const uint32_t block[16]);

void sha256_begin(sha256_state* s);
void sha256_feed(sha256_state* s, const void* data, size_t length);
void sha256_finish(sha256_state* s, unsigned char out[32]);
void sha256_oneshot(const void* data, size_t length, unsigned char out[32]);

void sha512_begin(sha512_state* s);
void sha512_feed(sha512_state* s, const void* data, size_t length);
void sha512_finish(sha512_state* s, unsigned char out[64]);
void sha512_oneshot(const void* data, size_t length, unsigned char out[64]);

// hash_ops entry points: new allocates and begins a state, finish writes the
// digest and then wipes and frees the state.
void* sha1_hash_new();
void sha1_hash_feed(void* state, const void* data, size_t length);
void sha1_hash_finish(void* state, unsigned char* out);
void* sha256_hash_new();
void sha256_hash_feed(void* state, const void* data, size_t length);
void sha256_hash_finish(void* state, unsigned char* out);
