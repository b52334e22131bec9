/*
 * Types bytes into terminal_prompt_input and checks the answers and the screen. The function is
 * called again and again with the same prompt set: -1 asks for more input, 1 means that all
 * prompts are answered, and 0 that the user gave up. Progress between calls is kept in
 * set->answer_state, which is null again after either end. A first call without bytes shows the
 * title and the first prompt.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/misc.h"
#include "foundation/prompts.h"
#include "display_fixture.h"
#include "terminal/term_prompts.h"

namespace {

class PromptTest : public Term2Test {
protected:
    void SetUp() override
    {
        Term2Test::SetUp();
        make(40, 6, 20);
        set = prompt_set_new(nullptr);
        set->title = copy_string("Server login");
        set->title_wanted = 1;
        // The number after the text says whether typing is shown, 1 here and 0 for the password.
        // The 8 is the size of the answer buffer, its closing NUL included.
        prompt_set_add(set, copy_string("login as: "), 1, 8);
        prompt_set_add(set, copy_string("Password: "), 0, 8);
    }
    void TearDown() override
    {
        // A test may stop in the middle of an answer, so the state left over is freed here.
        checked_free(set->answer_state);
        set->answer_state = nullptr;
        checked_free(set->title);
        set->title = nullptr;
        prompt_set_free(set);
        Term2Test::TearDown();
    }
    int32_t type(const std::string& bytes)
    {
        return terminal_prompt_input(term, set, reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int32_t>(bytes.size()));
    }
    std::string answer(int i) const { return set->items[i]->answer; }
    prompt_set* set = nullptr;
};

TEST_F(PromptTest, AnswersBothPromptsFromSplitInput)
{
    EXPECT_EQ(terminal_prompt_input(term, set, nullptr, 0), -1);
    EXPECT_EQ(screen_text(), "Server login\nlogin as:\n");
    EXPECT_EQ(type("ro"), -1);
    // The end of one answer and the start of the next in one batch.
    EXPECT_EQ(type("ot\rs3\x01"), -1);
    EXPECT_EQ(type("c\r"), 1);
    EXPECT_EQ(answer(0), "root");
    EXPECT_EQ(answer(1), "s3\x01" "c");  // a hidden answer takes control characters
    EXPECT_EQ(screen_text(), "Server login\nlogin as: root\nPassword:\n");
    EXPECT_EQ(set->answer_state, nullptr);
}

TEST_F(PromptTest, EditingKeys)
{
    terminal_prompt_input(term, set, nullptr, 0);
    EXPECT_EQ(type("\x7f"), -1);  // nothing to erase, nothing shown
    // Backspace turns "ab" into "a", and c makes it "ac". Ctrl-U clears that, ESC clears "xyz",
    // and "ok" remains. Ctrl-A is ignored because this prompt shows its typing.
    EXPECT_EQ(type("ab\x08" "c\x15xyz\x1b" "ok\x01"), -1);
    EXPECT_EQ(type("\r"), -1);
    EXPECT_EQ(answer(0), "ok");
    EXPECT_EQ(row_text(1), "login as: ok");
}

TEST_F(PromptTest, LongAnswersKeepTheirBeginning)
{
    terminal_prompt_input(term, set, nullptr, 0);
    // Twelve characters meet a buffer of 8: seven fit before the NUL and the rest are dropped.
    type("abcdefghijkl\r");
    EXPECT_EQ(answer(0), "abcdefg");
}

TEST_F(PromptTest, AbortWipesWhatWasTypedAndStartsAfresh)
{
    terminal_prompt_input(term, set, nullptr, 0);
    type("me\r");
    type("secr");
    // Ctrl-D gives up the whole set, so the finished first answer is wiped along with the
    // half-typed password.
    EXPECT_EQ(type("\x04"), 0);
    EXPECT_EQ(set->answer_state, nullptr);
    for (int i = 0; i < 2; ++i)
        for (int32_t k = 0; k < set->items[i]->answer_size; ++k)
            EXPECT_EQ(set->items[i]->answer[k], '\0');
    terminal_prompt_input(term, set, nullptr, 0);
    // The first and last places of the title differ only if it is on the screen twice.
    EXPECT_NE(screen_text().rfind("Server login"), screen_text().find("Server login"));  // shown again
}

}  // namespace
