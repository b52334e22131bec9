// Mouse messages of the session window, the click counting, the pointer and
// the Alt key of mouse events.
#pragma once

#include <windows.h>

#include <cstdint>

// WM_MOUSEMOVE, WM_NCMOUSEMOVE, the six button messages, WM_MOUSEWHEEL and
// the registered wheel message of old systems. Returns true when the message
// was one of them, with the window procedure's answer in `result`.
bool session_mouse_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);

void session_mouse_click(int32_t button, int32_t col, int32_t row, bool shift, bool ctrl, bool alt);
void session_show_pointer(int32_t show);
int32_t alt_key_down();

// The window whose client area the forwarded mouse positions refer to: the
// session window while it is shown (full screen, host requests), else the view.
HWND session_input_window();
