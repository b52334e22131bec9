// The session thread: start-up, the session loop, the back end's start and
// end, the session menus, and the thread's orderly end.
#include "session/engine_win32.h"

#include <winsock2.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "crypto/entropy.h"
#include "crypto/keyfile.h"
#include "dialogs/alerts.h"
#include "dialogs/eventlog.h"
#include "dialogs/settings_dialog_win32.h"
#include "foundation/backend.h"
#include "foundation/config/charsets.h"
#include "foundation/config/cmdline.h"
#include "foundation/config/settings.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/platform_helpers_win32.h"
#include "foundation/timers.h"
#include "network/io_handle.h"
#include "network/net.h"
#include "network/proxy_command.h"
#include "network/raw.h"
#include "network/rlogin.h"
#include "network/serial.h"
#include "network/telnet.h"
#include "session/clipboard_win32.h"
#include "session/commands_win32.h"
#include "session/dialogs_win32.h"
#include "session/draw_win32.h"
#include "session/fonts_win32.h"
#include "session/frontend_win32.h"
#include "session/help.h"
#include "session/jumplist.h"
#include "session/keys.h"
#include "session/keys_win32.h"
#include "session/logging_win32.h"
#include "session/menus_win32.h"
#include "session/modal_win32.h"
#include "session/mouse_win32.h"
#include "session/palette_win32.h"
#include "session/session_engine.h"
#include "session/session_exchange_win32.h"
#include "session/sizing_win32.h"
#include "session/startup.h"
#include "session/window_win32.h"
#include "ssh/ssh.h"
#include "terminal/display.h"
#include "terminal/ldisc.h"
#include "terminal/paste.h"
#include "terminal/terminal.h"

const char appname[] = "Fennick";

namespace {


// Every part of the session's state, made at the thread's start and freed at
// its end.
struct session_parts {
    session_core_state core;
    session_connection_state connection;
    session_logging_state logging;
    session_window_state window;
    session_sizing_state sizing;
    session_menus_state menus;
    session_palette_state palette;
    session_font_state fonts;
    session_draw_state drawing;
    session_keyboard_state keyboard;
    session_mouse_state mouse;
    session_clipboard_state clipboard;
    session_timer_state timer;
    session_bell_state bell;
    session_runner_state runner;
};

thread_local session_parts* parts = nullptr;

session_parts& running_parts()
{
    ENGINE_ASSERT("WINDOW", parts != nullptr);
    return *parts;
}

void backend_resize(void* instance, int32_t cols, int32_t rows)
{
    const session_connection_state& c = session_connection();
    if (c.backend && c.backend_instance == instance)
        c.backend->resize(instance, cols, rows);
}

std::string inactive_title()
{
    return std::string(appname).substr(0, 70) + " (inactive)";
}

// --- start-up -------------------------------------------------------------

[[noreturn]] void end_thread()
{
    throw session_thread_end();
}

void run_cleanup(bool during_uninstall)
{
    std::string app(appname);
    std::string title, text;
    if (!during_uninstall) {
        title = app + " Warning";
        text = "This procedure will remove ALL Registry entries\nassociated with " + app +
               ", and will also remove\nthe random seed file. (This only affects the\ncurrently logged-in "
               "user.)\n\nTHIS PROCESS WILL DESTROY YOUR SAVED SESSIONS.\nAre you really sure you want to "
               "continue?";
    } else {
        title = app + " Uninstallation";
        text = "Remove saved sessions and random seed file?\n\nIf you hit Yes, ALL Registry entries "
               "associated\nwith " + app + " will be removed, as well as the\nrandom seed file. THIS PROCESS "
               "WILL\nDESTROY YOUR SAVED SESSIONS.\n(This only affects the currently logged-in user.)\n\nIf you "
               "hit No, uninstallation will proceed, but\nsaved sessions etc will be left on the machine.";
    }
    const UINT style = MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2;
    if (message_box_with_help(text.c_str(), title.c_str(), style, HELP_CONTEXT_CLEANUP) == IDYES)
        store_remove_all();
}

void settings_or_end()
{
    if (!run_settings_dialog(&session_core().config))
        session_engine_shutdown();
}

void create_session_window()
{
    session_core_state& s = session_core();
    session_window_state& w = session_window();
    const session_config& c = s.config;
    WNDCLASSA wc{};
    wc.lpfnWndProc = session_window_proc;
    wc.hInstance = s.instance;
    wc.hCursor = LoadCursor(nullptr, IDC_IBEAM);
    wc.lpszClassName = appname;
    RegisterClassA(&wc);  // a second session's registration fails harmlessly

    DWORD ex_style = (c.AlwaysOnTop ? WS_EX_TOPMOST : 0) | (c.SunkenEdge ? WS_EX_CLIENTEDGE : 0);
    DWORD style = WS_OVERLAPPEDWINDOW | (c.ScrollBar ? WS_VSCROLL : 0);
    if (c.LockSize == RESIZE_DISABLED)
        style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    int width = s.exchange->view_width.load(std::memory_order_relaxed);
    int height = s.exchange->view_height.load(std::memory_order_relaxed);
    w.window = CreateWindowExA(ex_style, appname, appname, style, CW_USEDEFAULT, CW_USEDEFAULT,
                               width > 0 ? width : CW_USEDEFAULT, height > 0 ? height : CW_USEDEFAULT, nullptr,
                               nullptr, s.instance, nullptr);
    if (!w.window)
        frontend_fatal_error_modal("Unable to create the session window");
    s.exchange->window_keys.store(window_keys_of(c), std::memory_order_release);
    s.exchange->session_hwnd.store(w.window, std::memory_order_release);
}

void start_terminal()
{
    session_core_state& s = session_core();
    const session_config& c = s.config;
    s.term = terminal_new(&c, &session_charsets, nullptr);
    session_logging_open();
    terminal_resize(s.term, c.TermHeight, c.TermWidth, c.ScrollbackLines);
}

void lay_out_window()
{
    session_window_state& w = session_window();
    const terminal_state* term = session_core().term;
    session_fonts_init(0, 0);
    w.margin_top = w.margin_left = session_core().config.WindowBorder;
    RECT window_rect, client;
    GetWindowRect(w.window, &window_rect);
    GetClientRect(w.window, &client);
    w.window_extra_width =
        (window_rect.right - window_rect.left) - (client.right - client.left) + 2 * w.margin_left;
    w.window_extra_height =
        (window_rect.bottom - window_rect.top) - (client.bottom - client.top) + 2 * w.margin_top;
    SetWindowPos(w.window, nullptr, 0, 0, w.cell_width * terminal_cols(term) + w.window_extra_width,
                 w.cell_height * terminal_rows(term) + w.window_extra_height,
                 SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER | SWP_NOACTIVATE);

    // The caret is made from an all-zero bitmap of one cell (rows padded to
    // 16-bit words).
    int row_bytes = ((w.cell_width + 15) / 16) * 2;
    std::vector<BYTE> bits(size_t(row_bytes) * size_t(std::max(w.cell_height, 1)), 0);
    w.caret_bitmap = CreateBitmap(w.cell_width, w.cell_height, 1, 1, bits.data());
    CreateCaret(w.window, w.caret_bitmap, w.cell_width, w.cell_height);
    session_scrollbar_reset(terminal_rows(term));
}

// The services of the thread that come before any configuration: the back
// ends, the proxy command, sockets, the common controls, the mouse wheel of
// old systems, the help files (the menus offer Help only when they are
// there), the bell's flashing and COM.
void start_thread_services()
{
    const session_backend_ops* tables[BACKEND_COUNT] = {&ssh_backend_ops, &telnet_backend_ops, &rlogin_backend_ops,
                                                        &raw_backend_ops, &serial_backend_ops};
    backends_set_available(tables);
    keyfile_install_old_format_warning(warn_old_key_file_format);
    proxy_command_install();
    engine_flags() = ENGINE_FLAG_VERBOSE | ENGINE_FLAG_INTERACTIVE;

    net_startup();
    InitCommonControls();
    if (!os_version_reported())
        frontend_fatal_error_modal("Windows refuses to report a version");
    session_mouse_setup();
    help_setup();
    flash_setup();
    HRESULT com = CoInitialize(nullptr);
    if (com != S_OK && com != S_FALSE)
        frontend_fatal_error_modal("Failed to initialize COM subsystem");
    session_core().com_started = true;
    // Before any saved session is loaded: loading one puts it in the jump list.
    jumplist_install();

    config_default_protocol() = PROTOCOL_SSH;
    const session_backend_ops* standard = find_backend_by_protocol(PROTOCOL_SSH);
    config_default_port() = standard ? standard->standard_port : 0;
}

// A saved session whose protocol is unknown has been loaded with the default
// one: the user is told which value it was before the settings show it.
// True when there was such a problem.
bool report_protocol_problem(const std::string& name)
{
    std::string problem = startup_saved_session_protocol_problem(name);
    if (problem.empty())
        return false;
    session_message_box(nullptr, problem, std::string(appname) + " Error", MB_OK | MB_ICONERROR);
    return true;
}

// A settings-only run ("#name"): the dialog, its answer for the document,
// and the thread's end.
[[noreturn]] void run_settings_only(const std::string& name)
{
    session_core_state& s = session_core();
    session_config_load_defaults(name.c_str(), &s.config);
    report_protocol_problem(name);
    // OK stores the configuration under its session name: the session
    // being edited, not the defaults.
    std::snprintf(s.config.SessionName, sizeof s.config.SessionName, "%s", name.c_str());
    const bool ok = run_settings_dialog(&s.config) != 0;
    s.exchange->session_status.store(ok ? SESSION_STATUS_SETTINGS_SAVED : SESSION_STATUS_SETTINGS_CANCELLED,
                                     std::memory_order_release);
    PostMessageA(exchange_hwnd(s.exchange->view_hwnd), WM_SESSION_CLOSE, SESSION_NOTICE_WPARAM, 0);
    end_thread();
}

// The configuration the command line asks for, complete enough to connect
// (or the thread ends); it is saved when the line names a session to save.
void load_configuration(const char* command_line)
{
    session_core_state& s = session_core();
    session_config& c = s.config;
    session_config_load_defaults(nullptr, &c);
    char* start_password = session_exchange_take_start_password(*s.exchange);
    struct password_owner {
        char* text;
        ~password_owner()
        {
            if (text) {
                memory_wipe(text, std::strlen(text));
                checked_free(text);
            }
        }
    } password{start_password};

    startup_request request = startup_interpret(command_line ? command_line : "", &c);
    switch (request.action) {
    case startup_action::cleanup:
    case startup_action::cleanup_uninstall:
        run_cleanup(request.action == startup_action::cleanup_uninstall);
        end_thread();
    case startup_action::show_fingerprints:
        show_fingerprints_box();
        end_thread();
    case startup_action::connect:
        break;
    }
    bool allow_launch = request.allow_launch;
    switch (request.form) {
    case startup_form::saved_session:
        session_config_load_defaults(request.name.c_str(), &c);
        if (!config_is_launchable(&c)) {
            std::string problem = startup_saved_session_problem(request.name, &c);
            if (!problem.empty())
                session_message_box(nullptr, problem, std::string(appname) + " Error", MB_OK | MB_ICONERROR);
            settings_or_end();
        } else if (report_protocol_problem(request.name)) {
            settings_or_end();
        }
        allow_launch = true;
        break;
    case startup_form::settings_only:
        run_settings_only(request.name);
    case startup_form::inherited:
        if (!session_read_inherited_config(request.handle_text.c_str(), &c))
            settings_or_end();
        break;
    case startup_form::options:
        break;
    }
    if (!allow_launch || !config_is_launchable(&c))
        settings_or_end();
    startup_tidy_host_name(&c);
    // The password typed with the host answers only that host's prompts.
    if (start_password)
        cmdline_remember_password(start_password, config_destination(&c));
    if (cmdline_save_requested() && c.SessionName[0] != '\0')
        startup_save_session(&c, password.text, s.exchange->start_save_password != 0);
}

// The window, terminal, menus and back end of the session, up and running.
void start_session_objects()
{
    session_core_state& s = session_core();
    charset_tables_free(&session_charsets);
    std::memset(static_cast<void*>(&session_charsets), 0, sizeof session_charsets);
    palette_fill_default();
    create_session_window();
    start_terminal();
    lay_out_window();
    session_menus_build();
    session_backend_start();
    session_set_keyboard_codepage(GetKeyboardLayout(0));
    palette_create();
    terminal_focus_changed(s.term, true);
    UpdateWindow(session_window().window);
    if (s.exchange->session_status.load(std::memory_order_acquire) < SESSION_STATUS_SETTINGS_SAVED)
        s.exchange->session_status.store(SESSION_STATUS_RUNNING, std::memory_order_release);
    session_tools_start();
}

// --- the loop --------------------------------------------------------------

void after_message()
{
    fatal_rethrow_pending();
    if (terminal_state* term = session_core().term)
        terminal_paste_step(term);
    if (session_connection().must_close)
        session_close_connection();
}

[[noreturn]] void view_ended()
{
    session_core().view_gone = true;
    session_engine_shutdown();
}

// Waits for a message, an event of the session's busy I/O handles, or the
// document's quit event, which stands for the view's end even when the notice
// posted to the window was lost; handles the I/O event.
void wait_for_work()
{
    HANDLE quit = exchange_handle(session_core().exchange->quit_event);
    int32_t count = 0;
    void** events = io_handle_pending_events(&count);
    std::vector<HANDLE> handles;
    for (int32_t i = 0; i < count && i < MAXIMUM_WAIT_OBJECTS - 1; i++)
        handles.push_back(static_cast<HANDLE>(events[i]));
    checked_free(events);
    const DWORD io_count = DWORD(handles.size());
    if (quit)
        handles.push_back(quit);
    DWORD woke = MsgWaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE, QS_ALLINPUT);
    if (woke < WAIT_OBJECT_0 + io_count) {
        io_handle_on_event(handles[woke - WAIT_OBJECT_0]);
        fatal_rethrow_pending();
        if (session_connection().must_close)
            session_close_connection();
    } else if (quit && woke == WAIT_OBJECT_0 + io_count) {
        view_ended();
    }
}

// A turn that found messages is most often followed by more (a socket that
// is read on has its next notice posted meanwhile): the next turn looks for
// them before it waits, as the wait is two round trips to the system of its
// own. Every so many turns it waits all the same, with the messages there,
// so that the I/O handles and the quit event are seen during a flood.
constexpr int32_t TURNS_BETWEEN_WAITS = 16;

[[noreturn]] void session_loop()
{
    bool found = false;
    int32_t turns_without_wait = 0;
    for (;;) {
        if (!found || ++turns_without_wait >= TURNS_BETWEEN_WAITS) {
            wait_for_work();
            turns_without_wait = 0;
        }
        found = false;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            found = true;
            if (msg.message == WM_QUIT)
                session_close_connection();
            if (msg.message == WM_SESSION_VIEW_GONE)
                view_ended();
            if (!session_dialog_message(&msg))
                DispatchMessageA(&msg);
            after_message();
        }
        session_tools_after_batch();
        if (terminal_state* term = session_core().term)
            terminal_focus_changed(term, true);
        if (session_connection().socket_event_pending)
            session_run_socket_event();
        fatal_rethrow_pending();
        net_report_pending_errors();
        fatal_rethrow_pending();
    }
}

// The line discipline and the back end go together; false when there was no
// back end.
bool release_backend()
{
    session_connection_state& c = session_connection();
    if (c.ldisc) {
        line_discipline_free(c.ldisc);
        c.ldisc = nullptr;
    }
    if (!c.backend)
        return false;
    c.backend->release(c.backend_instance);
    c.backend = nullptr;
    c.backend_instance = nullptr;
    return true;
}

void release_window()
{
    session_window_state& w = session_window();
    if (w.caret_bitmap) {
        DestroyCaret();
        DeleteObject(w.caret_bitmap);
    }
    session_menus_free();
    if (w.window) {
        session_core().exchange->session_hwnd.store(nullptr, std::memory_order_release);
        DestroyWindow(w.window);
        w.window = nullptr;
    }
}

// Releases everything the session made, in order: the log is flushed and
// closed before the back end and line discipline go, the terminal last.
void release_session()
{
    session_core_state& s = session_core();
    session_tools_end();
    session_close_dialogs();
    session_timer_stop();
    session_logging_flush();
    release_backend();
    net_shutdown();
    if (s.config.Protocol == PROTOCOL_SSH)
        seed_file_save();
    if (s.term)
        timer_cancel_context(s.term);
    session_logging_close();
    if (s.term) {
        terminal_free(s.term);
        s.term = nullptr;
    }
    session_fonts_release_all();
    palette_free();
    release_window();
    event_log_clear();
    charset_tables_free(&session_charsets);
    session_config_free_owned(&s.config);
    if (s.com_started)
        CoUninitialize();
    s.com_started = false;
}

void show_fatal(const fatal_outcome& outcome)
{
    if (session_core().view_gone || session_view_gone_check())
        return;
    HWND window = session_window().window;
    std::string app(appname);
    if (outcome.kind == fatal_kind::command_line)
        session_message_box(window, outcome.text, app.substr(0, 70) + " Command Line Error", MB_OK | MB_ICONERROR);
    else
        session_message_box(window, outcome.text, app.substr(0, 70) + " Fatal Error",
                            MB_OK | MB_ICONERROR | (outcome.text == "Out of memory!" ? MB_SYSTEMMODAL : 0));
}

}  // namespace

session_core_state& session_core() { return running_parts().core; }
session_connection_state& session_connection() { return running_parts().connection; }
session_logging_state& session_logging() { return running_parts().logging; }
session_window_state& session_window() { return running_parts().window; }
session_sizing_state& session_sizing() { return running_parts().sizing; }
session_menus_state& session_menus() { return running_parts().menus; }
session_palette_state& session_palette() { return running_parts().palette; }
session_font_state& session_fonts() { return running_parts().fonts; }
session_draw_state& session_drawing() { return running_parts().drawing; }
session_keyboard_state& session_keyboard() { return running_parts().keyboard; }
session_mouse_state& session_mouse() { return running_parts().mouse; }
session_clipboard_state& session_clipboard() { return running_parts().clipboard; }
session_timer_state& session_timer() { return running_parts().timer; }
session_bell_state& session_bell() { return running_parts().bell; }
session_runner_state& session_runner() { return running_parts().runner; }

bool session_running()
{
    return parts != nullptr;
}

void session_engine_shutdown()
{
    end_thread();
}

// --- back end ----------------------------------------------------------------

void session_backend_start()
{
    session_core_state& s = session_core();
    session_connection_state& b = session_connection();
    session_config& c = s.config;
    b.backend = find_backend_by_protocol(c.Protocol);
    if (!b.backend) {
        session_message_box(nullptr, startup_unknown_protocol_message(c.Protocol), std::string(appname) + " Error",
                            MB_OK | MB_ICONERROR);
        session_engine_shutdown();
    }
    char* real_host = nullptr;
    const char* error = b.backend->open(nullptr, &b.backend_instance, &c, c.HostName, c.PortNumber, &real_host,
                                        c.TCPNoDelay, c.TCPKeepalives);
    if (error) {
        std::string destination = config_destination(&c);
        std::string text = "Unable to open connection to\n" + destination.substr(0, 800) + "\n" + error;
        if (b.backend_instance)
            b.backend->release(b.backend_instance);
        b.backend = nullptr;
        b.backend_instance = nullptr;
        checked_free(real_host);
        session_message_box(nullptr, text, std::string(appname) + " Error", MB_OK | MB_ICONERROR);
        session_engine_shutdown();
    }
    b.backend->attach_log_context(b.backend_instance, session_logging().log);
    std::string title = startup_connected_title(&c, real_host, appname);
    checked_free(real_host);
    session_change_title(title.c_str());
    session_change_icon_title(title.c_str());
    terminal_set_resize_callback(s.term, backend_resize, b.backend_instance);
    b.ldisc = line_discipline_new(&c, s.term, b.backend, b.backend_instance, nullptr);
    session_menus_offer_restart(false);
    b.must_close = false;
    b.closed = false;
}

void session_close_connection()
{
    session_core_state& s = session_core();
    session_connection_state& b = session_connection();
    b.closed = true;
    std::string title = inactive_title();
    session_change_icon_title(title.c_str());
    session_change_title(title.c_str());
    if (release_backend()) {
        if (s.term)
            terminal_set_resize_callback(s.term, nullptr, nullptr);
        session_specials_menu_rebuild();
    }
    session_menus_offer_restart(true);
    b.must_close = false;
    if (s.exchange)
        s.exchange->session_status.store(SESSION_STATUS_IDLE, std::memory_order_release);
    // The view shows the new title at its next replay.
    session_hand_over_draws(false);
}

void session_restart()
{
    session_core_state& s = session_core();
    if (session_connection().backend)
        return;
    event_log_add("----- Session restarted -----");
    terminal_reset(s.term, false);
    session_backend_start();
    // The document counts a tab whose status is idle as free for reuse: a
    // restarted session is running again.
    if (s.exchange->session_status.load(std::memory_order_acquire) < SESSION_STATUS_SETTINGS_SAVED)
        s.exchange->session_status.store(SESSION_STATUS_RUNNING, std::memory_order_release);
}

void session_connection_closed()
{
    session_connection_state& b = session_connection();
    if (b.closed || !b.backend)
        return;
    int32_t status = b.backend->exit_status(b.backend_instance);
    if (status < 0)
        return;
    int close_on_exit = session_core().config.CloseOnExit;
    if (close_on_exit == FORCE_ON || (close_on_exit == AUTO && status != BACKEND_EXIT_UNCLEAN)) {
        // Marked rather than quit: a WM_QUIT in the queue would end the error
        // box the back end may show next before anyone could read it.
        b.must_close = true;
        return;
    }
    b.must_close = true;
    b.closed = true;
    if (status != BACKEND_EXIT_UNCLEAN)
        session_message_box(session_window().window, "Connection closed by remote host", appname,
                            MB_OK | MB_ICONINFORMATION);
}

void session_connection_error(const char* text)
{
    session_message_box(session_window().window, text ? text : "",
                        std::string(appname).substr(0, 70) + " Fatal Error", MB_OK | MB_ICONERROR);
    session_connection().must_close = true;
}

// --- sockets ---------------------------------------------------------------

void session_run_socket_event()
{
    session_connection_state& c = session_connection();
    if (c.socket_event_running)
        return;
    c.socket_event_pending = false;
    c.socket_event_running = true;
    struct guard {
        session_connection_state& c;
        ~guard() { c.socket_event_running = false; }
    } running{c};
    net_handle_event(uintptr_t(c.pending_socket), uintptr_t(c.pending_socket_lparam));
}

void session_handle_socket_message(WPARAM wparam, LPARAM lparam)
{
    session_connection_state& c = session_connection();
    // A read takes everything the socket holds, and each read of a flood
    // has the system post another read notice: a notice that repeats the
    // one still waiting adds nothing, and running the waiting one for it
    // would keep the queue from ever emptying, so that the display timer,
    // which comes only then, would not come while the host sends.
    if (c.socket_event_pending && WSAGETSELECTEVENT(lparam) == FD_READ && c.pending_socket == wparam &&
        c.pending_socket_lparam == lparam)
        return;
    if (c.socket_event_pending)
        session_run_socket_event();
    c.pending_socket = wparam;
    c.pending_socket_lparam = lparam;
    c.socket_event_pending = true;
    if (WSAGETSELECTEVENT(lparam) != FD_READ)
        session_run_socket_event();
    net_report_pending_errors();
}

// --- the thread's body ---------------------------------------------------------

void session_engine_run(const char* command_line, HINSTANCE instance, HWND, SessionExchange* exchange)
{
    auto state = std::make_unique<session_parts>();
    parts = state.get();
    parts->core.exchange = exchange;
    parts->core.instance = instance;
    cmdline_reset();
    session_install_frontend();
    session_install_dialogs();

    bool quiet_end = false;
    fatal_outcome outcome = fatal_run_session([&] {
        try {
            start_thread_services();
            load_configuration(command_line);
            start_session_objects();
            session_loop();
        } catch (const session_thread_end&) {
            quiet_end = true;
        }
    });
    if (outcome.ended_by_fatal && !quiet_end && !outcome.text.empty())
        fatal_run_session([&] { show_fatal(outcome); });
    // Releasing may itself meet a fatal condition (a log that cannot be
    // flushed); the thread ends all the same.
    fatal_run_session([&] { release_session(); });
    frontend_install(nullptr);
    parts = nullptr;
}
