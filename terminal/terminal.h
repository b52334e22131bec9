// The terminal emulator of one session (module TERMINAL).
//
// One `terminal_state` per session, owned by the session thread; nothing in
// it is locked. Host output enters through `terminal_receive`; the terminal
// reaches the rest of the engine only through the front-end operations
// (foundation/frontend.h) and the line discipline link below.
//
// Rows are addressed from the top of the screen: 0..rows-1 are screen rows,
// negative rows are history (-1 the newest). Every line fetched with
// `terminal_line_at` is handed back with `screen_line_release`.
#pragma once

#include <cstdint>

#include "foundation/config/config.h"
#include "terminal/screen_line.h"
#include "terminal/terminal_state.h"

struct session_log;
enum class log_traffic : int32_t;  // terminal/logging.h

// How the terminal reaches the session's line discipline: replies to the
// host and the answerback take the road of typed text. Linked by the line
// discipline when it is created; tests link a recording one.
struct terminal_ldisc_link {
    void (*send)(void* ldisc, const char* data, int32_t length, bool interactive);
    void (*send_codepage)(void* ldisc, int32_t codepage, const char* data, int32_t length, bool interactive);
};

// What the terminal writes into the session log. `takes` tells whether the
// log keeps bytes of a kind at all: while it keeps no printable text, the
// bulk writers need not hand it every character.
struct terminal_log_link {
    void (*traffic_byte)(session_log* log, log_traffic kind, int32_t byte);
    void (*flush)(session_log* log);
    bool (*takes)(const session_log* log, log_traffic kind);
};

// What the layers above read of the terminal. The record itself
// (terminal/terminal_state.h) belongs to the terminal's own files.
inline int32_t terminal_rows(const terminal_state* term)
{
    return term->rows;
}
inline int32_t terminal_cols(const terminal_state* term)
{
    return term->cols;
}
inline selection_point terminal_cursor_position(const terminal_state* term)
{
    return {term->cursor.row, term->cursor.col};
}
// A display update is waiting for the display timer.
inline bool terminal_update_pending(const terminal_state* term)
{
    return term->timers.update_pending != 0;
}
inline bool terminal_large_cursor(const terminal_state* term)
{
    return term->modes.large_cursor != 0;
}

// The modes of the key translation.
inline bool terminal_app_keypad(const terminal_state* term)
{
    return term->modes.app_keypad != 0;
}
inline bool terminal_vt52_mode(const terminal_state* term)
{
    return term->modes.vt52_mode != 0;
}
inline bool terminal_no_auto_repeat(const terminal_state* term)
{
    return term->modes.no_auto_repeat != 0;
}
inline bool terminal_newline_mode(const terminal_state* term)
{
    return term->modes.newline_mode != 0;
}
// The host switched the line to UTF-8 (ESC % G), whatever the session's
// character set.
inline bool terminal_utf8_mode(const terminal_state* term)
{
    return term->cursor.utf8_mode != 0;
}
// The user's command that flips the keypad between numeric and application.
inline void terminal_toggle_app_keypad(terminal_state* term)
{
    term->modes.app_keypad ^= 1;
}

// Creation, reset and configuration.
terminal_state* terminal_new(const session_config* config, const charset_tables* charsets, void* frontend);
void terminal_free(terminal_state* term);
void terminal_initial_state(terminal_state* term, bool clear);
void terminal_reset(terminal_state* term, bool clear);
void terminal_apply_config(terminal_state* term, const session_config* config);
void terminal_set_session_log(terminal_state* term, session_log* log, const terminal_log_link* ops);
void terminal_attach_line_discipline(terminal_state* term, void* ldisc, const terminal_ldisc_link* ops);
void terminal_focus_changed(terminal_state* term, bool focused);
// Whether the host asked for local echo or local editing (the option is
// LINE_OPTION_ECHO or LINE_OPTION_EDIT of foundation/backend.h).
int32_t terminal_line_option(terminal_state* term, int32_t option);
// Text that did not come from the host's stream (banners, login prompts).
int32_t terminal_show_local_text(terminal_state* term, const char* data, int32_t length);
// A heap copy (free with checked_free) for "ERASE", else null.
char* terminal_pty_mode_text(terminal_state* term, const char* mode);

// Host output. Returns the backlog: bytes received but not yet interpreted.
int32_t terminal_receive(terminal_state* term, int32_t is_stderr, const char* data, int32_t length);
void terminal_interpret_output(terminal_state* term);
int32_t terminal_backlog(const terminal_state* term);

// Lines.
screen_line* terminal_line_at(terminal_state* term, int32_t row, int32_t call_site, bool screen_only);
int32_t terminal_last_used_line(terminal_state* term, counted_tree* tree);
void terminal_update_erase_cell(terminal_state* term);
void terminal_check_wide_boundary(terminal_state* term, int32_t col, int32_t row);
void terminal_check_selection(terminal_state* term, selection_point start, selection_point end);

// Size, scrolling, erasing and the scrollback.
void terminal_resize(terminal_state* term, int32_t rows, int32_t cols, int32_t savelines);
void terminal_set_resize_callback(terminal_state* term, void (*callback)(void*, int32_t, int32_t), void* context);
void terminal_scroll_region(terminal_state* term, int32_t top, int32_t bottom, int32_t lines, bool to_scrollback);
void terminal_erase_area(terminal_state* term, bool line_only, bool from_start, bool to_end);
void terminal_switch_screen(terminal_state* term, bool alternate, bool reset, bool keep_cursor);
void terminal_clear_scrollback(terminal_state* term);
int32_t terminal_scrollback_count(const terminal_state* term);
void terminal_update_scrollbar(terminal_state* term);
// Where terminal_scroll_view counts its lines from.
enum : int32_t {
    SCROLL_FROM_BOTTOM = -1,  // the live screen
    SCROLL_FROM_VIEW = 0,     // what is shown now
    SCROLL_FROM_TOP = 1,      // the oldest line of the scrollback
};
void terminal_scroll_view(terminal_state* term, int32_t whence, int32_t lines);

// Replies and the key translation's cursor-key formatter.
int32_t terminal_cursor_key_sequence(char* buffer, terminal_state* term, char key, int32_t modifiers);

// The display (terminal/display.h) and the selection services the
// interpreter uses.
void terminal_display_changed(terminal_state* term);
void terminal_output_seen(terminal_state* term);
void terminal_arm_text_blink(terminal_state* term);
void terminal_arm_cursor_blink(terminal_state* term);
void terminal_update_display(terminal_state* term);
void terminal_mark_all_stale(terminal_state* term);
void terminal_key_pressed(terminal_state* term);
// Forgets the selection and marks the display changed.
void terminal_deselect(terminal_state* term);
void terminal_visual_bell(terminal_state* term, bool started, uint32_t start_tick);
