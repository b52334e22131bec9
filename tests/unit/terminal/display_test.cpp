#include <gtest/gtest.h>

#include "display_fixture.h"

namespace {

std::string describe(const std::vector<drawn_run>& runs)
{
    std::string out;
    for (const auto& r : runs)
        out += (r.cursor ? "C" : "T") + std::to_string(r.col) + "," + std::to_string(r.row) + ":" + r.text + "|";
    return out;
}

std::vector<drawn_run> text_runs(const std::vector<drawn_run>& runs, int32_t row)
{
    std::vector<drawn_run> out;
    for (const auto& r : runs)
        if (!r.cursor && r.row == row)
            out.push_back(r);
    return out;
}

class DisplayTest : public Term2Test {
protected:
    void SetUp() override
    {
        Term2Test::SetUp();
        make(10, 3, 20);
        paint();  // the first paint draws every stale cell
    }
};

// Whatever size the engine hands the terminal (a setting, the window, the
// host), the screen it makes can be held and painted: the sizes are held
// to those the saved settings allow.
TEST_F(DisplayTest, AnySizeTheEngineHandsOverGivesAScreenThatPaints)
{
    struct {
        int32_t rows, cols, scrollback;
        int32_t held_rows, held_cols, held_scrollback;
    } cases[] = {
        {24, 999999999, 200, 24, CONFIG_TERM_WIDTH_MAX, 200},
        {-3, 0, -1, 1, 1, 0},
        {INT32_MAX, INT32_MIN, INT32_MAX, CONFIG_TERM_HEIGHT_MAX, 1, CONFIG_SCROLLBACK_MAX},
        {5, 100000, 99999999, 5, CONFIG_TERM_WIDTH_MAX, CONFIG_SCROLLBACK_MAX},
    };
    for (const auto& c : cases) {
        terminal_resize(term, c.rows, c.cols, c.scrollback);
        EXPECT_EQ(terminal_rows(term), c.held_rows);
        EXPECT_EQ(terminal_cols(term), c.held_cols);
        EXPECT_EQ(term->screens.savelines, c.held_scrollback);
        feed("\033[H\033[2Js");
        terminal_mark_all_stale(term);
        auto runs = paint();
        auto row0 = text_runs(runs, 0);
        ASSERT_FALSE(row0.empty()) << c.rows << "x" << c.cols;
        EXPECT_EQ(row0[0].text.substr(0, 1), "s") << c.rows << "x" << c.cols;
    }
}

TEST_F(DisplayTest, FirstPaintDrawsEverythingThenOnlyChanges)
{
    terminal_mark_all_stale(term);
    auto all = paint();
    EXPECT_EQ(text_runs(all, 0).size() + text_runs(all, 1).size() + text_runs(all, 2).size() >= 3u, true);
    EXPECT_TRUE(paint().empty()) << describe(draw.runs);
    feed("hello");
    auto runs = paint();
    auto row0 = text_runs(runs, 0);
    ASSERT_FALSE(row0.empty()) << describe(runs);
    EXPECT_EQ(row0[0].col, 0);
    EXPECT_EQ(row0[0].text, "hello");
    EXPECT_EQ(row0[0].attr & CELL_COMPARE_MASK, DEFAULT_ATTR);
    // The block cursor after the text is drawn as its own cell, by the text call.
    bool cursor_seen = false;
    for (const auto& r : runs)
        if (!r.cursor && r.col == 5 && r.row == 0 && (r.attr & DRAW_CURSOR_ACTIVE))
            cursor_seen = true;
    EXPECT_TRUE(cursor_seen) << describe(runs);
    EXPECT_EQ(draw.caret_col, 5);
    EXPECT_EQ(draw.caret_row, 0);
}

TEST_F(DisplayTest, TheCursorCellIsDrawnOncePerPaint)
{
    // An active block cursor is the text call's own (the cursor's colours);
    // a hollow block, an underline and a bar are drawn over the text.
    struct {
        int32_t cursor_type;
        bool focus;
        int32_t text_calls, cursor_calls;
    } cases[] = {
        {CURSOR_BLOCK, true, 1, 0},
        {CURSOR_BLOCK, false, 1, 1},
        {CURSOR_UNDERLINE, true, 1, 1},
        {CURSOR_VERTICAL_LINE, true, 1, 1},
    };
    for (const auto& c : cases) {
        cfg.CurType = c.cursor_type;
        make(10, 3, 20);
        terminal_focus_changed(term, c.focus);
        paint();
        feed("ab");
        int32_t text_calls = 0, cursor_calls = 0;
        auto runs = paint();
        for (const auto& r : runs) {
            if (r.row != 0 || r.col > 2 || r.col + static_cast<int32_t>(r.text.size()) <= 2)
                continue;  // not over the cursor's cell
            ++(r.cursor ? cursor_calls : text_calls);
        }
        EXPECT_EQ(text_calls, c.text_calls) << c.cursor_type << " " << describe(runs);
        EXPECT_EQ(cursor_calls, c.cursor_calls) << c.cursor_type << " " << describe(runs);
    }
}

TEST_F(DisplayTest, ChangeInsideADrawnRunRedrawsTheWholeRun)
{
    feed("abcdef\r\n");
    paint();
    feed("\033[1;3HX\033[3;1H");  // the cursor out of the way
    auto row0 = text_runs(paint(), 0);
    ASSERT_EQ(row0.size(), 1u) << describe(draw.runs);
    EXPECT_EQ(row0[0].col, 0);
    EXPECT_EQ(row0[0].text, "abXdef    ");  // the run the first paint drew: the whole row
}

TEST_F(DisplayTest, ChangedCellsOfOneAttributeAreDrawnAsOneCall)
{
    // Separate runs first: red A, plain "bcd", red E.
    feed("\033[1;1H\033[31mA\033[mbcd\033[31mE\033[m\033[3;1H");
    paint();
    // A and E lose their colour: the unchanged "bcd" between them is drawn
    // with them rather than splitting the row into two calls.
    feed("\033[1;1Ha\033[1;5He\033[3;1H");
    auto row0 = text_runs(paint(), 0);
    ASSERT_EQ(row0.size(), 1u) << describe(draw.runs);
    EXPECT_EQ(row0[0].col, 0);
    EXPECT_EQ(row0[0].text, "abcde");
    // That call is one drawn run now: a change inside it redraws all of it.
    feed("\033[1;3HC\033[3;1H");
    row0 = text_runs(paint(), 0);
    ASSERT_EQ(row0.size(), 1u) << describe(draw.runs);
    EXPECT_EQ(row0[0].col, 0);
    EXPECT_EQ(row0[0].text, "abCde");
}

TEST_F(DisplayTest, AnUpdateWaitsWhileTheViewStillDrawsTheLastBatch)
{
    feed("x");
    draw.view_busy = true;
    int32_t handovers = draw.handovers;
    EXPECT_TRUE(paint().empty());
    EXPECT_EQ(draw.handovers, handovers);
    EXPECT_TRUE(term->timers.update_pending);  // the changes are not forgotten
    draw.view_busy = false;
    auto row0 = text_runs(paint(), 0);
    ASSERT_FALSE(row0.empty());
    EXPECT_EQ(row0[0].text, "x");
}

TEST_F(DisplayTest, AttributesAndColourSettings)
{
    struct {
        int32_t ansi, xterm256;
        const char* sgr;
        uint32_t fg, bg;
    } cases[] = {
        {1, 1, "\033[31;44m", 1, 4},
        {1, 1, "\033[38;5;100;48;5;200m", 100, 200},
        {1, 0, "\033[38;5;100;48;5;200m", COLOUR_DEFAULT_FG, COLOUR_DEFAULT_BG},
        {1, 0, "\033[31;44m", 1, 4},
        {0, 1, "\033[31;44m", COLOUR_DEFAULT_FG, COLOUR_DEFAULT_BG},
    };
    for (const auto& c : cases) {
        cfg.ANSIColour = c.ansi;
        cfg.Xterm256Colour = c.xterm256;
        make(10, 3, 20);
        paint();
        feed(std::string(c.sgr) + "x");
        auto row0 = text_runs(paint(), 0);
        ASSERT_FALSE(row0.empty());
        EXPECT_EQ(row0[0].attr & CELL_FG_MASK, c.fg) << c.sgr;
        EXPECT_EQ((row0[0].attr & CELL_BG_MASK) >> CELL_BG_SHIFT, c.bg) << c.sgr;
    }
}

TEST_F(DisplayTest, FullDrawQueueIsHandedOverAndNothingIsLost)
{
    // Five rows of differently coloured text give five runs; the queue
    // holds two at a time.
    make(10, 5, 20);
    paint();
    for (int i = 0; i < 5; ++i)
        feed("\033[3" + std::to_string(i + 1) + "mrow" + std::to_string(i) + (i < 4 ? "\r\n" : ""));
    draw.queue_capacity = draw.queue_room = 2;
    auto runs = paint();
    int rows_seen = 0;
    for (int r = 0; r < 5; ++r)
        rows_seen += !text_runs(runs, r).empty();
    EXPECT_EQ(rows_seen, 5) << describe(runs);
    EXPECT_GE(draw.handovers_waiting, 2);

    // A view that never frees a slot: the runs stay owed and are drawn by
    // the next update instead of being marked as drawn.
    feed("\033[1;1H\033[35mAAAA\033[2;1HBBBB");
    draw.queue_room = 0;
    draw.room_after_handover = 0;
    paint();
    EXPECT_TRUE(term->timers.update_pending);
    draw.room_after_handover = -1;
    draw.queue_room = draw.queue_capacity = 100;
    auto retry = paint();
    ASSERT_FALSE(text_runs(retry, 0).empty()) << describe(retry);
    EXPECT_EQ(text_runs(retry, 0)[0].text.substr(0, 4), "AAAA");
    ASSERT_FALSE(text_runs(retry, 1).empty());
}

TEST_F(DisplayTest, EveryPaintEndsByHandingTheBatchToTheView)
{
    int32_t before = draw.handovers;
    paint();
    EXPECT_EQ(draw.handovers, before + 1);
}

TEST_F(DisplayTest, UpdateTimerSurvivesTheTickWrap)
{
    uint32_t next;
    fake_tick = 0xFFFFFFF0u;
    timer_run_due(fake_tick, &next);  // the session timer fired just before the wrap
    feed("z");
    ASSERT_TRUE(term->timers.update_pending);
    EXPECT_EQ(term->timers.update_due, 4u);  // 20 ms later, past the wrap
    draw.runs.clear();
    terminal_timer_fired(term, 0xFFFFFFF8u);  // not due yet
    EXPECT_TRUE(draw.runs.empty());
    fake_tick = 4;
    timer_run_due(4, &next);
    EXPECT_FALSE(term->timers.update_pending);
    EXPECT_FALSE(text_runs(draw.runs, 0).empty());
    fake_tick = 1000;
    timer_run_due(fake_tick, &next);
}

TEST_F(DisplayTest, BlinkingTextShowsWithoutFocusAndBlinksWithIt)
{
    cfg.BlinkText = 1;
    make(10, 3, 20);
    paint();
    feed("\033[5mb\033[m");
    term->timers.text_blink_phase = 1;
    auto hidden = text_runs(paint(), 0);
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(hidden[0].text[0], ' ');
    EXPECT_EQ(hidden[0].attr & CELL_BLINK, 0u);
    terminal_focus_changed(term, false);
    auto shown = text_runs(paint(), 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].text[0], 'b');
}

TEST_F(DisplayTest, TimersTogglePhasesAndEndTheVisualBell)
{
    cfg.BlinkText = 1;
    cfg.BlinkCur = 1;
    make(10, 3, 20);
    ASSERT_TRUE(term->timers.text_blink_pending);
    ASSERT_TRUE(term->timers.cursor_blink_pending);
    int32_t phase = term->timers.text_blink_phase, cursor = term->timers.cursor_blink_on;
    terminal_timer_fired(term, term->timers.text_blink_due > term->timers.cursor_blink_due ? term->timers.text_blink_due
                                                                              : term->timers.cursor_blink_due);
    EXPECT_NE(term->timers.text_blink_phase, phase);
    EXPECT_NE(term->timers.cursor_blink_on, cursor);
    EXPECT_TRUE(term->timers.text_blink_pending);  // re-armed

    term->timers.visual_bell_on = 1;
    term->timers.visual_bell_end = fake_tick + 100;
    terminal_timer_fired(term, fake_tick + 99);
    EXPECT_TRUE(term->timers.visual_bell_on);
    terminal_timer_fired(term, fake_tick + 100);
    EXPECT_FALSE(term->timers.visual_bell_on);
}

TEST_F(DisplayTest, CursorMovingOverAWideCharacterRedrawsBothHalves)
{
    cfg.LineCodePage[0] = '\0';
    make(10, 3, 20);
    feed("\033%G\xe4\xb8\x80x");  // a wide character, then x
    paint();
    feed("\033[1;1H");  // onto the wide character
    auto runs = paint();
    bool wide_redrawn = false;
    for (const auto& r : text_runs(runs, 0))
        if (r.col == 0 && (r.attr & CELL_WIDE))
            wide_redrawn = true;
    EXPECT_TRUE(wide_redrawn) << describe(runs);
    feed("\033[1;4H");
    runs = paint();
    wide_redrawn = false;
    for (const auto& r : text_runs(runs, 0))
        if (r.col == 0)
            wide_redrawn = true;
    EXPECT_TRUE(wide_redrawn) << describe(runs);
}

TEST_F(DisplayTest, RightToLeftRowsAreDrawnReorderedAndSelectedByLogicalColumn)
{
    make(10, 3, 20);
    paint();
    feed("\033%Ga\xd7\x90\xd7\x91");  // a, alef, bet (Hebrew)
    auto row0 = text_runs(paint(), 0);
    std::string shown;
    for (const auto& r : row0)
        shown += r.text;
    EXPECT_EQ(shown.substr(0, 5), "a\xd7\x91\xd7\x90");
    // Logical column 1 (alef) is shown at display column 2.
    EXPECT_EQ(terminal_display_to_logical_col(term, 0, 2), 1);
    term->selection.state = SELECTION_SELECTED;
    term->selection.start = {0, 1};
    term->selection.end = {0, 2};
    auto sel = text_runs(paint(), 0);
    bool reversed_at_2 = false;
    for (const auto& r : sel)
        if (r.col == 2 && (r.attr & CELL_REVERSE))
            reversed_at_2 = true;
    EXPECT_TRUE(reversed_at_2) << describe(draw.runs);
}

}  // namespace
