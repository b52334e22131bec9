// The block a session document shares with its session thread.
//
// The user-interface thread (document, view, frame, automation) and one
// session thread meet only here, in the four events and in posted window
// messages. There is no lock: every field has one writer at a time. Slots of
// the draw queue change hands through their `used` word; the words one side
// polls while the other writes them are atomics, written with release and
// read with acquire ordering, so what was written before the word is visible
// once its new value is seen.
//
// The header is portable (no <windows.h>): handles are opaque pointers and the
// rectangle and scroll records have the layout of the Win32 ones, so the
// engine's portable code and its native tests can use the block. Win32 code
// converts with the helpers of app/session_exchange_win32.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

using exchange_window = void*;    // HWND
using exchange_event = void*;     // HANDLE of an event
using exchange_font = void*;      // HFONT
using exchange_colour = uint32_t; // COLORREF

// Layout of RECT.
struct exchange_rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Layout of SCROLLINFO (28 bytes).
struct exchange_scroll_info {
    uint32_t size = 0;
    uint32_t mask = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    uint32_t page = 0;
    int32_t position = 0;
    int32_t track_position = 0;
};
static_assert(sizeof(exchange_scroll_info) == 28);

// ---------------------------------------------------------------------------
// Window messages between the two threads.

enum : uint32_t {
    // Session thread -> view.
    WM_SESSION_DRAW = 0x402,       // wParam 32: queued text runs are ready
    WM_SESSION_CLOSE = 0x405,      // wParam 32: close the session document
    WM_SESSION_POINTER = 0x406,    // wParam 1: show the pointer over the view, 0: hide it
    WM_SESSION_FRONT = 0x407,      // wParam: the session thread, whose box or dialog has closed
    // View -> session window.
    WM_SESSION_VIEW_GONE = 0x404,  // the view is destroyed: end the thread
    // Inside the session thread (sent by its own code).
    WM_SESSION_HOLD_CLIPBOARD = 0x8002,
    WM_SESSION_FULLSCREEN_ON_MAXIMISE = 0x8003,
    // To the session window.
    WM_SOCKET_EVENT = 0x8005,
    WM_SESSION_CLIPBOARD_DATA = 0x8006,
    WM_SCRIPT_RUN = 0x8007,
    WM_SCRIPT_GET_TEXT = 0x8008,
    WM_SCRIPT_SET_LOG = 0x8009,
    WM_SCRIPT_LOG_ON = 0x800A,
    WM_SCRIPT_LOG_OFF = 0x800B,
};

// wParam of the notices the session thread posts to the view.
constexpr uint32_t SESSION_NOTICE_WPARAM = 32;
// wParam of the script messages the shell posts to the session window.
constexpr uint32_t SCRIPT_MESSAGE_WPARAM = 1;

// The user's keyboard state at a key or a mouse message, carried by the view
// in the high bits of the forwarded message's wParam (the low 16 bits are the
// virtual key, or the mouse message's MK_* flags): the session thread cannot
// see the view's keyboard itself.
enum : uint32_t {
    VIEW_KEY_STATE_PRESENT = 0x80000000u,  // the bits below are valid
    VIEW_KEY_SHIFT = 0x00010000u,
    VIEW_KEY_CONTROL = 0x00020000u,
    VIEW_KEY_LEFT_ALT = 0x00040000u,
    VIEW_KEY_RIGHT_ALT = 0x00080000u,
    VIEW_KEY_NUM_LOCK_ON = 0x00100000u,
    VIEW_KEY_CAPS_LOCK_ON = 0x00200000u,
};

// The keys that the session's settings give to the window (the frame's menu
// and system commands) rather than to the terminal, in
// SessionExchange::window_keys.
enum : uint32_t {
    WINDOW_KEY_ALT_F4 = 1,     // Alt+F4 closes the window
    WINDOW_KEY_ALT_SPACE = 2,  // Alt+Space opens the system menu
    WINDOW_KEY_ALT_ALONE = 4,  // Alt pressed and released alone opens the menu
};

// The WM_SIZE size type with which the view asks for a complete redraw.
constexpr uint32_t SIZE_VIEW_REDRAW = 10;

// Session commands, carried in wParam of WM_SYSCOMMAND (and of WM_COMMAND from
// the session's context menu). The system uses the low four bits of a
// system-menu code, so codes step by SESSION_CMD_STEP and for the fixed codes
// the low four bits are ignored.
enum : uint32_t {
    SESSION_CMD_STEP = 0x10,
    SESSION_CMD_EVENT_LOG = 0x10,
    SESSION_CMD_NEW = 0x20,
    SESSION_CMD_DUPLICATE = 0x30,
    SESSION_CMD_RESTART = 0x40,
    SESSION_CMD_SETTINGS = 0x50,
    SESSION_CMD_CLEAR_SCROLLBACK = 0x60,
    SESSION_CMD_RESET = 0x70,
    SESSION_CMD_HELP = 0x140,
    SESSION_CMD_ABOUT = 0x150,
    SESSION_CMD_SAVED_SESSION = 0x160,
    SESSION_CMD_COPY_ALL = 0x170,
    SESSION_CMD_FULL_SCREEN = 0x180,
    SESSION_CMD_PASTE = 0x190,
    SESSION_CMD_SPECIAL_SEPARATOR = 0x200,
    IDM_SPECIAL_MIN = 0x400,        // special command i: IDM_SPECIAL_MIN + SESSION_CMD_STEP * i
    IDM_SPECIAL_MAX = 0x800,        // exclusive
    SESSION_CMD_SAVED_FIRST = 0x1000,  // saved session i (from 1): SESSION_CMD_SAVED_FIRST + SESSION_CMD_STEP * (i - 1)
    SESSION_CMD_SAVED_LAST = 0x4FFF,
    // The system-menu commands of the system that the session acts on too
    // (SC_MOUSEMENU and SC_KEYMENU).
    SESSION_CMD_MOUSE_MENU = 0xF090,
    SESSION_CMD_KEY_MENU = 0xF100,
};

// A command code without the low bits the system uses.
constexpr uint32_t session_command_code(uint32_t code)
{
    return code & ~(SESSION_CMD_STEP - 1);
}

// ---------------------------------------------------------------------------
// session_status: how far the session thread has come. Every value other
// than SESSION_STATUS_IDLE makes the shell treat the tab as busy.

enum : int32_t {
    SESSION_STATUS_IDLE = 0,                // no session runs here; the tab can be reused
    SESSION_STATUS_PROMPT_SEEN = 1,         // runner saw the first prompt (or its time-out)
    SESSION_STATUS_RUNNING = 3,             // window, terminal and back end are up
    SESSION_STATUS_PROMPT_SHOWN = 10,       // the view has reacted to PROMPT_SEEN
    SESSION_STATUS_SETTINGS_SAVED = 20,     // settings-only run ended with OK
    SESSION_STATUS_SETTINGS_CANCELLED = 21, // settings-only run ended with Cancel
};

// script_state values.
enum : int32_t {
    SCRIPT_STATE_NONE = -1,      // no lines taken over yet
    SCRIPT_STATE_FINISHED = 0,   // the runner has finished the lines
    SCRIPT_STATE_WORKING = 1,    // the runner works on them
    SCRIPT_STATE_TAKEN = 2,      // the session thread has taken the lines
};

// ---------------------------------------------------------------------------
// TextRunSlot: one queued text output of the session thread, replayed by the
// view with the same kind of text call.

enum : int32_t {
    TEXT_RUN_CODE_PAGE = 0,  // `count` bytes of the session's code page (ExtTextOutA)
    TEXT_RUN_UTF16 = 1,      // `count` UTF-16 units (ExtTextOutW)
    TEXT_RUN_GLYPHS = 2,     // `count` 16-bit glyph indices (ExtTextOutW with ETO_GLYPH_INDEX)
};

// Bits of TextRunSlot::flags: what the output's device context had that the
// slot's other fields do not carry.
enum : uint32_t {
    TEXT_RUN_HAS_ADVANCES = 1,  // drawn with per-character advances
    TEXT_RUN_TRANSPARENT = 2,   // drawn with a transparent background (overstrike passes)
    TEXT_RUN_CENTRED = 4,       // x is the centre of the text, not its left edge
};

// ExtTextOut options the slots carry.
enum : uint32_t {
    TEXT_RUN_ETO_OPAQUE = 2,
    TEXT_RUN_ETO_CLIPPED = 4,
    TEXT_RUN_ETO_GLYPH_INDEX = 16,
};

constexpr int TEXT_RUN_SLOT_COUNT = 200;
constexpr size_t TEXT_RUN_TEXT_BYTES = 800;
constexpr int TEXT_RUN_ADVANCE_ENTRIES = 200;
// The writer fills at most this many advances; a longer output with advances
// is split over several slots by the writer.
constexpr int TEXT_RUN_MAX_ADVANCES = 199;

struct TextRunSlot {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t options = 0;
    exchange_rect clip;
    char text[TEXT_RUN_TEXT_BYTES] = {};
    int32_t count = 0;  // bytes for TEXT_RUN_CODE_PAGE, 16-bit units otherwise
    int32_t advances[TEXT_RUN_ADVANCE_ENTRIES] = {};
    exchange_colour text_colour = 0;
    exchange_colour background_colour = 0;
    exchange_font font = nullptr;
    int32_t kind = TEXT_RUN_CODE_PAGE;
    uint32_t flags = 0;
    // 1: holds a run not yet drawn; 0: free. Written last (release) by the
    // session thread, cleared last by the view after drawing.
    std::atomic<int32_t> used{0};
};

// How many units of `kind` a slot's text holds.
constexpr int32_t text_run_capacity(int32_t kind)
{
    return kind == TEXT_RUN_CODE_PAGE ? int32_t(TEXT_RUN_TEXT_BYTES) : int32_t(TEXT_RUN_TEXT_BYTES / 2);
}

// How the view replays a slot without reading past it: the units to draw
// (count cut to what the slot holds), how many of them with the slot's
// advances, and where the rest (drawn with the font's own spacing) begins.
struct text_run_replay {
    int32_t units = 0;
    int32_t with_advances = 0;
    int32_t rest_x = 0;
};
text_run_replay text_run_replay_plan(const TextRunSlot& slot);

// ---------------------------------------------------------------------------
// SessionExchange

constexpr size_t SESSION_WINDOW_TITLE_SIZE = 208;   // at most 207 characters
constexpr size_t SESSION_COMMAND_LINE_SIZE = 500;   // at most 499 characters
constexpr int32_t SESSION_DEFAULT_TIMEOUT = 10;     // seconds

// The prompt a new document waits for. Never freed: a replaced prompt that is
// this text is not released.
extern const char session_builtin_default_prompt[];

struct SessionExchange {
    SessionExchange() = default;
    SessionExchange(const SessionExchange&) = delete;
    SessionExchange& operator=(const SessionExchange&) = delete;
    // Frees the texts the block owns. Runs only after the session thread has
    // ended (the document waits for it).
    ~SessionExchange();

    exchange_window view_hwnd = nullptr;
    exchange_event start_event = nullptr;      // auto-reset, initially clear
    exchange_event draw_done_event = nullptr;  // manual-reset, initially set
    exchange_event quit_event = nullptr;       // auto-reset, initially clear
    exchange_event started_event = nullptr;    // auto-reset, initially clear
    // 0 until the session thread has created its hidden window; nothing is
    // posted to the session while it is 0.
    std::atomic<exchange_window> session_hwnd{nullptr};
    // The view's client size in pixels, written by its paint.
    std::atomic<int32_t> view_width{0};
    std::atomic<int32_t> view_height{0};
    // The title and the scroll bar's state are written by the session thread
    // and read by the view at any time (its paint as well as its replay):
    // both go only through the accessors below, under this lock.
    mutable std::mutex view_state_lock;
    char window_title[SESSION_WINDOW_TITLE_SIZE] = {};
    exchange_colour text_colour = 0;
    exchange_colour background_colour = 0;
    exchange_font font = nullptr;
    TextRunSlot text_runs[TEXT_RUN_SLOT_COUNT];
    // The session thread's own: where its search for a free slot starts.
    int32_t text_run_next = 0;
    int32_t last_command_column = 0;
    exchange_scroll_info scroll_info;
    std::atomic<int32_t> session_status{SESSION_STATUS_IDLE};
    // WINDOW_KEY_* of the session's settings: written by the session thread
    // whenever they change, read by the view at each system key.
    std::atomic<uint32_t> window_keys{WINDOW_KEY_ALT_F4};
    // Written by the shell before it posts WM_SCRIPT_RUN; replaced only
    // through session_exchange_replace_script_lines, and only once the
    // session thread has taken the lines before (script_taken has reached
    // script_request), so that it never reads them while they change.
    char** script_lines = nullptr;
    int32_t script_line_count = 0;
    // The number of the last set of lines handed over (shell) and of the last
    // set the session thread took (session thread, before it sets
    // script_state to TAKEN). A WM_SCRIPT_RUN that finds them equal has
    // nothing new to take.
    std::atomic<uint32_t> script_request{0};
    std::atomic<uint32_t> script_taken{0};
    // Written by the shell only before StartSessionThread; the last byte is
    // always 0.
    char session_command_line[SESSION_COMMAND_LINE_SIZE] = {};
    std::atomic<int32_t> script_state{SCRIPT_STATE_NONE};
    // The time-out of the lines handed over with the next WM_SCRIPT_RUN, in
    // seconds; below 1 the lines wait default_timeout.
    std::atomic<int32_t> line_timeout{0};
    std::atomic<int32_t> default_timeout{SESSION_DEFAULT_TIMEOUT};
    // The three texts below are replaced only through
    // session_exchange_replace_text, which keeps the previous text alive until
    // the block is freed: the other thread may still be reading it.
    std::atomic<const char*> default_prompt{session_builtin_default_prompt};
    std::atomic<int32_t> script_result{-1};
    std::atomic<const char*> last_command_text{nullptr};
    std::atomic<int32_t> text_copied{0};
    int32_t prompt_line_mark = -1;
    std::atomic<const char*> log_file_name{nullptr};
    // The whole terminal text for "Get_Text" (ANSI code page), written by the
    // session thread before it sets text_copied; the user's clipboard is not
    // used for it. Handed over through session_exchange_put_screen_text and
    // session_exchange_take_screen_text, so that no copy outlives its use.
    std::atomic<char*> screen_text{nullptr};

    // A password typed into New Connection for the next start only. It is
    // never part of session_command_line (which Reload and Duplicate reuse):
    // the shell writes it before StartSessionThread, the session thread takes
    // it at start-up with session_exchange_take_start_password, which wipes
    // this copy. `start_save_password` 1: "-save" stores the password with
    // the session; 0: the session is saved without it.
    char* start_password = nullptr;
    int32_t start_save_password = 0;

    // Texts and line arrays that were replaced, one list per writing side, so
    // that neither thread ever touches the other's list.
    std::vector<void*> retired_by_ui;
    std::vector<void*> retired_by_session;
};

enum class exchange_side { ui, session };

// Replaces one of the block's texts (default_prompt, last_command_text,
// log_file_name) with a heap copy of `text` (none for null). The previous text
// is kept until the block is freed, unless it is the built-in prompt.
void session_exchange_replace_text(SessionExchange& exchange, std::atomic<const char*>& field, const char* text,
                                   exchange_side side);

// The text of a Get_Text request (session side): a copy of `text` replaces
// the one before, which is freed when the shell has not taken it.
void session_exchange_put_screen_text(SessionExchange& exchange, const char* text);
// That text, now the caller's to free (checked_free), or null; the block no
// longer holds it. Shell side, once text_copied is 1.
char* session_exchange_take_screen_text(SessionExchange& exchange);

// Hands over a new set of script lines (copied) and counts a new request in
// script_request; the previous array stays valid until the block is freed.
// Called by the shell only, once the previous lines were taken
// (session_exchange_lines_taken).
void session_exchange_replace_script_lines(SessionExchange& exchange, const char* const* lines, int32_t count);
// Whether the session thread has taken the last lines handed over.
bool session_exchange_lines_taken(const SessionExchange& exchange);

// Writes the command line the session thread will interpret, cut to 499
// characters. Called by the shell before StartSessionThread.
void session_exchange_set_command_line(SessionExchange& exchange, const char* command_line);

// Hands a password to the next session start (shell side; null clears).
void session_exchange_set_start_password(SessionExchange& exchange, const char* password, int32_t save_password);
// The password handed to this start, or null; the caller owns it from now on
// (wipes and frees it) and the block no longer holds it. Session thread side.
char* session_exchange_take_start_password(SessionExchange& exchange);

// Stores a window title, cut to 207 characters. Called by the session thread.
void session_exchange_set_title(SessionExchange& exchange, const char* title);
// The title as last stored, whole. Called by the view.
std::string session_exchange_title(const SessionExchange& exchange);
// The scroll bar's state: stored by the session thread, read by the view.
void session_exchange_set_scroll(SessionExchange& exchange, const exchange_scroll_info& scroll);
exchange_scroll_info session_exchange_scroll(const SessionExchange& exchange);
