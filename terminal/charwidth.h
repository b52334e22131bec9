// How many columns a printed character takes (module TERMINAL).
#pragma once

#include <cstdint>

struct width_interval {
    uint32_t first;
    uint32_t last;
};

// Nonzero when `c` lies in one of the `count` sorted, disjoint intervals.
int width_table_contains(uint32_t c, const width_interval* table, int count);

// -1 for control characters (never printed), 0 for characters that attach to
// the previous cell, 2 for East Asian wide and fullwidth characters, else 1.
// Takes full code points, planes above the first included.
inline int char_width(uint32_t c);

// char_width from the tables; char_width answers the most common characters
// itself.
int char_width_lookup(uint32_t c);

inline int char_width(uint32_t c)
{
    // Accented Latin, the combining diacritics, ideographs and Hangul
    // syllables: most of the text that is not ASCII.
    if (c >= 0xA0 && c < 0x300)
        return 1;
    if (c >= 0x300 && c <= 0x36F)
        return 0;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3))
        return 2;
    return char_width_lookup(c);
}

// As char_width, but East Asian ambiguous-width characters are wide.
int char_width_cjk(uint32_t c);
