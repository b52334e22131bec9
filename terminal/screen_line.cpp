/*
 * Keeps a terminal row as one array of cells: the first cols cells are the columns, and those from
 * there to size are a pool for combining characters. A column's marks form a chain through
 * cc_next, a distance relative to the cell holding it, with 0 as the end. Unused pool cells form a
 * chain of the same kind, but cc_free holds its head as an index from the start of the array, 0
 * meaning none. Adding a mark or changing the width may move the array, so pointers to cells do
 * not outlast those calls.
 */
#include "terminal/screen_line.h"

#include <cstring>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "terminal/terminal.h"

screen_line* screen_line_alloc(int32_t cols, const screen_cell& fill, int32_t serial)
{
    ENGINE_ASSERT("TERMINAL", cols >= 0);
    auto* line = checked_alloc_array<screen_line>(1);
    line->line_attr = 0;
    line->cols = cols;
    line->size = cols;
    line->temporary = 0;
    line->cc_free = 0;
    line->serial = serial;
    line->cells = checked_alloc_array<screen_cell>(static_cast<size_t>(cols));
    // The fill's own cc_next is not copied, because the distance would lead to an unrelated cell
    // here. The line starts without a pool; the first mark creates it.
    screen_cell plain = {fill.chr, fill.attr, 0};
    for (int32_t i = 0; i < cols; ++i)
        line->cells[i] = plain;
    return line;
}

screen_line* screen_line_new(terminal_state* term, int32_t cols, bool use_erase)
{
    return screen_line_alloc(cols, use_erase ? term->pen.erase_cell : term->pen.basic_erase_cell,
                             term->screens.line_serial++);
}

void screen_line_free(screen_line* line)
{
    if (!line)
        return;
    checked_free(line->cells);
    checked_free(line);
}

void screen_line_release(screen_line* line)
{
    // Only lines marked temporary are freed, so a caller can release a line without knowing
    // whether it is a passing copy or one still in use.
    if (line && line->temporary)
        screen_line_free(line);
}

void screen_line_clear_combining(screen_line* line, int32_t col)
{
    screen_cell* cell = &line->cells[col];
    if (!cell->cc_next)
        return;
    screen_cell* first = cell + cell->cc_next;
    screen_cell* last = first;
    while (last->cc_next)
        last += last->cc_next;
    int32_t first_index = static_cast<int32_t>(first - line->cells);
    int32_t last_index = static_cast<int32_t>(last - line->cells);
    // The column's whole chain goes to the front of the free chain. If it ends at cell 81 and
    // cc_free is 85, the link becomes 4. This must be worked out before cc_free is overwritten.
    last->cc_next = line->cc_free ? line->cc_free - last_index : 0;
    line->cc_free = first_index;
    cell->cc_next = 0;
}

namespace {
// The index of the last cell of the column's chain (the column cell itself
// when it has none), or -1 when the chain already holds the most marks a cell
// keeps. The walk is bounded by that limit, so adding a mark costs constant
// time. An index stays valid when the cell array grows.
int32_t combining_tail_with_room(const screen_line* line, int32_t col)
{
    int32_t tail = col;
    for (int32_t kept = 0; line->cells[tail].cc_next; ++kept) {
        // One more link follows the marks already passed, so the chain holds at least kept + 1.
        if (kept + 1 >= SCREEN_CELL_MAX_COMBINING)
            return -1;
        tail += line->cells[tail].cc_next;
    }
    return tail;
}
}  // namespace

void screen_line_add_combining(screen_line* line, int32_t col, uint32_t c)
{
    ENGINE_ASSERT("TERMINAL", col >= 0 && col < line->cols);
    const int32_t tail = combining_tail_with_room(line, col);
    // A mark beyond the limit is dropped and the line stays as it was.
    if (tail < 0)
        return;
    if (!line->cc_free) {
        int32_t old_size = line->size;
        // The pool grows by half its size plus 16: an 80-column line goes from 80 cells to 96,
        // then to 120.
        int32_t new_size = old_size + (old_size - line->cols) / 2 + 16;
        line->cells = static_cast<screen_cell*>(checked_realloc(line->cells, static_cast<size_t>(new_size),
                                                                sizeof(screen_cell)));
        // Each new cell links to the next one and the last ends the chain. The free chain was
        // empty, so nothing needs joining.
        for (int32_t i = old_size; i < new_size; ++i)
            line->cells[i] = {0, 0, i + 1 < new_size ? 1 : 0};
        line->size = new_size;
        line->cc_free = old_size;
    }
    int32_t taken = line->cc_free;
    // Taken only now, because the reallocation above may have moved the cells.
    screen_cell* cell = &line->cells[taken];
    line->cc_free = cell->cc_next ? taken + cell->cc_next : 0;
    cell->chr = c;
    cell->attr = 0;
    cell->cc_next = 0;
    // The distance may be negative, since freed cells are reused in any order: tail 85 and taken
    // 80 give -5.
    line->cells[tail].cc_next = taken - tail;
}

void screen_line_set_width(terminal_state* term, screen_line* line, int32_t cols)
{
    int32_t old_cols = line->cols;
    if (cols == old_cols)
        return;
    ENGINE_ASSERT("TERMINAL", cols >= 0);
    // Columns about to disappear return their marks to the pool while the old positions still
    // hold.
    for (int32_t i = cols; i < old_cols; ++i)
        screen_line_clear_combining(line, i);

    int32_t shift = cols - old_cols;
    int32_t area = line->size - old_cols;
    int32_t new_size = line->size + shift;
    // Growing comes before the move, to make room for the pool; shrinking comes after it, or the
    // pool's end would be cut off.
    if (shift > 0)
        line->cells = static_cast<screen_cell*>(checked_realloc(line->cells, static_cast<size_t>(new_size),
                                                                sizeof(screen_cell)));
    std::memmove(line->cells + cols, line->cells + old_cols, static_cast<size_t>(area) * sizeof(screen_cell));
    if (shift < 0)
        line->cells = static_cast<screen_cell*>(checked_realloc(line->cells, static_cast<size_t>(new_size),
                                                                sizeof(screen_cell)));
    line->size = new_size;

    int32_t kept = cols < old_cols ? cols : old_cols;
    // Links from a column into the pool change by the shift, while links inside the pool stay,
    // both ends having moved together. Going from 80 to 100 columns, column 5 with its mark at 82
    // changes its link from 77 to 97, reaching 102.
    for (int32_t i = 0; i < kept; ++i)
        if (line->cells[i].cc_next)
            line->cells[i].cc_next += shift;
    if (line->cc_free)
        line->cc_free += shift;
    // These positions held the pool before the move, so their old links must be replaced too.
    for (int32_t i = old_cols; i < cols; ++i)
        line->cells[i] = {term->pen.basic_erase_cell.chr, term->pen.basic_erase_cell.attr, 0};
    line->cols = cols;
}

namespace {
// Most cells carry no more than a couple of combining characters; the copy
// needs them gathered first because adding to the line may move its cells.
void collect_combining(const screen_cell* cell, std::vector<uint32_t>& out)
{
    for (const screen_cell* cc = screen_cell_next_combining(cell); cc; cc = screen_cell_next_combining(cc))
        out.push_back(cc->chr);
}
}  // namespace

void screen_line_set_cell(screen_line* line, int32_t col, const screen_line* source_line, const screen_cell* source)
{
    // Read first, because source may lie in this same line and clearing or adding can change or
    // move its cells.
    uint32_t chr = source->chr, attr = source->attr;
    if (!source->cc_next) {
        screen_line_clear_combining(line, col);
        line->cells[col].chr = chr;
        line->cells[col].attr = attr;
        return;
    }
    std::vector<uint32_t> marks;
    collect_combining(source, marks);
    screen_line_clear_combining(line, col);
    line->cells[col].chr = chr;
    line->cells[col].attr = attr;
    for (uint32_t mark : marks)
        screen_line_add_combining(line, col, mark);
}

// Both cells must belong to this line: the marks change owner without being copied, which works
// only within one array.
void screen_line_move_cell(screen_line* line, screen_cell* destination, screen_cell* source)
{
    if (destination == source)
        return;
    int32_t dest_col = static_cast<int32_t>(destination - line->cells);
    screen_line_clear_combining(line, dest_col);
    destination->chr = source->chr;
    destination->attr = source->attr;
    // The link is measured anew from the destination. Moving column 10 with link 75 to column 9
    // gives 76, still cell 85.
    destination->cc_next = source->cc_next ? source->cc_next + static_cast<int32_t>(source - destination) : 0;
    // Without this two columns would share a chain, and clearing one would free the other's marks.
    source->cc_next = 0;
}

void screen_line_blank(screen_line* line, const screen_cell& fill)
{
    // With every column blank no combining cell is in use: the whole area
    // becomes one free chain again, without following the old chains.
    const screen_cell plain = {fill.chr, fill.attr, 0};
    // Four cells at a time, three whole words of the vector unit: a line
    // is blanked each time one scrolls in.
    const screen_cell four[4] = {plain, plain, plain, plain};
    screen_cell* const cells = line->cells;
    const int32_t cols = line->cols;
    int32_t col = 0;
    // An 82-column line takes twenty blocks of four here and two single cells below.
    for (; col + 4 <= cols; col += 4)
        std::memcpy(&cells[col], four, sizeof four);
    for (; col < cols; ++col)
        cells[col] = plain;
    for (int32_t i = line->cols; i < line->size; ++i)
        line->cells[i] = {0, 0, i + 1 < line->size ? 1 : 0};
    line->cc_free = line->size > line->cols ? line->cols : 0;
}

// The character and attributes of a are compared with the values passed in, so a caller can
// substitute others for b's own; the marks still come from b. Attribute bits outside
// CELL_COMPARE_MASK do not count.
bool screen_cell_matches(const screen_line*, const screen_cell* a, const screen_line*, const screen_cell* b,
                         uint32_t chr, uint32_t attr)
{
    if (a->chr != chr || ((a->attr ^ attr) & CELL_COMPARE_MASK))
        return false;
    const screen_cell* ca = screen_cell_next_combining(a);
    const screen_cell* cb = screen_cell_next_combining(b);
    while (ca && cb) {
        if (ca->chr != cb->chr)
            return false;
        ca = screen_cell_next_combining(ca);
        cb = screen_cell_next_combining(cb);
    }
    // Equal only if both chains ended together; the same marks in another order do not match.
    return !ca && !cb;
}

bool screen_cells_equal(const screen_line* line_a, const screen_cell* a, const screen_line* line_b,
                        const screen_cell* b)
{
    return screen_cell_matches(line_a, a, line_b, b, b->chr, b->attr);
}
