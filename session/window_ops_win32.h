// The host's window requests and full screen, acting on the session's own
// window (shown only by these operations).
#pragma once

#include <windows.h>

#include <cstdint>

void session_minimise_or_restore(bool minimise);
void session_maximise_or_restore(bool maximise);
void session_position_window(int32_t x, int32_t y);
void session_raise_or_lower(bool raise);
void session_repaint_window();
bool session_is_minimised();
void session_window_position(int32_t* x, int32_t* y);
void session_window_pixel_size(int32_t* width, int32_t* height);

bool session_is_full_screen();
// The monitor the session window is on (the primary screen when that cannot be told).
void session_monitor_rect(RECT* rect);
void make_full_screen();
void clear_full_screen();
void flip_full_screen();
// WM_SESSION_FULLSCREEN_ON_MAXIMISE: the next maximise enters full screen.
void session_arm_fullscreen_on_maximise();
bool session_take_fullscreen_on_maximise();
