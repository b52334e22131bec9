// Arcfour (RC4) for SSH-2, with the first 1536 keystream bytes discarded
// (RFC 4345). Encryption and decryption are the same operation.
#pragma once

#include <cstddef>

struct arcfour_context {
    unsigned char i;
    unsigned char j;
    unsigned char s[256];
};

void* arcfour_context_new();
void arcfour_context_free(void* ctx);
void arcfour_schedule_key(arcfour_context* ctx, const unsigned char* key, size_t keybytes);
void arcfour_skip_1536(arcfour_context* ctx);
void arcfour_set_key_128(void* ctx, const unsigned char* key);
void arcfour_set_key_256(void* ctx, const unsigned char* key);
void arcfour_set_iv_ignored(void* ctx, const unsigned char* iv);
void arcfour_xor_keystream(void* ctx, unsigned char* data, size_t len);
