/*
 * Simulates mouse input on a small terminal and checks the selection, the clipboard text and the
 * bytes reported to the host. Tests feed output to fill the screen, send button events through
 * terminal_handle_mouse, then compare what the drawing recorder in draw or the reply recorder in
 * rec collected. Rows count from the top of the live screen, so scrollback rows are negative. A
 * test that needs another size or setting calls make() again, which replaces the terminal, so
 * settings in cfg are changed before that call and fields of term after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "display_fixture.h"
#include "terminal/selection.h"

namespace {

class SelectionTest : public Term2Test {
protected:
    void SetUp() override
    {
        Term2Test::SetUp();
        make(10, 5, 20);
    }
    void mouse(int32_t button, int32_t action, int32_t col, int32_t row, bool shift = false, bool alt = false)
    {
        // The terminal takes both the raw button number and the action it stands for. MouseReports
        // bypasses this helper because it pairs raw button 3 with MOUSE_EXTEND, not MOUSE_PASTE.
        terminal_handle_mouse(term, button == MOUSE_SELECT ? 1 : button == MOUSE_PASTE ? 3 : 2, button, action, col,
                              row, shift, false, alt);
    }
    // Both end cells belong to the selection: columns 2 to 6 of "hello world" copy the five
    // characters "llo w". The drag is needed, as a click and release on one cell select nothing.
    std::string select(int32_t c0, int32_t r0, int32_t c1, int32_t r1)
    {
        mouse(MOUSE_SELECT, MOUSE_CLICK, c0, r0);
        mouse(MOUSE_SELECT, MOUSE_DRAG, c1, r1);
        mouse(MOUSE_SELECT, MOUSE_RELEASE, c1, r1);
        return copied_text();
    }
};

TEST_F(SelectionTest, CopyTextRules)
{
    struct {
        const char* name;
        const char* output;
        int32_t c0, r0, c1, r1;
        const char* copied;
    } cases[] = {
        {"trailing blanks dropped, CR LF added", "ab\r\ncd", 0, 0, 9, 0, "ab\r\n"},
        {"two rows", "ab\r\ncd", 0, 0, 1, 1, "ab\r\ncd"},
        {"wrapped row copies no line break", "abcdefghijkl", 0, 0, 1, 1, "abcdefghijkl"},
        {"inside a row", "hello world", 2, 0, 6, 0, "llo w"},
        {"blanks inside kept", "a  b", 0, 0, 3, 0, "a  b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new terminal for each case keeps text and selection from the case before out of the
        // result.
        make(10, 5, 20);
        feed(c.output);
        // Copied text carries its terminating NUL, so the expected string needs one appended. In
        // the wrapped case, a to j fill the ten columns of row 0 and "kl" lands in columns 0 and 1
        // of row 1.
        EXPECT_EQ(select(c.c0, c.r0, c.c1, c.r1), std::string(c.copied) + '\0');
        EXPECT_EQ(term->selection.state, SELECTION_SELECTED);
    }
}

TEST_F(SelectionTest, ClickWithoutMovingSelectsAndCopiesNothing)
{
    feed("abc");
    mouse(MOUSE_SELECT, MOUSE_CLICK, 1, 0);
    mouse(MOUSE_SELECT, MOUSE_RELEASE, 1, 0);
    EXPECT_EQ(term->selection.state, SELECTION_NONE);
    EXPECT_EQ(draw.copies, 0);
}

TEST_F(SelectionTest, DoubleClickSelectsWordsAcrossWrappedRows)
{
    feed("one twothree four");  // "twothree" wraps from row 0 into row 1
    // Column 5 is the "w": the word starts at column 4, runs to the edge at column 9 and goes on
    // with "ee" in row 1.
    mouse(MOUSE_SELECT, MOUSE_DOUBLE_CLICK, 5, 0);
    mouse(MOUSE_SELECT, MOUSE_RELEASE, 5, 0);
    EXPECT_EQ(copied_text(), std::string("twothree") + '\0');

    make(10, 5, 20);
    // Here CR LF ends row 0 after "two", so the word must stop there and not join "three".
    feed("one two\r\nthree");
    mouse(MOUSE_SELECT, MOUSE_DOUBLE_CLICK, 5, 0);
    mouse(MOUSE_SELECT, MOUSE_RELEASE, 5, 0);
    EXPECT_EQ(copied_text(), std::string("two") + '\0');
}

TEST_F(SelectionTest, TripleClickSelectsTheLine)
{
    feed("a b c\r\nnext");
    mouse(MOUSE_SELECT, MOUSE_TRIPLE_CLICK, 2, 0);
    mouse(MOUSE_SELECT, MOUSE_RELEASE, 2, 0);
    // The whole row is taken whichever column was clicked, and its line break comes with it.
    EXPECT_EQ(copied_text(), std::string("a b c\r\n") + '\0');
}

TEST_F(SelectionTest, RectangularSelectionWithAlt)
{
    feed("abcd\r\nefgh\r\nijkl");
    mouse(MOUSE_SELECT, MOUSE_CLICK, 1, 0, false, true);
    // With alt held, the two corners bound columns 1 to 2 in each of rows 0 to 2. Without it, the
    // same drag would run on through the row ends.
    mouse(MOUSE_SELECT, MOUSE_DRAG, 2, 2, false, true);
    mouse(MOUSE_SELECT, MOUSE_RELEASE, 2, 2, false, true);
    EXPECT_EQ(copied_text(), std::string("bc\r\nfg\r\njk") + '\0');
}

TEST_F(SelectionTest, PointsOutsideTheWindowAreClamped)
{
    feed("0123456789abcdefghij");
    // Column -1 of row 1 is the last column of row 0.
    mouse(MOUSE_SELECT, MOUSE_CLICK, -1, 1);
    EXPECT_EQ(term->selection.anchor.row, 0);
    EXPECT_EQ(term->selection.anchor.col, 9);

    // A drag above the top row scrolls the view back and selects from the top.
    make(10, 3, 20);
    // Five lines in three rows leave l0 at row -2 and l1 at row -1, with l3 at row 1, where the
    // click lands.
    feed("l0\r\nl1\r\nl2\r\nl3\r\nl4");
    ASSERT_EQ(terminal_scrollback_count(term), 2);
    mouse(MOUSE_SELECT, MOUSE_CLICK, 1, 1);
    mouse(MOUSE_SELECT, MOUSE_DRAG, 0, -1);
    EXPECT_EQ(term->screens.view_top, -1);
    EXPECT_EQ(term->selection.start.row, -1);
    // Each drag event above the window scrolls by one row, so a second one at the same point is
    // needed to reach l0.
    mouse(MOUSE_SELECT, MOUSE_DRAG, 0, -1);
    EXPECT_EQ(term->screens.view_top, -2);
    // With the view at -2, window row 0 is buffer row -2. The release therefore ends on l0, while
    // the anchor stays on the second character of l3.
    mouse(MOUSE_SELECT, MOUSE_RELEASE, 0, 0);
    EXPECT_EQ(copied_text(), std::string("l0\r\nl1\r\nl2\r\nl3") + '\0');
}

TEST_F(SelectionTest, ExtendMovesTheNearerEnd)
{
    feed("abcdefgh");
    select(1, 0, 6, 0);
    ASSERT_EQ(copied_text(), std::string("bcdefg") + '\0');
    // The selection covers columns 1 to 6. Column 2 is one cell from the start and four from the
    // end.
    mouse(MOUSE_EXTEND, MOUSE_CLICK, 2, 0);  // nearer the start: the start moves
    mouse(MOUSE_EXTEND, MOUSE_RELEASE, 2, 0);
    EXPECT_EQ(copied_text(), std::string("cdefg") + '\0');
}

TEST_F(SelectionTest, ShowingAnEndScrollsItHalfAScreenDown)
{
    make(10, 3, 20);
    for (int i = 0; i < 10; ++i)
        feed("l" + std::to_string(i) + "\r\n");
    // The last CR LF puts the cursor on an eleventh line; eleven lines less three visible rows
    // make eight.
    ASSERT_EQ(terminal_scrollback_count(term), 8);
    term->selection.state = SELECTION_SELECTED;
    term->selection.start = {-5, 0};
    term->selection.end = {-4, 3};
    // The second argument picks the end to show, 0 for the start and 1 for the other. Half of
    // three rows rounds down to one, so row -5 is shown with the view at -6.
    terminal_show_selection_end(term, 0);
    EXPECT_EQ(term->screens.view_top, -6);
    terminal_show_selection_end(term, 1);
    EXPECT_EQ(term->screens.view_top, -5);
    term->selection.start = {-8, 0};
    terminal_show_selection_end(term, 0);
    EXPECT_EQ(term->screens.view_top, -8);  // no further back than the scrollback reaches
}

TEST_F(SelectionTest, PasteButtonStartsAClipboardFetch)
{
    mouse(MOUSE_PASTE, MOUSE_CLICK, 0, 0);
    EXPECT_EQ(draw.fetches, 1);
}

TEST_F(SelectionTest, CopyAllGrowsPastTheFirstBuffer)
{
    // The 200 lines of scrollback hold what leaves the 24 rows, so none of the 100 lines is lost.
    // At 79 characters a line stays short of the 80 columns and does not wrap.
    make(80, 24, 200);
    std::string line(79, 'x');
    for (int i = 0; i < 100; ++i)
        feed(line + "\r\n");
    terminal_copy_whole_buffer(term);
    // 100 rows of 79 characters and CR LF, then the terminator.
    EXPECT_EQ(draw.copied.size(), 100u * 81 + 1);
    // Attributes run parallel to the characters, one for each, the terminator included.
    EXPECT_EQ(draw.copied_attrs.size(), draw.copied.size());
    EXPECT_EQ(draw.copied.back(), u'\0');
}

TEST_F(SelectionTest, MouseReports)
{
    // A report is ESC [ M and three bytes: button code plus 32, then column and row, each plus 33.
    // Shift with raw button 3 at column 2, row 1 gives 32 + 2 + 4 = 38 "&", then 35 "#" and 34 the
    // double quote. A drag adds 32 to the button and a release sends code 3.
    struct {
        const char* name;
        int32_t mode, override_setting;
        std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t, bool>> events;  // raw, action, col, row, shift
        std::string sent;
    } cases[] = {
        {"left click at the top left", 1, 0, {{1, MOUSE_CLICK, 0, 0, false}}, "\033[M !!"},
        {"drags unreported in mode 1", 1, 0, {{1, MOUSE_CLICK, 0, 0, false}, {1, MOUSE_DRAG, 1, 0, false}},
         "\033[M !!"},
        {"drags reported in mode 2", 2, 0, {{1, MOUSE_DRAG, 1, 0, false}}, "\033[M@\"!"},
        {"a second press is not repeated", 1, 0, {{1, MOUSE_CLICK, 0, 0, false}, {1, MOUSE_CLICK, 0, 0, false}},
         "\033[M !!"},
        {"release", 1, 0, {{1, MOUSE_CLICK, 0, 0, false}, {1, MOUSE_RELEASE, 0, 0, false}}, "\033[M !!\033[M#!!"},
        {"shift adds 4", 1, 0, {{3, MOUSE_CLICK, 2, 1, true}}, "\033[M&#\""},
        {"shift with the override selects", 1, 1, {{1, MOUSE_CLICK, 0, 0, true}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.MouseOverride = c.override_setting;
        make(10, 5, 20);
        term->modes.mouse_reporting = c.mode;
        for (const auto& [raw, action, col, row, shift] : c.events)
            terminal_handle_mouse(term, raw, raw == 1 ? MOUSE_SELECT : MOUSE_EXTEND, action, col, row, shift, false,
                                  false);
        EXPECT_EQ(rec.replies, c.sent);
    }
}

TEST_F(SelectionTest, MouseReportCoordinatesStopAtTheEdgeOfTheirByte)
{
    make(300, 5, 20);
    term->modes.mouse_reporting = 1;
    // Column 250 would need the value 283, which does not fit in a byte, so 255 is sent. Index 4
    // is the column, after ESC [ M and the button.
    terminal_handle_mouse(term, 1, MOUSE_SELECT, MOUSE_CLICK, 250, 0, false, false, false);
    ASSERT_EQ(rec.replies.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(rec.replies[4]), 255);
}

TEST(WordClass, FixedTableAboveAscii)
{
    terminal_state term{};
    // Giving "a" a class of its own shows that ASCII is looked up in this table, while the higher
    // characters below get their classes without an entry being set here.
    for (int i = 0; i < 128; ++i)
        term.selection.word_classes[i] = static_cast<int16_t>(i == 'a' ? 2 : 1);
    struct {
        uint32_t c;
        int32_t cls;
    } cases[] = {{'a', 2}, {'-', 1}, {0x00A0, 0}, {0x00D7, 1}, {0x00E9, 2}, {0x2075, 2}, {0x2085, 2},
                 {0x2500, 1}, {0x3000, 0}, {0x4E00, 3}, {0xAC00, 3}, {0xFFFF, 0}, {0x1F600, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(terminal_word_class(&term, c.c), c.cls) << std::hex << c.c;
}

}  // namespace

namespace {

// Sets up a double-byte code page whose font cells hold raw bytes as 0xF100 plus the byte, so that
// copying has to join two cells into one character.
class DoubleByteCopyTest : public SelectionTest {
protected:
    void SetUp() override
    {
        SelectionTest::SetUp();
        std::memset(static_cast<void*>(&tables), 0, sizeof tables);
        tables.font_codepage = 932;
        for (int b = 0; b < 256; ++b) {
            tables.line_table[b] = static_cast<uint16_t>(b);
            tables.font_table[b] = static_cast<uint16_t>(0xF100 | b);  // the font shows its own bytes
        }
        // The base SetUp has to run first, because it creates the terminal that receives this
        // pointer. The terminal refers to the fixture's own tables, and TearDown detaches them
        // before the base cleans up.
        term->charsets = &tables;
    }
    void TearDown() override
    {
        term->charsets = nullptr;
        SelectionTest::TearDown();
    }
    void put(int32_t row, int32_t col, uint32_t c)
    {
        // Writes the character straight into the cell, so no decoding of received bytes gets in
        // between. The line fetched here has to be released again.
        screen_line* line = terminal_line_at(term, row, 0, false);
        line->cells[col].chr = c;
        screen_line_release(line);
    }
    charset_tables tables;
};

TEST_F(DoubleByteCopyTest, LeadBytePairsDecodeAndNeverReachPastTheRow)
{
    put(0, 0, 0xF182);  // a cp932 lead byte and its trail: one character
    put(0, 1, 0xF1A0);
    put(0, 9, 0xF182);  // a lead byte in the last cell: its trail is not in this row
    put(1, 0, 0xF1A0);
    // End column 10 is one past the last cell, so the lead byte in column 9 is in the range.
    // Reading on from it would meet the trail byte at the start of row 1 and produce a second
    // U+3042.
    terminal_copy_range(term, 0, 0, 0, 10, false, false);
    ASSERT_GE(draw.copied.size(), 2u);
    EXPECT_EQ(draw.copied[0], u'\u3042');
    // The last cell's byte is decoded on its own (the row ends there), and
    // nothing of row 1 joins it.
    EXPECT_EQ(std::count(draw.copied.begin(), draw.copied.end(), u'\u3042'), 1);
}

}  // namespace
