/*
 * Gives the runner its access to a live session: the cursor's position, the cursor row as UTF-8
 * text, and typing through the line discipline. The context pointer is the binding, whose members
 * point at the session's own variables, so a null terminal or line discipline is noticed at the
 * call and answered with zeros, -1 or no action. Only the row reader holds a resource, a screen
 * line that it releases before it returns.
 */
#include "session/minilang_terminal.h"

#include "foundation/frontend.h"
#include "terminal/ldisc.h"
#include "terminal/screen_line.h"
#include "terminal/terminal.h"

// Cuts a paged character to its low byte, then encodes the number as UTF-8 by range: one byte
// below 0x80, two below 0x800, three below 0x10000, else four. So 0xE9 gives 0xC0 | 3 = 0xC3, then
// 0x80 | 0x29 = 0xA9.
int32_t script_append_cell_char(uint32_t chr, char* out, int32_t length, int32_t size)
{
    // A character of one of the session's character pages stands for its byte.
    if (char_is_paged(chr) || (chr & PAGE_MASK) == PAGE_OEM || (chr & PAGE_MASK) == PAGE_ANSI)
        chr &= 0xFF;
    // A NUL would end the text early, so an empty cell reads as a blank.
    if (chr == 0)
        chr = ' ';
    char bytes[4];
    int32_t n;
    if (chr < 0x80) {
        bytes[0] = char(chr);
        n = 1;
    } else if (chr < 0x800) {
        bytes[0] = char(0xC0 | (chr >> 6));
        bytes[1] = char(0x80 | (chr & 0x3F));
        n = 2;
    } else if (chr < 0x10000) {
        bytes[0] = char(0xE0 | (chr >> 12));
        bytes[1] = char(0x80 | ((chr >> 6) & 0x3F));
        bytes[2] = char(0x80 | (chr & 0x3F));
        n = 3;
    } else {
        if (chr > 0x10FFFF)
            chr = 0xFFFD;
        bytes[0] = char(0xF0 | (chr >> 18));
        bytes[1] = char(0x80 | ((chr >> 12) & 0x3F));
        bytes[2] = char(0x80 | ((chr >> 6) & 0x3F));
        bytes[3] = char(0x80 | (chr & 0x3F));
        n = 4;
    }
    // The bytes and the NUL must both fit, hence >=. A character that does not fit is dropped
    // whole, so no sequence is cut in half: with size 8 and length 6, two bytes are refused but
    // one is taken.
    if (length + n >= size)
        return length;
    for (int32_t i = 0; i < n; i++)
        out[length++] = bytes[i];
    out[length] = 0;
    return length;
}

namespace {

const script_terminal_binding& binding_of(void* context)
{
    return *static_cast<const script_terminal_binding*>(context);
}

void host_cursor(void* context, int32_t* row, int32_t* col)
{
    terminal_state* term = *binding_of(context).term;
    *row = term ? terminal_cursor_position(term).row : 0;
    *col = term ? terminal_cursor_position(term).col : 0;
}

int32_t host_row_text(void* context, int32_t from_col, char* out, int32_t size)
{
    out[0] = 0;
    terminal_state* term = *binding_of(context).term;
    if (!term)
        return -1;
    screen_line* line = terminal_line_at(term, terminal_cursor_position(term).row, __LINE__, true);
    if (!line)
        return -1;
    int32_t length = 0;
    const int32_t columns = line->cols < SCRIPT_PROMPT_SIZE - 1 ? line->cols : SCRIPT_PROMPT_SIZE - 1;
    for (int32_t c = from_col < 0 ? 0 : from_col; c < columns; c++) {
        uint32_t chr = line->cells[c].chr;
        // The right half of a wide character carries no text; its left cell has already given the
        // character.
        if (chr == CHAR_WIDE_RIGHT)
            continue;
        length = script_append_cell_char(chr, out, length, size);
    }
    // Read before the release, because the line must not be touched after it.
    int32_t serial = line->serial;
    screen_line_release(line);
    return serial;
}

bool host_can_type(void* context)
{
    return *binding_of(context).ldisc != nullptr;
}

void host_type_char(void* context, char c)
{
    const script_terminal_binding& b = binding_of(context);
    line_discipline* ldisc = *b.ldisc;
    if (!ldisc)
        return;
    // As a key code, like the keyboard's Return: with local line editing a
    // plain CR byte would only join the line being edited.
    if (c == '\r')
        line_discipline_send(ldisc, "\r", -1, 1);
    else
        line_discipline_send_codepage(ldisc, *b.keyboard_codepage, &c, 1, 1);
}

void host_event_log(void*, const char* text)
{
    frontend_event_log_add(text);
}

}  // namespace

script_host script_terminal_host(const script_terminal_binding* binding)
{
    return script_host{const_cast<script_terminal_binding*>(binding), host_cursor, host_row_text, host_can_type,
                       host_type_char, host_event_log};
}
