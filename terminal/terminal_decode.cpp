// Host output: the interpreter's frame, character decoding, printable
// characters, control characters and the bell.
#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "terminal/charwidth.h"
#include "terminal/logging.h"
#include "terminal/printer.h"
#include "terminal/terminal_internal.h"

namespace {

constexpr uint32_t NO_CHAR = 0xFFFFFFFF;  // the byte produced no character (yet)
constexpr int32_t CHUNK = 512;
// The most answerback bytes gathered before they go to the line discipline.
constexpr int32_t ANSWERBACK_BATCH_MAX = 65536;
constexpr int32_t BEEP_VISUAL = 2;  // the Beep setting that flashes the window

void log_byte(terminal_state* term, log_traffic kind, int32_t byte)
{
    if (term->links.log && term->links.log_ops && term->links.log_ops->traffic_byte)
        term->links.log_ops->traffic_byte(term->links.log, kind, byte);
}

// Whether the session log keeps the characters written on the screen.
bool logs_printable(const terminal_state* term)
{
    const terminal_log_link* ops = term->links.log_ops;
    return term->links.log && ops && (!ops->takes || ops->takes(term->links.log, log_traffic::printable));
}

bool in_utf8(const terminal_state* term)
{
    return term->cursor.utf8_mode || terminal_line_is_utf8(term);
}

// A completed UTF-8 value as the screen stores it.
uint32_t map_decoded(uint32_t value)
{
    if (value == 0x2028 || value == 0x2029)
        return 0x85;  // acts as NEL
    if (value < 0xA0)
        return 0xFFFD;
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return CHAR_DECODE_ERROR;
    if ((value >= 0xE0000 && value <= 0xE007F) || value == 0xFEFF)
        return NO_CHAR;
    if (value == 0xFFFE || value == 0xFFFF)
        return CHAR_DECODE_ERROR;
    return value;
}

uint32_t through_control_map(const terminal_state* term, unsigned char byte, uint32_t page)
{
    unsigned char m = terminal_control_map(term, byte);
    return m == 0xFF ? (page | byte) : m;
}

// Decodes one byte taken in PARSE_TEXT. *push_back is set when the byte ended
// a sequence it does not belong to and must be decoded afresh.
uint32_t decode_text_byte(terminal_state* term, unsigned char b, bool* push_back)
{
    if (in_utf8(term)) {
        if (term->parser.utf8_remaining == 0) {
            if (b < 0x80)
                return through_control_map(term, b, PAGE_ASCII);
            int32_t extra;
            uint32_t bits;
            if ((b & 0xE0) == 0xC0) {
                extra = 1;
                bits = b & 0x1F;
            } else if ((b & 0xF0) == 0xE0) {
                extra = 2;
                bits = b & 0x0F;
            } else if ((b & 0xF8) == 0xF0) {
                extra = 3;
                bits = b & 0x07;
            } else if ((b & 0xFC) == 0xF8) {
                extra = 4;
                bits = b & 0x03;
            } else if ((b & 0xFE) == 0xFC) {
                extra = 5;
                bits = b & 0x01;
            } else {
                return CHAR_DECODE_ERROR;
            }
            term->parser.utf8_remaining = term->parser.utf8_length = extra;
            term->parser.utf8_value = bits;
            return NO_CHAR;
        }
        if ((b & 0xC0) != 0x80) {
            term->parser.utf8_remaining = 0;
            *push_back = true;
            return CHAR_DECODE_ERROR;
        }
        term->parser.utf8_value = (term->parser.utf8_value << 6) | (b & 0x3F);
        if (--term->parser.utf8_remaining > 0)
            return NO_CHAR;
        uint32_t value = term->parser.utf8_value;
        int32_t n = term->parser.utf8_length;
        if (value < 0x80 || (value < 0x800 && n >= 2) || (value < 0x10000 && n >= 3) ||
            (value < 0x200000 && n >= 4) || (value < 0x4000000 && n >= 5))
            return CHAR_DECODE_ERROR;
        return map_decoded(value);
    }

    if (term->cursor.sco_graphics && b != C0_ESC && b != '\n' && b != '\r' && b != '\b') {
        if (term->cursor.sco_graphics == SCO_GRAPHICS_TOP_HALF)
            b |= 0x80;
        return PAGE_SCO_GRAPHICS | b;
    }
    uint32_t page = term->pen.set_page[term->cursor.active_set];
    switch (page) {
    case PAGE_SCO_GRAPHICS:
        return b >= 32 ? (PAGE_SCO_GRAPHICS | b) : b;
    case PAGE_UK:
        if (b == '#')
            return PAGE_LINE_DRAWING | 0x7D;
        return through_control_map(term, b, PAGE_ASCII);
    default:
        return through_control_map(term, b, page);
    }
}

void destructive_backspace(terminal_state* term)
{
    if (term->cursor.col > 0 && !term->cursor.pending_wrap)
        --term->cursor.col;
    term->cursor.pending_wrap = 0;
    if (!term->config.NoDBackspace) {
        terminal_check_wide_boundary(term, term->cursor.col, term->cursor.row);
        terminal_check_wide_boundary(term, term->cursor.col + 1, term->cursor.row);
        terminal_put_erase_cell(term, terminal_screen_line(term, term->cursor.row), term->cursor.col);
    }
}

// Gathers the answerback for the line discipline, which takes it once the
// interpreter has worked through what it holds (or before another reply).
void gather_answerback(terminal_state* term)
{
    if (!term->links.ldisc_ops || !term->links.ldisc_ops->send_codepage)
        return;
    const char* text = term->config.Answerback;
    char out[sizeof term->config.Answerback];
    int32_t n = 0;
    for (const char* p = text; *p;) {
        const char* end = nullptr;
        if (*p == '^') {
            unsigned char byte = parse_control_notation(p, &end);
            if (end) {
                out[n++] = static_cast<char>(byte);
                p = end;
                continue;
            }
        }
        out[n++] = *p++;
    }
    byte_queue_add(&term->parser.answerbacks, out, n);
    // A host that sends nothing but ENQs gets its answers in pieces.
    if (byte_queue_size(&term->parser.answerbacks) >= ANSWERBACK_BATCH_MAX)
        terminal_send_answerbacks(term);
}

void line_feed(terminal_state* term)
{
    terminal_index(term);
    if (term->config.LFImpliesCR)
        term->cursor.col = 0;
    term->cursor.pending_wrap = 0;
    term->paste.hold = 0;
    log_byte(term, log_traffic::printable, '\n');
}

void control_character(terminal_state* term, uint32_t c)
{
    switch (c) {
    case C0_ENQ:
        if (compat(term, COMPAT_ESC) && term->links.ldisc)
            gather_answerback(term);
        break;
    case C0_BEL:
        terminal_bell(term);
        break;
    case C0_BS:
        if (term->cursor.col == 0 && (term->cursor.row == 0 || !term->cursor.auto_wrap)) {
            // nothing
        } else if (term->cursor.col == 0) {
            term->cursor.col = term->cols - 1;
            --term->cursor.row;
            term->cursor.pending_wrap = 0;
        } else {
            // With a wrap pending the cursor stands on the last column, so
            // it moves left from there as from any other column.
            term->cursor.pending_wrap = 0;
            --term->cursor.col;
        }
        terminal_display_changed(term);
        break;
    case C0_HT: {
        selection_point old = {term->cursor.row, term->cursor.col};
        screen_line* line = terminal_screen_line(term, term->cursor.row);
        do {
            ++term->cursor.col;
        } while (term->cursor.col < term->cols - 1 && !term->screens.tab_stops[term->cursor.col]);
        int32_t limit = (line->line_attr & LINE_SIZE_MASK) != LINE_NORMAL ? term->cols / 2 - 1 : term->cols - 1;
        if (limit < 0)
            limit = 0;
        if (term->cursor.col > limit)
            term->cursor.col = limit;
        terminal_check_selection(term, old, {term->cursor.row, term->cursor.col});
        terminal_display_changed(term);
        break;
    }
    case C0_LF:
        line_feed(term);
        terminal_display_changed(term);
        break;
    case C0_VT:
        if (compat(term, COMPAT_VT100)) {
            line_feed(term);
            terminal_display_changed(term);
        }
        break;
    case C0_FF:
        if (compat(term, COMPAT_SCO)) {
            terminal_move_cursor(term, 0, 0, cursor_margins::ignore);
            terminal_erase_area(term, false, false, true);
            term->screens.view_top = 0;
            term->cursor.pending_wrap = 0;
            terminal_display_changed(term);
        } else if (compat(term, COMPAT_VT100)) {
            line_feed(term);
            terminal_display_changed(term);
        }
        break;
    case C0_CR:
        term->cursor.col = 0;
        term->cursor.pending_wrap = 0;
        term->paste.hold = 0;
        if (term->config.CRImpliesLF)
            terminal_index(term);
        log_byte(term, log_traffic::printable, '\r');
        terminal_display_changed(term);
        break;
    case C0_SO:
    case C0_SI:
        if (compat(term, COMPAT_VT100))
            term->cursor.active_set = c == C0_SO ? 1 : 0;
        break;
    case C0_ESC:
        if (term->modes.vt52_mode) {
            term->parser.state = PARSE_VT52_ESC;
        } else if (compat(term, COMPAT_ESC)) {
            term->parser.state = PARSE_ESC;
            term->parser.csi_private = 0;
        }
        break;
    default:
        break;
    }
}

void next_line_for_wrap(terminal_state* term, screen_line* line)
{
    line->line_attr |= LINE_WRAPPED;
    terminal_index(term);
    term->cursor.col = 0;
    term->cursor.pending_wrap = 0;
}

void put_cell(screen_line* line, int32_t col, uint32_t c, uint32_t attr)
{
    if (line->cells[col].cc_next)
        screen_line_clear_combining(line, col);
    line->cells[col].chr = c;
    line->cells[col].attr = attr;
}

}  // namespace

void terminal_index(terminal_state* term)
{
    if (term->cursor.row == term->cursor.region_bottom)
        terminal_scroll_region(term, term->cursor.region_top, term->cursor.region_bottom, 1, true);
    else if (term->cursor.row < term->rows - 1)
        ++term->cursor.row;
}

void terminal_write_char(terminal_state* term, uint32_t c)
{
    int width = char_is_paged(c) ? 1 : term->config.CJKAmbigWide ? char_width_cjk(c) : char_width(c);
    // A two-cell character cannot be shown on a one-column screen.
    if (width == 2 && term->cols < 2)
        width = 1;

    if (term->cursor.pending_wrap && term->cursor.auto_wrap && width > 0)
        next_line_for_wrap(term, terminal_screen_line(term, term->cursor.row));
    if (term->cursor.insert_mode && width > 0)
        terminal_insert_chars(term, width);
    if (term->selection.state != SELECTION_NONE)
        terminal_check_selection(term, {term->cursor.row, term->cursor.col}, {term->cursor.row, term->cursor.col + 1});
    if (logs_printable(term) && (c < 256 || (c & PAGE_MASK) == PAGE_ASCII))
        log_byte(term, log_traffic::printable, static_cast<int32_t>(c & 0xFF));

    if (width == 1 || width == 2) {
        screen_line* line = terminal_screen_line(term, term->cursor.row);
        if (width == 1) {
            terminal_mend_wide_boundary(term, line, term->cursor.col);
            terminal_mend_wide_boundary(term, line, term->cursor.col + 1);
            put_cell(line, term->cursor.col, c, term->pen.attr);
        } else {
            terminal_mend_wide_boundary(term, line, term->cursor.col);
            terminal_mend_wide_boundary(term, line, term->cursor.col + 2);
            if (term->cursor.col == term->cols - 1) {
                put_cell(line, term->cursor.col, term->pen.erase_cell.chr, term->pen.erase_cell.attr);
                line->line_attr |= LINE_WRAPPED | LINE_WRAPPED_WIDE;
                terminal_index(term);
                term->cursor.col = 0;
                term->cursor.pending_wrap = 0;
                line = terminal_screen_line(term, term->cursor.row);
                terminal_mend_wide_boundary(term, line, 0);
                terminal_mend_wide_boundary(term, line, 2);
            }
            put_cell(line, term->cursor.col, c, term->pen.attr);
            ++term->cursor.col;
            put_cell(line, term->cursor.col, CHAR_WIDE_RIGHT, term->pen.attr);
        }
        ++term->cursor.col;
        if (term->cursor.col >= term->cols) {
            term->cursor.col = term->cols - 1;
            term->cursor.pending_wrap = 1;
            if (term->cursor.auto_wrap && term->modes.vt52_mode)
                next_line_for_wrap(term, line);
        }
        terminal_display_changed(term);
    } else if (width == 0) {
        int32_t col = term->cursor.col;
        if (!term->cursor.pending_wrap) {
            if (col == 0)
                return;
            --col;
        }
        screen_line* line = terminal_screen_line(term, term->cursor.row);
        if (col > 0 && line->cells[col].chr == CHAR_WIDE_RIGHT)
            --col;
        screen_line_add_combining(line, col, c);
        terminal_display_changed(term);
    }
}

void terminal_bell(terminal_state* term)
{
    uint32_t now = platform_tick_count();
    const session_config& cfg = term->config;
    if (!term->bell.overloaded) {
        if (term->bell.count == BELL_HISTORY_MAX) {
            term->bell.head = (term->bell.head + 1) % BELL_HISTORY_MAX;
            --term->bell.count;
        }
        term->bell.ticks[term->bell.tail] = now;
        term->bell.tail = (term->bell.tail + 1) % BELL_HISTORY_MAX;
        ++term->bell.count;
    }
    while (term->bell.count > 0 &&
           static_cast<int32_t>(now - term->bell.ticks[term->bell.head]) > cfg.BellOverloadT) {
        term->bell.head = (term->bell.head + 1) % BELL_HISTORY_MAX;
        --term->bell.count;
    }
    if (cfg.BellOverload) {
        int32_t needed = cfg.BellOverloadN < BELL_HISTORY_MAX ? cfg.BellOverloadN : BELL_HISTORY_MAX;
        if (term->bell.overloaded) {
            if (static_cast<int32_t>(now - term->bell.last_tick) >= cfg.BellOverloadS)
                term->bell.overloaded = 0;
        } else if (term->bell.count >= needed) {
            term->bell.overloaded = 1;
        }
        term->bell.last_tick = now;
    }
    if (!cfg.BellOverload || !term->bell.overloaded) {
        frontend_ring_bell(cfg.Beep);
        if (cfg.Beep == BEEP_VISUAL)
            terminal_visual_bell(term, false, now);
    }
    terminal_display_changed(term);
}

int32_t terminal_backlog(const terminal_state* term)
{
    return byte_queue_size(&term->parser.input_queue);
}

namespace {
void interpret_bytes(terminal_state* term, const unsigned char* data, int32_t length);
}  // namespace

int32_t terminal_receive(terminal_state* term, int32_t is_stderr, const char* data, int32_t length)
{
    // Before its first size the terminal has no screen to write on: the
    // bytes wait for terminal_resize.
    if (term->parser.in_interpreter || !term->screens.screen) {
        if (length > 0)
            byte_queue_add(&term->parser.input_queue, data, length);
        return terminal_backlog(term);
    }
    term->parser.in_interpreter = 1;
    terminal_output_seen(term);
    // The screen stays still while the user drags a selection, but only up
    // to a bound: beyond it the output moves on under the selection.
    const bool held = term->selection.state == SELECTION_DRAGGING &&
                      terminal_backlog(term) + std::max(length, 0) <= TERMINAL_DRAG_HOLD_LIMIT;
    // Bytes with nothing waiting before them are interpreted where they
    // lie rather than copied through the queue first. What arrives while
    // they are interpreted waits in the queue, behind them.
    if (!held && length > 0 && terminal_backlog(term) == 0)
        interpret_bytes(term, reinterpret_cast<const unsigned char*>(data), length);
    else if (length > 0)
        byte_queue_add(&term->parser.input_queue, data, length);
    if (!held)
        terminal_interpret_output(term);
    term->parser.in_interpreter = 0;
    return terminal_backlog(term);
}

namespace {

// The bulk writers below put characters into the cursor line exactly as
// terminal_write_char would one by one, and only when it would do nothing
// else: no wrap pending, no insert mode, selection, log of printable text,
// printer, SCO graphics, VT52 mode or UTF-8 sequence half read.
bool plain_writing(const terminal_state* term)
{
    return !(term->cursor.pending_wrap || term->cursor.insert_mode || term->selection.state != SELECTION_NONE ||
             logs_printable(term) || term->printer.printing || term->cursor.sco_graphics || term->parser.utf8_remaining ||
             term->modes.vt52_mode);
}

// Cells first..last-1 of the cursor line have been written: the cursor
// moves behind them, or stays on the last column with a wrap pending.
void finish_run(terminal_state* term, int32_t last)
{
    if (last >= term->cols) {
        term->cursor.col = term->cols - 1;
        term->cursor.pending_wrap = 1;
    } else {
        term->cursor.col = last;
    }
    // Mostly the display is marked changed already, its update due.
    if (!term->display.output_seen || !term->timers.update_pending)
        terminal_display_changed(term);
}

// Printable ASCII bytes at p that fit in `room` cells, up to the first
// byte that needs more than writing. Where the code page has no control
// among them, eight bytes are tested at once: a byte below 0x20 or above
// 0x7E sets the top bit of its place in `outside` (the lowest such place
// exactly; the borrows and carries reach only places above it).
int32_t printable_run_length(const terminal_state* term, const unsigned char* p, int32_t n, int32_t room)
{
    const int32_t limit = std::min(n, room);
    int32_t count = 0;
    if (!term->charsets || term->charsets->printable_ascii_plain) {
        constexpr uint64_t ONES = 0x0101010101010101u, TOPS = 0x8080808080808080u;
        for (; count + 8 <= limit; count += 8) {
            uint64_t w;
            std::memcpy(&w, p + count, sizeof w);
            const uint64_t below = (w - ONES * 0x20) & ~w;  // under 0x20
            const uint64_t above = (w + ONES) | w;           // 0x7F and up
            const uint64_t outside = (below | above) & TOPS;
            if (outside != 0) {
                if constexpr (std::endian::native == std::endian::little)
                    return count + std::countr_zero(outside) / 8;
                break;
            }
        }
        while (count < limit && p[count] >= 0x20 && p[count] < 0x7F)
            ++count;
        return count;
    }
    while (count < limit) {
        unsigned char b = p[count];
        if (b < 0x20 || b >= 0x7F || terminal_control_map(term, b) != 0xFF)
            break;
        ++count;
    }
    return count;
}

// The page that printable ASCII is written in by the bulk path, 0 when it
// needs the full path.
uint32_t plain_text_page(const terminal_state* term)
{
    if (!plain_writing(term))
        return 0;
    if (in_utf8(term))
        return PAGE_ASCII;
    const uint32_t page = term->pen.set_page[term->cursor.active_set];
    return page == PAGE_ASCII || page == PAGE_LINE_DRAWING ? page : 0;
}

// Plain text runs take the common case in bulk: printable ASCII written
// into the cursor line without the per-character checks that cannot apply.
// `line` is the cursor line once looked up (null before), kept by the
// caller while the cursor stays on it; `page` is plain_text_page's, not 0.
// Returns the number of bytes consumed (0 when the byte needs the full
// path).
int32_t write_text_run(terminal_state* term, screen_line*& line, uint32_t page, const unsigned char* p, int32_t n)
{
    if (term->cursor.pending_wrap)
        return 0;
    const int32_t first = term->cursor.col;
    const int32_t count = printable_run_length(term, p, n, term->cols - first);
    if (count == 0)
        return 0;
    const int32_t last = first + count;  // cells first..last-1
    if (line == nullptr)
        line = terminal_screen_line(term, term->cursor.row);
    terminal_mend_wide_boundary(term, line, first);
    terminal_mend_wide_boundary(term, line, last);
    const uint32_t attr = term->pen.attr;
    screen_cell* cell = line->cells + first;
    if (line->size == line->cols) {
        // No combining area: no cell has marks to clear.
        for (int32_t i = 0; i < count; ++i, ++cell) {
            cell->chr = page | p[i];
            cell->attr = attr;
        }
    } else {
        for (int32_t i = 0; i < count; ++i, ++cell) {
            if (cell->cc_next)
                screen_line_clear_combining(line, first + i);
            cell->chr = page | p[i];
            cell->attr = attr;
        }
    }
    finish_run(term, last);
    return count;
}

// One whole, well-formed UTF-8 sequence of a printable character at p.
// Returns its length with the value in *value, 0 when the full path must
// decide (a sequence cut by the chunk's end, a malformed one, or a value the
// decoder maps to something else).
int32_t take_utf8_sequence(const unsigned char* p, int32_t n, uint32_t* value)
{
    // Each length decoded with its own checks, and the value held to the
    // decoder's mapping, which the compiler narrows to what each length can
    // reach; a continuation byte is 0x80 to 0xBF, under 0x40 once its top bit
    // is flipped.
    const uint32_t lead = p[0];
    if (lead < 0xC2 || lead >= 0xF5)
        return 0;
    if (lead < 0xE0) {
        if (n < 2 || (p[1] ^ 0x80u) >= 0x40)
            return 0;
        const uint32_t v = (lead & 0x1F) << 6 | (p[1] & 0x3Fu);
        if (map_decoded(v) != v)
            return 0;
        *value = v;
        return 2;
    }
    if (lead < 0xF0) {
        if (n < 3 || ((p[1] ^ 0x80u) | (p[2] ^ 0x80u)) >= 0x40)
            return 0;
        const uint32_t v = (lead & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        if (v < 0x800 || map_decoded(v) != v)  // overlong, or mapped to something else
            return 0;
        *value = v;
        return 3;
    }
    if (n < 4 || ((p[1] ^ 0x80u) | (p[2] ^ 0x80u) | (p[3] ^ 0x80u)) >= 0x40)
        return 0;
    const uint32_t v = (lead & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
    if (v < 0x10000 || map_decoded(v) != v)  // overlong, or mapped to something else
        return 0;
    *value = v;
    return 4;
}

// A run of printable characters in UTF-8 (ASCII among them) that fits in
// the cursor line, decoded first and then written at once. A combining
// character joins the character before it in the run. The run ends before
// whatever the full path must decide: see take_utf8_sequence, and besides
// controls, a combining character that opens the run and a wide character
// on the last column.
//
// Aligned to a cache line: its loops run some 3% slower on UTF-8 text when
// the code before it in the file moves it off one (the machine code the
// same).
__attribute__((aligned(64))) int32_t write_utf8_run(terminal_state* term, const unsigned char* p, int32_t n)
{
    if (!plain_writing(term))
        return 0;
    const int32_t cols = term->cols, first = term->cursor.col;
    const bool cjk = term->config.CJKAmbigWide;
    // The run's cells from `first` on, at most a chunk's count of them, and
    // one more for the right half that every character writes behind
    // itself, wide or not, for the next one to overwrite: in mixed text a
    // branch on the width would mostly guess wrong.
    const int32_t end_col = std::min(cols, first + CHUNK);
    uint32_t cells[CHUNK + 1];
    uint32_t marks[CHUNK];
    int32_t mark_col[CHUNK];  // the column of the character each mark joins
    int32_t count = 0, mark_count = 0, used = 0, col = first, last_width = 0;
    while (used < n && col < end_col) {
        unsigned char b = p[used];
        uint32_t c;
        int32_t length = 1, width = 1;
        if (b < 0x80) {
            if (b < 0x20 || b == CHAR_DEL || terminal_control_map(term, b) != 0xFF)
                break;
            c = PAGE_ASCII | b;
        } else {
            length = take_utf8_sequence(p + used, n - used, &c);
            if (length == 0)
                break;
            width = cjk ? char_width_cjk(c) : char_width(c);
            if (width == 2 && cols < 2)
                width = 1;  // a two-cell character cannot be shown on a one-column screen
            if (width < 0 || (width == 0 && count == 0) || (width == 2 && col + 2 > cols))
                break;
        }
        // A combining character is kept as a mark, the others as cells,
        // both written alike: a mark's cells lie where the next character
        // goes or past the run.
        const bool mark = width == 0;
        marks[mark_count] = c;
        mark_col[mark_count] = col - last_width;
        mark_count += mark;
        cells[col - first] = c;
        cells[col - first + 1] = CHAR_WIDE_RIGHT;
        count += !mark;
        used += length;
        col += width;
        last_width = mark ? last_width : width;
    }
    if (count == 0)
        return 0;
    screen_line* line = terminal_screen_line(term, term->cursor.row);
    terminal_mend_wide_boundary(term, line, first);
    terminal_mend_wide_boundary(term, line, col);
    const uint32_t attr = term->pen.attr;
    for (int32_t at = first; at < col; ++at)
        put_cell(line, at, cells[at - first], attr);
    for (int32_t k = 0; k < mark_count; ++k)
        screen_line_add_combining(line, mark_col[k], marks[k]);
    finish_run(term, col);
    return used;
}

// Digits and separators of a control sequence's parameters, kept in locals
// while they last (the parser's own fields would be read again after every
// byte of input). Returns the number of bytes taken.
int32_t take_parameters(terminal_state* term, const unsigned char* p, int32_t n)
{
    terminal_parser& parser = term->parser;
    int32_t count = parser.csi_arg_count;
    // Digits past the last kept parameter are dropped: they go to `dropped`.
    int32_t dropped = 0;
    int32_t* arg = count <= CSI_ARGS_MAX ? &parser.csi_args[count - 1] : &dropped;
    int32_t value = *arg;
    int32_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b >= '0' && b <= '9') {
            if (n - i >= 3) {
                i += csi_append_short_digits(&value, p + i);
            } else {
                for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i)
                    value = csi_append_digit(value, p[i]);
            }
        } else if (b == ';') {
            *arg = value;
            value = 0;
            arg = count < CSI_ARGS_MAX ? &parser.csi_args[count] : &dropped;
            if (count <= CSI_ARGS_MAX)
                ++count;
            ++i;
        } else {
            break;
        }
    }
    *arg = value;
    parser.csi_arg_count = count;
    return i;
}

// The parameters, intermediates and final byte of a control sequence, taken
// in bulk: up to the end of the sequence or the first byte that is none of
// them.
int32_t take_control_sequence(terminal_state* term, const unsigned char* p, int32_t n)
{
    int32_t i = 0;
    while (i < n && term->parser.state == PARSE_CSI) {
        unsigned char b = p[i];
        if ((b >= '0' && b <= '9') || b == ';') {
            i += take_parameters(term, p + i, n - i);
        } else if (b >= 0x20 && b < CHAR_DEL) {
            terminal_parse_csi(term, b);
            ++i;
        } else {
            break;
        }
    }
    return i;
}

// A whole SGR sequence at p (the parameters and final 'm' behind ESC [, all
// in the chunk): applied straight from its parameters, kept the way the
// parser keeps them. Returns its length, 0 when it is anything else or cut
// by the chunk's end, for the parser to take.
//
// A parameter is stored once, where it ends: a digit only adds to its value.
int32_t take_sgr_sequence(terminal_state* term, const unsigned char* p, int32_t n)
{
    // One slot more than are kept, for the parameters past the last.
    int32_t args[CSI_ARGS_MAX + 1];
    int32_t last = 0, value = 0;  // the parameter being read, and its value
    int32_t i = 2;
    for (; i < n; ++i) {
        const uint32_t digit = p[i] - uint32_t{'0'};
        if (digit <= 9) {
            value = std::min(value * 10 + static_cast<int32_t>(digit), CSI_ARG_LIMIT);
            continue;
        }
        if (p[i] != ';')
            break;
        args[std::min(last, CSI_ARGS_MAX)] = value;
        ++last;
        value = 0;
    }
    if (i == n || p[i] != 'm')
        return 0;
    args[std::min(last, CSI_ARGS_MAX)] = value;
    terminal_select_graphic_rendition(term, args, std::min(last + 1, CSI_ARGS_MAX));
    return i + 1;
}

// A parameter of one to three digits at p[i], which then moves past it; -1
// when p[i] is no digit. Read at fixed places rather than in a loop, so that
// the digit count costs no guessed branch per digit.
int32_t short_parameter(const unsigned char* p, int32_t n, int32_t& i)
{
    const uint32_t d0 = i < n ? p[i] - uint32_t{'0'} : 10;
    if (d0 > 9)
        return -1;
    const uint32_t d1 = i + 1 < n ? p[i + 1] - uint32_t{'0'} : 10;
    if (d1 > 9) {
        i += 1;
        return static_cast<int32_t>(d0);
    }
    const uint32_t d2 = i + 2 < n ? p[i + 2] - uint32_t{'0'} : 10;
    if (d2 > 9) {
        i += 2;
        return static_cast<int32_t>(d0 * 10 + d1);
    }
    i += 3;
    return static_cast<int32_t>(d0 * 100 + d1 * 10 + d2);
}

// A short SGR sequence, which most coloured output is made of: one to three
// parameters of one to three digits each, as in ESC [ 0 m, ESC [ 1 ; 34 m,
// ESC [ 31 ; 42 m and ESC [ 38 ; 5 ; 208 m. Applied as the general path
// applies its parameters. Returns its length, 0 for any other sequence (no
// parameter, an empty one, a longer one, or one cut by the chunk's end).
int32_t take_short_sgr_sequence(terminal_state* term, const unsigned char* p, int32_t n)
{
    int32_t args[3];
    int32_t count = 0, i = 2;
    while (count < 3) {
        const int32_t value = short_parameter(p, n, i);
        if (value < 0 || i >= n)
            return 0;
        args[count++] = value;
        if (p[i] == 'm') {
            terminal_select_graphic_rendition(term, args, count);
            return i + 1;
        }
        if (p[i] != ';')
            return 0;
        ++i;
    }
    return 0;
}

// Whether ESC followed by [ opens a control sequence at once, as the two
// bytes would one after the other.
bool control_sequences_open(const terminal_state* term)
{
    return !term->modes.vt52_mode && compat(term, COMPAT_ESC) && !term->parser.utf8_remaining &&
           terminal_control_map(term, C0_ESC) == C0_ESC;
}

// A whole SGR sequence at p, applied; its length, else 0.
int32_t take_whole_sgr_sequence(terminal_state* term, const unsigned char* p, int32_t n)
{
    if (int32_t used = take_short_sgr_sequence(term, p, n))
        return used;
    return take_sgr_sequence(term, p, n);
}

// ESC [ at p, which opens a control sequence, and as much of the rest of
// the sequence as the chunk holds. Returns the bytes taken.
int32_t take_opened_control_sequence(terminal_state* term, const unsigned char* p, int32_t n)
{
    terminal_start_csi(term);
    return 2 + take_control_sequence(term, p + 2, n - 2);
}

// Text from p on, as far as the bulk paths take it: printable ASCII and
// the control sequences in it. Coloured text is mostly pieces of text with
// an SGR sequence between them: the sequences are applied and the pieces
// written into the one cursor line, each just as it would be on its own.
// ESC [ opens any other control sequence at once, as the two bytes would
// one after the other, and ends the text with as much of the sequence as
// the chunk holds. Returns the number of bytes consumed (0 when the byte
// needs the full path).
//
// Whether ESC [ opens a sequence at once and how the pieces are written is
// found once for all of them: an SGR sequence changes none of it but SCO
// graphics, which sends the pieces after it to the full path, and writing
// changes only a pending wrap, which write_text_run looks at itself.
int32_t write_text(terminal_state* term, const unsigned char* p, int32_t n)
{
    screen_line* line = nullptr;  // SGR sequences leave the cursor where it is
    const bool sequences = control_sequences_open(term);
    uint32_t page = plain_text_page(term);
    int32_t used = 0;
    while (used < n) {
        if (p[used] == C0_ESC) {
            if (!sequences || n - used < 2 || p[used + 1] != '[')
                return used;
            const int32_t sgr = take_whole_sgr_sequence(term, p + used, n - used);
            if (sgr == 0)
                return used + take_opened_control_sequence(term, p + used, n - used);
            used += sgr;
            if (term->cursor.sco_graphics)
                page = 0;
        } else {
            if (page == 0)
                return used;
            const int32_t written = write_text_run(term, line, page, p + used, n - used);
            used += written;
            // A piece ends at a byte it cannot write: only a control
            // sequence may go on with more text.
            if (written == 0 || (used < n && p[used] != C0_ESC))
                return used;
        }
    }
    return used;
}

void interpret_byte(terminal_state* term, unsigned char b)
{
    // A byte that broke a UTF-8 sequence is decoded afresh; it reached the
    // printer once already.
    for (bool again = false;; again = true) {
        if (!again && term->printer.printing && terminal_printer_take_byte(term, b))
            return;

        bool push_back = false;
        uint32_t c = b;
        if (term->parser.state == PARSE_TEXT) {
            c = decode_text_byte(term, b, &push_back);
            if (c == NO_CHAR)
                return;
        }
        bool obeys_controls = term->parser.state <= PARSE_OSC_WORD;
        if (c >= 0x80 && c <= 0x9F && obeys_controls && !term->modes.vt52_mode && compat(term, COMPAT_C1)) {
            if (c == C1_SCI) {
                c = 0;
            } else {
                term->parser.state = PARSE_ESC;
                term->parser.csi_private = 0;
                c = (c & 0x1F) | 0x40;
            }
        }
        if (c == CHAR_DEL && obeys_controls && compat(term, COMPAT_XTERM)) {
            destructive_backspace(term);
        } else if (c < 32 && obeys_controls) {
            control_character(term, c);
        } else {
            switch (term->parser.state) {
            case PARSE_TEXT:
                if (c >= 32)
                    terminal_write_char(term, c);
                break;
            case PARSE_ESC:
                terminal_parse_esc(term, c);
                break;
            case PARSE_CSI:
                terminal_parse_csi(term, c);
                break;
            case PARSE_OSC:
            case PARSE_OSC_WORD:
            case PARSE_OSC_PALETTE:
            case PARSE_OSC_STRING:
            case PARSE_OSC_ESC:
                terminal_parse_osc(term, c);
                break;
            default:
                terminal_parse_vt52(term, c);
                break;
            }
        }
        if (term->selection.state != SELECTION_NONE) {
            selection_point here = {term->cursor.row, term->cursor.col};
            selection_point next = here.col + 1 >= term->cols ? selection_point{here.row + 1, 0}
                                                              : selection_point{here.row, here.col + 1};
            terminal_check_selection(term, here, next);
        }
        if (!push_back)
            return;
    }
}

// A chunk of host output, through the bulk paths where they apply and
// byte by byte elsewhere.
void interpret_chunk(terminal_state* term, const unsigned char* chunk, int32_t n, bool raw_log)
{
    for (int32_t i = 0; i < n;) {
        // The bulk paths take only what the byte-wise path would do the
        // same way: nothing while printing, logging raw bytes or
        // watching a selection.
        if (!raw_log && !term->printer.printing && term->selection.state == SELECTION_NONE) {
            int32_t used = 0;
            if (term->parser.state == PARSE_TEXT) {
                if (chunk[i] < 0x80)
                    used = write_text(term, chunk + i, n - i);
                else if (chunk[i] >= 0xC2 && term->parser.utf8_remaining == 0 && in_utf8(term))
                    used = write_utf8_run(term, chunk + i, n - i);
            } else if (term->parser.state == PARSE_CSI) {
                used = take_control_sequence(term, chunk + i, n - i);
            }
            if (used > 0) {
                i += used;
                continue;
            }
        }
        if (raw_log)
            log_byte(term, log_traffic::raw, chunk[i]);
        interpret_byte(term, chunk[i]);
        ++i;
    }
}

bool logs_raw_bytes(const terminal_state* term)
{
    return term->config.LogType == LOGTYPE_DEBUG && term->links.log;
}

// Bytes that need not wait in the queue, in the chunks the queue would
// give (the bulk paths hold a chunk's worth of cells).
void interpret_bytes(terminal_state* term, const unsigned char* data, int32_t length)
{
    const bool raw_log = logs_raw_bytes(term);
    for (int32_t at = 0; at < length; at += CHUNK)
        interpret_chunk(term, data + at, std::min(CHUNK, length - at), raw_log);
}

}  // namespace

void terminal_interpret_output(terminal_state* term)
{
    unsigned char chunk[CHUNK];
    const bool raw_log = logs_raw_bytes(term);
    for (;;) {
        while (byte_queue_size(&term->parser.input_queue) > 0) {
            const unsigned char* first;
            int32_t available;
            byte_queue_first_block(&term->parser.input_queue, &first, &available);
            int32_t n = available < CHUNK ? available : CHUNK;
            std::memcpy(chunk, first, static_cast<size_t>(n));
            byte_queue_consume(&term->parser.input_queue, n);
            interpret_chunk(term, chunk, n, raw_log);
        }
        if (byte_queue_size(&term->parser.answerbacks) == 0)
            break;
        // A line discipline that echoes puts the answers back in the queue.
        terminal_send_answerbacks(term);
    }
    terminal_flush_printer(term);
    if (term->config.LogFlush && term->links.log && term->links.log_ops && term->links.log_ops->flush)
        term->links.log_ops->flush(term->links.log);
}
