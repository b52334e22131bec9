/*
 * Checks how a run of terminal text is turned into a drawing plan: its rectangle and clipping, its
 * colours, its font variant and the characters finally drawn. Planning takes two steps, and the
 * helper here runs both: the first works out position, colours and the wanted variant, the second
 * settles the plan for the variant that is really at hand. Tests of a missing font or of rewritten
 * text call the steps themselves. Each test changes its own copy of one common context.
 */
#include <gtest/gtest.h>

#include <string>

#include "session/text_style.h"
#include "terminal/screen_line.h"

namespace {

// With these numbers the text area ends at pixel 1 + 80 * 8 = 641, which the clipping and
// double-width tests count on.
text_run_context context()
{
    text_run_context c;
    c.cell_width = 8;
    c.cell_height = 15;
    c.margin_left = 1;
    c.margin_top = 1;
    c.columns = 80;
    c.bold_style = BOLD_AS_COLOUR;
    c.underline_style = UNDERLINE_AS_FONT;
    c.horizontal_line = 0x2500;
    return c;
}

uint32_t colours(uint32_t fg, uint32_t bg)
{
    return fg | (bg << CELL_BG_SHIFT);
}

// The text is taken by value because planning may rewrite the characters in place. Finishing with
// the plan's own variant and false stands for a font that was found.
text_run_plan plan(const text_run_context& c, uint32_t attr, int line_attr = 0, int col = 2, int row = 3,
                   std::wstring text = L"ab")
{
    text_run_plan p = text_run_make_plan(c, col, row, text.data(), int32_t(text.size()), attr, line_attr, 12);
    text_run_finish(c, p, p.variant, false);
    return p;
}

TEST(SessionTextStyle, GeometryAndClip)
{
    text_run_plan p = plan(context(), colours(7, 0));
    EXPECT_EQ(p.x, 2 * 8 + 1);
    EXPECT_EQ(p.y, 3 * 15 + 1);
    EXPECT_EQ(p.clip_right, p.x + 2 * 8);
    EXPECT_EQ(p.clip_bottom, p.y + 15);
    // A run reaching past the last column is clipped at the text area.
    std::wstring long_text(10, L'x');
    // Ten cells from column 75 would end at 601 + 80 = 681, so the clip has to come back to 641.
    text_run_plan edge = plan(context(), colours(7, 0), 0, 75, 0, long_text);
    EXPECT_EQ(edge.clip_right, 1 + 8 * 80);
}

TEST(SessionTextStyle, BoldBlinkReverseAsColour)
{
    struct {
        uint32_t attr;
        int fg, bg;
    } cases[] = {
        {colours(1, 0) | CELL_BOLD, 9, 0},          // bold red is bright red
        {colours(9, 0) | CELL_BOLD, 9, 0},          // and stays bright, never a cube colour
        {colours(256, 258) | CELL_BOLD, 257, 258},  // bold default foreground
        {colours(256, 258) | CELL_BLINK, 256, 259}, // blink brightens the background
        {colours(2, 5) | CELL_REVERSE, 5, 2},
        {colours(2, 5) | CELL_REVERSE | CELL_BOLD, 13, 2},  // swapped first, then brightened
    };
    // In the last case 5 becomes 13 after the swap; brightening first would have put 2 + 8 = 10
    // into the background instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr);
        text_run_plan p = plan(context(), c.attr);
        EXPECT_EQ(p.foreground, c.fg);
        EXPECT_EQ(p.background, c.bg);
    }
}

TEST(SessionTextStyle, BoldAndUnderlineAsFontChooseVariants)
{
    text_run_context c = context();
    c.bold_style = BOLD_AS_FONT;
    EXPECT_EQ(plan(c, colours(1, 0) | CELL_BOLD | CELL_UNDERLINE).variant, FV_BOLD | FV_UNDERLINE);
    // Bold shown by the font must leave the colour alone, so 1 does not become 9.
    EXPECT_EQ(plan(c, colours(1, 0) | CELL_BOLD).foreground, 1);
    EXPECT_EQ(plan(c, colours(7, 0), LINE_DOUBLE_WIDTH).variant, FV_WIDE);
    EXPECT_EQ(plan(c, colours(7, 0), LINE_DOUBLE_TOP).variant, FV_WIDE | FV_HIGH);
    EXPECT_EQ(plan(c, colours(7, 0) | CELL_NARROW).variant, FV_NARROW);
    EXPECT_EQ(plan(c, colours(7, 0), 0, 0, 0, std::wstring(L"\xF0C4")).variant, FV_OEM);
    // The font of poor man's line drawing stays normal size.
    c.font_vt_mode = 3;
    EXPECT_EQ(plan(c, colours(7, 0), LINE_DOUBLE_TOP).variant, 0);
}

TEST(SessionTextStyle, MissingUnderlineFontDrawsALine)
{
    text_run_context c = context();
    std::wstring text = L"a";
    text_run_plan p = text_run_make_plan(c, 0, 0, text.data(), 1, colours(7, 0) | CELL_UNDERLINE, 0, 12);
    EXPECT_EQ(p.variant, FV_UNDERLINE);
    // The fallback variant has lost its underline, so the plan must ask for a drawn line, 12
    // pixels below the top of the cell.
    text_run_finish(c, p, text_run_fallback_variant(p.variant), true);
    EXPECT_EQ(p.variant, 0);
    EXPECT_TRUE(p.draw_underline_line);
    EXPECT_EQ(p.underline_y, 1 + 12);
}

TEST(SessionTextStyle, DoubleSizeLines)
{
    // A doubled cell is 16 pixels wide, so columns 0 to 39 fill the 640 pixels and column 40 is
    // the first one out of sight.
    text_run_context c = context();
    // The right half of a double-width line is not drawn.
    EXPECT_TRUE(plan(c, colours(7, 0), LINE_DOUBLE_WIDTH, 40).skip);
    text_run_plan p = plan(c, colours(7, 0), LINE_DOUBLE_WIDTH, 3);
    EXPECT_FALSE(p.skip);
    EXPECT_EQ(p.cell_step, 16);
    EXPECT_EQ(p.x, 3 * 16 + 1);
    // The bottom half is drawn one cell higher; no underline on a top half.
    text_run_plan bottom = plan(c, colours(7, 0), LINE_DOUBLE_BOTTOM);
    EXPECT_EQ(bottom.text_y, bottom.y - 15);
    text_run_plan top = plan(c, colours(7, 0) | CELL_UNDERLINE, LINE_DOUBLE_TOP);
    // The plan is finished a second time, now as if the underlined font were missing, since that
    // is the case that would otherwise draw a line.
    text_run_finish(c, top, 0, true);
    EXPECT_FALSE(top.draw_underline_line);
}

TEST(SessionTextStyle, ScanLinesPagesAndTheBlockCursor)
{
    text_run_context c = context();
    std::wstring scan = L"\x23BD";
    text_run_plan p = text_run_make_plan(c, 0, 0, scan.data(), 1, colours(7, 0) | CELL_UNDERLINE, 0, 12);
    EXPECT_EQ(p.text_y - p.y, 2 * 15 / 5);  // scan line 9 in a 15-pixel font: 6 pixels down
    EXPECT_EQ(scan[0], L'\x2500');
    EXPECT_TRUE(p.force_underline);

    std::wstring page = L"\xD912\xD913";
    // The buffer is passed directly so that the replacement can be seen in the caller's string,
    // which keeps its length.
    text_run_make_plan(c, 0, 0, page.data(), 2, colours(7, 0), 0, 12);
    EXPECT_EQ(page, std::wstring(L"\xFFFD\xFFFD"));

    // The active block cursor overrides both the cell's colours and its reverse flag.
    text_run_plan cursor = plan(c, colours(1, 4) | CELL_REVERSE | DRAW_CURSOR_ACTIVE);
    EXPECT_EQ(cursor.foreground, 260);
    EXPECT_EQ(cursor.background, 261);
    c.cursor_type = 1;  // an underline cursor keeps the cell's colours
    EXPECT_EQ(plan(c, colours(1, 4) | DRAW_CURSOR_ACTIVE).foreground, 1);
}

}  // namespace
