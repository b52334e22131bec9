// The hidden session window's procedure: the copies of the view's input, the
// session commands, socket notices, the timer, and the shell's requests.
#include "session/window_win32.h"

#include <imm.h>

#include <optional>
#include <vector>

#include "crypto/entropy.h"
#include "network/net.h"
#include "session/commands_win32.h"
#include "session/draw_win32.h"
#include "session/engine_win32.h"
#include "session/fonts_win32.h"
#include "session/frontend_win32.h"
#include "session/keys_win32.h"
#include "session/logging_win32.h"
#include "session/menus_win32.h"
#include "session/modal_win32.h"
#include "session/mouse_win32.h"
#include "session/palette_win32.h"
#include "session/session_exchange_win32.h"
#include "terminal/display.h"
#include "terminal/ldisc.h"
#include "terminal/paste.h"
#include "terminal/terminal.h"

namespace {

// What a message's handler answers; nothing: the default procedure answers.
using answer = std::optional<LRESULT>;

void note_key_and_send(const char* bytes, int length, int codepage)
{
    terminal_key_pressed(session_core().term);
    if (line_discipline* ldisc = session_connection().ldisc)
        line_discipline_send_codepage(ldisc, codepage, bytes, length, 1);
}

// A modal loop of this thread (a message box) translates the forwarded key
// messages it dispatches, so characters of a key that is translated here
// would arrive a second time as WM_CHAR: they are taken out of the queue.
void drop_translated_characters(HWND window, LPARAM key_lparam)
{
    std::vector<MSG> others;
    MSG m;
    while (PeekMessageA(&m, window, WM_CHAR, WM_SYSDEADCHAR, PM_REMOVE)) {
        if (((m.lParam ^ key_lparam) & 0x00FF0000) != 0)
            others.push_back(m);
    }
    for (const MSG& other : others)
        PostMessageA(window, other.message, other.wParam, other.lParam);
}

LRESULT on_key(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    noise_event_sample(uint32_t(lparam));
    // The view's keyboard state in the high bits is for the translation
    // only; the platform's own handling wants the plain key.
    const WPARAM plain = wparam & 0xFFFF;
    if (plain == VK_PROCESSKEY) {
        if (msg == WM_KEYDOWN) {
            MSG copy{window, msg, plain, LPARAM(lparam & ~(1 << 13)), 0, {}};
            TranslateMessage(&copy);
            return 0;
        }
        return DefWindowProcA(window, msg, plain, lparam);
    }
    drop_translated_characters(window, lparam);
    char buffer[128];
    int length = session_translate_key(msg, wparam, lparam, buffer, sizeof buffer);
    if (length == -1) {
        // What the system does with Alt and F10 itself (a menu, Alt+F4's
        // close) is the frame's, where the view leaves the keys that the
        // settings give to the window; on this hidden window it would open
        // a menu in a corner of the screen or end the session. (Alt let go
        // after another key comes as a plain key-up.)
        if (msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP || plain == VK_MENU || plain == VK_F10)
            return 0;
        return DefWindowProcA(window, msg, plain, lparam);
    }
    if (length != 0) {
        terminal_state* term = session_core().term;
        terminal_paste_discard(term);
        terminal_key_pressed(term);
        if (line_discipline* ldisc = session_connection().ldisc)
            line_discipline_send(ldisc, buffer, length, 1);
    }
    net_report_pending_errors();
    return 0;
}

// Keys, characters and the input method.
answer on_typing(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        return on_key(window, msg, wparam, lparam);
    case WM_CHAR:
    case WM_SYSCHAR: {
        char c = char(wparam & 0xFF);
        note_key_and_send(&c, 1, CP_ACP);
        return 0;
    }
    case WM_IME_CHAR: {
        char pair[2];
        int n = 0;
        if (wparam & 0xFF00)
            pair[n++] = char((wparam >> 8) & 0xFF);
        pair[n++] = char(wparam & 0xFF);
        note_key_and_send(pair, n, session_keyboard().codepage);
        return 0;
    }
    case WM_IME_STARTCOMPOSITION:
        if (HIMC context = ImmGetContext(window)) {
            ImmSetCompositionFontA(context, &session_fonts().base_font);
            ImmReleaseContext(window, context);
        }
        return std::nullopt;
    case WM_INPUTLANGCHANGE:
        session_set_keyboard_codepage(reinterpret_cast<HKL>(lparam));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void on_paint(HWND window)
{
    const session_window_state& w = session_window();
    const session_palette_state& p = session_palette();
    terminal_state* term = session_core().term;
    HideCaret(window);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (p.palette) {
        SelectPalette(dc, p.palette, TRUE);
        RealizePalette(dc);
    }
    const RECT& r = ps.rcPaint;
    if (term && w.cell_width > 0 && w.cell_height > 0) {
        terminal_repaint_rect(term, dc, (r.left - w.margin_left) / w.cell_width,
                              (r.top - w.margin_top) / w.cell_height, (r.right - w.margin_left - 1) / w.cell_width,
                              (r.bottom - w.margin_top - 1) / w.cell_height, !terminal_update_pending(term));
        int text_right = w.margin_left + w.cell_width * terminal_cols(term);
        int text_bottom = w.margin_top + w.cell_height * terminal_rows(term);
        if (ps.fErase || r.left < w.margin_left || r.top < w.margin_top || r.right >= text_right ||
            r.bottom >= text_bottom) {
            HBRUSH brush = CreateSolidBrush(p.colours[COLOUR_DEFAULT_BG]);
            HRGN border = CreateRectRgnIndirect(&r);
            HRGN text = CreateRectRgn(w.margin_left, w.margin_top, text_right, text_bottom);
            CombineRgn(border, border, text, RGN_DIFF);
            FillRgn(dc, border, brush);
            DeleteObject(text);
            DeleteObject(border);
            DeleteObject(brush);
        }
    }
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SelectObject(dc, GetStockObject(WHITE_PEN));
    EndPaint(window, &ps);
    ShowCaret(window);
}

// The focus, and with it the caret and the bell's flashing.
answer on_focus(HWND window, UINT msg)
{
    session_window_state& w = session_window();
    terminal_state* term = session_core().term;
    if (msg == WM_SETFOCUS) {
        terminal_focus_changed(term, true);
        if (w.caret_bitmap) {
            CreateCaret(window, w.caret_bitmap, w.cell_width, w.cell_height);
            ShowCaret(window);
        }
        flash_window(flash_step::stop);
    } else {
        session_show_pointer(true);
        DestroyCaret();
        w.caret_x = w.caret_y = -1;
        terminal_update_display(term);
    }
    return std::nullopt;
}

// The system's colours and the palette of a palette display.
answer on_colours(HWND window, UINT msg, WPARAM wparam)
{
    const bool has_palette = session_palette().palette != nullptr;
    switch (msg) {
    case WM_SYSCOLORCHANGE:
        if (session_core().config.UseSystemColours) {
            palette_use_system_colours();
            palette_create();
            terminal_mark_all_stale(session_core().term);
        }
        return std::nullopt;
    case WM_QUERYNEWPALETTE:
        if (!has_palette)
            return 0;
        session_palette_realise();
        return 1;
    case WM_PALETTECHANGED:
        if (reinterpret_cast<HWND>(wparam) != window && has_palette)
            session_palette_realise();
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void on_close(HWND window)
{
    if (session_core().config.WarnOnClose && !session_connection().closed) {
        if (session_message_box(window, "Are you sure you want to close this session?",
                                std::string(appname) + " Exit Confirmation", MB_OKCANCEL | MB_ICONEXCLAMATION) !=
            IDOK)
            return;
    }
    // The window stays: the view still posts to it, and the end of the view
    // must reach this thread. Closing only closes the session, as destroying
    // the window would.
    PostQuitMessage(0);
}

void on_vscroll(WPARAM wparam)
{
    terminal_state* term = session_core().term;
    switch (LOWORD(wparam)) {
    case SB_LINEUP: terminal_scroll_view(term, 0, -1); break;
    case SB_LINEDOWN: terminal_scroll_view(term, 0, +1); break;
    case SB_PAGEUP: terminal_scroll_view(term, 0, -terminal_rows(term) / 2); break;
    case SB_PAGEDOWN: terminal_scroll_view(term, 0, +terminal_rows(term) / 2); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: terminal_scroll_view(term, 1, HIWORD(wparam)); break;
    case SB_TOP: terminal_scroll_view(term, 1, 0); break;
    case SB_BOTTOM: terminal_scroll_view(term, -1, 0); break;
    default: break;
    }
}

// The automation's logging requests.
answer on_script_logging(UINT msg)
{
    switch (msg) {
    case WM_SCRIPT_SET_LOG: {
        session_config& c = session_core().config;
        int32_t saved = c.LogType;
        c.LogType = LOGTYPE_ASCII;
        session_apply_log_file_name();
        c.LogType = saved;
        return 0;
    }
    case WM_SCRIPT_LOG_ON:
        start_session_logging();
        return 0;
    case WM_SCRIPT_LOG_OFF:
        stop_session_logging();
        return 0;
    default:
        return std::nullopt;
    }
}

void on_view_gone()
{
    session_core().view_gone = true;
    session_end_modal_windows();
    session_engine_shutdown();
}

answer on_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_DESTROY:
        session_show_pointer(true);
        PostQuitMessage(0);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        return on_focus(window, msg);
    case WM_PAINT:
        on_paint(window);
        return 0;
    case WM_CLOSE:
        session_show_pointer(true);
        on_close(window);
        return 0;
    case WM_SYSCOLORCHANGE:
    case WM_QUERYNEWPALETTE:
    case WM_PALETTECHANGED:
        return on_colours(window, msg, wparam);
    case WM_TIMER:
        session_timer_fired(window, wparam);
        return 0;
    case WM_VSCROLL:
        on_vscroll(wparam);
        return std::nullopt;
    case WM_INITMENUPOPUP:
        if (session_menus_popup(reinterpret_cast<HMENU>(wparam)))
            return 0;
        return std::nullopt;
    case WM_SOCKET_EVENT:
        session_handle_socket_message(wparam, lparam);
        return 0;
    case WM_SESSION_VIEW_GONE:
        on_view_gone();
        return 0;
    default:
        if (answer typed = on_typing(window, msg, wparam, lparam))
            return typed;
        return on_script_logging(msg);
    }
}

LRESULT window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (!session_running())
        return DefWindowProcA(window, msg, wparam, lparam);
    if (!session_core().term && msg != WM_SESSION_VIEW_GONE)
        return DefWindowProcA(window, msg, wparam, lparam);
    if (LRESULT handled = 0; session_dispatch_message(window, msg, wparam, lparam, &handled))
        return handled;
    if (answer handled = on_message(window, msg, wparam, lparam))
        return *handled;
    return DefWindowProcA(window, msg, wparam, lparam);
}

}  // namespace

LRESULT CALLBACK session_window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    return fatal_guard_boundary([&] { return window_proc(window, msg, wparam, lparam); }, LRESULT(0));
}
