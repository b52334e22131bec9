// Mouse messages of the session window, the click counting, the pointer and
// the Alt key of mouse events.
#pragma once

#include <windows.h>

#include <cstdint>

#include "session/mouse.h"

struct session_mouse_state {
    mouse_click_state clicks{};
    bool clicks_ready = false;
    WPARAM last_move_wparam = 0;
    LPARAM last_move_lparam = 0;
    WPARAM last_ncmove_wparam = 0;
    LPARAM last_ncmove_lparam = 0;
    UINT last_pointer_message = 0;
    int32_t wheel_accumulator = 0;
    bool pointer_shown = true;           // not hidden by typing
    int held_buttons = 0;  // MK_LBUTTON | MK_RBUTTON | MK_MBUTTON as this session saw them
    // The registered wheel message of systems older than the wheel's own (0: none).
    UINT wheel_message = 0;
    // The host reports the mouse (and the user has not forbidden it).
    bool host_takes_mouse = false;
    int busy_status = 0;
    bool pointer_forced_visible = false;  // shown while busy, typing or not
    bool pointer_visible = true;          // as last set: pointer_shown || pointer_forced_visible
};
session_mouse_state& session_mouse();

// The session's start: the wheel message of old systems.
void session_mouse_setup();

// WM_MOUSEMOVE, WM_NCMOUSEMOVE, the six button messages, WM_MOUSEWHEEL and
// the registered wheel message of old systems. Returns true when the message
// was one of them, with the window procedure's answer in `result`.
bool session_mouse_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);

void session_mouse_click(int32_t button, int32_t col, int32_t row, bool shift, bool ctrl, bool alt);
// Shows the pointer, or hides it while typing where the settings say so.
void session_show_pointer(bool show);
// The front end's mouse_reporting: the host's mouse mode (0: none).
void session_mouse_reporting(int32_t mode);
// The pointer's shape for the session's state (busy, host mouse, text).
void session_update_pointer();

// The window whose client area the forwarded mouse positions refer to: the
// session window while it is shown (full screen, host requests), else the view.
HWND session_input_window();
