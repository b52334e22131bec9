// Text drawing on the hidden session window and the hand-over of what was
// drawn to the view: each run is drawn on the session window and queued in
// the exchange block's draw queue, which the view replays on its own window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "session/session_exchange.h"

struct session_draw_state {
    // Scratch of the run being drawn.
    std::vector<int32_t> draw_advances;
    std::vector<wchar_t> draw_wide_text;
    std::vector<char> draw_narrow_text;
    std::vector<wchar_t> draw_dbcs_text;
    // The colours and font of the run being drawn, for every slot it queues.
    COLORREF run_text_colour = 0, run_background_colour = 0;
    HFONT run_font = nullptr;
    bool run_transparent = false;
    bool run_centred = false;
    // A run found no room in the queue; the view did not make room in time
    // during this paint.
    bool queue_overflowed = false;
    bool queue_stuck = false;
    // When the last batch was handed to the view.
    DWORD handed_over_at = 0;
    // Whether the session window itself is drawn on in this paint: not while
    // it is hidden (it is repainted whole when shown); the view gets every
    // run either way.
    bool window_shown = true;
    // The title and scroll-bar mirror wait here until the view is between
    // two replays; only then are they written into the exchange block.
    std::string pending_title;
    exchange_scroll_info pending_scroll{};
    bool title_dirty = false, scroll_dirty = false;
    // A retry of that hand-over is on the session's timers: one at a time.
    bool publish_retry_pending = false;
};
session_draw_state& session_drawing();

// A drawing context of the session window with the palette selected (null
// without a window), and its release.
HDC session_begin_draw();
void session_end_draw(HDC dc);
// The paint driver's runs; false when the draw queue had no room for the run.
bool session_draw_text(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                       int32_t line_attr);
bool session_draw_cursor(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                         int32_t line_attr);
// Fills an area of the view with one colour (queued in order with the runs).
void session_queue_view_fill(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour);
// Posts the queued runs to the view; with `wait_for_room` waits until the
// view has drawn them (or its time-out passed).
void session_hand_over_draws(bool wait_for_room);
// Whether the view has not yet drawn the batch handed over last.
bool session_view_busy();
// The title and scroll bar for the view, written at the next hand-over.
void session_mirror_title(const std::string& title);
void session_mirror_scroll(const exchange_scroll_info& scroll);
