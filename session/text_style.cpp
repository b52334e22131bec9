/*
 * Plans a run of cells in two steps around the caller's font lookup. The first works out geometry,
 * clipping, colour indexes and the wanted font variant; the second takes the variant actually
 * found and settles what depends on it: the final colours and the drawn underline. The plan
 * carries the adjusted attribute between them, so the second must get the plan of the first.
 */
#include "session/text_style.h"

#include <algorithm>

#include "session/palette.h"
#include "terminal/screen_line.h"

namespace {

// The scan-line glyphs 1, 3, 7 and 9, drawn as the horizontal line moved up or down.
constexpr uint32_t SCAN_LINE_1 = 0x23BA;
constexpr uint32_t SCAN_LINE_9 = 0x23BD;

}  // namespace

text_run_plan text_run_make_plan(const text_run_context& c, int32_t col, int32_t row, wchar_t* text, int32_t length,
                                 uint32_t attr, int32_t line_attr, int32_t underline_offset)
{
    text_run_plan p;
    int32_t lm = line_attr & LINE_SIZE_MASK;
    p.cell_step = lm ? c.cell_width * 2 : c.cell_width;
    p.char_step = (attr & CELL_WIDE) ? p.cell_step * 2 : p.cell_step;
    // A double-size line has room for half the columns: of 80, column 40 gives 2 * 40 >= 80 and is
    // skipped, with only the steps filled in.
    if (lm != 0 && 2 * col >= c.columns) {
        p.skip = true;
        return p;
    }
    p.x = col * p.cell_step + c.margin_left;
    p.y = row * c.cell_height + c.margin_top;

    // Must precede the colour extraction below, which reads the cursor colours from the attribute.
    if ((attr & DRAW_CURSOR_ACTIVE) && (c.cursor_type == CURSOR_BLOCK || c.large_cursor)) {
        attr &= ~(CELL_COLOUR_MASK | CELL_REVERSE | CELL_BLINK);
        if (c.bold_style == BOLD_AS_COLOUR)
            attr &= ~CELL_BOLD;
        attr |= (uint32_t{COLOUR_CURSOR} << CELL_BG_SHIFT) | uint32_t{COLOUR_CURSOR_TEXT};
    }

    int32_t variant = 0;
    // The normal font has no halves to offset, so top and bottom lines become plain double-width
    // ones; the doubled steps stay.
    if (c.font_vt_mode == VT_POORMAN && lm != LINE_NORMAL) {
        lm = LINE_DOUBLE_WIDTH;
    } else if (lm == LINE_DOUBLE_WIDTH) {
        variant |= FV_WIDE;
    } else if (lm >= LINE_DOUBLE_TOP) {
        variant |= FV_WIDE | FV_HIGH;
    }
    if (attr & CELL_NARROW)
        variant |= FV_NARROW;

    int32_t shift = 0;
    uint32_t first = length > 0 ? uint32_t(text[0]) : 0;
    if (first >= SCAN_LINE_1 && first <= SCAN_LINE_9) {
        static const int32_t fifths[4] = {-2, -1, 1, 2};
        // With cells 20 high, 0x23BB has index 1 and moves by -1 * 20 / 5 = -4 pixels, or -8 in
        // double height.
        shift = fifths[first - SCAN_LINE_1] * c.cell_height / 5;
        if (lm >= LINE_DOUBLE_TOP)
            shift *= 2;
        text[0] = wchar_t(c.horizontal_line);
        if (attr & CELL_UNDERLINE) {
            attr &= ~CELL_UNDERLINE;
            p.force_underline = true;
        }
    }
    if (char_is_paged(first))
        std::fill(text, text + length, wchar_t(0xFFFD));
    if ((first & PAGE_MASK) == PAGE_OEM)
        variant |= FV_OEM;

    p.foreground = int32_t(attr & CELL_FG_MASK);
    p.background = int32_t((attr & CELL_BG_MASK) >> CELL_BG_SHIFT);
    if (c.bold_style == BOLD_AS_FONT && (attr & CELL_BOLD))
        variant |= FV_BOLD;
    if (c.underline_style == UNDERLINE_AS_FONT && (attr & CELL_UNDERLINE))
        variant |= FV_UNDERLINE;

    p.line_mode = lm;
    p.variant = variant;
    p.attr = attr;
    p.transparent = (attr & DRAW_COMBINING) != 0;
    p.text_y = p.y + shift - (lm == LINE_DOUBLE_BOTTOM ? c.cell_height : 0);
    p.clip_left = p.x;
    p.clip_top = p.y;
    p.clip_right = std::min(p.x + length * p.char_step, c.margin_left + c.cell_width * c.columns);
    p.clip_bottom = p.y + c.cell_height;
    // The bottom half shows the lower part of a doubled cell: height 16 and offset 13 give 2 * 13
    // - 16 = 10.
    p.underline_y = lm == LINE_DOUBLE_BOTTOM ? p.y + 2 * underline_offset - c.cell_height : p.y + underline_offset;
    return p;
}

void text_run_finish(const text_run_context& c, text_run_plan& p, int32_t variant, bool lost_underline)
{
    if (lost_underline)
        p.force_underline = true;
    p.variant = variant;
    // Swapping first lets bold brighten the colour the text really ends up in.
    if (p.attr & CELL_REVERSE)
        std::swap(p.foreground, p.background);
    if (c.bold_style == BOLD_AS_COLOUR) {
        auto brighten = [](int32_t& index) {
            // Bright forms: 0-7 become 8-15, and 8-15 stay (never the cube).
            if (index < 16)
                index |= 8;
            else if (index > 255)
                index |= 1;  // 256 -> 257, 258 -> 259
        };
        if (p.attr & CELL_BOLD)
            brighten(p.foreground);
        if (p.attr & CELL_BLINK)
            brighten(p.background);
    }
    // A top half gets no line, since the underline belongs to the bottom half.
    p.draw_underline_line = p.line_mode != LINE_DOUBLE_TOP &&
                            (p.force_underline ||
                             (c.underline_style == UNDERLINE_AS_LINE && (p.attr & CELL_UNDERLINE)));
}
