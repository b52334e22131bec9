// Real programs in a pseudo-terminal: what they draw must be what the
// terminal shows. vttest's menus say on each screen what it should look like.
#include <gtest/gtest.h>

#include <unistd.h>

#include "pty_harness.h"
#include "terminal_fixture.h"

namespace {

class PtyTest : public TerminalTest {
protected:
    void SetUp() override
    {
        TerminalTest::SetUp();
        if (access("/usr/bin/vttest", X_OK) != 0)
            GTEST_SKIP() << "vttest is not installed";
    }

    // Opens a vttest menu and returns at its first screen.
    std::unique_ptr<pty_session> vttest(const char* choice)
    {
        auto session = std::make_unique<pty_session>(term, std::vector<std::string>{"vttest"},
                                                     std::vector<std::string>{"TERM=vt100"});
        EXPECT_TRUE(session->wait_for_text("Enter choice number"));
        session->send(choice);
        session->send("\r");
        session->settle(QUIET_MS);
        return session;
    }

    // The next screen, once the program has drawn `marker` and paused (vttest
    // waits between the steps of some screens).
    void next(pty_session& s, const std::string& marker)
    {
        s.send("\r");
        s.settle(QUIET_MS);
        ASSERT_TRUE(s.wait_for_text(marker)) << s.screen();
        s.settle(QUIET_MS);
    }
    static constexpr int QUIET_MS = 700;

    int32_t row_of(pty_session& s, const std::string& prefix)
    {
        for (int32_t r = 0; r < term->rows; ++r)
            if (s.row(r).rfind(prefix, 0) == 0)
                return r;
        return -100;
    }

    void expect_border(pty_session& s)
    {
        int32_t last = term->rows - 1, cols = term->cols;
        EXPECT_EQ(s.row(0), std::string(cols, '*'));
        EXPECT_EQ(s.row(last), std::string(cols, '*'));
        EXPECT_EQ(s.row(1), "*" + std::string(cols - 2, '+') + "*");
        EXPECT_EQ(s.row(last - 1), "*" + std::string(cols - 2, '+') + "*");
        for (int32_t r = 2; r < last - 1; ++r) {
            std::string row = s.row(r);
            ASSERT_EQ(row.size(), static_cast<size_t>(cols)) << r;
            EXPECT_EQ(row.substr(0, 2), "*+") << r;
            EXPECT_EQ(row.substr(cols - 2), "+*") << r;
        }
        // The frame of E's with one free position around the text.
        std::string screen = s.screen();
        EXPECT_NE(screen.find("E The screen should be cleared,  and have an unbroken bor- E"), std::string::npos)
            << screen;
        EXPECT_NE(screen.find("EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE"), std::string::npos);
    }
};

TEST_F(PtyTest, VttestCursorMovements)
{
    make(80, 24);
    auto s = vttest("1");
    ASSERT_TRUE(s->wait_for_text("Push <RETURN>"));
    expect_border(*s);
    // The same border at 132 columns, asked for by the host.
    next(*s, "Push <RETURN>");
    EXPECT_EQ(term->cols, 132);
    expect_border(*s);

    // Autowrap mixed with control characters, at 80 and then 132 columns:
    // each row has its letter at the left margin and the lower case at the right.
    for (int32_t width : {80, 132}) {
        next(*s, "Test of autowrap");
        ASSERT_EQ(term->cols, width);
        for (int32_t r = 2; r < 20; ++r) {
            std::string row = s->row(r);
            char upper = static_cast<char>('G' + r);
            ASSERT_EQ(row.size(), static_cast<size_t>(width)) << "row " << r << ": " << row;
            EXPECT_EQ(row.front(), upper);
            EXPECT_EQ(row.back(), upper + 32);
            EXPECT_EQ(row.substr(1, width - 2), std::string(width - 2, ' '));
        }
    }

    next(*s, "Test of cursor-control characters inside ESC sequences.");
    for (int32_t r = 3; r < 7; ++r)
        EXPECT_EQ(s->row(r), "A B C D E F G H I") << s->screen();

    next(*s, "Test of leading zeros in ESC sequences.");
    int32_t header = row_of(*s, "Test of leading zeros in ESC sequences.");
    EXPECT_EQ(s->row(header + 3), "This is a correct sentence") << s->screen();
}

TEST_F(PtyTest, VttestScreenFeatures)
{
    make(80, 24);
    auto s = vttest("2");
    ASSERT_TRUE(s->wait_for_text("(Test of WRAP AROUND mode setting.)")) << s->screen();
    for (int32_t r = 0; r < 3; ++r)
        EXPECT_EQ(s->row(r), std::string(80, '*'));
    EXPECT_EQ(s->row(3), "");
    next(*s, "Test of TAB setting/resetting");
    EXPECT_EQ(s->row(0), s->row(1));
    EXPECT_EQ(s->row(0), "      *     *     *     *     *     *     *     *     *     *     *     *     *");

    const char* modes[] = {"This is 132 column mode, light background.", "This is 80 column mode, light background.",
                           "This is 132 column mode, dark background.", "This is 80 column mode, dark background."};
    for (int i = 0; i < 4; ++i) {
        next(*s, modes[i]);
        EXPECT_EQ(term->cols, i % 2 ? 80 : 132);
        EXPECT_EQ(term->modes.reverse_video, i < 2 ? 1 : 0);
        // A staircase: each line one column further in.
        for (int32_t r = 2; r < 19; ++r)
            EXPECT_EQ(s->row(r), std::string(r, ' ') + modes[i]) << r;
        EXPECT_EQ(s->row(19), std::string(19, ' ') + modes[i] + "Push <RETURN>");
    }

    // Scrolling regions, soft and jump, small and whole-screen.
    next(*s, "Soft scroll down region [12..13]");
    next(*s, "Soft scroll down region [1..24]");
    EXPECT_EQ(s->row(1), "Soft scroll down region [1..24] size 24 Line 29");
    EXPECT_EQ(s->row(23), "Soft scroll down region [1..24] size 24 Line 7");
    next(*s, "Jump scroll down region [12..13]");
    next(*s, "Jump scroll down region [1..24]");
    EXPECT_EQ(s->row(23), "Jump scroll down region [1..24] size 24 Line 7");

    next(*s, "This line should be the one above the bottom of the screen.");
    EXPECT_EQ(s->row(22).rfind("This line should be the one above the bottom of the screen.", 0), 0u);
    EXPECT_EQ(s->row(23), "Origin mode test. This line should be at the bottom of the screen.");
    next(*s, "This line should be at the top of the screen.");
    EXPECT_EQ(s->row(0).rfind("This line should be at the top of the screen.", 0), 0u);
    EXPECT_EQ(s->row(23), "Origin mode test. This line should be at the bottom of the screen.");

    next(*s, "Graphic rendition test pattern:");
    // Each label is drawn with the attributes it names.
    uint32_t flags = CELL_BOLD | CELL_UNDERLINE | CELL_BLINK | CELL_REVERSE;
    int32_t vanilla = row_of(*s, "vanilla");
    ASSERT_GE(vanilla, 0) << s->screen();
    EXPECT_EQ(cell(vanilla, 0).attr & flags, 0u);
    EXPECT_EQ(cell(vanilla, 39).attr & flags, CELL_BOLD);
    // The pattern is double spaced.
    EXPECT_EQ(cell(vanilla + 2, 5).attr & flags, CELL_UNDERLINE);
    EXPECT_EQ(cell(vanilla + 4, 0).attr & flags, CELL_BLINK);
    EXPECT_EQ(cell(vanilla + 8, 0).attr & flags, CELL_REVERSE);
    ASSERT_EQ(s->row(vanilla + 14).substr(44), "bold underline blink negative") << s->screen();
    EXPECT_EQ(cell(vanilla + 14, 44).attr & flags, flags);
}

TEST_F(PtyTest, VttestCharacterSets)
{
    make(80, 24);
    auto s = vttest("3");
    ASSERT_TRUE(s->wait_for_text("These are the installed character sets."));
    std::string screen = s->screen();
    size_t at = screen.find("Character set 0 (DEC Special graphics and line drawing)");
    ASSERT_NE(at, std::string::npos) << screen;
    int32_t header = 0;
    for (int32_t r = 0; r < term->rows; ++r)
        if (s->row(r).rfind("Character set 0", 0) == 0)
            header = r;
    // The row of lower-case letters shows line drawing in both slots.
    int32_t letters = header + 3;
    ASSERT_EQ(s->row(letters).substr(9, 30), "`abcdefghijklmnopqrstuvwxyz{|}");
    for (int32_t col : {9, 10, 30, 38, 47, 68})
        EXPECT_EQ(cell(letters, col).chr & PAGE_MASK, PAGE_LINE_DRAWING) << col;
    // US ASCII stays ASCII; the British set has the pound sign for '#'.
    int32_t ascii = row_of(*s, "Character set B"), british = row_of(*s, "Character set A");
    ASSERT_GE(ascii, 0);
    ASSERT_GE(british, 0);
    EXPECT_EQ(cell(ascii + 1, 12).chr, PAGE_ASCII | '#');
    EXPECT_EQ(cell(british + 1, 12).chr, PAGE_LINE_DRAWING | 0x7D);
}

TEST_F(PtyTest, ShellEchoesWhatIsTyped)
{
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP();
    make(60, 10);
    pty_session s(term, {"/bin/bash", "--norc", "--noprofile", "-i"}, {"PS1=$ ", "TERM=vt100"});
    ASSERT_TRUE(s.wait_for_text("$"));
    s.send("printf '\\033[1;32mgreen\\033[0m %s\\n' \"$((6*7))\"\r");
    ASSERT_TRUE(s.wait_for_text("green 42"));
    s.settle();
    int32_t row = 0;
    for (int32_t r = 0; r < term->rows; ++r)
        if (s.row(r) == "green 42")
            row = r;
    EXPECT_EQ(cell(row, 0).attr & (CELL_FG_MASK | CELL_BOLD), 2u | CELL_BOLD);
    EXPECT_EQ(cell(row, 6).attr, DEFAULT_ATTR);
}

}  // namespace
