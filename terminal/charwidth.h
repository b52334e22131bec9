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
int char_width(uint32_t c);

// As char_width, but East Asian ambiguous-width characters are wide.
int char_width_cjk(uint32_t c);
