// The automation object's portable half: the Send_WaitFor line, gcd, the
// time-out range, the Get_Text cut, the exchange with a scripted session
// thread (played inside the pump) and the binding of runs to documents.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/script_object.h"
#include "foundation/misc.h"

namespace {

TEST(ScriptSendLine, PromptsBecomeDirectivesAndTooManyAreRefused)
{
    struct Case {
        const char* text;
        const char* prompts;
        const char* line;
    } cases[] = {
        {"ls", "$,#", "ls[prompt=$][prompt=#]"},
        {"ls", ",,$,", "ls[prompt=$]"},
        {"echo", " $ ", "echo[prompt= $ ]"},  // blanks belong to the prompt
        {"", "", ""},
        {"pwd", "", "pwd"},
    };
    for (const Case& c : cases) {
        script_error error;
        EXPECT_EQ(script_send_line(c.text, c.prompts, &error), c.line) << c.prompts;
        EXPECT_TRUE(error.text.empty());
    }
    script_error error;
    EXPECT_EQ(script_send_line("x", "1,2,3,4,5,6,7,8,9,10", &error), "x[prompt=1][prompt=2][prompt=3][prompt=4]"
                                                                     "[prompt=5][prompt=6][prompt=7][prompt=8]"
                                                                     "[prompt=9][prompt=10]");
    EXPECT_TRUE(error.text.empty());
    EXPECT_EQ(script_send_line("x", "1,2,3,4,5,6,7,8,9,10,11", &error), "");
    EXPECT_NE(error.text.find("at most 10"), std::string::npos);
}

TEST(ScriptArguments, GcdAndTimeOutRange)
{
    EXPECT_EQ(script_gcd(12, 18), 6);
    EXPECT_EQ(script_gcd(-12, 18), 6);
    EXPECT_EQ(script_gcd(7, 0), 7);
    EXPECT_EQ(script_gcd(0, 0), 0);
    EXPECT_EQ(script_gcd(INT32_MIN, 6), 2);
    EXPECT_FALSE(script_gcd(INT32_MIN, 0).has_value());  // 2^31 is no Long
    EXPECT_FALSE(script_gcd(INT32_MIN, INT32_MIN).has_value());
    for (int32_t good : {1, 10, 86400})
        EXPECT_TRUE(script_timeout_in_range(good)) << good;
    for (int32_t bad : {0, -5, 86401, INT32_MAX})
        EXPECT_FALSE(script_timeout_in_range(bad)) << bad;
}

TEST(ScriptGetText, CutsAtTheLastRecordedCommandLine)
{
    const char* text = "$ ls\r\na b\r\n$ ls\r\nc d\r\n$ ";
    EXPECT_EQ(script_text_from_last_command(text, "$ ls"), "$ ls\r\nc d\r\n$ ");
    EXPECT_EQ(script_text_from_last_command(text, "$ pwd"), "");
    EXPECT_EQ(script_text_from_last_command(text, nullptr), "");
    EXPECT_EQ(script_text_from_last_command(text, ""), "");
    EXPECT_EQ(script_text_from_last_command(nullptr, "$ ls"), "");
}

TEST(ScriptSourceLine, FindsTheLineAnEngineNames)
{
    const std::string text = "a = 1\r\nb = 2\nIf a Then b = (\r\n";
    EXPECT_EQ(script_source_line(text, 0), "a = 1");
    EXPECT_EQ(script_source_line(text, 1), "b = 2");
    EXPECT_EQ(script_source_line(text, 2), "If a Then b = (");
    EXPECT_EQ(script_source_line(text, 3), "");
    EXPECT_EQ(script_source_line(text, 99), "");
}

// A document's block with a session thread played by a script of steps that
// run inside the pump, on a fake clock.
class ScriptExchange : public ::testing::Test {
protected:
    SessionExchange block;
    bool alive = true;
    bool window = true;
    uint64_t now = 0;
    std::vector<uint32_t> posted;
    // Runs once per pump round, with the messages posted so far.
    std::function<void()> session = [] {};

    script_wait_ops ops()
    {
        script_wait_ops o;
        o.exchange = [this]() -> SessionExchange* { return alive ? &block : nullptr; };
        o.post = [this](SessionExchange&, uint32_t message) {
            if (!window)
                return false;
            posted.push_back(message);
            return true;
        };
        o.pump = [this](int32_t ms) {
            now += uint64_t(ms);
            session();
            return true;
        };
        o.now_ms = [this] { return now; };
        return o;
    }
    // The session thread's answer to the newest request: it takes the lines
    // and, `after` ms later, finishes them with `result`.
    void answer_after(uint64_t after, int32_t result)
    {
        uint64_t finish_at = 0;
        session = [this, after, result, finish_at]() mutable {
            uint32_t request = block.script_request.load();
            if (block.script_taken.load() != request) {
                block.script_result = -1;
                block.script_state = SCRIPT_STATE_TAKEN;
                block.script_taken = request;
                finish_at = now + after;
            }
            if (finish_at && now >= finish_at && block.script_state == SCRIPT_STATE_TAKEN) {
                block.script_result = result;
                block.script_state = SCRIPT_STATE_FINISHED;
            }
        };
    }
};

TEST_F(ScriptExchange, SendWaitForReturnsTheRunnersAnswerToThisRequest)
{
    // What an earlier, finished exchange left must not pass for the answer.
    block.script_state = SCRIPT_STATE_FINISHED;
    block.script_result = 1;
    answer_after(300, 0);
    EXPECT_EQ(script_send_and_wait(ops(), "ls[prompt=$]", 5), 0);
    EXPECT_EQ(posted, std::vector<uint32_t>{WM_SCRIPT_RUN});
    EXPECT_EQ(block.line_timeout.load(), 5);
    ASSERT_EQ(block.script_line_count, 1);
    EXPECT_STREQ(block.script_lines[0], "ls[prompt=$]");
    EXPECT_LT(now, 1000u);
}

TEST_F(ScriptExchange, SendWaitForTimesOutWithMinusOneAndNothingForAnEmptyLine)
{
    block.script_result = 2;
    answer_after(60000, 1);  // the runner never finishes within the call
    EXPECT_EQ(script_send_and_wait(ops(), "sleep 100", 3), -1);
    EXPECT_GE(now, 3000u + uint64_t(SCRIPT_WAIT_GRACE_MS));
    EXPECT_LT(now, 6000u);
    posted.clear();
    EXPECT_EQ(script_send_and_wait(ops(), "", 3), -1);
    EXPECT_TRUE(posted.empty());
}

TEST_F(ScriptExchange, LinesTheSessionHasNotTakenAreNotReplaced)
{
    const char* first[] = {"first"};
    session_exchange_replace_script_lines(block, first, 1);  // posted, never taken
    EXPECT_EQ(script_send_and_wait(ops(), "second", 2), -1);
    EXPECT_TRUE(posted.empty());
    EXPECT_STREQ(block.script_lines[0], "first");
    // Once the session takes them, the next call goes through.
    answer_after(100, 0);
    EXPECT_EQ(script_send_and_wait(ops(), "second", 2), 0);
    EXPECT_STREQ(block.script_lines[0], "second");
}

TEST_F(ScriptExchange, ADocumentWithoutWindowOrGoneEndsTheCall)
{
    window = false;
    EXPECT_EQ(script_send_and_wait(ops(), "ls", 3), -1);
    EXPECT_GE(now, 3000u);  // the user interface went on meanwhile
    EXPECT_TRUE(posted.empty());
    // Lines nobody was told of do not hold up the next call.
    EXPECT_TRUE(session_exchange_lines_taken(block));
    // A window that comes during the wait gets the request.
    answer_after(0, 0);
    auto answer = session;
    session = [this, answer]() mutable {
        if (now >= 5000)
            window = true;
        answer();
    };
    EXPECT_EQ(script_send_and_wait(ops(), "ls", 10), 0);
    EXPECT_EQ(posted, std::vector<uint32_t>{WM_SCRIPT_RUN});
    now = 0;

    window = true;
    session = [this] {
        if (now >= 500)
            alive = false;  // the tab is closed during the wait
    };
    EXPECT_EQ(script_send_and_wait(ops(), "ls", 10), -1);
    EXPECT_LT(now, 1000u);
    EXPECT_EQ(script_get_text(ops()), "");
}

TEST_F(ScriptExchange, GetTextTakesTheSessionsTextFromTheRecordedLine)
{
    session_exchange_replace_text(block, block.last_command_text, "$ ls", exchange_side::session);
    session = [this] {
        if (!posted.empty() && block.text_copied == 0) {
            session_exchange_put_screen_text(block, "old\r\n$ ls\r\nfile\r\n$ ");
            block.text_copied = 1;
        }
    };
    EXPECT_EQ(script_get_text(ops()), "$ ls\r\nfile\r\n$ ");
    EXPECT_EQ(block.screen_text.load(), nullptr);  // taken, not left behind
    // No answer within its time: empty.
    session = [] {};
    EXPECT_EQ(script_get_text(ops()), "");
}

TEST_F(ScriptExchange, FirstPromptCountsAlsoOnceTheViewHasSeenIt)
{
    session = [this] {
        if (now >= 200)
            block.session_status = SESSION_STATUS_PROMPT_SHOWN;
    };
    EXPECT_TRUE(script_wait_first_prompt(ops(), 10000));
    block.session_status = SESSION_STATUS_RUNNING;
    session = [] {};
    EXPECT_FALSE(script_wait_first_prompt(ops(), 1000));
}

TEST(ScriptRunStack, OneRunPerDocumentAndNewConnectionRebinds)
{
    script_run_stack runs;
    EXPECT_FALSE(runs.current().has_value());
    ASSERT_TRUE(runs.begin(7));
    EXPECT_FALSE(runs.begin(7));  // a second run on the busy document
    ASSERT_TRUE(runs.begin(0));   // a run without a document yet
    runs.rebind(9);               // its NewConnection
    EXPECT_EQ(runs.current(), 9u);
    EXPECT_FALSE(runs.begin(9));
    runs.end();
    EXPECT_EQ(runs.current(), 7u);
    EXPECT_FALSE(runs.busy(9));
    runs.end();
    EXPECT_TRUE(runs.begin(7));
}

}  // namespace
