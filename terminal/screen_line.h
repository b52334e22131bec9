// The cell and line model of the terminal (module TERMINAL).
//
// A line is an array of `cols` column cells followed by a combining area.
// A column cell holds the base character; its `cc_next`, when not 0, is the
// distance to the first combining cell of its chain, whose `cc_next` leads on
// to the next. Free combining cells form one chain from `cc_free`. Links are
// relative, so a cell moved or copied elsewhere has its link adjusted by the
// distance it moved.
#pragma once

#include <cstdint>

#include "foundation/config/charsets.h"  // PAGE_OEM and PAGE_ANSI

struct terminal_state;

struct screen_cell {
    uint32_t chr;
    uint32_t attr;
    int32_t cc_next;
};

// More marks than this on one character draw nothing readable; keeping them
// would only let a peer make every cell operation slow.
constexpr int32_t SCREEN_CELL_MAX_COMBINING = 32;

struct screen_line {
    uint16_t line_attr;
    int32_t cols;
    int32_t size;       // column cells plus the combining area
    int32_t temporary;  // a decoded scrollback copy that its user releases
    int32_t cc_free;    // first free combining cell, 0 = none
    screen_cell* cells;
    int32_t serial;
};

// Attribute word of a cell.
constexpr uint32_t CELL_FG_MASK = 0x001FF;
constexpr uint32_t CELL_FG_SHIFT = 0;
constexpr uint32_t CELL_BG_MASK = 0x3FE00;
constexpr uint32_t CELL_BG_SHIFT = 9;
constexpr uint32_t CELL_COLOUR_MASK = CELL_FG_MASK | CELL_BG_MASK;
constexpr uint32_t CELL_BOLD = 0x40000;
constexpr uint32_t CELL_UNDERLINE = 0x80000;
constexpr uint32_t CELL_REVERSE = 0x100000;
constexpr uint32_t CELL_BLINK = 0x200000;
constexpr uint32_t CELL_WIDE = 0x400000;
constexpr uint32_t CELL_NARROW = 0x800000;
constexpr uint32_t CELL_STALE = 0x3FFFF;
constexpr uint32_t CELL_COMPARE_MASK = 0x0FFFFFFF;
constexpr uint32_t DRAW_CURSOR_RIGHT = 0x10000000;
constexpr uint32_t DRAW_CURSOR_PASSIVE = 0x20000000;
constexpr uint32_t DRAW_CURSOR_ACTIVE = 0x40000000;
constexpr uint32_t DRAW_COMBINING = 0x80000000;

constexpr uint32_t COLOUR_DEFAULT_FG = 256;
constexpr uint32_t COLOUR_DEFAULT_BOLD_FG = 257;
constexpr uint32_t COLOUR_DEFAULT_BG = 258;
constexpr uint32_t COLOUR_DEFAULT_BOLD_BG = 259;
constexpr uint32_t DEFAULT_ATTR = (COLOUR_DEFAULT_BG << CELL_BG_SHIFT) | COLOUR_DEFAULT_FG;  // 0x20500

// Line attribute.
constexpr uint16_t LINE_SIZE_MASK = 0x3;
constexpr uint16_t LINE_NORMAL = 0;
constexpr uint16_t LINE_DOUBLE_WIDTH = 1;
constexpr uint16_t LINE_DOUBLE_TOP = 2;
constexpr uint16_t LINE_DOUBLE_BOTTOM = 3;
constexpr uint16_t LINE_WRAPPED = 0x10;
constexpr uint16_t LINE_WRAPPED_WIDE = 0x20;

// Character pages: surrogate values (never decoded text), and the private-use
// pages PAGE_OEM and PAGE_ANSI of the character tables, whose low byte is
// looked up in the session's character tables when the cell is drawn.
constexpr uint32_t PAGE_MASK = 0xFFFFFF00;
constexpr uint32_t PAGE_ASCII = 0xD800;
constexpr uint32_t PAGE_LINE_DRAWING = 0xD900;
constexpr uint32_t PAGE_SCO_GRAPHICS = 0xDA00;
constexpr uint32_t PAGE_UK = 0xDB00;
constexpr uint32_t CHAR_WIDE_RIGHT = 0xDFFF;
constexpr uint32_t CHAR_DECODE_ERROR = 0xD961;
constexpr uint32_t CHAR_BLANK = PAGE_ASCII | ' ';

inline bool char_is_paged(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

screen_line* screen_line_new(terminal_state* term, int32_t cols, bool use_erase);
// A line of `cols` copies of `fill` with serial number `serial`.
screen_line* screen_line_alloc(int32_t cols, const screen_cell& fill, int32_t serial);
void screen_line_free(screen_line* line);
void screen_line_release(screen_line* line);
void screen_line_set_width(terminal_state* term, screen_line* line, int32_t cols);
// Overwrites column `col` with the character, attribute and combining
// characters of `source`, which may belong to another line.
void screen_line_set_cell(screen_line* line, int32_t col, const screen_line* source_line, const screen_cell* source);
// Moves a cell (with its combining characters) within one line.
void screen_line_move_cell(screen_line* line, screen_cell* destination, screen_cell* source);
void screen_line_clear_combining(screen_line* line, int32_t col);
// Appends a combining character to the column's chain; a cell keeps at most
// SCREEN_CELL_MAX_COMBINING of them and drops any further ones.
void screen_line_add_combining(screen_line* line, int32_t col, uint32_t c);
// Blanks every column with `fill` (no combining characters), keeps the width.
void screen_line_blank(screen_line* line, const screen_cell& fill);

// Same character, same low 28 attribute bits, same combining characters in
// the same order. The cells may lie in different lines.
bool screen_cells_equal(const screen_line* line_a, const screen_cell* a, const screen_line* line_b,
                        const screen_cell* b);
// As screen_cells_equal, with `chr` and `attr` standing for b's.
bool screen_cell_matches(const screen_line* line_a, const screen_cell* a, const screen_line* line_b,
                         const screen_cell* b, uint32_t chr, uint32_t attr);

// The cell that a link leads to (`cc_next` is relative to the cell).
inline screen_cell* screen_cell_next_combining(screen_cell* cell)
{
    return cell->cc_next ? cell + cell->cc_next : nullptr;
}
inline const screen_cell* screen_cell_next_combining(const screen_cell* cell)
{
    return cell->cc_next ? cell + cell->cc_next : nullptr;
}
