// CRC-32 as SSH-1 uses it (reflected IEEE 802.3 polynomial, starting from 0,
// no final inversion) and the detector for the CRC compensation attack on
// CBC-encrypted SSH-1 streams.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_extend(uint32_t value, const void* data, size_t length);
uint32_t crc32_of_bytes(const void* data, size_t length);
void crc32_extend_word(uint32_t* value, const unsigned char bytes[4]);

// Results of crc_attack_scan. Every non-zero result means the caller must
// give up the connection.
enum {
    CRC_ATTACK_NONE = 0,
    CRC_ATTACK_DETECTED = 1,
    // The buffer is longer than 32,768 blocks or not a whole number of
    // blocks: the detector cannot judge it, and such a packet is refused.
    CRC_ATTACK_REFUSED = 2,
};

inline constexpr size_t CRC_ATTACK_MAX_BYTES = 262144;

struct crc_attack_detector {
    uint16_t* table;   // block indices, 0xFFFF when empty; allocated on first scan
    uint32_t size;     // entries, a power of two; only ever grows
};

crc_attack_detector* crc_attack_detector_new();
void crc_attack_detector_free(crc_attack_detector* detector);
int crc_attack_scan(crc_attack_detector* detector, const unsigned char* buffer, size_t length);
int crc_attack_confirm(const unsigned char* block, const unsigned char* buffer, size_t length);
