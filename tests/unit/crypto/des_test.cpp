/*
 * Checks DES and the modes built on it: single blocks, CBC, counter mode, the SSH-1 triple DES,
 * key file decryption and XDM decryption. des_ecb runs the bare block function and gives the
 * reference value for several mode tests, while run_cipher drives the SSH-2 ciphers through key,
 * IV and data in that order. Other tests compare one mode with another under keys or IVs chosen so
 * that both must agree. The SSH-1 tests keep one context over several calls, because its chaining
 * state is part of what they check.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/crypto_bytes.h"
#include "crypto/des.h"
#include "crypto/ssh_algorithms.h"
#include "crypto_test_util.h"

namespace {

// Runs one block with no chaining and returns lower-case hex. Key and block are each read as two
// big-endian 32-bit words, the left half first.
std::string des_ecb(const std::string& key_hex, const std::string& plain_hex, bool encrypt = true)
{
    bytes key = from_hex(key_hex), block = from_hex(plain_hex);
    des_context ctx;
    des_expand_key(crypto_load_be32(key.data()), crypto_load_be32(key.data() + 4), &ctx);
    uint32_t out[2];
    (encrypt ? des_encrypt_block : des_decrypt_block)(out, crypto_load_be32(block.data()), crypto_load_be32(block.data() + 4), &ctx);
    char text[17];
    // Padding to eight digits keeps leading zeros, so the text is 16 characters plus the
    // terminator.
    snprintf(text, sizeof text, "%08x%08x", out[0], out[1]);
    return text;
}

// FIPS 81 / SP 800-20 known answers (variable plaintext, variable key,
// permutation and substitution tables).
TEST(Des, KnownAnswers)
{
    struct known {
        std::string key, plain, cipher;
    };
    const known cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85e813540f0ab405"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "690f5b0d9a26939b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(des_ecb(c.key, c.plain), c.cipher) << c.key;
        // The plaintexts are written in upper case, so hex_norm brings them to the lower case that
        // des_ecb returns.
        EXPECT_EQ(des_ecb(c.key, c.cipher, false), hex_norm(c.plain)) << c.key;
    }
}

TEST(Des, ParityBitsAreIgnored)
{
    bytes key = from_hex("133457799BBCDFF1");
    for (int i = 0; i < 8; i++) {
        bytes flipped = key;
        // The lowest bit of each key byte is the parity bit and takes no part in the key schedule,
        // so 13 and 12 as first byte must give the same ciphertext.
        flipped[i] ^= 1;
        EXPECT_EQ(des_ecb(to_hex(flipped), "0123456789ABCDEF"), "85e813540f0ab405") << i;
    }
}

TEST(Des, Fips81CbcExample)
{
    bytes key = from_hex("0123456789abcdef"), iv = from_hex("1234567890abcdef");
    bytes plain = from_text("Now is the time for all ");
    const std::string cipher = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";
    // The text is 24 bytes, three blocks. Encrypting by 8 and decrypting by 16 then 8 shows that
    // the chaining value carries over between calls, whatever the split.
    EXPECT_EQ(to_hex(run_cipher(cipher_des_cbc, key, iv, plain, true, 8)), cipher);
    EXPECT_EQ(run_cipher(cipher_des_cbc, key, iv, from_hex(cipher), false, 16), plain);
}

TEST(Des, KeySetupClearsAnEarlierIv)
{
    bytes key = from_hex("133457799BBCDFF1"), iv(8, 0xAB), plain = from_hex("0123456789ABCDEF");
    void* ctx = des_context_new();
    // The IV is set before the key on purpose. The expected result is the plain single-block
    // ciphertext, which CBC gives only with a zero chaining value, so setting the key must have
    // wiped the IV. Callers therefore have to set the key first and the IV after it.
    des_set_iv(ctx, iv.data());
    des_set_key(ctx, key.data());
    bytes data = plain;
    des_ssh2_cbc_encrypt(ctx, data.data(), data.size());
    des_context_free(ctx);
    EXPECT_EQ(to_hex(data), "85e813540f0ab405");
}

TEST(Des, TripleDesWithThreeEqualKeysIsSingleDes)
{
    // Triple DES encrypts, decrypts and encrypts again. With three equal keys the first two steps
    // cancel, leaving one DES encryption.
    bytes k = from_hex("0123456789abcdef"), k3 = k;
    k3.insert(k3.end(), k.begin(), k.end());
    k3.insert(k3.end(), k.begin(), k.end());
    bytes iv = from_hex("fedcba9876543210");
    bytes data(64);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(to_hex(run_cipher(cipher_3des_cbc, k3, iv, data, true)),
              to_hex(run_cipher(cipher_des_cbc, k, iv, data, true)));
    // SDCTR: the keystream is the encrypted counter.
    bytes ctr = run_cipher(cipher_3des_ctr, k3, iv, bytes(8, 0), true);
    // Encrypting eight zero bytes exposes the keystream itself, which must be the IV encrypted as
    // one block.
    EXPECT_EQ(to_hex(ctr), des_ecb("0123456789abcdef", "fedcba9876543210"));
}

TEST(Des, TripleDesCbcMatchesPublishedKeyingOption1)
{
    // SP 800-67 example: three distinct keys, ECB of the first block, here
    // through CBC with a zero chaining value.
    bytes key = from_hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    bytes plain = from_text("The qufck brown fox jump");
    EXPECT_EQ(to_hex(run_cipher(cipher_3des_cbc, key, bytes(8, 0), bytes(plain.begin(), plain.begin() + 8), true)),
              "a826fd8ce53b855f");
}

TEST(Des, CounterWrapsAndCarries)
{
    bytes key(24);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<unsigned char>(0x10 + i);
    struct wrap {
        std::string start, next;
    };
    // The second keystream block from start must equal the first one from next. The first pair
    // wraps all 64 bits to zero; the second carries from the low 32-bit half into the high half.
    for (const wrap& w : {wrap{"ffffffffffffffff", "0000000000000000"}, wrap{"00000000ffffffff", "0000000100000000"}}) {
        bytes two = run_cipher(cipher_3des_ctr, key, from_hex(w.start), bytes(16, 0), true);
        bytes one = run_cipher(cipher_3des_ctr, key, from_hex(w.next), bytes(8, 0), true);
        EXPECT_EQ(to_hex(bytes(two.begin() + 8, two.end())), to_hex(one)) << w.start;
    }
}

TEST(Des, Ssh1InnerCbcRoundTripsAcrossPacketsAndDiffersFromOuterCbc)
{
    bytes session_key(32);
    for (size_t i = 0; i < 32; i++)
        session_key[i] = static_cast<unsigned char>(i * 13 + 1);
    bytes data = from_text("sixteen bytes!!!");
    void* ctx = ssh1_cipher_3des.create();
    ssh1_cipher_3des.set_session_key(ctx, session_key.data());
    bytes sent1 = data, sent2 = data;
    ssh1_cipher_3des.encrypt(ctx, sent1.data(), sent1.size());
    ssh1_cipher_3des.encrypt(ctx, sent2.data(), sent2.size());
    EXPECT_NE(to_hex(sent1), to_hex(sent2));  // the chains carry on
    // Outer CBC with the same 24 key bytes and a zero IV is the ordinary SSH-2 form. The SSH-1
    // cipher chains inside each DES pass, so its output over two blocks must differ.
    bytes outer = run_cipher(cipher_3des_cbc, bytes(session_key.begin(), session_key.begin() + 24), bytes(8, 0), data,
                             true);
    EXPECT_NE(to_hex(sent1), to_hex(outer));
    // Packets have to be decrypted in the order they were encrypted, since each one continues the
    // chains left by the one before.
    ssh1_cipher_3des.decrypt(ctx, sent1.data(), sent1.size());
    ssh1_cipher_3des.decrypt(ctx, sent2.data(), sent2.size());
    EXPECT_EQ(sent1, data);
    EXPECT_EQ(sent2, data);
    ssh1_cipher_3des.destroy(ctx);

    void* single = ssh1_cipher_des.create();
    ssh1_cipher_des.set_session_key(single, session_key.data());
    bytes one = data;
    ssh1_cipher_des.encrypt(single, one.data(), one.size());
    // With a single DES pass there is no inner or outer difference, so the result equals ordinary
    // CBC with the first 8 session key bytes and a zero IV.
    EXPECT_EQ(to_hex(one), to_hex(run_cipher(cipher_des_cbc, bytes(session_key.begin(), session_key.begin() + 8),
                                             bytes(8, 0), data, true)));
    ssh1_cipher_des.decrypt(single, one.data(), one.size());
    EXPECT_EQ(one, data);
    ssh1_cipher_des.destroy(single);
}

TEST(Des, KeyFileDecryptUndoesInnerCbcWithK1K2K1)
{
    bytes key16 = from_hex("00112233445566778899aabbccddeeff");
    bytes session_key = key16;
    // Appending the first 8 bytes again gives K1, K2, K1, which is 24 bytes; the resize fills the
    // rest of the 32-byte session key with zeros.
    session_key.insert(session_key.end(), key16.begin(), key16.begin() + 8);
    session_key.resize(32);
    bytes data(40, 0x5c);
    void* ctx = ssh1_cipher_3des.create();
    ssh1_cipher_3des.set_session_key(ctx, session_key.data());
    bytes enc = data;
    ssh1_cipher_3des.encrypt(ctx, enc.data(), enc.size());
    ssh1_cipher_3des.destroy(ctx);
    // The key file routine gets just the 16 bytes and must reuse K1 for the third pass itself.
    des3_keyfile_decrypt(key16.data(), enc.data(), enc.size());
    EXPECT_EQ(enc, data);
}

TEST(Des, XdmKeySpreadsSevenBitsPerByte)
{
    // Seven FF bytes spread to FE FE FE FE FE FE FE FE; the decryption is
    // then DES-CBC with a zero chaining value.
    bytes plain(24);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<unsigned char>(i);
    bytes enc = run_cipher(cipher_des_cbc, from_hex("fefefefefefefefe"), bytes(8, 0), plain, true);
    unsigned char key7[7] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    xdm_auth_decrypt(key7, enc.data(), enc.size());
    EXPECT_EQ(enc, plain);

    // 01 02 03 04 05 06 07 -> 00 80 80 60 40 28 18 0E.
    unsigned char key_b[7] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    // The 56 key bits are cut into groups of seven, each shifted left by one to leave the parity
    // bit clear. The first seven bits of 01 are zero and give 00; its last bit, 1, followed by six
    // zero bits of 02 gives 1000000, which becomes 80.
    bytes enc_b = run_cipher(cipher_des_cbc, from_hex("008080604028180e"), bytes(8, 0), plain, true);
    xdm_auth_decrypt(key_b, enc_b.data(), enc_b.size());
    EXPECT_EQ(enc_b, plain);
}

} // namespace
