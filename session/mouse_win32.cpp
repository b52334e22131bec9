/*
 * Turns the window's mouse messages into terminal mouse events and keeps the pointer's shape and
 * visibility in step with the session. session_mouse_message sorts the messages; presses go
 * through session_mouse_click, which counts clicks, while drags, releases and wheel notches reach
 * the terminal through report. They share the state from session_mouse(): held buttons, the
 * wheel's remainder, whether the host has the mouse, and the pointer flags. Setup must run before
 * an old system's registered wheel message can be recognised. Changes of visibility end in
 * set_pointer_visible, which also tells the view.
 */
#include "session/mouse_win32.h"

#include <windowsx.h>

#include "crypto/entropy.h"
#include "foundation/platform_helpers_win32.h"
#include "session/engine_win32.h"
#include "session/keys_win32.h"
#include "session/menus_win32.h"
#include "session/mouse.h"
#include "session/session_exchange_win32.h"
#include "session/window_ops_win32.h"
#include "session/window_win32.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"

namespace {

// The system's double-click time is read once, at the first use. Until then the field is 0, and
// with 0 no second press could count as a double click.
mouse_click_state& clicks()
{
    session_mouse_state& ms = session_mouse();
    if (!ms.clicks_ready) {
        ms.clicks.double_click_time = GetDoubleClickTime();
        ms.clicks_ready = true;
    }
    return ms.clicks;
}

mouse_geometry geometry()
{
    const session_window_state& w = session_window();
    return mouse_geometry{w.cell_width, w.cell_height, w.margin_left, w.margin_top};
}

void cell_of(LPARAM lparam, int32_t* col, int32_t* row)
{
    mouse_pixel_to_cell(geometry(), GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), col, row);
}

int32_t role_of(int32_t button)
{
    return mouse_button_role(button, session_core().config.MouseIsXterm);
}

// Sends an event without counting clicks, for drags, releases and the wheel. The Alt key is not
// part of a mouse message's key flags, so it is asked for separately.
void report(int32_t button, int32_t action, LPARAM lparam, bool shift, bool ctrl)
{
    terminal_state* term = session_core().term;
    if (!term)
        return;
    int32_t col = 0, row = 0;
    cell_of(lparam, &col, &row);
    terminal_handle_mouse(term, button, role_of(button), action, col, row, shift, ctrl, alt_key_down());
}

// Shows a pointer hidden by typing, but only when the message differs from the last one. Windows
// also sends move messages when the mouse has not moved, and those must not bring the pointer
// back. Client and non-client moves keep separate last values because their parameters mean
// different things.
void pointer_moved(WPARAM wparam, LPARAM lparam, UINT kind, WPARAM& last_w, LPARAM& last_l)
{
    session_mouse_state& ms = session_mouse();
    if (wparam != last_w || lparam != last_l || ms.last_pointer_message != kind) {
        session_show_pointer(true);
        last_w = wparam;
        last_l = lparam;
        ms.last_pointer_message = kind;
    }
    noise_event_sample(uint32_t(lparam));
}

POINT screen_point(LPARAM lparam)
{
    POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ClientToScreen(session_input_window(), &pt);
    return pt;
}

// True only for the single top-left pixel of the nearest monitor, which may have negative
// coordinates when it is not the primary one.
bool in_hot_corner(POINT pt)
{
    HMONITOR monitor = MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoA(monitor, &info))
        return false;
    return pt.x == info.rcMonitor.left && pt.y == info.rcMonitor.top;
}

LRESULT button_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    session_mouse_state& ms = session_mouse();
    // The context menu takes this press before any button is recorded or captured, so neither the
    // click count nor the terminal hears of it. Ctrl opens the menu in every button mode.
    if (msg == WM_RBUTTONDOWN && ((wparam & MK_CONTROL) || session_core().config.MouseIsXterm == MOUSE_WINDOWS)) {
        session_show_pointer(true);
        POINT pt = screen_point(lparam);
        if (HMENU menu = session_context_menu())
            TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0,
                           window, nullptr);
        return DefWindowProcA(window, msg, wparam, lparam);
    }
    int32_t button = MOUSE_LEFT;
    bool press = true;
    int bit = MK_LBUTTON;
    switch (msg) {
    case WM_LBUTTONDOWN: break;
    case WM_LBUTTONUP: press = false; break;
    case WM_RBUTTONDOWN: button = MOUSE_RIGHT; bit = MK_RBUTTON; break;
    case WM_RBUTTONUP: button = MOUSE_RIGHT; bit = MK_RBUTTON; press = false; break;
    case WM_MBUTTONDOWN: button = MOUSE_MIDDLE; bit = MK_MBUTTON; break;
    default: button = MOUSE_MIDDLE; bit = MK_MBUTTON; press = false; break;
    }
    // The held buttons as the message tells them, this one updated.
    ms.held_buttons = int(wparam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON));
    // The bit is set or cleared by hand so that the release test below sees the state after this
    // message, whatever the message's own flags say about its button.
    if (press)
        ms.held_buttons |= bit;
    else
        ms.held_buttons &= ~bit;
    session_show_pointer(true);
    const bool shift = (wparam & MK_SHIFT) != 0, ctrl = (wparam & MK_CONTROL) != 0;
    if (press) {
        POINT pt = screen_point(lparam);
        // In full screen a left press in the corner asks for the window's system menu. It returns
        // before the click is counted and before the capture is taken.
        if (session_is_full_screen() && button == MOUSE_LEFT && in_hot_corner(pt)) {
            SendMessageA(window, WM_SYSCOMMAND, SC_MOUSEMENU, MAKELPARAM(pt.x, pt.y));
            return 0;
        }
        int32_t col = 0, row = 0;
        cell_of(lparam, &col, &row);
        session_mouse_click(button, col, row, shift, ctrl, alt_key_down());
        // With the capture, drags and the release still arrive when the pointer leaves the window.
        // WM_MOUSEMOVE reports a drag only while this window holds it.
        SetCapture(window);
    } else {
        report(button, MOUSE_RELEASE, lparam, shift, ctrl);
        // The capture is kept until the last button is up; giving it up earlier would end a drag
        // still running with another button.
        if (ms.held_buttons == 0)
            ReleaseCapture();
    }
    return 0;
}

// Each whole notch either scrolls the view by half a screen or goes to the host as a press and a
// release. With 24 rows one notch up scrolls by -12. Shift takes the wheel back from the host when
// MouseOverride allows it.
LRESULT wheel(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    session_mouse_state& ms = session_mouse();
    const session_core_state& s = session_core();
    int32_t delta = 0;
    bool shift = false, ctrl = false;
    if (msg == WM_MOUSEWHEEL) {
        delta = GET_WHEEL_DELTA_WPARAM(wparam);
        shift = (LOWORD(wparam) & MK_SHIFT) != 0;
        ctrl = (LOWORD(wparam) & MK_CONTROL) != 0;
    } else {
        // The old systems' wheel message is one of this thread's own input.
        delta = int32_t(wparam);
        shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    }
    int32_t steps[16];
    // At most 16 notches are handled per message; the accumulator carries a partial notch to the
    // next one, for wheels with fine steps.
    int32_t n = mouse_wheel_steps(ms.wheel_accumulator, delta, steps, 16);
    for (int32_t i = 0; i < n && s.term; i++) {
        if (!ms.host_takes_mouse || (s.config.MouseOverride && shift)) {
            int32_t half = terminal_rows(s.term) / 2;
            terminal_scroll_view(s.term, 0, steps[i] == MOUSE_WHEEL_UP ? -half : half);
            continue;
        }
        // The wheel's position is on the screen; the cells are the view's.
        POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        if (!ScreenToClient(session_input_window(), &pt))
            continue;
        // Packed again as a client position, so that report can read it like a button message. The
        // 16-bit halves are read back signed, so points left of or above the window survive.
        LPARAM at = MAKELPARAM(pt.x, pt.y);
        report(steps[i], MOUSE_CLICK, at, shift, ctrl);
        report(steps[i], MOUSE_RELEASE, at, shift, ctrl);
    }
    (void)window;
    return 0;
}

}  // namespace

// Positions are converted against this window, so it must be the one the user is pointing at. When
// neither a visible session window nor a view exists, the result is the hidden window or null.
HWND session_input_window()
{
    HWND window = session_window().window;
    const SessionExchange* exchange = session_core().exchange;
    if (window && IsWindowVisible(window))
        return window;
    if (exchange && exchange->view_hwnd)
        return static_cast<HWND>(exchange->view_hwnd);
    return window;
}

void session_mouse_setup()
{
    const OSVERSIONINFOA& version = os_version_read();
    // True below version 4, and for version 4 outside the NT line (Windows 95 and its kin).
    // Elsewhere wheel_message stays 0 and only WM_MOUSEWHEEL counts.
    if (version.dwMajorVersion < 4 || (version.dwMajorVersion == 4 && version.dwPlatformId != VER_PLATFORM_WIN32_NT))
        session_mouse().wheel_message = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
}

bool session_mouse_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    session_mouse_state& ms = session_mouse();
    // The Alt key of what this message reports.
    if (exchange_mouse_message_carries_keys(msg))
        session_note_view_keys(wparam);
    switch (msg) {
    case WM_MOUSEMOVE:
        pointer_moved(wparam, lparam, WM_MOUSEMOVE, ms.last_move_wparam, ms.last_move_lparam);
        if ((wparam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) && GetCapture() == window) {
            // A drag carries one button: with several held, left wins over middle and middle over
            // right.
            int32_t button = (wparam & MK_LBUTTON) ? MOUSE_LEFT : (wparam & MK_MBUTTON) ? MOUSE_MIDDLE : MOUSE_RIGHT;
            report(button, MOUSE_DRAG, lparam, (wparam & MK_SHIFT) != 0, (wparam & MK_CONTROL) != 0);
        }
        *result = 0;
        return true;
    case WM_NCMOUSEMOVE:
        pointer_moved(wparam, lparam, WM_NCMOUSEMOVE, ms.last_ncmove_wparam, ms.last_ncmove_lparam);
        *result = DefWindowProcA(window, msg, wparam, lparam);
        return true;
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: case WM_MBUTTONDOWN: case WM_MBUTTONUP:
        *result = button_message(window, msg, wparam, lparam);
        return true;
    case WM_MOUSEWHEEL:
        *result = wheel(window, msg, wparam, lparam);
        return true;
    default:
        // The registered number is known only at run time, so it cannot be a case label. The test
        // for 0 keeps message 0 from being taken for the wheel when nothing was registered.
        if (ms.wheel_message && msg == ms.wheel_message) {
            *result = wheel(window, msg, wparam, lparam);
            return true;
        }
        return false;
    }
}

// Takes the time of the press from GetMessageTime, so it must be called while the message of that
// press is being handled. An action of 0 sends nothing.
void session_mouse_click(int32_t button, int32_t col, int32_t row, bool shift, bool ctrl, bool alt)
{
    const session_core_state& s = session_core();
    const bool host_owns = session_mouse().host_takes_mouse && !(s.config.MouseOverride && shift);
    int32_t action = mouse_count_click(clicks(), button, uint32_t(GetMessageTime()), host_owns);
    if (action && s.term)
        terminal_handle_mouse(s.term, button, role_of(button), action, col, row, shift, ctrl, alt);
}

namespace {

// The pointer the user sees is over the view, whose display count belongs
// to the view's thread: the view shows and hides it when told. While the
// session window itself is shown the pointer may be over it, so this
// thread's own count follows too.
void set_pointer_visible()
{
    session_mouse_state& ms = session_mouse();
    const bool visible = ms.pointer_shown || ms.pointer_forced_visible;
    // ShowCursor counts its calls: two hides would need two shows. Calling it only on a change
    // keeps this thread's count balanced.
    if (visible == ms.pointer_visible)
        return;
    ms.pointer_visible = visible;
    ShowCursor(visible ? TRUE : FALSE);
    const SessionExchange* exchange = session_core().exchange;
    if (exchange && exchange->view_hwnd)
        PostMessageA(static_cast<HWND>(exchange->view_hwnd), WM_SESSION_POINTER, SESSION_NOTICE_WPARAM,
                     visible ? 1 : 0);
}

}  // namespace

void session_show_pointer(bool show)
{
    session_mouse_state& ms = session_mouse();
    // Without HideMousePtr a request to hide leaves the pointer shown.
    ms.pointer_shown = show || !session_core().config.HideMousePtr;
    set_pointer_visible();
}

void session_mouse_reporting(int32_t mode)
{
    session_mouse().host_takes_mouse = !session_core().config.NoMouseReporting && mode != 0;
    session_update_pointer();
}

void session_update_pointer()
{
    session_mouse_state& ms = session_mouse();
    LPCSTR shape = ms.busy_status == 1   ? IDC_APPSTARTING
                   : ms.busy_status == 2 ? IDC_WAIT
                   : ms.host_takes_mouse ? IDC_ARROW
                                         : IDC_IBEAM;
    // Either busy shape overrides hiding by typing, so the user can see that the session is busy.
    bool forced = ms.busy_status == 1 || ms.busy_status == 2;
    HCURSOR cursor = LoadCursor(nullptr, shape);
    // The class cursor is what the system sets again at later mouse moves; SetCursor below changes
    // the pointer at once.
    if (HWND window = session_window().window)
        SetClassLongPtrA(window, GCLP_HCURSOR, LONG_PTR(cursor));
    SetCursor(cursor);
    ms.pointer_forced_visible = forced;
    set_pointer_visible();
}
