/*
 * Checks HMAC-MD5 and HMAC-SHA-1 first against fixed digests, then against each other through the
 * different ways of calling them. The direct functions take a key and data and are compared with
 * known hex; the packet functions are reached through mac_ops tables, which add a sequence number
 * and place the MAC right behind the packet. A context has to be created, then keyed, then used,
 * and is released by the matching free or destroy. Several tests reuse one keyed context for many
 * MACs, so they also require that a computation leaves the key in place.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/hmac.h"
#include "crypto/ssh_algorithms.h"
#include "crypto_test_util.h"

namespace {

struct hmac_case {
    bytes key;
    bytes data;
    // An empty digest means that the hash is skipped for this case.
    std::string md5;   // RFC 2202 section 2 (the RFC 2104 vectors are its first three)
    std::string sha1;  // RFC 2202 section 3
};

// The published keys are often as long as the digest, 16 bytes for MD5 and 20 for SHA-1, so such a
// case appears as two rows with one digest each. Rows whose key and data serve both hashes carry
// both digests.
std::vector<hmac_case> rfc2202_cases()
{
    const std::string long_key_text = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string long_both_text = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    // Becomes the 25 bytes 0x01 to 0x19.
    bytes counting;
    for (int i = 1; i <= 25; i++)
        counting.push_back(static_cast<unsigned char>(i));
    return {
        {bytes(16, 0x0b), from_text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", ""},
        {bytes(20, 0x0b), from_text("Hi There"), "", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {from_text("Jefe"), from_text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {bytes(16, 0xaa), bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6", ""},
        {bytes(20, 0xaa), bytes(50, 0xdd), "", "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {counting, bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {bytes(16, 0x0c), from_text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c", ""},
        {bytes(20, 0x0c), from_text("Test With Truncation"), "", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        // Keys longer than the block are hashed first.
        {bytes(80, 0xaa), from_text(long_key_text), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {bytes(80, 0xaa), from_text(long_both_text), "6f630fad67cda0ee1fb1f562db3aa53e",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
}

TEST(Hmac, PublishedVectors)
{
    for (const auto& c : rfc2202_cases()) {
        // Sized for SHA-1, the longer digest; MD5 fills the first 16 bytes.
        unsigned char out[20];
        if (!c.md5.empty()) {
            hmac_md5_state* ctx = hmac_md5_new();
            // The length is passed explicitly because the table has keys from 4 to 80 bytes,
            // unlike set_key in mac_ops, which takes no length.
            hmac_md5_set_key_bytes(ctx, c.key.data(), c.key.size());
            hmac_md5_oneshot(ctx, c.data.data(), c.data.size(), out);
            EXPECT_EQ(to_hex(out, 16), c.md5);
            hmac_md5_free(ctx);
        }
        if (!c.sha1.empty()) {
            hmac_sha1_oneshot(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
            EXPECT_EQ(to_hex(out, 20), c.sha1);
        }
    }
}

// Pins the boundary of the key rule: 80-byte keys are hashed first, but a key of exactly 64 bytes
// must go in as it is. A comparison that also hashed at 64 would pass the published vectors, whose
// keys are shorter or longer than a block, and fail here.
TEST(Hmac, KeyOfExactlyOneBlockIsUsedWhole)
{
    // 64-byte key; the digest comes from Python's hmac module.
    bytes key(64);
    for (int i = 0; i < 64; i++)
        key[i] = static_cast<unsigned char>(i);
    bytes data = from_text("block-sized key");
    unsigned char out[20];
    hmac_sha1_oneshot(key.data(), key.size(), data.data(), data.size(), out);
    EXPECT_EQ(to_hex(out, 20), "1e64c51a3485f891c129bda34a6ef1f80d86e585");
}

TEST(Hmac, TruncatedAndBugCompatibleFormsAgreeWithTheFullMac)
{
    bytes key(20);
    for (int i = 0; i < 20; i++)
        key[i] = static_cast<unsigned char>(0x40 + i);
    bytes packet = from_text("a packet of some length, not a whole block");
    // Four different bytes, so a wrong byte order changes the MAC.
    const uint32_t seq = 0x01020304;

    // Signs a copy of the packet and returns the MAC alone. The buffer is enlarged by mac.len
    // beforehand because sign_packet writes the MAC directly after the data, at offset
    // packet.size().
    auto sign = [&](const mac_ops& mac, const unsigned char* k) {
        void* ctx = mac.create();
        mac.set_key(ctx, k);
        bytes buf = packet;
        buf.resize(packet.size() + mac.len);
        mac.sign_packet(ctx, buf.data(), packet.size(), seq);
        mac.destroy(ctx);
        return bytes(buf.begin() + packet.size(), buf.end());
    };
    bytes full = sign(mac_hmac_sha1, key.data());
    bytes short96 = sign(mac_hmac_sha1_96, key.data());
    // 96 bits are 12 bytes. The size must be right before the prefix comparison, which runs over
    // the length of short96 and would accept an empty one.
    ASSERT_EQ(short96.size(), 12u);
    EXPECT_TRUE(std::equal(short96.begin(), short96.end(), full.begin()));

    // The bug-compatible instances key with the first 16 bytes of the material.
    hmac_sha1_state* ref = hmac_sha1_new();
    // Takes 16 of the 20 key bytes, so the expected value differs from a MAC made with the whole
    // key.
    hmac_sha1_set_key_bytes(ref, key.data(), 16);
    unsigned char expected[20];
    hmac_sha1_with_sequence(ref, packet.data(), packet.size(), seq, expected);
    hmac_sha1_free(ref);
    EXPECT_EQ(to_hex(sign(mac_hmac_sha1_compat, key.data())), to_hex(expected, 20));
    EXPECT_EQ(to_hex(sign(mac_hmac_sha1_96_compat, key.data())), to_hex(expected, 12));
}

TEST(Hmac, SequenceNumberIsFourBigEndianBytesAheadOfThePacket)
{
    bytes key(16, 0x11);
    bytes packet = from_text("payload");
    hmac_md5_state* ctx = hmac_md5_new();
    hmac_md5_set_key16(ctx, key.data());
    // The last value has to go in as 12 34 56 78; zero and all ones cover the ends of the range.
    // The context is keyed once for all three rounds, so each call must start afresh from the key.
    for (uint32_t seq : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        unsigned char with_seq[16], two_part[16];
        hmac_md5_with_sequence(ctx, packet.data(), packet.size(), seq, with_seq);
        unsigned char prefix[4] = {static_cast<unsigned char>(seq >> 24), static_cast<unsigned char>(seq >> 16),
                                   static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq)};
        // Feeding the hand-built prefix and the packet as two parts must equal the built-in
        // sequence handling.
        hmac_md5_two_part(ctx, prefix, 4, packet.data(), packet.size(), two_part);
        EXPECT_EQ(to_hex(with_seq, 16), to_hex(two_part, 16)) << seq;
    }
    hmac_md5_free(ctx);
}

TEST(Hmac, CheckPacketRefusesAnyChangedMacByteAndLeavesTheData)
{
    // set_key gets no length, so this one buffer must be long enough for whichever of the three
    // MACs reads the most.
    bytes key(20, 0x5a);
    bytes packet = from_text("0123456789abcdef0123456789abcdef");
    for (const mac_ops* mac : {&mac_hmac_md5, &mac_hmac_sha1, &mac_hmac_sha1_96}) {
        void* ctx = mac->create();
        mac->set_key(ctx, key.data());
        bytes buf = packet;
        buf.resize(packet.size() + mac->len);
        mac->sign_packet(ctx, buf.data(), packet.size(), 7);
        EXPECT_EQ(mac->check_packet(ctx, buf.data(), packet.size(), 7), 1) << mac->display_name;
        // The same bytes under sequence number 8 must fail, which shows that the number is covered
        // by the MAC.
        EXPECT_EQ(mac->check_packet(ctx, buf.data(), packet.size(), 8), 0) << mac->display_name;
        // Flips one bit in each MAC byte in turn, so a comparison that skips or stops before some
        // position is caught.
        for (size_t i = 0; i < mac->len; i++) {
            bytes bad = buf;
            bad[packet.size() + i] ^= 0x01;
            EXPECT_EQ(mac->check_packet(ctx, bad.data(), packet.size(), 7), 0) << mac->display_name << " byte " << i;
            EXPECT_TRUE(std::equal(packet.begin(), packet.end(), bad.begin()));
        }
        // The streaming form agrees, and finishing twice gives the same MAC.
        unsigned char seq[4] = {0, 0, 0, 7};
        // The streaming calls add no sequence number themselves, so it is fed first as four
        // big-endian bytes. The 32-byte packet then goes in as 5 and 27 bytes to show that the
        // split does not matter.
        mac->start(ctx);
        mac->feed(ctx, seq, 4);
        mac->feed(ctx, packet.data(), 5);
        mac->feed(ctx, packet.data() + 5, packet.size() - 5);
        unsigned char first[20], second[20];
        mac->finish(ctx, first);
        // No start or feed comes between the finishes, so finish must work without using up the
        // running state. The two finish_compare calls below depend on the same rule.
        mac->finish(ctx, second);
        EXPECT_EQ(0, std::memcmp(first, buf.data() + packet.size(), mac->len));
        EXPECT_EQ(0, std::memcmp(first, second, mac->len));
        EXPECT_EQ(mac->finish_compare(ctx, buf.data() + packet.size()), 1);
        // Changes the last byte that counts, at offset 11 for the 96-bit form.
        first[mac->len - 1] ^= 0x80;
        EXPECT_EQ(mac->finish_compare(ctx, first), 0);
        mac->destroy(ctx);
    }
}

} // namespace
