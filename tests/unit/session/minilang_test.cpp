// The prompt/label/jump runner against a fake screen that echoes what is
// typed, with the timer queue on a fake clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "session/session_exchange.h"
#include "foundation/config/cmdline.h"
#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "session/minilang.h"

namespace {

// Milliseconds, as pass_seconds adds 1000 for each second. The value carries over from test to
// test and only ever grows, so a test reckons with the time that passes and not with an absolute
// reading.
uint32_t fake_now = 1000;
uint32_t fake_clock()
{
    return fake_now;
}

// rows and serials grow together, so row indexes both, and col equals the length of the last row
// because host_says only appends. From a new screen, "Welcome\n$ " gives rows "Welcome" and "$ ",
// serials 1 and 2, row 1 and col 2.
struct fake_screen {
    std::vector<std::string> rows{""};
    std::vector<int32_t> serials{1};
    int32_t next_serial = 2;
    int32_t row = 0, col = 0;
    bool has_ldisc = true;
    // Characters typed since the last carriage return. They reach typed_lines only when the line
    // is completed, so a text sent without Enter would not show up in typed().
    std::string current_line;
    std::vector<std::string> typed_lines;  // what the "host" received, line by line
    std::vector<std::string> log;

    void host_says(const std::string& text)
    {
        for (char c : text) {
            if (c == '\n') {
                rows.push_back("");
                serials.push_back(next_serial++);
                row++;
                col = 0;
            } else {
                rows[size_t(row)] += c;
                col++;
            }
        }
    }
};

// The host keeps a plain pointer to the screen in context, so the screen has to outlive each use
// of the host. The callbacks capture nothing and find the screen through their first argument.
script_host host_of(fake_screen& s)
{
    script_host h{};
    h.context = &s;
    h.cursor = [](void* c, int32_t* row, int32_t* col) {
        auto& s = *static_cast<fake_screen*>(c);
        *row = s.row;
        *col = s.col;
    };
    // Gives the cursor row from column `from` on, cut to the buffer by snprintf, and returns the
    // row's serial, which is different for each new row. The range check is needed because substr
    // throws when it starts past the end; such a start gives an empty text instead.
    h.row_text = [](void* c, int32_t from, char* out, int32_t size) {
        auto& s = *static_cast<fake_screen*>(c);
        const std::string& r = s.rows[size_t(s.row)];
        std::string part = size_t(from) < r.size() ? r.substr(size_t(from)) : "";
        std::snprintf(out, size_t(size), "%s", part.c_str());
        return s.serials[size_t(s.row)];
    };
    h.can_type = [](void* c) { return static_cast<fake_screen*>(c)->has_ldisc; };
    // Typing puts nothing on the screen. The echo appears only when a test calls host_says or
    // echo_then, which lets a test look at the moment between the two.
    h.type_char = [](void* c, char ch) {
        auto& s = *static_cast<fake_screen*>(c);
        if (ch == '\r') {
            s.typed_lines.push_back(s.current_line);
            s.current_line.clear();
        } else {
            s.current_line += ch;
        }
    };
    h.event_log = [](void* c, const char* text) { static_cast<fake_screen*>(c)->log.push_back(text); };
    return h;
}

// The engine is given pointers to the config, the exchange block and the host, all members of the
// fixture, so TearDown detaches it before they are destroyed.
class Runner : public ::testing::Test {
protected:
    std::unique_ptr<session_config> config = std::make_unique<session_config>();
    SessionExchange exchange;
    fake_screen screen;
    script_host host{};

    void SetUp() override
    {
        platform_set_tick_source(fake_clock);
        host = host_of(screen);
        script_engine_attach(config.get(), &exchange, &host);
        // Every test starts with the first prompt not yet seen. Tests about later lines set
        // SESSION_STATUS_PROMPT_SEEN themselves, so that their first line is typed at once.
        exchange.session_status = SESSION_STATUS_RUNNING;
    }
    void TearDown() override
    {
        // Detaching comes before the drain, so the leftover timers come due when no run is bound
        // to this fixture any more.
        script_engine_detach();
        // Drain what the runs left in the queue.
        fake_now += 100000;
        // The 100 seconds added above exceed the longest time-out in these tests, the default of
        // 10, so no deadline is left to fire in the next test. The real clock comes back only
        // after this drain.
        uint32_t next = 0;
        timer_run_due(fake_now, &next);
        platform_set_tick_source(nullptr);
    }

    // The shell's side of a run: lines into the block, then WM_SCRIPT_RUN.
    void run(std::vector<const char*> lines)
    {
        // The block copies the lines, so pointers from c_str() need to live only for this call.
        // When the prompt has been seen already, the single step below types the first line before
        // run returns.
        session_exchange_replace_script_lines(exchange, lines.data(), int32_t(lines.size()));
        script_start();
        script_runner_step();
    }
    void from_file(std::vector<const char*> lines)
    {
        // The array and its strings come from the project's own allocator and are not freed here,
        // as script_take_command_file takes them over. That is why the literals cannot be passed
        // on directly.
        char** heap = checked_alloc_array<char*>(lines.size());
        for (size_t i = 0; i < lines.size(); i++)
            heap[i] = copy_string(lines[i]);
        script_take_command_file(heap, int32_t(lines.size()), config.get());
        script_session_starting();
        script_runner_step();
    }
    // The host echoes the line typed last and prints `reply`, in one batch.
    void echo_then(const std::string& reply)
    {
        // Needs at least one completed typed line, since back() on an empty vector is undefined.
        // Echo and reply are both on the screen before the one step, so the runner sees only the
        // final cursor row: after "out 2\n$ " that is "$ ".
        screen.host_says(screen.typed_lines.back() + "\n" + reply);
        script_runner_step();
    }
    void pass_seconds(int seconds)
    {
        // The extra 50 ms put the clock just past the deadline instead of on it. No runner step
        // follows, so whatever a test sees typed afterwards was typed from the timer.
        fake_now += uint32_t(seconds) * 1000 + 50;
        uint32_t next = 0;
        timer_run_due(fake_now, &next);
    }
    std::vector<std::string> typed() const { return screen.typed_lines; }
};

TEST_F(Runner, FirstPromptWatchMovesTheStatus)
{
    // The line feed leaves the cursor on an empty row, so the default prompt "$" is not found and
    // the status has to stay. The later "$ " on that row matches and gives result 0.
    screen.host_says("Welcome\n");
    script_session_starting();
    script_runner_step();
    EXPECT_EQ(exchange.session_status, SESSION_STATUS_RUNNING);
    screen.host_says("$ ");
    script_runner_step();
    EXPECT_EQ(exchange.session_status, SESSION_STATUS_PROMPT_SEEN);
    EXPECT_EQ(exchange.script_result, 0);
    EXPECT_TRUE(typed().empty());
}

// The watch of a session without a script ends at its time-out without a
// word in the event log: no script line went unanswered.
TEST_F(Runner, FirstPromptWatchTimesOutQuietly)
{
    script_session_starting();
    script_runner_step();
    // Ten seconds is the default time-out of a new exchange block. The status moves on just as
    // after a match; only the result, -1 instead of 0, tells the two apart.
    pass_seconds(10);
    EXPECT_EQ(exchange.session_status, SESSION_STATUS_PROMPT_SEEN);
    EXPECT_EQ(exchange.script_result, -1);
    EXPECT_FALSE(script_runner_busy());
    // The message after << is evaluated only when the check fails, so log[0] is never read from an
    // empty log.
    EXPECT_TRUE(screen.log.empty()) << screen.log[0];
}

TEST_F(Runner, LinesWaitForThePromptNotForTheirEcho)
{
    screen.host_says("$ ");
    exchange.session_status = SESSION_STATUS_PROMPT_SEEN;
    run({"first", "second", "third"});
    ASSERT_EQ(typed(), std::vector<std::string>{"first"});
    // The echo stands behind the prompt on the same row: still waiting.
    screen.host_says("first");
    script_runner_step();
    EXPECT_EQ(typed().size(), 1u);
    // The line feed moves the cursor off the echoed row, and the fresh "$ " is what releases
    // "second". The earlier "$ first" also held a prompt, but one that was there before the line
    // was typed.
    screen.host_says("\nout 1\n$ ");
    script_runner_step();
    EXPECT_EQ(typed(), (std::vector<std::string>{"first", "second"}));
    echo_then("out 2\n$ ");
    EXPECT_EQ(typed().size(), 3u);
    // The host has not echoed "third" yet, so this text is put together from the prompt on the
    // cursor row, "$ ", and the line just typed.
    EXPECT_STREQ(exchange.last_command_text.load(), "$ third");
    echo_then("out 3\n$ ");
    EXPECT_FALSE(script_runner_busy());
    EXPECT_EQ(exchange.script_state, SCRIPT_STATE_FINISHED);
}

TEST_F(Runner, CommandFileWithPromptsLabelsJumpsElseAndTimeOut)
{
    screen.host_says("$ ");
    exchange.session_status = SESSION_STATUS_PROMPT_SEEN;
    // A line made only of directives types nothing. Each [jump=] belongs to the [prompt=] before
    // it, so on the login line "Password:" goes on to the next line, while "$ " would jump to
    // "after".
    from_file({
        "[default_timeout=3]",
        "login[prompt=Password:][prompt=$ ][jump=shell]",
        "secret",
        "whoami[prompt=root][jump=admin][prompt=_else_][jump=user]",
        "never typed",
        "echo admin[label=admin]",
        "[label=user]",
        "echo user[label=useful]",
        "wait[prompt=DONE]",
        "after[label=shell]",
    });
    EXPECT_EQ(exchange.default_timeout, 3);
    ASSERT_EQ(typed(), std::vector<std::string>{"login"});
    echo_then("Password:");
    EXPECT_EQ(typed().back(), "secret");
    echo_then("\n$ ");
    EXPECT_EQ(typed().back(), "whoami");
    // The cursor row is "$ " without "root", so the _else_ alternative is taken and its jump skips
    // both "never typed" and the admin line.
    echo_then("alice\n$ ");
    // "user" names the directive line exactly, not "useful" or a part of it.
    EXPECT_EQ(typed().back(), "echo user");
    echo_then("user\n$ ");
    EXPECT_EQ(typed().back(), "wait");
    // DONE never appears. After the 3 seconds set by the first line of the file the wait is given
    // up with result -1, the next line is typed all the same, and the event log names the length
    // of the wait.
    pass_seconds(3);
    EXPECT_EQ(exchange.script_result, -1);
    EXPECT_EQ(typed().back(), "after");
    EXPECT_EQ(typed(), (std::vector<std::string>{"login", "secret", "whoami", "echo user", "wait", "after"}));
    ASSERT_FALSE(screen.log.empty());
    EXPECT_NE(screen.log.back().find("3 seconds"), std::string::npos);
}

TEST_F(Runner, LinesGivenBeforeTheRunnerWasBoundKeepTheirLabels)
{
    // SetUp has already attached the engine, so it is detached to get the state before binding.
    // The header scan then leaves lines, label and time-out with the config, and the new attach
    // has to bring them into the runner and the block.
    script_engine_detach();
    char** heap = checked_alloc_array<char*>(2);
    heap[0] = copy_string("go[prompt=$ ][jump=there][default_timeout=7]");
    heap[1] = copy_string("target[label=there]");
    scan_command_file_header(heap, 2, config.get());
    script_engine_attach(config.get(), &exchange, &host);
    EXPECT_EQ(config->script_runner.label_count, 1);
    EXPECT_EQ(exchange.default_timeout, 7);
    screen.host_says("$ ");
    exchange.session_status = SESSION_STATUS_PROMPT_SEEN;
    script_session_starting();
    script_runner_step();
    echo_then("$ ");
    EXPECT_EQ(typed(), (std::vector<std::string>{"go", "target"}));
}

TEST_F(Runner, LabelsMatchExactly)
{
    screen.host_says("$ ");
    exchange.session_status = SESSION_STATUS_PROMPT_SEEN;
    // The label "ab" stands first and is a prefix of the target "abc", so a comparison by prefix
    // or part would stop at "x".
    run({"go[prompt=$ ][jump=abc]", "x[label=ab]", "y[label=abc]"});
    echo_then("$ ");
    EXPECT_EQ(typed().back(), "y");
}

TEST_F(Runner, AJumpToNoLabelWaitsForTheTimeOut)
{
    screen.host_says("$ ");
    exchange.session_status = SESSION_STATUS_PROMPT_SEEN;
    exchange.default_timeout = 2;
    run({"go[prompt=$ ][jump=nowhere]", "next"});
    // The prompt matches, but its jump has no target. The run neither falls through to "next" nor
    // ends; it stays on this line until the 2 seconds are over.
    echo_then("$ ");
    EXPECT_EQ(typed().size(), 1u);
    pass_seconds(2);
    EXPECT_EQ(typed().back(), "next");
}

TEST_F(Runner, ADeadlineOfAnEarlierRunEndsNoWaitOfTheNext)
{
    screen.host_says("$ ");
    exchange.session_status = SESSION_STATUS_PROMPT_SEEN;
    exchange.default_timeout = 5;
    // Counted from here, the first deadline is at 5000 ms. The second run starts at 3000 and is
    // due at 8000. The clock then reads 5050, where only the old deadline has passed, and later
    // 8100, where the new one has.
    run({"one[prompt=never]"});
    fake_now += 3000;
    run({"two[prompt=never]", "three"});
    pass_seconds(2);  // the first run's deadline is due now
    EXPECT_EQ(typed().back(), "two");
    pass_seconds(3);
    EXPECT_EQ(typed().back(), "three");
}

TEST_F(Runner, TypingRulesOfTheTextPart)
{
    screen.host_says("$ ");
    exchange.session_status = SESSION_STATUS_PROMPT_SEEN;
    exchange.default_timeout = 0;
    run({"ab\\", "a\\nb\\xc", "[only directives]"});
    EXPECT_EQ(typed(), (std::vector<std::string>{"ab"}));
    pass_seconds(0);
    EXPECT_EQ(typed(), (std::vector<std::string>{"ab", "a", "bc"}));
}

TEST_F(Runner, RunEndsWithoutALineDiscipline)
{
    // While the status is still RUNNING a matched last line ends the run
    // only when nothing can be typed any more.
    screen.host_says("login: ");
    run({"ls[prompt=ok]"});
    screen.host_says("\nok");
    script_runner_step();
    EXPECT_TRUE(script_runner_busy());
    // The same line and the same reply as before, with only has_ldisc changed, so the different
    // outcome can come from nothing else.
    run({"ls[prompt=ok]"});
    screen.has_ldisc = false;
    screen.host_says("\nok");
    script_runner_step();
    EXPECT_FALSE(script_runner_busy());
}

TEST(RunnerParts, DirectiveValueAndTrim)
{
    // The result is a copy that the caller releases with checked_free. A missing directive or a
    // missing closing bracket gives null, while an empty value gives an empty string, so callers
    // can tell "not given" from "given as nothing".
    char* v = script_directive_value("text[label=here]more", "[label=");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "here");
    checked_free(v);
    EXPECT_EQ(script_directive_value("text[label=open", "[label="), nullptr);
    EXPECT_EQ(script_directive_value("text", "[label="), nullptr);
    v = script_directive_value("[default_prompt=]", "[default_prompt=");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "");
    checked_free(v);
    // Trimming works in place, hence a writable array and not a literal. Blanks between words
    // stay.
    char text[] = " \t a b \r\n";
    script_trim_blanks(text);
    EXPECT_STREQ(text, "a b");
}

TEST_F(Runner, PromptTextsMayHoldABracketAndAreCutAtTheirLimit)
{
    screen.host_says("$ ");
    exchange.session_status = SESSION_STATUS_PROMPT_SEEN;
    std::string many = "go";
    // Twelve prompts are more than a line may have. The surplus is dropped and the first ones keep
    // their order, so index 9 still holds "p9".
    for (int i = 0; i < 12; i++)
        many += "[prompt=p" + std::to_string(i) + "]";
    std::string long_jump = "x[prompt=$][jump=" + std::string(300, 'j') + "]";
    run({"go[prompt=a]b]", many.c_str(), long_jump.c_str()});
    // prompts and jumps describe the line now being waited for and are filled anew with each typed
    // line, so every check has to come before the next echo_then. The bracket inside "a]b" does
    // not end the prompt; the one at the end of the line does.
    EXPECT_STREQ(config->script_runner.prompts[0], "a]b");
    echo_then("a]b");
    EXPECT_EQ(config->script_runner.alternative_count, SCRIPT_MAX_ALTERNATIVES);
    EXPECT_STREQ(config->script_runner.prompts[9], "p9");
    echo_then("p0");
    // The 300 letters are cut to leave room for the terminating zero. Index 0 is the jump that
    // goes with prompts[0].
    EXPECT_EQ(std::strlen(config->script_runner.jumps[0]), size_t(SCRIPT_NAME_SIZE - 1));
}

TEST_F(Runner, EachRequestIsTakenOnceWithItsOwnTimeOutAndAFreshResult)
{
    screen.host_says("$ ");
    exchange.session_status = SESSION_STATUS_PROMPT_SEEN;
    exchange.script_result = 1;  // left by an earlier exchange
    exchange.line_timeout = 3;
    const char* line[] = {"sleep 60[prompt=done]"};
    session_exchange_replace_script_lines(exchange, line, 1);
    script_start();
    // script_start clears the old result of 1 before anything is typed and marks the request as
    // taken by copying its number. A second start finds the two numbers equal and has nothing to
    // do.
    EXPECT_EQ(exchange.script_result, -1);
    EXPECT_EQ(exchange.script_taken.load(), exchange.script_request.load());
    script_runner_step();
    ASSERT_EQ(typed().size(), 1u);
    // A second message for the same lines types nothing again.
    script_start();
    script_runner_step();
    EXPECT_EQ(typed().size(), 1u);
    // The line's own 3 seconds, not the default 10.
    pass_seconds(3);
    EXPECT_EQ(exchange.script_result, -1);
    EXPECT_EQ(exchange.script_state, SCRIPT_STATE_FINISHED);
}

}  // namespace
