#include "session/mouse_win32.h"

#include <windowsx.h>

#include "crypto/entropy.h"
#include "session/engine_win32.h"
#include "session/keys_win32.h"
#include "session/mouse.h"
#include "session/window_ops_win32.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"

namespace {

struct mouse_state {
    mouse_click_state clicks{};
    bool clicks_ready = false;
    WPARAM last_move_wparam = 0;
    LPARAM last_move_lparam = 0;
    WPARAM last_ncmove_wparam = 0;
    LPARAM last_ncmove_lparam = 0;
    UINT last_pointer_message = 0;
    int32_t wheel_accumulator = 0;
    bool pointer_shown = true;
    int held_buttons = 0;  // MK_LBUTTON | MK_RBUTTON | MK_MBUTTON as this session saw them
};

thread_local mouse_state ms;

mouse_click_state& clicks()
{
    if (!ms.clicks_ready) {
        ms.clicks.double_click_time = GetDoubleClickTime();
        ms.clicks_ready = true;
    }
    return ms.clicks;
}

mouse_geometry geometry()
{
    session_globals& g = sg();
    return mouse_geometry{g.cell_width, g.cell_height, g.margin_left, g.margin_top};
}

void cell_of(LPARAM lparam, int32_t* col, int32_t* row)
{
    mouse_pixel_to_cell(geometry(), GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), col, row);
}

int32_t role_of(int32_t button)
{
    return mouse_button_role(button, sg().config.MouseIsXterm);
}

void report(int32_t button, int32_t action, LPARAM lparam, bool shift, bool ctrl)
{
    session_globals& g = sg();
    if (!g.term)
        return;
    int32_t col = 0, row = 0;
    cell_of(lparam, &col, &row);
    terminal_handle_mouse(g.term, button, role_of(button), action, col, row, shift, ctrl, alt_key_down() != 0);
}

void pointer_moved(WPARAM wparam, LPARAM lparam, UINT kind, WPARAM& last_w, LPARAM& last_l)
{
    if (wparam != last_w || lparam != last_l || ms.last_pointer_message != kind) {
        session_show_pointer(1);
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
    session_globals& g = sg();
    if (msg == WM_RBUTTONDOWN && ((wparam & MK_CONTROL) || g.config.MouseIsXterm == 2)) {
        session_show_pointer(1);
        POINT pt = screen_point(lparam);
        if (g.session_menus[1])
            TrackPopupMenu(g.session_menus[1], TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0,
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
    if (press)
        ms.held_buttons |= bit;
    else
        ms.held_buttons &= ~bit;
    session_show_pointer(1);
    const bool shift = (wparam & MK_SHIFT) != 0, ctrl = (wparam & MK_CONTROL) != 0;
    if (press) {
        POINT pt = screen_point(lparam);
        if (session_is_full_screen() && button == MOUSE_LEFT && in_hot_corner(pt)) {
            SendMessageA(window, WM_SYSCOMMAND, SC_MOUSEMENU, MAKELPARAM(pt.x, pt.y));
            return 0;
        }
        int32_t col = 0, row = 0;
        cell_of(lparam, &col, &row);
        session_mouse_click(button, col, row, shift, ctrl, alt_key_down() != 0);
        SetCapture(window);
    } else {
        report(button, MOUSE_RELEASE, lparam, shift, ctrl);
        if (ms.held_buttons == 0)
            ReleaseCapture();
    }
    return 0;
}

LRESULT wheel(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    session_globals& g = sg();
    int32_t delta = 0;
    bool shift = false, ctrl = false;
    if (msg == WM_MOUSEWHEEL) {
        delta = GET_WHEEL_DELTA_WPARAM(wparam);
        shift = (LOWORD(wparam) & MK_SHIFT) != 0;
        ctrl = (LOWORD(wparam) & MK_CONTROL) != 0;
    } else {
        delta = int32_t(wparam);
        uint8_t keys[256];
        if (session_read_view_key_state(keys)) {
            shift = (keys[VK_SHIFT] & 0x80) != 0;
            ctrl = (keys[VK_CONTROL] & 0x80) != 0;
        }
    }
    int32_t steps[16];
    int32_t n = mouse_wheel_steps(ms.wheel_accumulator, delta, steps, 16);
    for (int32_t i = 0; i < n && g.term; i++) {
        if (!g.host_takes_mouse || (g.config.MouseOverride && shift)) {
            int32_t half = terminal_rows(g.term) / 2;
            terminal_scroll_view(g.term, 0, steps[i] == MOUSE_WHEEL_UP ? -half : half);
            continue;
        }
        // The wheel's position is on the screen; the cells are the view's.
        POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        if (!ScreenToClient(session_input_window(), &pt))
            continue;
        LPARAM at = MAKELPARAM(pt.x, pt.y);
        report(steps[i], MOUSE_CLICK, at, shift, ctrl);
        report(steps[i], MOUSE_RELEASE, at, shift, ctrl);
    }
    (void)window;
    return 0;
}

}  // namespace

HWND session_input_window()
{
    session_globals& g = sg();
    if (g.window && IsWindowVisible(g.window))
        return g.window;
    if (g.exchange && g.exchange->view_hwnd)
        return static_cast<HWND>(g.exchange->view_hwnd);
    return g.window;
}

bool session_mouse_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    session_globals& g = sg();
    switch (msg) {
    case WM_MOUSEMOVE:
        pointer_moved(wparam, lparam, WM_MOUSEMOVE, ms.last_move_wparam, ms.last_move_lparam);
        if ((wparam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) && GetCapture() == window) {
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
        if (g.wheel_message && msg == g.wheel_message) {
            *result = wheel(window, msg, wparam, lparam);
            return true;
        }
        return false;
    }
}

void session_mouse_click(int32_t button, int32_t col, int32_t row, bool shift, bool ctrl, bool alt)
{
    session_globals& g = sg();
    const bool host_owns = g.host_takes_mouse && !(g.config.MouseOverride && shift);
    int32_t action = mouse_count_click(clicks(), button, uint32_t(GetMessageTime()), host_owns);
    if (action && g.term)
        terminal_handle_mouse(g.term, button, role_of(button), action, col, row, shift, ctrl, alt);
}

void session_show_pointer(int32_t show)
{
    if (!sg().config.HideMousePtr)
        show = 1;
    const bool want = show != 0;
    if (want == ms.pointer_shown)
        return;
    ms.pointer_shown = want;
    // The pointer the user sees is over the view: its display count belongs
    // to the view thread's input.
    session_with_view_input([](void* shown) { ShowCursor(*static_cast<bool*>(shown) ? TRUE : FALSE); },
                            &ms.pointer_shown);
}

int32_t alt_key_down()
{
    uint8_t keys[256];
    if (!session_read_view_key_state(keys))
        return 0;
    return ((keys[VK_MENU] & 0x80) || (keys[VK_RMENU] & 0x80)) ? 1 : 0;
}
