// Hex helpers for the crypto tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

inline bytes from_hex(const std::string& hex)
{
    bytes out;
    int nibble = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;  // spaces separate groups
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<unsigned char>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

inline std::string to_hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const bytes& b) { return to_hex(b.data(), b.size()); }

inline bytes from_text(const std::string& s) { return bytes(s.begin(), s.end()); }

inline std::string hex_norm(const std::string& hex) { return to_hex(from_hex(hex)); }

#include "crypto/ssh_algorithms.h"

// Runs one SSH-2 cipher instance the way the packet layer does: create,
// set_key, set_iv, then the given direction over the data in the given
// pieces (whole blocks each).
inline bytes run_cipher(const ssh2_cipher_ops& c, const bytes& key, const bytes& iv, const bytes& data, bool encrypt,
                        size_t piece = 0)
{
    void* ctx = c.create();
    c.set_key(ctx, key.data());
    if (!iv.empty())
        c.set_iv(ctx, iv.data());
    bytes out = data;
    if (piece == 0)
        piece = out.size();
    for (size_t pos = 0; pos < out.size(); pos += piece) {
        size_t n = std::min(piece, out.size() - pos);
        (encrypt ? c.encrypt : c.decrypt)(ctx, out.data() + pos, n);
    }
    c.destroy(ctx);
    return out;
}
