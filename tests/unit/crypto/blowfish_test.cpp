/*
 * Checks Blowfish and RC4 against fixed expected values and against each other's modes. Raw block
 * and keystream helpers pin the primitives first; the SSH cipher tables are then held to those
 * results, either through run_cipher or by calling their functions directly. Contexts carry
 * chaining or keystream state from call to call, so several tests depend on making calls in stream
 * order. Each context is created, keyed, used and then released within one test or helper.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/arcfour.h"
#include "crypto/blowfish.h"
#include "crypto/crypto_bytes.h"
#include "crypto/ssh_algorithms.h"
#include "crypto_test_util.h"

namespace {

// Encrypts one 8-byte block, read as two big-endian words, and decrypts it again with the same key
// schedule, so every vector that passes through here also checks the inverse. The key may have any
// length the schedule takes; the plaintext must supply at least 8 bytes.
std::string bf_ecb(const std::string& key_hex, const std::string& plain_hex)
{
    bytes key = from_hex(key_hex), block = from_hex(plain_hex);
    blowfish_context* ctx = static_cast<blowfish_context*>(blowfish_context_new());
    blowfish_expand_key(ctx, key.data(), key.size());
    uint32_t out[2], back[2];
    blowfish_encrypt_block(crypto_load_be32(block.data()), crypto_load_be32(block.data() + 4), out, ctx);
    blowfish_decrypt_block(out[0], out[1], back, ctx);
    blowfish_context_free(ctx);
    EXPECT_EQ(back[0], crypto_load_be32(block.data()));
    EXPECT_EQ(back[1], crypto_load_be32(block.data() + 4));
    char text[17];
    // Zero padding keeps leading zeros: a first word of 0x0aceab0f prints as 0aceab0f, not
    // aceab0f. Sixteen digits and the terminator fill the 17 bytes exactly.
    snprintf(text, sizeof text, "%08x%08x", out[0], out[1]);
    return text;
}

// The reference vectors of the cipher's designer.
TEST(Blowfish, ReferenceVectors)
{
    struct known {
        std::string key, plain, cipher;
    };
    const known cases[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789ABCDEF", "1111111111111111", "61f9c3802281b096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0aceab0fc6a0a28d"},
        // A key is used cyclically: 16 zero bytes are the 8 zero bytes twice.
        {"00000000000000000000000000000000", "0000000000000000", "4ef997456198dd78"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bf_ecb(c.key, c.plain), c.cipher) << c.key;
}

// XOR with a zero IV leaves the first block unchanged, so CBC must give the raw cipher's output.
// The 16 zero key bytes give the same schedule as the 8-byte zero key.
TEST(Blowfish, Ssh2CbcOfOneBlockWithZeroIvIsTheBlockCipher)
{
    bytes out = run_cipher(cipher_blowfish_cbc, bytes(16, 0), bytes(8, 0), bytes(8, 0), true);
    EXPECT_EQ(to_hex(out), "4ef997456198dd78");
}

// Reverses the bytes inside each 4-byte group, so 01 02 03 04 becomes 04 03 02 01. Applying it
// twice restores the input; a tail shorter than four bytes stays as it is.
bytes swap_groups(bytes b)
{
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        std::reverse(b.begin() + i, b.begin() + i + 4);
    return b;
}

TEST(Blowfish, Ssh1IsSsh2WithEachWordByteReversed)
{
    bytes key(32);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<unsigned char>(0xA0 ^ i);
    // 24 bytes make three cipher blocks, so chaining between blocks is exercised too.
    bytes data = from_text("twenty-four bytes here!!");

    // SSH-2 CBC keyed with the same 32 bytes (the key schedule takes any length).
    blowfish_context* ref = static_cast<blowfish_context*>(blowfish_context_new());
    blowfish_expand_key(ref, key.data(), key.size());
    // The SSH-1 side is given a key but no IV, so the reference has to start from a zero chaining
    // value to match it.
    ref->iv[0] = ref->iv[1] = 0;
    bytes expected = swap_groups(data);
    blowfish_ssh2_cbc_encrypt(ref, expected.data(), expected.size());
    blowfish_context_free(ref);
    expected = swap_groups(expected);

    void* ctx = ssh1_cipher_blowfish.create();
    ssh1_cipher_blowfish.set_session_key(ctx, key.data());
    bytes first = data, second = data;
    ssh1_cipher_blowfish.encrypt(ctx, first.data(), first.size());
    // This continues the chain left by the first packet, which is why only the first is compared
    // with the zero-IV reference.
    ssh1_cipher_blowfish.encrypt(ctx, second.data(), second.size());
    EXPECT_EQ(to_hex(first), to_hex(expected));
    // Decryption has its own chain and follows the packets in order.
    ssh1_cipher_blowfish.decrypt(ctx, first.data(), first.size());
    ssh1_cipher_blowfish.decrypt(ctx, second.data(), second.size());
    EXPECT_EQ(first, data);
    EXPECT_EQ(second, data);
    ssh1_cipher_blowfish.destroy(ctx);
}

TEST(Blowfish, CounterModeIsTheEncryptedCounterAndCarries)
{
    bytes key(32, 0x33);
    // Encrypting zeros exposes the keystream. The second block must use counter 0000000100000000,
    // which shows the carry passing from the low 32-bit word into the high one.
    bytes two = run_cipher(cipher_blowfish_ctr, key, from_hex("00000000ffffffff"), bytes(16, 0), true);
    bytes next = run_cipher(cipher_blowfish_ctr, key, from_hex("0000000100000000"), bytes(8, 0), true);
    EXPECT_EQ(to_hex(bytes(two.begin() + 8, two.end())), to_hex(next));
    bytes data = from_text("0123456789abcdef");
    EXPECT_EQ(run_cipher(cipher_blowfish_ctr, key, bytes(8, 1), run_cipher(cipher_blowfish_ctr, key, bytes(8, 1), data, true),
                         false),
              data);
}

// Uses a fresh context and drops no keystream, so the output starts at offset 0.
std::string rc4(const bytes& key, const bytes& data)
{
    arcfour_context ctx;
    arcfour_schedule_key(&ctx, key.data(), key.size());
    bytes out = data;
    arcfour_xor_keystream(&ctx, out.data(), out.size());
    return to_hex(out);
}

TEST(Arcfour, PublishedKeystreams)
{
    EXPECT_EQ(rc4(from_text("Key"), from_text("Plaintext")), "bbf316e8d940af0ad3");
    EXPECT_EQ(rc4(from_text("Wiki"), from_text("pedia")), "1021bf0420");
    EXPECT_EQ(rc4(from_text("Secret"), from_text("Attack at dawn")), "4543cb48deea40ac797757fb1333");
    // RFC 6229, 40-bit key 0102030405, offsets 0 and 16.
    EXPECT_EQ(rc4(from_hex("0102030405"), bytes(32, 0)),
              "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
}

TEST(Arcfour, SshInstancesDiscardTheFirst1536Bytes)
{
    // RFC 6229 keys 0102..10 and 0102..20 at offset 1536.
    bytes key128, key256;
    for (int i = 1; i <= 32; i++) {
        if (i <= 16)
            key128.push_back(static_cast<unsigned char>(i));
        key256.push_back(static_cast<unsigned char>(i));
    }
    // Zero data makes the output the keystream itself, and the IV is empty because the cipher
    // takes none.
    EXPECT_EQ(to_hex(run_cipher(cipher_arcfour128, key128, {}, bytes(16, 0), true)), "ffa0b514647ec04f6306b892ae661181");
    EXPECT_EQ(to_hex(run_cipher(cipher_arcfour256, key256, {}, bytes(16, 0), true)), "3e34135c79db010200767651cf263073");
}

TEST(Arcfour, CallsContinueOneKeystream)
{
    bytes key(16, 0x77);
    void* a = arcfour_context_new();
    void* b = arcfour_context_new();
    arcfour_set_key_128(a, key.data());
    arcfour_set_key_128(b, key.data());
    bytes whole(1001, 0x20), pieces = whole;
    arcfour_xor_keystream(a, whole.data(), whole.size());
    arcfour_xor_keystream(b, pieces.data(), 1);
    // A zero-length call must not advance the keystream, or the 1000 bytes after it would differ
    // from the single call.
    arcfour_xor_keystream(b, pieces.data() + 1, 0);
    arcfour_xor_keystream(b, pieces.data() + 1, 1000);
    EXPECT_EQ(whole, pieces);
    // The same key in the other direction restores the data.
    void* c = arcfour_context_new();
    arcfour_set_key_128(c, key.data());
    arcfour_xor_keystream(c, whole.data(), whole.size());
    EXPECT_EQ(whole, bytes(1001, 0x20));
    arcfour_context_free(a);
    arcfour_context_free(b);
    arcfour_context_free(c);
}

} // namespace
