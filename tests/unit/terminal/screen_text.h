// Cells as text for the tests: paged characters by their low byte, other
// characters as UTF-8, the right halves of wide characters left out.
#pragma once

#include <string>

#include "terminal/screen_line.h"

inline void append_cell_text(std::string& text, uint32_t c, bool mark_decode_errors)
{
    if (c == CHAR_WIDE_RIGHT)
        return;
    if (c == CHAR_DECODE_ERROR && mark_decode_errors)
        c = '?';
    else if (char_is_paged(c))
        c &= 0xFF;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}
