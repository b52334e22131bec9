#include "session/window_ops_win32.h"

#include "session/session_exchange.h"
#include "session/engine_win32.h"

namespace {

thread_local bool fullscreen_on_maximise = false;

void check_full_screen_item(bool on)
{
    session_globals& g = sg();
    for (HMENU menu : g.session_menus)
        if (menu)
            CheckMenuItem(menu, SESSION_CMD_FULL_SCREEN, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

}  // namespace

void session_minimise_or_restore(int32_t minimise)
{
    HWND w = sg().window;
    if (!w)
        return;
    if (IsIconic(w) && !minimise) {
        // A window that was never shown has nothing to restore.
        if (IsWindowVisible(w))
            ShowWindow(w, SW_RESTORE);
    } else if (!IsIconic(w) && minimise) {
        ShowWindow(w, SW_MINIMIZE);
    }
}

void session_maximise_or_restore(int32_t maximise)
{
    HWND w = sg().window;
    if (!w)
        return;
    if (IsZoomed(w) && !maximise) {
        if (IsWindowVisible(w))
            ShowWindow(w, SW_RESTORE);
    } else if (!IsZoomed(w) && maximise) {
        ShowWindow(w, SW_MAXIMIZE);
    }
}

void session_position_window(int32_t x, int32_t y)
{
    session_globals& g = sg();
    if (!g.window || g.config.LockSize == 1 || g.config.LockSize == 2 || IsZoomed(g.window))
        return;
    SetWindowPos(g.window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void session_raise_or_lower(int32_t raise)
{
    session_globals& g = sg();
    if (!g.window || g.config.AlwaysOnTop)
        return;
    SetWindowPos(g.window, raise ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void session_repaint_window()
{
    if (sg().window)
        InvalidateRect(sg().window, nullptr, TRUE);
}

int32_t session_is_minimised()
{
    return sg().window && IsIconic(sg().window) ? 1 : 0;
}

void session_window_position(int32_t* x, int32_t* y)
{
    RECT r{};
    if (sg().window)
        GetWindowRect(sg().window, &r);
    *x = r.left;
    *y = r.top;
}

void session_window_pixel_size(int32_t* width, int32_t* height)
{
    RECT r{};
    if (sg().window)
        GetWindowRect(sg().window, &r);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

int32_t session_is_full_screen()
{
    HWND w = sg().window;
    if (!w || !IsZoomed(w))
        return 0;
    return (GetWindowLongA(w, GWL_STYLE) & WS_CAPTION) == 0 ? 1 : 0;
}

int32_t session_monitor_rect(RECT* rect)
{
    HMONITOR monitor = MonitorFromWindow(sg().window, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info)) {
        SetRect(rect, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        return 1;
    }
    *rect = info.rcMonitor;
    return 1;
}

void make_full_screen()
{
    session_globals& g = sg();
    if (!g.window || session_is_full_screen())
        return;
    LONG style = GetWindowLongA(g.window, GWL_STYLE);
    style &= ~(WS_CAPTION | WS_BORDER | WS_THICKFRAME);
    if (g.config.ScrollBarFullScreen)
        style |= WS_VSCROLL;
    else
        style &= ~WS_VSCROLL;
    SetWindowLongA(g.window, GWL_STYLE, style);
    RECT r;
    session_monitor_rect(&r);
    SetWindowPos(g.window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
    session_window_relayout(0);
    check_full_screen_item(true);
}

void clear_full_screen()
{
    session_globals& g = sg();
    if (!g.window)
        return;
    LONG old_style = GetWindowLongA(g.window, GWL_STYLE);
    LONG style = old_style | WS_CAPTION;
    if (g.config.LockSize == 1)
        style &= ~WS_THICKFRAME;
    else
        style |= WS_THICKFRAME;
    if (g.config.ScrollBar)
        style |= WS_VSCROLL;
    else
        style &= ~WS_VSCROLL;
    if (style != old_style) {
        SetWindowLongA(g.window, GWL_STYLE, style);
        SetWindowPos(g.window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    check_full_screen_item(false);
}

void flip_full_screen()
{
    session_globals& g = sg();
    if (!g.window)
        return;
    if (session_is_full_screen()) {
        ShowWindow(g.window, SW_RESTORE);
    } else if (IsZoomed(g.window)) {
        make_full_screen();
    } else {
        SendMessageA(g.window, WM_SESSION_FULLSCREEN_ON_MAXIMISE, 0, 0);
        ShowWindow(g.window, SW_MAXIMIZE);
    }
}

void session_arm_fullscreen_on_maximise()
{
    fullscreen_on_maximise = true;
}

bool session_take_fullscreen_on_maximise()
{
    bool armed = fullscreen_on_maximise;
    fullscreen_on_maximise = false;
    return armed;
}
