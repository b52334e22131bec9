// The server's side of a scripted SSH-1 connection: its two RSA keys (with
// their private exponents, so that the test can open the session key), the
// public-key packet, and the cipher in both directions once the session key
// is known. Frames are built and read here, apart from the engine's code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/hashes.h"
#include "crypto/ssh_algorithms.h"
#include "tests/unit/ssh/ssh1_wire.h"

struct ssh1_test_key {
    int bits;
    const char* modulus_hex;
    const char* private_hex;
};

// Keys of 768 and 1024 bits, public exponent 37.
inline const ssh1_test_key ssh1_key_768 = {
    768,
    "b2784e90b15ffbe6adcf252d763de1c888c042c8a891a0d385098295f9cecfcb4f02ec6dab68fa8b9fe7578a7c509707a2ece6259cf76e9a1dd37fa408ed75025a6ca420e493397ed42efa9d0d57d4cc1bd8f134cf11c871559a344c34d2646d",
    "9587646b642dd30d613103791de0d1ed344e0e70c495b0428438667da7c8f349798cd3ed2ebfbd28dfeb572ed6dbbccda40f977dabb29d592023604c46b6263dba5d02e83950a4ae1d2465263dfcf7a054eea26d3618c23796936eb1df97c401",
};
inline const ssh1_test_key ssh1_key_1024 = {
    1024,
    "c2d6d98f98ab2cf3aa5ac6d84fbc0159a5b2f0e7b01b34fe5f3f7d029020c337e134d304067f05aa48cecd601f12786d172bad8bdf09876159623d8f36fd82401ca6265745e3e261ef6ce53cee45aaed19985a7a2899438db930e9402bd7e251e46a89fb68044000658720583b55031a61aff6404fbd2bd693ac2b59fdb0e32d",
    "69518a5b751e41cfd1b48728d1275aacff9efec26d07c99e4152c01d0fa301bd572378fb41c81ebce915d6cc2c78afcc43e0422217b21faa3e2743deb5f0d0c7c2a1f2ee4439c85931157638b4f475d341f4d296f21591b72853690c767910de21f65e15389eae77a32b48714a6f0356272a96379f329bdc648236365d4cd69d",
};

inline std::string from_hex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

inline std::string be16(uint32_t v)
{
    return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// An SSH-1 number from big-endian bytes without leading zeros.
inline std::string ssh1_mp(const std::string& value, int bits)
{
    return be16(static_cast<uint32_t>(bits)) + value;
}

inline std::string ssh1_public_key(const ssh1_test_key& key)
{
    return be32(static_cast<uint32_t>(key.bits)) + ssh1_mp("\x25", 6) + ssh1_mp(from_hex(key.modulus_hex), key.bits);
}

// value^exponent mod modulus, as `length` big-endian bytes.
inline std::string ssh1_modexp(const std::string& value, const std::string& exponent, const std::string& modulus)
{
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    mpnum_owner v(mpnum_from_be_bytes(bytes(value), value.size()));
    mpnum_owner e(mpnum_from_be_bytes(bytes(exponent), exponent.size()));
    mpnum_owner m(mpnum_from_be_bytes(bytes(modulus), modulus.size()));
    mpnum_owner r(mpnum_modexp(v, e, m));
    std::string out(modulus.size(), '\0');
    mpnum_write_be_fixed(reinterpret_cast<unsigned char*>(out.data()), out.size(), r);
    return out;
}

// What PKCS#1 type-2 padding wraps: the bytes after the zero that ends it,
// or "" when the block is not so padded.
inline std::string pkcs1_type2_unwrap(const std::string& block)
{
    if (block.size() < 11 || block[0] != 0 || block[1] != 2)
        return "";
    size_t zero = block.find('\0', 2);
    return zero == std::string::npos ? "" : block.substr(zero + 1);
}

struct ssh1_client_packet {
    int type;
    std::string payload;
};

class ssh1_test_server {
public:
    std::string cookie = "COOKIE!!";
    const ssh1_test_key* server_key = &ssh1_key_768;
    const ssh1_test_key* host_key = &ssh1_key_1024;

    ~ssh1_test_server() { reset(); }

    // Back to a new connection: no cipher, nothing pending.
    void reset()
    {
        if (cipher_)
            cipher_->destroy(ctx_);
        cipher_ = nullptr;
        ctx_ = nullptr;
        pending_.clear();
    }

    std::string public_key_packet(uint32_t ciphers, uint32_t auths, uint32_t flags = 0) const
    {
        return packet(2, cookie + ssh1_public_key(*server_key) + ssh1_public_key(*host_key) + be32(flags) +
                             be32(ciphers) + be32(auths));
    }

    std::string session_id() const
    {
        std::string data = from_hex(host_key->modulus_hex) + from_hex(server_key->modulus_hex) + cookie;
        unsigned char id[16];
        md5_oneshot(data.data(), data.size(), id);
        return std::string(reinterpret_cast<char*>(id), 16);
    }

    // Opens the session key of a SESSION_KEY payload the way the server does:
    // the larger key first, then the smaller; "" when it does not open.
    std::string open_session_key(const std::string& payload) const
    {
        size_t bits = (static_cast<unsigned char>(payload[9]) << 8) | static_cast<unsigned char>(payload[10]);
        std::string outer = payload.substr(11, bits / 8);
        const ssh1_test_key* larger = host_key->bits >= server_key->bits ? host_key : server_key;
        const ssh1_test_key* smaller = larger == host_key ? server_key : host_key;
        std::string inner = pkcs1_type2_unwrap(
            ssh1_modexp(outer, from_hex(larger->private_hex), from_hex(larger->modulus_hex)));
        std::string key = pkcs1_type2_unwrap(
            ssh1_modexp(inner, from_hex(smaller->private_hex), from_hex(smaller->modulus_hex)));
        if (key.size() != 32)
            return "";
        std::string id = session_id();
        for (int i = 0; i < 16; i++)
            key[static_cast<size_t>(i)] ^= id[static_cast<size_t>(i)];
        return key;
    }

    void start_cipher(const ssh1_cipher_ops* cipher, const std::string& key)
    {
        cipher_ = cipher;
        ctx_ = cipher->create();
        cipher->set_session_key(ctx_, reinterpret_cast<const unsigned char*>(key.data()));
    }

    // A packet to the client, encrypted once the cipher is on.
    std::string packet(int type, const std::string& payload) const
    {
        std::string wire = ssh1_packet(type, payload);
        if (cipher_)
            cipher_->encrypt(ctx_, reinterpret_cast<unsigned char*>(wire.data() + 4), wire.size() - 4);
        return wire;
    }

    // The client's complete packets among the bytes (kept until whole).
    std::vector<ssh1_client_packet> take(const std::string& bytes)
    {
        pending_ += bytes;
        std::vector<ssh1_client_packet> out;
        for (;;) {
            if (pending_.size() < 4)
                break;
            uint32_t length = (uint32_t(uint8_t(pending_[0])) << 24) | (uint32_t(uint8_t(pending_[1])) << 16) |
                              (uint32_t(uint8_t(pending_[2])) << 8) | uint8_t(pending_[3]);
            size_t pad = 8 - length % 8;
            if (pending_.size() < 4 + pad + length)
                break;
            std::string body = pending_.substr(4, pad + length);
            pending_.erase(0, 4 + pad + length);
            if (cipher_)
                cipher_->decrypt(ctx_, reinterpret_cast<unsigned char*>(body.data()), body.size());
            EXPECT_EQ(be32(crc32_of_bytes(body.data(), body.size() - 4)), body.substr(body.size() - 4));
            out.push_back({static_cast<unsigned char>(body[pad]), body.substr(pad + 1, length - 5)});
        }
        return out;
    }

private:
    const ssh1_cipher_ops* cipher_ = nullptr;
    void* ctx_ = nullptr;
    std::string pending_;
};
