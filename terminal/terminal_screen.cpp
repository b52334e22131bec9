// Resizing, scrolling, erasing, the alternate screen and the scrollback.
#include <algorithm>
#include <utility>

#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "terminal/compressed_line.h"
#include "terminal/terminal_internal.h"

namespace {

void free_screen_tree(counted_tree* tree)
{
    if (!tree)
        return;
    // The tree only holds pointers, so each line is taken out and freed before the tree itself
    // goes. A null tree is accepted because the first resize has no alternate screen yet.
    while (count234(tree) > 0)
        screen_line_free(static_cast<screen_line*>(removeat234(tree, 0)));
    destroy234(tree);
}

void rebuild_display(terminal_state* term, int32_t old_rows, int32_t rows, int32_t cols)
{
    // old_rows must be the row count the display copy was made with, not the new one, because it
    // sets how many lines are freed here. At the first resize there is no copy to free.
    if (term->display.lines) {
        for (int32_t i = 0; i < old_rows; ++i)
            screen_line_free(term->display.lines[i]);
        checked_free(term->display.lines);
    }
    term->display.lines = checked_alloc_array<screen_line*>(static_cast<size_t>(rows));
    // Stale blanks stand for nothing that is on the window, so the next update paints all cells.
    // The drawn cursor position of -1 likewise matches no real cell.
    for (int32_t i = 0; i < rows; ++i)
        term->display.lines[i] = screen_line_alloc(cols, screen_cell{CHAR_BLANK, CELL_STALE, 0}, 0);
    term->display.drawn_cursor_row = term->display.drawn_cursor_col = -1;
}

int32_t clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

// A line that scrolls into view again takes the erase cell and no attribute.
void blank_for_reuse(terminal_state* term, screen_line* line)
{
    screen_line_set_width(term, line, term->cols);
    screen_line_blank(line, term->pen.erase_cell);
    line->line_attr = 0;
}

// The contents of rows top+1..bottom move up one row, and those of row top
// to row bottom.
void rotate_up(terminal_state* term, int32_t top, int32_t bottom)
{
    // The line structures are copied as they are, cells pointer included, so nothing is allocated.
    // The saved first one must go back in at the bottom: otherwise its cells would be lost and row
    // bottom - 1 would share its cells with row bottom.
    const screen_line first = *terminal_row_line(term, top);
    for (int32_t i = top; i < bottom; ++i)
        *terminal_row_line(term, i) = *terminal_row_line(term, i + 1);
    *terminal_row_line(term, bottom) = first;
}

// The contents of rows top..bottom-1 move down one row, and those of row
// bottom to row top.
void rotate_down(terminal_state* term, int32_t top, int32_t bottom)
{
    const screen_line last = *terminal_row_line(term, bottom);
    // Runs from the bottom up so that each row is read before it is overwritten.
    for (int32_t i = bottom; i > top; --i)
        *terminal_row_line(term, i) = *terminal_row_line(term, i - 1);
    *terminal_row_line(term, top) = last;
}

}  // namespace

namespace {

// New rows come from the scrollback lines the last shrink pushed there, then
// as blank lines at the bottom.
void grow_screen(terminal_state* term, int32_t newrows, int32_t newcols)
{
    terminal_screens& s = term->screens;
    terminal_forget_row_lines(term);
    // Growing from 24 to 30 rows with tempsblines at 4 takes four lines back from the scrollback
    // and then adds two blank ones at the bottom. A cursor in row 23 ends in row 27, still on its
    // own text.
    while (term->rows < newrows) {
        if (s.tempsblines > 0) {
            // The newest scrollback line is the one that was directly above the screen, so it goes
            // in at index 0. It is unpacked before the scrollback drops it.
            screen_line* line =
                screen_line_decompress(scrollback_line(s.scrollback, scrollback_count(s.scrollback) - 1),
                                       s.line_serial++);
            scrollback_drop_newest(s.scrollback);
            line->temporary = 0;
            insertat234(s.screen, line, 0);
            --s.tempsblines;
            // Everything on the screen has moved down one row, so all four stored positions move
            // with it. The blank lines of the other branch go below the text and leave the cursors
            // alone.
            ++term->cursor.row;
            ++term->cursor.saved.row;
            ++term->alt_cursor.row;
            ++term->alt_cursor.saved.row;
        } else {
            screen_line* line = screen_line_new(term, newcols, false);
            insertat234(s.screen, line, count234(s.screen));
        }
        ++term->rows;
    }
}

// Rows below the cursor go first; then the top row goes to the scrollback,
// from where a later grow takes it back.
void shrink_screen(terminal_state* term, int32_t newrows)
{
    terminal_screens& s = term->screens;
    terminal_forget_row_lines(term);
    // Shrinking from 30 to 24 rows with the cursor in row 27 frees rows 29 and 28, then pushes
    // four top rows to the scrollback. The cursor ends in row 23, the new last row, and
    // tempsblines has grown by 4. The saved positions may become negative here; clamp_cursors puts
    // them right later.
    while (term->rows > newrows) {
        if (term->cursor.row < term->rows - 1) {
            screen_line_free(static_cast<screen_line*>(removeat234(s.screen, term->rows - 1)));
        } else {
            // The scrollback takes over the removed line, so it is not freed here.
            scrollback_push_line(s.scrollback, static_cast<screen_line*>(removeat234(s.screen, 0)));
            ++s.tempsblines;
            --term->cursor.row;
            --term->cursor.saved.row;
            --term->alt_cursor.row;
            --term->alt_cursor.saved.row;
        }
        --term->rows;
    }
}

void trim_scrollback(terminal_state* term, int32_t savelines)
{
    terminal_screens& s = term->screens;
    // Lowering the limit drops the oldest lines first. tempsblines may not exceed what is left,
    // since grow_screen takes that many lines back without looking at the scrollback's own count.
    // The view returns to the bottom because its old offset may point past the remaining history.
    while (scrollback_count(s.scrollback) > savelines)
        screen_line_free(scrollback_drop_oldest(s.scrollback));
    s.tempsblines = std::min(s.tempsblines, scrollback_count(s.scrollback));
    s.view_top = 0;
}

// The alternate screen starts blank at every size.
void new_alternate_screen(terminal_state* term, int32_t rows, int32_t cols)
{
    terminal_forget_row_lines(term);
    free_screen_tree(term->screens.alt_screen);
    term->screens.alt_screen = create234(nullptr);
    // The tree has no comparison function and is used purely by index, so each line is inserted at
    // its row number.
    for (int32_t i = 0; i < rows; ++i)
        insertat234(term->screens.alt_screen, screen_line_new(term, cols, true), i);
    term->screens.alt_sblines = 0;
}

// Columns that are new get the default stops.
void resize_tab_stops(terminal_state* term, int32_t old_cols, int32_t cols)
{
    term->screens.tab_stops =
        static_cast<unsigned char*>(checked_realloc(term->screens.tab_stops, static_cast<size_t>(cols), 1));
    // old_cols is -1 at the first resize, when all columns are new. Going from 80 to 132 columns
    // keeps stops 0 to 79 as the host set them and fills 80 to 131 with defaults; a narrower
    // screen just loses the stops past its edge.
    for (int32_t i = std::max(old_cols, 0); i < cols; ++i)
        term->screens.tab_stops[i] = terminal_default_tab_stop(i);
}

void clamp_cursors(terminal_state* term, int32_t rows, int32_t cols)
{
    term->cursor.row = clamp(term->cursor.row, 0, rows - 1);
    term->cursor.col = clamp(term->cursor.col, 0, cols - 1);
    term->cursor.saved.row = clamp(term->cursor.saved.row, 0, rows - 1);
    term->cursor.saved.col = clamp(term->cursor.saved.col, 0, cols - 1);
    term->alt_cursor.saved.row = clamp(term->alt_cursor.saved.row, 0, rows - 1);
    term->alt_cursor.saved.col = clamp(term->alt_cursor.saved.col, 0, cols - 1);
    // The alternate screen has just been made blank, so its live position starts at the top left,
    // while its saved position is only brought into range. A pending wrap belongs to the old last
    // column and is dropped for both.
    term->alt_cursor.row = term->alt_cursor.col = 0;
    term->cursor.pending_wrap = term->alt_cursor.pending_wrap = 0;
}

}  // namespace

void terminal_resize(terminal_state* term, int32_t newrows, int32_t newcols, int32_t newsavelines)
{
    // Whatever size the front end or the host asks for, the screen is one
    // that can be held and painted: the bounds of the saved settings.
    newrows = std::clamp(newrows, 1, int32_t(CONFIG_TERM_HEIGHT_MAX));
    newcols = std::clamp(newcols, 1, int32_t(CONFIG_TERM_WIDTH_MAX));
    newsavelines = std::clamp(newsavelines, 0, int32_t(CONFIG_SCROLLBACK_MAX));
    // Without a change there is nothing to rebuild, and neither the selection nor the alternate
    // screen's contents are lost.
    if (newrows == term->rows && newcols == term->cols && newsavelines == term->screens.savelines)
        return;

    // The main screen is resized; the alternate one is made anew.
    terminal_deselect(term);
    ++term->screens.screen_changes;
    bool was_alternate = term->screens.using_alternate;
    // The steps below work on whichever tree is in screens.screen, so the main one must be there
    // first. No reset and no kept cursor means that positions and modes are swapped, and the
    // second switch further down swaps them back.
    terminal_switch_screen(term, false, false, false);
    term->cursor.region_top = term->alt_cursor.region_top = 0;
    term->cursor.region_bottom = term->alt_cursor.region_bottom = newrows - 1;

    int32_t old_cols = term->cols;
    // Both old sizes are noted now because grow_screen and shrink_screen count term->rows up or
    // down as they go.
    int32_t old_rows = term->rows;  // the display copy's row count
    // A row count of -1 marks a terminal that has had no size yet. The scrollback and main screen
    // are created here, and counting from 0 lets grow_screen supply all the rows.
    if (term->rows == -1) {
        term->screens.scrollback = scrollback_new();
        term->screens.screen = create234(nullptr);
        term->screens.tempsblines = 0;
        term->rows = 0;
    }
    grow_screen(term, newrows, newcols);
    shrink_screen(term, newrows);
    trim_scrollback(term, newsavelines);
    rebuild_display(term, old_rows, newrows, newcols);
    new_alternate_screen(term, newrows, newcols);
    resize_tab_stops(term, old_cols, newcols);
    clamp_cursors(term, newrows, newcols);

    term->rows = newrows;
    term->cols = newcols;
    term->screens.savelines = newsavelines;
    ++term->screens.screen_changes;
    // Runs after the new size is stored, and puts the blank alternate screen back in view with the
    // cursor and modes that were set aside.
    if (was_alternate)
        terminal_switch_screen(term, true, false, false);
    terminal_update_scrollbar(term);
    terminal_update_display(term);
    if (term->links.resize_callback)
        term->links.resize_callback(term->links.resize_context, term->cols, term->rows);
    // Input left waiting is taken up again by a receive call that brings no new data. When the
    // resize comes from inside the interpreter this is skipped, because that would enter it a
    // second time.
    if (!term->parser.in_interpreter && terminal_backlog(term) > 0)
        terminal_receive(term, 0, nullptr, 0);
}

void terminal_set_resize_callback(terminal_state* term, void (*callback)(void*, int32_t, int32_t), void* context)
{
    term->links.resize_callback = callback;
    term->links.resize_context = context;
    // A callback set after the terminal has its size is told of it at once; one set earlier hears
    // of it from the first resize.
    if (callback && term->rows > 0 && term->cols > 0)
        callback(context, term->cols, term->rows);
}

// A positive count moves the contents up, a negative one down; rows that come free are blanked.
// Bounds are inclusive and must lie on the screen, and an empty region is ignored. Selection
// points move with the text they mark.
void terminal_scroll_region(terminal_state* term, int32_t top, int32_t bottom, int32_t lines, bool to_scrollback)
{
    if (top > bottom)
        return;
    // Only text that leaves through the very top of the main screen is history. A region that
    // starts lower, or the alternate screen, loses its lines.
    to_scrollback = to_scrollback && top == 0 && !term->screens.using_alternate;
    ++term->screens.screen_changes;
    // Scrolling more lines than the region holds only blanks it again: the
    // count is a host's number and must not set the amount of work.
    int32_t height = bottom - top + 1;
    lines = std::clamp(lines, -height, height);

    auto move_down = [&](selection_point& p) {
        if (p.row >= top && p.row <= bottom) {
            // A point pushed off the bottom stops at the start of the row below. With bottom at
            // 10, a point in row 10 becomes row 11, column 0.
            ++p.row;
            if (p.row > bottom)
                p = {bottom + 1, 0};
        }
    };
    // The tree keeps its lines: a scroll of the whole screen moves the row
    // offset on, one of part of it the contents between the rows.
    const int32_t count = count234(term->screens.screen);
    ENGINE_ASSERT("TERMINAL", top >= 0 && bottom < count);
    const bool whole = top == 0 && bottom == count - 1;
    for (; lines < 0; ++lines) {
        if (whole)
            terminal_roll_rows(term, -1);
        else
            rotate_down(term, top, bottom);
        blank_for_reuse(term, terminal_row_line(term, top));
        if (term->selection.state != SELECTION_NONE) {
            move_down(term->selection.start);
            move_down(term->selection.end);
        }
    }

    // With a scrollback the selection may follow its text into history, whose rows are negative:
    // with 200 saved lines a point can go up to row -200. Without one it stops at the region's
    // top.
    int32_t limit = to_scrollback ? -term->screens.savelines : top;
    auto move_up = [&](selection_point& p) {
        if (p.row >= limit && p.row <= bottom) {
            --p.row;
            if (p.row < limit)
                p = {limit, 0};
        }
    };
    for (; lines > 0; --lines) {
        if (whole)
            terminal_roll_rows(term, 1);
        else
            rotate_up(term, top, bottom);
        screen_line* line = terminal_row_line(term, bottom);  // what left the top
        if (to_scrollback && term->screens.savelines > 0) {
            // The scrollback takes the line as it is, in the line that
            // leaves it when that one was still kept whole (else in a new
            // one), whose cells the row keeps.
            screen_line* kept = nullptr;
            // A full scrollback gives up its oldest line for each one it takes, so its count stays
            // the same. Until then each push adds one more line that a later grow can bring back.
            if (scrollback_count(term->screens.scrollback) >= term->screens.savelines)
                kept = scrollback_drop_oldest(term->screens.scrollback);
            else
                ++term->screens.tempsblines;
            if (!kept)
                kept = screen_line_new(term, term->cols, false);
            // After the swap the row's structure holds the spare cells, which are blanked below,
            // and the text goes to the scrollback without copying cell by cell.
            std::swap(*kept, *line);
            scrollback_push_line(term->screens.scrollback, kept);
            // A user who has scrolled back keeps seeing the same text: as history grows by a line,
            // a view at -5 moves to -6. At 0 the view stays with the live screen, and at the far
            // limit it can go no further.
            if (term->screens.view_top > -term->screens.savelines && term->screens.view_top < 0)
                --term->screens.view_top;
        }
        blank_for_reuse(term, line);
        if (term->selection.state != SELECTION_NONE) {
            move_up(term->selection.start);
            move_up(term->selection.end);
            move_up(term->selection.anchor);
        }
    }
}

void terminal_erase_area(terminal_state* term, bool line_only, bool from_start, bool to_end)
{
    // The area runs from start up to but not including end, and an end column of 0 means that the
    // row above is the last one affected. With neither flag set it is just the cell under the
    // cursor.
    selection_point start, end;
    if (line_only) {
        start = {term->cursor.row, 0};
        end = {term->cursor.row + 1, 0};
    } else {
        start = {0, 0};
        end = {term->rows, 0};
    }
    if (!from_start)
        start = {term->cursor.row, term->cursor.col};
    if (!to_end) {
        end = {term->cursor.row, term->cursor.col + 1};
        // With 80 columns and the cursor in column 79 of row 5, the end {5, 80} becomes {6, 0}.
        // This lets the tests below recognise whole lines by end.col == 0.
        if (end.col >= term->cols)
            end = {end.row + 1, 0};
    }
    if (!from_start || !to_end)
        terminal_check_wide_boundary(term, term->cursor.col, term->cursor.row);
    terminal_check_selection(term, start, end);

    bool from_origin = start.row == 0 && start.col == 0;
    bool whole_lines_from_top = from_origin && !line_only && end.col == 0;
    if (from_origin && !line_only && end.row == term->rows && end.col == 0)
        terminal_mark_all_stale(term);

    if (whole_lines_from_top && term->config.EraseToScrollback) {
        // Empty rows at the bottom are not worth keeping, so the scroll stops at the last used
        // line. If no row is used, end.row is 0 and nothing scrolls. On the alternate screen the
        // scroll just blanks the rows.
        if (end.row == term->rows)
            end.row = terminal_last_used_line(term, term->screens.screen) + 1;
        if (end.row > 0)
            terminal_scroll_region(term, 0, end.row - 1, end.row, true);
    } else {
        // The end row takes part only when some of its columns do. A whole-screen erase ends at
        // {rows, 0} and stops after the last row.
        for (int32_t row = start.row; row < end.row || (row == end.row && end.col > 0); ++row) {
            if (row >= term->rows)
                break;
            screen_line* line = terminal_screen_line(term, row);
            int32_t first = row == start.row ? start.col : 0;
            int32_t last = row == end.row ? end.col : term->cols;
            for (int32_t col = first; col < last; ++col)
                terminal_put_erase_cell(term, line, col);
            // The line's end is inside the area when its last cell is erased.
            if (last == term->cols && first < last) {
                // Erasing within a line ends its wrap into the next one but keeps a double width
                // or height; erasing the display also returns it to normal size.
                if (line_only)
                    line->line_attr &= ~(LINE_WRAPPED | LINE_WRAPPED_WIDE);
                else
                    line->line_attr = 0;
            }
        }
    }
    // The text that followed the scrollback lines is gone from the top rows, so a later grow adds
    // blank rows rather than pulling old lines back.
    if (whole_lines_from_top && !term->screens.using_alternate)
        term->screens.tempsblines = 0;
}

void terminal_switch_screen(terminal_state* term, bool alternate, bool reset, bool keep_cursor)
{
    // When the wanted screen is already shown, nothing is swapped. The erase at the end still
    // runs, so asking again for a cleared alternate screen clears it.
    if (alternate != static_cast<bool>(term->screens.using_alternate)) {
        terminal_forget_row_lines(term);
        term->screens.using_alternate = alternate;
        std::swap(term->screens.screen, term->screens.alt_screen);
        ++term->screens.screen_changes;
        counted_tree* hidden = term->screens.alt_screen;
        // Counts the used rows of the screen just hidden. With EraseToScrollback on,
        // terminal_scrollback_count adds them to the history while the alternate screen is shown.
        term->screens.alt_sblines = hidden ? terminal_last_used_line(term, hidden) + 1 : 0;

        // Entering with reset copies instead of swapping: the alternate screen starts with the
        // main one's cursor and modes, and the copy waits in alt_cursor for the return.
        // keep_cursor also copies on the way back, so that the position carries over.
        bool swap_position = !(alternate && reset) && !keep_cursor;
        bool swap_modes = !(alternate && reset);
        auto exchange = [](auto& shown, auto& hidden, bool swap) {
            if (swap)
                std::swap(shown, hidden);
            else
                hidden = shown;
        };
        exchange(term->cursor.col, term->alt_cursor.col, swap_position);
        exchange(term->cursor.row, term->alt_cursor.row, swap_position);
        exchange(term->cursor.saved, term->alt_cursor.saved, swap_position);

        exchange(term->cursor.region_top, term->alt_cursor.region_top, swap_modes);
        exchange(term->cursor.region_bottom, term->alt_cursor.region_bottom, swap_modes);
        exchange(term->cursor.origin_mode, term->alt_cursor.origin_mode, swap_modes);
        exchange(term->cursor.auto_wrap, term->alt_cursor.auto_wrap, swap_modes);
        exchange(term->cursor.pending_wrap, term->alt_cursor.pending_wrap, swap_modes);
        exchange(term->cursor.insert_mode, term->alt_cursor.insert_mode, swap_modes);
        exchange(term->cursor.active_set, term->alt_cursor.active_set, swap_modes);
        exchange(term->cursor.utf8_mode, term->alt_cursor.utf8_mode, swap_modes);
        exchange(term->cursor.sco_graphics, term->alt_cursor.sco_graphics, swap_modes);
    }
    if (alternate && reset && term->screens.screen)
        terminal_erase_area(term, false, true, true);
}

void terminal_clear_scrollback(terminal_state* term)
{
    term->screens.view_top = 0;
    scrollback_clear(term->screens.scrollback);
    term->screens.tempsblines = 0;
    term->screens.alt_sblines = 0;
    terminal_update_scrollbar(term);
}

int32_t terminal_scrollback_count(const terminal_state* term)
{
    // The scrollback bounds, the bar and terminal_scroll_view all count with this, so that lines
    // of a hidden main screen can be reached like saved ones.
    int32_t count = scrollback_count(term->screens.scrollback);
    if (term->screens.using_alternate && term->config.EraseToScrollback)
        count += term->screens.alt_sblines;
    return count;
}

void terminal_update_scrollbar(terminal_state* term)
{
    int32_t history = terminal_scrollback_count(term);
    // The three values are the total, the first visible line and the page size. With 200 lines of
    // history, 24 rows and view_top at -10 they are 224, 190 and 24.
    frontend_scrollbar_update(history + term->rows, history + term->screens.view_top, term->rows);
}

void terminal_scroll_view(terminal_state* term, int32_t whence, int32_t lines)
{
    int32_t history = terminal_scrollback_count(term);
    int64_t base = whence == SCROLL_FROM_BOTTOM ? 0 : whence == SCROLL_FROM_VIEW ? term->screens.view_top : -history;
    // The sum is made in 64 bits so that a large line count cannot overflow before the clamp. With
    // 200 lines of history, a view at -10 moved by -300 gives -310 and ends at -200, the oldest
    // line.
    int64_t top = base + lines;
    term->screens.view_top = static_cast<int32_t>(std::clamp<int64_t>(top, -history, 0));
    terminal_update_scrollbar(term);
    terminal_update_display(term);
}
