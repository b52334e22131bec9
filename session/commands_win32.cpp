#include "session/commands_win32.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "session/session_exchange.h"
#include "session/session_exchange_win32.h"
#include "foundation/frontend.h"
#include "foundation/config/registry_store.h"
#include "foundation/backend.h"
#include "network/net.h"
#include "session/clipboard_win32.h"
#include "session/commands.h"
#include "session/engine_win32.h"
#include "session/help.h"
#include "session/mouse_win32.h"
#include "session/window_ops_win32.h"
#include "terminal/ldisc.h"
#include "terminal/logging.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"

namespace {

thread_local const session_command_dialogs* dialogs = nullptr;
thread_local bool reconfiguring = false;

void log_event(const std::string& text)
{
    frontend_event_log_add(text.c_str());
}

std::string executable_path()
{
    std::vector<char> path(2048);
    DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size() - 1));
    return std::string(path.data(), n < path.size() ? n : 0);
}

void redo_palette()
{
    session_globals& g = sg();
    palette_free();
    if (g.ldisc)
        line_discipline_send(g.ldisc, nullptr, 0, 0);
    palette_fill_default();
    palette_create();
}

void menus_full_screen_enabled(bool enabled)
{
    for (HMENU menu : sg().session_menus)
        if (menu)
            EnableMenuItem(menu, SESSION_CMD_FULL_SCREEN, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

}  // namespace

void session_install_command_dialogs(const session_command_dialogs* d)
{
    dialogs = d;
}

bool session_start_new_process(int32_t kind, const char* name)
{
    session_globals& g = sg();
    std::string command;
    HANDLE mapping = nullptr, inheritable = nullptr;
    if (kind == 1) {
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     DWORD(duplicate_block_size()), nullptr);
        if (mapping) {
            if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, duplicate_block_size())) {
                duplicate_pack(g.config, view);
                UnmapViewOfFile(view);
            }
            // Only the copy given to the child can be inherited; it exists
            // only while the child is being started.
            DuplicateHandle(GetCurrentProcess(), mapping, GetCurrentProcess(), &inheritable, 0, TRUE,
                            DUPLICATE_SAME_ACCESS);
        }
        char text[64];
        std::snprintf(text, sizeof text, "kevra &%p", static_cast<void*>(inheritable));
        command = text;
    } else if (kind == 2) {
        command = "kevra " + command_line_quote(std::string("@") + name);
    }

    std::string exe = executable_path();
    STARTUPINFOEXA info{};
    info.StartupInfo.cb = sizeof info.StartupInfo;
    std::vector<char> attributes;
    DWORD flags = NORMAL_PRIORITY_CLASS;
    if (inheritable) {
        // The child inherits the mapping and no other handle of ours.
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size ? size : 1);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (size && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inheritable, sizeof inheritable,
                                      nullptr, nullptr)) {
            info.lpAttributeList = list;
            info.StartupInfo.cb = sizeof info;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessA(exe.c_str(), command.empty() ? nullptr : line.data(), nullptr, nullptr,
                                  inheritable ? TRUE : FALSE, flags, nullptr, nullptr, &info.StartupInfo, &process);
    DWORD error = started ? 0 : GetLastError();
    if (info.lpAttributeList)
        DeleteProcThreadAttributeList(info.lpAttributeList);
    if (started) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        log_event("Unable to start a new session process (" + exe + "): error " + std::to_string(error));
    }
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
    HANDLE mapping = static_cast<HANDLE>(value);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, duplicate_block_size());
    if (!view) {
        CloseHandle(mapping);
        return false;
    }
    bool ok = duplicate_unpack(view, duplicate_block_size(), config);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return ok;
}

void session_change_settings()
{
    session_globals& g = sg();
    if (reconfiguring)
        return;
    reconfiguring = true;
    if (g.window)
        GetWindowTextA(g.window, g.config.WinTitle, sizeof g.config.WinTitle);
    auto before = std::make_unique<session_config>(g.config);
    int32_t info = g.backend && g.backend_instance ? g.backend->settings_info(g.backend_instance) : 0;
    int32_t ok = dialogs && dialogs->run_reconfiguration_dialog
                     ? dialogs->run_reconfiguration_dialog(g.window, &g.config, info)
                     : 0;
    reconfiguring = false;
    if (!ok)
        return;
    session_config& now = g.config;
    const bool zoomed = g.window && IsZoomed(g.window);
    menus_full_screen_enabled(now.LockSize != 1);
    if (zoomed && now.LockSize == 1)
        ShowWindow(g.window, SW_RESTORE);
    session_log_reconfigure(g.logctx, &now);
    redo_palette();
    if (g.term)
        terminal_apply_config(g.term, &now);
    if (g.backend && g.backend_instance)
        g.backend->apply_config(g.backend_instance, &now);
    if (g.term && settings_need_terminal_resize(*before, now, zoomed))
        terminal_resize(g.term, now.TermHeight, now.TermWidth, now.ScrollbackLines);

    int32_t mode = settings_relayout_mode(*before, now);
    if (g.window) {
        LONG style = GetWindowLongA(g.window, GWL_STYLE), ex = GetWindowLongA(g.window, GWL_EXSTYLE);
        LONG new_style = style, new_ex = ex;
        if (before->AlwaysOnTop != now.AlwaysOnTop) {
            new_ex = now.AlwaysOnTop ? (new_ex | WS_EX_TOPMOST) : (new_ex & ~WS_EX_TOPMOST);
            SetWindowPos(g.window, now.AlwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE);
        }
        new_ex = now.SunkenEdge ? (new_ex | WS_EX_CLIENTEDGE) : (new_ex & ~WS_EX_CLIENTEDGE);
        const bool full = session_is_full_screen() != 0;
        const bool bar = full ? now.ScrollBarFullScreen : now.ScrollBar;
        new_style = bar ? (new_style | WS_VSCROLL) : (new_style & ~WS_VSCROLL);
        new_style = now.LockSize == 1 || full ? (new_style & ~WS_THICKFRAME) : (new_style | WS_THICKFRAME);
        new_style = now.LockSize == 1 ? (new_style & ~WS_MAXIMIZEBOX) : (new_style | WS_MAXIMIZEBOX);
        if (new_style != style || new_ex != ex) {
            SetWindowLongA(g.window, GWL_STYLE, new_style);
            SetWindowLongA(g.window, GWL_EXSTYLE, new_ex);
            SetWindowPos(g.window, nullptr, 0, 0, 0, 0,
                         SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                             SWP_FRAMECHANGED);
            mode = 2;
        }
        if (now.LockSize == 1 && IsZoomed(g.window)) {
            ShowWindow(g.window, SW_RESTORE);
            mode = 2;
        }
    }
    frontend_change_title(now.WinTitle);
    if (g.window && IsIconic(g.window))
        SetWindowTextA(g.window, now.WinNameAlways ? g.window_title.c_str() : g.icon_title.c_str());
    if (g.window)
        InvalidateRect(g.window, nullptr, TRUE);
    session_window_relayout(mode);
    // The view shows only what the session draws for it: told that its
    // picture is out of date, it repaints and asks for every cell again.
    if (g.exchange)
        InvalidateRect(exchange_hwnd(g.exchange->view_hwnd), nullptr, TRUE);
    net_report_pending_errors();
}

LRESULT session_command_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    session_globals& g = sg();
    const uint32_t code = uint32_t(wparam & 0xFFFF);
    switch (session_command_of(code)) {
    case session_command::event_log:
        if (dialogs && dialogs->event_log_show)
            dialogs->event_log_show(window);
        break;
    case session_command::new_session:
    case session_command::duplicate:
    case session_command::saved_session:
        if ((code & ~0xFu) == SESSION_CMD_DUPLICATE) {
            session_start_new_process(1, nullptr);
        } else if ((code & ~0xFu) == SESSION_CMD_SAVED_SESSION) {
            int32_t i = session_saved_index(uintptr_t(lparam), g.saved_sessions.count);
            if (i > 0)
                session_start_new_process(2, g.saved_sessions.names[i]);
        } else {
            session_start_new_process(0, nullptr);
        }
        break;
    case session_command::restart:
        session_restart();  // only when no back end runs
        break;
    case session_command::settings:
        session_change_settings();
        break;
    case session_command::clear_scrollback:
        if (g.term)
            terminal_clear_scrollback(g.term);
        break;
    case session_command::reset:
        if (g.term)
            terminal_reset(g.term, true);
        if (g.ldisc)
            line_discipline_send(g.ldisc, nullptr, 0, 0);
        break;
    case session_command::help:
        help_open(window, nullptr);
        break;
    case session_command::about:
        if (dialogs && dialogs->show_about_box)
            dialogs->show_about_box(window);
        break;
    case session_command::copy_all:
        if (g.term)
            terminal_copy_whole_buffer(g.term);
        break;
    case session_command::full_screen:
        flip_full_screen();
        break;
    case session_command::paste:
        session_start_clipboard_fetch();
        break;
    case session_command::mouse_menu:
        session_show_pointer(1);
        break;
    case session_command::key_menu:
        session_show_pointer(1);
        if (lparam == 0)
            PostMessageA(window, WM_CHAR, ' ', 0);
        break;
    case session_command::none:
        break;
    }
    if (code >= SESSION_CMD_SAVED_FIRST && code <= SESSION_CMD_SAVED_LAST)
        SendMessageA(window, WM_SYSCOMMAND, SESSION_CMD_SAVED_SESSION, LPARAM(code));
    if (session_special_index(code, g.specials_count) >= 0)
        session_special_command(code);
    return DefWindowProcA(window, msg, wparam, lparam);
}

#include "session/automation_win32.h"
#include "session/minilang.h"
#include "session/sizing_win32.h"
#include "terminal/paste.h"

namespace {

thread_local frontend_operations routed{};

void route_minimise(int32_t on) { session_minimise_or_restore(on); }
void route_maximise(int32_t on) { session_maximise_or_restore(on); }
void route_position(int32_t x, int32_t y) { session_position_window(x, y); }
void route_raise(int32_t raise) { session_raise_or_lower(raise); }
void route_repaint() { session_repaint_window(); }
int32_t route_is_minimised() { return session_is_minimised(); }
void route_window_position(int32_t* x, int32_t* y) { session_window_position(x, y); }
void route_pixel_size(int32_t* w, int32_t* h) { session_window_pixel_size(w, h); }
void route_fetch() { session_start_clipboard_fetch(); }

// The thread's front-end table with the clipboard and the window operations
// of this part of the engine in it; the rest stays as the engine installed it.
void route_front_end()
{
    const frontend_operations* installed = frontend_installed();
    if (!installed || installed == &routed)
        return;
    routed = *installed;
    routed.copy_to_clipboard = session_copy_to_clipboard;
    routed.start_clipboard_fetch = route_fetch;
    routed.paste_data = session_paste_data;
    routed.minimise_or_restore = route_minimise;
    routed.maximise_or_restore = route_maximise;
    routed.position_window = route_position;
    routed.raise_or_lower = route_raise;
    routed.repaint_window = route_repaint;
    routed.is_minimised = route_is_minimised;
    routed.window_position = route_window_position;
    routed.window_pixel_size = route_pixel_size;
    frontend_install(&routed);
}

}  // namespace

bool session_dispatch_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    route_front_end();
    if (session_mouse_message(window, msg, wparam, lparam, result))
        return true;
    session_globals& g = sg();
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
    case WM_SESSION_CLIPBOARD_DATA:
        if (session_take_clipboard_data(reinterpret_cast<HANDLE>(lparam), int32_t(wparam)) && g.term)
            terminal_paste_clipboard(g.term);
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

#include "session/jumplist.h"
#include "session/minilang_terminal.h"
#include "session/printing.h"

namespace {

thread_local script_terminal_binding runner_binding{};
thread_local script_host runner_host{};

}  // namespace

void session_tools_start()
{
    session_globals& g = sg();
    static_assert(sizeof(g.keyboard_codepage) == sizeof(int32_t), "the runner reads the code page as int32_t");
    runner_binding = script_terminal_binding{&g.term, &g.ldisc, reinterpret_cast<const int32_t*>(&g.keyboard_codepage)};
    runner_host = script_terminal_host(&runner_binding);
    script_engine_attach(&g.config, g.exchange, &runner_host);
    script_session_starting();
    help_setup();
    jumplist_install();
    printing_install();
}

void session_tools_after_batch()
{
    if (script_runner_busy())
        script_runner_step();
}

void session_tools_end()
{
    script_engine_detach();
    help_shutdown();
}
