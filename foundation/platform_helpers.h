// Small services that several engine modules share: the file-name record,
// the X display of the environment, the current user's name, reading a whole
// file and splitting a command line into arguments. The Windows-only helpers are in
// foundation/platform_helpers_win32.h.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/file_path.h"

// A heap copy of the DISPLAY environment variable, or null when it is unset.
char* x_display_from_environment();

// The current user's name as a heap text, or null when it cannot be read.
char* user_name_get();

enum class file_read_result {
    read,
    failed,     // it cannot be opened or read
    too_large,  // it holds more than the limit
};

// The whole file at `path` (a name in the system code page), read byte for
// byte while no one may write to it; `text` stays empty unless it was read.
file_read_result file_read_whole(const char* path, size_t limit, std::string* text);

// Splits a command line into arguments with the Windows quoting rules:
// white space outside double quotes separates arguments; backslashes are
// literal except in front of a double quote, where each pair gives one
// backslash and an odd one makes the quote literal; within a run of quotes
// the first outside quoting opens it, and every third one after that is a
// literal quote ("" inside quoting is a literal quote that ends quoting).
//
// On return `*count` is the number of arguments. `*arguments` (when wanted)
// points at `count` NUL-terminated texts that all live in one buffer:
// arguments[0] is that buffer, and the caller frees it and then the array.
// `*starts` (when wanted) holds where each argument begins in `line`; the
// caller frees the array. A line of only white space gives a count of 0 and
// null arrays. Either output pointer may be null.
void command_line_split(const char* line, int* count, char*** arguments, const char*** starts);
