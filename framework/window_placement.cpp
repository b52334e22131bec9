/*
 * Turns a window's rectangle and show state into one short line of text and back again. Encoding
 * writes the five numbers unchecked. Decoding is strict: one space between numbers, nothing after
 * the last, then tests of the show state and of both extents. A failure at any step gives nullopt,
 * so a caller gets a whole placement or none.
 */
#include "framework/window_placement.h"

#include <charconv>
#include <cstdio>

namespace {

const int PLACEMENT_SHOW_NORMAL = 1;
const int PLACEMENT_SHOW_MAXIMIZED = 3;
const int PLACEMENT_COORDINATE_LIMIT = 32767;
const int PLACEMENT_SIZE_MIN = 100;

bool coordinate_plausible(int value) { return value >= -PLACEMENT_COORDINATE_LIMIT && value <= PLACEMENT_COORDINATE_LIMIT; }

bool extent_plausible(int low, int high)
{
    // The coordinate tests must come first: with both ends within 32767 of zero the subtraction
    // cannot overflow an int. Left 100 and right 199 give 99 and are refused, while right 200
    // passes.
    return coordinate_plausible(low) && coordinate_plausible(high) && high - low >= PLACEMENT_SIZE_MIN &&
           high - low <= PLACEMENT_COORDINATE_LIMIT;
}

}  // namespace

std::string fw_window_placement_encode(const FwWindowPlacement& placement)
{
    char text[96];
    snprintf(text, sizeof text, "v1 %d %d %d %d %d", placement.show, placement.left, placement.top, placement.right,
             placement.bottom);
    return text;
}

std::optional<FwWindowPlacement> fw_window_placement_decode(const std::string& text)
{
    if (text.size() > 80 || text.compare(0, 3, "v1 ") != 0)
        return std::nullopt;
    int values[5];
    const char* at = text.data() + 3;
    const char* end = text.data() + text.size();
    for (int i = 0; i < 5; i++) {
        if (i > 0) {
            if (at == end || *at != ' ')
                return std::nullopt;
            at++;
        }
        auto [next, error] = std::from_chars(at, end, values[i]);
        if (error != std::errc() || next == at)
            return std::nullopt;
        at = next;
    }
    if (at != end)
        return std::nullopt;
    FwWindowPlacement placement{values[0], values[1], values[2], values[3], values[4]};
    if (placement.show != PLACEMENT_SHOW_NORMAL && placement.show != PLACEMENT_SHOW_MAXIMIZED)
        return std::nullopt;
    if (!extent_plausible(placement.left, placement.right) || !extent_plausible(placement.top, placement.bottom))
        return std::nullopt;
    return placement;
}
