/*
 * Turns hexadecimal text into bytes or big numbers and back, and reads test data files whole. A
 * number is parsed through the byte conversion, most significant byte first, while the way back
 * uses the library's own text form. A file that cannot be opened ends in an exception, so a test
 * does not mistake it for empty data.
 */
#include "tests/unit/crypto/test_support.h"

#include <cstdio>
#include <stdexcept>

#include "foundation/misc.h"

std::vector<unsigned char> bytes_from_hex(const std::string& hex)
{
    // An odd count of digits gets a leading zero: "abc" becomes "0abc" and then the bytes 0a bc.
    std::string digits = hex.size() % 2 ? "0" + hex : hex;
    std::vector<unsigned char> out(digits.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<unsigned char>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string hex_from_bytes(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

mpnum_ptr mp_hex(const std::string& hex)
{
    auto bytes = bytes_from_hex(hex);
    return mpnum_ptr(mpnum_from_be_bytes(bytes.data(), bytes.size()));
}

std::string mp_to_hex(const_mpnum n)
{
    char* text = mpnum_hex_text(n);
    // Copied first, because the library's text is released on the next line.
    std::string out(text);
    checked_free(text);
    return out;
}

std::string test_data_path(const std::string& name)
{
    return std::string(TV_CRYPTO_DATA_DIR) + "/" + name;
}

std::vector<unsigned char> read_file_bytes(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot open " + path);
    std::vector<unsigned char> out;
    unsigned char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    std::fclose(f);
    return out;
}
