/*
 * Pins the descriptor tables for SSH ciphers, MACs and compression to literal values and then runs
 * the SSH-2 ciphers through them. Family and MAC lists are flattened to strings and compared
 * whole, so a missing, extra or reordered entry fails. The round-trip test takes its ciphers from
 * the same family lists, so an instance added to a list is exercised without a change there. Key
 * and IV sizes are worked out from each descriptor, which makes wrong sizes show up as failures in
 * use as well as in the attribute table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/ssh_algorithms.h"
#include "crypto_test_util.h"

namespace {

// Flattens a family to its wire names in list order, so one vector comparison covers the count,
// the spelling and the order together.
std::vector<std::string> names(const ssh2_cipher_family& f)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < f.count; i++)
        out.push_back(f.list[i]->wire_name);
    return out;
}

TEST(DescriptorTables, CipherFamiliesInPreferenceOrder)
{
    using v = std::vector<std::string>;
    // The order matters as much as the names: the counter mode of a key size comes before its CBC
    // modes, and larger keys come before smaller ones.
    EXPECT_EQ(names(aes_cipher_family), (v{"aes256-ctr", "aes256-cbc", "rijndael-cbc@lysator.liu.se", "aes192-ctr",
                                           "aes192-cbc", "aes128-ctr", "aes128-cbc"}));
    EXPECT_EQ(names(blowfish_cipher_family), (v{"blowfish-ctr", "blowfish-cbc"}));
    EXPECT_EQ(names(des3_cipher_family), (v{"3des-ctr", "3des-cbc"}));
    EXPECT_EQ(names(des_cipher_family), (v{"des-cbc", "des-cbc@ssh.com"}));
    EXPECT_EQ(names(arcfour_cipher_family), (v{"arcfour256", "arcfour128"}));
}

TEST(DescriptorTables, CipherAttributes)
{
    // blksize is in bytes and keylen in bits. For DES the bits are the effective ones, 56 and 168,
    // without the parity bits.
    struct row {
        const ssh2_cipher_ops* c;
        const char* display;
        uint32_t blksize, keylen, flags;
    };
    const row rows[] = {
        {&cipher_aes128_ctr, "AES-128 SDCTR", 16, 128, 0},
        {&cipher_aes192_ctr, "AES-192 SDCTR", 16, 192, 0},
        {&cipher_aes256_ctr, "AES-256 SDCTR", 16, 256, 0},
        {&cipher_aes128_cbc, "AES-128 CBC", 16, 128, CIPHER_FLAG_CBC},
        {&cipher_aes192_cbc, "AES-192 CBC", 16, 192, CIPHER_FLAG_CBC},
        {&cipher_aes256_cbc, "AES-256 CBC", 16, 256, CIPHER_FLAG_CBC},
        {&cipher_aes256_cbc_alt, "AES-256 CBC", 16, 256, CIPHER_FLAG_CBC},
        {&cipher_arcfour128, "Arcfour-128", 1, 128, 0},
        {&cipher_arcfour256, "Arcfour-256", 1, 256, 0},
        {&cipher_blowfish_cbc, "Blowfish-128 CBC", 8, 128, CIPHER_FLAG_CBC},
        {&cipher_blowfish_ctr, "Blowfish-256 SDCTR", 8, 256, 0},
        {&cipher_3des_cbc, "triple-DES CBC", 8, 168, CIPHER_FLAG_CBC},
        {&cipher_3des_ctr, "triple-DES SDCTR", 8, 168, 0},
        {&cipher_des_cbc, "single-DES CBC", 8, 56, CIPHER_FLAG_CBC},
        {&cipher_des_cbc_alt, "single-DES CBC", 8, 56, CIPHER_FLAG_CBC},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(r.c->display_name, r.display) << r.c->wire_name;
        EXPECT_EQ(r.c->blksize, r.blksize) << r.c->wire_name;
        EXPECT_EQ(r.c->keylen, r.keylen) << r.c->wire_name;
        EXPECT_EQ(r.c->flags, r.flags) << r.c->wire_name;
        // Counter and stream instances use one operation both ways.
        EXPECT_EQ(r.c->encrypt == r.c->decrypt, r.flags == 0) << r.c->wire_name;
    }
    // The alternative entry is a second name for the same cipher: the encrypt function is shared
    // and the wire name has to differ.
    EXPECT_EQ(cipher_des_cbc_alt.encrypt, cipher_des_cbc.encrypt);
    EXPECT_STRNE(cipher_des_cbc_alt.wire_name, cipher_des_cbc.wire_name);
}

// Every instance, driven only through its descriptor, restores what it
// encrypted, and two packets in a row chain on.
TEST(DescriptorTables, EveryCipherRoundTripsThroughItsDescriptor)
{
    for (const ssh2_cipher_family* f : {&aes_cipher_family, &blowfish_cipher_family, &des3_cipher_family,
                                        &des_cipher_family, &arcfour_cipher_family}) {
        for (uint32_t i = 0; i < f->count; i++) {
            const ssh2_cipher_ops& c = *f->list[i];
            // DES keys are stored with a parity bit in every byte, so the effective length is not
            // the stored one: 168 bits take 24 bytes and 56 take 8, where dividing by 8 would give
            // 21 and 7. The other ciphers divide evenly, 256 to 32 for example.
            size_t key_bytes = c.keylen == 168 ? 24 : c.keylen == 56 ? 8 : c.keylen / 8;
            bytes key(key_bytes), iv(c.blksize);
            // Gives neighbouring bytes different values (7, 38, 69 and so on, cut to 8 bits), so
            // key bytes that were swapped or left out would change the result.
            for (size_t k = 0; k < key.size(); k++)
                key[k] = static_cast<unsigned char>(k * 31 + 7);
            for (size_t k = 0; k < iv.size(); k++)
                iv[k] = static_cast<unsigned char>(k + 100);
            // 96 is a multiple of both block sizes in use, 8 and 16, and also of the 32 and 48
            // passed to run_cipher below.
            bytes data(96);
            for (size_t k = 0; k < data.size(); k++)
                data[k] = static_cast<unsigned char>(k);
            bytes enc = run_cipher(c, key, iv, data, true, 32);
            EXPECT_NE(enc, data) << c.wire_name;
            EXPECT_NE(bytes(enc.begin(), enc.begin() + 32), bytes(enc.begin() + 32, enc.begin() + 64)) << c.wire_name;
            // Decrypts with 48 where encryption used 32. The data must come back all the same, so
            // the result may not depend on both directions using the same value.
            EXPECT_EQ(run_cipher(c, key, iv, enc, false, 48), data) << c.wire_name;
        }
    }
}

TEST(DescriptorTables, Ssh1Ciphers)
{
    EXPECT_STREQ(ssh1_cipher_blowfish.display_name, "Blowfish-128 CBC");
    EXPECT_STREQ(ssh1_cipher_3des.display_name, "triple-DES inner-CBC");
    EXPECT_STREQ(ssh1_cipher_des.display_name, "single-DES CBC");
    for (const ssh1_cipher_ops* c : {&ssh1_cipher_blowfish, &ssh1_cipher_3des, &ssh1_cipher_des})
        EXPECT_EQ(c->blksize, 8u);
}

TEST(DescriptorTables, MacListsAndAttributes)
{
    // Joins the wire name, display name and length into one string per MAC, so a mismatch prints
    // the whole entry. The length is in bytes: the 96-bit variant shows as 12.
    auto wire = [](const ssh2_mac_list_t& l) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < l.count; i++)
            out.push_back(std::string(l.list[i]->wire_name) + "/" + l.list[i]->display_name + "/" +
                          std::to_string(l.list[i]->len));
        return out;
    };
    using v = std::vector<std::string>;
    EXPECT_EQ(wire(ssh2_mac_list), (v{"hmac-sha1/HMAC-SHA1/20", "hmac-sha1-96/HMAC-SHA1-96/12", "hmac-md5/HMAC-MD5/16"}));
    // The wire names and lengths equal those of the normal list, and the two SHA-1 entries differ
    // in display name. The peer therefore sees the same offer whichever list is used.
    EXPECT_EQ(wire(ssh2_hmac_bug_mac_list),
              (v{"hmac-sha1/bug-compatible HMAC-SHA1/20", "hmac-sha1-96/bug-compatible HMAC-SHA1-96/12",
                 "hmac-md5/HMAC-MD5/16"}));
}

TEST(DescriptorTables, NoCompressionLeavesThePayloadAlone)
{
    EXPECT_STREQ(compressor_none.wire_name, "none");
    EXPECT_EQ(compressor_none.delayed_wire_name, nullptr);
    EXPECT_EQ(compressor_none.display_name, nullptr);
    void* c = compressor_none.compress_create();
    // No state is kept, so the handle is null, and the calls below must all accept it.
    EXPECT_EQ(c, nullptr);
    unsigned char data[3] = {1, 2, 3};
    unsigned char* out = nullptr;
    // Both outputs are set before the calls. A result of 0 with out still null tells the caller
    // that nothing was produced and that the payload is to be used as it stands.
    size_t out_len = 99;
    EXPECT_EQ(compressor_none.compress(c, data, 3, &out, &out_len), 0);
    EXPECT_EQ(compressor_none.decompress(c, data, 3, &out, &out_len), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(compressor_none.suspend_compression(c), 0);
    compressor_none.compress_destroy(c);
}

} // namespace
