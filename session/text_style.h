// How one run of cells is to be drawn: position, cell and character steps,
// font variant, colour indexes, clip rectangle and the special cases (scan
// line glyphs, untranslated pages, the block cursor, double-size lines).
// Portable: the Win32 drawing code asks for the plan and then only makes
// the system calls.
#pragma once

#include <cstdint>

#include "foundation/config/config.h"

enum : int32_t {
    FV_BOLD = 1,
    FV_UNDERLINE = 2,
    FV_WIDE = 4,
    FV_HIGH = 8,
    FV_NARROW = 16,
    FV_OEM = 32,
    FONT_VARIANTS = 47,
};

enum : int32_t {
    BOLD_AS_COLOUR = 0,
    BOLD_AS_SHADOW = 1,
    BOLD_AS_FONT = 2,
};

enum : int32_t {
    UNDERLINE_AS_LINE = 0,
    UNDERLINE_AS_FONT = 1,
};

// What the plan needs of the session's fonts, geometry and settings.
struct text_run_context {
    int32_t cell_width = 0;
    int32_t cell_height = 0;
    int32_t margin_left = 0;
    int32_t margin_top = 0;
    int32_t columns = 0;         // the terminal's column count
    int32_t bold_style = BOLD_AS_COLOUR;
    int32_t underline_style = UNDERLINE_AS_FONT;
    int32_t cursor_type = CURSOR_BLOCK;  // CurType
    int32_t large_cursor = 0;
    int32_t font_vt_mode = VT_UNICODE;  // FontVTMode; VT_POORMAN draws double-size lines with the normal font
    uint16_t horizontal_line = 0x2500;  // the line-drawing table's entry for 'q'
};

struct text_run_plan {
    bool skip = false;          // nothing to draw (right half of a double-width line)
    int32_t line_mode = 0;      // LINE_NORMAL ... LINE_DOUBLE_BOTTOM
    int32_t cell_step = 0;
    int32_t char_step = 0;
    int32_t x = 0;              // cell origin
    int32_t y = 0;
    int32_t text_y = 0;         // where the text goes: y + scan-line shift, one cell up for a bottom half
    int32_t variant = 0;        // wanted font variant (before falling back)
    int32_t foreground = 0;     // palette indexes
    int32_t background = 0;
    uint32_t attr = 0;          // the attribute after cursor colouring and scan-line handling
    bool force_underline = false;
    bool transparent = false;   // a combining overlay
    int32_t clip_left = 0, clip_top = 0, clip_right = 0, clip_bottom = 0;
    int32_t underline_y = 0;    // row of a drawn underline
    bool draw_underline_line = false;  // decided after the font fallback; see text_run_finish
};

// Plans the run; may rewrite `text` in place (scan-line glyphs become the
// horizontal line, untranslatable pages become U+FFFD).
text_run_plan text_run_make_plan(const text_run_context& context, int32_t col, int32_t row, wchar_t* text,
                                 int32_t length, uint32_t attr, int32_t line_attr, int32_t underline_offset);

// After the font fallback: `variant` is the variant that exists (the wanted
// one, or the wanted one without bold and underline, or 0), `lost_underline`
// whether an underline variant was wanted but missing. Fixes the colour
// indexes (reverse, bold and blink as colour) and whether a line is drawn
// for the underline.
void text_run_finish(const text_run_context& context, text_run_plan& plan, int32_t variant, bool lost_underline);

// The variant to ask for when the wanted one does not exist.
inline int32_t text_run_fallback_variant(int32_t variant)
{
    return variant & ~(FV_BOLD | FV_UNDERLINE);
}
