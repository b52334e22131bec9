/*
 * Carries out the session window's menu and system commands, starts further processes of the
 * program and applies changed settings to the running session. A message goes from
 * session_dispatch_message to the mouse handler, then the clipboard handler, then a switch that
 * passes WM_COMMAND and WM_SYSCOMMAND to session_command_message. Dialogs are reached through a
 * per-thread table, so they must be installed on the thread that runs the window. A duplicated
 * session gets its configuration through a shared memory block: one function here fills it and
 * passes the handle as command-line text, another reads it in the child.
 */
#include "session/commands_win32.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/backend.h"
#include "foundation/config/registry_store.h"
#include "foundation/frontend.h"
#include "network/net.h"
#include "session/automation_win32.h"
#include "session/clipboard_win32.h"
#include "session/commands.h"
#include "session/engine_win32.h"
#include "session/help.h"
#include "session/jumplist.h"
#include "session/keys.h"
#include "session/keys_win32.h"
#include "session/logging_win32.h"
#include "session/menus_win32.h"
#include "session/minilang.h"
#include "session/mouse_win32.h"
#include "session/palette_win32.h"
#include "session/printing.h"
#include "session/session_exchange.h"
#include "session/session_exchange_win32.h"
#include "session/sizing_win32.h"
#include "session/window_ops_win32.h"
#include "session/window_win32.h"
#include "terminal/ldisc.h"
#include "terminal/logging.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"

namespace {

// Held by address, not copied: the table must outlive its installation. Null means no dialogs, and
// each use tests for that.
thread_local const session_command_dialogs* dialogs = nullptr;
// True while the reconfiguration dialog is open on this thread.
thread_local bool reconfiguring = false;

void log_event(const std::string& text)
{
    frontend_event_log_add(text.c_str());
}

// The old palette is freed before the default colours are filled in, and the new one is created
// from those last.
void redo_palette()
{
    palette_free();
    if (line_discipline* ldisc = session_connection().ldisc)
        line_discipline_send(ldisc, nullptr, 0, 0);
    palette_fill_default();
    palette_create();
}

// The window's styles for the new settings; returns the re-layout mode
// (`mode`, or new fonts when the frame changed).
relayout_mode apply_window_styles(HWND window, const session_config& before, const session_config& now,
                                  relayout_mode mode)
{
    // The old values are kept beside the edited copies, so that the frame is rebuilt only when a
    // bit really differs.
    LONG style = GetWindowLongA(window, GWL_STYLE), ex = GetWindowLongA(window, GWL_EXSTYLE);
    LONG new_style = style, new_ex = ex;
    if (before.AlwaysOnTop != now.AlwaysOnTop) {
        new_ex = now.AlwaysOnTop ? (new_ex | WS_EX_TOPMOST) : (new_ex & ~WS_EX_TOPMOST);
        // Windows changes the topmost state through SetWindowPos, not through the style word.
        // Since `ex` was read earlier, a bit that differs from it also leads into the branch below
        // and so to new fonts.
        SetWindowPos(window, now.AlwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    new_ex = now.SunkenEdge ? (new_ex | WS_EX_CLIENTEDGE) : (new_ex & ~WS_EX_CLIENTEDGE);
    const bool full = session_is_full_screen() != 0;
    const bool bar = full ? now.ScrollBarFullScreen : now.ScrollBar;
    new_style = bar ? (new_style | WS_VSCROLL) : (new_style & ~WS_VSCROLL);
    // Full screen removes the sizing frame whatever LockSize says; the maximise box depends on
    // LockSize alone.
    new_style = now.LockSize == RESIZE_DISABLED || full ? (new_style & ~WS_THICKFRAME) : (new_style | WS_THICKFRAME);
    new_style = now.LockSize == RESIZE_DISABLED ? (new_style & ~WS_MAXIMIZEBOX) : (new_style | WS_MAXIMIZEBOX);
    if (new_style != style || new_ex != ex) {
        SetWindowLongA(window, GWL_STYLE, new_style);
        SetWindowLongA(window, GWL_EXSTYLE, new_ex);
        // Windows caches the frame's measurements, so new style bits show only after a call with
        // SWP_FRAMECHANGED. Position, size and z-order stay as they are.
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        mode = relayout_mode::new_fonts;
    }
    if (now.LockSize == RESIZE_DISABLED && IsZoomed(window)) {
        ShowWindow(window, SW_RESTORE);
        mode = relayout_mode::new_fonts;
    }
    return mode;
}

}  // namespace

void session_install_command_dialogs(const session_command_dialogs* d)
{
    dialogs = d;
}

// `name` is read only for a saved session and must not be null there. A duplicate's block is made
// before the process starts, and this side's handles to it are closed afterwards, whether or not
// the start succeeded.
bool session_start_new_process(new_process_kind kind, const char* name)
{
    std::string command;
    HANDLE mapping = nullptr, inheritable = nullptr;
    if (kind == new_process_kind::duplicate) {
        // Backed by the paging file rather than a disk file. With null security attributes this
        // first handle cannot be inherited.
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     DWORD(duplicate_block_size()), nullptr);
        if (mapping) {
            if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, duplicate_block_size())) {
                duplicate_pack(session_core().config, view);
                UnmapViewOfFile(view);
            }
            // Only the copy given to the child can be inherited; it exists
            // only while the child is being started.
            DuplicateHandle(GetCurrentProcess(), mapping, GetCurrentProcess(), &inheritable, 0, TRUE,
                            DUPLICATE_SAME_ACCESS);
        }
        char text[64];
        // Written with %p because the child reads it back with %p. If no block could be made the
        // text holds a null handle, which session_read_inherited_config refuses.
        std::snprintf(text, sizeof text, "kevra &%p", static_cast<void*>(inheritable));
        command = text;
    } else if (kind == new_process_kind::saved_session) {
        // The @ is inside the quoting, so a session named "my host" arrives as the single argument
        // "@my host".
        command = "kevra " + command_line_quote(std::string("@") + name);
    }

    std::string exe = program_file_path();
    STARTUPINFOEXA info{};
    info.StartupInfo.cb = sizeof info.StartupInfo;
    std::vector<char> attributes;
    DWORD flags = NORMAL_PRIORITY_CLASS;
    if (inheritable) {
        // The child inherits the mapping and no other handle of ours.
        SIZE_T size = 0;
        // Called without a buffer, this only reports the size needed; its failure is expected.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size ? size : 1);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        // The list keeps the address of `inheritable`, not its value, so that variable must stay
        // alive and unchanged until the list is deleted.
        if (size && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inheritable, sizeof inheritable,
                                      nullptr, nullptr)) {
            info.lpAttributeList = list;
            // The larger size and the EXTENDED_STARTUPINFO_PRESENT flag belong together; without a
            // list, both stay in their plain form.
            info.StartupInfo.cb = sizeof info;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    // CreateProcess takes a writable command line, hence a buffer of its own with a terminating
    // zero.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    PROCESS_INFORMATION process{};
    // A new session has an empty command and passes null, which makes Windows use the program path
    // as the command line.
    BOOL started = CreateProcessA(exe.c_str(), command.empty() ? nullptr : line.data(), nullptr, nullptr,
                                  inheritable ? TRUE : FALSE, flags, nullptr, nullptr, &info.StartupInfo, &process);
    // Read at once, before the cleanup calls below can replace the error code.
    DWORD error = started ? 0 : GetLastError();
    if (info.lpAttributeList)
        DeleteProcThreadAttributeList(info.lpAttributeList);
    if (started) {
        // Closing these does not end the child; nothing here waits for it.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        log_event("Unable to start a new session process (" + exe + "): error " + std::to_string(error));
    }
    // A started child holds its own inherited handle, so the block outlives both closes. After a
    // failed start they release it.
    if (inheritable)
        CloseHandle(inheritable);
    if (mapping)
        CloseHandle(mapping);
    return started != 0;
}

bool session_read_inherited_config(const char* handle_text, session_config* config)
{
    void* value = nullptr;
    if (!handle_text || std::sscanf(handle_text, "%p", &value) != 1 || !value)
        return false;
    // An inherited handle has the same value in the child as in the parent, so the number from the
    // text can be used directly.
    HANDLE mapping = static_cast<HANDLE>(value);
    // Write access is needed too, because duplicate_unpack wipes the block after reading it.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, duplicate_block_size());
    if (!view)
        return false;  // not a mapping given to us: the handle is not ours to close
    bool ok = duplicate_unpack(view, duplicate_block_size(), config);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return ok;
}

// The dialog edits the live configuration in place; the copy taken beforehand then tells which
// parts need redoing. Cancelling leaves before anything is applied.
void session_change_settings()
{
    session_core_state& s = session_core();
    const session_connection_state& c = session_connection();
    const session_window_state& w = session_window();
    // The dialog runs its own message loop, which can deliver the settings command again; the
    // second call is dropped.
    if (reconfiguring)
        return;
    reconfiguring = true;
    // The title on show may differ from the configured one. Storing it before the copy is taken
    // gives the dialog the current title and keeps `before` equal to it.
    if (w.window)
        GetWindowTextA(w.window, s.config.WinTitle, sizeof s.config.WinTitle);
    auto before = std::make_unique<session_config>(s.config);
    int32_t info = c.backend && c.backend_instance ? c.backend->settings_info(c.backend_instance) : 0;
    bool ok = dialogs && dialogs->run_reconfiguration_dialog &&
              dialogs->run_reconfiguration_dialog(w.window, &s.config, info);
    // Cleared before the result is tested, so that a cancelled dialog can be opened again.
    reconfiguring = false;
    if (!ok)
        return;
    session_config& now = s.config;
    if (s.exchange)
        s.exchange->window_keys.store(window_keys_of(now), std::memory_order_release);
    // Taken before the restore below, because the resize decision needs to know whether the window
    // was maximised when the settings changed.
    const bool zoomed = w.window && IsZoomed(w.window);
    session_menus_enable_full_screen(now.LockSize != RESIZE_DISABLED);
    if (zoomed && now.LockSize == RESIZE_DISABLED)
        ShowWindow(w.window, SW_RESTORE);
    session_log_reconfigure(session_logging().log, &now);
    redo_palette();
    if (s.term)
        terminal_apply_config(s.term, &now);
    if (c.backend && c.backend_instance)
        c.backend->apply_config(c.backend_instance, &now);
    if (s.term && settings_need_terminal_resize(*before, now, zoomed))
        terminal_resize(s.term, now.TermHeight, now.TermWidth, now.ScrollbackLines);

    // Starts from the configuration differences; the window styles can still raise it to new fonts
    // before the re-layout uses it.
    relayout_mode mode = settings_relayout_mode(*before, now);
    if (w.window)
        mode = apply_window_styles(w.window, *before, now, mode);
    frontend_change_title(now.WinTitle);
    // `w` is a reference, so these titles are read as they stand after the call above.
    if (w.window && IsIconic(w.window))
        SetWindowTextA(w.window, now.WinNameAlways ? w.window_title.c_str() : w.icon_title.c_str());
    if (w.window)
        InvalidateRect(w.window, nullptr, TRUE);
    session_window_relayout(mode);
    // The view shows only what the session draws for it: told that its
    // picture is out of date, it repaints and asks for every cell again.
    if (s.exchange)
        InvalidateRect(exchange_hwnd(s.exchange->view_hwnd), nullptr, TRUE);
    net_report_pending_errors();
}

LRESULT session_command_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // Fetched before the action runs. The restart and settings cases, which may alter the session,
    // do not use these copies.
    terminal_state* term = session_core().term;
    line_discipline* ldisc = session_connection().ldisc;
    const uint32_t code = LOWORD(wparam);
    switch (session_command_of(code)) {
    case session_command::event_log:
        if (dialogs && dialogs->event_log_show)
            dialogs->event_log_show(window);
        break;
    case session_command::new_session:
    case session_command::duplicate:
    case session_command::saved_session:
        // The three kinds share one case, so the code is looked at again to tell them apart.
        if (session_command_code(code) == SESSION_CMD_DUPLICATE) {
            session_start_new_process(new_process_kind::duplicate, nullptr);
        } else if (session_command_code(code) == SESSION_CMD_SAVED_SESSION) {
            // Here lparam carries the submenu entry's code; an entry without a name starts
            // nothing.
            if (const char* name = session_menus_saved_session(uintptr_t(lparam)))
                session_start_new_process(new_process_kind::saved_session, name);
        } else {
            session_start_new_process(new_process_kind::new_session, nullptr);
        }
        break;
    case session_command::restart:
        session_restart();  // only when no back end runs
        break;
    case session_command::settings:
        session_change_settings();
        break;
    case session_command::clear_scrollback:
        if (term)
            terminal_clear_scrollback(term);
        break;
    case session_command::reset:
        if (term)
            terminal_reset(term, true);
        if (ldisc)
            line_discipline_send(ldisc, nullptr, 0, 0);
        break;
    case session_command::help:
        help_open(window, nullptr);
        break;
    case session_command::about:
        if (dialogs && dialogs->show_about_box)
            dialogs->show_about_box(window);
        break;
    case session_command::copy_all:
        if (term)
            terminal_copy_whole_buffer(term);
        break;
    case session_command::full_screen:
        flip_full_screen();
        break;
    case session_command::paste:
        session_start_clipboard_fetch();
        break;
    case session_command::mouse_menu:
        session_show_pointer(true);
        break;
    case session_command::key_menu:
        session_show_pointer(true);
        // A zero lparam means Alt was pressed by itself. The space is posted, not sent, so that it
        // is still queued when the default procedure below enters the menu loop, where it opens
        // the window menu.
        if (lparam == 0)
            PostMessageA(window, WM_CHAR, ' ', 0);
        break;
    case session_command::none:
        break;
    }
    // A submenu entry arrives under its own code. It is sent again as the saved-session command
    // with that code in lparam, and the nested call starts the process before this one continues.
    if (code >= SESSION_CMD_SAVED_FIRST && code <= SESSION_CMD_SAVED_LAST)
        SendMessageA(window, WM_SYSCOMMAND, SESSION_CMD_SAVED_SESSION, LPARAM(code));
    session_special_command(code);
    // The cases break instead of returning, so handled commands get here too. The system's own
    // codes and the key menu depend on it.
    return DefWindowProcA(window, msg, wparam, lparam);
}

bool session_dispatch_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    // These two handlers come first and set `result` themselves, so it is zeroed only after both
    // have declined the message.
    if (session_mouse_message(window, msg, wparam, lparam, result))
        return true;
    if (session_clipboard_message(window, msg, wparam, lparam, result))
        return true;
    *result = 0;
    switch (msg) {
    case WM_SIZE:
        *result = session_size_message(window, wparam, lparam);
        return true;
    case WM_SIZING:
        *result = session_sizing_message(window, wparam, lparam);
        return true;
    case WM_ENTERSIZEMOVE:
        *result = session_enter_size_move(window, wparam, lparam);
        return true;
    case WM_EXITSIZEMOVE:
        *result = session_exit_size_move(window, wparam, lparam);
        return true;
    case WM_COMMAND:
    case WM_SYSCOMMAND:
        *result = session_command_message(window, msg, wparam, lparam);
        return true;
    case WM_SESSION_FULLSCREEN_ON_MAXIMISE:
        session_arm_fullscreen_on_maximise();
        return true;
    case WM_SCRIPT_RUN:
        script_start();
        return true;
    case WM_SCRIPT_GET_TEXT:
        session_copy_all_for_script();
        return true;
    default:
        return false;
    }
}

void session_tools_start()
{
    session_runner_state& r = session_runner();
    // The binding holds the addresses of the pointers, not the terminal and line discipline
    // themselves, so replacing either later is seen without binding again.
    r.binding = script_terminal_binding{&session_core().term, &session_connection().ldisc,
                                        &session_keyboard().codepage};
    // Built on the stored binding, so that must be filled first; the engine is then given the
    // address of this host, which also lives in the runner state.
    r.host = script_terminal_host(&r.binding);
    script_engine_attach(&session_core().config, session_core().exchange, &r.host);
    script_session_starting();
    printing_install();
}

void session_tools_after_batch()
{
    // At most one step for each batch, so that a running script leaves room for window messages.
    if (script_runner_busy())
        script_runner_step();
}

void session_tools_end()
{
    script_engine_detach();
    help_shutdown();
}
