// Memory and string helpers of the engine (module MISC).
//
// Engine code takes raw memory only through checked_alloc / checked_realloc /
// checked_free. They never return null: a request that overflows or that the
// heap cannot satisfy ends the session thread with "Out of memory!" (see
// foundation/fatal.h). Strings handed back by these helpers are heap blocks
// that the caller frees with checked_free.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

void* checked_alloc(size_t count, size_t size);
void* checked_realloc(void* block, size_t count, size_t size);
void checked_free(void* block);

template <class T>
T* checked_alloc_array(size_t count)
{
    return static_cast<T*>(checked_alloc(count, sizeof(T)));
}

// Test seam: the next `successes` requests of this thread succeed and the one
// after fails as if the heap were exhausted. A negative value switches it off.
void checked_alloc_inject_failure(int successes);
// Test seam: `watch` sees every block of this thread just before
// checked_free or checked_realloc gives it back to the heap; null stops it.
void checked_alloc_watch_release(void (*watch)(const void* block));

// Overwrites memory that held a secret; the compiler may not drop it.
void memory_wipe(void* block, size_t length);

char* copy_string(const char* text);
#if defined(__GNUC__)
__attribute__((sentinel))
#endif
char* concat_strings(const char* first, ...);
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
char* format_string(const char* format, ...);
char* format_string_va(const char* format, va_list args);

// A decimal count with an optional K, M or G suffix ("10 k" is 10240).
// The value is computed in 64 bits; a count that does not fit gives nullopt.
std::optional<uint64_t> parse_size_with_suffix(const char* text);

// One character in caret notation ("^A", "^[", "^<27>", "^~"). On success the
// byte is returned and *end points past the notation; otherwise *end is null
// and the result 0, and the caller takes the character literally.
unsigned char parse_control_notation(const char* text, const char** end);

// Encodes 1 to 3 bytes as exactly four base64 characters (standard alphabet,
// "=" padding). `out` receives 4 characters and no terminator.
void base64_encode_group(const unsigned char* bytes, int n, char* out);

// The value of one hexadecimal digit of either case, or -1 for any other
// character.
int hex_digit_value(char c);

// Decodes exactly 2 * out.size() hexadecimal digits into `out`. False when the
// text has another length or holds a character that is not a digit; `out` is
// then left partly written.
bool hex_to_bytes(std::string_view hex, std::span<unsigned char> out);
