// The session window's key translation on Win32.
//
// The key messages are posted copies from the view's thread, and the session
// thread never sees the user's keyboard itself, so its own key-state table
// and layout are of no use. The view therefore carries the user's state at
// the key in the high bits of the forwarded wParam (VIEW_KEY_* of the
// exchange block): Shift, Ctrl, both Alt keys, Num Lock and Caps Lock, exact
// for each key whatever the timing of the two threads; its mouse messages
// carry the same, and the latest of them is kept for the Alt key of mouse
// reports and of a resize. A key without those bits comes from this thread's
// own input (the session window shown) and takes this thread's key state.
// The session thread never attaches to the view thread's input to read its
// state: under Wine an attach clears the keys held down at that moment, so
// a key typed while Shift was held went out unshifted after a click. The
// layout is always the view thread's. The Alt, extended, repeat and key-up
// flags come from the message's lParam in either case.
#include <windows.h>

#include <cstring>

#include <cstdlib>

#include "foundation/backend.h"
#include "foundation/config/charsets.h"
#include "session/clipboard_win32.h"
#include "session/engine_win32.h"
#include "session/keys.h"
#include "session/keys_win32.h"
#include "session/mouse_win32.h"
#include "session/session_exchange.h"
#include "session/window_ops_win32.h"
#include "session/window_win32.h"
#include "terminal/ldisc.h"
#include "terminal/paste.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"

namespace {

DWORD view_thread()
{
    const SessionExchange* exchange = session_core().exchange;
    if (!exchange || !exchange->view_hwnd)
        return 0;
    return GetWindowThreadProcessId(static_cast<HWND>(exchange->view_hwnd), nullptr);
}

int32_t system_translate(void*, int32_t vk, uint32_t scan, const uint8_t* keystate, uint16_t chars[3])
{
    HKL layout = GetKeyboardLayout(view_thread());
    WORD out[2] = {};
    // Alt without Ctrl changes no character (the translation sends ESC for
    // it itself); some layouts answer nothing at all while Alt is down.
    BYTE state[256];
    std::memcpy(state, keystate, sizeof state);
    if (!(state[VK_CONTROL] & 0x80))
        state[VK_MENU] = state[VK_LMENU] = state[VK_RMENU] = 0;
    int r = ToAsciiEx(UINT(vk), UINT(scan), state, out, 0, layout);
    if (r > 0) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(out);
        for (int i = 0; i < r && i < 3; i++)
            chars[i] = bytes[i];
    }
    return r;
}

int32_t cursor_key(void*, char* out, char key, int32_t shift_state)
{
    terminal_state* term = session_core().term;
    if (!term)
        return 0;
    return terminal_cursor_key_sequence(out, term, key, shift_state);
}

void scroll(void*, int32_t code)
{
    SendMessageA(session_window().window, WM_VSCROLL, WPARAM(code), 0);
}

void show_selection_end(void*, int32_t which)
{
    if (terminal_state* term = session_core().term)
        terminal_show_selection_end(term, which);
}

void paste(void*)
{
    session_start_clipboard_fetch();
}

void system_menu(void*)
{
    SendMessageA(session_window().window, WM_SYSCOMMAND, SC_KEYMENU, 0);
}

void full_screen(void*)
{
    flip_full_screen();
}

void toggle_app_keypad(void*)
{
    if (terminal_state* term = session_core().term)
        terminal_toggle_app_keypad(term);
}

void send_break(void*)
{
    const session_connection_state& c = session_connection();
    if (c.backend && c.backend_instance)
        c.backend->special_command(c.backend_instance, SPECIAL_BREAK);
}

void key_pressed(void*)
{
    if (terminal_state* term = session_core().term)
        terminal_key_pressed(term);
}

void paste_discard(void*)
{
    if (terminal_state* term = session_core().term)
        terminal_paste_discard(term);
}

void send_codepage(void*, const char* bytes, int32_t length)
{
    if (line_discipline* ldisc = session_connection().ldisc)
        line_discipline_send_codepage(ldisc, session_keyboard().codepage, bytes, length, 1);
}

void send_utf16(void*, const uint16_t* units, int32_t count)
{
    if (line_discipline* ldisc = session_connection().ldisc)
        line_discipline_send_utf16(ldisc, reinterpret_cast<const wchar_t*>(units), count, 1);
}

void error_beep(void*)
{
    MessageBeep(MB_ICONHAND);
}

void hide_pointer(void*)
{
    session_show_pointer(false);
}

const key_services services = {
    nullptr,       system_translate,  cursor_key, scroll,        show_selection_end, paste,
    system_menu,   full_screen,       toggle_app_keypad,         send_break,         key_pressed,
    paste_discard, send_codepage,     send_utf16, error_beep,    hide_pointer,
};

void keystate_from_view_bits(uint32_t bits, uint8_t table[256])
{
    std::memset(table, 0, 256);
    if (bits & VIEW_KEY_SHIFT)
        table[VK_SHIFT] = table[VK_LSHIFT] = 0x80;
    if (bits & VIEW_KEY_CONTROL)
        table[VK_CONTROL] = table[VK_LCONTROL] = 0x80;
    if (bits & (VIEW_KEY_LEFT_ALT | VIEW_KEY_RIGHT_ALT))
        table[VK_MENU] = 0x80;
    if (bits & VIEW_KEY_LEFT_ALT)
        table[VK_LMENU] = 0x80;
    if (bits & VIEW_KEY_RIGHT_ALT)
        table[VK_RMENU] = 0x80;
    if (bits & VIEW_KEY_NUM_LOCK_ON)
        table[VK_NUMLOCK] = 1;
    if (bits & VIEW_KEY_CAPS_LOCK_ON)
        table[VK_CAPITAL] = 1;
}

}  // namespace

void session_set_keyboard_codepage(HKL layout)
{
    char text[20] = {};
    GetLocaleInfoA(MAKELCID(LOWORD(reinterpret_cast<uintptr_t>(layout)), SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE,
                   text, sizeof text);
    session_keyboard().codepage = std::atoi(text);
}

void session_note_view_keys(WPARAM wparam)
{
    const uint32_t bits = uint32_t(wparam);
    session_keyboard().view_keys = (bits & VIEW_KEY_STATE_PRESENT) ? bits & ~uint32_t(0xFFFF) : 0;
}

bool alt_key_down()
{
    const uint32_t bits = session_keyboard().view_keys;
    if (bits & VIEW_KEY_STATE_PRESENT)
        return (bits & (VIEW_KEY_LEFT_ALT | VIEW_KEY_RIGHT_ALT)) != 0;
    return (GetKeyState(VK_MENU) & 0x8000) != 0 || (GetKeyState(VK_RMENU) & 0x8000) != 0;
}

int session_translate_key(UINT msg, WPARAM wparam, LPARAM lparam, char* output, int size)
{
    if (size < KEY_OUTPUT_SIZE)
        return 0;
    const session_core_state& s = session_core();
    uint8_t keystate[256];
    session_note_view_keys(wparam);
    const bool carried = (uint64_t(wparam) & VIEW_KEY_STATE_PRESENT) != 0;
    if (carried)
        keystate_from_view_bits(uint32_t(wparam), keystate);
    else if (!GetKeyboardState(keystate))
        std::memset(keystate, 0, sizeof keystate);
    wparam &= 0xFFFF;
    const uint8_t numlock_before = keystate[VK_NUMLOCK];

    key_terminal_modes modes{};
    if (const terminal_state* term = s.term) {
        modes.app_keypad = terminal_app_keypad(term);
        modes.vt52_mode = terminal_vt52_mode(term);
        modes.no_auto_repeat = terminal_no_auto_repeat(term);
        modes.newline_mode = terminal_newline_mode(term);
        modes.wide_alt_numpad =
            terminal_utf8_mode(term) || session_charsets.line_codepage == CHARSET_UTF8 || session_charsets.dbcs_font;
    }
    int32_t message = msg == WM_KEYDOWN ? KEY_MSG_DOWN : msg == WM_KEYUP ? KEY_MSG_UP
                      : msg == WM_SYSKEYDOWN ? KEY_MSG_SYSDOWN : KEY_MSG_SYSUP;
    int32_t r = key_translate(session_keyboard().translation, s.config, modes, services, message, int32_t(wparam),
                              uint32_t(lparam), keystate, output);
    if (!carried && keystate[VK_NUMLOCK] != numlock_before) {
        BYTE live[256];
        if (GetKeyboardState(live)) {
            live[VK_NUMLOCK] = keystate[VK_NUMLOCK];
            SetKeyboardState(live);
        }
    }
    return r;
}
