// The record of one terminal, split by concern. The terminal's own files
// read and write these parts directly; other modules reach the terminal
// through the functions and accessors of terminal/terminal.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/byte_queue.h"
#include "foundation/config/config.h"
#include "foundation/tree234.h"
#include "terminal/scrollback.h"
#include "terminal/screen_line.h"

struct session_log;
struct terminal_ldisc_link;
struct terminal_log_link;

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

// The interpreter of host output: the queue of bytes not yet interpreted,
// the sequence being parsed, and what the host has set of the interpreter
// itself (the sequence groups it obeys, the identification it answers).
struct terminal_parser {
    int32_t state;  // terminal_parse_state
    int32_t in_interpreter;
    byte_queue input_queue;
    // Answerbacks not yet sent: a run of ENQs costs the back end one send
    // rather than one each.
    byte_queue answerbacks;
    uint32_t compat_mask;

    int32_t utf8_remaining;  // continuation bytes still awaited
    uint32_t utf8_value;
    int32_t utf8_length;

    int32_t csi_arg_count;
    int32_t csi_private;  // the marker or intermediate byte, -1 for more than one
    int32_t csi_args[CSI_ARGS_MAX];

    int32_t osc_length;
    int32_t osc_number;  // the OSC's first parameter
    int32_t osc_word_classes;
    char osc_text[OSC_TEXT_MAX + 1];
    char identify_reply[IDENTIFY_REPLY_MAX];
};

// The cursor as DECSC (or CSI s) saves it.
struct terminal_saved_cursor {
    int32_t row, col;
    uint32_t attr;
    int32_t active_set;
    uint32_t set_page;  // the page of the active set
    int32_t utf8_mode;
    int32_t pending_wrap;
    int32_t sco_graphics;
};

// SCO graphics (SGR 10 to 12): off, the graphics characters for every byte,
// or those of the top half for every byte.
enum : int32_t {
    SCO_GRAPHICS_OFF = 0,
    SCO_GRAPHICS_ON = 1,
    SCO_GRAPHICS_TOP_HALF = 2,
};

// The cursor and the modes each screen keeps for itself: the shown screen's
// are in `terminal_state::cursor`, the other screen's wait in `alt_cursor`
// until the screens change places.
struct terminal_cursor {
    int32_t row, col;
    int32_t region_top, region_bottom;
    int32_t origin_mode, auto_wrap;
    // Side by side: the writer's fast path tests the two at once.
    int32_t pending_wrap;  // on the last column, the next character wraps first
    int32_t insert_mode;
    int32_t active_set;  // 0 G0, 1 G1
    int32_t utf8_mode;
    int32_t sco_graphics;  // SCO_GRAPHICS_*
    terminal_saved_cursor saved;
};

// What new text and erased cells are written with, shared by both screens.
struct terminal_pen {
    uint32_t attr;
    uint32_t default_attr;
    uint32_t set_page[2];  // the page of G0 and of G1
    int32_t vt52_bold;
    int32_t erase_with_background;
    screen_cell basic_erase_cell;
    screen_cell erase_cell;
};

// Mouse reporting as the host asks for it (DEC private modes 1000, 1002).
enum : int32_t {
    MOUSE_REPORT_OFF = 0,
    MOUSE_REPORT_CLICKS = 1,
    MOUSE_REPORT_DRAGS = 2,
};

// Modes the host sets for the whole terminal, read by the key translation,
// the paint driver and the line discipline.
struct terminal_modes {
    int32_t app_cursor_keys, app_keypad, vt52_mode;
    int32_t no_auto_repeat;
    int32_t newline_mode;
    int32_t local_echo, local_edit;
    int32_t reverse_video;
    uint32_t reverse_video_tick;
    int32_t cursor_visible;
    int32_t large_cursor;
    int32_t columns_132;
    int32_t text_blinks;
    int32_t mouse_reporting;  // MOUSE_REPORT_*
};

// The two screens, the scrollback and the tab stops.
struct terminal_screens {
    counted_tree* screen;      // of screen_line, exactly `rows`
    counted_tree* alt_screen;  // the screen not shown
    scrollback_store* scrollback;  // compressed lines, oldest first
    int32_t savelines;
    int32_t using_alternate;
    int32_t view_top;
    int32_t tempsblines;  // lines of the scrollback that a taller window takes back
    int32_t alt_sblines;
    int32_t line_serial;
    unsigned char* tab_stops;

    // The last screen line looked up by row, valid while `screen_changes`
    // (counting every change to which lines the screen holds) stands still:
    // the writer asks for the cursor's line several times per character.
    uint32_t screen_changes;
    uint32_t cached_changes;
    int32_t cached_row;
    screen_line* cached_line;

    // The shown screen's lines in its tree's order, looked up once: a scroll
    // never moves lines within the tree, which would reshape it for every
    // line of output. The tree holds row r at index (r + row_offset) mod
    // rows, so a scroll of the whole screen only moves the offset on; one of
    // part of it moves the lines' contents between its rows. Valid for the
    // tree `row_lines_tree` (null: none) until a line joins or leaves a
    // screen's tree, before which the offset is settled back to 0.
    screen_line** row_lines;
    int32_t row_lines_count;
    const counted_tree* row_lines_tree;
    int32_t row_offset;
};

// The paint driver's copy of what the window shows.
struct terminal_display {
    screen_line** lines;  // `rows` lines of `cols` cells
    int32_t drawn_cursor_col, drawn_cursor_row, drawn_cursor_kind;
    uint32_t run_break_mask;
    int32_t output_seen;
    int32_t has_focus;
};

struct terminal_timers {
    int32_t update_pending;
    uint32_t update_due;
    int32_t text_blink_pending, cursor_blink_pending;
    uint32_t text_blink_due, cursor_blink_due;
    int32_t text_blink_phase, cursor_blink_on;
    int32_t visual_bell_on;
    uint32_t visual_bell_end;
};

// Recent bells, for the overload rule.
struct terminal_bell {
    int32_t head, tail, count, overloaded;
    uint32_t last_tick;
    uint32_t ticks[BELL_HISTORY_MAX];  // ring of recent bell ticks
};

// Selection and mouse.
struct terminal_selection {
    int32_t state;
    int32_t rectangular, unit;
    selection_point start, end, anchor;
    int32_t mouse_last_button;
    int16_t word_classes[256];
};

struct terminal_paste {
    wchar_t* buffer;
    int32_t length, position, hold;
    uint32_t time;
};

struct terminal_printer {
    int32_t printing, printing_only, end_match;
    byte_queue queue;
    void* job;
};

// The paint driver's reordering of each display row: the row as it was and
// as it is shown, kept while the row does not change.
struct terminal_bidi_cache {
    void** before;
    void** after;
    int32_t rows;
};

// Who the terminal talks to besides the front end.
struct terminal_links {
    void* ldisc;
    const terminal_ldisc_link* ldisc_ops;
    session_log* log;
    const terminal_log_link* log_ops;
    void (*resize_callback)(void* context, int32_t cols, int32_t rows);
    void* resize_context;
    void* frontend;  // always null: the front end finds its state itself
};

struct terminal_state {
    int32_t rows, cols;
    terminal_parser parser;
    terminal_cursor cursor;
    terminal_pen pen;
    terminal_modes modes;
    terminal_screens screens;
    terminal_selection selection;
    terminal_printer printer;
    terminal_links links;
    terminal_display display;
    terminal_timers timers;
    terminal_paste paste;
    terminal_bidi_cache bidi;
    terminal_cursor alt_cursor;
    terminal_bell bell;
    const charset_tables* charsets;
    session_config config;
};
