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

// One distinct block value of the buffer being scanned.
struct crc_attack_slot {
    uint32_t sum;       // XOR of the CRC-test contributions of its positions
    uint16_t index;     // a block holding the value, 0xFFFF when the slot is empty
    uint16_t repeated;  // 1 once the value has been seen twice
};

struct crc_attack_detector {
    crc_attack_slot* table;  // allocated on the first scan that needs it
    uint32_t size;           // entries, a power of two; only ever grows
};

crc_attack_detector* crc_attack_detector_new();
void crc_attack_detector_free(crc_attack_detector* detector);
// CRC_ATTACK_DETECTED when some block value occurs more than once and its
// CRC test (crc_attack_confirm) says attack. The test is linear in which
// blocks hold the value, so the scan sums each value's contributions in one
// pass instead of re-running the test for every repeat: its time grows with
// the length, not with its square.
int crc_attack_scan(crc_attack_detector* detector, const unsigned char* buffer, size_t length);
// The CRC test of one repeated block over the whole buffer.
int crc_attack_confirm(const unsigned char* block, const unsigned char* buffer, size_t length);
