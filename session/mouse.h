// The decisions of the mouse that need no window: click counting, button
// roles, the wheel's notches and pixel-to-cell conversion.
#pragma once

#include <cstdint>

#include "terminal/selection.h"  // the buttons, their roles and the actions

struct mouse_click_state {
    int32_t last_button;
    uint32_t last_click_time;
    int32_t last_click_action;
    uint32_t double_click_time;
};

// MouseIsXterm: 0 compromise, 1 xterm, 2 Windows.
int32_t mouse_button_role(int32_t button, int32_t mouse_is_xterm);

// The action a press at `time` gives (MOUSE_CLICK, MOUSE_DOUBLE_CLICK,
// MOUSE_TRIPLE_CLICK, or 0 for none). `host_owns` is true while the host has
// the mouse and Shift does not override it: every press is then a click and
// the count starts again.
int32_t mouse_count_click(mouse_click_state& state, int32_t button, uint32_t time, bool host_owns);

struct mouse_geometry {
    int32_t cell_width, cell_height, margin_left, margin_top;
};

// x and y are the signed halves of a mouse message's position; positions
// left of or above the window give negative cells.
void mouse_pixel_to_cell(const mouse_geometry& geometry, int32_t x, int32_t y, int32_t* col, int32_t* row);

// Adds `delta` to the accumulator and writes one wheel button per whole
// notch (at most `room`); returns how many. Less than a notch stays.
int32_t mouse_wheel_steps(int32_t& accumulator, int32_t delta, int32_t* buttons, int32_t room);
