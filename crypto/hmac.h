// HMAC (RFC 2104) over MD5 and SHA-1, in the forms the SSH-2 packet layer
// uses (packet MAC over a sequence number and the packet, streaming MAC) and
// one-shot forms for the key-file check and the SOCKS 5 CHAP answer.
//
// A context holds the inner- and outer-keyed states, computed once per key,
// and the working state of the MAC in progress; every MAC starts from a copy
// of the keyed states, so one context serves any number of MACs. Contexts
// are wiped when freed; every comparison takes constant time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hashes.h"

struct hmac_md5_state {
    md5_state inner;
    md5_state outer;
    md5_state working;
};

struct hmac_sha1_state {
    sha1_state inner;
    sha1_state outer;
    sha1_state working;
};

hmac_md5_state* hmac_md5_new();
void hmac_md5_free(hmac_md5_state* ctx);
// Any key length: a key longer than the 64-byte block is first replaced by
// its digest, as RFC 2104 requires.
void hmac_md5_set_key_bytes(hmac_md5_state* ctx, const unsigned char* key, size_t key_length);
void hmac_md5_set_key16(hmac_md5_state* ctx, const unsigned char* key);
void hmac_md5_start(hmac_md5_state* ctx);
void hmac_md5_feed(hmac_md5_state* ctx, const void* data, size_t length);
void hmac_md5_finish(hmac_md5_state* ctx, unsigned char out[16]);
int hmac_md5_finish_compare(hmac_md5_state* ctx, const unsigned char* expected);
void hmac_md5_two_part(hmac_md5_state* ctx, const void* data1, size_t length1, const void* data2, size_t length2,
                       unsigned char out[16]);
void hmac_md5_oneshot(hmac_md5_state* ctx, const void* data, size_t length, unsigned char out[16]);
void hmac_md5_with_sequence(hmac_md5_state* ctx, const unsigned char* data, size_t length, uint32_t sequence,
                            unsigned char out[16]);
void hmac_md5_sign_packet(hmac_md5_state* ctx, unsigned char* data, size_t length, uint32_t sequence);
int hmac_md5_check_packet(hmac_md5_state* ctx, const unsigned char* data, size_t length, uint32_t sequence);

hmac_sha1_state* hmac_sha1_new();
void hmac_sha1_free(hmac_sha1_state* ctx);
void hmac_sha1_set_key_bytes(hmac_sha1_state* ctx, const unsigned char* key, size_t key_length);
void hmac_sha1_set_key20(hmac_sha1_state* ctx, const unsigned char* key);
// Servers with the old key-derivation bug use only the first 16 bytes of the
// 20 bytes of key material as the HMAC key; peers rely on this on purpose.
void hmac_sha1_set_key16_compat(hmac_sha1_state* ctx, const unsigned char* key);
void hmac_sha1_start(hmac_sha1_state* ctx);
void hmac_sha1_feed(hmac_sha1_state* ctx, const void* data, size_t length);
void hmac_sha1_finish(hmac_sha1_state* ctx, unsigned char out[20]);
int hmac_sha1_finish_compare(hmac_sha1_state* ctx, const unsigned char* expected);
void hmac_sha1_with_sequence(hmac_sha1_state* ctx, const unsigned char* data, size_t length, uint32_t sequence,
                             unsigned char out[20]);
void hmac_sha1_sign_packet(hmac_sha1_state* ctx, unsigned char* data, size_t length, uint32_t sequence);
int hmac_sha1_check_packet(hmac_sha1_state* ctx, const unsigned char* data, size_t length, uint32_t sequence);
// Two packets at once, numbered `sequence` and the one after, as the single
// forms would give them, with MACs of `mac_length` bytes (20, or 12 for
// HMAC-SHA1-96): the MACs are written after each; a check's result has bit
// 0 set if the first packet's MAC is right and bit 1 for the second.
void hmac_sha1_sign_packet_pair(hmac_sha1_state* ctx, unsigned char* a, size_t a_length, unsigned char* b,
                                size_t b_length, uint32_t sequence, size_t mac_length);
int hmac_sha1_check_packet_pair(hmac_sha1_state* ctx, const unsigned char* a, size_t a_length,
                                const unsigned char* b, size_t b_length, uint32_t sequence, size_t mac_length);
void hmac_sha1_96_finish(hmac_sha1_state* ctx, unsigned char out[12]);
int hmac_sha1_96_finish_compare(hmac_sha1_state* ctx, const unsigned char* expected);
void hmac_sha1_96_sign_packet(hmac_sha1_state* ctx, unsigned char* data, size_t length, uint32_t sequence);
int hmac_sha1_96_check_packet(hmac_sha1_state* ctx, const unsigned char* data, size_t length, uint32_t sequence);
void hmac_sha1_oneshot(const unsigned char* key, size_t key_length, const void* data, size_t length,
                       unsigned char out[20]);
