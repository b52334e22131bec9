// Diffie-Hellman for SSH-2 key exchange: the two fixed groups and the group
// exchange, the private exponent, e = g^x mod p and K = f^x mod p.
#pragma once

#include <cstdint>

#include "crypto/bignum.h"
#include "crypto/ssh_algorithms.h"

struct dh_exchange_state {
    mpnum x;      // absent until the public value is made
    mpnum e;      // absent until made; owned by the state
    mpnum p;
    mpnum q;      // (p - 1) / 2
    mpnum qmask;  // 2^bits(q) - 1
    mpnum g;
};

// Bounds on a group the server sends in a group exchange.
constexpr uint32_t dh_group_min_bits = 1024;
constexpr uint32_t dh_group_max_bits = 8192;

extern const unsigned char dh_group1_prime[128];
extern const unsigned char dh_group14_prime[256];
extern const unsigned char dh_generator_two[1];

extern const kex_method_info kex_dh_group1_sha1, kex_dh_group14_sha1, kex_dh_gex_sha256, kex_dh_gex_sha1;
extern const kex_method_family kex_family_dh_group1, kex_family_dh_group14, kex_family_dh_gex;

dh_exchange_state* dh_state_for_group(const kex_method_info* kex);
// Copies of p and g; null when the group is unusable: p missing, even, of
// fewer than dh_group_min_bits or more than dh_group_max_bits bits, or g
// outside 2..p-2.
dh_exchange_state* dh_state_for_params(const_mpnum p, const_mpnum g);
void dh_state_derive_subgroup(dh_exchange_state* s);
// n = 0 asks for a full-range exponent below 2^bits(q).
const_mpnum dh_make_public_value(dh_exchange_state* s, uint32_t n);
// True when 1 < f < p - 1: anything else would force a known secret.
bool dh_public_value_valid(const dh_exchange_state* s, const_mpnum f);
// K = f^x mod p, or null when f is not a valid public value.
mpnum dh_compute_shared(dh_exchange_state* s, const_mpnum f);
void dh_state_free(dh_exchange_state* s);
