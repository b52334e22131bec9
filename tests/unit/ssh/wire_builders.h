// Server-side packets for the scripted engine tests, built here by hand (not
// through the engine's packet writer) so that a fault in the writer cannot
// hide one in the reader.
#pragma once

#include <cstdint>
#include <string>

inline std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}

inline std::string ssh_string(const std::string& bytes)
{
    return be32(static_cast<uint32_t>(bytes.size())) + bytes;
}

inline std::string debug_payload(const std::string& text)
{
    return std::string("\x04\x01", 2) + ssh_string(text) + ssh_string("");
}

// An unencrypted packet: padding to the block size, at least 4 bytes
// (or exactly `padding` bytes when given).
inline std::string plain_packet(const std::string& payload, size_t block = 8, int padding = -1)
{
    size_t pad = block - (5 + payload.size()) % block;
    if (pad < 4)
        pad += block;
    if (padding >= 0)
        pad = static_cast<size_t>(padding);
    return be32(static_cast<uint32_t>(1 + payload.size() + pad)) + static_cast<char>(pad) + payload +
           std::string(pad, '\x5a');
}
