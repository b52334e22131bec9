// A docked pane's stored layout, read back from any nine stored values and
// any answer of the monitor test. A layout that is taken must keep its
// bounds (a side of the four, a size the pane may have, a floating frame of
// a sound size on a monitor, never floating and pinned away at once), and
// written out and read again it must come back unchanged.
//
// Input: byte 0 says which rectangles lie on a monitor (bit 0: those with
// an even left edge, bit 1: the others); then nine values of four bytes
// (little-endian), missing ones read as absent.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <optional>

#include "framework/docking_layout.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t monitors = data[0];
    auto on_a_monitor = [monitors](const FwStoredRect& r) {
        return (r.left % 2 == 0) ? (monitors & 1) != 0 : (monitors & 2) != 0;
    };
    FwPaneLayoutValues values;
    for (size_t i = 0; i < FW_PANE_LAYOUT_ENTRIES; i++) {
        const size_t at = 1 + 4 * i;
        if (at + 4 > size) {
            values[i] = INT32_MIN;
            continue;
        }
        values[i] = int32_t(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                            uint32_t(data[at + 3]) << 24);
    }
    std::optional<FwStoredPaneLayout> layout = fw_pane_layout_decode(values, on_a_monitor);
    if (!layout)
        return 0;
    fuzz_check(int(layout->side) >= 0 && int(layout->side) <= 3);
    fuzz_check(layout->size >= FW_PANE_MIN_SIZE && layout->size <= FW_PANE_MAX_SIZE);
    fuzz_check(!(layout->floating && layout->auto_hidden));
    fuzz_check(!layout->floating || !layout->float_rect.empty());
    if (!layout->float_rect.empty())
        fuzz_check(fw_pane_float_rect_sound(layout->float_rect, on_a_monitor));
    FwPaneLayoutValues again;
    fw_pane_layout_encode(*layout, again);
    for (size_t i = 0; i < FW_PANE_LAYOUT_ENTRIES; i++)
        fuzz_check(again[i] == values[i]);
    return 0;
}
