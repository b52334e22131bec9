// The sizes of the session window: its sizing messages, the re-layout of
// cells, fonts and margins after a change, and the host's resize requests.
#pragma once

#include <windows.h>

#include <cstdint>

#include "session/sizing.h"

struct session_sizing_state {
    // Inside a size-move loop; a change of rows and columns waits for its end.
    bool resizing = false;
    bool need_backend_resize = false;
    bool was_zoomed = false;
    bool size_handled = false;
    // The next maximise enters full screen.
    bool fullscreen_on_maximise = false;
    // The view's size at its last redraw request: a redraw of the same size
    // keeps the layout (a host's 132 columns in a tab stay).
    int32_t view_width = 0, view_height = 0;
};
session_sizing_state& session_sizing();

// WM_SIZE (from the view, or the session window's own when it is shown).
LRESULT session_size_message(HWND window, WPARAM size_type, LPARAM lparam);
// WM_SIZING: adjusts the proposed rectangle; returns whether it changed.
LRESULT session_sizing_message(HWND window, WPARAM edge, LPARAM lparam);
// WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE (they call the default procedure).
LRESULT session_enter_size_move(HWND window, WPARAM wparam, LPARAM lparam);
LRESULT session_exit_size_move(HWND window, WPARAM wparam, LPARAM lparam);

// Fits cells, fonts, margins and the window to each other after a change
// (while the size is locked always with new fonts).
void session_window_relayout(relayout_mode mode);
// The front end's accept_host_resize: the host asks for `cols` x `rows`.
void session_accept_host_resize(int32_t cols, int32_t rows);
