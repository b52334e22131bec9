// The processor-instruction paths of AES, SHA-1 and SHA-256 against the
// portable code: the same bytes for every mode, length and split. The
// published vectors run on every path as well (ctest runs this program a
// second time with TOLVANE_CRYPTO_PORTABLE=1, the digest tests a third time
// with TOLVANE_CRYPTO_MASK=sha, which puts the digests on the AVX2 tier,
// and the AES tests a fourth time with TOLVANE_CRYPTO_MASK=aes, which puts
// AES on the SSSE3 tier). Masking one instruction set turns off that set
// alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crypto/cpu_features.h"
#include "crypto/hashes.h"
#include "crypto/hmac.h"
#include "crypto/ssh_algorithms.h"
#include "crypto_test_util.h"

namespace {

struct code_path {
    const char* name;
    bool portable;
    unsigned mask;
};

// The portable code last: the others are held to it.
const code_path paths[] = {
    {"every instruction set", false, 0},
    {"AES instructions masked (AES on the SSSE3 byte shuffle)", false, crypto_set_aes},
    {"SHA instructions masked (the digests' AVX2 tier)", false, crypto_set_sha},
    {"portable", true, 0},
};

void take_path(const code_path& path)
{
    crypto_force_portable(path.portable);
    crypto_mask_instructions(path.mask);
}

// Puts the switches back as it found them when it goes.
struct switches_kept {
    bool was = crypto_portable_forced();
    unsigned mask = crypto_masked_instructions();
    ~switches_kept()
    {
        crypto_force_portable(was);
        crypto_mask_instructions(mask);
    }
};

// Runs `body` on each path.
template <class Body>
auto on_each_path(Body body)
{
    switches_kept kept;
    std::vector<decltype(body())> results;
    for (const code_path& path : paths) {
        take_path(path);
        results.push_back(body());
    }
    return results;
}

bytes random_bytes(std::mt19937& rng, size_t n)
{
    bytes b(n);
    for (auto& x : b)
        x = static_cast<unsigned char>(rng());
    return b;
}

TEST(CpuPaths, TheSwitchForcesThePortableCode)
{
    // The second run of this program sets the environment variable: the
    // whole run is then on the portable code.
    const char* env = std::getenv("TOLVANE_CRYPTO_PORTABLE");
    bool was = crypto_portable_forced();
    EXPECT_EQ(was, env && std::string(env) == "1");
    crypto_force_portable(true);
    EXPECT_FALSE(crypto_use_aes_instructions());
    EXPECT_FALSE(crypto_use_ssse3_instructions());
    EXPECT_FALSE(crypto_use_sha_instructions());
    EXPECT_FALSE(crypto_use_avx2_instructions());
    EXPECT_FALSE(crypto_use_ifma_instructions());
    crypto_force_portable(false);
    unsigned mask = crypto_masked_instructions();
    crypto_mask_instructions(0);
    EXPECT_EQ(crypto_use_aes_instructions(), crypto_cpu().aes);
    EXPECT_EQ(crypto_use_ssse3_instructions(), crypto_cpu().ssse3);
    EXPECT_EQ(crypto_use_sha_instructions(), crypto_cpu().sha);
    EXPECT_EQ(crypto_use_avx2_instructions(), crypto_cpu().avx2);
    EXPECT_EQ(crypto_use_ifma_instructions(), crypto_cpu().ifma);
    crypto_mask_instructions(mask);
    crypto_force_portable(was);
}

TEST(CpuPaths, TheMaskTurnsOffOnlyTheSetsItNames)
{
    // ctest runs this test once more with TOLVANE_CRYPTO_MASK=sha, and once
    // with TOLVANE_CRYPTO_MASK=aes.
    const char* env = std::getenv("TOLVANE_CRYPTO_MASK");
    EXPECT_EQ(crypto_masked_instructions(), env ? crypto_parse_instruction_mask(env) : 0u);
    struct {
        const char* list;
        unsigned sets;
    } lists[] = {
        {"", 0},
        {"sha", crypto_set_sha},
        {"aes,ifma", crypto_set_aes | crypto_set_ifma},
        {"ifma,sha,aes", crypto_set_aes | crypto_set_sha | crypto_set_ifma},
        {"sha,avx2", crypto_set_sha | crypto_set_avx2},
        {"aes,ssse3", crypto_set_aes | crypto_set_ssse3},
        {"shax,,sh,SHA,aes,avx,sse,ssse", crypto_set_aes},
    };
    for (const auto& l : lists)
        EXPECT_EQ(crypto_parse_instruction_mask(l.list), l.sets) << '"' << l.list << '"';

    bool was = crypto_portable_forced();
    unsigned mask = crypto_masked_instructions();
    crypto_force_portable(false);
    crypto_mask_instructions(crypto_set_sha);
    EXPECT_FALSE(crypto_use_sha_instructions());
    EXPECT_EQ(crypto_use_avx2_instructions(), crypto_cpu().avx2);
    EXPECT_EQ(crypto_use_aes_instructions(), crypto_cpu().aes);
    EXPECT_EQ(crypto_use_ifma_instructions(), crypto_cpu().ifma);
    crypto_mask_instructions(crypto_set_avx2);
    EXPECT_FALSE(crypto_use_avx2_instructions());
    EXPECT_EQ(crypto_use_sha_instructions(), crypto_cpu().sha);
    crypto_mask_instructions(crypto_set_aes | crypto_set_ifma);
    EXPECT_FALSE(crypto_use_aes_instructions());
    EXPECT_FALSE(crypto_use_ifma_instructions());
    EXPECT_EQ(crypto_use_ssse3_instructions(), crypto_cpu().ssse3);
    EXPECT_EQ(crypto_use_sha_instructions(), crypto_cpu().sha);
    EXPECT_EQ(crypto_use_avx2_instructions(), crypto_cpu().avx2);
    crypto_mask_instructions(crypto_set_ssse3);
    EXPECT_FALSE(crypto_use_ssse3_instructions());
    EXPECT_EQ(crypto_use_aes_instructions(), crypto_cpu().aes);
    EXPECT_EQ(crypto_use_avx2_instructions(), crypto_cpu().avx2);
    crypto_mask_instructions(mask);
    crypto_force_portable(was);
}

const ssh2_cipher_ops* const aes_ciphers[] = {&cipher_aes128_ctr, &cipher_aes192_ctr, &cipher_aes256_ctr,
                                              &cipher_aes128_cbc, &cipher_aes192_cbc, &cipher_aes256_cbc};

// Counters just below the points where the low 32 and 64 bits and the whole
// 128 bits wrap, so that the carry falls inside a run of eight blocks,
// between runs and in the single blocks after them; lengths on both sides
// of whole runs; each stream in one call, block by block and in pieces of a
// random size.
TEST(CpuPaths, AesModesAgreeAcrossCarriesLengthsAndPieces)
{
    if (!crypto_cpu().aes && !crypto_cpu().ssse3)
        GTEST_SKIP() << "this processor has neither the AES instructions nor SSSE3";
    const std::string counters[] = {
        "000102030405060708090a0b0c0d0e0f", "0000000000000000fffffffffffffffd", "0000000000000007fffffffffffffff9",
        "fffffffffffffffffffffffffffffffa", "00000000000000000000000000000000", "0001020304050607f8f9fafbfffffffb",
    };
    const size_t block_counts[] = {1, 2, 7, 8, 9, 15, 16, 17, 40};
    std::mt19937 rng(104);
    for (const ssh2_cipher_ops* c : aes_ciphers) {
        for (const std::string& counter : counters) {
            for (size_t blocks : block_counts) {
                bytes key = random_bytes(rng, 32), iv = from_hex(counter);
                bytes data = random_bytes(rng, 16 * blocks);
                for (size_t piece : {size_t(0), size_t(16), 16 * (1 + rng() % blocks)}) {
                    for (bool encrypt : {true, false}) {
                        auto results =
                            on_each_path([&] { return to_hex(run_cipher(*c, key, iv, data, encrypt, piece)); });
                        for (size_t i = 0; i + 1 < results.size(); i++)
                            EXPECT_EQ(results[i], results.back())
                                << paths[i].name << ": " << c->display_name << " counter " << counter << " blocks "
                                << blocks << " piece " << piece << (encrypt ? " encrypt" : " decrypt");
                    }
                }
            }
        }
    }
}

// Counter mode from one place to another gives the bytes of counter mode
// in place, on every path, and carries the counter on for the next call.
TEST(CpuPaths, CounterModeIntoAnotherPlaceAgreesWithInPlace)
{
    std::mt19937 rng(105);
    for (const ssh2_cipher_ops* c : aes_ciphers) {
        if (c->flags & CIPHER_FLAG_CBC) {
            EXPECT_EQ(c->decrypt_into, nullptr) << c->display_name;
            continue;
        }
        ASSERT_NE(c->decrypt_into, nullptr) << c->display_name;
        bytes key = random_bytes(rng, 32), iv = from_hex("0000000000000000fffffffffffffffd");
        bytes data = random_bytes(rng, 16 * 41);
        auto results = on_each_path([&] {
            void* in_place = c->create();
            void* into = c->create();
            for (void* ctx : {in_place, into}) {
                c->set_key(ctx, key.data());
                c->set_iv(ctx, iv.data());
            }
            bytes expected = data, out(data.size(), 0);
            for (size_t at = 0, piece = 16 * 9; at < data.size(); at += piece, piece = 16 * 32) {
                size_t n = std::min(piece, data.size() - at);
                c->decrypt(in_place, expected.data() + at, n);
                c->decrypt_into(into, data.data() + at, out.data() + at, n);
            }
            EXPECT_EQ(to_hex(out), to_hex(expected)) << c->display_name;
            c->destroy(in_place);
            c->destroy(into);
            return to_hex(out);
        });
        for (size_t i = 0; i + 1 < results.size(); i++)
            EXPECT_EQ(results[i], results.back()) << paths[i].name << ": " << c->display_name;
    }
}

// The round keys are made for every path when the key is set, and every
// path leaves the chaining value or counter as the next takes it: a stream
// keyed on the portable code and carried on piece by piece on each path in
// turn gives the bytes of one call.
TEST(CpuPaths, AesStreamChangesPathsBetweenCalls)
{
    std::mt19937 rng(33);
    for (const ssh2_cipher_ops* c : aes_ciphers) {
        bytes key = random_bytes(rng, 32), iv = from_hex("00000000000000000000000ffffffff4");
        bytes data = random_bytes(rng, 16 * 61);
        for (bool encrypt : {true, false}) {
            bytes whole = run_cipher(*c, key, iv, data, encrypt);
            switches_kept kept;
            take_path(paths[std::size(paths) - 1]);
            void* ctx = c->create();
            c->set_key(ctx, key.data());
            c->set_iv(ctx, iv.data());
            bytes pieces = data;
            size_t pos = 0;
            for (size_t n = 0; pos < pieces.size(); n++) {
                size_t piece = std::min<size_t>(16 * (1 + rng() % 12), pieces.size() - pos);
                take_path(paths[n % std::size(paths)]);
                (encrypt ? c->encrypt : c->decrypt)(ctx, pieces.data() + pos, piece);
                pos += piece;
            }
            c->destroy(ctx);
            EXPECT_EQ(to_hex(pieces), to_hex(whole)) << c->display_name << (encrypt ? " encrypt" : " decrypt");
        }
    }
}

// Lengths on both sides of the padding and block boundaries, and runs of
// many blocks, each fed in two pieces: the first split at a random point,
// the second at a block boundary, so that the compressions see runs of one
// block up to all of them.
TEST(CpuPaths, ShaDigestsAndHmacAgreeOnRunsOfBlocks)
{
    if (!crypto_cpu().sha && !crypto_cpu().avx2)
        GTEST_SKIP() << "this processor has neither the SHA instructions nor AVX2 with BMI";
    std::mt19937 rng(180);
    const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 191, 192, 193, 1000, 64 * 17 + 5,
                              4096 + 13, 64 * 300 + 63};
    for (size_t length : lengths) {
        bytes msg = random_bytes(rng, length);
        for (size_t split : {length ? rng() % length : 0, length / 64 / 2 * 64}) {
            auto results = on_each_path([&] {
                unsigned char out[20 + 32 + 20];
                sha1_state s1;
                sha1_begin(&s1);
                sha1_feed(&s1, msg.data(), split);
                sha1_feed(&s1, msg.data() + split, length - split);
                sha1_finish(&s1, out);
                sha256_state s256;
                sha256_begin(&s256);
                sha256_feed(&s256, msg.data(), split);
                sha256_feed(&s256, msg.data() + split, length - split);
                sha256_finish(&s256, out + 20);
                hmac_sha1_oneshot(msg.data(), split, msg.data() + split, length - split, out + 52);
                return to_hex(out, sizeof out);
            });
            for (size_t i = 0; i + 1 < results.size(); i++)
                EXPECT_EQ(results[i], results.back()) << paths[i].name << ": length " << length << " split " << split;
        }
    }
}

// Two messages hashed in step give each the digest it has alone, whatever
// their lengths (the blocks they have in common run together, the rest on
// its own), and two packets MACed as a pair the MACs each gets alone, with
// a check that tells which of the two is wrong.
TEST(CpuPaths, PairsOfMessagesAndPacketsGiveWhatEachGivesAlone)
{
    std::mt19937 rng(181);
    const size_t lengths[] = {0, 1, 60, 63, 64, 65, 124, 128, 1000, 16384 + 32, 16384 + 48, 64 * 300 + 63};
    bytes key = random_bytes(rng, 20);
    for (size_t length_a : lengths)
        for (size_t length_b : {length_a, size_t(rng() % 20000)}) {
            bytes a = random_bytes(rng, length_a), b = random_bytes(rng, length_b);
            size_t head = rng() % 70;  // what each state has taken before
            bytes before = random_bytes(rng, head);
            uint32_t sequence = rng() % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
            auto results = on_each_path([&] {
                unsigned char alone[40], paired[40];
                sha1_state sa, sb;
                sha1_begin(&sa);
                sha1_feed(&sa, before.data(), before.size());
                sha1_state sb_start = sa;
                sb = sb_start;
                sha1_feed(&sa, a.data(), a.size());
                sha1_feed(&sb, b.data(), b.size());
                sha1_finish(&sa, alone);
                sha1_finish(&sb, alone + 20);
                sa = sb = sb_start;
                sha1_feed_two(&sa, a.data(), a.size(), &sb, b.data(), b.size());
                sha1_finish(&sa, paired);
                sha1_finish(&sb, paired + 20);
                EXPECT_EQ(to_hex(alone, 40), to_hex(paired, 40));

                std::string macs;
                for (const mac_ops* mac : {&mac_hmac_sha1, &mac_hmac_sha1_96, &mac_hmac_sha1_compat}) {
                    void* ctx = mac->create();
                    mac->set_key(ctx, key.data());
                    bytes single_a = a, single_b = b;
                    single_a.resize(a.size() + mac->len);
                    single_b.resize(b.size() + mac->len);
                    mac->sign_packet(ctx, single_a.data(), a.size(), sequence);
                    mac->sign_packet(ctx, single_b.data(), b.size(), sequence + 1);
                    bytes pair_a = a, pair_b = b;
                    pair_a.resize(a.size() + mac->len);
                    pair_b.resize(b.size() + mac->len);
                    mac->sign_packet_pair(ctx, pair_a.data(), a.size(), pair_b.data(), b.size(), sequence);
                    EXPECT_EQ(to_hex(pair_a), to_hex(single_a)) << mac->display_name;
                    EXPECT_EQ(to_hex(pair_b), to_hex(single_b)) << mac->display_name;
                    EXPECT_EQ(mac->check_packet_pair(ctx, pair_a.data(), a.size(), pair_b.data(), b.size(), sequence),
                              3);
                    pair_a.back() ^= 1;
                    EXPECT_EQ(mac->check_packet_pair(ctx, pair_a.data(), a.size(), pair_b.data(), b.size(), sequence),
                              2);
                    pair_b[b.size()] ^= 0x80;
                    EXPECT_EQ(mac->check_packet_pair(ctx, pair_a.data(), a.size(), pair_b.data(), b.size(), sequence),
                              0);
                    pair_a.back() ^= 1;
                    EXPECT_EQ(mac->check_packet_pair(ctx, pair_a.data(), a.size(), pair_b.data(), b.size(), sequence),
                              1);
                    // The pair's numbers are its own: the second is one on.
                    EXPECT_EQ(mac->check_packet_pair(ctx, single_b.data(), b.size(), single_a.data(), a.size(),
                                                     sequence),
                              0);
                    macs += to_hex(single_a) + to_hex(single_b);
                    mac->destroy(ctx);
                }
                return to_hex(paired, 40) + macs;
            });
            for (size_t i = 0; i + 1 < results.size(); i++)
                EXPECT_EQ(results[i], results.back())
                    << paths[i].name << ": lengths " << length_a << " and " << length_b;
        }
    EXPECT_EQ(mac_hmac_md5.sign_packet_pair, nullptr);
    EXPECT_EQ(mac_hmac_md5.check_packet_pair, nullptr);
}

} // namespace
