// The hidden session window: its procedure, and the part of the session's
// state that says where its cells are (the cell size, the margins around
// the text, what the frame adds), its caret and its two titles.
#pragma once

#include <windows.h>

#include <string>

struct session_window_state {
    HWND window = nullptr;
    int cell_width = 0, cell_height = 0;
    // What the window's frame, scroll bar and margins add to the cells.
    int window_extra_width = 0, window_extra_height = 0;
    int margin_left = 0, margin_top = 0;
    HBITMAP caret_bitmap = nullptr;
    // Where the caret was put last; -1 while the window has no focus.
    int caret_x = -1, caret_y = -1;
    std::string window_title, icon_title;
};
session_window_state& session_window();

LRESULT CALLBACK session_window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
