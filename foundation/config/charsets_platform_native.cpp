// The system's code pages in native test builds, through the C library's
// iconv: enough of the Windows conversions for the portable tests. Control
// positions have no glyph forms here.
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/config/charsets.h"

namespace {

// These stand in for the system's settings; a test changes them through
// charset_system_set_for_test.
std::atomic<int32_t> system_ansi{1252};
std::atomic<int32_t> system_oem{437};

std::string iconv_name(int32_t codepage)
{
    switch (codepage) {
    case 65001: return "UTF-8";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    default: break;
    }
    // Windows numbers these sets with a fixed offset: 28592 gives ISO-8859-2 and 28605 gives
    // ISO-8859-15.
    if (codepage >= 28592 && codepage <= 28605)
        return "ISO-8859-" + std::to_string(codepage - 28590);
    return "CP" + std::to_string(codepage);
}

// Owns one iconv descriptor for the length of a scope. It must not be copied, as both copies would
// close the same descriptor; starts_incomplete_sequence therefore takes a reference.
struct converter {
    iconv_t cd;
    explicit converter(const std::string& to, const std::string& from) : cd(iconv_open(to.c_str(), from.c_str())) {}
    ~converter()
    {
        if (ok())
            iconv_close(cd);
    }
    // iconv_open reports failure with -1 rather than null, and such a value must not reach iconv
    // or iconv_close.
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

void charset_system_set_for_test(int32_t ansi, int32_t oem)
{
    system_ansi = ansi;
    system_oem = oem;
}

int32_t charset_system_ansi()
{
    return system_ansi;
}

int32_t charset_system_oem()
{
    return system_oem;
}

namespace {

// Whether `byte` alone is the start of a longer character of the set.
bool starts_incomplete_sequence(converter& c, uint8_t byte)
{
    char in = static_cast<char>(byte);
    char* inp = &in;
    size_t inleft = 1;
    char out[8];
    char* outp = out;
    size_t outleft = sizeof out;
    // iconv reports EINVAL for input that ends inside a character and EILSEQ for an invalid byte,
    // so errno separates a lead byte from an undefined one.
    return iconv(c.cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) && errno == EINVAL;
}

}  // namespace

bool charset_system_knows(int32_t codepage)
{
    // 0 and 1 are the ANSI and OEM placeholders, not code pages of their own.
    if (codepage <= 1 || codepage > 0xFFFF)
        return false;
    converter c("UTF-16LE", iconv_name(codepage));
    return c.ok();
}

int32_t charset_system_max_char_size(int32_t codepage)
{
    if (codepage == CHARSET_UTF8)
        return 4;
    converter c("UTF-16LE", iconv_name(codepage));
    if (!c.ok())
        return 0;
    // A byte that starts an incomplete sequence marks a multi-byte set.
    for (int b = 0x80; b < 256; ++b) {
        // A call with null buffers resets the conversion state, so that the previous byte's
        // outcome does not influence this one.
        iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
        if (starts_incomplete_sequence(c, static_cast<uint8_t>(b)))
            return 2;
    }
    return 1;
}

int32_t charset_system_decode(int32_t codepage, uint32_t flags, const char* bytes, int32_t count, uint16_t* out,
                              int32_t capacity)
{
    converter c("UTF-16LE", iconv_name(codepage));
    if (!c.ok() || count < 0)
        return 0;
    // Eight bytes of room per input byte and eight more; a single byte gets 16. UTF-16LE writes no
    // byte-order mark, so the output holds nothing but text.
    std::string result(static_cast<size_t>(count) * 8 + 8, '\0');
    char* inp = const_cast<char*>(bytes);
    size_t inleft = static_cast<size_t>(count);
    char* outp = &result[0];
    size_t outleft = result.size();
    // One bad byte fails the entire call, and so does a result larger than capacity; flags are not
    // consulted.
    if (iconv(c.cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1))
        return 0;
    int32_t units = static_cast<int32_t>((result.size() - outleft) / 2);
    if (units > capacity)
        return 0;
    std::memcpy(out, result.data(), static_cast<size_t>(units) * 2);
    return units;
}

int32_t charset_system_encode(int32_t codepage, uint32_t flags, const uint16_t* text, int32_t count, char* out,
                              int32_t size, const char* default_text, int32_t* default_used)
{
    // A negative count means NUL-terminated text, and the terminator is converted too.
    if (count < 0) {
        count = 0;
        while (text[count])
            ++count;
        ++count;
    }
    std::string target = iconv_name(codepage);
    converter c(target, "UTF-16LE");
    if (!c.ok())
        return 0;
    int32_t written = 0;
    // Units are converted one at a time, so a failure replaces just the unit concerned by
    // default_text, or by "?" without one.
    for (int32_t i = 0; i < count; ++i) {
        char* inp = reinterpret_cast<char*>(const_cast<uint16_t*>(text + i));
        size_t inleft = 2;
        char buffer[8];
        char* outp = buffer;
        size_t outleft = sizeof buffer;
        const char* piece = buffer;
        size_t length;
        iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(c.cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1)) {
            piece = default_text ? default_text : "?";
            length = std::strlen(piece);
            if (default_used)
                *default_used = 1;
        } else {
            length = sizeof buffer - outleft;
        }
        // Running out of room discards the count and returns 0, unlike the reverse-map path of
        // charset_encode_wide, which returns what fitted.
        if (static_cast<int32_t>(length) > size - written)
            return 0;
        std::memcpy(out + written, piece, length);
        written += static_cast<int32_t>(length);
    }
    return written;
}

bool charset_system_is_lead_byte(int32_t codepage, uint8_t byte)
{
    // UTF-8 is answered before any conversion, because its leading bytes would otherwise count as
    // incomplete sequences.
    if (byte < 0x80 || codepage == CHARSET_UTF8)
        return false;
    converter c("UTF-16LE", iconv_name(codepage));
    return c.ok() && starts_incomplete_sequence(c, byte);
}
