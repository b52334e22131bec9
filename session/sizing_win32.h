// The sizing messages of the session window.
#pragma once

#include <windows.h>

// WM_SIZE (from the view, or the session window's own when it is shown).
LRESULT session_size_message(HWND window, WPARAM size_type, LPARAM lparam);
// WM_SIZING: adjusts the proposed rectangle; returns whether it changed.
LRESULT session_sizing_message(HWND window, WPARAM edge, LPARAM lparam);
// WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE (they call the default procedure).
LRESULT session_enter_size_move(HWND window, WPARAM wparam, LPARAM lparam);
LRESULT session_exit_size_move(HWND window, WPARAM wparam, LPARAM lparam);
