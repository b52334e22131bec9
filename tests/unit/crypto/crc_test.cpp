/*
 * Checks the SSH-1 CRC helpers and the detector that looks for repeated blocks whose CRC
 * contributions cancel out. The CRC results are compared with fixed values. The detector is then
 * scanned over generated buffers, some with repeats planted at positions computed by
 * attack_positions and some that must pass. Each detector test makes its own detector and frees it
 * at the end, and reuses it between scans, so a result must not depend on what an earlier buffer
 * left in the table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crypto/crc32.h"
#include "crypto_test_util.h"
#include "tests/unit/crypto/crc_attack_pattern.h"

using crc_attack_pattern::attack_positions;
using crc_attack_pattern::distinct_blocks;

namespace {

TEST(Crc32, Ssh1FormWithoutInversions)
{
    EXPECT_EQ(crc32_of_bytes("123456789", 9), 0x2DFD2D88u);
    EXPECT_EQ(crc32_of_bytes("", 0), 0u);
    bytes zeros(100, 0);
    // With a zero start and no final inversion, leading zero bytes leave the CRC at 0, however
    // many there are.
    EXPECT_EQ(crc32_of_bytes(zeros.data(), zeros.size()), 0u);
    // Feeding 4 bytes, then a 4-byte word, then 1 byte must give the same value as the single call
    // over all nine.
    uint32_t running = crc32_extend(0, "1234", 4);
    const unsigned char tail[4] = {'5', '6', '7', '8'};
    crc32_extend_word(&running, tail);
    EXPECT_EQ(crc32_extend(running, "9", 1), 0x2DFD2D88u);
}

TEST(CrcAttackDetector, FindsACompensationPattern)
{
    const size_t blocks = 64;
    std::vector<size_t> positions = attack_positions(blocks);
    // Contributions are 32-bit values, so among 64 of them some set must XOR to zero. The
    // assertion also protects the use of positions[0] below.
    ASSERT_GE(positions.size(), 2u);
    bytes buf = distinct_blocks(blocks, 0x5eed);
    const unsigned char repeated[8] = {'r', 'e', 'p', 'e', 'a', 't', 'e', 'd'};
    for (size_t p : positions)
        std::memcpy(&buf[p * 8], repeated, 8);
    // The confirm call is told which block repeats, while the scan below has to find it from the
    // buffer alone.
    EXPECT_EQ(crc_attack_confirm(repeated, buf.data(), buf.size()), 1);

    crc_attack_detector* d = crc_attack_detector_new();
    EXPECT_EQ(crc_attack_scan(d, buf.data(), buf.size()), CRC_ATTACK_DETECTED);
    // Break the pattern by changing one of the repeats: no attack.
    buf[positions[0] * 8] ^= 0xFF;
    EXPECT_EQ(crc_attack_scan(d, buf.data(), buf.size()), CRC_ATTACK_NONE);
    crc_attack_detector_free(d);
}

TEST(CrcAttackDetector, OrdinaryBuffersPass)
{
    crc_attack_detector* d = crc_attack_detector_new();
    for (size_t blocks : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(8), size_t(500), size_t(32768)}) {
        bytes buf = distinct_blocks(blocks, 0x1234);
        EXPECT_EQ(crc_attack_scan(d, buf.data(), buf.size()), CRC_ATTACK_NONE) << blocks;
    }
    // Two equal blocks, scanned directly (7 blocks) and through the table (8).
    for (size_t blocks : {size_t(2), size_t(7), size_t(8)}) {
        bytes buf = distinct_blocks(blocks, 99);
        std::memcpy(&buf[(blocks - 1) * 8], &buf[0], 8);
        EXPECT_EQ(crc_attack_scan(d, buf.data(), buf.size()), CRC_ATTACK_NONE) << blocks;
    }
    crc_attack_detector_free(d);
    crc_attack_detector_free(nullptr);
}

TEST(CrcAttackDetector, TableGrowsOnlyWhenNeededAndKeepsItsSize)
{
    crc_attack_detector* d = crc_attack_detector_new();
    EXPECT_EQ(d->size, 4096u);
    EXPECT_EQ(d->table, nullptr);
    // The sizes fit a need of blocks * 3 / 2 entries in whole numbers: 2731 gives 4096, which
    // still fits, and 2732 gives 4098, which forces the table up to 16384.
    bytes buf = distinct_blocks(2731, 1);
    crc_attack_scan(d, buf.data(), buf.size());
    EXPECT_EQ(d->size, 4096u);
    buf = distinct_blocks(2732, 1);
    crc_attack_scan(d, buf.data(), buf.size());
    EXPECT_EQ(d->size, 16384u);
    buf = distinct_blocks(20, 1);
    crc_attack_scan(d, buf.data(), buf.size());
    EXPECT_EQ(d->size, 16384u);
    buf = distinct_blocks(32768, 1);
    crc_attack_scan(d, buf.data(), buf.size());
    EXPECT_EQ(d->size, 65536u);
    crc_attack_detector_free(d);
}

TEST(CrcAttackDetector, RefusesLengthsItCannotJudge)
{
    // A peer chooses the SSH-1 packet length: an over-long or ragged buffer
    // is refused (non-zero, so the reader gives up) rather than scanned.
    crc_attack_detector* d = crc_attack_detector_new();
    bytes big(CRC_ATTACK_MAX_BYTES + 8, 0);
    EXPECT_EQ(crc_attack_scan(d, big.data(), big.size()), CRC_ATTACK_REFUSED);
    // 13 bytes is one whole block and 5 left over, so the length is refused though it is short.
    EXPECT_EQ(crc_attack_scan(d, big.data(), 13), CRC_ATTACK_REFUSED);
    bytes largest = distinct_blocks(CRC_ATTACK_MAX_BYTES / 8, 3);
    EXPECT_EQ(crc_attack_scan(d, largest.data(), largest.size()), CRC_ATTACK_NONE);
    crc_attack_detector_free(d);
}

} // namespace
