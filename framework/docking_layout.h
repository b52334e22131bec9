// What the profile keeps of a docked pane: its side and size, whether it
// floats and where, whether it is shown or pinned away. A stored layout is
// taken whole or not at all: a value out of its bounds means the entries
// were not written by us, and the pane's default is the safe place to start
// again from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class FwProfile;

enum class FwDockSide : int { left = 0, top = 1, right = 2, bottom = 3 };

// Bounds of a pane's size (width when docked left or right, height when
// docked top or bottom) and of a floating frame's sides.
constexpr int32_t FW_PANE_MIN_SIZE = 40;
constexpr int32_t FW_PANE_MAX_SIZE = 4096;
constexpr int32_t FW_PANE_MIN_FLOAT_SIZE = 60;

struct FwStoredRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};

struct FwStoredPaneLayout {
    FwDockSide side = FwDockSide::left;
    int32_t size = 200;
    bool floating = false;
    FwStoredRect float_rect;  // screen coordinates; empty until first floated
    bool visible = true;
    bool auto_hidden = false;
};

// The entries of a layout in the order of `values`; a missing entry reads as
// INT32_MIN.
constexpr size_t FW_PANE_LAYOUT_ENTRIES = 9;
using FwPaneLayoutValues = int32_t[FW_PANE_LAYOUT_ENTRIES];

// A floating frame's rectangle that a pane may take.
bool fw_pane_float_rect_sound(const FwStoredRect& rect, const std::function<bool(const FwStoredRect&)>& on_a_monitor);

// Nothing when an entry is missing or out of bounds, when a floating pane
// has never floated, or when its floating frame is too small, too large or
// on no monitor (`on_a_monitor` tells).
std::optional<FwStoredPaneLayout> fw_pane_layout_decode(const FwPaneLayoutValues& values,
                                                        const std::function<bool(const FwStoredRect&)>& on_a_monitor);
void fw_pane_layout_encode(const FwStoredPaneLayout& layout, FwPaneLayoutValues& values);

// The layout's entries in `section` of the profile, read and written.
std::optional<FwStoredPaneLayout> fw_pane_layout_read(const FwProfile& profile, const std::string& section,
                                                      const std::function<bool(const FwStoredRect&)>& on_a_monitor);
void fw_pane_layout_write(const FwProfile& profile, const std::string& section, const FwStoredPaneLayout& layout);
