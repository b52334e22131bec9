// ESC and CSI sequences, character attributes and modes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/frontend.h"
#include "foundation/platform.h"
#include "terminal/printer.h"
#include "terminal/terminal_internal.h"

namespace {

// Sequences are looked up by their marker or intermediate byte and final byte.
constexpr int32_t key(int32_t marker, int32_t final_byte)
{
    return marker << 8 | final_byte;
}
// terminal_parse_csi stores 1 for '?' and the character itself for other markers, so key(DEC, 'h')
// is 0x168. A printable marker starts at 0x20 and cannot collide with it.
constexpr int32_t DEC = 1;  // the '?' marker

int32_t arg_count(const terminal_state* term)
{
    // Loops over csi_args use this capped count, so they stay inside the array even if the
    // parser's counter goes further.
    return std::min(term->parser.csi_arg_count, CSI_ARGS_MAX);
}

void set_fg(terminal_state* term, uint32_t colour)
{
    // Only the colour's own bits are replaced, so bold, underline and the rest survive. The value
    // is not masked here and must fit the field; a larger one would spill into its neighbours.
    term->pen.attr = (term->pen.attr & ~CELL_FG_MASK) | (colour << CELL_FG_SHIFT);
}

void set_bg(terminal_state* term, uint32_t colour)
{
    term->pen.attr = (term->pen.attr & ~CELL_BG_MASK) | (colour << CELL_BG_SHIFT);
}

void view_to_bottom(terminal_state* term)
{
    term->screens.view_top = 0;
}

// SGR parameters (ECMA-48 8.3.117, with the SCO console's and xterm's).
enum : int32_t {
    SGR_RESET = 0,
    SGR_BOLD = 1,
    SGR_UNDERLINE = 4,
    SGR_BLINK = 5,
    SGR_SCO_STEADY_BLINK = 6,  // the blink attribute, shown without blinking
    SGR_REVERSE = 7,
    SGR_SCO_FONT_FIRST = 10,  // 10 the character set, 11 SCO graphics, 12 SCO graphics of the top half
    SGR_SCO_FONT_LAST = 12,
    SGR_DOUBLE_UNDERLINE = 21,
    SGR_NORMAL_INTENSITY = 22,
    SGR_NO_UNDERLINE = 24,
    SGR_NO_BLINK = 25,
    SGR_NO_REVERSE = 27,
    SGR_FG_FIRST = 30,
    SGR_FG_LAST = 37,
    SGR_FG_INDEXED = 38,  // 38;5;n
    SGR_FG_DEFAULT = 39,
    SGR_BG_FIRST = 40,
    SGR_BG_LAST = 47,
    SGR_BG_INDEXED = 48,  // 48;5;n
    SGR_BG_DEFAULT = 49,
    SGR_BRIGHT_FG_FIRST = 90,
    SGR_BRIGHT_FG_LAST = 97,
    SGR_BRIGHT_BG_FIRST = 100,
    SGR_BRIGHT_BG_LAST = 107,
    SGR_INDEXED_PALETTE = 5,  // the second parameter of 38 and 48
};
// SGR 92 is 8 + 2 and selects palette entry 10, the bright partner of entry 2, which SGR 32
// selects.
constexpr uint32_t BRIGHT_COLOURS = 8;  // the palette index of the first bright colour

}  // namespace

// Parameters apply from left to right on top of the current attributes, so 0;1;31 first resets,
// then adds bold and foreground 1. Codes that are unknown or above the compatibility level are
// passed over without stopping the rest.
void terminal_select_graphic_rendition(terminal_state* term, const int32_t* args, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        int32_t p = args[i];
        switch (p) {
        case SGR_RESET:
            term->pen.attr = term->pen.default_attr;
            break;
        case SGR_BOLD:
            if (compat(term, COMPAT_SGR_BASIC))
                term->pen.attr |= CELL_BOLD;
            break;
        case SGR_UNDERLINE:
            if (compat(term, COMPAT_SGR_BASIC))
                term->pen.attr |= CELL_UNDERLINE;
            break;
        case SGR_BLINK:
            if (compat(term, COMPAT_SGR_BASIC))
                term->pen.attr |= CELL_BLINK;
            break;
        case SGR_SCO_STEADY_BLINK:
            if (compat(term, COMPAT_SCO)) {
                term->pen.attr |= CELL_BLINK;
                // The attribute is set but the blinking itself is switched off for the terminal;
                // the timer is then armed anew to match the changed mode.
                term->modes.text_blinks = 0;
                terminal_arm_text_blink(term);
            }
            break;
        case SGR_REVERSE:
            term->pen.attr |= CELL_REVERSE;
            break;
        case SGR_SCO_FONT_FIRST:
        case SGR_SCO_FONT_FIRST + 1:
        case SGR_SCO_FONT_LAST:
            // The parameter becomes 0, 1 or 2: 11 stores 1. The setting belongs to the cursor
            // state, so it is saved and exchanged between screens with it.
            if (compat(term, COMPAT_SCO) && !term->config.NoRemoteCharset)
                term->cursor.sco_graphics = p - SGR_SCO_FONT_FIRST;
            break;
        case SGR_DOUBLE_UNDERLINE:
            if (compat(term, COMPAT_XTERM) && compat(term, COMPAT_SGR_BASIC))
                term->pen.attr |= CELL_UNDERLINE;
            break;
        case SGR_NORMAL_INTENSITY:
            if (compat(term, COMPAT_VT220))
                term->pen.attr &= ~CELL_BOLD;
            break;
        case SGR_NO_UNDERLINE:
            if (compat(term, COMPAT_VT220))
                term->pen.attr &= ~CELL_UNDERLINE;
            break;
        case SGR_NO_BLINK:
            if (compat(term, COMPAT_VT220))
                term->pen.attr &= ~CELL_BLINK;
            break;
        case SGR_NO_REVERSE:
            if (compat(term, COMPAT_VT220))
                term->pen.attr &= ~CELL_REVERSE;
            break;
        case SGR_FG_INDEXED:
        case SGR_BG_INDEXED:
            // Both further parameters must be present before they are read. For 38;5;200 with i at
            // 0, n must be at least 3; i then moves on by 2 so that 5 and 200 are not taken as
            // codes of their own. The mask keeps the index within 0 to 255.
            if (i + 2 < n && args[i + 1] == SGR_INDEXED_PALETTE) {
                uint32_t colour = static_cast<uint32_t>(args[i + 2]) & 0xFF;
                p == SGR_FG_INDEXED ? set_fg(term, colour) : set_bg(term, colour);
                i += 2;
            }
            break;
        case SGR_FG_DEFAULT:
            set_fg(term, COLOUR_DEFAULT_FG);
            break;
        case SGR_BG_DEFAULT:
            set_bg(term, COLOUR_DEFAULT_BG);
            break;
        default:
            if (p >= SGR_FG_FIRST && p <= SGR_FG_LAST)
                set_fg(term, static_cast<uint32_t>(p - SGR_FG_FIRST));
            else if (p >= SGR_BG_FIRST && p <= SGR_BG_LAST)
                set_bg(term, static_cast<uint32_t>(p - SGR_BG_FIRST));
            else if (p >= SGR_BRIGHT_FG_FIRST && p <= SGR_BRIGHT_FG_LAST)
                set_fg(term, BRIGHT_COLOURS + static_cast<uint32_t>(p - SGR_BRIGHT_FG_FIRST));
            else if (p >= SGR_BRIGHT_BG_FIRST && p <= SGR_BRIGHT_BG_LAST)
                set_bg(term, BRIGHT_COLOURS + static_cast<uint32_t>(p - SGR_BRIGHT_BG_FIRST));
            break;
        }
    }
    // Done once after the loop, because erased cells derive from the pen and only its final state
    // matters.
    terminal_update_erase_cell(term);
}

namespace {

void set_region(terminal_state* term)
{
    // A sequence with more than two parameters is not taken as a region request.
    if (arg_count(term) > 2)
        return;
    // Parameters count from 1 and a missing or zero one means the screen's edge. On 24 rows, 5;20
    // gives top 4 and bottom 20, stored as rows 4 to 19.
    int32_t top = (term->parser.csi_args[0] ? term->parser.csi_args[0] : 1) - 1;
    int32_t bottom = arg_count(term) > 1 && term->parser.csi_args[1] ? term->parser.csi_args[1] : term->rows;
    bottom = std::min(bottom, term->rows);
    // The region needs at least two rows. A top beyond the screen fails here too, since bottom is
    // already capped to the row count, and the old region then stays.
    if (bottom - 1 > top) {
        term->cursor.region_top = top;
        term->cursor.region_bottom = bottom - 1;
        // Setting a region sends the cursor home, which in origin mode is the region's first row.
        terminal_move_cursor(term, 0, term->cursor.origin_mode ? top : 0, cursor_margins::ignore);
    }
}

void erase_cells(terminal_state* term, int32_t n)
{
    // Erasing stops at the right edge and never moves on to the next row: with 80 columns and the
    // cursor in column 75, a count of 10 erases 5 cells.
    n = std::min(n, term->cols - term->cursor.col);
    // Both ends of the range may cut through a character two columns wide, so each is checked
    // before any cell changes.
    terminal_check_wide_boundary(term, term->cursor.col, term->cursor.row);
    terminal_check_wide_boundary(term, term->cursor.col + n, term->cursor.row);
    terminal_check_selection(term, {term->cursor.row, term->cursor.col}, {term->cursor.row, term->cursor.col + n});
    screen_line* line = terminal_screen_line(term, term->cursor.row);
    for (int32_t col = term->cursor.col; col < term->cursor.col + n; ++col)
        terminal_put_erase_cell(term, line, col);
}

void back_tab(terminal_state* term, int32_t n)
{
    selection_point old = {term->cursor.row, term->cursor.col};
    // Past `cols` back tabs every one ends at column 0.
    n = std::min(n, term->cols);
    for (int32_t i = 0; i < n && term->cursor.col > 0; ++i) {
        // The column goes down at least once per tab, so a cursor already on a stop leaves it for
        // the previous one. With stops at 8 and 16, two tabs back from column 20 end at 8. Column
        // 0 ends the search whether or not it has a stop.
        do {
            --term->cursor.col;
        } while (term->cursor.col > 0 && !term->screens.tab_stops[term->cursor.col]);
    }
    terminal_check_selection(term, {term->cursor.row, term->cursor.col}, old);
}

// ED and EL share their parameter: 0 from the cursor on, 1 up to the cursor,
// 2 all; any other value erases only the cell under the cursor.
void erase_by_parameter(terminal_state* term, bool line_only, int32_t p1)
{
    // For other parameters both flags are false, which terminal_erase_area takes as the single
    // cell under the cursor.
    bool from_start = p1 == 1 || p1 == 2;
    bool to_end = p1 == 0 || p1 == 2;
    terminal_erase_area(term, line_only, from_start, to_end);
}

void erase_display(terminal_state* term, int32_t p1)
{
    // Parameter 3 empties the scrollback and leaves the screen's text alone. With all parameters
    // the view returns to the live screen, so the user sees the result.
    if (p1 == 3)
        terminal_clear_scrollback(term);
    else
        erase_by_parameter(term, false, p1);
    view_to_bottom(term);
}

void status_report(terminal_state* term, int32_t p1)
{
    if (p1 == 5) {
        // The length 4 counts the escape character, '[', '0' and 'n', without the terminating
        // zero.
        terminal_send_reply(term, "\033[0n", 4);
    } else if (p1 == 6) {
        char reply[40];
        // Positions are sent counting from 1, so the top left is reported as 1;1. Rows count from
        // the top of the screen, in origin mode as well.
        int n = std::snprintf(reply, sizeof(reply), "\033[%d;%dR", term->cursor.row + 1, term->cursor.col + 1);
        terminal_send_reply(term, reply, n);
    }
}

void parameters_report(terminal_state* term, int32_t p1)
{
    if (p1 != 0 && p1 != 1)
        return;
    char reply[] = "\033[2;1;1;112;112;1;0x";
    // Index 2 is the first digit, behind the escape character and '['. A request of 0 is answered
    // with 2 and a request of 1 with 3; the rest of the reply is the same.
    if (p1 == 1)
        reply[2] = '3';
    terminal_send_reply(term, reply, static_cast<int32_t>(sizeof(reply) - 1));
}

// The sequences of each family return true when the sequence is theirs,
// whether or not the compatibility level admits it.

// CUU, CUD, CUF, CUB and the ANSI moves by count or to a position.
bool csi_move_cursor(terminal_state* term, int32_t sequence, uint32_t final_byte)
{
    const int32_t n = csi_count(term);
    // The position is read once up front, so that the moves below are all relative to where the
    // cursor was before the sequence.
    const int32_t row = term->cursor.row, col = term->cursor.col;
    // Rows of absolute positions count from the region's top in origin mode.
    auto origin_row = [term] { return term->cursor.origin_mode ? term->cursor.region_top : 0; };
    auto origin_margins = [term] {
        // In origin mode an absolute move cannot leave the region; otherwise the region does not
        // limit it.
        return term->cursor.origin_mode ? cursor_margins::inside : cursor_margins::ignore;
    };

    switch (sequence) {
    case key(0, 'A'):  // CUU
        terminal_move_cursor(term, col, row - n, cursor_margins::hold);
        break;
    case key(0, 'e'):  // VPR
        // Returning true without acting ends the search in dispatch_csi, so the sequence is
        // swallowed and not tried as something else.
        if (!compat(term, COMPAT_ANSI_EXTRA))
            return true;
        [[fallthrough]];
    case key(0, 'B'):  // CUD
        terminal_move_cursor(term, col, row + n, cursor_margins::hold);
        break;
    case key(0, 'a'):  // HPR
        if (!compat(term, COMPAT_ANSI_EXTRA))
            return true;
        [[fallthrough]];
    case key(0, 'C'):  // CUF
        terminal_move_cursor(term, col + n, row, cursor_margins::hold);
        break;
    case key(0, 'D'):  // CUB
        terminal_move_cursor(term, col - n, row, cursor_margins::hold);
        break;
    case key(0, 'E'):  // CNL
    case key(0, 'F'):  // CPL
        if (!compat(term, COMPAT_ANSI_EXTRA))
            return true;
        // Both go to column 0; the final byte alone decides between n rows down and n rows up.
        terminal_move_cursor(term, 0, row + (final_byte == 'E' ? n : -n), cursor_margins::hold);
        break;
    case key(0, 'G'):  // CHA
    case key(0, '`'):  // HPA
        if (!compat(term, COMPAT_ANSI_EXTRA))
            return true;
        terminal_move_cursor(term, n - 1, row, cursor_margins::ignore);
        break;
    case key(0, 'd'):  // VPA
        if (!compat(term, COMPAT_ANSI_EXTRA))
            return true;
        // With the region's top in row 4 and origin mode on, a parameter of 3 gives 4 + 3 - 1,
        // which is row 6. Without origin mode it gives row 2.
        terminal_move_cursor(term, col, origin_row() + n - 1, origin_margins());
        break;
    case key(0, 'H'):  // CUP
    case key(0, 'f'): {  // HVP
        // A missing or zero column means 1, the left edge. The row has the same default through
        // csi_count.
        int32_t to_col = arg_count(term) > 1 && term->parser.csi_args[1] ? term->parser.csi_args[1] : 1;
        terminal_move_cursor(term, to_col - 1, origin_row() + n - 1, origin_margins());
        break;
    }
    case key(0, 'Z'):  // CBT
        if (!compat(term, COMPAT_XTERM))
            return true;
        back_tab(term, n);
        break;
    default:
        return false;
    }
    // Reached after each move that was carried out; refused ones have returned earlier and ask for
    // no repaint.
    terminal_display_changed(term);
    return true;
}

// Erasing, inserting and deleting characters and lines, scrolling, tab stops.
bool csi_erase_and_edit(terminal_state* term, int32_t sequence, uint32_t final_byte)
{
    const int32_t p1 = term->parser.csi_args[0];
    const int32_t n = csi_count(term);
    // IL and DL work on the rows from the cursor down to the region's bottom. Below the region
    // there is no such span and they do nothing.
    const bool in_region = term->cursor.row <= term->cursor.region_bottom;

    switch (sequence) {
    case key(0, '@'):  // ICH - ECMA-48 8.3.64
        if (!compat(term, COMPAT_EDIT))
            return true;
        // The count is capped to the width here and cut again to the columns right of the cursor
        // in terminal_insert_chars, where a negative value means deleting.
        terminal_insert_chars(term, std::min(n, term->cols));
        break;
    case key(0, 'P'):  // DCH
        if (!compat(term, COMPAT_EDIT))
            return true;
        terminal_insert_chars(term, -std::min(n, term->cols));
        break;
    case key(0, 'J'):  // ED
        erase_display(term, p1);
        break;
    case key(0, 'K'):  // EL
        erase_by_parameter(term, true, p1);
        break;
    case key(0, 'L'):  // IL
        if (!compat(term, COMPAT_EDIT) || !in_region)
            return true;
        // The negative count moves the cursor's row and those under it down; rows pushed past the
        // region's bottom are lost.
        terminal_scroll_region(term, term->cursor.row, term->cursor.region_bottom, -n, false);
        break;
    case key(0, 'M'):  // DL
        if (!compat(term, COMPAT_EDIT) || !in_region)
            return true;
        // Lines are offered to the scrollback, but terminal_scroll_region accepts them only when
        // the cursor is in row 0 of the main screen.
        terminal_scroll_region(term, term->cursor.row, term->cursor.region_bottom, n, true);
        break;
    case key(0, 'S'):  // SU
    case key(0, 'T'):  // SD
        if (!compat(term, COMPAT_SCO))
            return true;
        terminal_scroll_region(term, term->cursor.region_top, term->cursor.region_bottom, final_byte == 'S' ? n : -n,
                               true);
        term->cursor.pending_wrap = 0;
        break;
    case key(0, 'X'):  // ECH
        if (!compat(term, COMPAT_ESC))
            return true;
        erase_cells(term, n);
        break;
    case key(0, 'g'):  // TBC
        // Needs exactly one parameter, which includes none given, since a sequence starts out with
        // a single 0. That clears the stop in the cursor's column; 3 clears all of them.
        if (compat(term, COMPAT_VT100) && arg_count(term) == 1) {
            if (p1 == 0)
                term->screens.tab_stops[term->cursor.col] = 0;
            else if (p1 == 3)
                std::memset(term->screens.tab_stops, 0, static_cast<size_t>(term->cols));
        }
        return true;  // the tab stops are not shown
    default:
        return false;
    }
    terminal_display_changed(term);
    return true;
}

// Identification and status reports.
bool csi_report(terminal_state* term, int32_t sequence)
{
    const int32_t p1 = term->parser.csi_args[0];
    switch (sequence) {
    case key(0, 'c'):  // DA
        if (compat(term, COMPAT_VT100))
            terminal_send_identify(term);
        return true;
    case key('>', 'c'):  // secondary DA
        // Only the request's own form, one parameter 0: our reply has the same
        // final byte, and a local echo that hands it back to us would
        // otherwise be answered again for ever.
        if (compat(term, COMPAT_XTERM) && arg_count(term) == 1 && p1 <= 0)
            terminal_send_reply(term, "\033[>0;136;0c", 11);
        return true;
    case key(0, 'n'):  // DSR
        // Answered at all compatibility levels, unlike the other reports here.
        status_report(term, p1);
        return true;
    case key(0, 'x'):  // DECREQTPARM
        if (compat(term, COMPAT_VT100))
            parameters_report(term, p1);
        return true;
    default:
        return false;
    }
}

// Modes, attributes, the region, the saved cursor, the printer, the window
// and the compatibility level.
bool csi_setting(terminal_state* term, int32_t sequence, uint32_t final_byte)
{
    const int32_t p1 = term->parser.csi_args[0];
    const int32_t count = arg_count(term);
    // The mark tells apart sequences that share a final byte, such as mode 4 with and without '?'.
    const bool dec = term->parser.csi_private == DEC;

    switch (sequence) {
    case key(0, 'h'):  // SM
    case key(0, 'l'):  // RM
    case key(DEC, 'h'):
    case key(DEC, 'l'):
        // One sequence may carry several modes, which are set in the order given. A later one acts
        // on what an earlier one left.
        if (compat(term, COMPAT_VT100))
            for (int32_t i = 0; i < count; ++i)
                terminal_set_mode(term, term->parser.csi_args[i], dec, final_byte == 'h');
        break;
    case key(0, 'i'):  // MC
    case key(DEC, 'i'):
        // 5 starts printing and 4 ends it; other values and longer parameter lists do nothing.
        if (compat(term, COMPAT_VT100) && count == 1) {
            if (p1 == 5)
                terminal_start_printing(term, dec);
            else if (p1 == 4)
                terminal_printer_end_sequence(term);
        }
        break;
    case key(0, 'm'):  // SGR
        terminal_select_graphic_rendition(term, term->parser.csi_args, count);
        break;
    case key(0, 'r'):  // DECSTBM
        if (compat(term, COMPAT_VT100))
            set_region(term);
        break;
    case key(0, 's'):
        terminal_save_cursor(term, true);
        break;
    case key(0, 'u'):
        // The restored cursor may be elsewhere on the screen, so this direction needs a repaint;
        // saving changes nothing visible.
        terminal_save_cursor(term, false);
        terminal_display_changed(term);
        break;
    case key(0, 't'):
        terminal_csi_window(term);
        break;
    case key('$', '|'):  // DECSCPP
        // A width of 0 or none stands for the configured one. The selection is dropped even when
        // the settings refuse the host's resize.
        if (compat(term, COMPAT_DECSCPP) && count <= 1) {
            if (!term->config.NoRemoteResize)
                frontend_accept_host_resize(p1 ? p1 : term->config.TermWidth, term->rows);
            terminal_deselect(term);
        }
        break;
    case key('*', '|'):  // DECSNLS
        // Unlike the width, the row count has no default: a missing or zero parameter is ignored.
        if (compat(term, COMPAT_DECSLPP) && count == 1 && p1 > 0) {
            if (!term->config.NoRemoteResize)
                frontend_accept_host_resize(term->cols, p1);
            terminal_deselect(term);
        }
        break;
    case key('=', 'c'):
    case key('=', 'C'):
    case key('=', 'D'):
    case key('=', 'E'):
    case key('=', 'F'):
    case key('=', 'G'):
    case key('=', 'L'):
        if (compat(term, COMPAT_SCO))
            terminal_csi_sco(term, final_byte);
        break;
    case key('"', 'p'):  // DECSCL
        terminal_decscl(term);
        break;
    default:
        return false;
    }
    return true;
}

void dispatch_csi(terminal_state* term, uint32_t final_byte)
{
    // The families in the order of how often hosts send them: attributes
    // first.
    const int32_t sequence = key(term->parser.csi_private, static_cast<int32_t>(final_byte));
    // The chain stops at the first family that returns true, so each sequence is handled at most
    // once. One that no family knows falls through csi_report without effect. A marker of -1, set
    // for more than one marker or intermediate, gives a negative key that matches no case.
    if (!csi_setting(term, sequence, final_byte) && !csi_move_cursor(term, sequence, final_byte) &&
        !csi_erase_and_edit(term, sequence, final_byte))
        csi_report(term, sequence);
}

// SM and RM modes (ECMA-48 7.2, with the SCO console's cursor mode).
enum : int32_t {
    MODE_INSERT = 4,          // IRM
    MODE_SEND_RECEIVE = 12,   // SRM: set, the host echoes
    MODE_NEWLINE = 20,        // LNM
    MODE_NORMAL_CURSOR = 34,  // reset, the large cursor
};

// DEC private modes (CSI ? h and CSI ? l), with xterm's.
enum : int32_t {
    DEC_MODE_CURSOR_KEYS = 1,  // DECCKM
    DEC_MODE_ANSI = 2,         // DECANM: reset, VT52
    DEC_MODE_132_COLUMNS = 3,  // DECCOLM
    DEC_MODE_REVERSE_SCREEN = 5,  // DECSCNM
    DEC_MODE_ORIGIN = 6,       // DECOM
    DEC_MODE_AUTO_WRAP = 7,    // DECAWM
    DEC_MODE_AUTO_REPEAT = 8,  // DECARM
    DEC_MODE_LOCAL_EDIT = 10,
    DEC_MODE_SHOW_CURSOR = 25,  // DECTCEM
    DEC_MODE_ALT_SCREEN = 47,
    DEC_MODE_MOUSE_CLICKS = 1000,
    DEC_MODE_MOUSE_DRAGS = 1002,
    DEC_MODE_ALT_SCREEN_CLEARED = 1047,
    DEC_MODE_SAVE_CURSOR = 1048,
    DEC_MODE_ALT_SCREEN_SAVING_CURSOR = 1049,
};

void full_reset(terminal_state* term)
{
    // The state is reset first and the line discipline told afterwards, so that it reads the new
    // modes.
    terminal_initial_state(term, true);
    terminal_line_modes_changed(term);
    // A screen left in 132-column mode asks for 80 columns again. The flag is cleared even if
    // resizing is refused, so it does not outlast the reset.
    if (term->modes.columns_132) {
        if (!term->config.NoRemoteResize)
            frontend_accept_host_resize(80, term->rows);
        term->modes.columns_132 = 0;
    }
    view_to_bottom(term);
    terminal_display_changed(term);
}

void alignment_test(terminal_state* term)
{
    for (int32_t row = 0; row < term->rows; ++row) {
        screen_line* line = terminal_screen_line(term, row);
        // The cells take the attribute of the basic erase cell and not the pen's, so colours the
        // host has chosen do not show in the pattern. Line attributes go too, which leaves all
        // rows at single size.
        screen_line_blank(line, screen_cell{'E', term->pen.basic_erase_cell.attr, 0});
        line->line_attr = 0;
    }
    view_to_bottom(term);
    terminal_check_selection(term, {0, 0}, {term->rows, 0});
    terminal_display_changed(term);
}

void set_charset_slot(terminal_state* term, int32_t slot, uint32_t page)
{
    // Slot 0 is G0 and slot 1 is G1. With remote charsets refused, the pages stay as they are and
    // the sequence is swallowed.
    if (!term->config.NoRemoteCharset)
        term->pen.set_page[slot] = page;
}

}  // namespace

void terminal_move_cursor(terminal_state* term, int32_t col, int32_t row, cursor_margins margins)
{
    // Whatever a caller computes, the cursor ends on the screen: the column is limited here and
    // the row once more after the margins. Callers can therefore pass results such as row - n
    // without checking them.
    col = std::clamp(col, 0, term->cols - 1);
    if (margins == cursor_margins::hold) {
        // The margins hold only a cursor that has not already passed them. With the region at rows
        // 4 to 19, moving up 20 from row 10 stops at 4, but from row 2 it goes on to row 0.
        if (term->cursor.row >= term->cursor.region_top && row < term->cursor.region_top)
            row = term->cursor.region_top;
        if (term->cursor.row <= term->cursor.region_bottom && row > term->cursor.region_bottom)
            row = term->cursor.region_bottom;
    } else if (margins == cursor_margins::inside) {
        row = std::clamp(row, term->cursor.region_top, term->cursor.region_bottom);
    }
    term->cursor.row = std::clamp(row, 0, term->rows - 1);
    term->cursor.col = col;
    // A wrap waits only while the cursor stays behind the last character written, so any explicit
    // move cancels it.
    term->cursor.pending_wrap = 0;
}

void terminal_save_cursor(terminal_state* term, bool save)
{
    if (save) {
        term->cursor.saved.row = term->cursor.row;
        term->cursor.saved.col = term->cursor.col;
        term->cursor.saved.attr = term->pen.attr;
        term->cursor.saved.active_set = term->cursor.active_set;
        term->cursor.saved.utf8_mode = term->cursor.utf8_mode;
        term->cursor.saved.pending_wrap = term->cursor.pending_wrap;
        // Only the page of the active slot is kept, along with the slot's number; the other slot
        // is untouched by save and restore.
        term->cursor.saved.set_page = term->pen.set_page[term->cursor.active_set];
        term->cursor.saved.sco_graphics = term->cursor.sco_graphics;
        return;
    }
    // The stored position is brought into range because the screen may have become smaller since
    // it was saved.
    term->cursor.row = std::clamp(term->cursor.saved.row, 0, term->rows - 1);
    term->cursor.col = std::clamp(term->cursor.saved.col, 0, term->cols - 1);
    term->pen.attr = term->cursor.saved.attr;
    term->cursor.active_set = term->cursor.saved.active_set;
    term->cursor.utf8_mode = term->cursor.saved.utf8_mode;
    term->cursor.sco_graphics = term->cursor.saved.sco_graphics;
    // A waiting wrap makes sense in the last column alone. If the screen was widened in between,
    // the saved flag is ignored.
    term->cursor.pending_wrap = term->cursor.saved.pending_wrap && term->cursor.col == term->cols - 1;
    // active_set must be restored before this line, since it picks the slot that gets the saved
    // page back.
    term->pen.set_page[term->cursor.active_set] = term->cursor.saved.set_page;
    // The attributes came back with the cursor, and erased cells have to follow them.
    terminal_update_erase_cell(term);
}

// A positive count opens a gap at the cursor, a negative one closes it up. The work stays in the
// cursor's row: what passes the right edge is lost and freed cells take the erase cell.
void terminal_insert_chars(terminal_state* term, int32_t n)
{
    bool deleting = n < 0;
    // With 80 columns and the cursor in column 70, a count of 15 becomes 10. The moving loops then
    // find no cells to shift and the rest of the row is erased.
    int32_t m = std::min(deleting ? -n : n, term->cols - term->cursor.col);
    if (m <= 0)
        return;
    int32_t col = term->cursor.col;
    terminal_check_selection(term, {term->cursor.row, col}, {term->cursor.row, col + m});
    terminal_check_wide_boundary(term, col, term->cursor.row);
    // Deleting also joins the cells from col + m on to the cursor's column, so a wide character
    // may be cut there as well.
    if (deleting)
        terminal_check_wide_boundary(term, col + m, term->cursor.row);
    screen_line* line = terminal_screen_line(term, term->cursor.row);
    screen_cell* cells = line->cells;
    if (deleting) {
        // Goes left to right so that each source cell is read before it is overwritten. With 10
        // columns, the cursor in column 2 and m at 3, cells 5 to 9 move to 2 to 6 and cells 7 to 9
        // are erased.
        for (int32_t j = col; j + m < term->cols; ++j)
            screen_line_move_cell(line, &cells[j], &cells[j + m]);
        for (int32_t j = term->cols - m; j < term->cols; ++j)
            terminal_put_erase_cell(term, line, j);
    } else {
        // Goes right to left for the same reason. In the same row, an insert of 3 moves cells 2 to
        // 6 to 5 to 9 and erases 2 to 4; starting from the left would copy the first cells over
        // and over.
        for (int32_t j = term->cols - 1; j >= col + m; --j)
            screen_line_move_cell(line, &cells[j], &cells[j - m]);
        for (int32_t j = col; j < col + m; ++j)
            terminal_put_erase_cell(term, line, j);
    }
}

void terminal_reverse_index(terminal_state* term)
{
    // Only the region's first row scrolls. Elsewhere the cursor just goes up, and in row 0 above a
    // region it stays where it is.
    if (term->cursor.row == term->cursor.region_top)
        terminal_scroll_region(term, term->cursor.region_top, term->cursor.region_bottom, -1, true);
    else if (term->cursor.row > 0)
        --term->cursor.row;
    term->cursor.pending_wrap = 0;
}

namespace {

void set_ansi_mode(terminal_state* term, int32_t mode, bool state)
{
    switch (mode) {
    case MODE_INSERT:
        if (compat(term, COMPAT_EDIT))
            term->cursor.insert_mode = state;
        break;
    case MODE_SEND_RECEIVE:
        // The meaning is reversed: with the mode set the host echoes, so the terminal does not.
        // The line discipline must be told, since it acts on this setting.
        term->modes.local_echo = !state;
        terminal_line_modes_changed(term);
        break;
    case MODE_NEWLINE:
        term->modes.newline_mode = state;
        break;
    case MODE_NORMAL_CURSOR:
        if (compat(term, COMPAT_VT220))
            term->modes.large_cursor = !state;
        break;
    default:
        break;
    }
}

void set_vt52_mode(terminal_state* term, bool vt52)
{
    term->modes.vt52_mode = vt52;
    // Leaving VT52 mode takes the blink setting from the configuration again; entering turns
    // blinking and VT52 bold off. The timer is armed last so that it sees the final setting.
    if (!vt52) {
        terminal_text_blinks_from_config(term);
    } else {
        term->modes.text_blinks = 0;
        term->pen.vt52_bold = 0;
    }
    terminal_arm_text_blink(term);
}

void set_132_columns(terminal_state* term, bool wide)
{
    terminal_deselect(term);
    // The rest is carried out even if the window may not change: the region covers the full
    // height, the cursor goes home and the screen is erased. The host can thus rely on a clean
    // start in both directions.
    if (!term->config.NoRemoteResize)
        frontend_accept_host_resize(wide ? 132 : 80, term->rows);
    term->modes.columns_132 = wide;
    term->cursor.region_top = term->alt_cursor.region_top = 0;
    term->cursor.region_bottom = term->alt_cursor.region_bottom = term->rows - 1;
    terminal_move_cursor(term, 0, 0, cursor_margins::ignore);
    terminal_erase_area(term, false, true, true);
}

// Switching it on and off again within the visual bell's time still flashes
// for all of that time.
void set_reverse_screen(terminal_state* term, bool reverse)
{
    // The tick is taken only on the change from off to on, so setting the mode twice does not
    // restart the time. On the change back, the bell is given that tick to count from.
    if (reverse && !term->modes.reverse_video)
        term->modes.reverse_video_tick = platform_tick_count();
    else if (!reverse && term->modes.reverse_video)
        terminal_visual_bell(term, true, term->modes.reverse_video_tick);
    term->modes.reverse_video = reverse;
    terminal_display_changed(term);
}

// The alternate screen modes 47, 1047 and 1049, and the cursor save of 1048.
void set_alternate_screen_mode(terminal_state* term, int32_t mode, bool state)
{
    // With the alternate screen refused, state && allowed is false, so a request to enter it
    // leaves the main screen in view.
    const bool allowed = !term->config.NoAltScreen;
    switch (mode) {
    case DEC_MODE_ALT_SCREEN:
        if (compat(term, COMPAT_XTERM)) {
            terminal_deselect(term);
            // Without reset, the two screens have their own cursors and contents, and each is
            // found again as it was left.
            terminal_switch_screen(term, state && allowed, false, false);
            view_to_bottom(term);
        }
        break;
    case DEC_MODE_ALT_SCREEN_CLEARED:
        if (compat(term, COMPAT_XTERM)) {
            terminal_deselect(term);
            // Reset clears the alternate screen on entry only, and the kept cursor means that the
            // position carries over both ways.
            terminal_switch_screen(term, state && allowed, true, true);
            view_to_bottom(term);
        }
        break;
    case DEC_MODE_SAVE_CURSOR:
        if (allowed) {
            terminal_save_cursor(term, state);
            if (!state)
                terminal_display_changed(term);
        }
        break;
    // The save comes before the switch and the restore after it. Entering copies cursor.saved to
    // the hidden cursor, and leaving swaps it back, so the main screen's position returns even if
    // the host saved another one meanwhile.
    case DEC_MODE_ALT_SCREEN_SAVING_CURSOR:
        if (state && allowed)
            terminal_save_cursor(term, true);
        if (!state)
            terminal_display_changed(term);
        // Below the xterm level only the save and the repaint take place; the screens are not
        // switched and nothing is restored.
        if (!compat(term, COMPAT_XTERM))
            break;
        terminal_deselect(term);
        terminal_switch_screen(term, state && allowed, true, false);
        if (!state && allowed)
            terminal_save_cursor(term, false);
        view_to_bottom(term);
        break;
    default:
        break;
    }
}

void set_dec_mode(terminal_state* term, int32_t mode, bool state)
{
    switch (mode) {
    case DEC_MODE_CURSOR_KEYS:
        term->modes.app_cursor_keys = state;
        break;
    case DEC_MODE_ANSI:
        set_vt52_mode(term, !state);
        break;
    case DEC_MODE_132_COLUMNS:
        set_132_columns(term, state);
        break;
    case DEC_MODE_REVERSE_SCREEN:
        set_reverse_screen(term, state);
        break;
    case DEC_MODE_ORIGIN:
        term->cursor.origin_mode = state;
        break;
    case DEC_MODE_AUTO_WRAP:
        term->cursor.auto_wrap = state;
        break;
    case DEC_MODE_AUTO_REPEAT:
        // Kept in the negative: resetting the mode is what turns auto-repeat off.
        term->modes.no_auto_repeat = !state;
        break;
    case DEC_MODE_LOCAL_EDIT:
        term->modes.local_edit = state;
        terminal_line_modes_changed(term);
        break;
    case DEC_MODE_SHOW_CURSOR:
        if (compat(term, COMPAT_VT220)) {
            term->modes.cursor_visible = state;
            terminal_display_changed(term);
        }
        break;
    case DEC_MODE_MOUSE_CLICKS:
        // The two mouse modes share one setting. Turning on drags replaces clicks, and resetting
        // either turns reporting off altogether. The front end is told of each change.
        term->modes.mouse_reporting = state ? MOUSE_REPORT_CLICKS : MOUSE_REPORT_OFF;
        frontend_mouse_reporting(term->modes.mouse_reporting);
        break;
    case DEC_MODE_MOUSE_DRAGS:
        term->modes.mouse_reporting = state ? MOUSE_REPORT_DRAGS : MOUSE_REPORT_OFF;
        frontend_mouse_reporting(term->modes.mouse_reporting);
        break;
    case DEC_MODE_ALT_SCREEN:
    case DEC_MODE_ALT_SCREEN_CLEARED:
    case DEC_MODE_SAVE_CURSOR:
    case DEC_MODE_ALT_SCREEN_SAVING_CURSOR:
        set_alternate_screen_mode(term, mode, state);
        break;
    default:
        break;
    }
}

}  // namespace

void terminal_set_mode(terminal_state* term, int32_t mode, bool dec_private, bool state)
{
    // The numbers of the two kinds are separate: 4 is insert mode here without the '?' and is
    // ignored with it.
    if (dec_private)
        set_dec_mode(term, mode, state);
    else
        set_ansi_mode(term, mode, state);
}

void terminal_start_csi(terminal_state* term)
{
    term->parser.state = PARSE_CSI;
    // The count starts at 1 with a value of 0, so a sequence without parameters looks like one
    // with a single 0. CSI J and CSI 0 J therefore do the same, and handlers can read csi_args[0]
    // unchecked.
    term->parser.csi_arg_count = 1;
    term->parser.csi_args[0] = 0;
    term->parser.csi_private = 0;
}

namespace {

// The xterm-level sequences that stay open below the VT100 level: SCO
// graphics in a slot, and UTF-8 on and off.
bool esc_open_at_every_level(terminal_state* term, int32_t sequence)
{
    const bool remote_charset = !term->config.NoRemoteCharset;
    switch (sequence) {
    case key('(', 'U'):
    case key(')', 'U'):
        if (compat(term, COMPAT_XTERM))
            set_charset_slot(term, term->parser.csi_private == ')', PAGE_SCO_GRAPHICS);
        return true;
    case key('%', '8'):
    case key('%', 'G'):
        // The sequence counts as recognised even when the level or the settings forbid it, so it
        // is not passed on to esc_vt100.
        if (compat(term, COMPAT_XTERM) && remote_charset)
            term->cursor.utf8_mode = 1;
        return true;
    case key('%', '@'):
        if (compat(term, COMPAT_XTERM) && remote_charset)
            term->cursor.utf8_mode = 0;
        return true;
    default:
        return false;
    }
}

// ESC ( and ESC ) with B, 0 or A: the page of G0 or G1.
bool esc_designate_charset(terminal_state* term, int32_t sequence)
{
    const bool g1 = term->parser.csi_private == ')';
    switch (sequence) {
    case key('(', 'B'):
    case key(')', 'B'):
        set_charset_slot(term, g1, PAGE_ASCII);
        return true;
    case key('(', '0'):
    case key(')', '0'):
        set_charset_slot(term, g1, PAGE_LINE_DRAWING);
        return true;
    case key('(', 'A'):
    case key(')', 'A'):
        set_charset_slot(term, g1, PAGE_UK);
        return true;
    default:
        return false;
    }
}

// Called only when the VT100 level is active, so the cases need no check of their own. What it
// does not know is tried as a charset designation, and after that dropped.
void esc_vt100(terminal_state* term, int32_t sequence, uint32_t final_byte)
{
    switch (sequence) {
    case key(0, '7'):  // DECSC
        terminal_save_cursor(term, true);
        break;
    case key(0, '8'):  // DECRC
        terminal_save_cursor(term, false);
        terminal_display_changed(term);
        break;
    case key(0, '='):  // DECKPAM
        term->modes.app_keypad = 1;
        break;
    case key(0, '>'):  // DECKPNM
        term->modes.app_keypad = 0;
        break;
    case key(0, 'D'):  // IND
        terminal_index(term);
        term->cursor.pending_wrap = 0;
        terminal_display_changed(term);
        break;
    case key(0, 'E'):  // NEL
        // The column is set before the index, which may scroll; NEL is otherwise the same as IND.
        term->cursor.col = 0;
        terminal_index(term);
        term->cursor.pending_wrap = 0;
        terminal_display_changed(term);
        break;
    case key(0, 'H'):  // HTS
        // The column is always within the row, since the array has one entry for each column.
        term->screens.tab_stops[term->cursor.col] = 1;
        break;
    case key(0, 'M'):  // RI
        terminal_reverse_index(term);
        terminal_display_changed(term);
        break;
    case key(0, 'Z'):  // DECID
        terminal_send_identify(term);
        break;
    case key(0, 'c'):  // RIS
        full_reset(term);
        break;
    case key('#', '8'):  // DECALN
        alignment_test(term);
        break;
    case key('#', '3'):  // DECDHL top half
    case key('#', '4'):  // DECDHL bottom half
    case key('#', '5'):  // DECSWL
    case key('#', '6'): {  // DECDWL
        // The order follows the final bytes '3' to '6', so '6' takes index 3, double width. The
        // cases above allow no other byte to reach the table.
        static const uint16_t sizes[] = {LINE_DOUBLE_TOP, LINE_DOUBLE_BOTTOM, LINE_NORMAL, LINE_DOUBLE_WIDTH};
        terminal_screen_line(term, term->cursor.row)->line_attr = sizes[final_byte - '3'];
        terminal_display_changed(term);
        break;
    }
    default:
        esc_designate_charset(term, sequence);
        break;
    }
}

}  // namespace

void terminal_parse_esc(terminal_state* term, uint32_t c)
{
    if (c >= 0x20 && c <= 0x2F) {
        // The first intermediate byte is kept, and a second one makes the marker -1, which no key
        // uses. The return leaves the parser state alone, so the next character comes here again.
        term->parser.csi_private = term->parser.csi_private ? -1 : static_cast<int32_t>(c);
        return;
    }
    // Text is the default next state and is set first, because starting a CSI or OSC sequence
    // below puts its own state in its place.
    term->parser.state = PARSE_TEXT;
    const int32_t sequence = key(term->parser.csi_private, static_cast<int32_t>(c));
    if (sequence == key(0, '[')) {
        terminal_start_csi(term);
    } else if (sequence == key(0, ']')) {
        if (compat(term, COMPAT_XTERM))
            terminal_start_osc(term);
    } else if (!esc_open_at_every_level(term, sequence) && compat(term, COMPAT_VT100)) {
        esc_vt100(term, sequence, c);
    }
}

void terminal_parse_csi(terminal_state* term, uint32_t c)
{
    // Each character that continues the sequence sets the CSI state again. After a final byte the
    // text state stands, unless a handler selects another one.
    term->parser.state = PARSE_TEXT;
    if (c >= '0' && c <= '9') {
        csi_take_digit(term, c);
        term->parser.state = PARSE_CSI;
    } else if (c == ';') {
        csi_take_separator(term);
        term->parser.state = PARSE_CSI;
    } else if (c < 0x40) {
        // Markers before the parameters and intermediates after them share one field. CSI ? 25 h
        // stores DEC, while a '?' followed later by a '$' gives -1, and the whole sequence is then
        // read to its end and ignored.
        if (term->parser.csi_private)
            term->parser.csi_private = -1;
        else
            term->parser.csi_private = c == '?' ? DEC : static_cast<int32_t>(c);
        term->parser.state = PARSE_CSI;
    } else {
        // Everything from 0x40 up ends the sequence. The parameters are complete by now, and the
        // handlers read them straight from the parser.
        dispatch_csi(term, c);
    }
}

namespace {
// The first parameter of DECSCL: a VT level, one of the levels of this
// terminal's own, or the request to set the identification.
enum : int32_t {
    LEVEL_VT_ONLY = 40,  // the VT groups the level has, nothing else
    LEVEL_ALL = 41,      // and 0
    LEVEL_SCO = 42,
    LEVEL_SET_IDENTIFY = 50,
    LEVEL_VT100 = 61,
    LEVEL_VT200 = 62,
    LEVEL_VT300 = 63,  // to 69: every VT group
    LEVEL_VT_HIGHEST = 69,
};

// "\033[?" and the second and later parameters, the reply to DA from now on.
void set_identify_reply(terminal_state* term)
{
    // At most 31 numbers of at most 5 digits: well inside the reply's room.
    char* out = term->parser.identify_reply;
    int32_t used = std::snprintf(out, IDENTIFY_REPLY_MAX, "\033[?");
    int32_t count = arg_count(term);
    // Starts at 1 because the first parameter is the request itself. From 50;1;2 comes the reply
    // ESC [ ? 1 ; 2 c, and with no further parameters ESC [ ? c.
    for (int32_t i = 1; i < count; ++i)
        used += std::snprintf(out + used, static_cast<size_t>(IDENTIFY_REPLY_MAX - used), i > 1 ? ";%d" : "%d",
                              term->parser.csi_args[i]);
    std::snprintf(out + used, static_cast<size_t>(IDENTIFY_REPLY_MAX - used), "c");
}
}  // namespace

void terminal_decscl(terminal_state* term)
{
    // Changes here take effect with the next sequence, as each handler asks compat again. DECSCL
    // itself is not subject to any level, so a host that has lowered the level can raise it again.
    uint32_t& mask = term->parser.compat_mask;
    const int32_t level = term->parser.csi_args[0];
    if (level == 0 || level == LEVEL_ALL)
        mask = COMPAT_ALL;
    else if (level == LEVEL_VT_ONLY)
        mask &= COMPAT_VT_LEVELS;
    else if (level == LEVEL_SCO)
        mask = COMPAT_LEVEL_SCO;
    else if (level == LEVEL_VT100)
        mask = (mask & ~COMPAT_VT_LEVELS) | COMPAT_LEVEL_VT100;
    else if (level == LEVEL_VT200)
        mask = (mask & ~COMPAT_VT_LEVELS) | COMPAT_LEVEL_VT200;
    else if (level >= LEVEL_VT300 && level <= LEVEL_VT_HIGHEST)
        mask |= COMPAT_VT_LEVELS;
    else if (level == LEVEL_SET_IDENTIFY)
        set_identify_reply(term);
}
