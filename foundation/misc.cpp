/*
 * Provides the engine's heap, string and small parsing helpers. An allocation either succeeds or
 * throws session_fatal through frontend_fatal_error_modal, so callers do not test for null. The
 * string builders allocate through the same checked functions, and their results belong to the
 * caller. Two hooks, set per thread, make a chosen allocation fail and report blocks about to be
 * released.
 */
#include "foundation/misc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/fatal.h"

namespace {

thread_local int allocations_before_failure = -1;
thread_local void (*release_watch)(const void* block) = nullptr;

void watch_release(const void* block)
{
    if (release_watch && block)
        release_watch(block);
}

// With the counter at 2, two requests succeed, the third fails and the counter returns to -1, so
// later ones succeed again.
bool injected_failure_due()
{
    if (allocations_before_failure < 0)
        return false;
    if (allocations_before_failure == 0) {
        allocations_before_failure = -1;
        return true;
    }
    --allocations_before_failure;
    return false;
}

// Requests are limited to 2^31 - 1 bytes so that every size fits the signed
// 32-bit lengths used throughout the engine.
bool request_too_large(size_t count, size_t size)
{
    // Dividing avoids the overflow that count * size could have; for size 4 the largest count is
    // 536870911. size must not be 0, which callers assert first.
    return count > 0x7FFFFFFFu / size;
}

[[noreturn]] void out_of_memory()
{
    frontend_fatal_error_modal("Out of memory!");
}

}  // namespace

void checked_alloc_inject_failure(int successes)
{
    allocations_before_failure = successes;
}

void checked_alloc_watch_release(void (*watch)(const void* block))
{
    release_watch = watch;
}

void* checked_alloc(size_t count, size_t size)
{
    ENGINE_ASSERT("MISC", size >= 1);
    // The size test comes first, so an oversized request does not use up an injected success.
    if (request_too_large(count, size) || injected_failure_due())
        out_of_memory();
    size_t bytes = count * size;
    // malloc(0) may return null, which would look like exhausted memory.
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block)
        out_of_memory();
    return block;
}

void* checked_realloc(void* block, size_t count, size_t size)
{
    // Returns before the counter is touched, so the request is counted once, in checked_alloc.
    if (!block)
        return checked_alloc(count, size);
    ENGINE_ASSERT("MISC", size >= 1);
    if (request_too_large(count, size) || injected_failure_due())
        out_of_memory();
    size_t bytes = count * size;
    // Must come before realloc, after which the old address may be invalid. The block is reported
    // even if it then grows in place.
    watch_release(block);
    void* moved = std::realloc(block, bytes ? bytes : 1);
    if (!moved)
        out_of_memory();
    return moved;
}

void checked_free(void* block)
{
    // The watch runs while the contents can still be read.
    watch_release(block);
    std::free(block);
}

void memory_wipe(void* block, size_t length)
{
    if (!length)
        return;
    std::memset(block, 0, length);
    // The compiler must assume the zeros are read, so it keeps the memset
    // even when the block is freed right after.
#if defined(__GNUC__)
    __asm__ __volatile__("" : : "r"(block) : "memory");
#else
    volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
    p[0] = p[0];
#endif
}

char* copy_string(const char* text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    char* copy = checked_alloc_array<char>(length + 1);
    std::memcpy(copy, text, length + 1);
    return copy;
}

// The list must end with a null of pointer type. The first pass adds up the lengths and the second
// copies, so the pieces must not change in between.
char* concat_strings(const char* first, ...)
{
    ENGINE_ASSERT("MISC", first != nullptr);
    va_list args;
    size_t total = 0;
    va_start(args, first);
    for (const char* piece = first; piece; piece = va_arg(args, const char*)) {
        size_t length = std::strlen(piece);
        // An unsigned sum that wrapped would be smaller than before.
        ENGINE_ASSERT("MISC", total + length >= total);
        total += length;
    }
    va_end(args);

    char* result = checked_alloc_array<char>(total + 1);
    char* out = result;
    va_start(args, first);
    for (const char* piece = first; piece; piece = va_arg(args, const char*)) {
        size_t length = std::strlen(piece);
        std::memcpy(out, piece, length);
        out += length;
    }
    va_end(args);
    *out = '\0';
    return result;
}

char* format_string(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* result = format_string_va(format, args);
    va_end(args);
    return result;
}

char* format_string_va(const char* format, va_list args)
{
    size_t size = 512;
    char* buffer = checked_alloc_array<char>(size);
    for (;;) {
        va_list attempt;
        // vsnprintf uses up its argument list, so each attempt needs a fresh copy.
        va_copy(attempt, args);
        int needed = std::vsnprintf(buffer, size, format, attempt);
        va_end(attempt);
        // needed leaves out the NUL: 511 characters fit into 512 bytes, while 512 lead to a second
        // attempt with 513.
        if (needed >= 0 && static_cast<size_t>(needed) < size)
            return buffer;
        // Some C libraries report only that the text was cut; grow in steps then.
        size = needed < 0 ? size + 512 : static_cast<size_t>(needed) + 1;
        buffer = static_cast<char*>(checked_realloc(buffer, size, 1));
    }
}

// "10K" gives 10240. Text without digits gives 0, and an unknown suffix or anything after the
// suffix letter is ignored. Null means only that the number does not fit 64 bits.
std::optional<uint64_t> parse_size_with_suffix(const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p))
        ++p;
    uint64_t value = 0;
    while (std::isdigit(*p)) {
        unsigned digit = *p++ - '0';
        // Rearranged from value * 10 + digit <= UINT64_MAX so that the test itself cannot
        // overflow.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (!*p)
        return value;
    while (std::isspace(*p))
        ++p;
    unsigned shift = 0;
    switch (*p) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    default: return value;
    }
    if (value > (UINT64_MAX >> shift))
        return std::nullopt;
    return value << shift;
}

// "^@" properly yields 0, so only a non-null *end tells success from failure.
unsigned char parse_control_notation(const char* text, const char** end)
{
    *end = nullptr;
    if (text[0] != '^' || text[1] == '\0')
        return 0;
    unsigned char c = static_cast<unsigned char>(text[1]);
    if (c == '<') {
        char* number_end = nullptr;
        // Base 0 also takes hex and octal: "^<27>", "^<0x1B>" and "^<033>" all give 27. Only the
        // low 8 bits are kept, so 256 becomes 0.
        long value = std::strtol(text + 2, &number_end, 0);
        if (number_end == text + 2 || *number_end != '>')
            return 0;
        *end = number_end + 1;
        return static_cast<unsigned char>(value & 0xFF);
    }
    unsigned char result;
    // "^a" and "^A" both give 1; flipping bit 0x40 also turns "^?" into 0x7F. "^~" stands for the
    // caret itself.
    if (c >= 'a' && c <= 'z')
        result = static_cast<unsigned char>(c - 0x60);
    else if ((c >= 0x40 && c <= 0x5F) || c == 0x3F || c >= 0x80)
        result = static_cast<unsigned char>(c ^ 0x40);
    else if (c == '~')
        result = '^';
    else
        return 0;
    *end = text + 2;
    return result;
}

// Writes exactly four characters and no NUL. The single byte "M" becomes "TQ==".
void base64_encode_group(const unsigned char* bytes, int n, char* out)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    ENGINE_ASSERT("MISC", n >= 1 && n <= 3);
    uint32_t word = 0;
    for (int i = 0; i < 3; ++i)
        word = (word << 8) | (i < n ? bytes[i] : 0);
    for (int i = 0; i < 4; ++i) {
        // n bytes fill n + 1 characters; the rest is padding.
        out[i] = i <= n ? alphabet[(word >> (18 - 6 * i)) & 0x3F] : '=';
    }
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool hex_to_bytes(std::string_view hex, std::span<unsigned char> out)
{
    // The parity test is needed because "abc" halves to 1 and would pass for a one-byte output.
    if (hex.size() / 2 != out.size() || hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < out.size(); ++i) {
        int high = hex_digit_value(hex[2 * i]);
        int low = hex_digit_value(hex[2 * i + 1]);
        // Bytes before the bad pair have already been written, so out is not to be used after
        // false.
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}
