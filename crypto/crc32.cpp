// CRC-32 and the CRC compensation attack detector.
#include "crypto/crc32.h"

#include <cstring>

#include "crypto/crypto_bytes.h"
#include "foundation/misc.h"

namespace {

struct crc_table_t {
    uint32_t entry[256];
};

constexpr crc_table_t make_crc_table()
{
    crc_table_t t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.entry[n] = c;
    }
    return t;
}

constexpr crc_table_t crc_table = make_crc_table();

constexpr size_t crc_block = 8;
constexpr size_t crc_short_blocks = 7;
constexpr uint16_t crc_empty = 0xFFFF;

bool blocks_equal(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, crc_block) == 0; }

} // namespace

uint32_t crc32_extend(uint32_t value, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; i++)
        value = (value >> 8) ^ crc_table.entry[(value ^ p[i]) & 0xFF];
    return value;
}

uint32_t crc32_of_bytes(const void* data, size_t length) { return crc32_extend(0, data, length); }

void crc32_extend_word(uint32_t* value, const unsigned char bytes[4]) { *value = crc32_extend(*value, bytes, 4); }

crc_attack_detector* crc_attack_detector_new()
{
    auto* detector = checked_alloc_array<crc_attack_detector>(1);
    detector->table = nullptr;
    detector->size = 4096;
    return detector;
}

void crc_attack_detector_free(crc_attack_detector* detector)
{
    if (!detector)
        return;
    checked_free(detector->table);
    checked_free(detector);
}

int crc_attack_confirm(const unsigned char* block, const unsigned char* buffer, size_t length)
{
    static const unsigned char one[4] = {1, 0, 0, 0};
    static const unsigned char zero[4] = {0, 0, 0, 0};
    uint32_t value = 0;
    for (size_t offset = 0; offset + crc_block <= length; offset += crc_block) {
        crc32_extend_word(&value, blocks_equal(buffer + offset, block) ? one : zero);
        crc32_extend_word(&value, zero);
    }
    return value == 0;
}

int crc_attack_scan(crc_attack_detector* detector, const unsigned char* buffer, size_t length)
{
    // The length comes from the peer: one the detector cannot judge is
    // refused here rather than trusted to every caller.
    if (length % crc_block != 0 || length > CRC_ATTACK_MAX_BYTES)
        return CRC_ATTACK_REFUSED;
    size_t blocks = length / crc_block;

    uint32_t size = detector->size;
    while (size < (3 * blocks) / 2)
        size *= 4;
    if (!detector->table || size != detector->size) {
        detector->table = static_cast<crc_attack_slot*>(checked_realloc(detector->table, size, sizeof(crc_attack_slot)));
        detector->size = size;
    }

    if (blocks <= crc_short_blocks) {
        for (size_t j = 1; j < blocks; j++) {
            const unsigned char* block = buffer + j * crc_block;
            for (size_t k = 0; k < j; k++) {
                if (blocks_equal(block, buffer + k * crc_block)) {
                    if (crc_attack_confirm(block, buffer, length))
                        return CRC_ATTACK_DETECTED;
                    break;
                }
            }
        }
        return CRC_ATTACK_NONE;
    }

    crc_attack_slot* table = detector->table;
    uint32_t mask = size - 1;
    for (uint32_t i = 0; i < size; i++)
        table[i] = {0, crc_empty, 0};

    // The CRC test of a value is the XOR, over the blocks holding it, of the
    // CRC of a lone 01 byte at that block's offset in a buffer of zeros. The
    // contribution of the last block is CRC(01 00 .. 00); each block further
    // from the end adds eight zero bytes. Walking from the last block back
    // keeps that running.
    static const unsigned char indicator[crc_block] = {1, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char zeros[crc_block] = {};
    uint32_t contribution = crc32_extend(0, indicator, crc_block);
    for (size_t j = blocks; j-- > 0;) {
        const unsigned char* block = buffer + j * crc_block;
        uint32_t slot = crypto_load_be32(block) & mask;
        while (table[slot].index != crc_empty && !blocks_equal(block, buffer + size_t(table[slot].index) * crc_block))
            slot = (slot + 1) & mask;
        crc_attack_slot& entry = table[slot];
        if (entry.index == crc_empty)
            entry.index = static_cast<uint16_t>(j);
        else
            entry.repeated = 1;
        entry.sum ^= contribution;
        contribution = crc32_extend(contribution, zeros, crc_block);
    }
    for (uint32_t i = 0; i < size; i++) {
        if (table[i].repeated && table[i].sum == 0)
            return CRC_ATTACK_DETECTED;
    }
    return CRC_ATTACK_NONE;
}
