// The exchange hash and key derivation of SSH-2 key exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"
#include "crypto/ssh_algorithms.h"

struct ssh_connection;

// Each value as the exchange hash takes it: a string with its 4-byte length,
// a 4-byte number, an mpint.
void exchange_hash_add_string(const hash_ops* hash, void* state, const void* bytes, size_t length);
void exchange_hash_add_uint32(const hash_ops* hash, void* state, uint32_t value);
void exchange_hash_add_mpint(const hash_ops* hash, void* state, const_mpnum number);

// Room for the key material of one letter: two blocks of the longest hash.
constexpr size_t SSH2_KEYSPACE = 64;

// Writes 2 x the hash length bytes of key material for the letter ('A' to
// 'F') from K, the exchange hash H and the session id.
void ssh2_derive_key(const ssh_connection* ssh, const hash_ops* hash, const_mpnum shared_secret,
                     const unsigned char* exchange_hash, char letter, unsigned char* out);
