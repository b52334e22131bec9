// The front-end operations of a session thread: the table the terminal, the
// line discipline, the back ends and the timer queue call, with the titles,
// the scroll bar, the bell and its flashing, the pointer, the timer and the
// logging switches.
#include <windows.h>
#include <mmsystem.h>

#include <cstring>

#include "session/session_exchange_win32.h"
#include "dialogs/alerts.h"
#include "dialogs/eventlog.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "network/net.h"
#include "session/clipboard_win32.h"
#include "session/engine_win32.h"
#include "terminal/logging.h"
#include "foundation/config/cmdline.h"
#include "terminal/paste.h"
#include "terminal/term_prompts.h"
#include "terminal/terminal.h"

namespace {

using flash_window_ex_fn = BOOL(WINAPI*)(PFLASHWINFO);
// Looked up once per process; every session thread finds the same address.
std::atomic<flash_window_ex_fn> flash_window_ex_entry{nullptr};

HWND window() { return sg().window; }

// --- bell --------------------------------------------------------------

BOOL flash_window_ex(DWORD flags, UINT count, DWORD timeout)
{
    flash_window_ex_fn entry = flash_window_ex_entry.load();
    if (!entry)
        return FALSE;
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = window();
    info.dwFlags = flags;
    info.uCount = count;
    info.dwTimeout = timeout;
    return entry(&info);
}

void flash_timer_fired(void*, uint32_t now)
{
    session_globals& g = sg();
    if (g.flashing && int32_t(now - g.next_flash) >= 0)
        flash_window(1);
}

bool within_50ms(bool had_one, uint32_t last)
{
    return had_one && platform_tick_count() - last < 50;
}

void ring_bell(int32_t kind)
{
    session_globals& g = sg();
    uint32_t now = platform_tick_count();
    if (kind == 1) {
        if (within_50ms(g.beeped_once, g.last_beep_time))
            return;
        MessageBeep(0);
        g.last_beep_time = now;
        g.beeped_once = true;
    } else if (kind == 3) {
        if (!PlaySoundA(g.config.BellWaveFile.path, nullptr, SND_ASYNC | SND_FILENAME)) {
            session_message_box(g.window,
                                std::string("Unable to play sound file\n") + g.config.BellWaveFile.path +
                                    "\nUsing default sound instead",
                                std::string(appname).substr(0, 70) + " Sound Error", MB_OK | MB_ICONWARNING);
            g.config.Beep = 1;
        }
    } else if (kind == 4) {
        if (within_50ms(g.pc_speaker_once, g.last_pc_speaker_time))
            return;
        Beep(800, 100);
        g.last_pc_speaker_time = now;
        g.pc_speaker_once = true;
    }
    if (GetForegroundWindow() != g.window)
        flash_window(2);
}

// --- titles and the scroll bar ---------------------------------------------

const char* current_title(int32_t which)
{
    session_globals& g = sg();
    return which == 1 ? g.icon_title.c_str() : g.window_title.c_str();
}

// --- pointer and mouse ---------------------------------------------------

void mouse_reporting(int32_t on)
{
    session_globals& g = sg();
    g.host_takes_mouse = g.config.NoMouseReporting ? 0 : on;
    session_update_pointer();
}

// --- host window requests ---------------------------------------------------
// The hidden window is shown only by full screen and the host's window
// requests, which the window-operations part of the engine brings; until
// then the requests that would show it are not acted on.

void minimise_or_restore(int32_t) {}
void maximise_or_restore(int32_t) {}
void position_window(int32_t, int32_t) {}
void raise_or_lower(int32_t) {}

void repaint_window()
{
    if (HWND w = window())
        InvalidateRect(w, nullptr, TRUE);
}

int32_t is_minimised()
{
    HWND w = window();
    return w && IsIconic(w) ? 1 : 0;
}

void window_position(int32_t* x, int32_t* y)
{
    RECT r{};
    if (HWND w = window())
        GetWindowRect(w, &r);
    *x = r.left;
    *y = r.top;
}

void window_pixel_size(int32_t* width, int32_t* height)
{
    RECT r{};
    if (HWND w = window())
        GetWindowRect(w, &r);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

void* session_window_handle()
{
    return session_globals_exist() ? window() : nullptr;
}

// --- host output and the line discipline --------------------------------------

void echo_edit_changed(int32_t, int32_t) {}
void input_seen() {}

int32_t host_output(int32_t is_stderr, const char* data, int32_t length)
{
    session_globals& g = sg();
    return g.term ? terminal_receive(g.term, is_stderr, data, length) : 0;
}

// The question is one of the security alerts.
int32_t log_file_action(const char* file_name, void (*callback)(void*, int32_t), void* context)
{
    return ask_log_file_action(nullptr, file_name, callback, context);
}

// --- drawing ------------------------------------------------------------

void* begin_draw() { return session_begin_draw(); }
void end_draw(void* context) { session_end_draw(static_cast<HDC>(context)); }

int32_t draw_text(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                  int32_t line_attr)
{
    return session_draw_text(static_cast<HDC>(context), col, row, text, length, attr, line_attr);
}

int32_t draw_cursor(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                    int32_t line_attr)
{
    return session_draw_cursor(static_cast<HDC>(context), col, row, text, length, attr, line_attr);
}

int32_t char_cells(void* context, uint32_t c)
{
    return session_char_cells(static_cast<HDC>(context), c);
}

void place_caret(int32_t col, int32_t row)
{
    session_globals& g = sg();
    int x = col * g.cell_width + g.margin_left, y = row * g.cell_height + g.margin_top;
    if (x != g.caret_x || y != g.caret_y) {
        SetCaretPos(x, y);
        g.caret_x = x;
        g.caret_y = y;
    }
}

void hand_over_draws(void*, int32_t wait_for_room)
{
    session_hand_over_draws(wait_for_room);
}

int32_t caret_blink_time()
{
    return int32_t(GetCaretBlinkTime());
}

// --- clipboard --------------------------------------------------------------
// Plain Unicode text both ways; the rich-text copy and the reader thread of
// a paste belong to the clipboard part of the engine.

void copy_to_clipboard(const wchar_t* text, const uint32_t*, int32_t length, int32_t must_deselect)
{
    session_globals& g = sg();
    if (length < 0)
        return;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (size_t(length) + 1) * sizeof(wchar_t));
    if (!block)
        return;
    auto* units = static_cast<wchar_t*>(GlobalLock(block));
    std::memcpy(units, text, size_t(length) * sizeof(wchar_t));
    units[length] = 0;
    GlobalUnlock(block);
    if (!must_deselect)
        SendMessageA(g.window, WM_SESSION_HOLD_CLIPBOARD, 1, 0);
    if (OpenClipboard(g.window)) {
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, block);
        CloseClipboard();
    } else {
        GlobalFree(block);
    }
    if (!must_deselect)
        SendMessageA(g.window, WM_SESSION_HOLD_CLIPBOARD, 0, 0);
}

void start_clipboard_fetch()
{
    session_globals& g = sg();
    g.paste_text.clear();
    if (!OpenClipboard(g.window))
        return;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
            g.paste_text.assign(units, units + wcslen(units));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    if (!g.paste_text.empty() && g.term)
        terminal_paste_clipboard(g.term);
}

void paste_data(const wchar_t** text, int32_t* length)
{
    session_globals& g = sg();
    *text = g.paste_text.empty() ? nullptr : g.paste_text.data();
    *length = int32_t(g.paste_text.size());
}

// --- back ends --------------------------------------------------------------

void connection_closed() { session_connection_closed(); }
void connection_error(const char* text) { session_connection_error(text); }

// The password of the command line (or the loaded session) answers a single
// hidden prompt once; everything else is asked in the terminal.
int32_t login_prompts(prompt_set* set, const unsigned char* input, int32_t length)
{
    session_globals& g = sg();
    int32_t answer = answer_password_prompt(set, reinterpret_cast<const char*>(input), length, &g.config);
    if (answer != -1)
        return answer;
    return g.term ? terminal_prompt_input(g.term, set, input, length) : 0;
}

void specials_menu_rebuild() { session_specials_menu_rebuild(); }

const frontend_operations session_frontend = {
    session_schedule_wakeup,
    ring_bell,
    session_change_title,
    session_change_icon_title,
    current_title,
    session_scrollbar_update,
    session_palette_entry_changed,
    session_palette_restore,
    session_accept_host_resize,
    mouse_reporting,
    minimise_or_restore,
    maximise_or_restore,
    position_window,
    raise_or_lower,
    repaint_window,
    is_minimised,
    window_position,
    window_pixel_size,
    session_window_handle,
    echo_edit_changed,
    input_seen,
    host_output,
    event_log_add,
    log_file_action,
    begin_draw,
    end_draw,
    draw_text,
    draw_cursor,
    char_cells,
    place_caret,
    hand_over_draws,
    caret_blink_time,
    copy_to_clipboard,
    start_clipboard_fetch,
    paste_data,
    connection_closed,
    connection_error,
    login_prompts,
    specials_menu_rebuild,
    session_copy_plain_to_clipboard,
};

}  // namespace

void session_install_frontend()
{
    frontend_install(&session_frontend);
}

void session_change_title(const char* title)
{
    session_globals& g = sg();
    g.window_title = title ? title : "";
    if (g.window && (g.config.WinNameAlways || !IsIconic(g.window)))
        SetWindowTextA(g.window, g.window_title.c_str());
    g.pending_title = g.window_title;
    g.title_dirty = true;
}

void session_change_icon_title(const char* title)
{
    session_globals& g = sg();
    g.icon_title = title ? title : "";
    if (g.window && !g.config.WinNameAlways && IsIconic(g.window))
        SetWindowTextA(g.window, g.icon_title.c_str());
}

void session_scrollbar_update(int32_t total, int32_t position, int32_t page)
{
    session_globals& g = sg();
    // Full screen (shown only by the window operations) has a setting of its own.
    if (!g.config.ScrollBar)
        return;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = total - 1;
    info.nPage = UINT(page);
    info.nPos = position;
    if (g.window)
        SetScrollInfo(g.window, SB_VERT, &info, TRUE);
    g.pending_scroll = {28, info.fMask, 0, total - 1, uint32_t(page), position, 0};
    g.scroll_dirty = true;
}

void session_update_pointer()
{
    session_globals& g = sg();
    LPCSTR shape = g.busy_status == 1   ? IDC_APPSTARTING
                   : g.busy_status == 2 ? IDC_WAIT
                   : g.host_takes_mouse ? IDC_ARROW
                                        : IDC_IBEAM;
    bool forced = g.busy_status == 1 || g.busy_status == 2;
    HCURSOR cursor = LoadCursor(nullptr, shape);
    if (g.window)
        SetClassLongPtrA(g.window, GCLP_HCURSOR, LONG_PTR(cursor));
    SetCursor(cursor);
    if (forced != g.pointer_forced_visible) {
        ShowCursor(forced ? TRUE : FALSE);
        g.pointer_forced_visible = forced;
    }
}

void flash_setup()
{
    if (!flash_window_ex_entry.load()) {
        if (HMODULE user32 = GetModuleHandleA("user32.dll"))
            flash_window_ex_entry.store(
                reinterpret_cast<flash_window_ex_fn>(reinterpret_cast<void*>(GetProcAddress(user32, "FlashWindowEx"))));
    }
}

void flash_window(int mode)
{
    session_globals& g = sg();
    bool with_ex = flash_window_ex_entry.load() != nullptr;
    if (mode == 0 || g.config.BeepInd == 0) {
        if (g.flashing) {
            g.flashing = 0;
            if (with_ex)
                flash_window_ex(FLASHW_STOP, 0, 0);
            else
                FlashWindow(g.window, FALSE);
        }
    } else if (mode == 2) {
        if (!g.flashing) {
            g.flashing = 1;
            if (with_ex) {
                flash_window_ex(FLASHW_CAPTION | FLASHW_TRAY | FLASHW_TIMER, g.config.BeepInd == 1 ? 0 : 2, 0);
            } else {
                FlashWindow(g.window, TRUE);
                g.next_flash = timer_schedule(450, flash_timer_fired, g.window);
            }
        }
    } else if (mode == 1) {
        if (g.config.BeepInd == 1 && g.flashing && !with_ex) {
            FlashWindow(g.window, TRUE);
            g.next_flash = timer_schedule(450, flash_timer_fired, g.window);
        }
    }
}

void session_set_keyboard_codepage(HKL layout)
{
    char text[20] = {};
    GetLocaleInfoA(MAKELCID(LOWORD(reinterpret_cast<uintptr_t>(layout)), SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE,
                   text, sizeof text);
    sg().keyboard_codepage = std::atoi(text);
}

void session_schedule_wakeup(uint32_t due_tick)
{
    session_globals& g = sg();
    if (!g.window)
        return;
    int32_t ticks = int32_t(due_tick - platform_tick_count());
    KillTimer(g.window, SCHEDULER_TIMER_ID);
    SetTimer(g.window, SCHEDULER_TIMER_ID, UINT(ticks < 1 ? 1 : ticks), nullptr);
    g.timer_next_tick = due_tick;
}

void start_session_logging()
{
    session_globals& g = sg();
    g.config.LogType = 1;
    session_log_reconfigure(g.logctx, &g.config);
}

void stop_session_logging()
{
    session_globals& g = sg();
    g.config.LogType = 0;
    session_log_reconfigure(g.logctx, &g.config);
}

void session_apply_log_file_name()
{
    session_globals& g = sg();
    const char* name = g.exchange ? g.exchange->log_file_name.load(std::memory_order_acquire) : nullptr;
    if (!name)
        return;
    size_t n = std::min(std::strlen(name), sizeof g.config.LogFileName.path - 1);
    std::memcpy(g.config.LogFileName.path, name, n);
    g.config.LogFileName.path[n] = '\0';
    session_log_reconfigure(g.logctx, &g.config);
}

void session_publish_to_view()
{
    session_globals& g = sg();
    if (!g.exchange)
        return;
    if (g.title_dirty)
        session_exchange_set_title(*g.exchange, g.pending_title.c_str());
    if (g.scroll_dirty)
        g.exchange->scroll_info = g.pending_scroll;
    g.title_dirty = g.scroll_dirty = false;
}
