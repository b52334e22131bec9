// The front-end operations of a session thread (the table the terminal, the
// line discipline, the back ends and the timer queue call), with the parts
// of the session's state that only they keep: the window timer of the timer
// queue, and the bell with its flashing.
#pragma once

#include <windows.h>

#include <cstdint>

struct session_timer_state {
    // The tick the window timer is armed for.
    uint32_t next_tick = 0;
};
session_timer_state& session_timer();

struct session_bell_state {
    bool flashing = false;
    uint32_t next_flash = 0;
    uint32_t last_beep_time = 0;
    uint32_t last_pc_speaker_time = 0;
    bool beeped_once = false, pc_speaker_once = false;
};
session_bell_state& session_bell();

void session_install_frontend();
void session_change_title(const char* title);
void session_change_icon_title(const char* title);
void session_scrollbar_update(int32_t total, int32_t position, int32_t page);
// The scroll bar of a fresh screen of `rows` rows (session window and view).
void session_scrollbar_reset(int32_t rows);
// Re-arms the window timer for the timer queue's next deadline.
void session_schedule_wakeup(uint32_t due_tick);
// WM_TIMER: runs the timer queue's due deadlines.
void session_timer_fired(HWND window, WPARAM id);
// The session's end: the window timer stops.
void session_timer_stop();

// Finds the system's FlashWindowEx once per process.
void flash_setup();
// The window's flashing for the bell.
enum class flash_step {
    stop,
    next,   // the next timed flash of a flashing window
    start,
};
void flash_window(flash_step step);
