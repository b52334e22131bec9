// "ssh-dss" keys and DSA signatures over SHA-1, with the per-signature
// secret derived from the key and the message rather than drawn at random.
#pragma once

#include <cstddef>

#include "crypto/bignum.h"
#include "crypto/hashes.h"
#include "crypto/ssh_algorithms.h"
#include "foundation/wire.h"

struct dsa_key_record {
    mpnum p;
    mpnum q;
    mpnum g;
    mpnum y;
    mpnum x;  // absent in a public key
};

// Feeds a number as an SSH-2 mpint: 4-byte length, then the value bytes.
void dss_sha512_feed_mpint(sha512_state* s, const_mpnum n);

void* ssh_dss_from_public_blob(const unsigned char* blob, size_t length);
void ssh_dss_destroy(void* key);
char* ssh_dss_cache_string(void* key);
unsigned char* ssh_dss_public_blob(void* key, size_t* out_length);
unsigned char* ssh_dss_private_blob(void* key, size_t* out_length);
void* ssh_dss_from_blobs(const unsigned char* public_blob, size_t public_length, const unsigned char* private_blob,
                         size_t private_length);
void* ssh_dss_from_agent_format(wire_reader& r);
void ssh_dss_to_agent_format(void* key, wire_writer& w);
int ssh_dss_blob_bits(const unsigned char* blob, size_t length);
char* ssh_dss_fingerprint_text(void* key);
int ssh_dss_check_signature(void* key, const unsigned char* signature, size_t signature_length,
                            const unsigned char* data, size_t data_length);
unsigned char* ssh_dss_make_signature(void* key, const unsigned char* data, size_t length, size_t* out_length);

extern const pubkey_ops pubkey_ssh_dss;
