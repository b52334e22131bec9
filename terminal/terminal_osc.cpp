// OSC strings, the VT52 mode, SCO console sequences and window operations.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/frontend.h"
#include "terminal/terminal_internal.h"

namespace {

bool is_digit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// Clamped after every digit, so a long run of digits stays at the limit and cannot overflow.
void grow_number(int32_t& number, uint32_t digit)
{
    number = std::min(number * 10 + static_cast<int32_t>(digit - '0'), CSI_ARG_LIMIT);
}

// The value of a palette digit: hexadecimal, and the first digit (the entry)
// may run on to 'L', entry 21.
int palette_digit(uint32_t c, bool first)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15, and 'L' as the
    // first digit gives 11 + 10 = 21.
    uint32_t lower = c | 0x20;
    uint32_t top = first ? 'l' : 'f';
    if (lower >= 'a' && lower <= top)
        return static_cast<int>(lower - 'a' + 10);
    return -1;
}

// The first parameter of an OSC that sets a title (xterm's numbers).
enum : int32_t {
    OSC_ICON_AND_WINDOW_TITLE = 0,
    OSC_ICON_TITLE = 1,
    OSC_WINDOW_TITLE = 2,
    OSC_WINDOW_TITLE_ALSO = 21,  // what "ESC ] L" sets
};
// The palette sequence "ESC ] P" takes the entry and three colours in two hex digits each.
constexpr int32_t PALETTE_DIGITS = 7;
// The row and column bytes of the VT52's ESC Y count from this.
constexpr int32_t VT52_COORDINATE_BASE = 32;

// Acts on the complete string, with osc_number deciding its use. The callers set the next parser
// state themselves.
void finish_osc(terminal_state* term)
{
    if (term->parser.osc_word_classes) {
        // The number is capped to fit the 16-bit class before the cast. Each byte of the string is
        // then an index into the table: number 3 with the text "-_" puts '-' and '_' in class 3.
        int16_t cls = static_cast<int16_t>(std::min(term->parser.osc_number, 32767));
        for (int32_t i = 0; i < term->parser.osc_length; ++i)
            term->selection.word_classes[static_cast<unsigned char>(term->parser.osc_text[i])] = cls;
        // Returning here keeps word classes working when NoRemoteWinTitle blocks the titles below.
        return;
    }
    // osc_length can equal OSC_TEXT_MAX, so the buffer needs one byte beyond that for the
    // terminator.
    term->parser.osc_text[term->parser.osc_length] = '\0';
    if (term->config.NoRemoteWinTitle)
        return;
    switch (term->parser.osc_number) {
    case OSC_ICON_AND_WINDOW_TITLE:
        frontend_change_icon_title(term->parser.osc_text);
        frontend_change_title(term->parser.osc_text);
        break;
    case OSC_ICON_TITLE:
        frontend_change_icon_title(term->parser.osc_text);
        break;
    case OSC_WINDOW_TITLE:
    case OSC_WINDOW_TITLE_ALSO:
        frontend_change_title(term->parser.osc_text);
        break;
    default:
        break;
    }
}

// The byte that led here, usually the ';' after the number, is consumed as a separator and is not
// part of the text.
void start_string(terminal_state* term)
{
    term->parser.state = PARSE_OSC_STRING;
    term->parser.osc_length = 0;
}

}  // namespace

void terminal_start_osc(terminal_state* term)
{
    term->parser.state = PARSE_OSC;
    term->parser.osc_number = 0;
    term->parser.osc_word_classes = 0;
}

void terminal_parse_osc(terminal_state* term, uint32_t c)
{
    switch (term->parser.state) {
    case PARSE_OSC:
        term->parser.osc_word_classes = 0;
        if (is_digit(c)) {
            grow_number(term->parser.osc_number, c);
        } else if (c == 'L' && term->parser.osc_number == OSC_WINDOW_TITLE) {
            // "ESC ] 2 L" is read as xterm's "ESC ] 1": the icon title.
            term->parser.osc_number = OSC_ICON_TITLE;
        } else if (c == 'P') {
            // The palette digits share the osc_text buffer and its length counter with ordinary
            // strings.
            term->parser.state = PARSE_OSC_PALETTE;
            term->parser.osc_length = 0;
        } else if (c == 'R') {
            frontend_palette_restore();
            // Text already on the screen may use the restored colours, so everything has to be
            // drawn again.
            terminal_mark_all_stale(term);
            term->parser.state = PARSE_TEXT;
        } else if (c == 'W') {
            term->parser.state = PARSE_OSC_WORD;
            // Digits after 'W' go on building the same osc_number, which finish_osc then reads as
            // a class and not as a title number.
            term->parser.osc_word_classes = 1;
        } else {
            start_string(term);
        }
        break;
    case PARSE_OSC_WORD:
        if (is_digit(c))
            grow_number(term->parser.osc_number, c);
        else
            start_string(term);
        break;
    case PARSE_OSC_STRING:
        if (c == '\n' || c == '\r') {
            // A line end abandons the string without acting on it, so a missing terminator can't
            // swallow the output that follows.
            term->parser.state = PARSE_TEXT;
        } else if (c == C0_BEL) {
            finish_osc(term);
            term->parser.state = PARSE_TEXT;
        } else if (c == C1_ST && !(term->cursor.utf8_mode || terminal_line_is_utf8(term))) {
            // In UTF-8, 0x9C is a continuation byte of ordinary text, so only
            // BEL and ESC \ end the string there.
            finish_osc(term);
            term->parser.state = PARSE_TEXT;
        } else if (c == C0_ESC) {
            // ESC alone doesn't decide anything yet; the next byte tells whether it ends the
            // string or starts another sequence.
            term->parser.state = PARSE_OSC_ESC;
        } else if (term->parser.osc_length < OSC_TEXT_MAX) {
            term->parser.osc_text[term->parser.osc_length++] = static_cast<char>(c);
        }
        break;
    case PARSE_OSC_ESC:
        if (c == '\\') {
            finish_osc(term);
            term->parser.state = PARSE_TEXT;
        } else {
            // The string is discarded and this byte is parsed as the one after a fresh ESC, so the
            // new sequence isn't lost. csi_private is cleared so that no marker from an earlier
            // sequence applies to it.
            term->parser.state = PARSE_ESC;
            term->parser.csi_private = 0;
            terminal_parse_esc(term, c);
        }
        break;
    case PARSE_OSC_PALETTE: {
        // osc_length is 0 only for the entry digit, the one place where letters beyond 'F' are
        // accepted.
        int value = palette_digit(c, term->parser.osc_length == 0);
        if (value < 0) {
            // A bad digit is consumed and drops the whole sequence, leaving the palette unchanged.
            term->parser.state = PARSE_TEXT;
            break;
        }
        // The digit's value is stored, not its character, so the arithmetic below can use it
        // directly.
        term->parser.osc_text[term->parser.osc_length++] = static_cast<char>(value);
        if (term->parser.osc_length == PALETTE_DIGITS) {
            const char* d = term->parser.osc_text;
            // The digits 4FF8000 set entry 4 to red 15 * 16 + 15 = 255, green 8 * 16 + 0 = 128 and
            // blue 0.
            frontend_palette_entry_changed(d[0], d[1] * 16 + d[2], d[3] * 16 + d[4], d[5] * 16 + d[6]);
            terminal_mark_all_stale(term);
            term->parser.state = PARSE_TEXT;
        }
        break;
    }
    default:
        term->parser.state = PARSE_TEXT;
        break;
    }
}

namespace {

// The byte after ESC Y (the row), after the row (the column), after ESC b
// (the foreground) and after ESC c (the background).
void vt52_argument(terminal_state* term, uint32_t c)
{
    switch (term->parser.state) {
    case PARSE_VT52_ROW:
        // The row takes effect at once, with the column unchanged until its own byte arrives.
        // After ESC Y, '%' (37) gives row 5 and then '*' (42) gives column 10.
        terminal_move_cursor(term, term->cursor.col, static_cast<int32_t>(c) - VT52_COORDINATE_BASE,
                             cursor_margins::ignore);
        term->parser.state = PARSE_VT52_COL;
        // Returns early because the column byte is still to come; the other arguments fall through
        // to the reset to plain text.
        return;
    case PARSE_VT52_COL:
        terminal_move_cursor(term, static_cast<int32_t>(c) - VT52_COORDINATE_BASE, term->cursor.row,
                             cursor_margins::ignore);
        break;
    case PARSE_VT52_FG:
        // The low four bits pick one of 16 colours, so '1' (0x31) gives 1. Bold is cleared along
        // with the old colour.
        term->pen.attr = (term->pen.attr & ~(CELL_FG_MASK | CELL_BOLD)) | (c & 15);
        // The erase cell may be using the pen's colours, so it is rebuilt after a colour change.
        terminal_update_erase_cell(term);
        break;
    case PARSE_VT52_BG:
        term->pen.attr = (term->pen.attr & ~(CELL_BG_MASK | CELL_BLINK)) | ((c & 15) << CELL_BG_SHIFT);
        terminal_update_erase_cell(term);
        break;
    default:
        break;
    }
    term->parser.state = PARSE_TEXT;
}

// The VT52's cursor moves, scrolling and erasing; false for other letters.
bool vt52_move_or_erase(terminal_state* term, uint32_t c)
{
    const int32_t row = term->cursor.row, col = term->cursor.col;
    // Below the region's bottom, a scroll from the cursor's row would have its top under its
    // bottom, so L and M do nothing there.
    const bool in_region = row <= term->cursor.region_bottom;
    switch (c) {
    case 'A':
        terminal_move_cursor(term, col, row - 1, cursor_margins::hold);
        return true;
    case 'B':
        terminal_move_cursor(term, col, row + 1, cursor_margins::hold);
        return true;
    case 'C':
        terminal_move_cursor(term, col + 1, row, cursor_margins::hold);
        return true;
    case 'D':
        terminal_move_cursor(term, col - 1, row, cursor_margins::hold);
        return true;
    case 'H':
        terminal_move_cursor(term, 0, 0, cursor_margins::ignore);
        return true;
    case 'E':  // home and erase the screen
        // The cursor goes home first because the erase starts from it; from the corner it covers
        // the whole screen.
        terminal_move_cursor(term, 0, 0, cursor_margins::ignore);
        terminal_erase_area(term, false, false, true);
        term->screens.view_top = 0;
        return true;
    case 'I':  // reverse line feed
        // At the top row the whole screen scrolls, whatever the region is. Elsewhere the row is
        // changed directly, so the pending wrap has to be cleared by hand.
        if (row == 0)
            terminal_scroll_region(term, 0, term->rows - 1, -1, true);
        else
            --term->cursor.row;
        term->cursor.pending_wrap = 0;
        return true;
    case 'J':
        terminal_erase_area(term, false, false, true);
        term->screens.view_top = 0;
        return true;
    case 'K':
        terminal_erase_area(term, true, false, true);
        return true;
    case 'L':
        if (in_region)
            terminal_scroll_region(term, row, term->cursor.region_bottom, -1, false);
        return true;
    case 'M':
        if (in_region)
            terminal_scroll_region(term, row, term->cursor.region_bottom, 1, true);
        return true;
    case 'd':
        terminal_erase_area(term, false, true, false);
        term->screens.view_top = 0;
        return true;
    case 'l':
        terminal_erase_area(term, true, true, true);
        term->cursor.col = 0;
        term->cursor.pending_wrap = 0;
        return true;
    case 'o':
        terminal_erase_area(term, true, true, false);
        return true;
    default:
        return false;
    }
}

// The VT52's attributes, modes and character sets, and the sequences that
// take an argument.
void vt52_setting(terminal_state* term, uint32_t c)
{
    switch (c) {
    case '<':  // back to ANSI
        term->modes.vt52_mode = 0;
        // The blink setting is read from the configuration again on leaving VT52 mode, and the
        // timer is armed after it so that it sees the new value.
        terminal_text_blinks_from_config(term);
        terminal_arm_text_blink(term);
        break;
    case '=':
        term->modes.app_keypad = 1;
        break;
    case '>':
        term->modes.app_keypad = 0;
        break;
    case 'F':
    case 'G':
        // The page goes into set 0, which is then made the active one, so the change shows even if
        // another set was in use.
        term->pen.set_page[0] = c == 'F' ? PAGE_LINE_DRAWING : PAGE_ASCII;
        term->cursor.active_set = 0;
        break;
    case 'R':
        term->pen.vt52_bold = 0;
        term->pen.attr = DEFAULT_ATTR;
        // The reset replaces the pen's colours too, so the erase cell must follow.
        terminal_update_erase_cell(term);
        break;
    case 'S':
        term->pen.attr |= CELL_UNDERLINE;
        break;
    case 'W':
        term->pen.attr &= ~CELL_UNDERLINE;
        break;
    case 'T':
        term->pen.vt52_bold = 0;
        term->pen.attr &= ~CELL_BOLD;
        break;
    case 'U':
        term->pen.vt52_bold = 1;
        term->pen.attr |= CELL_BOLD;
        break;
    case 'p':
        term->pen.attr |= CELL_REVERSE;
        break;
    case 'q':
        term->pen.attr &= ~CELL_REVERSE;
        break;
    case 'e':
    case 'f':
        term->modes.cursor_visible = c == 'e';
        break;
    case 'v':
    case 'w':
        term->cursor.auto_wrap = c == 'v';
        break;
    case 'Y':
        term->parser.state = PARSE_VT52_ROW;
        break;
    case 'b':
        term->parser.state = PARSE_VT52_FG;
        break;
    case 'c':
        term->parser.state = PARSE_VT52_BG;
        break;
    case 'Z':  // identify
        terminal_send_reply(term, "\033/Z", 3);
        break;
    default:
        break;
    }
}

}  // namespace

// The argument states are tested first, since their bytes are data: an 'A' after ESC Y is a row,
// not a cursor move.
void terminal_parse_vt52(terminal_state* term, uint32_t c)
{
    const int32_t state = term->parser.state;
    if (state == PARSE_VT52_ROW || state == PARSE_VT52_COL || state == PARSE_VT52_FG || state == PARSE_VT52_BG) {
        vt52_argument(term, c);
        return;
    }
    term->parser.state = PARSE_TEXT;
    terminal_display_changed(term);
    // The two handlers split the letters between them; a letter unknown to both is dropped with
    // the parser back in plain text.
    if (!vt52_move_or_erase(term, c))
        vt52_setting(term, c);
}

void terminal_csi_sco(terminal_state* term, uint32_t final_byte)
{
    // SCO colour numbers have blue and red the other way round.
    static const uint32_t sco_colours[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int32_t p1 = term->parser.csi_args[0];
    // The low three bits are swapped through the table and bit 8, the bright half, is kept. Colour
    // 12 has low bits 4, which map to 1, and becomes 9.
    auto mapped = [&] { return sco_colours[p1 & 7] | (static_cast<uint32_t>(p1) & 8); };
    switch (final_byte) {
    case 'C':
        // The count can run one past CSI_ARGS_MAX, so it is clamped. With fewer than two
        // parameters the cursor stays as it is; 5;3 hides it and 3;5 shows it.
        if (std::min(term->parser.csi_arg_count, CSI_ARGS_MAX) >= 2)
            term->modes.cursor_visible = term->parser.csi_args[1] >= p1;
        break;
    case 'D':
        // Blinking is switched off for the terminal while the pen's CELL_BLINK bit is still set or
        // cleared by the parameter.
        term->modes.text_blinks = 0;
        terminal_arm_text_blink(term);
        if (p1 >= 1)
            term->pen.attr |= CELL_BLINK;
        else
            term->pen.attr &= ~CELL_BLINK;
        break;
    case 'E':
        term->modes.text_blinks = p1 > 0;
        terminal_arm_text_blink(term);
        break;
    case 'F':
        if (p1 <= 15) {
            term->pen.attr = (term->pen.attr & ~CELL_FG_MASK) | mapped();
            // The default attributes take the colour as well as the pen, and numbers above 15
            // change neither.
            term->pen.default_attr = (term->pen.default_attr & ~CELL_FG_MASK) | mapped();
            terminal_update_erase_cell(term);
        }
        break;
    case 'G':
        if (p1 <= 15) {
            term->pen.attr = (term->pen.attr & ~CELL_BG_MASK) | (mapped() << CELL_BG_SHIFT);
            term->pen.default_attr = (term->pen.default_attr & ~CELL_BG_MASK) | (mapped() << CELL_BG_SHIFT);
            terminal_update_erase_cell(term);
        }
        break;
    case 'L':
        // A parameter of 0 turns erasing with the background on, and any other turns it off. The
        // erase cell is rebuilt at once to match.
        term->pen.erase_with_background = p1 == 0;
        terminal_update_erase_cell(term);
        break;
    case 'c':
        if (p1 == 0) {
            // Hiding leaves large_cursor alone, and parameters above 2 are ignored.
            term->modes.cursor_visible = 0;
        } else if (p1 == 1 || p1 == 2) {
            term->modes.cursor_visible = 1;
            term->modes.large_cursor = p1 == 2;
        }
        break;
    default:
        break;
    }
    terminal_display_changed(term);
}

namespace {

// Window operations of CSI t (xterm's numbers); from 24 on the number is a
// page height (DECSLPP).
enum : int32_t {
    WINDOW_RESTORE = 1,
    WINDOW_MINIMISE = 2,
    WINDOW_MOVE = 3,
    WINDOW_RAISE = 5,
    WINDOW_LOWER = 6,
    WINDOW_REFRESH = 7,
    WINDOW_RESIZE = 8,  // in characters
    WINDOW_MAXIMISE = 9,
    REPORT_WINDOW_STATE = 11,
    REPORT_WINDOW_POSITION = 13,
    REPORT_WINDOW_PIXELS = 14,
    REPORT_TEXT_SIZE = 18,
    REPORT_ICON_TITLE = 20,
    REPORT_WINDOW_TITLE = 21,
    WINDOW_OPERATION_LAST = 23,
    PAGE_HEIGHT_FIRST = 24,
};

// The RemoteQTitleAction setting: what a title report holds.
enum : int32_t {
    TITLE_REPORT_EMPTY = 1,
    TITLE_REPORT_TITLE = 2,
};

// Which title frontend_current_title gives.
enum : int32_t {
    TITLE_OF_WINDOW = 0,
    TITLE_OF_ICON = 1,
};

void send_title_report(terminal_state* term, const char* frame, int32_t which)
{
    int32_t action = term->config.RemoteQTitleAction;
    if (action != TITLE_REPORT_EMPTY && action != TITLE_REPORT_TITLE)
        return;
    terminal_send_reply(term, frame, 3);
    if (action == TITLE_REPORT_TITLE) {
        // The title was set by the host or the user; typed back to the host it
        // must not carry a control character that could end the report early
        // or act as input.
        std::string title = frontend_current_title(which);
        // The filter works in place and may shorten the text, so its result is the length to send
        // and not title.size().
        int32_t length = terminal_filter_controls(title.data(), static_cast<int32_t>(title.size()), true);
        terminal_send_reply(term, title.data(), length);
    }
    terminal_send_reply(term, "\033\\", 2);
}

// The reports of CSI t: the window's state, position and size.
void send_window_report(terminal_state* term, int32_t operation)
{
    char reply[64];
    int n = 0;
    switch (operation) {
    case REPORT_WINDOW_STATE:
        // Both replies are four bytes long, which lets one length serve either.
        terminal_send_reply(term, frontend_is_minimised() ? "\033[2t" : "\033[1t", 4);
        return;
    case REPORT_WINDOW_POSITION: {
        int32_t x, y;
        frontend_window_position(&x, &y);
        n = std::snprintf(reply, sizeof(reply), "\033[3;%d;%dt", x, y);
        break;
    }
    case REPORT_WINDOW_PIXELS: {
        int32_t width, height;
        frontend_window_pixel_size(&width, &height);
        // Height comes before width here, and rows before columns in the text size: 24 rows of 80
        // give 8;24;80.
        n = std::snprintf(reply, sizeof(reply), "\033[4;%d;%dt", height, width);
        break;
    }
    case REPORT_TEXT_SIZE:
        n = std::snprintf(reply, sizeof(reply), "\033[8;%d;%dt", term->rows, term->cols);
        break;
    case REPORT_ICON_TITLE:
        send_title_report(term, "\033]L", TITLE_OF_ICON);
        return;
    case REPORT_WINDOW_TITLE:
        send_title_report(term, "\033]l", TITLE_OF_WINDOW);
        return;
    default:
        return;
    }
    terminal_send_reply(term, reply, n);
}

}  // namespace

void terminal_csi_window(terminal_state* term)
{
    const int32_t count = std::min(term->parser.csi_arg_count, CSI_ARGS_MAX);
    const int32_t p1 = term->parser.csi_args[0];
    const int32_t p2 = csi_arg(term, 1), p3 = csi_arg(term, 2);
    const bool resizable = !term->config.NoRemoteResize;

    // A lone parameter of 0 or at least 24 is a page height: 36 asks for 36 rows at the present
    // width, and 0 asks for 24.
    if (count == 1 && (p1 == 0 || p1 >= PAGE_HEIGHT_FIRST)) {
        if (compat(term, COMPAT_DECSCPP)) {
            if (resizable)
                frontend_accept_host_resize(term->cols, p1 ? p1 : PAGE_HEIGHT_FIRST);
            // The selection is dropped even when NoRemoteResize keeps the size as it was.
            terminal_deselect(term);
        }
        return;
    }
    // A page height with further parameters also ends here, as do all operations when the
    // compatibility level lacks both bits of COMPAT_XTERM.
    if (p1 < WINDOW_RESTORE || p1 > WINDOW_OPERATION_LAST || !compat(term, COMPAT_XTERM))
        return;
    switch (p1) {
    case WINDOW_RESTORE:
        frontend_minimise_or_restore(0);
        break;
    case WINDOW_MINIMISE:
        frontend_minimise_or_restore(1);
        break;
    case WINDOW_MOVE:
        // NoRemoteResize bars moving the window as well as resizing it, and both need all three
        // parameters.
        if (count >= 3 && resizable)
            frontend_position_window(p2, p3);
        break;
    case WINDOW_RAISE:
        frontend_raise_or_lower(1);
        break;
    case WINDOW_LOWER:
        frontend_raise_or_lower(0);
        break;
    case WINDOW_REFRESH:
        frontend_repaint_window();
        break;
    case WINDOW_RESIZE:
        if (count >= 3 && resizable)
            frontend_accept_host_resize(p3 ? p3 : term->config.TermWidth, p2 ? p2 : term->config.TermHeight);
        break;
    case WINDOW_MAXIMISE:
        if (count >= 2)
            frontend_maximise_or_restore(p2 != 0);
        break;
    default:
        // Numbers without a case above go to the reports, which stay silent for those they don't
        // know.
        send_window_report(term, p1);
        break;
    }
}
