// The key translation of the session window, as far as this part of the
// engine carries it: the characters of printable keys and the editing keys a
// shell needs (Return, Backspace, Tab, Escape, the arrows). The forwarded key
// messages carry no keyboard state, so Shift and Ctrl are not seen here; the
// complete translation (modifiers, function keys, keypad modes, compose,
// dead keys) replaces this file.
#include <cstring>

#include "session/engine_win32.h"
#include "terminal/terminal.h"

int session_translate_key(UINT msg, WPARAM wparam, LPARAM, char* output, int size)
{
    if (msg != WM_KEYDOWN && msg != WM_SYSKEYDOWN)
        return msg == WM_KEYUP || msg == WM_SYSKEYUP ? 0 : -1;
    if (size < 8)
        return 0;
    session_globals& g = sg();
    switch (wparam) {
    case VK_RETURN:
        // The Return key, not a typed carriage return: the line discipline
        // ends an edited line on it.
        output[0] = '\r';
        output[1] = '\0';
        return -2;
    case VK_BACK: output[0] = g.config.BackspaceIsDelete ? 0x7F : 0x08; return 1;
    case VK_TAB: output[0] = '\t'; return 1;
    case VK_ESCAPE: output[0] = 0x1B; return 1;
    case VK_UP: case VK_DOWN: case VK_RIGHT: case VK_LEFT: {
        char key = wparam == VK_UP ? 'A' : wparam == VK_DOWN ? 'B' : wparam == VK_RIGHT ? 'C' : 'D';
        return terminal_cursor_key_sequence(output, g.term, key, 0);
    }
    default:
        break;
    }
    UINT ch = MapVirtualKeyA(UINT(wparam), MAPVK_VK_TO_CHAR) & 0x7FFF;
    if (ch < 0x20 || ch >= 0x7F)
        return 0;
    output[0] = char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return 1;
}
