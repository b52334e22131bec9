/*
 * Checks the cell array behind a screen line, where combining marks sit in extra cells past the
 * columns. A base cell links to its marks through relative cc_next offsets, and spare mark cells
 * hang on the line's free chain. Several tests build a line directly, change it through the
 * screen_line functions, then read marks back in order and check that no extra cell is lost or
 * shared. The others feed escape sequences to a terminal, or mark a line of its screen, and look
 * at the result.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "terminal_fixture.h"

namespace {

// Marks come out in chain order, which is the order they were added. The walk starts at the base
// cell's successor, so an unmarked column gives an empty vector.
std::vector<uint32_t> marks_of(const screen_line* line, int32_t col)
{
    std::vector<uint32_t> out;
    for (const screen_cell* cc = screen_cell_next_combining(&line->cells[col]); cc;
         cc = screen_cell_next_combining(cc))
        out.push_back(cc->chr);
    return out;
}

// Every combining cell is on exactly one chain (a column's or the free one).
void expect_chains_consistent(const screen_line* line)
{
    std::set<int32_t> seen;
    auto walk = [&](int32_t start) {
        // Offsets are relative to the cell holding them: cc_next 7 in cell 2 leads to cell 9.
        // Index 0 can end the walk because cell 0 is a column, never a mark cell.
        for (int32_t i = start; i;) {
            ASSERT_GE(i, line->cols);
            ASSERT_LT(i, line->size);
            // A failed insert also stops a chain that loops back on itself, which would otherwise
            // walk forever.
            ASSERT_TRUE(seen.insert(i).second) << "cell " << i << " on two chains";
            i = line->cells[i].cc_next ? i + line->cells[i].cc_next : 0;
        }
    };
    for (int32_t c = 0; c < line->cols; ++c)
        if (line->cells[c].cc_next)
            walk(c + line->cells[c].cc_next);
    // Unlike cc_next, cc_free is an absolute index, and 0 means that the free chain is empty.
    walk(line->cc_free);
    // With duplicates ruled out above, an equal count proves that no extra cell has dropped off
    // all chains.
    EXPECT_EQ(static_cast<int32_t>(seen.size()), line->size - line->cols);
}

class ScreenLineTest : public TerminalTest {};

TEST_F(ScreenLineTest, NarrowingAndWideningKeepsCombiningChainsIntact)
{
    make(8, 2);
    screen_line* line = screen_line_new(term, 8, false);
    for (int32_t c = 0; c < 8; ++c) {
        screen_line_add_combining(line, c, 0x300 + c);
        screen_line_add_combining(line, c, 0x310 + c);
    }
    expect_chains_consistent(line);
    // Seven columns go, with two marks each. Column 0 must keep its pair in order, and none of the
    // 14 other mark cells may end up on no chain.
    screen_line_set_width(term, line, 1);
    expect_chains_consistent(line);
    EXPECT_EQ(marks_of(line, 0), (std::vector<uint32_t>{0x300, 0x310}));
    screen_line_set_width(term, line, 8);
    expect_chains_consistent(line);
    for (int32_t c = 1; c < 8; ++c) {
        EXPECT_TRUE(marks_of(line, c).empty());
        EXPECT_EQ(line->cells[c].chr, CHAR_BLANK);
        screen_line_add_combining(line, c, 0x320);
    }
    // The freed cells are reused: nothing new was allocated for them.
    int32_t size = line->size;
    expect_chains_consistent(line);
    EXPECT_EQ(line->size, size);
    EXPECT_EQ(marks_of(line, 0), (std::vector<uint32_t>{0x300, 0x310}));
    screen_line_free(line);
}

TEST_F(ScreenLineTest, MovingAndCopyingCellsCarriesTheirMarks)
{
    make(6, 2);
    screen_line* line = screen_line_new(term, 6, false);
    line->cells[1].chr = 'a';
    screen_line_add_combining(line, 1, 0x301);
    screen_line_add_combining(line, 1, 0x302);
    screen_line_add_combining(line, 4, 0x303);
    // The destination comes first. Its old mark 0x303 is replaced, not joined, and the cell that
    // held it must still be on a chain afterwards.
    screen_line_move_cell(line, &line->cells[4], &line->cells[1]);
    EXPECT_EQ(line->cells[4].chr, 'a');
    EXPECT_EQ(marks_of(line, 4), (std::vector<uint32_t>{0x301, 0x302}));
    EXPECT_TRUE(marks_of(line, 1).empty());
    expect_chains_consistent(line);

    screen_line* other = screen_line_new(term, 6, false);
    screen_line_set_cell(other, 0, line, &line->cells[4]);
    // Source and target draw on the same extra cells here, so the copy needs mark cells of its
    // own; linking to column 4's chain would fail the consistency check.
    screen_line_set_cell(line, 2, line, &line->cells[4]);  // a copy within the line
    EXPECT_EQ(marks_of(other, 0), (std::vector<uint32_t>{0x301, 0x302}));
    EXPECT_EQ(marks_of(line, 2), (std::vector<uint32_t>{0x301, 0x302}));
    EXPECT_EQ(marks_of(line, 4), (std::vector<uint32_t>{0x301, 0x302}));
    expect_chains_consistent(line);
    expect_chains_consistent(other);
    screen_line_free(line);
    screen_line_free(other);
}

// A peer piling marks on one letter must not make the line grow or each mark
// cost more than the last: the cell keeps the first ones and drops the rest.
TEST_F(ScreenLineTest, MarksPiledOnOneCellAreCapped)
{
    make(4, 2);
    std::string pile = "\033%Ga";
    for (int i = 0; i < 32000; ++i)
        pile += "\xCC\x81";  // U+0301
    // The mark on the next letter shows that the cap counts per cell, not per line.
    pile += "b\xCC\x82";
    feed(pile);
    screen_line* line = terminal_line_at(term, 0, 0, false);
    EXPECT_EQ(marks_of(line, 0), std::vector<uint32_t>(SCREEN_CELL_MAX_COMBINING, 0x301));
    EXPECT_EQ(marks_of(line, 1), (std::vector<uint32_t>{0x302}));
    EXPECT_LT(line->size, line->cols + 2 * SCREEN_CELL_MAX_COMBINING + 16);
    expect_chains_consistent(line);
    screen_line_release(line);
}

TEST_F(ScreenLineTest, CellEqualityLooksAtMarkOrderAndLowAttributeBits)
{
    make(4, 2);
    screen_line* line = screen_line_new(term, 4, false);
    line->cells[0].chr = line->cells[1].chr = 'x';
    screen_line_add_combining(line, 0, 0x301);
    screen_line_add_combining(line, 0, 0x302);
    screen_line_add_combining(line, 1, 0x302);
    screen_line_add_combining(line, 1, 0x301);
    // Both cells hold the same two marks, in opposite order.
    EXPECT_FALSE(screen_cells_equal(line, &line->cells[0], line, &line->cells[1]));
    // Cell 3 is untouched. A drawing flag alone must not make cell 2 differ from it, while bold
    // below must.
    line->cells[2].attr = DEFAULT_ATTR | DRAW_CURSOR_ACTIVE;
    EXPECT_TRUE(screen_cells_equal(line, &line->cells[2], line, &line->cells[3]));
    line->cells[2].attr = DEFAULT_ATTR | CELL_BOLD;
    EXPECT_FALSE(screen_cells_equal(line, &line->cells[2], line, &line->cells[3]));
    screen_line_free(line);
}

TEST_F(ScreenLineTest, LastUsedLineCountsCombiningOnlyDifferences)
{
    make(4, 3);
    EXPECT_EQ(terminal_last_used_line(term, term->screens.screen), -1);
    screen_line* line = static_cast<screen_line*>(item234(term->screens.screen, 1));
    // The row's characters stay blank, so the mark alone has to make it count as used.
    screen_line_add_combining(line, 0, 0x301);
    EXPECT_EQ(terminal_last_used_line(term, term->screens.screen), 1);
}

TEST_F(ScreenLineTest, WideBoundaryBlanksBothHalves)
{
    make(6, 2);
    feed("\033%G\xE4\xB8\x80");  // U+4E00 at columns 0-1
    ASSERT_EQ(cell(0, 1).chr, CHAR_WIDE_RIGHT);
    // The cursor lands on the right half of the wide character. Overwriting that half must blank
    // the left one too, or half a character would remain.
    feed("\033[1;2Hx");
    EXPECT_EQ(cell(0, 0).chr, CHAR_BLANK);
    EXPECT_EQ(cell(0, 1).chr, static_cast<uint32_t>(PAGE_ASCII | 'x'));
    // Column 0 and the right edge have no neighbour to mend.
    terminal_check_wide_boundary(term, 0, 0);
    terminal_check_wide_boundary(term, 6, 0);
    EXPECT_EQ(row_text(0), " x");
}

}  // namespace
