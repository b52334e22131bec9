// The session thread's engine: its start, loop and orderly end, the back
// end's start and end, and the two parts of the session's state that the
// whole engine shares (the session itself: its exchange block,
// configuration and terminal; and its connection: the back end with its
// line discipline).
//
// Every other concern keeps its part of the state beside its code: the
// window and its sizes (window_win32.h, sizing_win32.h), colours
// (palette_win32.h), fonts (fonts_win32.h), drawing and the hand-over to the
// view (draw_win32.h), keyboard (keys_win32.h), mouse and pointer
// (mouse_win32.h), clipboard (clipboard_win32.h), menus (menus_win32.h), the
// window timer and the bell (frontend_win32.h), the session log
// (logging_win32.h) and the prompt/label/jump runner (commands_win32.h).
// The session owns all of them: they are made at the thread's start and
// freed at its end, and only that thread touches them. A part's accessor
// may be called only while the session runs.
#pragma once

#include <windows.h>

#include "foundation/config/config.h"
#include "foundation/fatal.h"
#include "session/session_exchange.h"

struct terminal_state;
struct line_discipline;
struct session_backend_ops;

extern const char appname[];

// Ends the session thread quietly (the view is gone, start-up gave up, a
// settings-only run ended). It is a session_fatal so that every Win32
// boundary parks it like any other ending; the thread's top tells it apart.
class session_thread_end : public session_fatal {
public:
    session_thread_end() : session_fatal(fatal_kind::fatal, "") {}
};

struct session_core_state {
    SessionExchange* exchange = nullptr;
    HINSTANCE instance = nullptr;
    session_config config{};
    terminal_state* term = nullptr;
    // The view has ended (its notice came, or the document's quit event is set).
    bool view_gone = false;
    // COM was initialised on this thread (a fatal error can come before).
    bool com_started = false;
};
session_core_state& session_core();

struct session_connection_state {
    const session_backend_ops* backend = nullptr;
    void* backend_instance = nullptr;
    line_discipline* ldisc = nullptr;
    bool closed = false;
    // The connection is to be closed once the message being handled is done.
    bool must_close = false;
    // A read notice of a socket waits to run until the message queue is
    // empty; a notice that comes while one runs waits for it.
    bool socket_event_pending = false;
    WPARAM pending_socket = 0;
    LPARAM pending_socket_lparam = 0;
    bool socket_event_running = false;
};
session_connection_state& session_connection();

// Whether the calling thread runs a session (its parts exist).
bool session_running();

[[noreturn]] void session_engine_shutdown();
void session_backend_start();
void session_close_connection();
void session_restart();
void session_run_socket_event();
void session_handle_socket_message(WPARAM wparam, LPARAM lparam);
void session_connection_closed();
void session_connection_error(const char* text);

