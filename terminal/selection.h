// Selection, copy and mouse reporting.
#pragma once

#include <cstdint>

struct terminal_state;

enum : int32_t {
    SELECT_CHAR = 0,
    SELECT_WORD = 1,
    SELECT_LINE = 2,
};

// The buttons as the session reports them.
enum : int32_t { MOUSE_LEFT = 1, MOUSE_MIDDLE = 2, MOUSE_RIGHT = 3, MOUSE_WHEEL_UP = 7, MOUSE_WHEEL_DOWN = 8 };

// The role the session gives a button.
enum : int32_t {
    MOUSE_SELECT = 4,
    MOUSE_EXTEND = 5,
    MOUSE_PASTE = 6,
};

enum : int32_t {
    MOUSE_CLICK = 1,
    MOUSE_DOUBLE_CLICK = 2,
    MOUSE_TRIPLE_CLICK = 3,
    MOUSE_DRAG = 4,
    MOUSE_RELEASE = 5,
};

// One mouse event at a character cell of the window (row 0 is the window's
// top, whatever part of the scrollback is shown).
void terminal_handle_mouse(terminal_state* term, int32_t raw_button, int32_t button, int32_t action, int32_t col,
                           int32_t row, bool shift, bool ctrl, bool alt);
// The text of a range (end exclusive) to the clipboard.
void terminal_copy_range(terminal_state* term, int32_t start_row, int32_t start_col, int32_t end_row,
                         int32_t end_col, bool rectangular, bool must_deselect);
void terminal_copy_whole_buffer(terminal_state* term);
void terminal_clear_selection(terminal_state* term);
void terminal_selection_lost(terminal_state* term);
// which 0: the start, 1: the end of a finished selection is brought into view.
void terminal_show_selection_end(terminal_state* term, int32_t which);

// Word class of a character as double-click selection sees it.
int32_t terminal_word_class(const terminal_state* term, uint32_t c);
