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

// char_width from the tables; char_width answers most characters itself.
int char_width_lookup(uint32_t c);

// The first plane in blocks of 16 characters: the width of all of a block's
// characters, or CHAR_WIDTH_MIXED where they differ (or are controls).
constexpr uint32_t CHAR_WIDTH_BLOCK_SIZE = 16;
constexpr uint32_t CHAR_WIDTH_BLOCKS = 0x10000 / CHAR_WIDTH_BLOCK_SIZE;
constexpr uint8_t CHAR_WIDTH_MIXED = 3;
struct char_width_block_table {
    uint8_t widths[CHAR_WIDTH_BLOCKS];
};
extern const char_width_block_table char_width_blocks;

inline int char_width(uint32_t c)
{
    // Looked up rather than compared: text mixes scripts of different widths
    // in no order a branch could learn.
    if (c < 0x10000) {
        const int width = char_width_blocks.widths[c / CHAR_WIDTH_BLOCK_SIZE];
        if (width != CHAR_WIDTH_MIXED)
            return width;
    }
    return char_width_lookup(c);
}

// As char_width, but East Asian ambiguous-width characters are wide.
int char_width_cjk(uint32_t c);
