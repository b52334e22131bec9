// The hidden session window's procedure: the copies of the view's input, the
// session commands, socket notices, the timer, and the shell's requests.
#include <windows.h>
#include <imm.h>

#include <vector>

#include "session/session_exchange_win32.h"
#include "foundation/timers.h"
#include "crypto/entropy.h"
#include "network/net.h"
#include "session/commands_win32.h"
#include "session/engine_win32.h"
#include "terminal/display.h"
#include "terminal/ldisc.h"
#include "terminal/paste.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"

namespace {

void note_key_and_send(const char* bytes, int length, int codepage)
{
    session_globals& g = sg();
    terminal_key_pressed(g.term);
    if (g.ldisc)
        line_discipline_send_codepage(g.ldisc, codepage, bytes, length, 1);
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
    session_globals& g = sg();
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
    if (length == -1)
        return DefWindowProcA(window, msg, plain, lparam);
    if (length != 0) {
        terminal_paste_discard(g.term);
        terminal_key_pressed(g.term);
        if (g.ldisc)
            line_discipline_send(g.ldisc, buffer, length, 1);
    }
    net_report_pending_errors();
    return 0;
}

void on_paint(HWND window)
{
    session_globals& g = sg();
    HideCaret(window);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (g.palette) {
        SelectPalette(dc, g.palette, TRUE);
        RealizePalette(dc);
    }
    const RECT& r = ps.rcPaint;
    if (g.term && g.cell_width > 0 && g.cell_height > 0) {
        terminal_repaint_rect(g.term, dc, (r.left - g.margin_left) / g.cell_width,
                              (r.top - g.margin_top) / g.cell_height, (r.right - g.margin_left - 1) / g.cell_width,
                              (r.bottom - g.margin_top - 1) / g.cell_height, !terminal_update_pending(g.term));
        int text_right = g.margin_left + g.cell_width * terminal_cols(g.term);
        int text_bottom = g.margin_top + g.cell_height * terminal_rows(g.term);
        if (ps.fErase || r.left < g.margin_left || r.top < g.margin_top || r.right >= text_right ||
            r.bottom >= text_bottom) {
            HBRUSH brush = CreateSolidBrush(g.colours[COLOUR_DEFAULT_BG]);
            HRGN border = CreateRectRgnIndirect(&r);
            HRGN text = CreateRectRgn(g.margin_left, g.margin_top, text_right, text_bottom);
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

void on_close(HWND window)
{
    session_globals& g = sg();
    if (g.config.WarnOnClose && !g.session_closed) {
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
    session_globals& g = sg();
    switch (LOWORD(wparam)) {
    case SB_LINEUP: terminal_scroll_view(g.term, 0, -1); break;
    case SB_LINEDOWN: terminal_scroll_view(g.term, 0, +1); break;
    case SB_PAGEUP: terminal_scroll_view(g.term, 0, -terminal_rows(g.term) / 2); break;
    case SB_PAGEDOWN: terminal_scroll_view(g.term, 0, +terminal_rows(g.term) / 2); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: terminal_scroll_view(g.term, 1, HIWORD(wparam)); break;
    case SB_TOP: terminal_scroll_view(g.term, 1, 0); break;
    case SB_BOTTOM: terminal_scroll_view(g.term, -1, 0); break;
    default: break;
    }
}

void on_timer(HWND window, WPARAM id)
{
    session_globals& g = sg();
    if (id != SCHEDULER_TIMER_ID)
        return;
    KillTimer(window, SCHEDULER_TIMER_ID);
    uint32_t next = 0;
    if (timer_run_due(g.timer_next_tick, &next))
        session_schedule_wakeup(next);
}

void realise_palette(HWND window)
{
    session_globals& g = sg();
    if (HDC dc = session_begin_draw()) {
        if (RealizePalette(dc) > 0)
            UpdateColors(dc);
        session_end_draw(dc);
    }
}

// The commands the shell posts and those of the session menus that this
// part of the engine carries; the rest go to the default procedure.
bool on_command(UINT code, LPARAM lparam)
{
    session_globals& g = sg();
    if (code >= IDM_SPECIAL_MIN && code < IDM_SPECIAL_MAX) {
        session_special_command(code);
        return true;
    }
    switch (code & ~0xFu) {
    case SESSION_CMD_RESTART:
        session_restart();
        return true;
    case SESSION_CMD_CLEAR_SCROLLBACK:
        terminal_clear_scrollback(g.term);
        return true;
    case SESSION_CMD_RESET:
        terminal_reset(g.term, true);
        if (g.ldisc)
            line_discipline_send(g.ldisc, nullptr, 0, 0);
        return true;
    case SESSION_CMD_COPY_ALL:
        terminal_copy_whole_buffer(g.term);
        return true;
    case SESSION_CMD_PASTE:
        terminal_handle_mouse(g.term, MOUSE_PASTE, MOUSE_PASTE, MOUSE_CLICK, 0, 0, 0, 0, 0);
        return true;
    default:
        return false;
    }
}

void on_view_gone()
{
    session_globals& g = sg();
    g.view_gone = true;
    session_end_modal_windows();
    session_engine_shutdown();
}

LRESULT window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (!session_globals_exist())
        return DefWindowProcA(window, msg, wparam, lparam);
    session_globals& g = sg();
    if (!g.term && msg != WM_SESSION_VIEW_GONE)
        return DefWindowProcA(window, msg, wparam, lparam);
    if (LRESULT handled = 0; session_dispatch_message(window, msg, wparam, lparam, &handled))
        return handled;
    if (g.wheel_message && msg == g.wheel_message)
        return 0;
    switch (msg) {
    case WM_DESTROY:
        ShowCursor(TRUE);
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        if (wparam == SIZE_VIEW_REDRAW) {
            terminal_mark_all_stale(g.term);
            terminal_update_display(g.term);
            return 0;
        }
        if (wparam != SIZE_MINIMIZED)
            session_window_relayout(0);
        return 0;
    case WM_SETFOCUS:
        terminal_focus_changed(g.term, true);
        if (g.caret_bitmap) {
            CreateCaret(window, g.caret_bitmap, g.cell_width, g.cell_height);
            ShowCaret(window);
        }
        flash_window(0);
        break;
    case WM_KILLFOCUS:
        ShowCursor(TRUE);
        DestroyCaret();
        g.caret_x = g.caret_y = -1;
        terminal_update_display(g.term);
        break;
    case WM_PAINT:
        on_paint(window);
        return 0;
    case WM_CLOSE:
        ShowCursor(TRUE);
        on_close(window);
        return 0;
    case WM_SYSCOLORCHANGE:
        if (g.config.UseSystemColours) {
            palette_use_system_colours();
            palette_create();
            terminal_mark_all_stale(g.term);
        }
        break;
    case WM_INPUTLANGCHANGE:
        session_set_keyboard_codepage(reinterpret_cast<HKL>(lparam));
        break;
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
        note_key_and_send(pair, n, g.keyboard_codepage);
        return 0;
    }
    case WM_IME_STARTCOMPOSITION:
        if (HIMC context = ImmGetContext(window)) {
            ImmSetCompositionFontA(context, &g.base_font);
            ImmReleaseContext(window, context);
        }
        break;
    case WM_COMMAND:
    case WM_SYSCOMMAND:
        if (on_command(UINT(wparam), lparam))
            return 0;
        break;
    case WM_TIMER:
        on_timer(window, wparam);
        return 0;
    case WM_VSCROLL:
        on_vscroll(wparam);
        break;
    case WM_INITMENUPOPUP:
        if (reinterpret_cast<HMENU>(wparam) == g.saved_sessions_menu) {
            build_session_list(&g.saved_sessions, 0);
            build_session_list(&g.saved_sessions, 1);
            session_saved_sessions_menu();
            return 0;
        }
        break;
    case WM_DESTROYCLIPBOARD:
        if (!g.clipboard_hold)
            terminal_selection_lost(g.term);
        g.clipboard_hold = false;
        return 0;
    case WM_SESSION_HOLD_CLIPBOARD:
        g.clipboard_hold = wparam != 0;
        break;
    case WM_QUERYNEWPALETTE:
        if (!g.palette)
            return 0;
        realise_palette(window);
        return 1;
    case WM_PALETTECHANGED:
        if (reinterpret_cast<HWND>(wparam) != window && g.palette)
            realise_palette(window);
        break;
    case WM_SOCKET_EVENT:
        session_handle_socket_message(wparam, lparam);
        return 0;
    case WM_SCRIPT_GET_TEXT:
        terminal_copy_whole_buffer(g.term);
        g.exchange->text_copied.store(1, std::memory_order_release);
        return 0;
    case WM_SCRIPT_SET_LOG: {
        int32_t saved = g.config.LogType;
        g.config.LogType = 1;
        session_apply_log_file_name();
        g.config.LogType = saved;
        return 0;
    }
    case WM_SCRIPT_LOG_ON:
        start_session_logging();
        return 0;
    case WM_SCRIPT_LOG_OFF:
        stop_session_logging();
        return 0;
    case WM_SESSION_VIEW_GONE:
        on_view_gone();
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

}  // namespace

LRESULT CALLBACK session_window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    return fatal_guard_boundary([&] { return window_proc(window, msg, wparam, lparam); }, LRESULT(0));
}
