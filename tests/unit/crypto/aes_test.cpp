/*
 * Checks the AES block function, the SSH cipher modes built on it and the key file decryption.
 * Single blocks and whole messages are compared with published vectors, while the counter,
 * zero-length and key file tests compare two ways of reaching the same result. A cipher is used
 * through its table of functions in a fixed order: create, set the key, set the IV, process data,
 * destroy. The context carries the chaining state from one call to the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/aes.h"
#include "crypto/ssh_algorithms.h"
#include "crypto_test_util.h"

namespace {

TEST(Aes, Fips197AppendixBlocks)
{
    struct block_case {
        std::string key, cipher;
    };
    const block_case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        bytes key = from_hex(c.key);
        aes_context ctx;
        aes_expand_key(&ctx, 16, key.data(), static_cast<int>(key.size()));
        // The number of rounds is the key length in 32-bit words plus 6: 10, 12 and 14 for keys of
        // 16, 24 and 32 bytes.
        EXPECT_EQ(ctx.nr, static_cast<int>(key.size()) / 4 + 6);
        // The block is handled as four words with the first byte of each in its top bits, so
        // printing them as eight hex digits each gives the bytes in order.
        uint32_t block[4] = {0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff};
        aes_encrypt_block(&ctx, block);
        char text[33];
        snprintf(text, sizeof text, "%08x%08x%08x%08x", block[0], block[1], block[2], block[3]);
        EXPECT_EQ(text, c.cipher);
        // The same context decrypts in place, so one key expansion has to prepare both directions.
        aes_decrypt_block(&ctx, block);
        EXPECT_EQ(block[0], 0x00112233u);
        EXPECT_EQ(block[3], 0xccddeeffu);
    }
}

// Four blocks of 16 bytes. The space in each line parts two blocks and is no data.
const std::string sp800_38a_plain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

struct mode_case {
    const ssh2_cipher_ops* cipher;
    std::string key, iv, expected;
};

// NIST SP 800-38A F.2 (CBC) and F.5 (CTR).
const mode_case sp800_38a[] = {
    {&cipher_aes128_cbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {&cipher_aes192_cbc, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "000102030405060708090a0b0c0d0e0f",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {&cipher_aes256_cbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {&cipher_aes128_ctr, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {&cipher_aes192_ctr, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {&cipher_aes256_ctr, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

TEST(Aes, Sp80038aModesInOneCallAndInPieces)
{
    bytes plain = from_hex(sp800_38a_plain);
    for (const auto& c : sp800_38a) {
        bytes key = from_hex(c.key), iv = from_hex(c.iv);
        // Piece 0 passes all 64 bytes in one call, 16 goes block by block, and 48 leaves a last
        // call of 16. The result is the same only if the IV or counter is carried over between
        // calls.
        for (size_t piece : {size_t(0), size_t(16), size_t(48)}) {
            EXPECT_EQ(to_hex(run_cipher(*c.cipher, key, iv, plain, true, piece)), c.expected)
                << c.cipher->display_name << " piece " << piece;
            EXPECT_EQ(to_hex(run_cipher(*c.cipher, key, iv, from_hex(c.expected), false, piece)), to_hex(plain))
                << c.cipher->display_name << " piece " << piece;
        }
    }
}

TEST(Aes, CounterCarriesAsOne128BitNumber)
{
    struct wrap_case {
        std::string start, next;
    };
    // The rows carry out of all 128 bits back to zero, out of the lowest 32-bit word, and across
    // the middle of the counter, where ff followed by eight bytes of ff becomes 0100 followed by
    // eight zero bytes. A counter that stopped at 32 or 64 bits would fail one of them.
    const wrap_case cases[] = {
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
        {"000000000000000000000001ffffffff", "00000000000000000000000200000000"},
        {"00000000000000ffffffffffffffffff", "00000000000001000000000000000000"},
    };
    bytes key(16, 0x42);
    for (const auto& c : cases) {
        // The keystream of the second block is E(next): compare with a
        // fresh context whose counter starts at next.
        bytes two = run_cipher(cipher_aes128_ctr, key, from_hex(c.start), bytes(32, 0), true);
        // Counter mode XORs the data with the keystream, so encrypting zeros gives the keystream
        // itself. That makes the second block of the first run comparable with the first block of
        // this one.
        bytes one = run_cipher(cipher_aes128_ctr, key, from_hex(c.next), bytes(16, 0), true);
        EXPECT_EQ(to_hex(bytes(two.begin() + 16, two.end())), to_hex(one)) << c.start;
    }
}

TEST(Aes, ZeroLengthChangesNothing)
{
    bytes key(32, 1), iv(16, 2);
    for (const ssh2_cipher_ops* c : {&cipher_aes256_cbc, &cipher_aes256_ctr}) {
        void* ctx = c->create();
        c->set_key(ctx, key.data());
        c->set_iv(ctx, iv.data());
        unsigned char dummy[16] = {9};
        // A call with length 0 must leave both the buffer and the chaining state alone. The block
        // encrypted next then equals the first block from a fresh context.
        c->encrypt(ctx, dummy, 0);
        EXPECT_EQ(dummy[0], 9);
        bytes after(16, 0);
        c->encrypt(ctx, after.data(), 16);
        c->destroy(ctx);
        EXPECT_EQ(to_hex(after), to_hex(run_cipher(*c, key, iv, bytes(16, 0), true))) << c->display_name;
    }
}

TEST(Aes, KeyFileDecryptIsCbcWithAZeroIv)
{
    bytes key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    bytes plain = from_hex(sp800_38a_plain);
    bytes cipher = run_cipher(cipher_aes256_cbc, key, bytes(16, 0), plain, true);
    // The function takes no IV and decrypts in place. The data was therefore encrypted with an IV
    // of zeros, and the same buffer is compared with the plain text afterwards.
    aes256_keyfile_decrypt(key.data(), cipher.data(), cipher.size());
    EXPECT_EQ(to_hex(cipher), to_hex(plain));
}

// The two entries differ in the name used on the wire but point to the same functions, so either
// name leads to the same cipher.
TEST(Aes, AliasOfAes256CbcSharesItsOperations)
{
    EXPECT_STRNE(cipher_aes256_cbc_alt.wire_name, cipher_aes256_cbc.wire_name);
    EXPECT_STREQ(cipher_aes256_cbc_alt.display_name, cipher_aes256_cbc.display_name);
    EXPECT_EQ(cipher_aes256_cbc_alt.encrypt, cipher_aes256_cbc.encrypt);
    EXPECT_EQ(cipher_aes256_cbc_alt.decrypt, cipher_aes256_cbc.decrypt);
    EXPECT_EQ(cipher_aes256_cbc_alt.set_key, cipher_aes256_cbc.set_key);
}

} // namespace
