/*
 * Formats the tip's text, such as 80x24, and places the tip with neither coordinate below 16
 * pixels.
 */
#include "session/sizetip.h"

std::string sizetip_text(int32_t cols, int32_t rows)
{
    return std::to_string(cols) + "x" + std::to_string(rows);
}

void sizetip_position(int32_t window_left, int32_t window_top, int32_t text_height, int32_t* x, int32_t* y)
{
    *x = window_left < 16 ? 16 : window_left;
    int32_t top = window_top - text_height;
    *y = top < 16 ? 16 : top;
}
