// OSC strings, VT52, SCO and window sequences, and the replies to the host.
#include <gtest/gtest.h>

#include "terminal_fixture.h"

namespace {

class OscTest : public TerminalTest {};

TEST_F(OscTest, Titles)
{
    // The recorder keeps a window title and an icon title apart. OSC 0 writes both and OSC 2 only
    // the first, so "both" must still stand as the icon title after "win" arrives.
    make(10, 2);
    feed("\033]0;both\007");
    EXPECT_EQ(rec.title, "both");
    EXPECT_EQ(rec.icon_title, "both");
    feed("\033]2;win\033\\");
    EXPECT_EQ(rec.title, "win");
    EXPECT_EQ(rec.icon_title, "both");
    // Of three strings in one feed, only the last value of each title can be checked: i1 replaces
    // any icon title set before it, and w21 is the window title that stays. The last string also
    // shows 0x9C ending an OSC outside UTF-8.
    feed("\033]2Licon\007\033]21;w21\007\033]1;i1\x9C");
    EXPECT_EQ(rec.icon_title, "i1");
    EXPECT_EQ(rec.title, "w21");
    feed("\033]2;lost\rtext");  // a CR abandons the string
    EXPECT_EQ(rec.title, "w21");
    EXPECT_EQ(row_text(0), "text");
    // An overlong title is cut, not refused: the first 2048 of the 3000 bytes are kept and the
    // string still ends at BEL.
    feed("\033]2;" + std::string(3000, 'x') + "\007");
    EXPECT_EQ(rec.title, std::string(2048, 'x'));
    cfg.NoRemoteWinTitle = 1;
    make(10, 2);
    // The recorder's title survives make, so finding the old 2048 characters again proves that
    // this string was ignored.
    feed("\033]0;no\007");
    EXPECT_EQ(rec.title, std::string(2048, 'x'));
}

TEST_F(OscTest, InUtf8OnlyBelAndStringTerminatorEndTheString)
{
    make(10, 2);
    feed("\033%G\033]2;\xC5\x9Bwi\xC4\x9C" "x\007");  // 0x9C is a continuation byte here
    EXPECT_EQ(rec.title, "\xC5\x9Bwi\xC4\x9C" "x");
    // The literal is split because c and d are hex digits and would be read as part of the \x9C
    // escape.
    feed("\033%@\033]2;ab\x9C" "cd");  // without UTF-8 it is ST
    EXPECT_EQ(rec.title, "ab");
    EXPECT_EQ(row_text(0), "cd");
}

TEST_F(OscTest, PaletteAndWordClasses)
{
    make(10, 2);
    // ESC ] P takes one index character and six hex digits and needs no terminator. The index runs
    // on past F, so L is 21, and 12 34 56 becomes 18 52 86. In the third string g is no hex digit:
    // it ends the string and is swallowed, and the remaining "0000z" prints as text.
    feed("\033]P1ff0000\033]PL123456\033]P1fg0000z\033]R");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"palette 1 255 0 0", "palette 21 18 52 86", "palette restore"}));
    EXPECT_EQ(row_text(0), "0000z");
    // Each character after the semicolon gets class 3. The letter d was not listed and keeps class
    // 2.
    feed("\033]W3;abc\x9C");
    EXPECT_EQ(term->selection.word_classes['a'], 3);
    EXPECT_EQ(term->selection.word_classes['c'], 3);
    EXPECT_EQ(term->selection.word_classes['d'], 2);
}

TEST_F(OscTest, Vt52Mode)
{
    make(20, 8);
    // ESC Y gives row and column as bytes with 0x20 added: 0x25 is row 5 and 0x30 is column 16, so
    // x lands after 16 blanks.
    feed("\033[?2l\033Y\x25\x30" "x");
    EXPECT_EQ(term->cursor.row, 5);
    EXPECT_EQ(row_text(5), std::string(16, ' ') + "x");
    // The columns show that ESC b takes the q after it as an argument: a and b fill columns 0 and
    // 1, ESC B and ESC C move to row 1, column 3, and the next q is found there. Had the first q
    // been printed, everything would sit one column further right.
    feed("\033H\033Uab\033bq\033B\033C\033Gq\033Fq");
    EXPECT_EQ(cell(0, 0).attr & CELL_BOLD, CELL_BOLD);
    EXPECT_EQ(cell(1, 3).chr, PAGE_ASCII | 'q');
    EXPECT_EQ(cell(1, 4).chr, PAGE_LINE_DRAWING | 'q');
    feed("\033Z");
    EXPECT_EQ(rec.replies, "\033/Z");
    char keys[8];
    EXPECT_EQ(terminal_cursor_key_sequence(keys, term, 'A', 0), 2);
    EXPECT_EQ(std::string(keys), "\033A");
    // ESC < must take effect first, since the cursor sequence after it is only understood in ANSI
    // mode.
    feed("\033<\033[1;1H");
    EXPECT_EQ(term->modes.vt52_mode, 0);
    EXPECT_EQ(term->cursor.row, 0);
}

TEST_F(OscTest, ScoSequences)
{
    make(10, 2);
    feed("\033[=1F\033[=4Gx\033[=0c");
    // SCO colours have blue and red exchanged: SCO 1 is colour 4, SCO 4 is colour 1.
    EXPECT_EQ(cell(0, 0).attr, 4u | (1u << CELL_BG_SHIFT));
    EXPECT_EQ(term->pen.default_attr, 4u | (1u << CELL_BG_SHIFT));
    EXPECT_EQ(term->modes.cursor_visible, 0);
    feed("\033[=2c\033[=3;2C");
    EXPECT_EQ(term->modes.large_cursor, 1);
    EXPECT_EQ(term->modes.cursor_visible, 0);
    // SGR 11 changes the character page, not the byte: A keeps its code and is stored under the
    // SCO graphics page.
    feed("\033[11mA\033[10m");
    EXPECT_EQ(cell(0, 1).chr, PAGE_SCO_GRAPHICS | 'A');
}

TEST_F(OscTest, WindowOperations)
{
    make(80, 24);
    // Twelve sequences give ten events: the size request with only a row count and the bare 4 do
    // nothing. Operation 8 takes rows before columns, while the event prints columns first. A
    // number of 24 or more, here 40, is itself a row count.
    feed("\033[1t\033[2t\033[3;5;6t\033[5t\033[6t\033[7t\033[8;30;100t\033[8;0;0t\033[8;30t\033[9;1t\033[4t\033[40t");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"minimise 0", "minimise 1", "move 5,6", "raise 1", "raise 0",
                                                    "repaint", "resize 100x30", "resize 80x24", "maximise 1",
                                                    "resize 80x40"}));
    rec.events.clear();
    // The recorder only notes a resize and the terminal stays at 80x24, so each request is
    // combined with that size: 132 columns come with 24 rows, 30 rows with 80 columns. A missing
    // column count means 80, and a row count of 0 is ignored.
    feed("\033[$|\033[132$|\033[30*|\033[0*|");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"resize 80x24", "resize 132x24", "resize 80x30"}));
    cfg.NoRemoteResize = 1;
    make(80, 24);
    // The option stops moving the window as well as resizing it, so the first sequence leaves no
    // event either.
    feed("\033[3;5;6t\033[8;30;100t\033[30t\033[132$|");
    EXPECT_TRUE(rec.events.empty());
}

// The reply is compared as a whole, so an empty string means that the host must get no answer.
struct reply_case {
    const char* request;
    const char* reply;
};

TEST_F(OscTest, Replies)
{
    const reply_case cases[] = {
        {"\033[c", "\033[?6c"},
        {"\033Z", "\033[?6c"},
        {"\033[>c", "\033[>0;136;0c"},
        {"\033[>0c", "\033[>0;136;0c"},
        {"\033[>0;136;0c", ""},  // our own reply, as a local echo hands it back
        {"\033[5n", "\033[0n"},
        {"\033[6n", "\033[1;1R"},
        {"\033[6;8r\033[?6h\033[2;3H\033[6n", "\033[7;3R"},  // counted from the screen, not the region
        {"\033[x", "\033[2;1;1;112;112;1;0x"},
        {"\033[1x", "\033[3;1;1;112;112;1;0x"},
        {"\033[2x", ""},
        {"\033[11t", "\033[1t"},
        {"\033[13t", "\033[3;10;20t"},
        {"\033[14t", "\033[4;480;640t"},
        {"\033[18t", "\033[8;24;80t"},
        {"\033[20t", "\033]L\033\\"},
        {"\033[21t", "\033]l\033\\"},
    };
    // A new terminal for each case keeps margins and origin mode from reaching the next one, and
    // the loop relies on make emptying the recorded replies. The failure message skips the leading
    // ESC to stay printable.
    for (const auto& c : cases) {
        make(80, 24);
        feed(c.request);
        EXPECT_EQ(rec.replies, c.reply) << c.request + 1;
    }
}

TEST_F(OscTest, TitleReportsNeverTypeControlCharacters)
{
    cfg.RemoteQTitleAction = 2;
    make(80, 24);
    // The title holds control characters in every form: ESC, a bare 0x9B, the same code as the
    // UTF-8 pair C2 9B, backspace, DEL and CR. All are dropped, while C3 A9 is a printable letter
    // and stays whole. The "[31m" remains because without its ESC it is plain text.
    rec.title = "a\033[31m\x9b" "b\xC2\x9B" "c\xC3\xA9\x08\x7f\r";
    feed("\033[21t");
    EXPECT_EQ(rec.replies, "\033]la[31mbc\xC3\xA9\033\\");
    cfg.RemoteQTitleAction = 0;
    make(80, 24);
    feed("\033[20t\033[21t");
    EXPECT_EQ(rec.replies, "");
}

TEST_F(OscTest, CursorKeys)
{
    make(80, 24);
    char keys[8];
    struct key_case {
        int32_t app, modifiers;
        const char* sequence;
    } cases[] = {{0, 0, "\033[A"}, {1, 0, "\033OA"}, {0, 1, "\033OA"}, {1, 2, "\033[A"}};
    // Modifier 1 gives the application form although the mode is off, and modifier 2 gives the
    // normal form although it is on.
    for (const auto& c : cases) {
        term->modes.app_cursor_keys = c.app;
        terminal_cursor_key_sequence(keys, term, 'A', c.modifiers);
        EXPECT_EQ(std::string(keys), c.sequence);
    }
    // Set on the live terminal after make, so the option has to be looked up when the key is
    // encoded. It wins over the mode.
    term->config.NoApplicationCursors = 1;
    term->modes.app_cursor_keys = 1;
    terminal_cursor_key_sequence(keys, term, 'B', 0);
    EXPECT_EQ(std::string(keys), "\033[B");
}

}  // namespace
