// Resizing, the scrollback, erasing into it, and the terminal's life cycle.
#include <gtest/gtest.h>

#include "foundation/misc.h"
#include "terminal_fixture.h"

namespace {

// Mind the argument order in these tests: make takes columns before rows, terminal_resize takes
// rows before columns, and the scrollback limit comes last in both.
class ScreenOpsTest : public TerminalTest {};

// No line break follows the last number, so as many numbers as there are rows fill the screen
// without scrolling it.
std::string numbered_lines(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; ++i)
        s += (i > from ? "\r\n" : "") + std::to_string(i);
    return s;
}

TEST_F(ScreenOpsTest, ShrinkWithTheCursorAtTheBottomPushesLinesIntoHistory)
{
    make(10, 24);
    feed(numbered_lines(1, 24));
    // The cursor is on row 23, so the four rows that must go are taken from the top: 1 to 4 enter
    // the history and the cursor moves to row 19. Growing again reverses both.
    terminal_resize(term, 20, 10, 200);
    EXPECT_EQ(terminal_scrollback_count(term), 4);
    EXPECT_EQ(row_text(0), "5");
    EXPECT_EQ(term->cursor.row, 19);
    terminal_resize(term, 24, 10, 200);
    EXPECT_EQ(terminal_scrollback_count(term), 0);
    EXPECT_EQ(row_text(0), "1");
    EXPECT_EQ(term->cursor.row, 23);
}

TEST_F(ScreenOpsTest, ShrinkWithTheCursorNearTheTopDropsBottomLines)
{
    make(10, 6);
    feed("top\033[6;1Hbottom\033[1;1H");
    // With the cursor on row 0, the rows below it are cut instead. They do not enter the history,
    // so growing back cannot restore "bottom".
    terminal_resize(term, 3, 10, 200);
    EXPECT_EQ(terminal_scrollback_count(term), 0);
    EXPECT_EQ(row_text(0), "top");
    terminal_resize(term, 6, 10, 200);
    EXPECT_EQ(screen_text(), "top\n");
}

TEST_F(ScreenOpsTest, ScrolledOffLinesComeBackWhenTheWindowGrows)
{
    make(10, 3);
    feed(numbered_lines(1, 5));
    terminal_resize(term, 5, 10, 200);
    EXPECT_EQ(screen_text(), "1\n2\n3\n4\n5\n");
    // ...until the screen is erased from its first line.
    make(10, 3);
    feed(numbered_lines(1, 5) + "\033[2J\033[H");
    terminal_resize(term, 5, 10, 200);
    EXPECT_EQ(row_text(0), "");
    EXPECT_EQ(terminal_scrollback_count(term), 2);
}

TEST_F(ScreenOpsTest, WidthChangesKeepText)
{
    make(10, 3);
    feed("0123456789");
    terminal_resize(term, 3, 4, 200);
    EXPECT_EQ(row_text(0), "0123");
    terminal_resize(term, 3, 12, 200);
    EXPECT_EQ(row_text(0), "0123");  // the cut columns are gone
    feed("\033[1;5Hx\033[1;12Hz");
    EXPECT_EQ(row_text(0), "0123x      z");
    // Narrowing to 4 columns cut off the stop at column 8; widening has to set it again.
    EXPECT_EQ(term->screens.tab_stops[8], 1);
}

TEST_F(ScreenOpsTest, FullScrollbackDropsTheOldestAndTheViewFollowsItsText)
{
    make(10, 2, 5);
    feed(numbered_lines(1, 7));
    EXPECT_EQ(terminal_scrollback_count(term), 5);
    // The history holds 1 to 5, so a view top of -2 shows "4". When 8 arrives, 1 is dropped and
    // "4" moves to -3, and the view moves with it. After 11 the history holds 5 to 9 and "4" is
    // gone, so the view rests at -5.
    terminal_scroll_view(term, SCROLL_FROM_VIEW, -2);
    ASSERT_EQ(term->screens.view_top, -2);
    feed("\r\n8");
    EXPECT_EQ(term->screens.view_top, -3);
    EXPECT_EQ(row_text(-5), "2");
    feed("\r\n9\r\n10\r\n11");
    EXPECT_EQ(term->screens.view_top, -5);  // stops at the oldest kept line
    EXPECT_EQ(row_text(-5), "5");
}

// Scrolls of the whole screen and of regions, up and down, by line feeds,
// reverse index and CSI S and T, with the scrollback full and read in
// between, leave every row and the history in order; so do a screen switch
// and a resize after them.
TEST_F(ScreenOpsTest, ScrollsOfScreenAndRegionsKeepRowsAndHistoryInOrder)
{
    make(10, 5, 20);
    // Joins the history from oldest to newest with a space after each row, so an empty row shows
    // up as an extra space.
    auto history = [&] {
        std::string all;
        for (int32_t r = -terminal_scrollback_count(term); r < 0; ++r)
            all += row_text(r) + " ";
        return all;
    };
    feed(numbered_lines(1, 100));
    EXPECT_EQ(screen_text(), "96\n97\n98\n99\n100\n");
    EXPECT_EQ(row_text(-20), "76");
    EXPECT_EQ(row_text(-1), "95");
    // A region of rows 2 to 4: its own scrolls keep the history as it is.
    feed("\033[2;4r\033[4;1H\r\nA\r\nB");
    EXPECT_EQ(screen_text(), "96\n99\nA\nB\n100\n");
    // Reverse index on the region's top row pushes its contents down, and B falls out at the
    // bottom.
    feed("\033[2;1H\033M");
    EXPECT_EQ(screen_text(), "96\n\n99\nA\n100\n");
    feed("\033[2T");
    EXPECT_EQ(screen_text(), "96\n\n\n\n100\n");
    feed("\033[1S");
    EXPECT_EQ(screen_text(), "96\n\n\n\n100\n");
    EXPECT_EQ(row_text(-1), "95");
    // The whole screen again: its top rows join the history.
    feed("\033[r\033[5;1H\r\nX\r\nY");
    EXPECT_EQ(screen_text(), "\n\n100\nX\nY\n");
    EXPECT_EQ(history(), "78 79 80 81 82 83 84 85 86 87 88 89 90 91 92 93 94 95 96  ");
    feed("\033[2S");
    EXPECT_EQ(screen_text(), "100\nX\nY\n");
    // Scrolling down at the top inserts blank rows; it does not fetch rows back from the history,
    // as growing the window does.
    feed("\033[1;1H\033M\033M");
    EXPECT_EQ(screen_text(), "\n\n100\nX\nY\n");
    feed("\033[?1049h" + numbered_lines(1, 7) + "\033[?1049l");
    EXPECT_EQ(screen_text(), "\n\n100\nX\nY\n");
    // Thirty lines leave 126 to 130 on the screen and 106 to 125 in the 20 rows of history.
    feed("\033[5;1H\r\n" + numbered_lines(101, 130));
    EXPECT_EQ(screen_text(), "126\n127\n128\n129\n130\n");
    EXPECT_EQ(row_text(-20), "106");
    terminal_resize(term, 3, 10, 20);
    EXPECT_EQ(screen_text(), "128\n129\n130\n");
    EXPECT_EQ(row_text(-1), "127");
    feed("\r\n131");
    EXPECT_EQ(screen_text(), "129\n130\n131\n");
    terminal_resize(term, 5, 10, 20);
    EXPECT_EQ(screen_text(), "127\n128\n129\n130\n131\n");
}

TEST_F(ScreenOpsTest, NoScrollbackKeepsNothing)
{
    // Erasing into the scrollback is switched on so that the erase, too, meets a limit of zero.
    cfg.EraseToScrollback = 1;
    make(10, 2, 0);
    feed(numbered_lines(1, 5) + "\033[2J");
    EXPECT_EQ(terminal_scrollback_count(term), 0);
    EXPECT_EQ(screen_text(), "\n");
}

TEST_F(ScreenOpsTest, EraseToScrollbackMovesExactlyTheUsedLines)
{
    cfg.EraseToScrollback = 1;
    make(10, 6);
    // Three of the six rows are used, and the blank ones below them must not be saved.
    feed("a\r\nb\r\nc\033[2J");
    EXPECT_EQ(terminal_scrollback_count(term), 3);
    EXPECT_EQ(row_text(-3), "a");
    EXPECT_EQ(row_text(-1), "c");
    EXPECT_EQ(screen_text(), "\n");
    // ESC c does the same before it clears.
    feed("\033[Hd\033c");
    EXPECT_EQ(terminal_scrollback_count(term), 4);
    EXPECT_EQ(row_text(-1), "d");
}

TEST_F(ScreenOpsTest, AlternateScreenHistoryRows)
{
    cfg.EraseToScrollback = 1;
    make(10, 3);
    feed("1\r\n2\r\n3\r\n4\033[?1049h");
    // The main screen's used lines sit above the scrollback while the
    // alternate screen is shown.
    EXPECT_EQ(terminal_scrollback_count(term), 1 + 3);
    EXPECT_EQ(row_text(-1), "4");
    EXPECT_EQ(row_text(-4), "1");
}

TEST_F(ScreenOpsTest, ResizeOnTheAlternateScreenKeepsItShownButEmpty)
{
    make(10, 3);
    feed("main\033[?1049halt");
    // Resizing discards "alt" but stays on the alternate screen, and the main screen's text must
    // survive underneath.
    terminal_resize(term, 4, 12, 200);
    EXPECT_EQ(term->screens.using_alternate, 1);
    EXPECT_EQ(screen_text(), "\n");
    feed("\033[?1049l");
    EXPECT_EQ(row_text(0), "main");
}

TEST_F(ScreenOpsTest, ResizeCallbackOncePerChange)
{
    make(10, 3);
    int calls = 0;
    // Setting the callback reports the current size at once, which is the first call. A resize to
    // the same size adds none.
    terminal_set_resize_callback(
        term, [](void* ctx, int32_t, int32_t) { ++*static_cast<int*>(ctx); }, &calls);
    EXPECT_EQ(calls, 1);
    terminal_resize(term, 3, 10, 200);
    EXPECT_EQ(calls, 1);
    terminal_resize(term, 4, 10, 200);
    EXPECT_EQ(calls, 2);
}

TEST_F(ScreenOpsTest, ScrollBarFollowsTheHistory)
{
    std::vector<std::string> updates;
    // The operation is a plain function pointer, so its lambda cannot capture; a static pointer
    // gives it access to the local vector.
    static std::vector<std::string>* sink;
    sink = &updates;
    frontend_operations ops = recording_frontend();
    ops.scrollbar_update = [](int32_t total, int32_t pos, int32_t page) {
        sink->push_back(std::to_string(total) + "/" + std::to_string(pos) + "/" + std::to_string(page));
    };
    make(10, 2);
    frontend_install(&ops);
    feed(numbered_lines(1, 4));
    terminal_scroll_view(term, SCROLL_FROM_TOP, 0);
    terminal_scroll_view(term, SCROLL_FROM_BOTTOM, 0);
    // The local ops must not stay installed once the test returns.
    frontend_install(&recording_frontend());
    EXPECT_EQ(updates.size(), 2u);
    // Total, position and page: two history rows plus two screen rows make 4, and the view starts
    // at 0 for the top and at 2 for the bottom.
    EXPECT_EQ(updates[0], "4/0/2");
    EXPECT_EQ(updates[1], "4/2/2");
}

TEST_F(ScreenOpsTest, ResetWithoutClearingPutsTheCursorBelowTheText)
{
    make(10, 3);
    feed("a\r\nb\033[1m\033[?7l\033[3;3H");
    // The text stays, but bold and disabled autowrap are undone, and the cursor leaves row 2,
    // column 2 for the first row below the text.
    terminal_reset(term, false);
    EXPECT_EQ(screen_text(), "a\nb\n");
    EXPECT_EQ(term->cursor.row, 2);
    EXPECT_EQ(term->pen.attr, DEFAULT_ATTR);
    EXPECT_EQ(term->cursor.auto_wrap, 1);
    // With the screen full, it scrolls one line.
    make(10, 3);
    feed("a\r\nb\r\nc");
    terminal_reset(term, false);
    EXPECT_EQ(screen_text(), "b\nc\n");
    EXPECT_EQ(term->cursor.row, 2);
    EXPECT_EQ(row_text(-1), "a");
    terminal_reset(term, true);
    EXPECT_EQ(screen_text(), "\n");
    EXPECT_EQ(term->cursor.row, 0);
}

TEST_F(ScreenOpsTest, LocalTextHasNoControlsButKeepsUtf8)
{
    make(20, 3);
    // A bare line feed also returns to column 0. ESC, BEL and the byte 0x9B are dropped, so the
    // rest of the sequence shows as plain "[1m" and sets no bold. The literal is split because "d"
    // would otherwise be read as another hex digit.
    const char text[] = "a\nb\033[1mc\007\x9B" "d";
    terminal_show_local_text(term, text, sizeof(text) - 1);
    EXPECT_EQ(screen_text(), "a\nb[1mcd\n");
    EXPECT_EQ(cell(1, 0).attr, DEFAULT_ATTR);
    make(20, 3);
    feed("\033%G");
    // Here 0x9B is also the second byte of both accented letters, so filtering has to work on
    // decoded characters, not bytes.
    const char utf8[] = "\xC5\x9B\xC4\x9B\xC2\x9B" "1\xE2\x80\xA8" "2";  // s-acute, e-caron, a C1, U+2028
    terminal_show_local_text(term, utf8, sizeof(utf8) - 1);
    EXPECT_EQ(row_text(0), "\xC5\x9B\xC4\x9B" "12");
}

TEST_F(ScreenOpsTest, ConfigurationChanges)
{
    make(10, 3);
    session_config changed = cfg;
    changed.AutoWrapMode = 0;
    changed.Wordness['x'] = 9;
    changed.NoRemoteCharset = 1;
    // Line drawing and UTF-8 are turned on first, so that applying NoRemoteCharset has something
    // to undo.
    feed("\033(0\033%G");
    terminal_apply_config(term, &changed);
    EXPECT_EQ(term->cursor.auto_wrap, 0);
    EXPECT_EQ(term->selection.word_classes['x'], 9);
    EXPECT_EQ(term->pen.set_page[0], PAGE_ASCII);
    EXPECT_EQ(term->cursor.utf8_mode, 0);
    EXPECT_EQ(terminal_line_option(term, 1), 0);
    // The caller owns the returned text and frees it; a mode without a value gives null.
    char* erase = terminal_pty_mode_text(term, "ERASE");
    EXPECT_STREQ(erase, "^H");
    checked_free(erase);
    EXPECT_EQ(terminal_pty_mode_text(term, "INTR"), nullptr);
}

TEST_F(ScreenOpsTest, OutputBeforeTheFirstSizeWaitsForIt)
{
    term = terminal_new(&cfg, nullptr, nullptr);
    // The terminal has no size yet, but the bytes are accepted and held. Local text queues behind
    // them, so the first resize shows both in order and empties the backlog.
    EXPECT_EQ(terminal_receive(term, 0, "early", 5), 5);
    terminal_show_local_text(term, "\nbanner", 7);
    terminal_resize(term, 3, 10, 10);
    EXPECT_EQ(screen_text(), "early\nbanner\n");
    EXPECT_EQ(terminal_backlog(term), 0);
}

TEST_F(ScreenOpsTest, TheTerminalKeepsNoCopyOfThePassword)
{
    std::strcpy(cfg.Password, "hunter2");
    make(10, 3);
    // Code that needs the password has to take it from the caller's configuration, since the
    // terminal's copy is emptied.
    EXPECT_EQ(term->config.Password[0], '\0');
}

}  // namespace
