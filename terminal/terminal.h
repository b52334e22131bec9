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

#include <cstddef>
#include <cstdint>

#include "foundation/byte_queue.h"
#include "foundation/config/config.h"
#include "foundation/tree234.h"
#include "terminal/screen_line.h"

struct session_log;

// How the terminal reaches the session's line discipline: replies to the
// host and the answerback take the road of typed text. Linked by the line
// discipline when it is created; tests link a recording one.
struct terminal_ldisc_link {
    void (*send)(void* ldisc, const char* data, int32_t length, int32_t interactive);
    void (*send_codepage)(void* ldisc, int32_t codepage, const char* data, int32_t length, int32_t interactive);
};

// What the terminal writes into the session log.
struct terminal_log_link {
    // kind 1 printable output, 2 raw session output
    void (*traffic_byte)(session_log* log, int32_t kind, int32_t byte);
    void (*flush)(session_log* log);
};

// Parser states. States up to PARSE_OSC_WORD obey control characters; in the
// others every byte is data for the state.
enum terminal_parse_state : int32_t {
    PARSE_TEXT = 0,
    PARSE_ESC = 1,
    PARSE_CSI = 2,
    PARSE_OSC = 3,
    PARSE_OSC_WORD = 4,
    PARSE_OSC_PALETTE = 6,
    PARSE_OSC_STRING = 7,
    PARSE_OSC_ESC = 8,
    PARSE_VT52_ESC = 9,
    PARSE_VT52_ROW = 10,
    PARSE_VT52_COL = 11,
    PARSE_VT52_FG = 12,
    PARSE_VT52_BG = 13,
};

enum : int32_t {
    SELECTION_NONE = 0,
    SELECTION_ABOUT_TO = 1,
    SELECTION_DRAGGING = 2,
    SELECTION_SELECTED = 3,
};

// The ECMA-48 minimum is 16 parameters; hosts send more (long SGR lists), and
// extra ones are dropped.
constexpr int32_t CSI_ARGS_MAX = 32;
// Parameter digits saturate here: no count a host can mean is larger, and
// every sum of a position and a count stays far inside 32 bits.
constexpr int32_t CSI_ARG_LIMIT = 65535;
constexpr int32_t OSC_TEXT_MAX = 2048;
constexpr int32_t IDENTIFY_REPLY_MAX = 1024;
// Host output waits while the user drags a selection, but only this much: past
// it the screen moves under the selection rather than the queue growing on.
constexpr int32_t TERMINAL_DRAG_HOLD_LIMIT = 1 << 20;
constexpr int32_t BELL_HISTORY_MAX = 256;

struct selection_point {
    int32_t row;
    int32_t col;
};

struct terminal_state {
    int32_t line_serial;
    uint32_t compat_mask;
    counted_tree* scrollback;  // of compressed lines, oldest first
    counted_tree* screen;      // of screen_line, exactly `rows`
    counted_tree* alt_screen;  // the screen not shown
    int32_t view_top;
    int32_t tempsblines;
    screen_line** display;  // `rows` lines of `cols` cells
    int32_t drawn_cursor_col, drawn_cursor_row, drawn_cursor_kind;

    uint32_t bell_ticks[BELL_HISTORY_MAX];  // ring of recent bell ticks
    int32_t bell_head, bell_tail, bell_count, bell_overloaded;
    uint32_t last_bell_tick;

    uint32_t default_attr, current_attr, saved_attr;
    screen_cell basic_erase_cell, erase_cell;
    byte_queue input_queue;

    int32_t cursor_row, cursor_col;
    int32_t saved_row, saved_col;
    int32_t region_top, region_bottom;
    int32_t origin_mode, auto_wrap, pending_wrap, insert_mode;
    int32_t active_set;
    int32_t saved_set;
    uint32_t saved_set_page;
    int32_t saved_utf8, saved_pending_wrap;
    int32_t reverse_video;
    uint32_t reverse_video_tick;
    int32_t cursor_visible;
    int32_t columns_132;
    int32_t erase_with_background;
    int32_t cursor_blink_on, text_blink_phase;
    int32_t text_blinks;
    int32_t local_echo, local_edit;
    int32_t sco_graphics, saved_sco_graphics;
    int32_t vt52_bold;
    int32_t utf8_mode;
    int32_t utf8_remaining;
    uint32_t utf8_value;
    int32_t utf8_length;
    int32_t printing, printing_only, print_end_match;
    byte_queue print_queue;
    void* print_job;

    int32_t alt_saved_row, alt_saved_col;
    uint32_t alt_saved_attr;
    int32_t alt_saved_set;
    uint32_t alt_saved_set_page;
    int32_t alt_saved_utf8, alt_saved_pending_wrap, alt_saved_sco_graphics;

    int32_t rows, cols, savelines;
    int32_t has_focus;
    int32_t visual_bell_on;
    uint32_t visual_bell_end;
    int32_t app_cursor_keys, app_keypad, vt52_mode;
    int32_t no_auto_repeat;
    int32_t newline_mode;
    int32_t output_seen;
    int32_t large_cursor;
    int32_t mouse_reporting;
    int32_t mouse_last_button;
    uint32_t set_page[2];

    int32_t alt_cursor_col, alt_cursor_row, alt_origin_mode, alt_auto_wrap, alt_pending_wrap, alt_insert_mode;
    int32_t alt_active_set, alt_sco_graphics, alt_utf8_mode, alt_region_top, alt_region_bottom;
    int32_t using_alternate;
    int32_t alt_sblines;

    int32_t csi_args[CSI_ARGS_MAX];
    int32_t csi_arg_count;
    int32_t csi_private;
    int32_t osc_length;
    char osc_text[OSC_TEXT_MAX + 1];
    int32_t osc_number;  // the OSC's first parameter
    int32_t osc_word_classes;
    char identify_reply[IDENTIFY_REPLY_MAX];
    unsigned char* tab_stops;
    int32_t parser_state;
    int32_t vt52_row;  // row of an ESC Y until its column arrives

    int32_t selection_state, selection_rectangular, selection_unit;
    selection_point selection_start, selection_end, selection_anchor;
    int16_t word_classes[256];
    uint32_t run_break_mask;

    wchar_t* paste_buffer;
    int32_t paste_length, paste_position, paste_hold;
    uint32_t paste_time;

    void (*resize_callback)(void* context, int32_t cols, int32_t rows);
    void* resize_context;

    void* line_discipline;
    const terminal_ldisc_link* ldisc_ops;
    void* frontend;  // always null: the front end finds its state itself
    session_log* log;
    const terminal_log_link* log_ops;
    const charset_tables* charsets;
    session_config config;

    int32_t in_interpreter;
    int32_t update_pending;
    uint32_t update_due;
    int32_t text_blink_pending, cursor_blink_pending;
    uint32_t text_blink_due, cursor_blink_due;

    // Kept for the bidirectional display of the paint driver.
    void* bidi_work;
    int32_t bidi_work_size;
    int32_t* bidi_from;
    int32_t* bidi_to;
    int32_t bidi_from_to_size;
    void** bidi_cache_before;
    void** bidi_cache_after;
    int32_t bidi_cache_rows;

    // The last screen line looked up by row, valid while `screen_changes`
    // (counting every change to which lines the screen holds) stands still:
    // the writer asks for the cursor's line several times per character.
    uint32_t screen_changes;
    uint32_t cached_changes;
    int32_t cached_row;
    screen_line* cached_line;
};

// Creation, reset and configuration.
terminal_state* terminal_new(const session_config* config, const charset_tables* charsets, void* frontend);
void terminal_free(terminal_state* term);
void terminal_initial_state(terminal_state* term, bool clear);
void terminal_reset(terminal_state* term, bool clear);
void terminal_apply_config(terminal_state* term, const session_config* config);
void terminal_set_session_log(terminal_state* term, session_log* log, const terminal_log_link* ops);
void terminal_attach_line_discipline(terminal_state* term, void* ldisc, const terminal_ldisc_link* ops);
void terminal_focus_changed(terminal_state* term, bool focused);
// Option 1: local echo; option 0: local editing.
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
