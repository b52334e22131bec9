// Helpers shared by the cryptography tests: hexadecimal conversion of
// numbers and byte strings, and the folder of the test data files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "crypto/bignum.h"

struct mpnum_deleter {
    void operator()(uint32_t* n) const { mpnum_destroy(n); }
};
using mpnum_ptr = std::unique_ptr<uint32_t, mpnum_deleter>;

mpnum_ptr mp_hex(const std::string& hex);
std::string mp_to_hex(const_mpnum n);
std::vector<unsigned char> bytes_from_hex(const std::string& hex);
std::string hex_from_bytes(const unsigned char* data, size_t length);
inline std::string hex_from_bytes(const std::vector<unsigned char>& v) { return hex_from_bytes(v.data(), v.size()); }
std::string test_data_path(const std::string& name);
std::vector<unsigned char> read_file_bytes(const std::string& path);
