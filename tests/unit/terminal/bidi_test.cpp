#include "terminal/bidi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<bidi_char> row_of(const std::u16string& text)
{
    std::vector<bidi_char> row;
    for (size_t i = 0; i < text.size(); ++i)
        row.push_back({text[i], text[i], static_cast<uint16_t>(i)});
    return row;
}

std::u16string shown(const std::vector<bidi_char>& row)
{
    std::u16string out;
    for (const auto& c : row)
        out += static_cast<char16_t>(c.working);
    return out;
}

std::vector<int> columns(const std::vector<bidi_char>& row)
{
    std::vector<int> out;
    for (const auto& c : row)
        out.push_back(c.column);
    return out;
}

const char16_t ALEF = 0x05D0, BET = 0x05D1, GIMEL = 0x05D2;

TEST(BidiClass, LooksUpTheTable)
{
    struct {
        uint32_t c;
        bidi_class expected;
    } cases[] = {
        {0x0041, BIDI_L},  {0x0009, BIDI_S},   {0x0020, BIDI_WS},  {0x0031, BIDI_EN},   {0x05D0, BIDI_R},
        {0x0627, BIDI_AL}, {0x0661, BIDI_AN},  {0x0237, BIDI_ON},  {0x0021, BIDI_ON},   {0x202E, BIDI_RLO},
        {0xE0001, BIDI_BN}, {0x10FFFD, BIDI_L}, {0x10FFFF, BIDI_ON}, {0x0300, BIDI_NSM},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bidi_class_of(c.c), c.expected) << std::hex << c.c;
    EXPECT_TRUE(bidi_is_right_to_left(0x05D0));
    EXPECT_TRUE(bidi_is_right_to_left(0x202B));
    EXPECT_FALSE(bidi_is_right_to_left('a'));
}

TEST(BidiMirror, SwapsPairsOnly)
{
    EXPECT_EQ(mirror_char('('), ')');
    EXPECT_EQ(mirror_char(')'), '(');
    EXPECT_EQ(mirror_char(0x00AB), 0x00BB);
    EXPECT_EQ(mirror_char(0x2215), 0x29F5);
    EXPECT_EQ(mirror_char(0x2243), 0x22CD);
    EXPECT_EQ(mirror_char(0x298D), 0x2990);
    EXPECT_EQ(mirror_char('a'), 'a');
}

TEST(BidiReorder, PlainLatinIsLeftAlone)
{
    auto row = row_of(u"hello (world) 12");
    auto before = shown(row);
    EXPECT_EQ(reorder_bidi_line(row.data(), static_cast<int32_t>(row.size())), 0);
    EXPECT_EQ(shown(row), before);
}

TEST(BidiReorder, HebrewIsReversedAndBracketsMirrored)
{
    std::u16string text{ALEF, '(', BET, ')', GIMEL};
    auto row = row_of(text);
    EXPECT_EQ(reorder_bidi_line(row.data(), 5), 1);
    // Display order is the reverse; the brackets are swapped so they still
    // enclose bet when read right to left.
    EXPECT_EQ(shown(row), (std::u16string{GIMEL, '(', BET, ')', ALEF}));
    EXPECT_EQ(columns(row), (std::vector<int>{4, 3, 2, 1, 0}));
}

TEST(BidiReorder, DigitsAfterATabKeepTheirOrder)
{
    std::u16string text{'a', ALEF, BET, '\t', '1', '2'};
    auto row = row_of(text);
    ASSERT_EQ(reorder_bidi_line(row.data(), 6), 1);
    EXPECT_EQ(shown(row), (std::u16string{'a', BET, ALEF, '\t', '1', '2'}));
}

TEST(BidiReorder, EuropeanDigitsInsideArabicStayLeftToRight)
{
    std::u16string text{0x0628, 0x0627, ' ', '1', '2', '3'};
    auto row = row_of(text);
    ASSERT_EQ(reorder_bidi_line(row.data(), 6), 1);
    EXPECT_EQ(shown(row), (std::u16string{'1', '2', '3', ' ', 0x0627, 0x0628}));
}

TEST(BidiReorder, TrailingBlanksStayAtTheParagraphEnd)
{
    std::u16string text{ALEF, BET, ' ', ' '};
    auto row = row_of(text);
    ASSERT_EQ(reorder_bidi_line(row.data(), 4), 1);
    // Right-to-left paragraph: the blanks keep level 1 and are reversed with
    // the letters, so they end up at the left.
    EXPECT_EQ(columns(row), (std::vector<int>{3, 2, 1, 0}));
    std::u16string ltr{'x', ALEF, BET, ' ', ' '};
    auto row2 = row_of(ltr);
    ASSERT_EQ(reorder_bidi_line(row2.data(), 5), 1);
    EXPECT_EQ(columns(row2), (std::vector<int>{0, 2, 1, 3, 4}));
}

TEST(BidiReorder, ExplicitEmbeddingsStayWithinTheLine)
{
    // An override, an embedding inside it and two PDFs: whatever the levels,
    // every column appears exactly once.
    std::u16string text{'a', 0x202E, 'b', 0x202B, ALEF, 0x202C, 'c', 0x202C, 'd'};
    auto row = row_of(text);
    ASSERT_EQ(reorder_bidi_line(row.data(), static_cast<int32_t>(row.size())), 1);
    std::vector<int> seen(row.size(), 0);
    for (const auto& c : row)
        ++seen.at(c.column);
    for (int n : seen)
        EXPECT_EQ(n, 1);
    EXPECT_EQ(row[0].column, 0);
    EXPECT_EQ(row.back().column, 8);
}

std::u16string shape(const std::u16string& display)
{
    auto from = row_of(display);
    std::vector<bidi_char> to(from.size());
    shape_arabic(from.data(), to.data(), static_cast<int32_t>(from.size()));
    return shown(to);
}

TEST(ArabicShaping, ContextualForms)
{
    const char16_t BEH = 0x0628, LAM = 0x0644, ALEF_AR = 0x0627;
    // Display order: the word's first letter is at the right.
    EXPECT_EQ(shape(std::u16string{BEH}), std::u16string{0xFE8F});              // isolated
    EXPECT_EQ(shape(std::u16string{BEH, BEH}), (std::u16string{0xFE90, 0xFE91}));  // final, initial
    EXPECT_EQ(shape(std::u16string{BEH, BEH, BEH}), (std::u16string{0xFE90, 0xFE92, 0xFE91}));  // medial
    // Alef joins only to its right: isolated after it, final before a joiner.
    EXPECT_EQ(shape(std::u16string{ALEF_AR, BEH}), (std::u16string{0xFE8E, 0xFE91}));
    EXPECT_EQ(shape(std::u16string{BEH, ALEF_AR}), (std::u16string{0xFE8F, 0xFE8D}));
    // Lam with alef on its left: the ligature at lam, a blank at alef.
    EXPECT_EQ(shape(std::u16string{ALEF_AR, LAM}), (std::u16string{' ', 0xFEFB}));
    EXPECT_EQ(shape(std::u16string{ALEF_AR, LAM, BEH}), (std::u16string{' ', 0xFEFC, 0xFE91}));
    EXPECT_EQ(shape(std::u16string{0x0622, LAM}), (std::u16string{' ', 0xFEF5}));
    // Tatweel joins both ways; Latin letters are left as they are.
    EXPECT_EQ(shape(std::u16string{BEH, 0x0640}), (std::u16string{0xFE90, 0x0640}));
    EXPECT_EQ(shape(u"ab"), u"ab");
}

}  // namespace
