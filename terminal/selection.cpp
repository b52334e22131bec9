// Selection, copy and mouse reporting (see selection.h).
#include "terminal/selection.h"

#include <cstdio>
#include <vector>

#include "foundation/frontend.h"
#include "terminal/display.h"
#include "terminal/cell_text.h"

namespace {

// Both ends of a range are inclusive. They are 16 bits wide, so a code point above 0xFFFF matches
// no entry and falls through to class 2 in terminal_word_class. Overlaps are settled by order:
// 0x2075 hits 0x2070-0x207F and gets class 2 before the wider 0x200B-0x27FF could give it class 1.
struct word_range {
    uint16_t first, last;
    int8_t cls;
};

// Searched in order: the first hit counts.
const word_range WORD_RANGES[] = {
    {0x0080, 0x00A0, 0}, {0x00A1, 0x00BF, 1}, {0x00D7, 0x00D7, 1}, {0x00F7, 0x00F7, 1}, {0x037E, 0x037E, 1},
    {0x0387, 0x0387, 1}, {0x055A, 0x055F, 1}, {0x0589, 0x0589, 1}, {0x0700, 0x070D, 1}, {0x104A, 0x104F, 1},
    {0x10FB, 0x10FB, 1}, {0x1361, 0x1368, 1}, {0x166D, 0x166E, 1}, {0x17D4, 0x17DC, 1}, {0x1800, 0x180A, 1},
    {0x2000, 0x200A, 0}, {0x2070, 0x207F, 2}, {0x2080, 0x208F, 2}, {0x200B, 0x27FF, 1}, {0x3000, 0x3000, 0},
    {0x3001, 0x3020, 1}, {0x303F, 0x309F, 3}, {0x30A0, 0x30FF, 3}, {0x3300, 0x9FFF, 3}, {0xAC00, 0xD7A3, 3},
    {0xF900, 0xFAFF, 3}, {0xFE30, 0xFE6B, 1}, {0xFF00, 0xFF0F, 1}, {0xFF1A, 0xFF20, 1}, {0xFF3B, 0xFF40, 1},
    {0xFF5B, 0xFF64, 1}, {0xFFF0, 0xFFFF, 0},
};

// Reading order: by row first, then by column. Equal points are not before each other, so copying
// a range whose start equals its end yields no text.
bool before(selection_point a, selection_point b)
{
    return a.row < b.row || (a.row == b.row && a.col < b.col);
}

bool same(selection_point a, selection_point b)
{
    return a.row == b.row && a.col == b.col;
}

// Columns run from 0 to `cols` inclusive, because a selection's end is exclusive and may stand
// just past the last cell. With 80 columns {4, 79} steps to {4, 80}, and only then to {5, 0}.
selection_point step_forward(const terminal_state* term, selection_point p)
{
    if (++p.col > term->cols) {
        p.col = 0;
        ++p.row;
    }
    return p;
}

// The inverse of step_forward, through the same extra position: {5, 0} steps back to {4, 80}, not
// to {4, 79}.
selection_point step_back(const terminal_state* term, selection_point p)
{
    if (--p.col < 0) {
        p.col = term->cols;
        --p.row;
    }
    return p;
}

// A fetched line, released when it goes out of scope.
struct line_ref {
    screen_line* line;
    line_ref(terminal_state* term, int32_t row) : line(terminal_line_at(term, row, __LINE__, false)) {}
    ~line_ref() { screen_line_release(line); }
    // A copy would make two destructors release the same line.
    line_ref(const line_ref&) = delete;
    line_ref& operator=(const line_ref&) = delete;
    screen_line* operator->() const { return line; }
};

// Colours and other attributes don't count: a space on a coloured background is blank. A space
// that carries a combining mark is not, since trimming it would lose the mark.
bool cell_is_blank(const screen_cell& cell)
{
    return !cell.cc_next && (cell.chr == ' ' || (char_is_paged(cell.chr) && (cell.chr & 0xFF) == ' '));
}

// The column just after the last character that is not blank: 3 for "abc" followed by blanks, 0
// for an empty line. A line filled to its last cell gives the last column instead, so there is no
// blank tail to snap over. Lines may be narrower or wider than the terminal, hence the smaller of
// the two widths.
int32_t used_length(const terminal_state* term, const screen_line* line)
{
    int32_t cols = line->cols < term->cols ? line->cols : term->cols;
    if (cols <= 0)
        return 0;
    if (!cell_is_blank(line->cells[cols - 1]))
        return term->cols - 1;
    int32_t n = cols;
    while (n > 0 && cell_is_blank(line->cells[n - 1]))
        --n;
    return n;
}

// Rows of the screen count from 0 and scrollback rows are negative: with 200 lines of scrollback
// the oldest is row -200.
int32_t first_row(terminal_state* term)
{
    return -terminal_scrollback_count(term);
}

// The right half of a wide character holds only a marker, so it takes the class of the cell to its
// left and both halves fall into the same word.
int32_t class_at(terminal_state* term, const screen_line* line, int32_t col)
{
    if (col > 0 && line->cells[col].chr == CHAR_WIDE_RIGHT)
        --col;
    return terminal_word_class(term, terminal_translate_char(term, line->cells[col].chr, term->config.RawCNP));
}

// Walks from the point in direction `dir` (positive is forward) as long as the neighbouring cell
// has the class of the starting cell, and returns the last cell that did. A word may run over
// several rows where they are wrapped. The result is inclusive, unlike a selection's end.
selection_point move_word(terminal_state* term, selection_point p, int dir)
{
    line_ref start(term, p.row);
    // A point standing past the last cell counts as being on it.
    int32_t col = p.col < term->cols ? p.col : term->cols - 1;
    if (col < 0)
        return p;
    const int32_t cls = class_at(term, start.line, col);
    p.col = col;
    while (true) {
        line_ref line(term, p.row);
        // When a wide character did not fit, the wrapped row leaves its last column unused. The
        // word then continues from the column before it, 78 on an 80 column row, and the filler
        // cell must not end it.
        const int32_t last = (line->line_attr & LINE_WRAPPED_WIDE) ? term->cols - 2 : term->cols - 1;
        if (dir > 0) {
            if (p.col < last) {
                if (class_at(term, line.line, p.col + 1) != cls)
                    break;
                ++p.col;
            } else if ((line->line_attr & LINE_WRAPPED) && p.row + 1 < term->rows) {
                // The wrap flag sits on the row that continues, so going forward it is read from
                // the current row.
                line_ref next(term, p.row + 1);
                if (class_at(term, next.line, 0) != cls)
                    break;
                p = {p.row + 1, 0};
            } else {
                break;
            }
        } else {
            if (p.col > 0) {
                if (class_at(term, line.line, p.col - 1) != cls)
                    break;
                --p.col;
            } else if (p.row - 1 >= first_row(term)) {
                line_ref prev(term, p.row - 1);
                // Going backward it is the previous row that must be wrapped. Without this test a
                // word at the start of a row would join the end of an unrelated line above.
                if (!(prev->line_attr & LINE_WRAPPED))
                    break;
                const int32_t prev_last = (prev->line_attr & LINE_WRAPPED_WIDE) ? term->cols - 2 : term->cols - 1;
                if (class_at(term, prev.line, prev_last) != cls)
                    break;
                p = {p.row - 1, prev_last};
            } else {
                break;
            }
        }
    }
    return p;
}

// Widens one inclusive end of the selection to a whole unit: `dir` is -1 for the start and +1 for
// the end. Line mode takes the single row and does not follow wraps.
selection_point move_by_unit(terminal_state* term, selection_point p, int dir)
{
    switch (term->selection.unit) {
    case SELECT_CHAR: {
        line_ref line(term, p.row);
        if (!(line->line_attr & LINE_WRAPPED)) {
            int32_t used = used_length(term, line.line);
            // A point in the blank tail snaps to one of its edges. On an 80 column row holding
            // "abc", a start at column 10 moves to 3 and an end at column 10 moves to 79. The end
            // then lies past the text, which is what makes terminal_copy_range add the line break.
            if (p.col >= used)
                p.col = dir < 0 ? used : term->cols - 1;
        }
        return p;
    }
    case SELECT_WORD:
        return move_word(term, p, dir);
    default:
        p.col = dir < 0 ? 0 : term->cols - 1;
        return p;
    }
}

void spread(terminal_state* term)
{
    // A rectangle keeps exactly the corners that were dragged.
    if (term->selection.rectangular)
        return;
    term->selection.start = move_by_unit(term, term->selection.start, -1);
    // The end is exclusive but the units are found from a cell, so step back onto the last
    // selected cell, widen from there and step forward again. An end of {3, 0} is thus widened
    // from row 2, not from row 3.
    selection_point end = step_back(term, term->selection.end);
    end = move_by_unit(term, end, +1);
    term->selection.end = step_forward(term, end);
}

// The button byte of xterm's mouse report (ESC [ M, button, column, row):
// the button, plus what else was held or done.
enum : int32_t {
    // The parts are added up: a left click with Shift and Ctrl is 32 + 4 + 16 = 52, a left drag is
    // 32 + 32 = 64.
    REPORT_LEFT = 32,
    REPORT_MIDDLE = 33,
    REPORT_RIGHT = 34,
    REPORT_RELEASE = 35,
    REPORT_WHEEL_UP = 96,
    REPORT_WHEEL_DOWN = 97,
    REPORT_SHIFT = 4,
    REPORT_CTRL = 16,
    REPORT_MOTION = 32,
};
// A report's column and row: the cell from 0, plus this.
constexpr int32_t REPORT_COORDINATE_BASE = 33;

int32_t report_button(int32_t raw_button)
{
    switch (raw_button) {
    case MOUSE_LEFT: return REPORT_LEFT;
    case MOUSE_MIDDLE: return REPORT_MIDDLE;
    case MOUSE_RIGHT: return REPORT_RIGHT;
    case MOUSE_WHEEL_UP: return REPORT_WHEEL_UP;
    case MOUSE_WHEEL_DOWN: return REPORT_WHEEL_DOWN;
    default: return 0;
    }
}

void send_mouse_report(terminal_state* term, int32_t raw_button, int32_t action, int32_t col, int32_t row,
                       bool shift, bool ctrl)
{
    // Without a line discipline there is nowhere to send the report.
    if (!term->links.ldisc_ops)
        return;
    int32_t code = report_button(raw_button);
    switch (action) {
    case MOUSE_CLICK:
        // A second press of the same button with no release between them is not reported again.
        if (term->selection.mouse_last_button == raw_button)
            return;
        term->selection.mouse_last_button = raw_button;
        break;
    case MOUSE_DRAG:
        // In this mode the host asked for presses and releases only.
        if (term->modes.mouse_reporting == MOUSE_REPORT_CLICKS)
            return;
        code += REPORT_MOTION;
        break;
    case MOUSE_RELEASE:
        // The release code replaces the button's own, so the host is not told which button went
        // up. Clearing the last button lets the next press of it through.
        code = REPORT_RELEASE;
        term->selection.mouse_last_button = 0;
        break;
    default:
        break;
    }
    if (shift)
        code += REPORT_SHIFT;
    if (ctrl)
        code += REPORT_CTRL;
    // Each coordinate is one byte: past column or row 222 the report stays
    // at the edge rather than wrapping to a cell near the origin.
    auto coordinate = [](int32_t v) {
        // Column 0 becomes 33 and column 222 becomes 255, the largest byte; column 300 is sent as
        // 255 too.
        return static_cast<char>(v + REPORT_COORDINATE_BASE > 255 ? 255 : v + REPORT_COORDINATE_BASE);
    };
    char report[6] = {'\033', '[', 'M', static_cast<char>(code), coordinate(col), coordinate(row)};
    term->links.ldisc_ops->send(term->links.ldisc, report, 6, false);
}

// Unicode text of a range, one attribute word per unit; grown geometrically.
struct copy_buffer {
    std::vector<wchar_t> units;
    std::vector<uint32_t> attrs;
    copy_buffer()
    {
        units.reserve(5120);
        attrs.reserve(5120);
    }
    // The only place that appends, which keeps both arrays the same length. The clipboard call
    // passes one count for the two.
    void add(uint32_t unit, uint32_t attr)
    {
        units.push_back(static_cast<wchar_t>(unit));
        attrs.push_back(attr);
    }
    void add_code_point(uint32_t c, uint32_t attr)
    {
        // A code point above 0xFFFF becomes a surrogate pair, both halves with the same attribute.
        // For 0x1F600 the remainder is 0xF600, which gives 0xD83D and 0xDE00.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            c -= 0x10000;
            add(0xD800 + (c >> 10), attr);
            add(0xDC00 + (c & 0x3FF), attr);
        } else {
            add(c, attr);
        }
    }
};

// True for a character that stands for a byte in the font's code page and must be decoded before
// it is copied. Control bytes are left out: 0xF041 qualifies, 0xF00A does not.
bool is_font_byte(uint32_t c)
{
    if (c < 0xF000 || c > 0xF1FF)
        return false;
    uint32_t b = c & 0xFF;
    return (b >= 32 && b <= 126) || b >= 128;
}

}  // namespace

// Turns a cell's stored value into the character it shows, in up to two lookups. A value outside
// the handled pages passes through unchanged, and without tables a paged value falls back to its
// low byte.
uint32_t terminal_translate_char(const terminal_state* term, uint32_t c, bool raw_line_drawing)
{
    const charset_tables* t = term->charsets;
    const uint32_t b = c & 0xFF;
    switch (c & PAGE_MASK) {
    case PAGE_ASCII: c = t ? t->line_table[b] : b; break;
    case PAGE_LINE_DRAWING: c = t ? (raw_line_drawing ? t->line_table[b] : t->xterm_table[b]) : b; break;
    case PAGE_SCO_GRAPHICS: c = t ? t->sco_table[b] : b; break;
    default: break;
    }
    // This tests the result of the switch, not the original value: a table entry may itself lie in
    // the OEM or ANSI page and then needs the second lookup.
    if (t && (c & PAGE_MASK) == PAGE_OEM)
        c = t->oem_table[c & 0xFF];
    else if (t && (c & PAGE_MASK) == PAGE_ANSI)
        c = t->font_table[c & 0xFF];
    return c;
}

// Characters of equal class form a word when double-clicked; the number itself has no order.
int32_t terminal_word_class(const terminal_state* term, uint32_t c)
{
    const charset_tables* t = term->charsets;
    // With a double-byte font in the line's own code page, words are simply separated by spaces.
    if (t && t->dbcs_font && t->font_codepage == t->line_codepage)
        return c == ' ' ? 0 : 1;
    // Only ASCII has a table in the terminal state; it must not be indexed beyond 127.
    if (c < 128)
        return term->selection.word_classes[c];
    for (const word_range& r : WORD_RANGES)
        if (c >= r.first && c <= r.last)
            return r.cls;
    // Characters in no range, such as the accented letter 0x00E9, are of class 2.
    return 2;
}

// The anchor, unit and rectangle flag keep their values; the code that starts the next selection
// sets what it needs.
void terminal_clear_selection(terminal_state* term)
{
    term->selection.state = SELECTION_NONE;
    term->selection.start = term->selection.end = {0, 0};
}

void terminal_selection_lost(terminal_state* term)
{
    terminal_clear_selection(term);
    terminal_update_display(term);
}

void terminal_show_selection_end(terminal_state* term, int32_t which)
{
    if (term->selection.state != SELECTION_SELECTED)
        return;
    int32_t row = which == 0 ? term->selection.start.row : term->selection.end.row;
    // Aims to bring the row to the middle of the window, then limits the scroll to what exists.
    // With 24 rows, row -30 asks for -42, while row 20 asks for 8 and is held at 0, the bottom.
    int32_t offset = row - term->rows / 2;
    int32_t history = terminal_scrollback_count(term);
    if (offset < -history)
        offset = -history;
    if (offset > 0)
        offset = 0;
    terminal_scroll_view(term, SCROLL_FROM_BOTTOM, offset);
}

// Copies the cells from the start up to but not including the end, row by row. Each pass finds
// where the row's text stops and whether a line break follows, then appends the characters. In a
// rectangle the end column is exclusive but the end row is included.
void terminal_copy_range(terminal_state* term, int32_t start_row, int32_t start_col, int32_t end_row,
                         int32_t end_col, bool rectangular, bool must_deselect)
{
    copy_buffer out;
    const charset_tables* t = term->charsets;
    selection_point pos = {start_row, start_col};
    const selection_point end = {end_row, end_col};
    while (before(pos, end)) {
        line_ref line(term, pos.row);
        const int32_t width = line->cols < term->cols ? line->cols : term->cols;
        int32_t stop = term->cols;
        bool line_break = false;
        if (line->line_attr & LINE_WRAPPED) {
            if (line->line_attr & LINE_WRAPPED_WIDE)
                stop = term->cols - 1;
        } else {
            // Trailing blanks are dropped, but never to the left of where copying starts on this
            // row. Columns beyond a narrower line's cells count as blank and are not read.
            int32_t from = rectangular || pos.row == start_row ? start_col : 0;
            while (stop > from && stop > 0 && (stop > width || cell_is_blank(line->cells[stop - 1])))
                --stop;
            // The break is copied only when the selection goes past the text: on a row holding
            // "abc" an end at column 3 copies no break, an end at column 10 does.
            line_break = before({pos.row, stop}, end);
        }
        if (rectangular) {
            if (stop > end_col)
                stop = end_col;
            // A rectangle's rows are separate lines even where the terminal wrapped them, and the
            // last one gets no break.
            line_break = pos.row < end_row;
        }
        if (pos.row == end_row && !rectangular && stop > end_col)
            stop = end_col;
        // A wrapped line skips the trimming above, so this bound is what keeps the loop inside the
        // line's cells.
        if (stop > width)
            stop = width;
        for (int32_t col = pos.col; col < stop; ++col) {
            const screen_cell* cell = &line->cells[col];
            if (cell->chr == CHAR_WIDE_RIGHT)
                continue;
            // The first round is the base character, the later ones its combining marks. All are
            // stored with the attribute of the base cell.
            for (const screen_cell* c = cell; c; c = screen_cell_next_combining(c)) {
                uint32_t ch = terminal_translate_char(term, c->chr, term->config.RawCNP);
                if (is_font_byte(ch) && t) {
                    char bytes[2] = {static_cast<char>(ch & 0xFF), 0};
                    int32_t n = 1;
                    // A lead byte takes the next cell's byte with it, but only
                    // one inside the row.
                    if (c == cell && col + 1 < stop && charset_is_lead_byte(t->font_codepage, ch & 0xFF)) {
                        uint32_t next = terminal_translate_char(term, line->cells[col + 1].chr, term->config.RawCNP);
                        bytes[1] = static_cast<char>(next & 0xFF);
                        n = 2;
                        // The next cell's byte has been used up, so the loop must not copy it
                        // again.
                        ++col;
                    }
                    uint16_t units[4];
                    int32_t got = charset_decode_bytes(t->font_codepage, 0, bytes, n, units, 4);
                    for (int32_t i = 0; i < got; ++i)
                        out.add(units[i], cell->attr);
                } else {
                    out.add_code_point(ch, cell->attr);
                }
            }
        }
        if (line_break) {
            out.add(13, 0);
            out.add(10, 0);
        }
        if (rectangular) {
            pos = {pos.row + 1, start_col};
        } else {
            pos = {pos.row + 1, 0};
        }
    }
    // The closing zero is counted in the length passed on, so even an empty range hands over one
    // unit.
    out.add(0, 0);
    frontend_copy_to_clipboard(out.units.data(), out.attrs.data(), static_cast<int32_t>(out.units.size()),
                               must_deselect);
}

void terminal_copy_whole_buffer(terminal_state* term)
{
    // The end column is one past the last cell, so the last used row is included whole.
    terminal_copy_range(term, first_row(term), 0, terminal_last_used_line(term, term->screens.screen), term->cols,
                        false, true);
}

namespace {

// A mouse position: the window row it is reported with, and the cell of the
// screen or scrollback it stands on.
struct mouse_position {
    // Mouse reports need the row within the window, whereas the selection needs the row in the
    // buffer, which differs once the view is scrolled.
    int32_t window_row;
    selection_point point;
};

// The position brought inside the window (a drag past its top or bottom
// scrolls the view by a line) and turned into a cell: halved on a
// double-width line, and a logical column where the row is reordered.
mouse_position mouse_cell(terminal_state* term, int32_t action, bool raw, int32_t col, int32_t row)
{
    if (row < 0) {
        row = 0;
        // Scrolling comes before `view_top` is read below, so the point lands on the line that has
        // just come into view.
        if (action == MOUSE_DRAG && !raw)
            terminal_scroll_view(term, SCROLL_FROM_VIEW, -1);
    } else if (row >= term->rows) {
        row = term->rows - 1;
        if (action == MOUSE_DRAG && !raw)
            terminal_scroll_view(term, SCROLL_FROM_VIEW, +1);
    }
    if (col < 0) {
        // Left of the window means the end of the row above, so a drag off the left edge does not
        // take in the first cell of this row. The top row has none above and stays at column 0.
        if (row > 0) {
            --row;
            col = term->cols - 1;
        } else {
            col = 0;
        }
    } else if (col >= term->cols) {
        col = term->cols - 1;
    }
    selection_point point = {row + term->screens.view_top, col};
    {
        line_ref line(term, point.row);
        if (line->line_attr & LINE_SIZE_MASK)
            point.col /= 2;
    }
    point.col = terminal_display_to_logical_col(term, row, point.col);
    return {row, point};
}

// A click of the select button: a selection may start here.
void start_selection(terminal_state* term, selection_point point, int32_t rectangular)
{
    terminal_clear_selection(term);
    // Nothing is selected yet: drag_selection turns this into a selection once the mouse leaves
    // the anchor cell, and a release before that ends with none.
    term->selection.state = SELECTION_ABOUT_TO;
    term->selection.rectangular = rectangular;
    term->selection.anchor = point;
    term->selection.unit = SELECT_CHAR;
}

// A double or triple click selects the word or the line at once.
void select_unit_at(terminal_state* term, selection_point point, int32_t action)
{
    terminal_clear_selection(term);
    term->selection.unit = action == MOUSE_DOUBLE_CLICK ? SELECT_WORD : SELECT_LINE;
    // The state is that of a drag, so moving on extends the selection by whole units and the
    // release copies it. The anchor stays on the clicked cell; spread widens only the start and
    // end.
    term->selection.state = SELECTION_DRAGGING;
    term->selection.anchor = term->selection.start = point;
    term->selection.end = step_forward(term, point);
    spread(term);
}

// Extending a finished selection keeps the end further from the point as
// the anchor.
void anchor_for_extension(terminal_state* term, selection_point point)
{
    selection_point& anchor = term->selection.anchor;
    const selection_point s = term->selection.start, e = term->selection.end;
    if (term->selection.rectangular) {
        // Columns and rows are decided separately, each against the doubled midpoint to avoid
        // halves. With columns 10 to 20 selected, point 12 gives 24 < 30 and anchors at 19, the
        // last selected column; point 16 anchors at 10.
        anchor.col = 2 * point.col < s.col + e.col ? e.col - 1 : s.col;
        anchor.row = 2 * point.row < s.row + e.row ? e.row : s.row;
    } else {
        auto distance = [&](selection_point a, selection_point b) {
            // Counts positions in reading order; a row has `cols` + 1 of them, as in step_forward.
            return static_cast<int64_t>(b.row - a.row) * (term->cols + 1) + b.col - a.col;
        };
        // With columns 0 to 10 of one row selected, a point at 3 is nearer the start (6 < 10), so
        // the anchor becomes cell 9. At 5 the start stays the anchor.
        anchor = 2 * distance(s, point) < distance(s, e) ? step_back(term, e) : s;
    }
}

// A drag, or the extend button: the selection runs from the anchor to the
// point. False when a drag has not yet left the cell it started on.
bool drag_selection(terminal_state* term, selection_point point, int32_t button, int32_t action)
{
    if (term->selection.state == SELECTION_ABOUT_TO && same(point, term->selection.anchor))
        return false;
    if (button == MOUSE_EXTEND && action != MOUSE_DRAG && term->selection.state == SELECTION_SELECTED)
        anchor_for_extension(term, point);
    else if (term->selection.state != SELECTION_ABOUT_TO && term->selection.state != SELECTION_DRAGGING)
        term->selection.anchor = point;
    term->selection.state = SELECTION_DRAGGING;
    const selection_point a = term->selection.anchor;
    if (term->selection.rectangular) {
        term->selection.start = {a.row < point.row ? a.row : point.row, a.col < point.col ? a.col : point.col};
        // The column is made exclusive, the row is not: anchor {5, 20} and point {2, 10} give {2,
        // 10} to {5, 21}.
        term->selection.end = {a.row > point.row ? a.row : point.row, (a.col > point.col ? a.col : point.col) + 1};
    } else {
        const bool anchor_first = !before(point, a);
        term->selection.start = anchor_first ? a : point;
        // Stepping past the later of the two points keeps its cell in the selection, whichever way
        // the drag went: anchor {5, 4} and point {5, 1} give {5, 1} to {5, 5}.
        term->selection.end = step_forward(term, anchor_first ? point : a);
    }
    spread(term);
    return true;
}

// The button's release: a dragged selection is copied and kept.
void finish_selection(terminal_state* term)
{
    if (term->selection.state != SELECTION_DRAGGING) {
        term->selection.state = SELECTION_NONE;
        return;
    }
    terminal_copy_range(term, term->selection.start.row, term->selection.start.col, term->selection.end.row,
                        term->selection.end.col, term->selection.rectangular, false);
    term->selection.state = SELECTION_SELECTED;
    // Host output held while the user dragged goes on now.
    terminal_receive(term, 0, nullptr, 0);
}

}  // namespace

void terminal_handle_mouse(terminal_state* term, int32_t raw_button, int32_t button, int32_t action, int32_t col,
                           int32_t row, bool shift, bool ctrl, bool alt)
{
    // The host gets the mouse only if it asked for it, the configuration allows it, and Shift is
    // not held as the override.
    const bool raw =
        term->modes.mouse_reporting && !term->config.NoMouseReporting && !(term->config.MouseOverride && shift);
    const mouse_position at = mouse_cell(term, action, raw, col, row);
    const selection_point point = at.point;

    // A selection already begun keeps the mouse even if the host turns reporting on meanwhile;
    // otherwise its release would never reach finish_selection.
    if (raw && term->selection.state != SELECTION_ABOUT_TO && term->selection.state != SELECTION_DRAGGING) {
        send_mouse_report(term, raw_button, action, point.col, at.window_row, shift, ctrl);
        return;
    }

    // Alt inverts the configured default: it gives a rectangle where plain selection is usual, and
    // the reverse.
    const int32_t requested_rect = alt != (term->config.RectSelect != 0);
    // An existing selection keeps its shape when it is extended.
    if (term->selection.state == SELECTION_NONE)
        term->selection.rectangular = requested_rect;

    const bool clicked = action == MOUSE_CLICK || action == MOUSE_DOUBLE_CLICK || action == MOUSE_TRIPLE_CLICK;
    if (button == MOUSE_SELECT && action == MOUSE_CLICK) {
        start_selection(term, point, requested_rect);
    } else if (button == MOUSE_SELECT && (action == MOUSE_DOUBLE_CLICK || action == MOUSE_TRIPLE_CLICK)) {
        select_unit_at(term, point, action);
    } else if ((button == MOUSE_SELECT && action == MOUSE_DRAG) ||
               (button == MOUSE_EXTEND && action != MOUSE_RELEASE)) {
        // Nothing changed while the mouse is still on the anchor cell, so the redraw is skipped.
        if (!drag_selection(term, point, button, action))
            return;
    } else if ((button == MOUSE_SELECT || button == MOUSE_EXTEND) && action == MOUSE_RELEASE) {
        finish_selection(term);
    } else if (button == MOUSE_PASTE && clicked) {
        frontend_start_clipboard_fetch();
    }
    terminal_update_display(term);
}
