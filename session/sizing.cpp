/*
 * Turns pixel sizes into cell counts and adjusts a dragged rectangle in one of two ways: the cell
 * size is fixed and the count rounded, or the count is fixed and the cell size rounded. Both keep
 * the side opposite the dragged one in place, and divisors are raised to at least 1 so that no
 * division is by zero.
 */
#include "session/sizing.h"

namespace {

int32_t at_least_one(int32_t v)
{
    return v < 1 ? 1 : v;
}

bool left_edge(int32_t edge)
{
    return edge == SIZING_LEFT || edge == SIZING_TOPLEFT || edge == SIZING_BOTTOMLEFT;
}

bool top_edge(int32_t edge)
{
    return edge == SIZING_TOP || edge == SIZING_TOPLEFT || edge == SIZING_TOPRIGHT;
}

}  // namespace

void sizing_cells_for_client(int32_t width, int32_t height, const sizing_geometry& g, bool border, int32_t* cols,
                             int32_t* rows)
{
    // Partial cells are dropped: 650 pixels with a border of 1 and cells 8 wide give 648 / 8 = 81
    // columns.
    const int32_t inset = border ? 2 * g.window_border : 0;
    *cols = at_least_one((width - inset) / at_least_one(g.cell_width));
    *rows = at_least_one((height - inset) / at_least_one(g.cell_height));
}

bool sizing_snap_to_cells(sizing_rect& rect, int32_t edge, const sizing_geometry& g, int32_t* cols, int32_t* rows)
{
    const int32_t cw = at_least_one(g.cell_width), ch = at_least_one(g.cell_height);
    const int32_t width = rect.right - rect.left - g.window_extra_width;
    const int32_t height = rect.bottom - rect.top - g.window_extra_height;
    *cols = at_least_one((width + cw / 2) / cw);
    *rows = at_least_one((height + ch / 2) / ch);
    // Negative when the count was rounded up: 645 pixels with cells of 8 give 81 columns and -3,
    // which widens the rectangle to 648.
    const int32_t ew = width - *cols * cw;
    const int32_t eh = height - *rows * ch;
    if (left_edge(edge))
        rect.left += ew;
    else
        rect.right -= ew;
    if (top_edge(edge))
        rect.top += eh;
    else
        rect.bottom -= eh;
    return ew != 0 || eh != 0;
}

bool sizing_snap_to_font(sizing_rect& rect, int32_t edge, const sizing_geometry& g, int32_t cols, int32_t rows)
{
    cols = at_least_one(cols);
    rows = at_least_one(rows);
    // Takes the current margins out of the extra size and puts the configured border in: extra 20,
    // margin 3 and border 1 give 16.
    const int32_t ex_width = g.window_extra_width + 2 * (g.window_border - g.margin_left);
    const int32_t ex_height = g.window_extra_height + 2 * (g.window_border - g.margin_top);
    const int32_t width = rect.right - rect.left - ex_width;
    const int32_t height = rect.bottom - rect.top - ex_height;
    const int32_t w = (width + cols / 2) / cols;
    const int32_t h = (height + rows / 2) / rows;
    const int32_t new_width = cols * w + ex_width;
    const int32_t new_height = rows * h + ex_height;
    const bool changed = new_width != rect.right - rect.left || new_height != rect.bottom - rect.top;
    if (left_edge(edge))
        rect.left = rect.right - new_width;
    else
        rect.right = rect.left + new_width;
    if (top_edge(edge))
        rect.top = rect.bottom - new_height;
    else
        rect.bottom = rect.top + new_height;
    return changed;
}
