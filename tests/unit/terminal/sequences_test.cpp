// ESC and CSI sequences, attributes and modes.
#include <gtest/gtest.h>

#include "terminal_fixture.h"

namespace {

class SequenceTest : public TerminalTest {};

struct cursor_case {
    const char* bytes;
    int32_t row, col;
};

TEST_F(SequenceTest, CursorMovementWithRegionAndOriginMode)
{
    const cursor_case cases[] = {
        {"\033[10;20r\033[?6h\033[5H", 13, 0},
        {"\033[10;20r\033[?6h\033[30H", 19, 0},
        {"\033[10;20r\033[30H", 23, 0},
        {"\033[10;20r\033[5H\033[99A", 0, 0},    // above the region: free up to row 0
        {"\033[10;20r\033[15H\033[99A", 9, 0},   // inside: held at the top margin
        {"\033[10;20r\033[15H\033[99B", 19, 0},
        {"\033[10;20r\033[22H\033[99B", 23, 0},
        {"\033[3;70H\033[99C", 2, 79},
        {"\033[3;7H\033[99D", 2, 0},
        {"\033[3;7H\033[2E", 4, 0},
        {"\033[3;7H\033[2F", 0, 0},
        {"\033[3;7H\033[12G", 2, 11},
        {"\033[3;7H\033[12`", 2, 11},
        {"\033[3;7H\033[12d", 11, 6},
        {"\033[3;7H\033[2a\033[2e", 4, 8},
        {"\033[5;5H\033[65535;65535H", 23, 79},
        {"\033[99999999999999999999A\033[3;3H", 2, 2},  // digits saturate
        {"\033[2;1r\033[5;5H\033[r", 0, 0},           // DECSTBM resets and homes
        {"\033[5;5H\033[2;1r", 4, 4},                 // a reversed region is refused
        {"\033[5;5H\033[5;5r", 4, 4},                 // so is a one-line region
        {"\033[5;5H\0337\033[H\0338", 4, 4},
        {"\033[5;5H\033[s\033[H\033[u", 4, 4},
    };
    for (const auto& c : cases) {
        make(80, 24);
        feed(c.bytes);
        EXPECT_EQ(term->cursor.row, c.row) << c.bytes + 1;
        EXPECT_EQ(term->cursor.col, c.col) << c.bytes + 1;
    }
}

TEST_F(SequenceTest, EraseDisplayAndLine)
{
    struct erase_case {
        const char* bytes;
        const char* screen;
    } cases[] = {
        {"\033[2;3H\033[J", "abcd\nab\n"},
        {"\033[2;3H\033[1J", "\n   d\nabcd\n"},
        {"\033[2;3H\033[2J", "\n"},
        {"\033[2;3H\033[4J", "abcd\nab d\nabcd\n"},  // an unknown value erases only the cursor cell
        {"\033[2;3H\033[K", "abcd\nab\nabcd\n"},
        {"\033[2;3H\033[1K", "abcd\n   d\nabcd\n"},
        {"\033[2;3H\033[2K", "abcd\n\nabcd\n"},
        {"\033[2;2H\033[2X", "abcd\na  d\nabcd\n"},
        {"\033[2;2H\033[99X", "abcd\na\nabcd\n"},
    };
    for (const auto& c : cases) {
        make(4, 3);
        feed("abcdabcdabcd");
        feed(c.bytes);
        EXPECT_EQ(screen_text(), c.screen) << c.bytes + 1;
    }
}

TEST_F(SequenceTest, ClearScrollbackKeepsTheScreen)
{
    make(4, 2);
    feed("1\r\n2\r\n3\r\n4");
    ASSERT_EQ(terminal_scrollback_count(term), 2);
    feed("\033[3J");
    EXPECT_EQ(terminal_scrollback_count(term), 0);
    EXPECT_EQ(screen_text(), "3\n4\n");
}

TEST_F(SequenceTest, InsertAndDeleteLinesWithinTheRegion)
{
    struct lines_case {
        const char* bytes;
        const char* screen;
    } cases[] = {
        {"\033[2;4r\033[2H\033[L", "0\n\n1\n2\n4\n"},
        {"\033[2;4r\033[2H\033[M", "0\n2\n3\n\n4\n"},
        {"\033[2;4r\033[5H\033[L", "0\n1\n2\n3\n4\n"},  // below the region: nothing
        {"\033[2;4r\033[2H\033[999999L", "0\n\n\n\n4\n"},
        {"\033[2;4r\033[2H\033[999999M", "0\n\n\n\n4\n"},
        {"\033[2;4r\033[2H\033[999999S", "0\n\n\n\n4\n"},
        {"\033[2;4r\033[2H\033[2T", "0\n\n\n1\n4\n"},
        {"\033[2;4r\033[2H\033[S", "0\n2\n3\n\n4\n"},
    };
    for (const auto& c : cases) {
        make(3, 5);
        feed("0\r\n1\r\n2\r\n3\r\n4");
        feed(c.bytes);
        EXPECT_EQ(screen_text(), c.screen) << c.bytes + 1;
        EXPECT_EQ(terminal_scrollback_count(term), 0) << c.bytes + 1;
    }
}

TEST_F(SequenceTest, LineFeedAtTheRegionBottomScrollsOnlyTheRegion)
{
    make(3, 5);
    feed("0\r\n1\r\n2\r\n3\r\n4");
    // Region rows 2-4 (1-based), origin mode: row 3 of the region is its bottom.
    feed("\033[2;4r\033[?6h\033[3;1H\nx\033M\033M\033My");
    // LF scrolled 1 out of the region, x went to its bottom row, and the third
    // reverse index at its top scrolled x out again.
    EXPECT_EQ(screen_text(), "0\n y\n2\n3\n4\n");
    EXPECT_EQ(terminal_scrollback_count(term), 0);  // a region below the top keeps no history
    EXPECT_EQ(term->cursor.row, 1);
}

TEST_F(SequenceTest, HugeCountsDoNotSetTheWork)
{
    make(80, 24, 100000);
    std::string flood;
    for (int i = 0; i < 2000; ++i)
        flood += "\033[65535S\033[65535T\033[65535L\033[65535M\033[65535Z\033[65535@\033[65535P";
    feed(flood);  // a run of n-times loops would take minutes here
    // Each round pushes at most the region twice (SU, and DL at row 0).
    EXPECT_LE(terminal_scrollback_count(term), 2 * 24 * 2000);
}

TEST_F(SequenceTest, ScrollingUpAtTheTopFeedsTheScrollback)
{
    make(3, 3);
    feed("a\r\nb\r\nc\033[2S");
    EXPECT_EQ(terminal_scrollback_count(term), 2);
    EXPECT_EQ(row_text(-2), "a");
    EXPECT_EQ(row_text(-1), "b");
    // Deleting lines at row 0 of the main screen keeps them too.
    make(3, 3);
    feed("a\r\nb\r\nc\033[H\033[M");
    EXPECT_EQ(row_text(-1), "a");
}

TEST_F(SequenceTest, InsertAndDeleteCharactersKeepMarksWithTheirBase)
{
    make(8, 2);
    feed("\033%Gab\xCC\x81" "cde\033[1;1H\033[P");
    EXPECT_EQ(row_text(0), "b\xCC\x81" "cde");
    feed("\033[1;2H\033[2P");
    EXPECT_EQ(row_text(0), "b\xCC\x81" "e");
    feed("\033[1;1H\033[2@");
    EXPECT_EQ(row_text(0), "  b\xCC\x81" "e");
    feed("\033[4hXY");
    EXPECT_EQ(row_text(0), "XY  b\xCC\x81" "e");
}

struct sgr_case {
    const char* params;
    uint32_t attr;
};

TEST_F(SequenceTest, GraphicRendition)
{
    const uint32_t fg_default = COLOUR_DEFAULT_FG, bg_default = COLOUR_DEFAULT_BG << CELL_BG_SHIFT;
    const sgr_case cases[] = {
        {"1", DEFAULT_ATTR | CELL_BOLD},
        {"1;4;5;7", DEFAULT_ATTR | CELL_BOLD | CELL_UNDERLINE | CELL_BLINK | CELL_REVERSE},
        {"1;22", DEFAULT_ATTR},
        {"4;24;5;25;7;27", DEFAULT_ATTR},
        {"21", DEFAULT_ATTR | CELL_UNDERLINE},
        {"31", bg_default | 1},
        {"44", fg_default | (4u << CELL_BG_SHIFT)},
        {"91;102", 9u | (10u << CELL_BG_SHIFT)},
        {"38;5;200", bg_default | 200},
        {"38;5;300", bg_default | 44},
        {"48;5;17", fg_default | (17u << CELL_BG_SHIFT)},
        {"38;5", DEFAULT_ATTR | CELL_BLINK},  // one short: only the 38 is skipped
        {"38;2;1;4", DEFAULT_ATTR | CELL_BOLD | CELL_UNDERLINE},
        {"31;39", DEFAULT_ATTR},
        {"41;49", DEFAULT_ATTR},
        {"1;0", DEFAULT_ATTR},
        {"", DEFAULT_ATTR},
        // Short sequences, read at fixed places, and their near misses (a
        // fourth digit, too many parameters), after a bold that the colours
        // keep and a reset drops.
        {"1m\033[32;47", CELL_BOLD | 2u | (7u << CELL_BG_SHIFT)},
        {"1m\033[38;5;7", CELL_BOLD | bg_default | 7},
        {"1m\033[48;5;255", CELL_BOLD | fg_default | (255u << CELL_BG_SHIFT)},
        {"1m\033[38;5;1000", CELL_BOLD | bg_default | 232},
        {"1m\033[0", DEFAULT_ATTR},
        {"5m\033[1;4", DEFAULT_ATTR | CELL_BLINK | CELL_BOLD | CELL_UNDERLINE},
        {"38;47", fg_default | (7u << CELL_BG_SHIFT)},
        {"39;49", DEFAULT_ATTR},
        {"32;48", 2u | bg_default},
        {"1m\033[0;1;4;32", CELL_BOLD | CELL_UNDERLINE | 2u | bg_default},
        {"1m\033[0031", CELL_BOLD | 1u | bg_default},
    };
    for (const auto& c : cases) {
        make(10, 2);
        feed(std::string("\033[") + c.params + "mx");
        EXPECT_EQ(cell(0, 0).attr, c.attr) << c.params;
    }
    // A marker that no SGR takes makes the sequence match nothing.
    make(10, 2);
    feed("\033[>1mx");
    EXPECT_EQ(cell(0, 0).attr, DEFAULT_ATTR);
}

TEST_F(SequenceTest, ParameterListsKeepTheFirst32)
{
    make(10, 2);
    std::string seq = "\033[";
    for (int i = 0; i < 31; ++i)
        seq += "0;";
    seq += "1";  // the 32nd parameter counts
    for (int i = 0; i < 8; ++i)
        seq += ";4";  // further ones are dropped
    feed(seq + "mx");
    EXPECT_EQ(cell(0, 0).attr, DEFAULT_ATTR | CELL_BOLD);
}

TEST_F(SequenceTest, EraseWithBackgroundColour)
{
    cfg.BCE = 1;
    make(4, 2);
    feed("\033[44;1m\033[2J");
    EXPECT_EQ(cell(1, 3).attr, COLOUR_DEFAULT_FG | (4u << CELL_BG_SHIFT));
}

TEST_F(SequenceTest, TabStops)
{
    make(30, 2);
    feed("\033[3g\033[1;5H\033H\033[1;12H\033H\033[1;1H\tA\tB\tC");
    EXPECT_EQ(row_text(0), "    A      B                 C");
    feed("\033[1;12H\033[0g\033[1;1H\t\t");
    EXPECT_EQ(term->cursor.col, 29);
    make(30, 2);
    feed("\033[1;30H\033[2Z");
    EXPECT_EQ(term->cursor.col, 16);
}

TEST_F(SequenceTest, AlignmentTestFillsTheScreen)
{
    make(3, 2);
    feed("\033#6ab\033#8");
    EXPECT_EQ(screen_text(), "EEE\nEEE\n");
    EXPECT_EQ(line_attr(0), 0);
    feed("\033#3");
    EXPECT_EQ(line_attr(0), LINE_DOUBLE_TOP);
}

TEST_F(SequenceTest, AlternateScreens)
{
    make(10, 3);
    feed("main\033[2;3H\033[?1049halt");
    EXPECT_EQ(row_text(0), "");
    EXPECT_EQ(row_text(1), "  alt");
    feed("\033[?1049l");
    EXPECT_EQ(row_text(0), "main");
    EXPECT_EQ(term->cursor.row, 1);
    EXPECT_EQ(term->cursor.col, 2);

    // 47 keeps each screen's own cursor; the alternate one is not cleared.
    make(10, 3);
    feed("\033[?47hA\033[?47l\033[2;1Hm\033[?47h");
    EXPECT_EQ(row_text(0), "A");
    EXPECT_EQ(term->cursor.col, 1);

    // 1047 clears on entry and leaves the cursor where it was on the alternate screen.
    make(10, 3);
    feed("\033[?1047hx\033[?1047l\033[3;1H\033[?1047h");
    EXPECT_EQ(screen_text(), "\n");
    EXPECT_EQ(term->cursor.row, 2);

    cfg.NoAltScreen = 1;
    make(10, 3);
    feed("main\033[?1049hx");
    EXPECT_EQ(row_text(0), "mainx");
}

TEST_F(SequenceTest, ModesReachTheirFlagsAndTheFrontEnd)
{
    make(10, 3);
    feed("\033[?1h\033[?25l\033[?1000h\033[20h\033[?8l\033=");
    EXPECT_EQ(term->modes.app_cursor_keys, 1);
    EXPECT_EQ(term->modes.cursor_visible, 0);
    EXPECT_EQ(term->modes.mouse_reporting, 1);
    EXPECT_EQ(term->modes.newline_mode, 1);
    EXPECT_EQ(term->modes.no_auto_repeat, 1);
    EXPECT_EQ(term->modes.app_keypad, 1);
    feed("\033[?1002h\033[?1002l\033[12l\033[?10h");
    EXPECT_EQ(term->modes.local_echo, 1);
    EXPECT_EQ(term->modes.local_edit, 1);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"mouse 1", "mouse 2", "mouse 0", "ldisc modes", "ldisc modes"}));
}

TEST_F(SequenceTest, ColumnModeResizesClearsAndHomes)
{
    make(10, 3);
    feed("abc\033[2;5r\033[?3h");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"resize 132x3"}));
    EXPECT_EQ(screen_text(), "\n");
    EXPECT_EQ(term->cursor.region_bottom, 2);
    feed("\033c");
    EXPECT_EQ(rec.events.back(), "resize 80x3");
    cfg.NoRemoteResize = 1;
    make(10, 3);
    feed("abc\033[?3h");
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(screen_text(), "\n");
}

TEST_F(SequenceTest, CompatibilityLevelGatesSequences)
{
    make(10, 3);
    feed("\033[42\"p\033[2;2H");  // level 42 keeps only ESC and SCO
    EXPECT_EQ(term->cursor.row, 1);
    feed("\0337\033[H\0338");  // ESC 7 and 8 are gated off
    EXPECT_EQ(term->cursor.row, 0);
    feed("\033[\"p\0337");
    EXPECT_EQ(term->parser.compat_mask, 0xFFFFu);
    feed("\033[50;1;2\"p\033[c");
    EXPECT_EQ(rec.replies, "\033[?1;2c");
    feed("\033c\033[c");  // survives a reset
    EXPECT_EQ(rec.replies, "\033[?1;2c\033[?1;2c");
}

}  // namespace
