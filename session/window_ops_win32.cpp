/*
 * Carries out window requests on the session's window, looked up afresh in each call. Requests to
 * iconify, maximise, move or restack pass through a visibility check, while queries and full
 * screen use the window as it is. Full screen is not stored but read from the window's state and
 * style. Entering it from a normal window takes two steps: a flag is armed, then the maximise that
 * follows can take it.
 */
#include "session/window_ops_win32.h"

#include "session/engine_win32.h"
#include "session/menus_win32.h"
#include "session/session_exchange.h"
#include "session/sizing_win32.h"
#include "session/window_win32.h"

namespace {

HWND session_hwnd()
{
    return session_window().window;
}

// The session window the host's window operations would act on, or null.
// Shown inside its tab, the session has only a hidden window: iconifying,
// maximising, moving, raising or lowering that would show it on its own over
// the main window and take the keyboard from the view, so the host's requests
// are ignored there.
HWND window_for_host_ops()
{
    HWND w = session_hwnd();
    return w && IsWindowVisible(w) ? w : nullptr;
}

}  // namespace

void session_minimise_or_restore(bool minimise)
{
    HWND w = window_for_host_ops();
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

void session_maximise_or_restore(bool maximise)
{
    HWND w = window_for_host_ops();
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
    HWND w = window_for_host_ops();
    const int32_t lock = session_core().config.LockSize;
    // The position is left alone when the settings lock the size or only the font may change, and
    // while maximised.
    if (!w || lock == RESIZE_DISABLED || lock == RESIZE_FONT || IsZoomed(w))
        return;
    SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void session_raise_or_lower(bool raise)
{
    HWND w = window_for_host_ops();
    // Sending a topmost window to the bottom would strip its topmost status, so the setting wins
    // over the request.
    if (!w || session_core().config.AlwaysOnTop)
        return;
    SetWindowPos(w, raise ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void session_repaint_window()
{
    // The null check matters: InvalidateRect with a null window would repaint every window on the
    // screen.
    if (HWND w = session_hwnd())
        InvalidateRect(w, nullptr, TRUE);
}

bool session_is_minimised()
{
    HWND w = session_hwnd();
    return w && IsIconic(w);
}

void session_window_position(int32_t* x, int32_t* y)
{
    // Zeroed first, so that without a window the position comes out as 0, 0.
    RECT r{};
    if (HWND w = session_hwnd())
        GetWindowRect(w, &r);
    *x = r.left;
    *y = r.top;
}

void session_window_pixel_size(int32_t* width, int32_t* height)
{
    RECT r{};
    if (HWND w = session_hwnd())
        GetWindowRect(w, &r);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

bool session_is_full_screen()
{
    // Maximised alone is not enough: the caption must be gone too, which tells full screen from an
    // ordinary maximised window.
    HWND w = session_hwnd();
    if (!w || !IsZoomed(w))
        return false;
    return (GetWindowLongA(w, GWL_STYLE) & WS_CAPTION) == 0;
}

void session_monitor_rect(RECT* rect)
{
    HMONITOR monitor = MonitorFromWindow(session_hwnd(), MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    // GetMonitorInfo fails unless the size is set beforehand.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info)) {
        SetRect(rect, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        return;
    }
    *rect = info.rcMonitor;
}

void make_full_screen()
{
    HWND w = session_hwnd();
    // Does not maximise by itself; on a window that is not maximised, session_is_full_screen would
    // still answer false afterwards.
    if (!w || session_is_full_screen())
        return;
    LONG style = GetWindowLongA(w, GWL_STYLE);
    style &= ~(WS_CAPTION | WS_BORDER | WS_THICKFRAME);
    if (session_core().config.ScrollBarFullScreen)
        style |= WS_VSCROLL;
    else
        style &= ~WS_VSCROLL;
    SetWindowLongA(w, GWL_STYLE, style);
    RECT r;
    session_monitor_rect(&r);
    // SWP_FRAMECHANGED makes the system apply the new style, as it caches the frame's
    // measurements.
    SetWindowPos(w, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
    session_window_relayout(relayout_mode::recentre);
    session_menus_check_full_screen(true);
}

void clear_full_screen()
{
    HWND w = session_hwnd();
    if (!w)
        return;
    const session_config& c = session_core().config;
    LONG old_style = GetWindowLongA(w, GWL_STYLE);
    // WS_CAPTION includes WS_BORDER, so this brings back both bits; the sizing frame and scroll
    // bar follow the settings instead.
    LONG style = old_style | WS_CAPTION;
    if (c.LockSize == RESIZE_DISABLED)
        style &= ~WS_THICKFRAME;
    else
        style |= WS_THICKFRAME;
    if (c.ScrollBar)
        style |= WS_VSCROLL;
    else
        style &= ~WS_VSCROLL;
    // An unchanged style needs no new frame, but the menu mark below is cleared either way.
    if (style != old_style) {
        SetWindowLongA(w, GWL_STYLE, style);
        SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    session_menus_check_full_screen(false);
}

void flip_full_screen()
{
    HWND w = session_hwnd();
    if (!w)
        return;
    if (session_is_full_screen()) {
        ShowWindow(w, SW_RESTORE);
    } else if (IsZoomed(w)) {
        make_full_screen();
    } else {
        // Sent rather than posted, so it has been handled before ShowWindow starts the maximise.
        SendMessageA(w, WM_SESSION_FULLSCREEN_ON_MAXIMISE, 0, 0);
        ShowWindow(w, SW_MAXIMIZE);
    }
}

void session_arm_fullscreen_on_maximise()
{
    session_sizing().fullscreen_on_maximise = true;
}

bool session_take_fullscreen_on_maximise()
{
    // Reading also disarms: one arming serves one maximise, and a second call returns false until
    // armed again.
    bool& flag = session_sizing().fullscreen_on_maximise;
    bool armed = flag;
    flag = false;
    return armed;
}
