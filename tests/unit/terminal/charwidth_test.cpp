#include <gtest/gtest.h>

#include "terminal/charwidth.h"

namespace {

struct width_case {
    uint32_t c;
    int plain;
    int cjk;
};

TEST(CharWidth, ClassifiesFullCodePoints)
{
    const width_case cases[] = {
        {0x0000, 0, 0},   {0x0041, 1, 1},  {0x001B, -1, -1}, {0x007F, -1, -1}, {0x009F, -1, -1},
        {0x00A0, 1, 1},   {0x00AD, 1, 2},  {0x00B0, 1, 2},   {0x0300, 0, 0},   {0x0483, 0, 0},
        {0x1160, 0, 0},   {0x11FF, 0, 0},  {0x1100, 2, 2},   {0x200B, 0, 0},   {0x2329, 2, 2},
        {0x303F, 1, 1},   {0x4E00, 2, 2},  {0xAC00, 2, 2},   {0xD7A4, 1, 1},   {0xFEFF, 0, 0},
        {0xFF21, 2, 2},   {0xFF61, 1, 1},  {0xFFFD, 1, 2},   {0xE000, 1, 2},
        // Above the first plane the whole code point counts, not its low 16 bits.
        {0x1F600, 2, 2},  {0x20000, 2, 2}, {0x2FFFD, 2, 2},  {0x1D167, 0, 0},  {0xE0001, 0, 0},
        {0xE0100, 0, 0},  {0x10400, 1, 1}, {0xF0000, 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(char_width(c.c), c.plain) << std::hex << c.c;
        EXPECT_EQ(char_width_cjk(c.c), c.cjk) << std::hex << c.c;
    }
}

TEST(CharWidth, AmbiguousCombiningMarksStayZeroWidthInCjkMode)
{
    // U+0300-U+036F are East Asian ambiguous; drawn wide they would detach
    // from their base character.
    for (uint32_t c = 0x300; c <= 0x36F; ++c)
        EXPECT_EQ(char_width_cjk(c), 0) << std::hex << c;
}

TEST(CharWidth, TableSearchFindsEveryEdge)
{
    const width_interval table[] = {{0x10, 0x12}, {0x20, 0x20}, {0x30, 0x3F}};
    for (uint32_t c = 0; c < 0x50; ++c) {
        bool inside = (c >= 0x10 && c <= 0x12) || c == 0x20 || (c >= 0x30 && c <= 0x3F);
        EXPECT_EQ(width_table_contains(c, table, 3) != 0, inside) << c;
    }
    EXPECT_EQ(width_table_contains(0x10, table, 0), 0);
}

// The blocks answered without the tables must answer as the tables do, for
// every character of the first plane and past it.
TEST(CharWidth, BlockWidthsAgreeWithTheTables)
{
    for (uint32_t c = 0; c < 0x11000; ++c)
        ASSERT_EQ(char_width(c), char_width_lookup(c)) << std::hex << c;
    int uniform = 0;
    for (uint8_t width : char_width_blocks.widths)
        uniform += width != CHAR_WIDTH_MIXED;
    // Most of the plane is answered from the blocks.
    EXPECT_GT(uniform, static_cast<int>(CHAR_WIDTH_BLOCKS) * 3 / 4);
}

}  // namespace
