// Shared by the terminal's own files; not for other modules.
#pragma once

#include "terminal/terminal.h"

// Sequence groups that the host's compatibility level switches on and off.
enum : uint32_t {
    COMPAT_ESC = 0x0001,  // ESC itself, ENQ, ECH
    COMPAT_VT100 = 0x0002,
    COMPAT_SGR_BASIC = 0x0004,
    COMPAT_EDIT = 0x0008,  // ICH, IL, DL, DCH, IRM
    COMPAT_C1 = 0x0010,
    COMPAT_DECSLPP = 0x0040,  // CSI * |
    COMPAT_DECSCPP = 0x0100,  // CSI $ |, CSI t for lines per page
    COMPAT_SCO = 0x1000,
    COMPAT_ANSI_EXTRA = 0x2000,
    COMPAT_XTERM = 0x4000,
    COMPAT_VT220 = 0x4010,  // either bit admits
};

// The groups of each compatibility level that DECSCL selects.
enum : uint32_t {
    COMPAT_ALL = 0xFFFF,
    COMPAT_VT_LEVELS = 0x01FF,  // the groups a VT level sets; the others are kept
    COMPAT_LEVEL_VT100 = COMPAT_ESC | COMPAT_VT100 | COMPAT_SGR_BASIC | COMPAT_EDIT,
    COMPAT_LEVEL_VT200 = COMPAT_LEVEL_VT100 | COMPAT_C1,
    COMPAT_LEVEL_SCO = COMPAT_ESC | COMPAT_SCO,
};

// C0 control characters the interpreter acts on (ECMA-48 8.3).
enum : uint32_t {
    C0_ENQ = 0x05,
    C0_BEL = 0x07,
    C0_BS = 0x08,
    C0_HT = 0x09,
    C0_LF = 0x0A,
    C0_VT = 0x0B,
    C0_FF = 0x0C,
    C0_CR = 0x0D,
    C0_SO = 0x0E,
    C0_SI = 0x0F,
    C0_ESC = 0x1B,
    CHAR_DEL = 0x7F,
    C1_SCI = 0x9A,  // ignored
    C1_ST = 0x9C,
};

inline bool compat(const terminal_state* term, uint32_t bits)
{
    return (term->parser.compat_mask & bits) != 0;
}

// The first parameter of the sequence being parsed and the usual count form
// of it (omitted or 0 means 1).
inline int32_t csi_arg(const terminal_state* term, int32_t i)
{
    return i < term->parser.csi_arg_count ? term->parser.csi_args[i] : 0;
}
inline int32_t csi_count(const terminal_state* term)
{
    return term->parser.csi_args[0] ? term->parser.csi_args[0] : 1;
}

// A parameter digit: appended while the parameter is kept, saturating.
inline int32_t csi_append_digit(int32_t arg, uint32_t c)
{
    arg = arg * 10 + static_cast<int32_t>(c - '0');
    return arg > CSI_ARG_LIMIT ? CSI_ARG_LIMIT : arg;
}
inline void csi_take_digit(terminal_state* term, uint32_t c)
{
    if (term->parser.csi_arg_count <= CSI_ARGS_MAX) {
        int32_t& arg = term->parser.csi_args[term->parser.csi_arg_count - 1];
        arg = csi_append_digit(arg, c);
    }
}
// Up to three digits at `p`, of which three bytes can be read, appended to
// the parameter `arg` (at most the limit) at once, with no branch per digit:
// hosts mostly send parameters of one to three digits in no order a branch
// could learn. Returns how many digits there were (0 to 3; the caller goes
// on after three).
inline int32_t csi_append_short_digits(int32_t* arg, const unsigned char* p)
{
    const uint32_t d0 = p[0] - uint32_t{'0'}, d1 = p[1] - uint32_t{'0'}, d2 = p[2] - uint32_t{'0'};
    const uint32_t one = d0 <= 9, two = one & (d1 <= 9), three = two & (d2 <= 9);
    const int32_t taken = static_cast<int32_t>(one + two + three);
    static constexpr int32_t SCALE[4] = {1, 10, 100, 1000};
    // Each further digit adds what turns the value so far into the longer
    // one; a byte that is no digit is masked out before it counts.
    const uint32_t sum_of_digits = (d0 & -one) + ((9 * d0 + d1) & -two) + ((90 * d0 + 9 * d1 + d2) & -three);
    const int32_t value = static_cast<int32_t>(sum_of_digits);
    // No overflow from a parameter at the limit, and saturating once equals
    // saturating after each digit.
    const int32_t sum = *arg * SCALE[taken] + value;
    *arg = sum > CSI_ARG_LIMIT ? CSI_ARG_LIMIT : sum;
    return taken;
}

// ';' opens a new parameter. Past the last kept one the count still moves
// on (to one beyond the maximum), so digits of later parameters are dropped.
inline void csi_take_separator(terminal_state* term)
{
    if (term->parser.csi_arg_count < CSI_ARGS_MAX)
        term->parser.csi_args[term->parser.csi_arg_count] = 0;
    if (term->parser.csi_arg_count <= CSI_ARGS_MAX)
        ++term->parser.csi_arg_count;
}

// Character tables of the session. Without tables (a terminal made before
// the session has built them) the line is ISO 8859-1: C0, DEL and C1 are
// controls.
inline bool terminal_line_is_utf8(const terminal_state* term)
{
    return term->charsets && term->charsets->line_codepage == CHARSET_UTF8;
}

// 255 when the byte is printable in the line character set, else the control code.
inline unsigned char terminal_control_map(const terminal_state* term, unsigned char byte)
{
    if (term->charsets)
        return term->charsets->control_map[byte];
    return byte < 0x20 || (byte >= 0x7F && byte < 0xA0) ? byte : 0xFF;
}

// Tab stops every eight columns, from column 0.
inline unsigned char terminal_default_tab_stop(int32_t col)
{
    return col % 8 == 0;
}

// The shown screen's line at a row (0..rows-1).
screen_line* terminal_screen_line(terminal_state* term, int32_t row);
// The shown screen's lines in its tree's order (terminal_screens::row_lines)
// and the one at a row (0..rows-1); the tree's order made the rows' again
// (the offset settled to 0); and the end of the lines' list, settled first,
// before a line joins or leaves a screen's tree.
screen_line** terminal_row_lines(terminal_state* term);
screen_line* terminal_row_line(terminal_state* term, int32_t row);
// A scroll of the whole screen by one row, up (+1) or down (-1): the row
// offset moves on, and the line that left one end is the row at the other.
void terminal_roll_rows(terminal_state* term, int32_t by);
void terminal_settle_rows(terminal_state* term);
void terminal_forget_row_lines(terminal_state* term);

// terminal_check_wide_boundary on a line already at hand.
void terminal_mend_wide_boundary_slow(terminal_state* term, screen_line* line, int32_t col);
inline void terminal_mend_wide_boundary(terminal_state* term, screen_line* line, int32_t col)
{
    // Most writes meet no two-cell character: nothing to mend.
    if (col > 0 && col < term->cols && line->cells[col].chr != CHAR_WIDE_RIGHT)
        return;
    terminal_mend_wide_boundary_slow(term, line, col);
}

inline void terminal_put_erase_cell(terminal_state* term, screen_line* line, int32_t col)
{
    screen_line_clear_combining(line, col);
    line->cells[col].chr = term->pen.erase_cell.chr;
    line->cells[col].attr = term->pen.erase_cell.attr;
}

// How a cursor move treats the scrolling region's margins.
enum class cursor_margins {
    ignore,  // anywhere on the screen
    hold,    // a move from inside the region stops at its margin
    inside,  // always inside the region (origin mode)
};
void terminal_move_cursor(terminal_state* term, int32_t col, int32_t row, cursor_margins margins);
void terminal_save_cursor(terminal_state* term, bool save);
void terminal_insert_chars(terminal_state* term, int32_t n);
// Next line, scrolling the region at its bottom.
void terminal_index(terminal_state* term);
void terminal_reverse_index(terminal_state* term);
void terminal_set_mode(terminal_state* term, int32_t mode, bool dec_private, bool state);
// Writes a printable character at the cursor.
void terminal_write_char(terminal_state* term, uint32_t c);
void terminal_bell(terminal_state* term);

// Replies to the host, through the line discipline.
void terminal_send_reply(terminal_state* term, const char* data, int32_t length);
// Hands the answerbacks gathered so far to the line discipline in one piece;
// every other reply goes after them.
void terminal_send_answerbacks(terminal_state* term);
void terminal_send_identify(terminal_state* term);
// The echo or editing mode changed: the line discipline reads them again.
void terminal_line_modes_changed(terminal_state* term);

// Parser state handlers.
void terminal_parse_esc(terminal_state* term, uint32_t c);
void terminal_parse_csi(terminal_state* term, uint32_t c);
// ESC [ taken: a control sequence with no parameters yet.
void terminal_start_csi(terminal_state* term);
void terminal_parse_osc(terminal_state* term, uint32_t c);
void terminal_parse_vt52(terminal_state* term, uint32_t c);
// SGR with its parameters (at most CSI_ARGS_MAX of them).
void terminal_select_graphic_rendition(terminal_state* term, const int32_t* args, int32_t n);
void terminal_csi_window(terminal_state* term);
void terminal_csi_sco(terminal_state* term, uint32_t final_byte);
void terminal_decscl(terminal_state* term);
void terminal_start_osc(terminal_state* term);

// Drops the control characters from text (C0, DEL, and C1 whether raw or
// UTF-8 encoded), keeping UTF-8 sequences whole. Returns the new length.
int32_t terminal_filter_controls(char* text, int32_t length, bool utf8);

void terminal_text_blinks_from_config(terminal_state* term);
