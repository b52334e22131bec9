// Numbers as the settings controls show and read them: whole numbers and
// fixed-point values (a stored int32 that is the shown value times a scale,
// such as milliseconds shown as seconds). Parsing checks for overflow and
// never depends on the C locale; formatting shows a fixed-point value with
// as many digits as it takes to read it back exactly.
#pragma once

#include <cstddef>
#include <cstdint>

enum class number_status {
    ok,
    out_of_range,
};

// The leading decimal integer of a text: optional white space and sign, then
// digits; a text without digits gives 0. A value outside [min, max] is
// reported and leaves *out alone.
number_status parse_leading_integer(const char* text, int64_t min, int64_t max, int32_t* out);

// The same reading, with a value outside [min, max] taken to the nearer end.
int32_t parse_leading_integer_clamped(const char* text, int32_t min, int32_t max);

// The leading decimal number of a text ("2.5", "-.75", "3."), times `scale`,
// rounded to the nearest integer (halves away from zero). No digits gives 0.
// A product outside the int32 range is reported and leaves *out alone.
number_status parse_scaled_decimal(const char* text, int32_t scale, int32_t* out);

// value / scale in plain decimal ("1.001", "2", "-0.5"), with enough
// fraction digits that parse_scaled_decimal gives `value` back.
void format_scaled_decimal(int32_t value, int32_t scale, char* buffer, size_t size);
