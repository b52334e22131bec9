// Server-side SSH-1 packets for the scripted engine tests, framed here by
// hand (not through the engine's packet writer) so that a fault in the
// writer cannot hide one in the reader.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/crc32.h"
#include "tests/unit/ssh/wire_builders.h"

// A packet as the server sends it: length word, padding, type, payload and
// CRC; `padding` overrides the padding length the length word implies.
inline std::string ssh1_packet(int type, const std::string& payload, int padding = -1)
{
    uint32_t length = static_cast<uint32_t>(payload.size() + 5);
    size_t pad = padding >= 0 ? static_cast<size_t>(padding) : 8 - length % 8;
    std::string body = std::string(pad, '\x3c') + static_cast<char>(type) + payload;
    return be32(length) + body + be32(crc32_of_bytes(body.data(), body.size()));
}

inline std::string ssh1_debug(const std::string& text)
{
    return ssh1_packet(36, ssh_string(text));
}
