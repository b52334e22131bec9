/*
 * Lays out docked bars by cutting each one's strip off a shared rectangle, so the order of calls
 * decides which bar lies further out. It also turns a drop point into a side and paints the two
 * gripper lines, which fit in the depth the layout leaves free before the buttons.
 */
#include "framework/bar_docking.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

void fw_bar_take_room(RECT& area, FwToolbarSide side, SIZE size, RECT* place, POINT* inner)
{
    *place = area;
    *inner = POINT{FW_BAR_GRIPPER + FW_BAR_EDGE, FW_BAR_EDGE};
    if (fw_bar_vertical(side)) {
        // The strip never exceeds the room left. With 600 free and buttons 24 wide, a left bar
        // takes 24 + 2 * 2 = 28, and area.left moves from 0 to 28.
        int width = std::min<int>(size.cx + 2 * FW_BAR_EDGE, std::max<int>(0, area.right - area.left));
        if (side == FwToolbarSide::left)
            place->right = area.left += width;
        else
            place->left = area.right -= width;
        *inner = POINT{FW_BAR_EDGE, FW_BAR_GRIPPER + FW_BAR_EDGE};
    } else {
        int height = std::min<int>(size.cy + 2 * FW_BAR_EDGE, std::max<int>(0, area.bottom - area.top));
        if (side == FwToolbarSide::top)
            place->bottom = area.top += height;
        else
            place->top = area.bottom -= height;
    }
}

FwToolbarSide fw_bar_nearest_side(HWND frame, POINT screen)
{
    RECT client;
    GetClientRect(frame, &client);
    MapWindowPoints(frame, nullptr, reinterpret_cast<POINT*>(&client), 2);
    const struct {
        FwToolbarSide side;
        LONG distance;
    } edges[] = {{FwToolbarSide::top, std::abs(screen.y - client.top)},
                 {FwToolbarSide::bottom, std::abs(client.bottom - screen.y)},
                 {FwToolbarSide::left, std::abs(screen.x - client.left)},
                 {FwToolbarSide::right, std::abs(client.right - screen.x)}};
    // On a tie the earlier entry wins, so top goes before bottom, left and right.
    return std::min_element(std::begin(edges), std::end(edges),
                            [](const auto& a, const auto& b) { return a.distance < b.distance; })
        ->side;
}

void fw_bar_paint_gripper(HWND host, bool vertical, HBRUSH background)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(host, &ps);
    RECT area;
    GetClientRect(host, &area);
    if (background)
        FillRect(dc, &area, background);
    // The lines cover 2 to 4 and 5 to 7, inside the 8 of FW_BAR_GRIPPER.
    for (int line = 0; line < 2; line++) {
        RECT grip = vertical ? RECT{3, 2 + 3 * line, area.right - 3, 4 + 3 * line}
                             : RECT{2 + 3 * line, 3, 4 + 3 * line, area.bottom - 3};
        DrawEdge(dc, &grip, BDR_RAISEDINNER, BF_RECT);
    }
    EndPaint(host, &ps);
}
