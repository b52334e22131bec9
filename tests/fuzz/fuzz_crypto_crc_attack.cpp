// The CRC compensation attack detector on buffers of peer-chosen size and
// content. Buffers are built from a small palette of blocks so that repeats,
// long probe chains and attack patterns are common; for buffers small
// enough, the answer is checked against the direct form of the test (every
// repeated block tested over the whole buffer).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/crc32.h"

namespace {

int direct_answer(const std::vector<unsigned char>& buf)
{
    size_t blocks = buf.size() / 8;
    for (size_t j = 1; j < blocks; j++) {
        for (size_t k = 0; k < j; k++) {
            if (std::memcmp(&buf[j * 8], &buf[k * 8], 8) == 0) {
                if (crc_attack_confirm(&buf[j * 8], buf.data(), buf.size()))
                    return CRC_ATTACK_DETECTED;
                break;
            }
        }
    }
    return CRC_ATTACK_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static crc_attack_detector* detector = crc_attack_detector_new();
    if (size < 4)
        return 0;
    size_t blocks = ((size_t(data[0]) << 8 | data[1]) * 3) % 33000;  // reaches past the 32,768-block limit
    bool ragged = data[2] & 0x80;
    size_t palette_size = (data[2] & 0x0F) + 1;
    const uint8_t* rest = data + 3;
    size_t rest_len = size - 3;

    std::vector<unsigned char> palette(palette_size * 8);
    for (size_t i = 0; i < palette.size(); i++)
        palette[i] = rest[i % rest_len];
    std::vector<unsigned char> buf(blocks * 8 + (ragged ? 5 : 0));
    for (size_t j = 0; j < blocks; j++) {
        size_t choice = rest[(palette.size() + j) % rest_len] % palette_size;
        std::memcpy(&buf[j * 8], &palette[choice * 8], 8);
    }

    int result = crc_attack_scan(detector, buf.data(), buf.size());
    if (ragged || buf.size() > CRC_ATTACK_MAX_BYTES) {
        if (result != CRC_ATTACK_REFUSED)
            __builtin_trap();
    } else if (blocks <= 400 && result != direct_answer(buf)) {
        __builtin_trap();
    }
    return 0;
}
