// Where the main window was, kept in the profile between starts as a short
// text: "v1 <show> <left> <top> <right> <bottom>", show 1 (normal) or 3
// (maximised). What is read back is checked before it is used.
#pragma once

#include <optional>
#include <string>

struct FwWindowPlacement {
    int show = 1;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

std::string fw_window_placement_encode(const FwWindowPlacement& placement);
// Nothing when the text is not a placement a window can take: a show state
// other than normal or maximised, coordinates beyond the virtual screen's
// range, or a size below 100 or above 32767 pixels.
std::optional<FwWindowPlacement> fw_window_placement_decode(const std::string& text);
