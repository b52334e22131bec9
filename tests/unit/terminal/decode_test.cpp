// Host output decoding, printable characters and control characters.
#include <gtest/gtest.h>

#include <algorithm>

#include "terminal/selection.h"
#include "terminal_fixture.h"

namespace {

class DecodeTest : public TerminalTest {
protected:
    // Every cell of the screen and the scrollback: character, attribute and
    // combining characters, with each line's attribute. The bulk writers and
    // the byte-wise path must leave exactly this alike, the right halves of
    // wide characters and the marks' cells included.
    std::string all_cells()
    {
        std::string out;
        for (int32_t row = -terminal_scrollback_count(term); row < term->rows; ++row) {
            screen_line* line = terminal_line_at(term, row, 0, false);
            out += std::to_string(line->line_attr) + ":";
            for (int32_t i = 0; i < line->cols; ++i) {
                const screen_cell* c = &line->cells[i];
                out += " " + std::to_string(c->chr) + "/" + std::to_string(c->attr & CELL_COMPARE_MASK);
                for (const screen_cell* cc = screen_cell_next_combining(c); cc; cc = screen_cell_next_combining(cc))
                    out += "+" + std::to_string(cc->chr);
            }
            out += "\n";
            screen_line_release(line);
        }
        return out;
    }
};

struct utf8_case {
    const char* bytes;
    const char* shown;  // the row as text, '?' for a decoding error
};

TEST_F(DecodeTest, Utf8Decoding)
{
    const utf8_case cases[] = {
        {"\xC0\x80", "?"},                        // overlong NUL
        {"\xC2\x85", "\xEF\xBF\xBD"},             // a C1 control encoded: U+FFFD
        {"\xE2\x28", "?("},                       // broken sequence, byte decoded afresh
        {"\xEF\xBB\xBF" "x", "x"},                // U+FEFF dropped
        {"\xED\xA0\x80", "?"},                    // surrogate
        {"\xEF\xBF\xBE", "?"},                    // U+FFFE
        {"\xF4\x90\x80\x80", "?"},                // above U+10FFFF
        {"\xF3\xA0\x80\x81" "y", "y"},            // a tag character
        {"\xFF", "?"},                            // never a lead byte
        {"\xC3\xA9", "\xC3\xA9"},                 // e acute
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // U+1F600 kept whole
    };
    for (const auto& c : cases) {
        make(20, 3);
        feed("\033%G");
        feed(c.bytes);
        EXPECT_EQ(row_text(0), c.shown) << c.bytes;
    }
}

// Tables with a line character set where 0x80-0x9F are printable, as in
// Windows-1252, or with UTF-8 as the line code page.
charset_tables line_tables(int32_t codepage, bool c1_printable)
{
    charset_tables t{};
    t.line_codepage = codepage;
    for (int b = 0; b < 256; ++b)
        t.control_map[b] = b < 0x20 || b == 0x7F || (!c1_printable && b >= 0x80 && b < 0xA0) ? b : 0xFF;
    return t;
}

TEST_F(DecodeTest, TheLineCharacterSetDecidesDecoding)
{
    charset_tables utf8 = line_tables(CHARSET_UTF8, false);
    charsets = &utf8;
    make(20, 3);
    feed("\xC3\xA9\x9B" "x");  // UTF-8 without ESC % G; a stray 0x9B is no CSI
    EXPECT_EQ(row_text(0), "\xC3\xA9?x");

    charset_tables cp1252 = line_tables(1252, true);
    charsets = &cp1252;
    make(20, 3);
    feed("a\x80\x9B" "b");
    EXPECT_EQ(cell(0, 1).chr, PAGE_ASCII | 0x80);
    EXPECT_EQ(cell(0, 2).chr, PAGE_ASCII | 0x9B);
    const char local[] = "\x80\x9B\x1B";
    terminal_show_local_text(term, local, 3);
    EXPECT_EQ(cell(0, 5).chr, PAGE_ASCII | 0x9B);
    charsets = nullptr;
}

// A run of printable ASCII ends at exactly the byte that the byte-wise path
// would not write as it is, wherever in the run it comes: every byte value at
// every offset up to two words, with no code page, with one whose printable
// ASCII holds no control, and with one that makes a letter a control.
TEST_F(DecodeTest, PrintableRunsEndWhereTheBytewisePathWould)
{
    charset_tables plain = line_tables(1252, false);
    plain.printable_ascii_plain = true;
    charset_tables odd = line_tables(1252, false);
    odd.control_map[static_cast<unsigned char>('k')] = 0x0A;
    for (charset_tables* tables : {static_cast<charset_tables*>(nullptr), &plain, &odd}) {
        charsets = tables;
        for (int b = 0; b < 256; ++b) {
            for (int offset = 0; offset < 18; ++offset) {
                const std::string stream =
                    std::string(size_t(offset), 'a') + char(b) + "bcdefghijklmnopqrstu" + "\r\nvw";
                make(30, 3);
                feed(stream);
                const std::string whole = all_cells();
                make(30, 3);
                for (char c : stream)
                    feed(std::string(1, c));
                ASSERT_EQ(all_cells(), whole) << "byte " << b << " at " << offset;
            }
        }
    }
    charsets = nullptr;
}

TEST_F(DecodeTest, LineSeparatorActsAsNextLine)
{
    make(20, 3);
    feed("\033%Gab\xE2\x80\xA8" "c");
    EXPECT_EQ(screen_text(), "ab\nc\n");
}

TEST_F(DecodeTest, SplitWritesEqualOneWrite)
{
    std::string many_marks;
    for (int i = 0; i < 40; ++i)
        many_marks += "\xCC\x81";
    // SGR with empty, long and saturated parameters, a 38;5 cut short, an
    // intermediate or a marker before its final byte, and a 38;5 whose
    // colour is the first parameter dropped.
    std::string many_parameters = "\033[";
    for (int i = 0; i < 30; ++i)
        many_parameters += "1;";
    many_parameters += "38;5;9mG";
    const std::string stream =
        "\033%Gab\xE4\xB8\x80\xCC\x81\033[1;31mred\033[0m\033]0;ti\x9Ctle\007\033[3;5Hx\033[?1049h\033[2J"
        "alt\033[?1049l\r\n\xF0\x9F\x98\x80z\033[38;5;200mq\033[4@\033[2P\tT"
        "\033[;1;;4mA\033[38;5mB\033[48;5;70000mC\033[0000031;1$mD\033[?7mE"
        "\033[0;1;4;5;7;21;22;24;25;27;39;49;92;107mF\033[32;47mg\033[48;5;7mh\033[1;4mi\033[0mj" +
        many_parameters +
        // Wide characters overwritten from their right halves, a run that
        // ends on the last column with a mark after it, and a character
        // given more marks than a cell keeps.
        "\033[5;1H\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82\033[5;2Ha\xE4\xB8\x83"
        "b\xCC\x81"
        "\033[6;27H\xE4\xB8\x80\xCC\x81"
        "x\xCC\x82\xE4\xB8\x81\033[4;1He" +
        many_marks +
        "f"
        // Coloured text over the halves of wide characters, up to the last
        // column and past it, and an SGR sequence that selects SCO
        // graphics between two pieces.
        "\033[2;1H\xE4\xB8\x80\xE4\xB8\x81\033[2;2Ha\033[31mb\033[32mc"
        "\033[3;27Hab\033[33mc\033[34md\033[11mq\033[10mr";
    make(30, 6);
    feed(stream);
    std::string whole = all_cells();
    for (size_t split = 1; split < stream.size(); ++split) {
        make(30, 6);
        feed(stream.substr(0, split));
        feed(stream.substr(split));
        ASSERT_EQ(all_cells(), whole) << "split at " << split;
    }
    // Byte by byte, so the bulk paths never see a run or a whole sequence.
    make(30, 6);
    for (char b : stream)
        feed(std::string(1, b));
    EXPECT_EQ(all_cells(), whole);
}

TEST_F(DecodeTest, C1ControlsActAsEscapeSequences)
{
    make(20, 5);
    feed("\x9B" "3;4Hx\x9A" "y");
    EXPECT_EQ(row_text(2), "   xy");
    // After DECSCL 61 the 8-bit controls are ordinary bytes.
    make(20, 5);
    feed("\033[61\"p\x9B" "3;4Hx");
    EXPECT_EQ(term->cursor.row, 0);
    // In VT52 mode they are not converted either.
    make(20, 5);
    feed("\033[?2l\x9B" "3;4H");
    EXPECT_EQ(term->cursor.row, 0);
}

TEST_F(DecodeTest, WideCharacterAtTheLastColumnWraps)
{
    make(5, 3);
    feed("\033%Gabcd\xE4\xB8\x80");
    EXPECT_EQ(row_text(0), "abcd");
    EXPECT_EQ(line_attr(0), LINE_WRAPPED | LINE_WRAPPED_WIDE);
    EXPECT_EQ(row_text(1), "\xE4\xB8\x80");
    EXPECT_EQ(cell(1, 1).chr, CHAR_WIDE_RIGHT);
    EXPECT_EQ(term->cursor.col, 2);
}

TEST_F(DecodeTest, WideCharacterOnAOneColumnScreenTakesOneCell)
{
    make(1, 3);
    feed("\033%G\xE4\xB8\x80\xE4\xB8\x80");
    EXPECT_EQ(row_text(0), "\xE4\xB8\x80");
    EXPECT_EQ(row_text(1), "\xE4\xB8\x80");
}

TEST_F(DecodeTest, CombiningMarksAttach)
{
    make(5, 3);
    feed("\033%Gabcde\xCC\x81");  // wrap pending after e: the mark joins e
    EXPECT_EQ(row_text(0), "abcde\xCC\x81");
    EXPECT_EQ(term->cursor.pending_wrap, 1);
    feed("f\xCC\x82");
    EXPECT_EQ(row_text(1), "f\xCC\x82");
    feed("\r\n\xCC\x83");  // column 0: nothing to attach to
    EXPECT_EQ(row_text(2), "");
    feed("\xE4\xB8\x80\xCC\x84");  // a mark after a wide character joins its left half
    EXPECT_EQ(row_text(2), "\xE4\xB8\x80\xCC\x84");
}

TEST_F(DecodeTest, AutoWrapAndItsAbsence)
{
    make(4, 3);
    feed("abcdef");
    EXPECT_EQ(screen_text(), "abcd\nef\n");
    EXPECT_EQ(line_attr(0), LINE_WRAPPED);
    make(4, 3);
    feed("\033[?7labcdef");
    EXPECT_EQ(screen_text(), "abcf\n");
}

TEST_F(DecodeTest, ControlCharacters)
{
    struct control_case {
        const char* bytes;
        int32_t row, col;
        const char* screen;
    } cases[] = {
        {"ab\bc", 0, 2, "ac\n"},
        {"\b", 0, 0, "\n"},
        {"\n\bx", 0, 8, "        x\n"},  // back over the line start to the last column
        {"\033[?7l\n\b", 1, 0, "\n"},
        {"abcdefghi\bX", 0, 8, "abcdefgXi\n"},  // left from the last column, wrap pending or not
        {"a\tb\tc", 1, 1, "a       b\nc\n"},  // the tab at the edge keeps the wrap pending
        {"ab\rc", 0, 1, "cb\n"},
        {"a\nb", 1, 2, "a\n b\n"},
        {"a\013b", 1, 2, "a\n b\n"},
        {"a\014c", 0, 1, "c\n"},  // FF clears the screen at this level
        {"ab\x7f", 0, 1, "a\n"},
        {"\x0e" "q\x0f" "q", 0, 2, "qq\n"},
    };
    for (const auto& c : cases) {
        make(9, 4);
        feed(c.bytes);
        EXPECT_EQ(term->cursor.row, c.row) << c.bytes;
        EXPECT_EQ(term->cursor.col, c.col) << c.bytes;
        EXPECT_EQ(screen_text(), c.screen) << c.bytes;
    }
}

TEST_F(DecodeTest, LineDrawingAndUkSets)
{
    make(10, 2);
    feed("\033(0q\033(Bq\033(A#\033)0\x0eq");
    EXPECT_EQ(cell(0, 0).chr, PAGE_LINE_DRAWING | 'q');
    EXPECT_EQ(cell(0, 1).chr, PAGE_ASCII | 'q');
    EXPECT_EQ(cell(0, 2).chr, PAGE_LINE_DRAWING | 0x7D);
    EXPECT_EQ(cell(0, 3).chr, PAGE_LINE_DRAWING | 'q');
    cfg.NoRemoteCharset = 1;
    make(10, 2);
    feed("\033(0q");
    EXPECT_EQ(cell(0, 0).chr, PAGE_ASCII | 'q');
}

TEST_F(DecodeTest, BellOverload)
{
    make(10, 2);
    for (int i = 0; i < 10; ++i) {
        fake_tick += 10;
        feed("\007");
    }
    EXPECT_EQ(rec.bells, 4);
    fake_tick += 4000;  // shorter than the silence that releases it
    feed("\007");
    EXPECT_EQ(rec.bells, 4);
    fake_tick += 5000;
    feed("\007");
    EXPECT_EQ(rec.bells, 5);
    // A key press releases it too.
    for (int i = 0; i < 10; ++i)
        feed("\007");
    int32_t rung = rec.bells;
    terminal_key_pressed(term);
    feed("\007");
    EXPECT_EQ(rec.bells, rung + 1);
}

TEST_F(DecodeTest, BellFloodKeepsABoundedHistory)
{
    cfg.BellOverload = 0;
    cfg.BellOverloadT = 1 << 30;
    make(10, 2);
    feed(std::string(5000, '\007'));
    EXPECT_EQ(rec.bells, 5000);
    EXPECT_LE(term->bell.count, BELL_HISTORY_MAX);
}

TEST_F(DecodeTest, AnswerbackExpandsCaretNotation)
{
    std::strcpy(cfg.Answerback, "hi^M^<27>!");
    make(10, 2);
    feed("\005");
    EXPECT_EQ(rec.replies, "hi\r\033!");
    EXPECT_EQ(rec.events.back(), "answerback cp0");
}

// A flood of ENQs is answered in a few pieces rather than one send each,
// in full and in order with the other replies.
TEST_F(DecodeTest, AnswerbacksOfAFloodGoOutTogether)
{
    std::strcpy(cfg.Answerback, "ab^M");
    make(10, 2);
    const int count = 100000;
    feed(std::string(count, '\005'));
    std::string expected;
    for (int i = 0; i < count; i++)
        expected += "ab\r";
    EXPECT_EQ(rec.replies, expected);
    size_t sends = std::count(rec.events.begin(), rec.events.end(), "answerback cp0");
    EXPECT_GE(sends, 1u);
    EXPECT_LE(sends, expected.size() / 65536 + 1);

    rec.replies.clear();
    rec.events.clear();
    feed("\005\005\033[c\005");
    EXPECT_EQ(rec.replies, "ab\rab\r\033[?6cab\r");
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "answerback cp0"), 2);
}

TEST_F(DecodeTest, ReplyEchoedDuringInterpretationComesAfterQueuedBytes)
{
    make(20, 2);
    // An echoing line discipline feeds the reply back while the terminal runs.
    static terminal_state* echo_target;
    echo_target = term;
    static const terminal_ldisc_link echo = {
        [](void*, const char* data, int32_t length, bool) {
            if (length > 0)
                terminal_receive(echo_target, 0, "<e>", 3);
        },
        nullptr,
    };
    terminal_attach_line_discipline(term, nullptr, &echo);
    feed("a\033[5nb");
    EXPECT_EQ(row_text(0), "ab<e>");
}

TEST_F(DecodeTest, DragSelectionHoldsOutputOnlyUpToItsBound)
{
    make(20, 2);
    term->selection.state = SELECTION_DRAGGING;
    term->selection.start = {0, 0};
    term->selection.end = {0, 5};
    EXPECT_EQ(terminal_receive(term, 0, "abc", 3), 3);  // the real backlog
    EXPECT_EQ(row_text(0), "");
    // Ending the drag lets the held output through.
    terminal_handle_mouse(term, MOUSE_SELECT, MOUSE_SELECT, MOUSE_RELEASE, 0, 0, false, false, false);
    EXPECT_EQ(row_text(0), "abc");
    EXPECT_EQ(terminal_backlog(term), 0);

    term->selection.state = SELECTION_DRAGGING;
    term->selection.start = {0, 0};
    term->selection.end = {0, 5};
    std::string flood(TERMINAL_DRAG_HOLD_LIMIT + 1, 'x');
    EXPECT_EQ(terminal_receive(term, 0, flood.data(), static_cast<int32_t>(flood.size())), 0);
    EXPECT_EQ(term->selection.state, SELECTION_NONE);  // the output ran over the selection
}

}  // namespace
