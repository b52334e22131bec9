// The script editor's files: a script is the editor's text byte for byte
// (8-bit text, carriage return and line feed between lines, no header).
#pragma once

#include <cstddef>
#include <string>

// The largest script the editor loads; a bigger file is not read.
constexpr size_t SCRIPT_FILE_MAX = 4 * 1024 * 1024;

// The whole file; false (and `text` empty) when it cannot be read or is
// larger than SCRIPT_FILE_MAX.
bool read_script_text(const std::string& path, std::string* text);
// Creates or truncates the file and writes the text; false when any part of
// that failed, including the final flush.
bool write_script_text(const std::string& path, const std::string& text);
// The name a script is registered under: the part of its path after the
// last backslash, or the whole path.
std::string script_name_from_path(const std::string& path);
