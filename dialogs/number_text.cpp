#include "dialogs/number_text.h"

#include <cstdio>
#include <string>

namespace {

// Any magnitude above this is out of every range the callers ask for.
constexpr uint64_t magnitude_cap = uint64_t{1} << 40;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips leading white space and a sign; returns true for a minus.
bool read_sign(const char*& p)
{
    while (is_blank(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    return negative;
}

// Reads digits, saturating at the cap.
uint64_t read_digits(const char*& p)
{
    uint64_t value = 0;
    for (; is_digit(*p); ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > magnitude_cap)
            value = magnitude_cap + 1;
    }
    return value;
}

number_status store_in_range(bool negative, uint64_t magnitude, int64_t min, int64_t max, int32_t* out)
{
    if (magnitude > magnitude_cap)
        return number_status::out_of_range;
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < min || value > max)
        return number_status::out_of_range;
    *out = static_cast<int32_t>(value);
    return number_status::ok;
}

// fraction (the digits after the point) times scale, exactly: the whole part
// is returned, and `round_up` says whether what is left is half or more.
uint64_t scaled_fraction(const std::string& fraction, int32_t scale, bool* round_up)
{
    // Multiplies the decimal fraction by `scale` digit by digit from the
    // right; the carry out of the first digit is the whole part.
    uint64_t carry = 0;
    char first_digit = 0;
    for (size_t i = fraction.size(); i-- > 0;) {
        uint64_t t = static_cast<uint64_t>(fraction[i] - '0') * static_cast<uint64_t>(scale) + carry;
        if (i == 0)
            first_digit = static_cast<char>(t % 10);
        carry = t / 10;
    }
    *round_up = first_digit >= 5;
    return carry;
}

}  // namespace

number_status parse_leading_integer(const char* text, int64_t min, int64_t max, int32_t* out)
{
    const char* p = text;
    bool negative = read_sign(p);
    uint64_t magnitude = read_digits(p);
    return store_in_range(negative, magnitude, min, max, out);
}

int32_t parse_leading_integer_clamped(const char* text, int32_t min, int32_t max)
{
    const char* p = text;
    bool negative = read_sign(p);
    auto magnitude = static_cast<int64_t>(read_digits(p));
    int64_t value = negative ? -magnitude : magnitude;
    if (value < min)
        return min;
    if (value > max)
        return max;
    return static_cast<int32_t>(value);
}

number_status parse_scaled_decimal(const char* text, int32_t scale, int32_t* out)
{
    const char* p = text;
    bool negative = read_sign(p);
    uint64_t whole = read_digits(p);
    std::string fraction;
    if (*p == '.')
        for (++p; is_digit(*p); ++p)
            fraction.push_back(*p);
    if (whole > magnitude_cap)
        return number_status::out_of_range;
    bool round_up = false;
    uint64_t magnitude = whole * static_cast<uint64_t>(scale) + scaled_fraction(fraction, scale, &round_up);
    if (round_up)
        ++magnitude;
    if (magnitude > magnitude_cap)
        magnitude = magnitude_cap + 1;
    return store_in_range(negative, magnitude, INT32_MIN, INT32_MAX, out);
}

void format_scaled_decimal(int32_t value, int32_t scale, char* buffer, size_t size)
{
    int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
    int64_t whole = magnitude / scale;
    int64_t rest = magnitude % scale;

    // Truncating after k digits is off by less than 10^-k; with
    // 10^k >= 2 * scale the shown text still rounds back to `value`.
    int32_t digits = 0;
    for (int64_t reach = 1; reach < 2 * static_cast<int64_t>(scale); reach *= 10)
        ++digits;
    std::string fraction;
    for (int32_t i = 0; i < digits && rest != 0; ++i) {
        rest *= 10;
        fraction.push_back(static_cast<char>('0' + rest / scale));
        rest %= scale;
    }
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();

    std::string text = value < 0 ? "-" : "";
    text += std::to_string(whole);
    if (!fraction.empty())
        text += "." + fraction;
    std::snprintf(buffer, size, "%s", text.c_str());
}
