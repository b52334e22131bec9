// The size tip shown above the session window while its frame is dragged.
#pragma once

#include <cstdint>
#include <string>

std::string sizetip_text(int32_t cols, int32_t rows);
// Where the tip goes: the window's left edge, the text's height above its
// top edge, never nearer the screen's corner than 16 pixels.
void sizetip_position(int32_t window_left, int32_t window_top, int32_t text_height, int32_t* x, int32_t* y);

void enable_size_tip(bool enable);
void update_size_tip(void* session_window, int32_t cols, int32_t rows);
