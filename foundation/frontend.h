// The front-end operations: the session-engine services that the terminal,
// the line discipline, the back ends and the timer queue call.
//
// The session engine installs one table per session thread; tests install a
// recording one. Every operation finds its state through the calling thread,
// so the front-end handle that engine modules pass around is always null.
// With no table (or no entry) installed, an operation does nothing.
#pragma once

#include <cstdint>

struct frontend_operations {
    // Re-arms the session's one window timer for the given tick.
    void (*schedule_wakeup)(uint32_t due_tick);

    // Terminal: bell, window title, scroll bar, palette and the window
    // operations a host may request.
    void (*ring_bell)(int32_t mode);
    void (*change_title)(const char* title);
    void (*change_icon_title)(const char* title);
    // which: 0 the window title, 1 the icon title. Null counts as empty.
    const char* (*current_title)(int32_t which);
    void (*scrollbar_update)(int32_t total, int32_t position, int32_t page);
    void (*palette_entry_changed)(int32_t index, int32_t red, int32_t green, int32_t blue);
    void (*palette_restore)();
    void (*accept_host_resize)(int32_t cols, int32_t rows);
    void (*mouse_reporting)(int32_t mode);
    void (*minimise_or_restore)(int32_t minimise);
    void (*maximise_or_restore)(int32_t maximise);
    void (*position_window)(int32_t x, int32_t y);
    void (*raise_or_lower)(int32_t raise);
    void (*repaint_window)();
    int32_t (*is_minimised)();
    void (*window_position)(int32_t* x, int32_t* y);
    void (*window_pixel_size)(int32_t* width, int32_t* height);

    // The session's hidden window (an HWND), which owns the session's
    // message boxes.
    void* (*session_window)();
};

// Installs the calling thread's table (null removes it). The table must
// outlive its use on the thread.
void frontend_install(const frontend_operations* ops);
const frontend_operations* frontend_installed();

void frontend_schedule_wakeup(uint32_t due_tick);

void frontend_ring_bell(int32_t mode);
void frontend_change_title(const char* title);
void frontend_change_icon_title(const char* title);
const char* frontend_current_title(int32_t which);  // never null
void frontend_scrollbar_update(int32_t total, int32_t position, int32_t page);
void frontend_palette_entry_changed(int32_t index, int32_t red, int32_t green, int32_t blue);
void frontend_palette_restore();
void frontend_accept_host_resize(int32_t cols, int32_t rows);
void frontend_mouse_reporting(int32_t mode);
void frontend_minimise_or_restore(int32_t minimise);
void frontend_maximise_or_restore(int32_t maximise);
void frontend_position_window(int32_t x, int32_t y);
void frontend_raise_or_lower(int32_t raise);
void frontend_repaint_window();
int32_t frontend_is_minimised();  // 0 without a front end
void frontend_window_position(int32_t* x, int32_t* y);       // 0, 0 without a front end
void frontend_window_pixel_size(int32_t* width, int32_t* height);  // 0, 0 without a front end
void* frontend_session_window();  // null without a front end
