// Buffers for the CRC compensation attack detector: blocks that all
// differ, and the positions at which copies of one block make the
// detector's CRC test say attack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "crypto/crc32.h"

namespace crc_attack_pattern {

using bytes = std::vector<unsigned char>;

inline bytes distinct_blocks(size_t blocks, uint32_t seed)
{
    bytes buf(blocks * 8);
    for (size_t i = 0; i < blocks; i++) {
        uint32_t v = static_cast<uint32_t>(i) * 2654435761u + seed;
        for (int k = 0; k < 8; k++)
            buf[i * 8 + k] = static_cast<unsigned char>((k < 4 ? v >> (8 * k) : i >> (8 * (k - 4))) ^ seed);
    }
    return buf;
}

// Finds positions whose indicator words make the CRC test come out zero: the
// test value is linear in which blocks equal the repeated one, so a set of
// positions whose contributions XOR to zero is an attack pattern.
inline std::vector<size_t> attack_positions(size_t blocks)
{
    std::vector<uint32_t> contribution(blocks);
    bytes indicator(blocks * 8, 0);
    for (size_t p = 0; p < blocks; p++) {
        indicator[p * 8] = 1;
        contribution[p] = crc32_of_bytes(indicator.data(), indicator.size());
        indicator[p * 8] = 0;
    }
    // Gaussian elimination over GF(2), tracking which positions make up each row.
    std::vector<std::pair<uint32_t, std::vector<bool>>> basis;
    for (size_t p = 0; p < blocks; p++) {
        uint32_t v = contribution[p];
        std::vector<bool> used(blocks, false);
        used[p] = true;
        for (auto& [row, mix] : basis) {
            uint32_t top = 0x80000000u >> __builtin_clz(row);
            if (v & top) {
                v ^= row;
                for (size_t i = 0; i < blocks; i++)
                    used[i] = used[i] != mix[i];
            }
        }
        if (v == 0) {
            std::vector<size_t> positions;
            for (size_t i = 0; i < blocks; i++)
                if (used[i])
                    positions.push_back(i);
            return positions;
        }
        basis.push_back({v, used});
        std::sort(basis.begin(), basis.end(), [](auto& a, auto& b) { return a.first > b.first; });
    }
    return {};
}

}  // namespace crc_attack_pattern
