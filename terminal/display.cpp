// Display update and terminal timers (see display.h).
#include "terminal/display.h"

#include <cstring>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/timers.h"
#include "terminal/bidi.h"
#include "terminal/cell_text.h"
#include "terminal/scrollback.h"

namespace {

// Changes that arrive while an update is pending join it, so a burst of output costs about one
// paint per 20 ms rather than one per change.
constexpr int32_t UPDATE_DELAY_MS = 20;
constexpr int32_t TEXT_BLINK_MS = 450;
// Lives only in the display copy, on the first column of a run that was drawn. Attributes are
// stored there with this bit stripped, and mark_drawn_run alone sets it, so mark_changed_runs can
// find where each drawn run begins.
constexpr uint32_t RUN_START = 0x80000000;
constexpr uint32_t ATTR_CURSOR_BITS = DRAW_CURSOR_ACTIVE | DRAW_CURSOR_PASSIVE | DRAW_CURSOR_RIGHT;
// The display copy also remembers where the cursor was drawn, so a cell
// that gains or loses the cursor counts as changed.
constexpr uint32_t DISPLAY_COMPARE_MASK = CELL_COMPARE_MASK | ATTR_CURSOR_BITS;
constexpr uint32_t DRAW_BITS = DRAW_CURSOR_RIGHT | DRAW_CURSOR_PASSIVE | DRAW_CURSOR_ACTIVE | DRAW_COMBINING;
// Without the 256-colour palette, colours past the 16 basic ones show as the default.
constexpr uint32_t BASIC_COLOURS = 16;
// frontend_hand_over_draws: wait until the view has taken the queued runs.
constexpr int32_t WAIT_FOR_ROOM = 1;

// The unsigned difference read as signed keeps the order right when the tick counter wraps. With
// when = 5 and now = 0xFFFFFFF0 the difference is 0xFFFFFFEB, which is negative, so the timer is
// not due yet. This holds while the two times lie less than 2^31 ticks apart.
bool due(uint32_t now, uint32_t when)
{
    return static_cast<int32_t>(now - when) >= 0;
}

// One cache entry of a display row: a single block, so that emptying the
// cache is one free per entry.
struct cache_header {
    int32_t width;
    // Taken from the line's own size, not its column count, so the cells that cc_next links lead
    // to are copied along with the columns. The column maps start after this many cells.
    int32_t size;
};

screen_cell* block_cells(void* block)
{
    return reinterpret_cast<screen_cell*>(static_cast<char*>(block) + sizeof(cache_header));
}

int32_t* block_forward(void* block)
{
    auto* h = static_cast<cache_header*>(block);
    return reinterpret_cast<int32_t*>(block_cells(block) + h->size);
}

// Only blocks made with with_maps have room for the two maps. The forward map comes first and
// takes width entries, so this one begins right behind it.
int32_t* block_backward(void* block)
{
    return block_forward(block) + static_cast<cache_header*>(block)->width;
}

// Fills in the header alone; the caller must copy in the cells and, where it asked for them, write
// both maps before the block is read.
void* new_block(int32_t width, int32_t size, bool with_maps)
{
    size_t bytes = sizeof(cache_header) + sizeof(screen_cell) * static_cast<size_t>(size) +
                   (with_maps ? 2 * sizeof(int32_t) * static_cast<size_t>(width) : 0);
    void* block = checked_alloc(bytes, 1);
    auto* h = static_cast<cache_header*>(block);
    h->width = width;
    h->size = size;
    return block;
}

// The row tables only grow. Entries of rows beyond a smaller view stay in place until
// terminal_display_free.
void grow_cache(terminal_state* term, int32_t rows)
{
    if (rows <= term->bidi.rows)
        return;
    term->bidi.before =
        static_cast<void**>(checked_realloc(term->bidi.before, static_cast<size_t>(rows), sizeof(void*)));
    term->bidi.after =
        static_cast<void**>(checked_realloc(term->bidi.after, static_cast<size_t>(rows), sizeof(void*)));
    // The reallocated tail has no defined contents, and terminal_bidi_line both tests and frees
    // these pointers, so new rows must start as null.
    for (int32_t i = term->bidi.rows; i < rows; ++i)
        term->bidi.before[i] = term->bidi.after[i] = nullptr;
    term->bidi.rows = rows;
}

// The terminal's own pages as the drawing code shows them; OEM and font
// pages are left to the drawing operation.
uint32_t draw_char(const terminal_state* term, uint32_t c)
{
    const charset_tables* t = term->charsets;
    const uint32_t b = c & 0xFF;
    switch (c & PAGE_MASK) {
    case PAGE_ASCII: return t ? t->line_table[b] : b;
    case PAGE_LINE_DRAWING: return t ? t->xterm_table[b] : b;
    case PAGE_SCO_GRAPHICS: return t ? t->sco_table[b] : b;
    default: return c;
    }
}

// Characters with different results never share a run: 0xF023 gives 0xF000 and 0xF141 gives
// 0xF100, so they are drawn by separate calls, while ordinary text gives 0 throughout.
uint32_t run_page(uint32_t c)
{
    if ((c >= 0xD800 && c <= 0xDBFF) || (c >= 0xF000 && c <= 0xF1FF))
        return c & 0xFF00;
    return 0;
}

bool is_scan_line(uint32_t c)
{
    return c >= 0x23BA && c <= 0x23BD;
}

// Columns outside the row are ignored, because a remembered cursor column need not fit the row as
// it is now.
void mark_stale(screen_line* line, int32_t col)
{
    if (col >= 0 && col < line->cols)
        line->cells[col].attr |= CELL_STALE;
}

// The text call draws an active block cursor itself, in the cursor's
// colours; only the other shapes (and the block on the right half of a
// two-cell character, shown as a bar) need the cursor call after it.
bool cursor_drawn_with_text(const terminal_state* term, const std::vector<wchar_t>& text, uint32_t attr)
{
    if (!(attr & DRAW_CURSOR_ACTIVE) || (term->config.CurType != CURSOR_BLOCK && !terminal_large_cursor(term)))
        return false;
    return text.empty() || static_cast<uint32_t>(text[0]) != CHAR_WIDE_RIGHT;
}

// A run handed to the front end. A full draw queue is handed over and the
// run offered again; a run the front end still cannot take stays stale in
// the display copy and is drawn by the next update.
bool draw_run(const terminal_state* term, void* ctx, int32_t col, int32_t row, std::vector<wchar_t>& text,
              uint32_t attr, int32_t line_attr)
{
    // Counts characters, not columns: combining characters add to it, and a two-cell character
    // adds one.
    const int32_t length = static_cast<int32_t>(text.size());
    if (!frontend_draw_text(ctx, col, row, text.data(), length, attr, line_attr)) {
        frontend_hand_over_draws(ctx, WAIT_FOR_ROOM);
        if (!frontend_draw_text(ctx, col, row, text.data(), length, attr, line_attr))
            return false;
    }
    if ((attr & (DRAW_CURSOR_ACTIVE | DRAW_CURSOR_PASSIVE)) && !cursor_drawn_with_text(term, text, attr)) {
        if (!frontend_draw_cursor(ctx, col, row, text.data(), length, attr, line_attr)) {
            frontend_hand_over_draws(ctx, WAIT_FOR_ROOM);
            // The text was already taken here, yet the run as a whole is reported as not drawn, so
            // the next update repeats text and cursor together.
            if (!frontend_draw_cursor(ctx, col, row, text.data(), length, attr, line_attr))
                return false;
        }
    }
    return true;
}

// Takes the row in terminal coordinates and the column in stored order, not display order. The end
// column is exclusive: from (2,5) to (2,8) columns 5, 6 and 7 of row 2 are selected. A rectangular
// selection applies the same column limits to each of its rows.
bool selected(const terminal_state* term, int32_t row, int32_t col)
{
    if (term->selection.state != SELECTION_DRAGGING && term->selection.state != SELECTION_SELECTED)
        return false;
    const selection_point s = term->selection.start, e = term->selection.end;
    if (term->selection.rectangular)
        return row >= s.row && row <= e.row && col >= s.col && col <= e.col - 1;
    bool after_start = row > s.row || (row == s.row && col >= s.col);
    bool before_end = row < e.row || (row == e.row && col < e.col);
    return after_start && before_end;
}

}  // namespace

void terminal_timer_callback(void* context, uint32_t now)
{
    terminal_timer_fired(static_cast<terminal_state*>(context), now);
}

void terminal_arm_update_timer(terminal_state* term)
{
    // An update already pending keeps its due time. If each change moved it, steady output could
    // put off painting for as long as it lasted.
    if (term->timers.update_pending)
        return;
    term->timers.update_pending = 1;
    term->timers.update_due = timer_schedule(UPDATE_DELAY_MS, terminal_timer_callback, term);
}

void terminal_display_changed(terminal_state* term)
{
    term->display.output_seen = 1;
    terminal_arm_update_timer(term);
}

// Clearing the pending flag does not cancel a callback already scheduled; terminal_timer_fired
// checks the flag and passes over it. The arming functions do nothing while their flag is set, so
// a caller that wants a new period must clear it first.
void terminal_arm_text_blink(terminal_state* term)
{
    if (!term->modes.text_blinks) {
        term->timers.text_blink_phase = 1;
        term->timers.text_blink_pending = 0;
        return;
    }
    if (term->timers.text_blink_pending)
        return;
    term->timers.text_blink_pending = 1;
    term->timers.text_blink_due = timer_schedule(TEXT_BLINK_MS, terminal_timer_callback, term);
}

void terminal_arm_cursor_blink(terminal_state* term)
{
    // Without focus or with blinking off the cursor is held in its visible phase, so it cannot be
    // left hidden when blinking stops halfway through a period.
    if (!term->config.BlinkCur || !term->display.has_focus) {
        term->timers.cursor_blink_on = 1;
        term->timers.cursor_blink_pending = 0;
        return;
    }
    if (term->timers.cursor_blink_pending)
        return;
    term->timers.cursor_blink_pending = 1;
    term->timers.cursor_blink_due = timer_schedule(frontend_caret_blink_time(), terminal_timer_callback, term);
}

void terminal_output_seen(terminal_state* term)
{
    terminal_display_changed(term);
    // Output restarts the blink period with the cursor visible, so it stays shown while text keeps
    // arriving. The callback of the old period may still come, but it finds the new due time not
    // yet reached.
    term->timers.cursor_blink_on = 1;
    term->timers.cursor_blink_pending = 0;
    terminal_arm_cursor_blink(term);
}

void terminal_key_pressed(terminal_state* term)
{
    term->bell.head = term->bell.tail = term->bell.count = 0;
    term->bell.overloaded = 0;
    if (term->config.ScrollOnKey) {
        term->screens.view_top = 0;
        terminal_display_changed(term);
    }
}

// All the timers share this one callback, so each call checks every due time itself and may find
// none reached. If a blink or the bell changes the picture, the paint happens at once and also
// serves a pending update.
void terminal_timer_fired(terminal_state* term, uint32_t now)
{
    bool update = false;
    if (term->timers.text_blink_pending && due(now, term->timers.text_blink_due)) {
        // The phase is flipped before re-arming because terminal_arm_text_blink may overrule it
        // when no text blinks any more. The pending flag must be cleared in between, or the arming
        // call would return early and blinking would stop.
        term->timers.text_blink_phase ^= 1;
        term->timers.text_blink_pending = 0;
        terminal_arm_text_blink(term);
        update = true;
    }
    if (term->timers.cursor_blink_pending && due(now, term->timers.cursor_blink_due)) {
        term->timers.cursor_blink_on ^= 1;
        term->timers.cursor_blink_pending = 0;
        terminal_arm_cursor_blink(term);
        update = true;
    }
    if (term->timers.visual_bell_on && due(now, term->timers.visual_bell_end)) {
        term->timers.visual_bell_on = 0;
        update = true;
    }
    if (update || (term->timers.update_pending && due(now, term->timers.update_due)))
        terminal_update_display(term);
}

void terminal_update_display(terminal_state* term)
{
    // Cleared before anything is drawn, so that a request made during this update, such as the one
    // for runs the front end could not take, schedules a new timer.
    term->timers.update_pending = 0;
    // The view is one batch behind at most: while it draws, the changes
    // gather and are painted by a later update.
    if (frontend_view_busy()) {
        terminal_arm_update_timer(term);
        return;
    }
    void* ctx = frontend_begin_draw();
    if (!ctx)
        return;
    if (term->display.output_seen) {
        if (term->config.ScrollOnDisp) {
            term->screens.view_top = 0;
            term->display.output_seen = 0;
        }
        terminal_update_scrollbar(term);
    }
    terminal_draw_changes(term, ctx);
    // The cursor row counts from the top of the live screen and the caret row from the top of the
    // view. With view_top at -3, a cursor on row 10 belongs on view row 13.
    frontend_place_caret(term->cursor.col, term->cursor.row - term->screens.view_top);
    frontend_end_draw(ctx);
    // What scrolled off since the last update is compressed now, once:
    // the lines a flood pushed out again meanwhile never are.
    scrollback_settle(term->screens.scrollback);
}

// Only the display copy is marked, never the terminal's own lines. The bit makes a cell differ
// from whatever is computed for it, so the next paint draws it even if its contents are the same.
void terminal_mark_all_stale(terminal_state* term)
{
    if (term->display.lines)
        for (int32_t i = 0; i < term->rows; ++i)
            for (int32_t j = 0; j < term->display.lines[i]->cols; ++j)
                term->display.lines[i]->cells[j].attr |= CELL_STALE;
    terminal_arm_update_timer(term);
}

// All four edges are inclusive cell positions. They are clamped to the grid, so a rectangle wholly
// outside it still marks the nearest cells.
void terminal_repaint_rect(terminal_state* term, void* context, int32_t left, int32_t top, int32_t right,
                           int32_t bottom, bool immediate)
{
    if (!term->display.lines || term->rows <= 0 || term->cols <= 0)
        return;
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    left = clamp(left, 0, term->cols - 1);
    right = clamp(right, 0, term->cols - 1);
    top = clamp(top, 0, term->rows - 1);
    bottom = clamp(bottom, 0, term->rows - 1);
    for (int32_t i = top; i <= bottom; ++i) {
        screen_line* copy = term->display.lines[i];
        // Cells of such a line are twice as wide, so the screen columns are halved. Columns 10 to
        // 21 become cells 5 to 11, the last being one more than the division gives, to cover the
        // edge.
        const bool doubled = (copy->line_attr & LINE_SIZE_MASK) != 0;
        const int32_t from = doubled ? left / 2 : left;
        const int32_t to = doubled ? right / 2 + 1 : right;
        for (int32_t j = from; j <= to && j < copy->cols; ++j)
            copy->cells[j].attr |= CELL_STALE;
    }
    if (immediate && context)
        terminal_draw_changes(term, context);
    else
        terminal_arm_update_timer(term);
}

// Gives the row's cells in display order with maps both ways, or null with null maps when no
// reordering or shaping is configured, in which case the caller uses the line as stored. The
// results belong to the cache entry of display_row and last until that entry is rebuilt or freed.
const screen_cell* terminal_bidi_line(terminal_state* term, const screen_line* line, int32_t display_row,
                                      const int32_t** forward, const int32_t** backward)
{
    *forward = *backward = nullptr;
    if (term->config.DisableBidi && term->config.DisableArabicShaping)
        return nullptr;
    const int32_t width = line->cols;
    // Must come before the references below are taken, since growing may move both tables.
    grow_cache(term, display_row + 1);
    void*& before = term->bidi.before[display_row];
    void*& after = term->bidi.after[display_row];
    // The entry is reused only if the line as it was before reordering still matches in every
    // column. Comparing the width first keeps the loop inside the cached cells.
    if (before && after && static_cast<cache_header*>(before)->width == width) {
        const screen_cell* cached = block_cells(before);
        bool same = true;
        for (int32_t j = 0; j < width && same; ++j)
            same = screen_cells_equal(nullptr, &cached[j], line, &line->cells[j]);
        if (same) {
            *forward = block_forward(after);
            *backward = block_backward(after);
            return block_cells(after);
        }
    }

    std::vector<bidi_char> entries(width), shaped(width);
    for (int32_t j = 0; j < width; ++j) {
        uint32_t c = terminal_translate_char(term, line->cells[j].chr, term->config.RawCNP);
        // The reordering code works on 16-bit units, so a larger character takes part as U+FFFD.
        // The cell still keeps its real character, because it is overwritten below only where
        // working and stored differ.
        uint16_t unit = c > 0xFFFF ? 0xFFFD : static_cast<uint16_t>(c);
        entries[j] = {unit, unit, static_cast<uint16_t>(j)};
    }
    if (!term->config.DisableBidi)
        reorder_bidi_line(entries.data(), width);
    if (!term->config.DisableArabicShaping)
        shape_arabic(entries.data(), shaped.data(), width);
    else
        shaped = entries;

    checked_free(before);
    checked_free(after);
    before = new_block(width, line->size, false);
    std::memcpy(block_cells(before), line->cells, sizeof(screen_cell) * static_cast<size_t>(line->size));
    after = new_block(width, line->size, true);
    screen_cell* cells = block_cells(after);
    std::memcpy(cells, line->cells, sizeof(screen_cell) * static_cast<size_t>(line->size));
    int32_t* fwd = block_forward(after);
    int32_t* back = block_backward(after);
    for (int32_t i = 0; i < width; ++i) {
        const int32_t from = shaped[i].column;
        ENGINE_ASSERT("TERMINAL", from >= 0 && from < width);
        // Read from the line and not from the new block, whose earlier columns have already been
        // overwritten.
        cells[i] = line->cells[from];
        // A cell moved from column 3 to column 7 with a link of 80 led to cell 83. The link
        // becomes 80 + 3 - 7 = 76, and 7 + 76 is 83 again.
        if (cells[i].cc_next)
            cells[i].cc_next += from - i;  // the link is relative to the cell
        if (shaped[i].working != shaped[i].stored)
            cells[i].chr = shaped[i].working;
        // The two maps are inverses. If stored column 3 is shown at column 7, fwd[3] is 7 and
        // back[7] is 3.
        fwd[from] = i;
        back[i] = from;
    }
    *forward = fwd;
    *backward = back;
    return cells;
}

// Answers from the entry last built for the row and computes nothing itself. A row without an
// entry, or a column outside it, gives the column back unchanged.
int32_t terminal_display_to_logical_col(const terminal_state* term, int32_t display_row, int32_t col)
{
    if (term->config.DisableBidi && term->config.DisableArabicShaping)
        return col;
    if (display_row < 0 || display_row >= term->bidi.rows || !term->bidi.after[display_row])
        return col;
    void* after = term->bidi.after[display_row];
    if (col < 0 || col >= static_cast<cache_header*>(after)->width)
        return col;
    return block_backward(after)[col];
}

void terminal_display_free(terminal_state* term)
{
    for (int32_t i = 0; i < term->bidi.rows; ++i) {
        checked_free(term->bidi.before[i]);
        checked_free(term->bidi.after[i]);
    }
    checked_free(term->bidi.before);
    checked_free(term->bidi.after);
    // With the tables null and the row count zero, a later grow_cache starts again from nothing.
    term->bidi.before = term->bidi.after = nullptr;
    term->bidi.rows = 0;
}

namespace {

// The cursor of one paint: its display row and column, and how it is drawn.
struct paint_cursor {
    int32_t row, col;
    // Zero draws no cursor; otherwise the active or the passive bit, with DRAW_CURSOR_RIGHT added
    // while a wrap is pending.
    uint32_t kind;
};

uint32_t cursor_kind_to_draw(const terminal_state* term)
{
    uint32_t kind = 0;
    if (term->modes.cursor_visible) {
        // Without focus the passive cursor shows whatever the blink phase. Only the active one
        // disappears in the off phase.
        if (!term->display.has_focus)
            kind = DRAW_CURSOR_PASSIVE;
        else if (term->timers.cursor_blink_on || !term->config.BlinkCur)
            kind = DRAW_CURSOR_ACTIVE;
        if (kind && term->cursor.pending_wrap)
            kind |= DRAW_CURSOR_RIGHT;
    }
    return kind;
}

// Where the cursor shows: its row in the view, its column after reordering,
// on the left half of a two-cell character.
paint_cursor place_cursor(terminal_state* term)
{
    paint_cursor cursor = {term->cursor.row - term->screens.view_top, term->cursor.col, cursor_kind_to_draw(term)};
    // A cursor scrolled out of the view keeps its outside row, which no painted row equals, so it
    // is drawn nowhere.
    if (cursor.row >= 0 && cursor.row < term->rows) {
        screen_line* line = terminal_line_at(term, term->cursor.row, __LINE__, false);
        const int32_t *fwd, *back;
        const screen_cell* shown = terminal_bidi_line(term, line, cursor.row, &fwd, &back);
        if (shown && cursor.col >= 0 && cursor.col < line->cols)
            cursor.col = fwd[cursor.col];
        const screen_cell* cells = shown ? shown : line->cells;
        if (cursor.col > 0 && cursor.col < line->cols && cells[cursor.col].chr == CHAR_WIDE_RIGHT)
            --cursor.col;
        screen_line_release(line);
    }
    return cursor;
}

// The cells the cursor was drawn on are drawn again when it moved or
// changed its kind.
void forget_drawn_cursor(terminal_state* term, const paint_cursor& cursor)
{
    terminal_display& shown = term->display;
    if (shown.drawn_cursor_row >= 0 &&
        (static_cast<uint32_t>(shown.drawn_cursor_kind) != cursor.kind || shown.drawn_cursor_row != cursor.row ||
         shown.drawn_cursor_col != cursor.col) &&
        shown.drawn_cursor_row < term->rows) {
        screen_line* copy = shown.lines[shown.drawn_cursor_row];
        const int32_t x = shown.drawn_cursor_col;
        mark_stale(copy, x);
        // A two-cell character is drawn as a whole, so both halves are marked, whichever of them
        // the cursor was on.
        if (x + 1 < copy->cols && copy->cells[x + 1].chr == CHAR_WIDE_RIGHT)
            mark_stale(copy, x + 1);
        if (x > 0 && x < copy->cols && copy->cells[x].chr == CHAR_WIDE_RIGHT)
            mark_stale(copy, x - 1);
    }
    shown.drawn_cursor_row = shown.drawn_cursor_col = -1;
    shown.drawn_cursor_kind = 0;
}

// One row of the view as it is to be drawn: its stored line, the cells in
// display order, and the display copy it is compared with.
struct paint_row {
    int32_t row;  // in the view
    screen_line* line;
    const screen_cell* cells;
    const int32_t* back;  // logical column by display column, or null
    screen_line* copy;
    // width is the stored line's columns cut to the terminal's, and copy_width is that cut to the
    // display copy's. Only copy_width columns are painted; the larger width just allows a look at
    // the next cell for the right half of a wide character.
    int32_t width, copy_width;
};

// What each cell of the row shows: the character as drawn and the attribute
// after the colour settings, wide characters, the selection, reverse video,
// blinking text and the cursor.
void cells_to_show(terminal_state* term, void* ctx, const paint_row& r, const paint_cursor& cursor,
                   uint32_t* new_chr, uint32_t* new_attr)
{
    const session_config& cfg = term->config;
    const uint32_t blank = term->charsets ? term->charsets->line_table[static_cast<uint8_t>(' ')] : ' ';
    for (int32_t j = 0; j < r.copy_width; ++j) {
        uint32_t c = r.cells[j].chr, a = r.cells[j].attr;
        if (!cfg.ANSIColour) {
            a = (a & ~CELL_COLOUR_MASK) | COLOUR_DEFAULT_FG | (COLOUR_DEFAULT_BG << CELL_BG_SHIFT);
        } else if (!cfg.Xterm256Colour) {
            uint32_t fg = (a & CELL_FG_MASK) >> CELL_FG_SHIFT, bg = (a & CELL_BG_MASK) >> CELL_BG_SHIFT;
            // Only the values from 16 up to just below COLOUR_DEFAULT_FG are replaced. The default
            // colours and anything above them pass through.
            if (fg >= BASIC_COLOURS && fg < COLOUR_DEFAULT_FG)
                a = (a & ~CELL_FG_MASK) | COLOUR_DEFAULT_FG;
            if (bg >= BASIC_COLOURS && bg < COLOUR_DEFAULT_FG)
                a = (a & ~CELL_BG_MASK) | (COLOUR_DEFAULT_BG << CELL_BG_SHIFT);
        }
        c = draw_char(term, c);
        if (j + 1 < r.width && r.cells[j + 1].chr == CHAR_WIDE_RIGHT)
            a |= CELL_WIDE;
        // The selection is kept in stored columns, so a reordered cell has to be looked up by the
        // column it came from.
        const int32_t logical = r.back ? r.back[j] : j;
        const bool sel = selected(term, r.row + term->screens.view_top, logical);
        // Each reason for reversing flips the same bit, so two of them cancel out: a visual bell
        // on a reversed screen shows it normal, and selected text that is already reversed looks
        // plain.
        if ((term->modes.reverse_video != 0) != (term->timers.visual_bell_on != 0))
            a ^= CELL_REVERSE;
        if (sel)
            a ^= CELL_REVERSE;
        if (term->modes.text_blinks && (a & CELL_BLINK)) {
            if (term->display.has_focus && term->timers.text_blink_phase == 1)
                c = blank;
            // Blinking is shown by swapping the character for a blank, so the bit is removed and
            // only the phase makes the cell count as changed.
            a &= ~CELL_BLINK;
        }
        const screen_cell& old = r.copy->cells[j];
        const uint32_t ignore = CELL_NARROW | DRAW_BITS;
        // Measuring goes through the front end, so the earlier result is reused while character
        // and attributes are the same. A stale cell or the first cell of a run differs in its
        // marks and is measured again, unless the wide bit already settles it.
        if (c == old.chr && ((a ^ old.attr) & ~ignore) == 0 && (old.attr & CELL_NARROW))
            a |= CELL_NARROW;
        else if (!(a & CELL_WIDE) && frontend_char_cells(ctx, c) == 2)
            a |= CELL_NARROW;
        if (r.row == cursor.row && j == cursor.col) {
            a |= cursor.kind;
            term->display.drawn_cursor_row = r.row;
            term->display.drawn_cursor_col = j;
            term->display.drawn_cursor_kind = static_cast<int32_t>(cursor.kind);
        }
        new_chr[j] = c;
        new_attr[j] = a;
    }
}

// A change inside a run drawn earlier redraws the whole run.
void mark_changed_runs(screen_line* copy, int32_t copy_width, const uint32_t* new_chr, const uint32_t* new_attr)
{
    for (int32_t start = 0; start < copy_width;) {
        int32_t end = start + 1;
        while (end < copy_width && !(copy->cells[end].attr & RUN_START))
            ++end;
        bool changed = false;
        for (int32_t j = start; j < end && !changed; ++j)
            changed = copy->cells[j].chr != new_chr[j] ||
                      ((copy->cells[j].attr ^ new_attr[j]) & DISPLAY_COMPARE_MASK) != 0;
        if (changed)
            for (int32_t j = start; j < end; ++j)
                copy->cells[j].attr |= CELL_STALE;
        start = end;
    }
}

bool cell_unchanged(const paint_row& r, int32_t j, uint32_t c, uint32_t a)
{
    const screen_cell& old = r.copy->cells[j];
    return screen_cell_matches(r.copy, &old, r.line, &r.cells[j], c, a) && ((old.attr ^ a) & ATTR_CURSOR_BITS) == 0;
}

// The columns from the first to the last cell that changed (first > last
// when none did). Between them an unchanged cell does not end a run: the
// changed cells around it are drawn as one text call with it.
void changed_span(const paint_row& r, const uint32_t* new_chr, const uint32_t* new_attr, int32_t* first,
                  int32_t* last)
{
    *first = r.copy_width;
    *last = -1;
    for (int32_t j = 0; j < r.copy_width; ++j) {
        if (!cell_unchanged(r, j, new_chr[j], new_attr[j])) {
            *first = j;
            break;
        }
    }
    // Stops short of the first changed cell. If column 3 alone changed, nothing is found here and
    // the last column becomes 3 too.
    for (int32_t j = r.copy_width - 1; j > *first; --j) {
        if (!cell_unchanged(r, j, new_chr[j], new_attr[j])) {
            *last = j;
            return;
        }
    }
    *last = *first < r.copy_width ? *first : -1;
}

// A drawn run is remembered by the mark on its first cell alone, so that a
// later change anywhere in it redraws all of it.
void mark_drawn_run(screen_line* copy, int32_t start, int32_t end)
{
    copy->cells[start].attr |= RUN_START;
    // Marks left inside by earlier, shorter runs must go, or a later change would redraw only a
    // part of this run.
    for (int32_t k = start + 1; k < end; ++k)
        copy->cells[k].attr &= ~RUN_START;
}

// Splits the row into runs of one attribute, draws those that changed and
// takes the new cells into the display copy. False when the front end could
// not take a run: its cells stay stale for the next update.
bool draw_row_runs(terminal_state* term, void* ctx, const paint_row& r, const uint32_t* new_chr,
                   const uint32_t* new_attr, std::vector<wchar_t>& text)
{
    screen_line* copy = r.copy;
    const bool dbcs = term->charsets && term->charsets->dbcs_font;
    bool all_drawn = true;
    // Compared before the copy takes the new value. A changed line attribute makes every run of
    // the row dirty, even where the cells are equal.
    bool dirty_line = copy->line_attr != r.line->line_attr;
    copy->line_attr = r.line->line_attr;

    text.clear();
    int32_t run_start = 0;
    uint32_t run_attr = 0, run_page_value = 0;
    bool run_dirty = false, previous_dirty = false;
    bool previous_combining = false, previous_scan = false;
    int32_t first_changed, last_changed;
    // Has to be worked out before the loop, which overwrites the copy's cells as it goes.
    changed_span(r, new_chr, new_attr, &first_changed, &last_changed);
    auto finish_run = [&](int32_t end_col) {
        // With a double-byte font, a run that follows a redrawn one is drawn again as well, even
        // if nothing in it changed.
        if ((run_dirty || (dbcs && previous_dirty)) && !text.empty()) {
            if (draw_run(term, ctx, run_start, r.row, text, run_attr, copy->line_attr)) {
                mark_drawn_run(copy, run_start, end_col);
            } else {
                // The copy already holds the new cells by now, so without the mark the next update
                // would see them as drawn.
                for (int32_t k = run_start; k < end_col; ++k)
                    copy->cells[k].attr |= CELL_STALE;
                all_drawn = false;
            }
        }
        previous_dirty = run_dirty;
        text.clear();
    };
    for (int32_t j = 0; j < r.copy_width; ++j) {
        const uint32_t c = new_chr[j], a = new_attr[j];
        const screen_cell& source = r.cells[j];
        const bool has_combining = source.cc_next != 0;
        screen_cell& old = copy->cells[j];
        const bool equal_to_copy = cell_unchanged(r, j, c, a);
        const bool outside_changes = j < first_changed || j > last_changed;
        // The last condition keeps unchanged cells out of the text calls. In a row of one
        // attribute with changes in columns 3 and 9 only, column 3 starts a run because the
        // one-cell run before it is clean, columns 4 to 8 stay in it as they lie between changes,
        // and column 10 ends it. One call draws columns 3 to 9.
        bool new_run = j == 0 || is_scan_line(c) || previous_scan ||
                       ((a ^ run_attr) & term->display.run_break_mask) || run_page(c) != run_page_value ||
                       has_combining || previous_combining ||
                       (!dbcs && !dirty_line &&
                        ((equal_to_copy && outside_changes) || (!run_dirty && j - run_start == 1)));
        // A cell that turns wide or stops being wide can shift what was drawn beside it, so every
        // run begun from here to the end of the row is redrawn.
        if ((a & CELL_WIDE) != (old.attr & CELL_WIDE))
            dirty_line = true;
        if (new_run) {
            if (j > 0)
                finish_run(j);
            run_start = j;
            run_attr = a;
            run_page_value = run_page(c);
            run_dirty = dirty_line;
        }
        text.push_back(static_cast<wchar_t>(c));
        // Combining characters follow their base character in the text. Such a cell always forms a
        // run of its own, since both it and the cell after it start a new run.
        for (const screen_cell* cc = screen_cell_next_combining(&source); cc; cc = screen_cell_next_combining(cc)) {
            text.push_back(static_cast<wchar_t>(draw_char(term, cc->chr)));
            run_attr |= DRAW_COMBINING;
        }
        if (!equal_to_copy) {
            screen_line_set_cell(copy, j, r.line, &source);
            copy->cells[j].chr = c;
            // The attribute is stored without a run mark, which is set only once the front end has
            // taken the run.
            copy->cells[j].attr = a & ~RUN_START;
            run_dirty = true;
        }
        // The right half adds nothing to the text and the loop skips it, so its cell is taken into
        // the copy here. A change in it alone still makes the run dirty.
        if ((a & CELL_WIDE) && j + 1 < r.copy_width) {
            screen_cell& right = copy->cells[j + 1];
            if (right.chr != new_chr[j + 1] || ((right.attr ^ new_attr[j + 1]) & DISPLAY_COMPARE_MASK)) {
                screen_line_clear_combining(copy, j + 1);
                right.chr = new_chr[j + 1];
                right.attr = new_attr[j + 1] & ~RUN_START;
                run_dirty = true;
            }
            ++j;
        }
        previous_combining = has_combining;
        previous_scan = is_scan_line(c);
    }
    finish_run(r.copy_width);
    return all_drawn;
}

}  // namespace

// The cursor is placed and its old cells marked before any row is compared. Each row then goes
// through the same steps: compute what it shows, spread changes over the runs drawn earlier, and
// draw what differs.
void terminal_draw_changes(terminal_state* term, void* ctx)
{
    if (!term->display.lines || term->rows <= 0 || term->cols <= 0)
        return;
    const int32_t cols = term->cols;
    const paint_cursor cursor = place_cursor(term);
    forget_drawn_cursor(term, cursor);

    std::vector<wchar_t> text;
    text.reserve(1024);
    // Shared by all rows; copy_width never exceeds the terminal's columns, so every row fits.
    std::vector<uint32_t> new_chr(cols), new_attr(cols);
    bool redraw_later = false;
    for (int32_t i = 0; i < term->rows; ++i) {
        paint_row r{};
        r.row = i;
        r.line = terminal_line_at(term, i + term->screens.view_top, __LINE__, false);
        r.copy = term->display.lines[i];
        r.width = r.line->cols < cols ? r.line->cols : cols;
        r.copy_width = r.copy->cols < r.width ? r.copy->cols : r.width;
        const int32_t* fwd;
        const screen_cell* shown = terminal_bidi_line(term, r.line, i, &fwd, &r.back);
        r.cells = shown ? shown : r.line->cells;

        cells_to_show(term, ctx, r, cursor, new_chr.data(), new_attr.data());
        mark_changed_runs(r.copy, r.copy_width, new_chr.data(), new_attr.data());
        if (!draw_row_runs(term, ctx, r, new_chr.data(), new_attr.data(), text))
            redraw_later = true;
        screen_line_release(r.line);
    }
    // Nothing else may ask for a paint soon, so the cells left stale need an update of their own.
    if (redraw_later)
        terminal_arm_update_timer(term);
    frontend_hand_over_draws(ctx, 0);
}
