// The session thread: start-up, the session loop, the back end's start and
// end, the session menus, and the thread's orderly end.
#include "session/engine_win32.h"

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "session/session_engine.h"
#include "session/session_exchange_win32.h"
#include "dialogs/eventlog.h"
#include "dialogs/settings_dialog_win32.h"
#include "foundation/config/charsets.h"
#include "foundation/config/cmdline.h"
#include "foundation/frontend.h"
#include "foundation/help_seam.h"
#include "foundation/misc.h"
#include "foundation/platform_helpers_win32.h"
#include "foundation/config/settings.h"
#include "foundation/timers.h"
#include "foundation/backend.h"
#include "crypto/entropy.h"
#include "crypto/keyfile.h"
#include "dialogs/alerts.h"
#include "network/io_handle.h"
#include "network/net.h"
#include "network/proxy_command.h"
#include "network/rlogin.h"
#include "network/serial.h"
#include "network/telnet.h"
#include "session/commands_win32.h"
#include "ssh/ssh.h"
#include "session/startup.h"
#include "terminal/display.h"
#include "terminal/ldisc.h"
#include "terminal/logging.h"
#include "network/raw.h"
#include "terminal/paste.h"
#include "terminal/terminal.h"

const char appname[] = "Fennick";

namespace {

thread_local session_globals* globals = nullptr;

// What the terminal writes into the session log.
void log_traffic_byte(session_log* log, log_traffic kind, int32_t byte)
{
    session_log_traffic_byte(log, byte, kind);
}
const terminal_log_link session_log_link = {log_traffic_byte, session_log_flush};

void backend_resize(void* instance, int32_t cols, int32_t rows)
{
    session_globals& g = sg();
    if (g.backend && g.backend_instance == instance)
        g.backend->resize(instance, cols, rows);
}

std::string inactive_title()
{
    return std::string(appname).substr(0, 70) + " (inactive)";
}

// --- menus --------------------------------------------------------------

// The position of the first item that `matches`, or -1.
template <class Match>
int menu_position(HMENU menu, Match matches)
{
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; i++) {
        if (matches(i))
            return i;
    }
    return -1;
}

int menu_position_of(HMENU menu, UINT id)
{
    return menu_position(menu, [&](int i) { return GetMenuItemID(menu, i) == id; });
}

int menu_position_of_submenu(HMENU menu, HMENU submenu)
{
    return menu_position(menu, [&](int i) { return GetSubMenu(menu, i) == submenu; });
}

void build_session_menus()
{
    session_globals& g = sg();
    g.session_menus[0] = GetSystemMenu(g.window, FALSE);
    g.session_menus[1] = CreatePopupMenu();
    AppendMenuA(g.session_menus[1], MF_ENABLED, SESSION_CMD_PASTE, "&Paste");
    g.saved_sessions_menu = CreateMenu();
    build_session_list(&g.saved_sessions, 1);
    session_saved_sessions_menu();
    std::string about = std::string("&About ") + appname;
    for (HMENU menu : g.session_menus) {
        if (!menu)
            continue;
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_EVENT_LOG, "&Event Log");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_NEW, "Ne&w Session...");
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_DUPLICATE, "&Duplicate Session");
        AppendMenuA(menu, MF_POPUP | MF_ENABLED, reinterpret_cast<UINT_PTR>(g.saved_sessions_menu),
                    "Sa&ved Sessions");
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_SETTINGS, "Chan&ge Settings...");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_COPY_ALL, "C&opy All to Clipboard");
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_CLEAR_SCROLLBACK, "C&lear Scrollback");
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_RESET, "Rese&t Terminal");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, g.config.LockSize == 1 ? MF_GRAYED : MF_ENABLED, SESSION_CMD_FULL_SCREEN,
                    "&Full Screen");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        if (help_available())
            AppendMenuA(menu, MF_ENABLED, SESSION_CMD_HELP, "&Help");
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_ABOUT, about.c_str());
    }
}

void offer_restart(bool offer)
{
    session_globals& g = sg();
    for (HMENU menu : g.session_menus) {
        if (!menu)
            continue;
        DeleteMenu(menu, SESSION_CMD_RESTART, MF_BYCOMMAND);
        if (offer) {
            int position = menu_position_of(menu, SESSION_CMD_DUPLICATE);
            InsertMenuA(menu, UINT(position), MF_BYPOSITION | MF_ENABLED, SESSION_CMD_RESTART, "&Restart Session");
        }
    }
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
    if (message_box_with_help(text.c_str(), title.c_str(), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, 4) ==
        IDYES)
        store_remove_all();
}

void settings_or_end()
{
    if (!run_settings_dialog(&sg().config))
        session_engine_shutdown();
}

void copy_scroll_mirror(int rows)
{
    session_globals& g = sg();
    g.pending_scroll = {28, SIF_ALL | SIF_DISABLENOSCROLL, 0, rows - 1, uint32_t(rows), 0, 0};
    g.scroll_dirty = true;
}

void create_session_window()
{
    session_globals& g = sg();
    session_config& c = g.config;
    WNDCLASSA wc{};
    wc.lpfnWndProc = session_window_proc;
    wc.hInstance = g.instance;
    wc.hCursor = LoadCursor(nullptr, IDC_IBEAM);
    wc.lpszClassName = appname;
    RegisterClassA(&wc);  // a second session's registration fails harmlessly

    DWORD ex_style = (c.AlwaysOnTop ? WS_EX_TOPMOST : 0) | (c.SunkenEdge ? WS_EX_CLIENTEDGE : 0);
    DWORD style = WS_OVERLAPPEDWINDOW | (c.ScrollBar ? WS_VSCROLL : 0);
    if (c.LockSize == 1)
        style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    int width = g.exchange->view_width.load(std::memory_order_relaxed);
    int height = g.exchange->view_height.load(std::memory_order_relaxed);
    g.window = CreateWindowExA(ex_style, appname, appname, style, CW_USEDEFAULT, CW_USEDEFAULT,
                               width > 0 ? width : CW_USEDEFAULT, height > 0 ? height : CW_USEDEFAULT, nullptr,
                               nullptr, g.instance, nullptr);
    if (!g.window)
        frontend_fatal_error_modal("Unable to create the session window");
    g.exchange->session_hwnd.store(g.window, std::memory_order_release);
}

void start_terminal()
{
    session_globals& g = sg();
    session_config& c = g.config;
    g.term = terminal_new(&c, &session_charsets, nullptr);
    g.logctx = session_log_new(nullptr, &c);
    terminal_set_session_log(g.term, g.logctx, &session_log_link);
    event_log_set_session_log(g.logctx);
    terminal_resize(g.term, c.TermHeight, c.TermWidth, c.ScrollbackLines);
}

void lay_out_window()
{
    session_globals& g = sg();
    session_fonts_init(0, 0);
    g.margin_top = g.margin_left = g.config.WindowBorder;
    RECT window_rect, client;
    GetWindowRect(g.window, &window_rect);
    GetClientRect(g.window, &client);
    g.window_extra_width =
        (window_rect.right - window_rect.left) - (client.right - client.left) + 2 * g.margin_left;
    g.window_extra_height =
        (window_rect.bottom - window_rect.top) - (client.bottom - client.top) + 2 * g.margin_top;
    SetWindowPos(g.window, nullptr, 0, 0, g.cell_width * terminal_cols(g.term) + g.window_extra_width,
                 g.cell_height * terminal_rows(g.term) + g.window_extra_height,
                 SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER | SWP_NOACTIVATE);

    // The caret is made from an all-zero bitmap of one cell (rows padded to
    // 16-bit words).
    int row_bytes = ((g.cell_width + 15) / 16) * 2;
    std::vector<BYTE> bits(size_t(row_bytes) * size_t(std::max(g.cell_height, 1)), 0);
    g.caret_bitmap = CreateBitmap(g.cell_width, g.cell_height, 1, 1, bits.data());
    CreateCaret(g.window, g.caret_bitmap, g.cell_width, g.cell_height);

    int rows = terminal_rows(g.term);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = rows - 1;
    info.nPage = UINT(rows);
    info.nPos = 0;
    SetScrollInfo(g.window, SB_VERT, &info, FALSE);
    copy_scroll_mirror(rows);
    g.double_click_time = GetDoubleClickTime();
}

void command_file_to_runner(char** lines, int32_t count, session_config* config)
{
    // The runner (session engine II) takes the lines from the configuration's
    // area; until then they are kept there as the default handler does.
    for (int32_t i = 0; i < config->script_runner.line_count; i++)
        checked_free(config->script_runner.lines[i]);
    checked_free(config->script_runner.lines);
    config->script_runner.lines = lines;
    config->script_runner.line_count = count;
}

// Everything from the thread's entry to the first turn of the loop.
void session_start(const char* command_line)
{
    session_globals& g = sg();
    const session_backend_ops* tables[BACKEND_COUNT] = {&ssh_backend_ops, &telnet_backend_ops, &rlogin_backend_ops,
                                                        &raw_backend_ops, &serial_backend_ops};
    backends_set_available(tables);
    keyfile_install_old_format_warning(warn_old_key_file_format);
    proxy_command_install();
    engine_flags() = 5;
    cmdline_install_command_file_handler(command_file_to_runner);

    net_startup();
    InitCommonControls();
    const OSVERSIONINFOA& version = os_version_read();
    if (version.dwMajorVersion < 4 || (version.dwMajorVersion == 4 && version.dwPlatformId != VER_PLATFORM_WIN32_NT))
        g.wheel_message = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
    flash_setup();
    HRESULT com = CoInitialize(nullptr);
    if (com != S_OK && com != S_FALSE)
        frontend_fatal_error_modal("Failed to initialize COM subsystem");

    config_default_protocol() = PROTOCOL_SSH;
    const session_backend_ops* standard = find_backend_by_protocol(PROTOCOL_SSH);
    config_default_port() = standard ? standard->standard_port : 0;

    session_config& c = g.config;
    session_config_load_defaults(nullptr, &c);
    if (char* password = session_exchange_take_start_password(*g.exchange)) {
        cmdline_remember_password(password, nullptr);
        memory_wipe(password, std::strlen(password));
        checked_free(password);
    }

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
        if (config_is_launchable(&c))
            allow_launch = true;
        else
            settings_or_end(), allow_launch = true;
        break;
    case startup_form::settings_only: {
        session_config_load_defaults(request.name.c_str(), &c);
        // OK stores the configuration under its session name: the session
        // being edited, not the defaults.
        std::snprintf(c.SessionName, sizeof c.SessionName, "%s", request.name.c_str());
        int ok = run_settings_dialog(&c);
        g.exchange->session_status.store(ok ? SESSION_STATUS_SETTINGS_SAVED : SESSION_STATUS_SETTINGS_CANCELLED,
                                         std::memory_order_release);
        PostMessageA(exchange_hwnd(g.exchange->view_hwnd), WM_SESSION_CLOSE, SESSION_NOTICE_WPARAM, 0);
        end_thread();
    }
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
    if (c.SessionName[0] != '\0') {
        if (char* error = session_config_save(c.SessionName, &c))
            checked_free(error);
    }

    charset_tables_free(&session_charsets);
    std::memset(static_cast<void*>(&session_charsets), 0, sizeof session_charsets);
    palette_fill_default();
    create_session_window();
    start_terminal();
    lay_out_window();
    build_session_menus();
    session_backend_start();
    session_set_keyboard_codepage(GetKeyboardLayout(0));
    palette_create();
    terminal_focus_changed(g.term, true);
    UpdateWindow(g.window);
    if (g.exchange->session_status.load(std::memory_order_acquire) < SESSION_STATUS_SETTINGS_SAVED)
        g.exchange->session_status.store(SESSION_STATUS_RUNNING, std::memory_order_release);
    session_tools_start();
}

// --- the loop --------------------------------------------------------------

void after_message()
{
    session_globals& g = sg();
    fatal_rethrow_pending();
    if (g.term)
        terminal_paste_step(g.term);
    if (g.must_close_session)
        session_close_connection();
}

[[noreturn]] void session_loop()
{
    session_globals& g = sg();
    HANDLE quit = exchange_handle(g.exchange->quit_event);
    for (;;) {
        // The events of the session's busy I/O handles, and last the
        // document's quit event, which stands for the view's end even when
        // the notice posted to the window was lost.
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
            if (g.must_close_session)
                session_close_connection();
        } else if (quit && woke == WAIT_OBJECT_0 + io_count) {
            g.view_gone = true;
            session_engine_shutdown();
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                session_close_connection();
            if (msg.message == WM_SESSION_VIEW_GONE) {
                g.view_gone = true;
                session_engine_shutdown();
            }
            if (!session_dialog_message(&msg))
                DispatchMessageA(&msg);
            after_message();
        }
        session_tools_after_batch();
        if (g.term)
            terminal_focus_changed(g.term, true);
        if (g.pending_socket_event)
            session_run_socket_event();
        fatal_rethrow_pending();
        net_report_pending_errors();
        fatal_rethrow_pending();
    }
}

// The line discipline and the back end go together; false when there was no
// back end.
bool release_backend(session_globals& g)
{
    if (g.ldisc) {
        line_discipline_free(g.ldisc);
        g.ldisc = nullptr;
    }
    if (!g.backend)
        return false;
    g.backend->release(g.backend_instance);
    g.backend = nullptr;
    g.backend_instance = nullptr;
    return true;
}

// Releases everything the session made, in order: the log is flushed and
// closed before the back end and line discipline go, the terminal last.
void release_session()
{
    session_globals& g = sg();
    session_tools_end();
    session_close_dialogs();
    if (g.window)
        KillTimer(g.window, SCHEDULER_TIMER_ID);
    if (g.logctx)
        session_log_flush(g.logctx);
    release_backend(g);
    net_shutdown();
    if (g.config.Protocol == PROTOCOL_SSH)
        seed_file_save();
    event_log_set_session_log(nullptr);
    if (g.term) {
        timer_cancel_context(g.term);
        terminal_set_session_log(g.term, nullptr, nullptr);
    }
    if (g.logctx) {
        session_log_free(g.logctx);
        g.logctx = nullptr;
    }
    if (g.term) {
        terminal_free(g.term);
        g.term = nullptr;
    }
    session_fonts_release_all();
    palette_free();
    if (g.caret_bitmap) {
        DestroyCaret();
        DeleteObject(g.caret_bitmap);
    }
    if (g.session_menus[1])
        DestroyMenu(g.session_menus[1]);
    build_session_list(&g.saved_sessions, 0);
    if (g.window) {
        g.exchange->session_hwnd.store(nullptr, std::memory_order_release);
        DestroyWindow(g.window);
        g.window = nullptr;
    }
    event_log_clear();
    charset_tables_free(&session_charsets);
    session_config_free_owned(&g.config);
    CoUninitialize();
}

void show_fatal(const fatal_outcome& outcome)
{
    session_globals& g = sg();
    if (g.view_gone || session_view_gone_check())
        return;
    std::string app(appname);
    if (outcome.kind == fatal_kind::command_line)
        session_message_box(g.window, outcome.text, app.substr(0, 70) + " Command Line Error", MB_OK | MB_ICONERROR);
    else
        session_message_box(g.window, outcome.text, app.substr(0, 70) + " Fatal Error",
                            MB_OK | MB_ICONERROR | (outcome.text == "Out of memory!" ? MB_SYSTEMMODAL : 0));
}

}  // namespace

session_globals& sg()
{
    ENGINE_ASSERT("WINDOW", globals != nullptr);
    return *globals;
}

bool session_globals_exist()
{
    return globals != nullptr;
}

void session_engine_shutdown()
{
    end_thread();
}

// --- back end ----------------------------------------------------------------

void session_backend_start()
{
    session_globals& g = sg();
    session_config& c = g.config;
    g.backend = find_backend_by_protocol(c.Protocol);
    if (!g.backend) {
        session_message_box(nullptr, "Unsupported protocol number found", std::string(appname) + " Internal Error",
                            MB_OK | MB_ICONEXCLAMATION);
        session_engine_shutdown();
    }
    char* real_host = nullptr;
    const char* error = g.backend->open(nullptr, &g.backend_instance, &c, c.HostName, c.PortNumber, &real_host,
                                        c.TCPNoDelay, c.TCPKeepalives);
    if (error) {
        std::string destination = config_destination(&c);
        std::string text = "Unable to open connection to\n" + destination.substr(0, 800) + "\n" + error;
        if (g.backend_instance)
            g.backend->release(g.backend_instance);
        g.backend = nullptr;
        g.backend_instance = nullptr;
        checked_free(real_host);
        session_message_box(nullptr, text, std::string(appname) + " Error", MB_OK | MB_ICONERROR);
        session_engine_shutdown();
    }
    g.backend->attach_log_context(g.backend_instance, g.logctx);
    std::string title = startup_connected_title(&c, real_host, appname);
    checked_free(real_host);
    session_change_title(title.c_str());
    session_change_icon_title(title.c_str());
    terminal_set_resize_callback(g.term, backend_resize, g.backend_instance);
    g.ldisc = line_discipline_new(&c, g.term, g.backend, g.backend_instance, nullptr);
    offer_restart(false);
    g.must_close_session = 0;
    g.session_closed = 0;
}

void session_close_connection()
{
    session_globals& g = sg();
    g.session_closed = 1;
    std::string title = inactive_title();
    session_change_icon_title(title.c_str());
    session_change_title(title.c_str());
    if (release_backend(g)) {
        if (g.term)
            terminal_set_resize_callback(g.term, nullptr, nullptr);
        session_specials_menu_rebuild();
    }
    offer_restart(true);
    g.must_close_session = 0;
    if (g.exchange)
        g.exchange->session_status.store(SESSION_STATUS_IDLE, std::memory_order_release);
    // The view shows the new title at its next replay.
    session_hand_over_draws(0);
}

void session_restart()
{
    session_globals& g = sg();
    if (g.backend)
        return;
    event_log_add("----- Session restarted -----");
    terminal_reset(g.term, false);
    session_backend_start();
    // The document counts a tab whose status is idle as free for reuse: a
    // restarted session is running again.
    if (g.exchange->session_status.load(std::memory_order_acquire) < SESSION_STATUS_SETTINGS_SAVED)
        g.exchange->session_status.store(SESSION_STATUS_RUNNING, std::memory_order_release);
}

void session_connection_closed()
{
    session_globals& g = sg();
    if (g.session_closed || !g.backend)
        return;
    int32_t status = g.backend->exit_status(g.backend_instance);
    if (status < 0)
        return;
    int close_on_exit = g.config.CloseOnExit;
    if (close_on_exit == 0 || (close_on_exit == 2 && status != BACKEND_EXIT_UNCLEAN)) {
        // Marked rather than quit: a WM_QUIT in the queue would end the error
        // box the back end may show next before anyone could read it.
        g.must_close_session = 1;
        return;
    }
    g.must_close_session = 1;
    g.session_closed = 1;
    if (status != 0x7FFFFFFF)
        session_message_box(g.window, "Connection closed by remote host", appname, MB_OK | MB_ICONINFORMATION);
}

void session_connection_error(const char* text)
{
    session_globals& g = sg();
    session_message_box(g.window, text ? text : "", std::string(appname).substr(0, 70) + " Fatal Error",
                        MB_OK | MB_ICONERROR);
    g.must_close_session = 1;
}

// --- sockets ---------------------------------------------------------------

void session_run_socket_event()
{
    session_globals& g = sg();
    if (g.socket_event_running)
        return;
    g.pending_socket_event = 0;
    g.socket_event_running = 1;
    struct guard {
        session_globals& g;
        ~guard() { g.socket_event_running = 0; }
    } running{g};
    net_handle_event(uintptr_t(g.pending_socket), uintptr_t(g.pending_socket_lparam));
}

void session_handle_socket_message(WPARAM wparam, LPARAM lparam)
{
    session_globals& g = sg();
    if (g.pending_socket_event)
        session_run_socket_event();
    g.pending_socket = wparam;
    g.pending_socket_lparam = lparam;
    g.pending_socket_event = 1;
    if (LOWORD(lparam) != 1)  // FD_READ
        session_run_socket_event();
    net_report_pending_errors();
}

// --- menus that change -------------------------------------------------------

void session_saved_sessions_menu()
{
    session_globals& g = sg();
    HMENU menu = g.saved_sessions_menu;
    while (GetMenuItemCount(menu) > 0)
        DeleteMenu(menu, 0, MF_BYPOSITION);
    int32_t shown = std::min<int32_t>(g.saved_sessions.count, 1025);
    for (int32_t i = 1; i < shown; i++)
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_SAVED_FIRST + 16 * (i - 1), g.saved_sessions.names[i]);
    if (g.saved_sessions.count <= 1)
        AppendMenuA(menu, MF_GRAYED, SESSION_CMD_SAVED_FIRST, "(No sessions)");
}

void session_specials_menu_rebuild()
{
    session_globals& g = sg();
    const special_menu_entry* specials = g.backend ? g.backend->special_menu(g.backend_instance) : nullptr;
    HMENU new_menu = nullptr;
    int count = 0;
    if (specials) {
        new_menu = CreatePopupMenu();
        HMENU current = new_menu, parent = nullptr;
        int nesting = 1;
        for (int i = 0; nesting > 0; i++) {
            ENGINE_ASSERT("WINDOW", IDM_SPECIAL_MIN + 0x10 * i < IDM_SPECIAL_MAX);
            const special_menu_entry& entry = specials[i];
            UINT code = UINT(IDM_SPECIAL_MIN + 0x10 * i);
            switch (entry.code) {
            case SPECIAL_MENU_SEPARATOR:
                AppendMenuA(current, MF_SEPARATOR, 0, nullptr);
                break;
            case SPECIAL_MENU_SUBMENU: {
                ENGINE_ASSERT("WINDOW", nesting < 2);
                HMENU sub = CreatePopupMenu();
                AppendMenuA(current, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), entry.label ? entry.label : "");
                parent = current;
                current = sub;
                nesting++;
                break;
            }
            case SPECIAL_MENU_END:
                nesting--;
                if (nesting == 1 && parent)
                    current = parent;
                if (nesting == 0)
                    count = i;
                break;
            default:
                AppendMenuA(current, MF_ENABLED, code, entry.label ? entry.label : "");
                break;
            }
        }
    }
    for (HMENU menu : g.session_menus) {
        if (!menu)
            continue;
        if (g.specials_menu) {
            int position = menu_position_of_submenu(menu, g.specials_menu);
            if (position >= 0)
                RemoveMenu(menu, UINT(position), MF_BYPOSITION);
            DeleteMenu(menu, SESSION_CMD_SPECIAL_SEPARATOR, MF_BYCOMMAND);
        }
        if (new_menu) {
            int position = menu_position_of(menu, SESSION_CMD_EVENT_LOG);
            InsertMenuA(menu, UINT(position), MF_BYPOSITION | MF_POPUP | MF_ENABLED,
                        reinterpret_cast<UINT_PTR>(new_menu), "S&pecial Command");
            InsertMenuA(menu, UINT(position + 1), MF_BYPOSITION | MF_SEPARATOR, SESSION_CMD_SPECIAL_SEPARATOR,
                        nullptr);
        }
    }
    if (g.specials_menu)
        DestroyMenu(g.specials_menu);
    g.specials_menu = new_menu;
    g.specials = specials;
    g.specials_count = count;
}

void session_special_command(UINT code)
{
    session_globals& g = sg();
    int i = int(code - IDM_SPECIAL_MIN) / 16;
    if (i < g.specials_count && g.backend && g.specials) {
        g.backend->special_command(g.backend_instance, g.specials[i].code);
        net_report_pending_errors();
    }
}

// --- the thread's body ---------------------------------------------------------

void session_engine_run(const char* command_line, HINSTANCE instance, HWND, SessionExchange* exchange)
{
    auto state = std::make_unique<session_globals>();
    globals = state.get();
    globals->exchange = exchange;
    globals->instance = instance;
    cmdline_reset();
    session_install_frontend();
    session_install_dialogs();

    bool quiet_end = false;
    fatal_outcome outcome = fatal_run_session([&] {
        try {
            session_start(command_line);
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
    globals = nullptr;
}
