/*
 * Turns a pane's layout into a row of integers in the profile and back. Reading fetches all the
 * entries and decodes them as one unit: a single missing or unsound value gives no layout at all,
 * not a partly filled one. Writing encodes in the same order without checking, so a layout has to
 * meet the decoder's rules to be read back. The caller supplies the test of whether a rectangle is
 * on a monitor.
 */
#include "framework/docking_layout.h"

#include <climits>

#include "framework/profile.h"

namespace {

// The position here is the index that decode and encode use, 0 for Side up to 8 for AutoHidden, so
// all three must change together.
const char* const layout_entries[FW_PANE_LAYOUT_ENTRIES] = {"Side",     "Size",       "Floating",
                                                             "FloatLeft", "FloatTop",   "FloatRight",
                                                             "FloatBottom", "Visible", "AutoHidden"};

bool is_flag(int32_t value)
{
    return value == 0 || value == 1;
}

}  // namespace

bool fw_pane_float_rect_sound(const FwStoredRect& r, const std::function<bool(const FwStoredRect&)>& on_a_monitor)
{
    // The differences of any two 32-bit values fit in 64 bits.
    const int64_t width = int64_t(r.right) - r.left, height = int64_t(r.bottom) - r.top;
    return width >= FW_PANE_MIN_FLOAT_SIZE && height >= FW_PANE_MIN_FLOAT_SIZE && width <= FW_PANE_MAX_SIZE &&
           height <= FW_PANE_MAX_SIZE && on_a_monitor(r);
}

std::optional<FwStoredPaneLayout> fw_pane_layout_decode(const FwPaneLayoutValues& v,
                                                        const std::function<bool(const FwStoredRect&)>& on_a_monitor)
{
    for (int32_t value : v) {
        // The default that fw_pane_layout_read asks for, so it marks an absent entry.
        if (value == INT32_MIN)
            return std::nullopt;
    }
    // The side is checked before it is cast to FwDockSide. Floating and auto-hidden exclude each
    // other: v[2] and v[8] both 1 is refused.
    if (v[0] < 0 || v[0] > 3 || v[1] < FW_PANE_MIN_SIZE || v[1] > FW_PANE_MAX_SIZE || !is_flag(v[2]) ||
        !is_flag(v[7]) || !is_flag(v[8]) || (v[2] && v[8]))
        return std::nullopt;
    FwStoredPaneLayout layout;
    layout.side = FwDockSide(v[0]);
    layout.size = v[1];
    layout.floating = v[2] != 0;
    layout.float_rect = FwStoredRect{v[3], v[4], v[5], v[6]};
    layout.visible = v[7] != 0;
    layout.auto_hidden = v[8] != 0;
    const bool never_floated = layout.float_rect.empty();
    // An empty rectangle will do for a docked pane but not for a floating one. A docked pane may
    // also carry a rectangle, which must then be sound.
    if ((never_floated && layout.floating) || (!never_floated && !fw_pane_float_rect_sound(layout.float_rect, on_a_monitor)))
        return std::nullopt;
    return layout;
}

void fw_pane_layout_encode(const FwStoredPaneLayout& layout, FwPaneLayoutValues& values)
{
    const FwStoredRect& r = layout.float_rect;
    const int32_t encoded[FW_PANE_LAYOUT_ENTRIES] = {int32_t(layout.side), layout.size, layout.floating, r.left, r.top,
                                                     r.right, r.bottom, layout.visible, layout.auto_hidden};
    for (size_t i = 0; i < FW_PANE_LAYOUT_ENTRIES; i++)
        values[i] = encoded[i];
}

std::optional<FwStoredPaneLayout> fw_pane_layout_read(const FwProfile& profile, const std::string& section,
                                                      const std::function<bool(const FwStoredRect&)>& on_a_monitor)
{
    FwPaneLayoutValues values;
    for (size_t i = 0; i < FW_PANE_LAYOUT_ENTRIES; i++)
        values[i] = profile.GetInt(section.c_str(), layout_entries[i], INT32_MIN);
    return fw_pane_layout_decode(values, on_a_monitor);
}

void fw_pane_layout_write(const FwProfile& profile, const std::string& section, const FwStoredPaneLayout& layout)
{
    FwPaneLayoutValues values;
    fw_pane_layout_encode(layout, values);
    for (size_t i = 0; i < FW_PANE_LAYOUT_ENTRIES; i++)
        profile.WriteInt(section.c_str(), layout_entries[i], values[i]);
}
