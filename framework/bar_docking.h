// What the frame's docked bars (the toolbars and the menu bar) share: the
// room a bar takes on its side, the side a dropped gripper picks, and the
// gripper's picture.
#pragma once

#include <windows.h>

#include "framework/toolbars_layout.h"

enum : int {
    FW_BAR_GRIPPER = 8,  // the gripper's depth along the bar
    FW_BAR_EDGE = 2,     // the margin around the bar's buttons
};

inline bool fw_bar_vertical(FwToolbarSide side) { return side == FwToolbarSide::left || side == FwToolbarSide::right; }

// Takes the room of a bar whose buttons measure `size` from `area` on its
// side; `place` gets the bar's rectangle, `inner` where its buttons go.
void fw_bar_take_room(RECT& area, FwToolbarSide side, SIZE size, RECT* place, POINT* inner);
// The edge of the frame's client area nearest to a point on the screen.
FwToolbarSide fw_bar_nearest_side(HWND frame, POINT screen);
// Paints the bar's background and its two gripper lines.
void fw_bar_paint_gripper(HWND host, bool vertical, HBRUSH background);
