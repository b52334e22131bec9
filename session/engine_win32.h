// The state of one session thread's engine (the session window, its
// terminal, back end, fonts, palette and the rest) and the calls between the
// engine's Win32 files. One block per session thread, made at the thread's
// start and freed at its end; only that thread touches it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "session/session_exchange.h"
#include "foundation/config/config.h"
#include "foundation/fatal.h"
#include "foundation/config/registry_store.h"
#include "session/palette.h"
#include "session/text_style.h"

struct terminal_state;
struct session_log;
struct line_discipline;
struct session_backend_ops;
struct special_menu_entry;

extern const char appname[];

// Ends the session thread quietly (the view is gone, start-up gave up, a
// settings-only run ended). It is a session_fatal so that every Win32
// boundary parks it like any other ending; the thread's top tells it apart.
class session_thread_end : public session_fatal {
public:
    session_thread_end() : session_fatal(fatal_kind::fatal, "") {}
};

constexpr UINT_PTR SCHEDULER_TIMER_ID = 1234;

struct session_globals {
    SessionExchange* exchange = nullptr;
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    session_config config{};

    terminal_state* term = nullptr;
    session_log* logctx = nullptr;
    line_discipline* ldisc = nullptr;
    const session_backend_ops* backend = nullptr;
    void* backend_instance = nullptr;
    int session_closed = 0;
    int must_close_session = 0;
    bool view_gone = false;

    int cell_width = 0, cell_height = 0;
    int window_extra_width = 0, window_extra_height = 0;
    int margin_left = 0, margin_top = 0;
    HBITMAP caret_bitmap = nullptr;
    int caret_x = -1, caret_y = -1;
    UINT double_click_time = 0;
    UINT wheel_message = 0;
    int keyboard_codepage = 0;

    HMENU session_menus[2] = {};
    HMENU saved_sessions_menu = nullptr;
    HMENU specials_menu = nullptr;
    const special_menu_entry* specials = nullptr;
    int specials_count = 0;
    saved_name_list saved_sessions{};

    // Colours.
    palette_rgb default_palette[PALETTE_ENTRIES] = {};
    COLORREF colours[PALETTE_ENTRIES] = {};
    HPALETTE palette = nullptr;
    std::vector<PALETTEENTRY> palette_entries;

    // Fonts.
    HFONT fonts[FONT_VARIANTS] = {};
    bool font_tried[FONT_VARIANTS] = {};
    bool font_is_variable_pitch = false;
    bool font_has_dual_width = false;
    int underline_offset = 0;
    int bold_style = BOLD_AS_COLOUR;
    int underline_style = UNDERLINE_AS_FONT;
    LOGFONTA base_font{};
    // Fonts no longer in use that a slot waiting for the view still names.
    std::vector<HFONT> retired_fonts;

    // Drawing scratch.
    std::vector<int32_t> draw_advances;
    std::vector<wchar_t> draw_wide_text;
    std::vector<char> draw_narrow_text;
    std::vector<wchar_t> draw_dbcs_text;
    // The colours and font of the run being drawn, for every slot it queues.
    COLORREF run_text_colour = 0, run_background_colour = 0;
    HFONT run_font = nullptr;
    bool run_transparent = false;
    bool run_centred = false;
    bool queue_overflowed = false;
    bool queue_stuck = false;

    std::string window_title, icon_title;
    // The title and scroll-bar mirror wait here until the view is between
    // two replays; only then are they written into the exchange block.
    std::string pending_title;
    exchange_scroll_info pending_scroll{};
    bool title_dirty = false, scroll_dirty = false;
    int busy_status = 0;
    int host_takes_mouse = 0;
    bool pointer_forced_visible = false;
    uint32_t timer_next_tick = 0;

    int flashing = 0;
    uint32_t next_flash = 0;
    uint32_t last_beep_time = 0;
    uint32_t last_pc_speaker_time = 0;
    bool beeped_once = false, pc_speaker_once = false;

    int pending_socket_event = 0;
    WPARAM pending_socket = 0;
    LPARAM pending_socket_lparam = 0;
    int socket_event_running = 0;
    bool clipboard_hold = false;

    std::vector<wchar_t> paste_text;
};

session_globals& sg();
bool session_globals_exist();

// engine_win32.cpp
[[noreturn]] void session_engine_shutdown();
void session_backend_start();
void session_close_connection();
void session_restart();
void session_run_socket_event();
void session_handle_socket_message(WPARAM wparam, LPARAM lparam);
void session_special_command(UINT code);
void session_saved_sessions_menu();
void session_specials_menu_rebuild();
void session_connection_closed();
void session_connection_error(const char* text);

// window_win32.cpp
LRESULT CALLBACK session_window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

// draw_win32.cpp
void palette_fill_default();
void palette_use_system_colours();
void palette_create();
void palette_free();
void session_fonts_init(int width, int height);
void session_fonts_free();
void session_fonts_release_all();
void session_font_ensure(int variant);
HDC session_begin_draw();
void session_end_draw(HDC dc);
int32_t session_draw_text(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                          int32_t line_attr);
int32_t session_draw_cursor(HDC dc, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                            int32_t line_attr);
int32_t session_char_cells(HDC dc, uint32_t c);
void session_hand_over_draws(int32_t wait_for_room);
void session_publish_to_view();
void session_palette_entry_changed(int32_t n, int32_t r, int32_t g, int32_t b);
void session_palette_restore();
void session_window_relayout(int mode);
void session_accept_host_resize(int32_t cols, int32_t rows);

// frontend_win32.cpp
void session_install_frontend();
void session_change_title(const char* title);
void session_change_icon_title(const char* title);
void session_scrollbar_update(int32_t total, int32_t position, int32_t page);
void session_update_pointer();
void flash_setup();
void flash_window(int mode);
void session_set_keyboard_codepage(HKL layout);
void session_schedule_wakeup(uint32_t due_tick);
void start_session_logging();
void stop_session_logging();
void session_apply_log_file_name();

// modal_win32.cpp
// A message box of the session thread. While it is open the end of the
// view still ends the thread: the box is closed and, once it has returned,
// the thread's end is raised.
int session_message_box(HWND owner, const std::string& text, const std::string& title, UINT style);
// Closes the session thread's open dialogs and message boxes.
void session_end_modal_windows();
// Whether the view has gone (a posted notice or the document's quit event).
bool session_view_gone_check();

// The key translation (keys_translate_win32.cpp).
int session_translate_key(UINT msg, WPARAM wparam, LPARAM lparam, char* output, int size);

// dialogs_win32.cpp
// The thread's dialogs: installed at its start, closed at its end.
void session_install_dialogs();
void session_close_dialogs();
// Gives a message to the open event-log window; true when that took it.
bool session_dialog_message(MSG* msg);
