// RSA: the key record, the SSH-1 key forms and session-key encryption, the
// blinded private operation by the Chinese remainder theorem, "ssh-rsa"
// keys and signatures (PKCS #1 v1.5 with SHA-1), and RSA key exchange with
// OAEP.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"
#include "crypto/ssh_algorithms.h"
#include "foundation/wire.h"

constexpr uint32_t SSH2_KEX_MAX_HASH_LEN = 32;
// Transient keys for RSA key exchange shorter than this are refused.
constexpr uint32_t rsa_kex_min_bits = 1024;

struct rsa_key_record {
    int32_t bits;   // SSH-1: the bit count stated in front of the key
    int32_t bytes;  // SSH-1: byte length of the modulus
    mpnum modulus;
    mpnum exponent;
    mpnum private_exponent;
    mpnum p;  // the larger prime once rsa_verify has run
    mpnum q;
    mpnum iqmp;
    char* comment;
};

// The order of the two numbers of an SSH-1 public key.
enum class rsa_ssh1_order : int {
    exponent_first = 0,  // the SSH-1 public-key packet
    modulus_first = 1,   // the SSH-1 key file
};

// A 4-byte bit count, then the exponent and the modulus as SSH-1 numbers in
// the given order, each capped at WIRE_MPNUM_MAX_BITS. With no key it only
// reads past them; filling a key, a zero modulus is refused. `modulus_offset`
// receives where the modulus's value bytes start in the reader's input.
// False (the reader failed, or the modulus is zero) when the key is not there.
bool rsa_read_ssh1_pubkey(wire_reader& r, rsa_key_record* key, rsa_ssh1_order order, size_t* modulus_offset);
bool rsa_read_ssh1_private_exponent(wire_reader& r, rsa_key_record* key);
// The same over bytes: the count of bytes read, or -1; `order` is an
// rsa_ssh1_order.
long rsa_parse_ssh1_pubkey(const unsigned char* data, size_t length, rsa_key_record* key,
                           const unsigned char** modulus_bytes, int order);
long rsa_parse_ssh1_private_exponent(const unsigned char* data, size_t length, rsa_key_record* key);
unsigned char* rsa_make_ssh1_blob(const rsa_key_record* key, size_t* out_length);
int rsa_pad_type2_encrypt(unsigned char* buffer, size_t length, const rsa_key_record* key);
mpnum rsa_private_decrypt(const_mpnum input, const rsa_key_record* key);
mpnum rsa_private_blinded(const_mpnum input, const rsa_key_record* key);
mpnum rsa_crt_exp(const_mpnum base, const_mpnum exponent, const_mpnum n, const_mpnum p, const_mpnum q,
                  const_mpnum iqmp);
int rsa_verify(rsa_key_record* key);
size_t rsa_cache_string_size(const rsa_key_record* key);
void rsa_cache_string_write(char* buffer, const rsa_key_record* key);
void rsa_ssh1_fingerprint_text(char* buffer, size_t buffer_length, const rsa_key_record* key);
void rsa_key_clear(rsa_key_record* key);

void* ssh_rsa_from_public_blob(const unsigned char* blob, size_t length);
void ssh_rsa_destroy(void* key);
char* ssh_rsa_cache_string(void* key);
unsigned char* ssh_rsa_public_blob(void* key, size_t* out_length);
unsigned char* ssh_rsa_private_blob(void* key, size_t* out_length);
void* ssh_rsa_from_blobs(const unsigned char* public_blob, size_t public_length, const unsigned char* private_blob,
                         size_t private_length);
void* ssh_rsa_from_agent_format(wire_reader& r);
void ssh_rsa_to_agent_format(void* key, wire_writer& w);
int ssh_rsa_blob_bits(const unsigned char* blob, size_t length);
char* ssh_rsa_fingerprint_text(void* key);
int ssh_rsa_check_signature(void* key, const unsigned char* signature, size_t signature_length,
                            const unsigned char* data, size_t data_length);
// Null when the key is too short for the padding (under 297 bits).
unsigned char* ssh_rsa_make_signature(void* key, const unsigned char* data, size_t length, size_t* out_length);

extern const pubkey_ops pubkey_ssh_rsa;

// RSA key exchange.
rsa_key_record* rsa_kex_key_from_blob(const unsigned char* blob, size_t length);
uint32_t rsa_kex_modulus_bits(const rsa_key_record* key);
// 1 after encrypting; 0 when the message does not fit or the output length
// is not the modulus length.
int rsa_kex_oaep_encrypt(const hash_ops* hash, const unsigned char* message, size_t inlen, unsigned char* out,
                         size_t outlen, const rsa_key_record* key);
void rsa_kex_key_free(rsa_key_record* key);

extern const kex_method_info kex_rsa2048_sha256, kex_rsa1024_sha1;
extern const kex_method_family kex_family_rsa;
