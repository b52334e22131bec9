// The arithmetic of window sizing: how many cells a view size holds, and how
// a dragged frame snaps to whole cells or to a new cell size. Portable.
#pragma once

#include <cstdint>

// How far a re-layout of the session window goes.
enum class relayout_mode : int32_t {
    recentre,    // the cells also centred in the client area
    keep_fonts,  // cells, margins and window fitted to each other
    new_fonts,   // the fonts made anew first
};

struct sizing_rect {
    int32_t left, top, right, bottom;
};

struct sizing_geometry {
    int32_t cell_width, cell_height;
    int32_t window_extra_width, window_extra_height;  // frame and border around the cells
    int32_t window_border;                            // the WindowBorder setting
    int32_t margin_left, margin_top;
};

// Edges of a drag (the platform's WMSZ_ codes).
enum : int32_t {
    SIZING_LEFT = 1, SIZING_RIGHT = 2, SIZING_TOP = 3, SIZING_TOPLEFT = 4, SIZING_TOPRIGHT = 5,
    SIZING_BOTTOM = 6, SIZING_BOTTOMLEFT = 7, SIZING_BOTTOMRIGHT = 8,
};

// Cells of a client area of width x height inside the window border; at
// least 1 x 1. With `border` false the whole area counts (a maximised view).
void sizing_cells_for_client(int32_t width, int32_t height, const sizing_geometry& g, bool border, int32_t* cols,
                             int32_t* rows);

// Rows-and-columns mode: the nearest whole number of cells; the surplus is
// taken off the dragged sides. Returns whether the rectangle changed.
bool sizing_snap_to_cells(sizing_rect& rect, int32_t edge, const sizing_geometry& g, int32_t* cols, int32_t* rows);

// Font mode: the rectangle fits cols x rows cells of a new size exactly.
// Returns whether the rectangle changed.
bool sizing_snap_to_font(sizing_rect& rect, int32_t edge, const sizing_geometry& g, int32_t cols, int32_t rows);
