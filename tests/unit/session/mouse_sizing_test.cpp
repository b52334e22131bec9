// Click counting, button roles, the wheel, pixel-to-cell and frame snapping.
#include <gtest/gtest.h>

#include "session/mouse.h"
#include "session/sizetip.h"
#include "session/sizing.h"
#include "terminal/selection.h"

TEST(MouseClicks, CountingAndItsRestarts)
{
    mouse_click_state s{0, 0, 0, 500};
    EXPECT_EQ(mouse_count_click(s, MOUSE_LEFT, 1000, false), MOUSE_CLICK);
    EXPECT_EQ(mouse_count_click(s, MOUSE_LEFT, 1100, false), MOUSE_DOUBLE_CLICK);
    EXPECT_EQ(mouse_count_click(s, MOUSE_LEFT, 1200, false), MOUSE_TRIPLE_CLICK);
    EXPECT_EQ(mouse_count_click(s, MOUSE_LEFT, 1300, false), MOUSE_CLICK);
    // Another button in between, or too long a pause, starts again.
    EXPECT_EQ(mouse_count_click(s, MOUSE_RIGHT, 1350, false), MOUSE_CLICK);
    EXPECT_EQ(mouse_count_click(s, MOUSE_LEFT, 1400, false), MOUSE_CLICK);
    EXPECT_EQ(mouse_count_click(s, MOUSE_LEFT, 2000, false), MOUSE_CLICK);
    // While the host has the mouse every press is a click and the count is lost.
    EXPECT_EQ(mouse_count_click(s, MOUSE_LEFT, 2100, true), MOUSE_CLICK);
    EXPECT_EQ(s.last_button, 0);
    EXPECT_EQ(mouse_count_click(s, MOUSE_LEFT, 2150, false), MOUSE_CLICK);
}

TEST(MouseClicks, ButtonRoles)
{
    struct role_case {
        int32_t xterm, button, role;
    };
    const role_case cases[] = {
        {0, MOUSE_LEFT, MOUSE_SELECT},   {0, MOUSE_MIDDLE, MOUSE_EXTEND}, {0, MOUSE_RIGHT, MOUSE_PASTE},
        {1, MOUSE_MIDDLE, MOUSE_PASTE},  {1, MOUSE_RIGHT, MOUSE_EXTEND},  {2, MOUSE_MIDDLE, MOUSE_EXTEND},
        {2, MOUSE_RIGHT, MOUSE_PASTE},   {0, 9, 0},
    };
    for (const role_case& c : cases)
        EXPECT_EQ(mouse_button_role(c.button, c.xterm), c.role) << c.xterm << " " << c.button;
}

TEST(MouseWheel, NotchesAccumulate)
{
    int32_t acc = 0, buttons[8];
    EXPECT_EQ(mouse_wheel_steps(acc, 40, buttons, 8), 0);
    EXPECT_EQ(mouse_wheel_steps(acc, 40, buttons, 8), 0);
    EXPECT_EQ(mouse_wheel_steps(acc, 40, buttons, 8), 1);
    EXPECT_EQ(buttons[0], MOUSE_WHEEL_UP);
    EXPECT_EQ(mouse_wheel_steps(acc, -360, buttons, 8), 3);
    EXPECT_EQ(buttons[2], MOUSE_WHEEL_DOWN);
    EXPECT_EQ(acc, 0);
    // A hostile delta cannot loop for long or leave a huge backlog.
    EXPECT_EQ(mouse_wheel_steps(acc, 32767 * 120, buttons, 8), 8);
    EXPECT_LT(acc, 120);
}

TEST(MouseGeometry, PixelToCellRoundsDown)
{
    mouse_geometry g{10, 20, 1, 1};
    int32_t col = 0, row = 0;
    mouse_pixel_to_cell(g, -2, 5, &col, &row);
    EXPECT_EQ(col, -1);
    EXPECT_EQ(row, 0);
    mouse_pixel_to_cell(g, 25, 41, &col, &row);
    EXPECT_EQ(col, 2);
    EXPECT_EQ(row, 2);
    mouse_pixel_to_cell(g, 5, -30, &col, &row);
    EXPECT_EQ(row, -2);
}

TEST(Sizing, CellsOfAView)
{
    sizing_geometry g{10, 20, 0, 0, 1, 1, 1};
    int32_t cols = 0, rows = 0;
    sizing_cells_for_client(805, 410, g, true, &cols, &rows);
    EXPECT_EQ(cols, 80);
    EXPECT_EQ(rows, 20);
    sizing_cells_for_client(3, 3, g, true, &cols, &rows);
    EXPECT_EQ(cols, 1);
    EXPECT_EQ(rows, 1);
}

TEST(Sizing, DraggedFrameSnapsToTheNearestCell)
{
    sizing_geometry g{10, 20, 20, 40, 1, 1, 1};
    struct snap_case {
        int32_t extra_width;  // pixels over 80 whole cells
        int32_t edge;
        int32_t left, right;
        bool changed;
    };
    const snap_case cases[] = {
        {3, SIZING_RIGHT, 0, 820, true},  // narrowed by 3 on the right
        {7, SIZING_RIGHT, 0, 830, true},  // widened by 3 to 81 cells
        {3, SIZING_LEFT, 3, 823, true},   // the left side moves instead
        {0, SIZING_RIGHT, 0, 820, false},
    };
    for (const snap_case& c : cases) {
        sizing_rect r{0, 0, 820 + c.extra_width, 440};
        int32_t cols = 0, rows = 0;
        EXPECT_EQ(sizing_snap_to_cells(r, c.edge, g, &cols, &rows), c.changed);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.right, c.right);
        EXPECT_EQ(rows, 20);
    }
    // Font mode keeps the cell count and fits a new cell size exactly.
    sizing_rect r{100, 100, 100 + 20 + 80 * 12 + 5, 100 + 40 + 24 * 20};
    EXPECT_TRUE(sizing_snap_to_font(r, SIZING_TOPLEFT, g, 80, 24));
    EXPECT_EQ(r.right - r.left, 20 + 80 * 12);
    EXPECT_EQ(r.right, 100 + 20 + 80 * 12 + 5);  // the right side stays
    EXPECT_FALSE(sizing_snap_to_font(r, SIZING_TOPLEFT, g, 80, 24));
}

TEST(SizeTip, TextAndPlace)
{
    EXPECT_EQ(sizetip_text(80, 24), "80x24");
    int32_t x = 0, y = 0;
    sizetip_position(3, 10, 14, &x, &y);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 16);
    sizetip_position(300, 200, 14, &x, &y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 186);
}
