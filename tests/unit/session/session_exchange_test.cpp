/*
 * Exercises the block through which the user interface and the session thread exchange texts,
 * script lines, text runs and scroll state. Fixed buffers are cut and terminated. Replaced prompts
 * and script lines stay readable, because the other side may still hold the old pointer, whereas a
 * screen text changes owner when it is taken. The last test runs a writer thread against a reader
 * to show that title and scroll state are never seen half written.
 */
#include "session/session_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>

#include "foundation/misc.h"

TEST(SessionExchange, NewBlockHasTheDocumentDefaults)
{
    SessionExchange ex;
    EXPECT_EQ(ex.session_status.load(), SESSION_STATUS_IDLE);
    EXPECT_STREQ(ex.session_command_line, "");
    EXPECT_STREQ(ex.window_title, "");
    EXPECT_EQ(ex.default_timeout.load(), 10);
    EXPECT_STREQ(ex.default_prompt.load(), "$");
    EXPECT_EQ(ex.script_state.load(), SCRIPT_STATE_NONE);
    EXPECT_EQ(ex.script_result.load(), -1);
    EXPECT_EQ(ex.prompt_line_mark, -1);
    EXPECT_EQ(ex.line_timeout.load(), 0);
    EXPECT_EQ(ex.session_hwnd.load(), nullptr);
    EXPECT_EQ(ex.last_command_text.load(), nullptr);
    EXPECT_EQ(ex.log_file_name.load(), nullptr);
    for (const TextRunSlot& slot : ex.text_runs)
        ASSERT_EQ(slot.used.load(), 0);
}

TEST(SessionExchange, LongCommandLineAndTitleAreCutAndTerminated)
{
    SessionExchange ex;
    std::string long_text(1000, 'x');
    session_exchange_set_command_line(ex, long_text.c_str());
    // The terminating zero counts towards the buffer, so 1000 characters are cut to 499 here and
    // to 207 in the title.
    EXPECT_EQ(strlen(ex.session_command_line), 499u);
    EXPECT_EQ(ex.session_command_line[499], '\0');
    session_exchange_set_title(ex, long_text.c_str());
    EXPECT_EQ(strlen(ex.window_title), 207u);
    // A shorter text leaves no tail of the longer one behind.
    session_exchange_set_command_line(ex, "-raw 127.0.0.1");
    EXPECT_STREQ(ex.session_command_line, "-raw 127.0.0.1");
    // The new text is 14 characters long, so index 20 lies behind its end and held an 'x' before.
    // The whole rest of the buffer is cleared, not just terminated.
    EXPECT_EQ(ex.session_command_line[20], '\0');
}

TEST(SessionExchange, ReplacedTextsStayReadableUntilTheBlockEnds)
{
    SessionExchange ex;
    const char* builtin = ex.default_prompt.load();
    session_exchange_replace_text(ex, ex.default_prompt, "login:", exchange_side::ui);
    const char* first = ex.default_prompt.load();
    EXPECT_STREQ(first, "login:");
    // The replaced text goes to the list of the side that replaces it, not of the side that wrote
    // it: the UI stored "login:", but the session retires it. So each list is filled by one side
    // only.
    session_exchange_replace_text(ex, ex.default_prompt, "#", exchange_side::session);
    // The built-in prompt is never retired; the first copy is kept alive for
    // a reader that may still hold it.
    EXPECT_EQ(ex.retired_by_ui.size(), 0u);
    ASSERT_EQ(ex.retired_by_session.size(), 1u);
    EXPECT_EQ(ex.retired_by_session[0], first);
    EXPECT_STREQ(first, "login:");
    EXPECT_STREQ(builtin, "$");
    // A null text is allowed and leaves the pointer null.
    session_exchange_replace_text(ex, ex.log_file_name, nullptr, exchange_side::ui);
    EXPECT_EQ(ex.log_file_name.load(), nullptr);
}

// A Get_Text copy of the whole screen lives only until it is handed over:
// the block keeps no retired copies, and a taken text leaves none behind.
TEST(SessionExchange, ScreenTextIsHandedOverNotKept)
{
    SessionExchange ex;
    session_exchange_put_screen_text(ex, "first screen");
    // Nobody took the first text, so the second replaces it and no copy is retired.
    session_exchange_put_screen_text(ex, "second screen");
    EXPECT_TRUE(ex.retired_by_session.empty());
    // Taking passes ownership to the caller, who frees the text, and empties the place, so a
    // second take gives null.
    char* taken = session_exchange_take_screen_text(ex);
    ASSERT_NE(taken, nullptr);
    EXPECT_STREQ(taken, "second screen");
    checked_free(taken);
    EXPECT_EQ(session_exchange_take_screen_text(ex), nullptr);
    session_exchange_put_screen_text(ex, "third screen");
    EXPECT_TRUE(ex.retired_by_session.empty());
}

TEST(SessionExchange, ScriptLinesAreCopiedAndOldArrayOutlivesReplacement)
{
    SessionExchange ex;
    const char* lines[] = {"echo one[prompt=$]", "echo two"};
    session_exchange_replace_script_lines(ex, lines, 2);
    // Stands for a runner in the middle of the old script. The replacement below must leave this
    // array and its strings alone.
    char** first = ex.script_lines;
    ASSERT_EQ(ex.script_line_count, 2);
    EXPECT_NE(first[0], lines[0]);
    EXPECT_STREQ(first[1], "echo two");
    const char* next[] = {"ls"};
    session_exchange_replace_script_lines(ex, next, 1);
    EXPECT_EQ(ex.script_line_count, 1);
    EXPECT_STREQ(ex.script_lines[0], "ls");
    EXPECT_STREQ(first[0], "echo one[prompt=$]");  // still valid for the runner
}

TEST(TextRunSlot, CapacityCountsUnitsOfTheRunKind)
{
    // All kinds share the same storage, so units of two bytes halve the number: 800 / 2 = 400.
    EXPECT_EQ(text_run_capacity(TEXT_RUN_CODE_PAGE), 800);
    EXPECT_EQ(text_run_capacity(TEXT_RUN_UTF16), 400);
    EXPECT_EQ(text_run_capacity(TEXT_RUN_GLYPHS), 400);
}

TEST(TextRunSlot, ReplayPlanNeverReachesPastTheSlot)
{
    // units is the count held between 0 and the capacity of the kind. with_advances is the smaller
    // of units and 199, or 0 when the slot has no advances.
    struct Case {
        int32_t kind;
        int32_t count;
        bool advances;
        int32_t units, with_advances;
    } cases[] = {
        {TEXT_RUN_CODE_PAGE, 80, true, 80, 80},
        {TEXT_RUN_CODE_PAGE, 250, true, 250, 199},  // only 199 advances are held
        {TEXT_RUN_CODE_PAGE, 250, false, 250, 0},
        {TEXT_RUN_CODE_PAGE, 5000, false, 800, 0},  // a count beyond the text
        {TEXT_RUN_UTF16, 600, true, 400, 199},
        {TEXT_RUN_GLYPHS, 30, true, 30, 30},
        {TEXT_RUN_CODE_PAGE, -3, true, 0, 0},
    };
    for (const Case& c : cases) {
        TextRunSlot slot;
        slot.kind = c.kind;
        slot.count = c.count;
        slot.x = 10;
        slot.flags = c.advances ? uint32_t(TEXT_RUN_HAS_ADVANCES) : 0u;
        for (int32_t& a : slot.advances)
            a = 8;
        text_run_replay plan = text_run_replay_plan(slot);
        EXPECT_EQ(plan.units, c.units) << c.count;
        EXPECT_EQ(plan.with_advances, c.with_advances) << c.count;
        // The units without an advance of their own start where the others end. With 199 advances
        // of 8 from x = 10 that is 10 + 1592 = 1602.
        EXPECT_EQ(plan.rest_x, 10 + 8 * c.with_advances) << c.count;
    }
}

// The view reads the title and the scroll bar's state whenever it paints,
// while the session thread rewrites them: every read gets one whole state.
TEST(SessionExchange, TitleAndScrollStateAreHandedOverWhole)
{
    SessionExchange ex;
    const std::string long_title(207, 'a'), short_title = "bb";
    std::atomic<bool> reading{false}, done{false};
    std::thread session([&] {
        // The writer waits for the reader, so that its million rounds do not pass before the first
        // read.
        while (!reading)
            std::this_thread::yield();
        for (int32_t i = 0; i < 1000000; ++i) {
            // The two titles differ in length and in letters, so a mixture of them equals neither.
            // All four scroll values are set to the same number for the same reason.
            session_exchange_set_title(ex, i % 2 ? long_title.c_str() : short_title.c_str());
            exchange_scroll_info scroll;
            scroll.minimum = scroll.maximum = scroll.position = scroll.track_position = i;
            session_exchange_set_scroll(ex, scroll);
        }
        done = true;
    });
    int32_t torn = 0;
    reading = true;
    while (!done) {
        std::string title = session_exchange_title(ex);
        // An empty title is whole too: the first read may come before the first write.
        torn += !(title.empty() || title == long_title || title == short_title);
        exchange_scroll_info scroll = session_exchange_scroll(ex);
        torn += !(scroll.minimum == scroll.maximum && scroll.maximum == scroll.position &&
                  scroll.position == scroll.track_position);
    }
    // The thread uses ex and the titles by reference, so it has to end before they go out of
    // scope.
    session.join();
    EXPECT_EQ(torn, 0);
}
