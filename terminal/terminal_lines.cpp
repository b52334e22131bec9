// Finding lines by row and the small cell rules every writer shares.
#include <string>

#include "foundation/fatal.h"
#include "foundation/misc.h"
#include <algorithm>
#include <vector>

#include "terminal/compressed_line.h"
#include "terminal/terminal_internal.h"

namespace {
// Doesn't return, so callers can use their line pointer after the null test with no further check.
// Each piece of text is allocated by format_string and freed once it is appended.
[[noreturn]] void line_missing(terminal_state* term, int32_t call_site, int32_t row, const void* tree, int32_t index)
{
    std::string text = "line==NULL in terminal\n";
    char* part = format_string("lineno=%d y=%d w=%d h=%d\n", call_site, row, term->cols, term->rows);
    text += part;
    checked_free(part);
    part = format_string("count(scrollback=%p)=%d\n", static_cast<void*>(term->screens.scrollback),
                         scrollback_count(term->screens.scrollback));
    text += part;
    checked_free(part);
    part = format_string("count(screen=%p)=%d\n", static_cast<void*>(term->screens.screen),
                         term->screens.screen ? count234(term->screens.screen) : 0);
    text += part;
    checked_free(part);
    part = format_string("count(alt=%p)=%d alt_sblines=%d\n", static_cast<void*>(term->screens.alt_screen),
                         term->screens.alt_screen ? count234(term->screens.alt_screen) : 0, term->screens.alt_sblines);
    text += part;
    checked_free(part);
    part = format_string("whichtree=%p treeindex=%d", tree, index);
    text += part;
    checked_free(part);
    frontend_fatal_error_modal(text.c_str());
}
}  // namespace

// Rows from 0 up are on the shown screen and negative rows reach back into history. A screen line
// is the tree's own object, while a scrollback line is unpacked into a new object on each call, so
// writing to it doesn't change the scrollback.
screen_line* terminal_line_at(terminal_state* term, int32_t row, int32_t call_site, bool screen_only)
{
    const void* tree;  // where the line was looked for
    int32_t index;
    screen_line* line = nullptr;
    if (row >= 0) {
        // The tree and index are noted before the lookup so that line_missing can report where a
        // failed search took place.
        tree = term->screens.screen;
        index = row;
        line = term->screens.screen && row < count234(term->screens.screen) ? terminal_row_line(term, row) : nullptr;
    } else {
        ENGINE_ASSERT("TERMINAL", !screen_only);
        const terminal_screens& s = term->screens;
        // While the alternate screen is shown, the hidden screen's used lines can sit between it
        // and the scrollback. With k = 5, rows -1 to -5 are items 4 to 0 of alt_screen, and row -6
        // is the newest scrollback line, at count - 1.
        int32_t k = term->config.EraseToScrollback && s.using_alternate && s.alt_screen ? s.alt_sblines : 0;
        if (row < -k) {
            tree = term->screens.scrollback;
            index = scrollback_count(term->screens.scrollback) + row + k;
            const unsigned char* packed = scrollback_line(term->screens.scrollback, index);
            if (packed)
                line = screen_line_decompress(packed, term->screens.line_serial++);
        } else {
            tree = term->screens.alt_screen;
            index = row + term->screens.alt_sblines;
            line = static_cast<screen_line*>(item234(term->screens.alt_screen, index));
        }
    }
    if (!line)
        line_missing(term, call_site, row, tree, index);
    screen_line_set_width(term, line, term->cols);
    return line;
}

screen_line* terminal_screen_line(terminal_state* term, int32_t row)
{
    screen_line* line;
    terminal_screens& s = term->screens;
    // The cached pointer holds only while screen_changes stands still, so whatever gives a row
    // another line has to advance that counter.
    if (s.cached_line && s.cached_row == row && s.cached_changes == s.screen_changes) {
        line = s.cached_line;
    } else {
        line = row >= 0 && row < count234(s.screen) ? terminal_row_line(term, row) : nullptr;
        if (!line)
            line_missing(term, 0, row, term->screens.screen, row);
        term->screens.cached_line = line;
        term->screens.cached_row = row;
        term->screens.cached_changes = term->screens.screen_changes;
    }
    if (line->cols != term->cols)
        screen_line_set_width(term, line, term->cols);
    return line;
}

// The array is rebuilt only when the tree pointer or its count differs. Replacing a line in the
// same tree at the same count goes unnoticed here, which is why terminal_forget_row_lines must
// come first.
screen_line** terminal_row_lines(terminal_state* term)
{
    terminal_screens& s = term->screens;
    const int32_t count = count234(s.screen);
    if (s.row_lines_tree != s.screen || s.row_lines_count != count) {
        // A rebuild reads the tree's order, so an offset still pending would be applied to an
        // array it was not counted for.
        ENGINE_ASSERT("TERMINAL", s.row_offset == 0);
        s.row_lines = static_cast<screen_line**>(
            checked_realloc(s.row_lines, static_cast<size_t>(std::max(count, 1)), sizeof(screen_line*)));
        for (int32_t i = 0; i < count; ++i)
            s.row_lines[i] = static_cast<screen_line*>(item234(s.screen, i));
        s.row_lines_tree = s.screen;
        s.row_lines_count = count;
    }
    return s.row_lines;
}

// Expects row within 0..count-1. The offset stays below the count, so one subtraction is enough to
// wrap: with 24 lines and offset 3, row 22 gives 25 and then index 1.
screen_line* terminal_row_line(terminal_state* term, int32_t row)
{
    screen_line** lines = terminal_row_lines(term);
    const int32_t at = row + term->screens.row_offset;
    return lines[at >= term->screens.row_lines_count ? at - term->screens.row_lines_count : at];
}

// No line is moved or cleared; only the mapping from rows to lines turns. With 24 lines, offset 23
// rolled by +1 becomes 0, and offset 0 rolled by -1 becomes 23.
void terminal_roll_rows(terminal_state* term, int32_t by)
{
    terminal_screens& s = term->screens;
    terminal_row_lines(term);  // made, when it must be, before the offset moves
    const int32_t count = s.row_lines_count;
    s.row_offset += by;
    if (s.row_offset >= count)
        s.row_offset -= count;
    else if (s.row_offset < 0)
        s.row_offset += count;
}

// Moves the contents and not the tree's items, so every item keeps its address but may now hold
// another row. With three lines and offset 1, the contents of items 1, 2, 0 end up in items 0, 1,
// 2.
void terminal_settle_rows(terminal_state* term)
{
    terminal_screens& s = term->screens;
    if (s.row_offset == 0)
        return;
    ENGINE_ASSERT("TERMINAL", s.row_lines_tree == s.screen);
    const int32_t count = s.row_lines_count;
    // A full copy is taken first because writing straight into the items would overwrite rows not
    // yet read.
    std::vector<screen_line> contents(static_cast<size_t>(count));
    for (int32_t row = 0; row < count; ++row)
        contents[static_cast<size_t>(row)] = *terminal_row_line(term, row);
    for (int32_t i = 0; i < count; ++i)
        *s.row_lines[i] = contents[static_cast<size_t>(i)];
    s.row_offset = 0;
    // A cached pointer may now hold a different row's contents, so the cache in
    // terminal_screen_line has to lapse.
    ++s.screen_changes;
}

void terminal_forget_row_lines(terminal_state* term)
{
    terminal_settle_rows(term);
    // The null tree matches no live screen, so the next terminal_row_lines call rebuilds the
    // array, with the offset already 0 as its assertion demands.
    term->screens.row_lines_tree = nullptr;
}

// Searches upwards from the last line and returns the index of the first one with a cell unlike
// the current erase cell, or -1 when there is none. Settling first makes tree indices equal rows.
int32_t terminal_last_used_line(terminal_state* term, counted_tree* tree)
{
    if (tree == term->screens.screen)
        terminal_settle_rows(term);
    for (int32_t i = count234(tree) - 1; i >= 0; --i) {
        auto* line = static_cast<screen_line*>(item234(tree, i));
        int32_t width = line->cols < term->cols ? line->cols : term->cols;
        for (int32_t j = 0; j < width; ++j)
            if (!screen_cells_equal(line, &line->cells[j], nullptr, &term->pen.erase_cell))
                return i;
    }
    return -1;
}

void terminal_update_erase_cell(terminal_state* term)
{
    term->pen.erase_cell = term->pen.basic_erase_cell;
    // Only the colour bits of the pen carry over, so erased cells don't inherit its other
    // attributes.
    if (term->pen.erase_with_background)
        term->pen.erase_cell.attr = term->pen.attr & CELL_COLOUR_MASK;
}

void terminal_check_wide_boundary(terminal_state* term, int32_t col, int32_t row)
{
    if (col == 0 || col > term->cols)
        return;
    terminal_mend_wide_boundary(term, terminal_screen_line(term, row), col);
}

// Called before a write or edit that splits the line at col, so that no half of a two-cell
// character is left alone. Column 0 has nothing to its left to split.
void terminal_mend_wide_boundary_slow(terminal_state* term, screen_line* line, int32_t col)
{
    if (col == 0 || col > term->cols)
        return;
    // The right edge has no cell at col to inspect; what can be broken there is the mark that a
    // wide character wrapped.
    if (col == term->cols) {
        line->line_attr &= ~LINE_WRAPPED_WIDE;
        return;
    }
    if (line->cells[col].chr == CHAR_WIDE_RIGHT) {
        screen_line_clear_combining(line, col - 1);
        screen_line_clear_combining(line, col);
        line->cells[col - 1].chr = CHAR_BLANK;
        line->cells[col].chr = CHAR_BLANK;
        // The right half takes the left half's attributes, so the two blanks look alike.
        line->cells[col].attr = line->cells[col - 1].attr;
    }
}

namespace {
bool point_before(selection_point a, selection_point b)
{
    return a.row < b.row || (a.row == b.row && a.col < b.col);
}
}  // namespace

// Both ranges exclude their end. A selection from column 5 to 10 of a row survives a change that
// starts at column 10 of that row, but not one that starts at column 9.
void terminal_check_selection(terminal_state* term, selection_point start, selection_point end)
{
    if (term->selection.state == SELECTION_NONE)
        return;
    if (point_before(start, term->selection.end) && point_before(term->selection.start, end))
        terminal_deselect(term);
}
