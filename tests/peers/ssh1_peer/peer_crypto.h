// The primitives of the test peer, on OpenSSL's libcrypto and zlib: the
// packet CRC, the three session ciphers with their own chaining per
// direction, RSA keys as plain numbers, MD5 and random bytes.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// CRC-32 of the reflected 802.3 polynomial, started at 0, no final inversion.
uint32_t peer_crc32(const uint8_t* data, size_t length);

// Loads OpenSSL's legacy provider (single DES, Blowfish); false when absent.
bool peer_crypto_init();

void peer_random(uint8_t* out, size_t length);
bytes peer_md5(const bytes& data);

enum : int { CIPHER_NONE = 0, CIPHER_DES = 2, CIPHER_3DES = 3, CIPHER_BLOWFISH = 6 };

// One session cipher: encrypt() for what the peer sends, decrypt() for what
// it receives, each direction keeping its own chaining value from packet to
// packet. Lengths are multiples of 8.
class session_cipher {
public:
    virtual ~session_cipher() = default;
    virtual void encrypt(uint8_t* data, size_t length) = 0;
    virtual void decrypt(uint8_t* data, size_t length) = 0;
};

// Keyed with the 32-byte session key; null for an unknown cipher number.
std::unique_ptr<session_cipher> make_session_cipher(int number, const uint8_t key[32]);
const char* cipher_name(int number);

struct bn_free {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using bignum = std::unique_ptr<BIGNUM, bn_free>;

// An RSA key as its numbers; d is absent in a public key.
struct rsa_numbers {
    bignum n, e, d;
    std::string comment;
    int bits() const { return BN_num_bits(n.get()); }
    int byte_count() const { return (bits() + 7) / 8; }
};

rsa_numbers rsa_generate(int bits);
// A PEM private or public RSA key, or the public part of a binary
// "SSH PRIVATE KEY FILE FORMAT 1.1" file; false with a message otherwise.
bool rsa_load(const std::string& path, rsa_numbers* key, std::string* error);
// The value bytes of a number, big-endian, exactly `length` long.
bytes bn_bytes(const BIGNUM* n, size_t length);
bytes bn_bytes(const BIGNUM* n);
// m^e mod n of a padded block, and its inverse with d: both `byte_count` long.
bytes rsa_public_op(const rsa_numbers& key, const bytes& block);
bytes rsa_private_op(const rsa_numbers& key, const bytes& block);
// PKCS #1 v1.5 type-2 padding of `data` to the key's byte count, and the
// check and removal of it; false when the block is not padded that way.
bytes pkcs1_type2_pad(const rsa_numbers& key, const bytes& data);
bool pkcs1_type2_unpad(const bytes& block, bytes* data);
