// The main window's stored place, read back from any text. A placement that
// is taken must be one a window can take (normal or maximised, coordinates
// within the virtual screen's range, a size of at least 100 pixels), and
// written out and read again it must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "framework/window_placement.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<FwWindowPlacement> placement = fw_window_placement_decode(text);
    if (!placement)
        return 0;
    fuzz_check(placement->show == 1 || placement->show == 3);
    fuzz_check(placement->right - placement->left >= 100 && placement->bottom - placement->top >= 100);
    for (int value : {placement->left, placement->top, placement->right, placement->bottom})
        fuzz_check(value >= -32767 && value <= 32767);
    std::optional<FwWindowPlacement> again = fw_window_placement_decode(fw_window_placement_encode(*placement));
    fuzz_check(again.has_value());
    fuzz_check(again->show == placement->show && again->left == placement->left && again->top == placement->top &&
          again->right == placement->right && again->bottom == placement->bottom);
    return 0;
}
