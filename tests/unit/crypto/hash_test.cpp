/*
 * Checks MD5, SHA-1, SHA-256 and SHA-512 against known digests, and checks that the way a message
 * is cut up does not change its digest. Nearly everything goes through digest_split, which picks
 * the state type for an algorithm, feeds the pieces in order and returns lower-case hex; digest is
 * the same with no cuts. Two tests go round it: one calls the SHA-1 compression step on a block
 * padded by hand, the other uses the hash_ops tables and compares their result with digest.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crypto/hashes.h"
#include "crypto/ssh_algorithms.h"
#include "crypto_test_util.h"

namespace {

// Chooses the branch in digest_split; failure messages print it as a number, with md5 as 0.
enum class algo { md5, sha1, sha256, sha512 };

// Hashes msg in the given pieces and then whatever is left. The pieces must not add up to more
// than the message, because pos moves forward by each one without a check.
std::string digest_split(algo a, const bytes& msg, const std::vector<size_t>& pieces)
{
    // 64 bytes is the SHA-512 length, the longest of the four; n records how many of them the
    // chosen algorithm fills.
    unsigned char out[64];
    size_t n = 0, pos = 0;
    // The walk over the pieces is written once and takes the feed call as a parameter, because
    // each algorithm has its own state type and feed function.
    auto feed_all = [&](auto&& feed) {
        for (size_t piece : pieces) {
            feed(msg.data() + pos, piece);
            pos += piece;
        }
        // This call is made even when nothing is left, so a list that covers the whole message
        // ends with a feed of length 0, which must not change the digest.
        feed(msg.data() + pos, msg.size() - pos);
    };
    switch (a) {
    case algo::md5: {
        md5_state s;
        md5_begin(&s);
        feed_all([&](const unsigned char* p, size_t len) { md5_feed(&s, p, len); });
        // Here the output comes before the state; the three SHA branches pass the state first.
        md5_finish(out, &s);
        n = 16;
        break;
    }
    case algo::sha1: {
        sha1_state s;
        sha1_begin(&s);
        feed_all([&](const unsigned char* p, size_t len) { sha1_feed(&s, p, len); });
        sha1_finish(&s, out);
        n = 20;
        break;
    }
    case algo::sha256: {
        sha256_state s;
        sha256_begin(&s);
        feed_all([&](const unsigned char* p, size_t len) { sha256_feed(&s, p, len); });
        sha256_finish(&s, out);
        n = 32;
        break;
    }
    case algo::sha512: {
        sha512_state s;
        sha512_begin(&s);
        feed_all([&](const unsigned char* p, size_t len) { sha512_feed(&s, p, len); });
        sha512_finish(&s, out);
        n = 64;
        break;
    }
    }
    return to_hex(out, n);
}

// With no pieces, the closing feed in digest_split hands over the entire message in one call.
std::string digest(algo a, const bytes& msg) { return digest_split(a, msg, {}); }

// One known answer. The hashed message is the text repeated the given number of times, so
// "1234567890" with repeat 8 stands for 80 bytes and "a" with 1000000 needs no huge literal.
struct vector_case {
    algo a;
    std::string message;
    size_t repeat;
    std::string expected;
};

// RFC 1321 appendix A.5 and the FIPS 180 examples (one-block, multi-block
// and the million-'a' message).
const vector_case published[] = {
    {algo::md5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {algo::md5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {algo::md5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {algo::md5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {algo::md5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {algo::md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {algo::md5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {algo::sha1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {algo::sha1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {algo::sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {algo::sha1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {algo::sha256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {algo::sha256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {algo::sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {algo::sha256, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {algo::sha512, "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a8"
     "1a538327af927da3e"},
    {algo::sha512, "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
     "e2a9ac94fa54ca49f"},
    {algo::sha512,
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrs"
     "tu",
     1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2654"
     "5e96e55b874be909"},
    {algo::sha512, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4"
     "eadb217ad8cc09b"},
};

TEST(Hashes, PublishedVectors)
{
    for (const auto& c : published) {
        std::string msg;
        for (size_t i = 0; i < c.repeat; i++)
            msg += c.message;
        // The label shows at most 20 characters of the text and the repeat count, which is enough
        // to tell the cases apart.
        EXPECT_EQ(digest(c.a, from_text(msg)), c.expected) << c.message.substr(0, 20) << " x" << c.repeat;
    }
}

// Lengths around the padding boundary of a 64-byte block (and of SHA-512's
// 128-byte block); the digests of 'a' * n come from Python's hashlib.
TEST(Hashes, PaddingBoundaries)
{
    struct boundary {
        algo a;
        size_t n;
        std::string expected;
    };
    // Padding is one 0x80 byte, zeros and a length field of 8 bytes, or 16 for SHA-512. 55 + 1 + 8
    // is 64, so 55 bytes still fit one block, while 56 spill into a second. At 63 only the 0x80
    // byte fits, at 64 the padding needs a block of its own, and 65 starts a second data block.
    // For SHA-512, 111 + 1 + 16 is 128, so 111 fits and 112 spills.
    const boundary cases[] = {
        {algo::md5, 55, "ef1772b6dff9a122358552954ad0df65"},
        {algo::md5, 56, "3b0c8ac703f828b04c6c197006d17218"},
        {algo::md5, 63, "b06521f39153d618550606be297466d5"},
        {algo::md5, 64, "014842d480b571495a4a0363793f7367"},
        {algo::md5, 65, "c743a45e0d2e6a95cb859adae0248435"},
        {algo::sha1, 55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {algo::sha1, 56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {algo::sha1, 63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {algo::sha1, 64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {algo::sha1, 65, "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {algo::sha256, 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {algo::sha256, 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {algo::sha256, 63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {algo::sha256, 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {algo::sha256, 65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {algo::sha512, 111,
         "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e297b0eb"
         "7b2b4d60fc6b566a2"},
        {algo::sha512, 112,
         "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f130"
         "a407c8830604b70ca"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digest(c.a, bytes(c.n, 'a')), c.expected) << int(c.a) << " n=" << c.n;
}

TEST(Hashes, PiecesOfAnySizeGiveTheWholeDigest)
{
    // The fixed seed gives the same message and the same cuts on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    bytes msg(700);
    for (auto& b : msg)
        b = static_cast<unsigned char>(rng());
    for (algo a : {algo::md5, algo::sha1, algo::sha256, algo::sha512}) {
        std::string whole = digest(a, msg);
        for (int trial = 0; trial < 20; trial++) {
            std::vector<size_t> pieces;
            size_t used = 0;
            while (used < msg.size()) {
                // Sizes run from 0 to 139, so a piece can be empty, fill part of a block, or cross
                // the end of a 64-byte or 128-byte block. The minimum trims the last piece so that
                // the sizes add up to exactly 700.
                size_t piece = std::min<size_t>(rng() % 140, msg.size() - used);
                pieces.push_back(piece);  // includes pieces of length 0
                used += piece;
            }
            EXPECT_EQ(digest_split(a, msg, pieces), whole);
        }
    }
}

TEST(Hashes, Sha1CompressOfThePaddedAbcBlock)
{
    // The first word holds 'a', 'b', 'c' and the 0x80 padding byte in big-endian order; the words
    // not listed are zero.
    uint32_t block[16] = {0x61626380};
    // The message length in bits, 3 * 8 = 24, goes into the low word of the 64-bit length; the
    // high word, block[14], stays 0.
    block[15] = 24;
    // The standard SHA-1 starting state. The compression updates it in place, and as the message
    // is one block, the result is already the digest of "abc" as five words.
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    sha1_compress(h, block);
    const uint32_t expected[5] = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D};
    // State and expected values are both native 32-bit words, so the comparison does not depend on
    // byte order.
    EXPECT_EQ(0, std::memcmp(h, expected, sizeof h));
}

TEST(Hashes, HashOpsMatchTheDirectDigest)
{
    bytes msg = from_text("The quick brown fox jumps over the lazy dog");
    for (const hash_ops* h : {&hash_sha1, &hash_sha256}) {
        void* s = h->begin();
        // Cutting after 10 bytes makes the table's feed function carry a partly filled block from
        // one call to the next.
        h->feed(s, msg.data(), 10);
        h->feed(s, msg.data() + 10, msg.size() - 10);
        // Large enough for either entry: SHA-1 writes 20 bytes and SHA-256 writes 32.
        unsigned char out[32];
        h->finish(s, out);
        // The digest length decides which direct algorithm to compare with, so a third table in
        // this list would need its own case here.
        EXPECT_EQ(to_hex(out, h->hlen), digest(h->hlen == 20 ? algo::sha1 : algo::sha256, msg)) << h->display_name;
    }
    EXPECT_EQ(hash_sha1.hlen, 20u);
    EXPECT_STREQ(hash_sha1.display_name, "SHA-1");
    EXPECT_EQ(hash_sha256.hlen, 32u);
    EXPECT_STREQ(hash_sha256.display_name, "SHA-256");
}

} // namespace
