/*
 * Holds the line encoder to its exact byte format, first with small lines whose bytes are written
 * out by hand, then with random lines. For the random ones a second, plainer encoder is kept here:
 * it turns each cell into a character item, an attribute item and a marks item, and codes the
 * three lists one after another as literal and repeat runs. The encoder's bytes must match that
 * result before they are decompressed and compared cell by cell. The helpers that build lines or
 * take encoded data leave no shared state, so each test frees the lines it allocates.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/misc.h"
#include "terminal/compressed_line.h"
#include "terminal_fixture.h"

namespace {

// Copies the encoder's buffer and frees it at once, so callers can compare the result without
// owning anything.
std::vector<unsigned char> compress(const screen_line* line)
{
    size_t length = 0;
    unsigned char* data = screen_line_compress(line, &length);
    std::vector<unsigned char> out(data, data + length);
    checked_free(data);
    return out;
}

screen_line* blank_line(int32_t cols)
{
    return screen_line_alloc(cols, screen_cell{CHAR_BLANK, DEFAULT_ATTR, 0}, 0);
}

// The order of arguments matters: a is the source and b the decoded line. Bit 31 of an attribute
// is not coded, so it is masked off in a only, and b must come back with it clear.
void expect_same_line(const screen_line* a, const screen_line* b)
{
    ASSERT_EQ(a->cols, b->cols);
    EXPECT_EQ(a->line_attr, b->line_attr);
    for (int32_t i = 0; i < a->cols; ++i) {
        EXPECT_EQ(a->cells[i].chr, b->cells[i].chr) << i;
        EXPECT_EQ(a->cells[i].attr & 0x7FFFFFFF, b->cells[i].attr) << i;
        EXPECT_TRUE(screen_cells_equal(a, &a->cells[i], b, &b->cells[i])) << i;
    }
}

using bytes = std::vector<unsigned char>;

TEST(CompressedLine, KnownEncodings)
{
    screen_line* line = blank_line(80);
    // After the column count and line attribute, 0x00 opens a literal of one: the first blank
    // needs three bytes, C0 D8 20. Later blanks share its page and shrink to 0x20, so 0xCD repeats
    // that 79 times (205 - 126). Attributes and empty mark lists are equal from the first cell on,
    // hence 0xCE, a repeat of 80.
    EXPECT_EQ(compress(line), (bytes{0x50, 0x00, 0x00, 0xC0, 0xD8, 0x20, 0xCD, 0x20, 0xCE, 0x02, 0x50, 0xCE, 0x00}));
    screen_line_free(line);

    line = blank_line(3);
    line->cells[0].chr = line->cells[1].chr = 'A';
    line->cells[2].chr = 'B';
    EXPECT_EQ(compress(line), (bytes{0x03, 0x00, 0x02, 0x41, 0x41, 0x42, 0x81, 0x02, 0x50, 0x81, 0x00}));
    screen_line_free(line);

    line = blank_line(0);
    // With no columns all three streams are empty, and not even a run header follows the two
    // leading values.
    EXPECT_EQ(compress(line), (bytes{0x00, 0x00}));
    screen_line_free(line);
}

TEST(CompressedLine, RunLengthRules)
{
    // 130 equal attributes: a repeat of 129, then a literal of one.
    screen_line* line = blank_line(130);
    for (int32_t i = 0; i < 130; ++i)
        line->cells[i].chr = 'a' + (i % 2);  // alternate so characters stay literal
    bytes out = compress(line);
    // cols 130 = 0x82 0x01, attr 0, literal 128 + literal 2 of chars, then attrs.
    size_t attrs = 3 + 1 + 128 + 1 + 2;
    // The attribute takes two bytes, so the second header lies at attrs + 3 and its item ends at
    // attrs + 5. The size is asserted first because the lines below index that far.
    ASSERT_GT(out.size(), attrs + 5);
    EXPECT_EQ(out[attrs], 0xFF);  // 129 + 126
    EXPECT_EQ(out[attrs + 3], 0x00);
    screen_line_free(line);

    // Two equal one-byte items stay literal; a third starts a repeat.
    line = blank_line(3);
    line->cells[0].chr = line->cells[1].chr = 'A';
    line->cells[2].chr = 'A';
    EXPECT_EQ(compress(line), (bytes{0x03, 0x00, 0x81, 0x41, 0x81, 0x02, 0x50, 0x81, 0x00}));
    screen_line_free(line);

    // Wide values take the five-byte form.
    line = blank_line(1);
    line->cells[0].chr = 0xFFFFFFFF;
    EXPECT_EQ(compress(line), (bytes{0x01, 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x50, 0x00, 0x00}));
    screen_line_free(line);
}

// The run rules written out plainly, item by item, to hold the encoder's
// bytes to: the format must be exact, not merely decodable.
bytes reference_runs(const std::vector<bytes>& items)
{
    bytes out;
    size_t i = 0, n = items.size();
    while (i < n) {
        size_t start = i;  // an open literal run: items start..i-1
        bool repeated = false;
        for (;;) {
            if (i == n) {
                break;
            }
            // Equality counts only inside the open run. An item that follows a finished repeat or
            // a full literal starts afresh, even if it equals the one before.
            bool equal = i > start && items[i] == items[i - 1];
            if (equal && (items[i].size() > 1 || repeated)) {
                // The equal items already taken into the literal are pulled back out of it. For
                // one-byte A A A the third is at i = 2, so back = 2, from = 0 and no literal is
                // left to write; for B A A A the literal keeps just B.
                size_t back = items[i].size() > 1 ? 1 : 2, from = i - back;
                if (from > start) {
                    out.push_back(static_cast<unsigned char>(from - start - 1));
                    for (size_t k = start; k < from; ++k)
                        out.insert(out.end(), items[k].begin(), items[k].end());
                }
                size_t count = back + 1;
                ++i;
                while (i < n && count < 129 && items[i] == items[from]) {
                    ++count;
                    ++i;
                }
                // Repeats of 2 to 129 give headers 0x80 to 0xFF, while literals of 1 to 128 give
                // 0x00 to 0x7F, so the top bit tells them apart.
                out.push_back(static_cast<unsigned char>(count + 126));
                out.insert(out.end(), items[from].begin(), items[from].end());
                start = i;
                repeated = false;
                break;
            }
            repeated = equal;
            ++i;
            if (i - start == 128)
                break;
        }
        // Reached with items pending when the input ended or the literal filled up; after a repeat
        // start equals i and nothing is written.
        if (i > start) {
            out.push_back(static_cast<unsigned char>(i - start - 1));
            for (size_t k = start; k < i; ++k)
                out.insert(out.end(), items[k].begin(), items[k].end());
        }
    }
    return out;
}

// The one-byte form needs the same page as the previous character and bit 7 clear: after 0xD820,
// 0xD841 becomes 0x41 but 0xD8A0 takes three bytes. In the other forms the top bits of the first
// byte give the length.
bytes reference_char(uint32_t c, uint32_t previous)
{
    if ((c & ~0x7Fu) == previous)
        return {static_cast<unsigned char>(c & 0x7F)};
    if (c < 0x4000)
        return {static_cast<unsigned char>(0x80 | (c >> 8)), static_cast<unsigned char>(c)};
    if (c < 0x200000)
        return {static_cast<unsigned char>(0xC0 | (c >> 16)), static_cast<unsigned char>(c >> 8),
                static_cast<unsigned char>(c)};
    if (c < 0x10000000)
        return {static_cast<unsigned char>(0xE0 | (c >> 24)), static_cast<unsigned char>(c >> 16),
                static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
    return {0xF0, static_cast<unsigned char>(c >> 24), static_cast<unsigned char>(c >> 16),
            static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
}

bytes reference_attr(uint32_t a)
{
    // Packs bits 0 to 30 so that bits 4-7 and 13-16 land on top. If those and bits 23-30 are
    // clear, the value fits 15 bits and two bytes; otherwise the top bit of the first byte marks
    // the four-byte form.
    uint32_t b = (a & 0xF) | ((a >> 8) & 0x1F) << 4 | ((a >> 17) & 0x3FFF) << 9 | ((a >> 4) & 0xF) << 23 |
                 ((a >> 13) & 0xF) << 27;
    if (b <= 0x7FFF)
        return {static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b)};
    return {static_cast<unsigned char>(0x80 | (b >> 24)), static_cast<unsigned char>(b >> 16),
            static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b)};
}

bytes reference_compress(const screen_line* line)
{
    bytes out;
    for (uint32_t v : {static_cast<uint32_t>(line->cols), static_cast<uint32_t>(line->line_attr)}) {
        // Seven bits at a time, lowest first: 299 columns become 0xAB 0x02.
        for (; v >= 0x80; v >>= 7)
            out.push_back(static_cast<unsigned char>(0x80 | (v & 0x7F)));
        out.push_back(static_cast<unsigned char>(v));
    }
    std::vector<bytes> chars, attrs, marks;
    uint32_t previous = 0;
    for (int32_t i = 0; i < line->cols; ++i) {
        chars.push_back(reference_char(line->cells[i].chr, previous));
        previous = line->cells[i].chr & ~0xFFu;
        attrs.push_back(reference_attr(line->cells[i].attr));
        bytes m;
        for (const screen_cell* cc = screen_cell_next_combining(&line->cells[i]); cc;
             cc = screen_cell_next_combining(cc)) {
            // Marks are coded against page 0, not against their neighbours, so equal chains give
            // equal items. A lone U+0301 gives 83 01 00; a cell without marks gives just the
            // closing 0, which as a one-byte item needs three in a row to repeat.
            bytes one = reference_char(cc->chr, 0);
            m.insert(m.end(), one.begin(), one.end());
        }
        m.push_back(0);
        marks.push_back(m);
    }
    for (const auto* stream : {&chars, &attrs, &marks}) {
        bytes runs = reference_runs(*stream);
        out.insert(out.end(), runs.begin(), runs.end());
    }
    return out;
}

TEST(CompressedLine, RandomLinesSurviveTheRoundTrip)
{
    std::mt19937 rng(12345);
    // Includes both sides of the step from four to five bytes, 0xFFFFFFF and 0x10000000.
    const uint32_t chars[] = {CHAR_BLANK, PAGE_ASCII | 'x', 'a', 0x4E00, 0x1F600, 0xFFFFFFF, 0x10000000, 0xD800};
    const uint32_t attrs[] = {DEFAULT_ATTR, DEFAULT_ATTR | CELL_BOLD, 0x3FFFF, 0x7FFFFFFF, 0x12345678 & 0x7FFFFFFF};
    // Odd rounds add no combining characters: most lines have no combining
    // area at all, which the encoder treats on its own. From round 600 on
    // each run draws one chain for all its columns, so that runs of equal
    // chains, short and long, are coded too. From round 900 on runs take the
    // lengths around the run limits, and half of them give every cell an
    // attribute of its own, so that literal runs of attributes fill up just
    // before a short repeat and repeats overflow into a literal.
    const int32_t limit_lengths[] = {1, 2, 127, 130};
    for (int round = 0; round < 1200; ++round) {
        int32_t cols = static_cast<int32_t>(rng() % 300);
        screen_line* line = blank_line(cols);
        line->line_attr = static_cast<uint16_t>(rng() % 0x40);
        int32_t run = 0;
        uint32_t c = 0, a = 0;
        bool distinct = false;
        std::vector<uint32_t> chain;
        for (int32_t i = 0; i < cols; ++i) {
            if (run-- <= 0) {
                run = static_cast<int32_t>(rng() % 140);
                c = chars[rng() % 8];
                a = attrs[rng() % 5];
                if (round >= 900) {
                    // The column that draws a run belongs to it, so a counter of n - 1 yields n
                    // columns.
                    run = limit_lengths[rng() % 4] - 1;
                    distinct = rng() % 2;
                }
                if (round >= 600) {
                    // Marks of the two-byte form, or any length.
                    uint32_t range = rng() % 2 ? 0x80 : 0x1000000;
                    chain.resize(rng() % 4);
                    for (uint32_t& mark : chain)
                        mark = 0x300 + static_cast<uint32_t>(rng() % range);
                }
            }
            line->cells[i].chr = rng() % 4 ? c : static_cast<uint32_t>(rng());
            // Column numbers differ within a line, so no two neighbours in the run share an
            // attribute.
            if (distinct)
                line->cells[i].attr = (a ^ static_cast<uint32_t>(i)) & 0x7FFFFFFF;
            else
                line->cells[i].attr = round >= 900 || rng() % 5 ? a : static_cast<uint32_t>(rng()) & 0x7FFFFFFF;
            for (uint32_t mark : chain)
                screen_line_add_combining(line, i, mark);
            // Only a draw of 4 or 5 adds marks, one or two of them, so about a third of the cells
            // in these rounds get any.
            for (uint32_t k = round % 2 || round >= 600 ? 0 : rng() % 6; k > 3; --k)
                screen_line_add_combining(line, i, 0x300 + static_cast<uint32_t>(rng() % 0x1000000));
        }
        size_t length = 0, consumed = 0;
        unsigned char* data = screen_line_compress(line, &length);
        ASSERT_EQ(bytes(data, data + length), reference_compress(line)) << "round " << round;
        screen_line* back = screen_line_decompress(data, 7, &consumed);
        // The decoder is not told the length, so it must find the end of the data from the column
        // count and the runs alone.
        EXPECT_EQ(consumed, length);
        EXPECT_EQ(back->temporary, 1);
        EXPECT_EQ(back->serial, 7);
        expect_same_line(line, back);
        screen_line_free(back);
        checked_free(data);
        screen_line_free(line);
    }
}

}  // namespace
