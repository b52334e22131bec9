// Host output: the interpreter's frame, character decoding, printable
// characters, control characters and the bell.
#include <cstring>

#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "terminal/charwidth.h"
#include "terminal/printer.h"
#include "terminal/terminal_internal.h"

namespace {

constexpr uint32_t NO_CHAR = 0xFFFFFFFF;  // the byte produced no character (yet)
constexpr int32_t CHUNK = 512;

void log_byte(terminal_state* term, int32_t kind, int32_t byte)
{
    if (term->log && term->log_ops && term->log_ops->traffic_byte)
        term->log_ops->traffic_byte(term->log, kind, byte);
}

bool in_utf8(const terminal_state* term)
{
    return term->utf8_mode || terminal_line_is_utf8(term);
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
        if (term->utf8_remaining == 0) {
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
            term->utf8_remaining = term->utf8_length = extra;
            term->utf8_value = bits;
            return NO_CHAR;
        }
        if ((b & 0xC0) != 0x80) {
            term->utf8_remaining = 0;
            *push_back = true;
            return CHAR_DECODE_ERROR;
        }
        term->utf8_value = (term->utf8_value << 6) | (b & 0x3F);
        if (--term->utf8_remaining > 0)
            return NO_CHAR;
        uint32_t value = term->utf8_value;
        int32_t n = term->utf8_length;
        if (value < 0x80 || (value < 0x800 && n >= 2) || (value < 0x10000 && n >= 3) ||
            (value < 0x200000 && n >= 4) || (value < 0x4000000 && n >= 5))
            return CHAR_DECODE_ERROR;
        return map_decoded(value);
    }

    if (term->sco_graphics && b != 0x1B && b != '\n' && b != '\r' && b != '\b') {
        if (term->sco_graphics == 2)
            b |= 0x80;
        return PAGE_SCO_GRAPHICS | b;
    }
    uint32_t page = term->set_page[term->active_set];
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
    if (term->cursor_col > 0 && !term->pending_wrap)
        --term->cursor_col;
    term->pending_wrap = 0;
    if (!term->config.NoDBackspace) {
        terminal_check_wide_boundary(term, term->cursor_col, term->cursor_row);
        terminal_check_wide_boundary(term, term->cursor_col + 1, term->cursor_row);
        terminal_put_erase_cell(term, terminal_screen_line(term, term->cursor_row), term->cursor_col);
    }
}

void send_answerback(terminal_state* term)
{
    if (!term->ldisc_ops || !term->ldisc_ops->send_codepage)
        return;
    const char* text = term->config.Answerback;
    size_t capacity = std::strlen(text) + 1;
    char* out = checked_alloc_array<char>(capacity);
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
    term->ldisc_ops->send_codepage(term->line_discipline, 0, out, n, 0);
    checked_free(out);
}

void line_feed(terminal_state* term)
{
    terminal_index(term);
    if (term->config.LFImpliesCR)
        term->cursor_col = 0;
    term->pending_wrap = 0;
    term->paste_hold = 0;
    log_byte(term, 1, '\n');
}

void control_character(terminal_state* term, uint32_t c)
{
    switch (c) {
    case 5:  // ENQ
        if (compat(term, COMPAT_ESC) && term->line_discipline)
            send_answerback(term);
        break;
    case 7:
        terminal_bell(term);
        break;
    case 8:  // BS
        if (term->cursor_col == 0 && (term->cursor_row == 0 || !term->auto_wrap)) {
            // nothing
        } else if (term->cursor_col == 0) {
            term->cursor_col = term->cols - 1;
            --term->cursor_row;
            term->pending_wrap = 0;
        } else {
            // With a wrap pending the cursor stands on the last column, so
            // it moves left from there as from any other column.
            term->pending_wrap = 0;
            --term->cursor_col;
        }
        terminal_display_changed(term);
        break;
    case 9: {  // HT
        selection_point old = {term->cursor_row, term->cursor_col};
        screen_line* line = terminal_screen_line(term, term->cursor_row);
        do {
            ++term->cursor_col;
        } while (term->cursor_col < term->cols - 1 && !term->tab_stops[term->cursor_col]);
        int32_t limit = (line->line_attr & LINE_SIZE_MASK) != LINE_NORMAL ? term->cols / 2 - 1 : term->cols - 1;
        if (limit < 0)
            limit = 0;
        if (term->cursor_col > limit)
            term->cursor_col = limit;
        terminal_check_selection(term, old, {term->cursor_row, term->cursor_col});
        terminal_display_changed(term);
        break;
    }
    case 10:
        line_feed(term);
        terminal_display_changed(term);
        break;
    case 11:
        if (compat(term, COMPAT_VT100)) {
            line_feed(term);
            terminal_display_changed(term);
        }
        break;
    case 12:
        if (compat(term, COMPAT_SCO)) {
            terminal_move_cursor(term, 0, 0, 0);
            terminal_erase_area(term, false, false, true);
            term->view_top = 0;
            term->pending_wrap = 0;
            terminal_display_changed(term);
        } else if (compat(term, COMPAT_VT100)) {
            line_feed(term);
            terminal_display_changed(term);
        }
        break;
    case 13:
        term->cursor_col = 0;
        term->pending_wrap = 0;
        term->paste_hold = 0;
        if (term->config.CRImpliesLF)
            terminal_index(term);
        log_byte(term, 1, '\r');
        terminal_display_changed(term);
        break;
    case 14:
    case 15:
        if (compat(term, COMPAT_VT100))
            term->active_set = c == 14 ? 1 : 0;
        break;
    case 27:
        if (term->vt52_mode) {
            term->parser_state = PARSE_VT52_ESC;
        } else if (compat(term, COMPAT_ESC)) {
            term->parser_state = PARSE_ESC;
            term->csi_private = 0;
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
    term->cursor_col = 0;
    term->pending_wrap = 0;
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
    if (term->cursor_row == term->region_bottom)
        terminal_scroll_region(term, term->region_top, term->region_bottom, 1, true);
    else if (term->cursor_row < term->rows - 1)
        ++term->cursor_row;
}

void terminal_write_char(terminal_state* term, uint32_t c)
{
    int width = char_is_paged(c) ? 1 : term->config.CJKAmbigWide ? char_width_cjk(c) : char_width(c);
    // A two-cell character cannot be shown on a one-column screen.
    if (width == 2 && term->cols < 2)
        width = 1;

    if (term->pending_wrap && term->auto_wrap && width > 0)
        next_line_for_wrap(term, terminal_screen_line(term, term->cursor_row));
    if (term->insert_mode && width > 0)
        terminal_insert_chars(term, width);
    if (term->selection_state != SELECTION_NONE)
        terminal_check_selection(term, {term->cursor_row, term->cursor_col}, {term->cursor_row, term->cursor_col + 1});
    if (term->log && (c < 256 || (c & PAGE_MASK) == PAGE_ASCII))
        log_byte(term, 1, static_cast<int32_t>(c & 0xFF));

    if (width == 1 || width == 2) {
        screen_line* line = terminal_screen_line(term, term->cursor_row);
        if (width == 1) {
            terminal_mend_wide_boundary(term, line, term->cursor_col);
            terminal_mend_wide_boundary(term, line, term->cursor_col + 1);
            put_cell(line, term->cursor_col, c, term->current_attr);
        } else {
            terminal_mend_wide_boundary(term, line, term->cursor_col);
            terminal_mend_wide_boundary(term, line, term->cursor_col + 2);
            if (term->cursor_col == term->cols - 1) {
                put_cell(line, term->cursor_col, term->erase_cell.chr, term->erase_cell.attr);
                line->line_attr |= LINE_WRAPPED | LINE_WRAPPED_WIDE;
                terminal_index(term);
                term->cursor_col = 0;
                term->pending_wrap = 0;
                line = terminal_screen_line(term, term->cursor_row);
                terminal_mend_wide_boundary(term, line, 0);
                terminal_mend_wide_boundary(term, line, 2);
            }
            put_cell(line, term->cursor_col, c, term->current_attr);
            ++term->cursor_col;
            put_cell(line, term->cursor_col, CHAR_WIDE_RIGHT, term->current_attr);
        }
        ++term->cursor_col;
        if (term->cursor_col >= term->cols) {
            term->cursor_col = term->cols - 1;
            term->pending_wrap = 1;
            if (term->auto_wrap && term->vt52_mode)
                next_line_for_wrap(term, line);
        }
        terminal_display_changed(term);
    } else if (width == 0) {
        int32_t col = term->cursor_col;
        if (!term->pending_wrap) {
            if (col == 0)
                return;
            --col;
        }
        screen_line* line = terminal_screen_line(term, term->cursor_row);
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
    if (!term->bell_overloaded) {
        if (term->bell_count == BELL_HISTORY_MAX) {
            term->bell_head = (term->bell_head + 1) % BELL_HISTORY_MAX;
            --term->bell_count;
        }
        term->bell_ticks[term->bell_tail] = now;
        term->bell_tail = (term->bell_tail + 1) % BELL_HISTORY_MAX;
        ++term->bell_count;
    }
    while (term->bell_count > 0 &&
           static_cast<int32_t>(now - term->bell_ticks[term->bell_head]) > cfg.BellOverloadT) {
        term->bell_head = (term->bell_head + 1) % BELL_HISTORY_MAX;
        --term->bell_count;
    }
    if (cfg.BellOverload) {
        int32_t needed = cfg.BellOverloadN < BELL_HISTORY_MAX ? cfg.BellOverloadN : BELL_HISTORY_MAX;
        if (term->bell_overloaded) {
            if (static_cast<int32_t>(now - term->last_bell_tick) >= cfg.BellOverloadS)
                term->bell_overloaded = 0;
        } else if (term->bell_count >= needed) {
            term->bell_overloaded = 1;
        }
        term->last_bell_tick = now;
    }
    if (!cfg.BellOverload || !term->bell_overloaded) {
        frontend_ring_bell(cfg.Beep);
        if (cfg.Beep == 2)
            terminal_visual_bell(term, false, now);
    }
    terminal_display_changed(term);
}

int32_t terminal_backlog(const terminal_state* term)
{
    return byte_queue_size(&term->input_queue);
}

int32_t terminal_receive(terminal_state* term, int32_t is_stderr, const char* data, int32_t length)
{
    if (length > 0)
        byte_queue_add(&term->input_queue, data, length);
    // Before its first size the terminal has no screen to write on: the
    // bytes wait for terminal_resize.
    if (term->in_interpreter || !term->screen)
        return terminal_backlog(term);
    term->in_interpreter = 1;
    terminal_output_seen(term);
    // The screen stays still while the user drags a selection, but only up
    // to a bound: beyond it the output moves on under the selection.
    if (term->selection_state != SELECTION_DRAGGING || terminal_backlog(term) > TERMINAL_DRAG_HOLD_LIMIT)
        terminal_interpret_output(term);
    term->in_interpreter = 0;
    return terminal_backlog(term);
}

namespace {

// Plain text runs take the common case in bulk: printable ASCII written
// into the cursor line without the per-character checks that cannot apply.
// Returns the number of bytes consumed (0 when the byte needs the full path).
int32_t write_text_run(terminal_state* term, const unsigned char* p, int32_t n)
{
    if (term->pending_wrap || term->insert_mode || term->selection_state != SELECTION_NONE || term->log ||
        term->printing || term->sco_graphics || term->utf8_remaining || term->vt52_mode)
        return 0;
    uint32_t page = term->set_page[term->active_set];
    bool utf8 = in_utf8(term);
    if (!utf8 && page != PAGE_ASCII && page != PAGE_LINE_DRAWING)
        return 0;
    if (utf8)
        page = PAGE_ASCII;
    int32_t room = term->cols - term->cursor_col;
    int32_t count = 0;
    while (count < n && count < room) {
        unsigned char b = p[count];
        if (b < 0x20 || b >= 0x7F || terminal_control_map(term, b) != 0xFF)
            break;
        ++count;
    }
    if (count == 0)
        return 0;
    int32_t row = term->cursor_row, first = term->cursor_col, last = first + count;  // cells first..last-1
    screen_line* line = terminal_screen_line(term, row);
    terminal_mend_wide_boundary(term, line, first);
    terminal_mend_wide_boundary(term, line, last);
    uint32_t attr = term->current_attr;
    screen_cell* cell = line->cells + first;
    for (int32_t i = 0; i < count; ++i, ++cell) {
        if (cell->cc_next)
            screen_line_clear_combining(line, first + i);
        cell->chr = page | p[i];
        cell->attr = attr;
    }
    if (last >= term->cols) {
        term->cursor_col = term->cols - 1;
        term->pending_wrap = 1;
    } else {
        term->cursor_col = last;
    }
    terminal_display_changed(term);
    return count;
}

// One whole, well-formed UTF-8 sequence of a printable character at p,
// written at once. Returns the bytes taken, 0 when the full path must decide
// (a sequence cut by the chunk's end, a malformed one, or a value the
// decoder maps to something else).
int32_t write_utf8_char(terminal_state* term, const unsigned char* p, int32_t n)
{
    unsigned char lead = p[0];
    int32_t length;
    uint32_t value;
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (length > n)
        return 0;
    for (int32_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[k] & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value < 0xA0 ||
        value == 0x2028 || value == 0x2029 || map_decoded(value) != value)
        return 0;
    terminal_write_char(term, value);
    return length;
}

// Parameter digits and separators of a control sequence, taken in bulk.
int32_t take_csi_parameters(terminal_state* term, const unsigned char* p, int32_t n)
{
    int32_t i = 0;
    for (; i < n; ++i) {
        unsigned char b = p[i];
        if (b >= '0' && b <= '9')
            csi_take_digit(term, b);
        else if (b == ';')
            csi_take_separator(term);
        else
            break;
    }
    return i;
}

void interpret_byte(terminal_state* term, unsigned char b)
{
    // A byte that broke a UTF-8 sequence is decoded afresh; it reached the
    // printer once already.
    for (bool again = false;; again = true) {
        if (!again && term->printing && terminal_printer_take_byte(term, b))
            return;

        bool push_back = false;
        uint32_t c = b;
        if (term->parser_state == PARSE_TEXT) {
            c = decode_text_byte(term, b, &push_back);
            if (c == NO_CHAR)
                return;
        }
        bool obeys_controls = term->parser_state <= PARSE_OSC_WORD;
        if (c >= 0x80 && c <= 0x9F && obeys_controls && !term->vt52_mode && compat(term, COMPAT_C1)) {
            if (c == 0x9A) {
                c = 0;
            } else {
                term->parser_state = PARSE_ESC;
                term->csi_private = 0;
                c = (c & 0x1F) | 0x40;
            }
        }
        if (c == 0x7F && obeys_controls && compat(term, COMPAT_XTERM)) {
            destructive_backspace(term);
        } else if (c < 32 && obeys_controls) {
            control_character(term, c);
        } else {
            switch (term->parser_state) {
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
        if (term->selection_state != SELECTION_NONE) {
            selection_point here = {term->cursor_row, term->cursor_col};
            selection_point next = here.col + 1 >= term->cols ? selection_point{here.row + 1, 0}
                                                              : selection_point{here.row, here.col + 1};
            terminal_check_selection(term, here, next);
        }
        if (!push_back)
            return;
    }
}

}  // namespace

void terminal_interpret_output(terminal_state* term)
{
    unsigned char chunk[CHUNK];
    bool raw_log = term->config.LogType == LOGTYPE_DEBUG && term->log;
    while (byte_queue_size(&term->input_queue) > 0) {
        const unsigned char* first;
        int32_t available;
        byte_queue_first_block(&term->input_queue, &first, &available);
        int32_t n = available < CHUNK ? available : CHUNK;
        std::memcpy(chunk, first, static_cast<size_t>(n));
        byte_queue_consume(&term->input_queue, n);

        for (int32_t i = 0; i < n;) {
            // The bulk paths take only what the byte-wise path would do the
            // same way: nothing while printing, logging raw bytes or
            // watching a selection.
            if (!raw_log && !term->printing && term->selection_state == SELECTION_NONE) {
                int32_t used = 0;
                if (term->parser_state == PARSE_TEXT) {
                    if (chunk[i] < 0x80)
                        used = write_text_run(term, chunk + i, n - i);
                    else if (chunk[i] >= 0xC2 && term->utf8_remaining == 0 && in_utf8(term))
                        used = write_utf8_char(term, chunk + i, n - i);
                } else if (term->parser_state == PARSE_CSI) {
                    used = take_csi_parameters(term, chunk + i, n - i);
                }
                if (used > 0) {
                    i += used;
                    continue;
                }
            }
            if (raw_log)
                log_byte(term, 2, chunk[i]);
            interpret_byte(term, chunk[i]);
            ++i;
        }
    }
    terminal_flush_printer(term);
    if (term->config.LogFlush && term->log && term->log_ops && term->log_ops->flush)
        term->log_ops->flush(term->log);
}
