// The front-end operations: the session-engine services that the terminal,
// the line discipline, the back ends and the timer queue call.
//
// The session engine installs one table per session thread; tests install a
// recording one. Every operation finds its state through the calling thread,
// so the front-end handle that engine modules pass around is always null.
// With no table (or no entry) installed, an operation does nothing.
#pragma once

#include <cstdint>

struct prompt_set;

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
    void (*minimise_or_restore)(bool minimise);
    void (*maximise_or_restore)(bool maximise);
    void (*position_window)(int32_t x, int32_t y);
    void (*raise_or_lower)(bool raise);
    void (*repaint_window)();
    bool (*is_minimised)();
    void (*window_position)(int32_t* x, int32_t* y);
    void (*window_pixel_size)(int32_t* width, int32_t* height);

    // The session's hidden window (an HWND), which owns the session's
    // message boxes.
    void* (*session_window)();

    // Line discipline: echo and edit state, typed input, local echo (and
    // back ends: received host data) for the terminal.
    void (*echo_edit_changed)(bool echo, bool edit);
    void (*input_seen)();
    int32_t (*host_output)(bool is_stderr, const char* data, int32_t length);

    // The event log; the question whether to overwrite an existing session
    // log (2 overwrite, 1 append, 0 no log, negative: the answer comes later
    // through the callback).
    void (*event_log_add)(const char* text);
    int32_t (*ask_log_file_action)(const char* file_name, void (*callback)(void* context, int32_t answer),
                                   void* context);

    // Paint: a drawing context of the session window (null without one) and
    // the runs drawn on it. Text is UTF-16 units, one per wchar_t. draw_text
    // and draw_cursor return false when the draw queue to the view is full and
    // the run was not taken.
    void* (*begin_draw)();
    void (*end_draw)(void* context);
    bool (*draw_text)(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                      int32_t line_attr);
    bool (*draw_cursor)(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                        int32_t line_attr);
    int32_t (*char_cells)(void* context, uint32_t c);
    void (*place_caret)(int32_t col, int32_t row);
    // Hands the queued runs to the view. With wait_for_room the call returns
    // once the view has drawn them (or its time-out passed), so a paint that
    // filled the queue can go on.
    void (*hand_over_draws)(void* context, bool wait_for_room);
    // True while the view is still drawing the batch handed over last: an
    // update then waits, so that the session goes on reading host data.
    bool (*view_busy)();
    int32_t (*caret_blink_time)();

    // Clipboard: copy a selection, start a paste, take the fetched text.
    void (*copy_to_clipboard)(const wchar_t* text, const uint32_t* attrs, int32_t length, bool must_deselect);
    void (*start_clipboard_fetch)();
    void (*paste_data)(const wchar_t** text, int32_t* length);

    // Back ends: the end of the connection, and its error text.
    void (*connection_closed)();
    void (*connection_error)(const char* text);

    // Back ends: login prompts answered in the terminal (1 answered, 0
    // cancelled, -1 more input needed; input is what the user typed since
    // the last call, none at the first), and a rebuild of the session menu's
    // special commands after the back end's list changed.
    int32_t (*login_prompts)(prompt_set* set, const unsigned char* input, int32_t length);
    void (*specials_menu_rebuild)();

    // Back ends: the terminal's current value of a pseudo-terminal mode
    // (a heap text the caller frees), or null when it has none.
    char* (*pty_mode_text)(const char* mode);
    // Clipboard: plain 8-bit text (a terminating NUL is added).
    void (*copy_plain_to_clipboard)(const char* bytes, int32_t length, bool must_deselect);
    // A dialog or message box of the session's thread has closed: the
    // keyboard goes back to the session's tab in the main window, which a
    // window of another thread does not give back by itself.
    void (*modal_window_closed)();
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
void frontend_minimise_or_restore(bool minimise);
void frontend_maximise_or_restore(bool maximise);
void frontend_position_window(int32_t x, int32_t y);
void frontend_raise_or_lower(bool raise);
void frontend_repaint_window();
bool frontend_is_minimised();  // false without a front end
void frontend_window_position(int32_t* x, int32_t* y);       // 0, 0 without a front end
void frontend_window_pixel_size(int32_t* width, int32_t* height);  // 0, 0 without a front end
void* frontend_session_window();  // null without a front end
void frontend_connection_closed();
void frontend_connection_error(const char* text);
// 0 (cancelled) without a front end.
int32_t frontend_login_prompts(prompt_set* set, const unsigned char* input, int32_t length);
void frontend_specials_menu_rebuild();
char* frontend_pty_mode_text(const char* mode);  // null without a front end
void frontend_modal_window_closed();

void frontend_echo_edit_changed(bool echo, bool edit);
void frontend_input_seen();
int32_t frontend_host_output(bool is_stderr, const char* data, int32_t length);  // 0 without a front end
void frontend_event_log_add(const char* text);
// 0 (no log) without a front end.
int32_t frontend_ask_log_file_action(const char* file_name, void (*callback)(void* context, int32_t answer),
                                     void* context);
void* frontend_begin_draw();  // null without a front end
void frontend_end_draw(void* context);
// True when the run was taken (always, without a front end), false when the queue was full.
bool frontend_draw_text(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                        int32_t line_attr);
bool frontend_draw_cursor(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                          int32_t line_attr);
int32_t frontend_char_cells(void* context, uint32_t c);  // 1 without a front end
void frontend_place_caret(int32_t col, int32_t row);
void frontend_hand_over_draws(void* context, bool wait_for_room);
bool frontend_view_busy();  // false without a front end
int32_t frontend_caret_blink_time();  // 500 without a front end
void frontend_copy_to_clipboard(const wchar_t* text, const uint32_t* attrs, int32_t length, bool must_deselect);
void frontend_copy_plain_to_clipboard(const char* bytes, int32_t length, bool must_deselect);
void frontend_start_clipboard_fetch();
void frontend_paste_data(const wchar_t** text, int32_t* length);  // null, 0 without a front end
