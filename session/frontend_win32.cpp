// The front-end operations of a session thread, with the titles, the scroll
// bar, the bell and its flashing, and the window timer.
#include "session/frontend_win32.h"

#include <mmsystem.h>

#include <atomic>
#include <string>

#include "dialogs/alerts.h"
#include "dialogs/eventlog.h"
#include "foundation/config/cmdline.h"
#include "foundation/frontend.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "network/net.h"
#include "session/clipboard_win32.h"
#include "session/draw_win32.h"
#include "session/engine_win32.h"
#include "session/fonts_win32.h"
#include "session/menus_win32.h"
#include "session/modal_win32.h"
#include "session/mouse_win32.h"
#include "session/palette_win32.h"
#include "session/session_exchange_win32.h"
#include "session/sizing_win32.h"
#include "session/window_ops_win32.h"
#include "session/window_win32.h"
#include "terminal/term_prompts.h"
#include "terminal/terminal.h"

namespace {

// The one window timer of the session thread.
constexpr UINT_PTR SCHEDULER_TIMER_ID = 1234;
// A timed flash goes on after this long.
constexpr int32_t FLASH_INTERVAL_MS = 450;
// Bells closer together than this sound once.
constexpr uint32_t BELL_REPEAT_MS = 50;

using flash_window_ex_fn = BOOL(WINAPI*)(PFLASHWINFO);
// Looked up once per process; every session thread finds the same address.
std::atomic<flash_window_ex_fn> flash_window_ex_entry{nullptr};

HWND window() { return session_window().window; }

// --- bell --------------------------------------------------------------

BOOL flash_window_ex(DWORD flags, UINT count, DWORD timeout)
{
    // The entry is null until flash_setup has found the function, and stays null where the system
    // lacks it.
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

// The signed difference keeps the comparison right when the tick count wraps: a due tick of
// 0xFFFFFFF0 and a `now` of 5 give 21, which is due. A timer left over after the flashing was
// stopped finds `flashing` false and does nothing.
void flash_timer_fired(void*, uint32_t now)
{
    const session_bell_state& b = session_bell();
    if (b.flashing && int32_t(now - b.next_flash) >= 0)
        flash_window(flash_step::next);
}

// The flag is needed because a stored time of 0 would look like a recent bell just after the tick
// count starts or wraps. With the last bell at 1000, one at 1049 is dropped and one at 1050
// sounds.
bool rang_just_now(bool had_one, uint32_t last)
{
    return had_one && platform_tick_count() - last < BELL_REPEAT_MS;
}

// A bell dropped as a repeat returns before the flashing at the end. A kind with no branch here
// makes no sound but can still flash the window.
void ring_bell(int32_t kind)
{
    session_bell_state& b = session_bell();
    session_config& c = session_core().config;
    uint32_t now = platform_tick_count();
    if (kind == BELL_DEFAULT) {
        if (rang_just_now(b.beeped_once, b.last_beep_time))
            return;
        MessageBeep(0);
        b.last_beep_time = now;
        b.beeped_once = true;
    } else if (kind == BELL_WAVEFILE) {
        if (!PlaySoundA(c.BellWaveFile.path, nullptr, SND_ASYNC | SND_FILENAME)) {
            session_message_box(window(),
                                std::string("Unable to play sound file\n") + c.BellWaveFile.path +
                                    "\nUsing default sound instead",
                                std::string(appname).substr(0, 70) + " Sound Error", MB_OK | MB_ICONWARNING);
            // Changes the session's configuration, not just this bell; the bell that failed gets
            // no replacement sound.
            c.Beep = BELL_DEFAULT;
        }
    } else if (kind == BELL_PCSPEAKER) {
        if (rang_just_now(b.pc_speaker_once, b.last_pc_speaker_time))
            return;
        Beep(800, 100);
        b.last_pc_speaker_time = now;
        b.pc_speaker_once = true;
    }
    // Only a window that the user is not working in needs to draw attention.
    if (GetForegroundWindow() != window())
        flash_window(flash_step::start);
}

// --- titles and the scroll bar ---------------------------------------------

const char* current_title(int32_t which)
{
    const session_window_state& w = session_window();
    return which == 1 ? w.icon_title.c_str() : w.window_title.c_str();
}

// The scroll bar of the session window, and its mirror for the view.
void show_scroll(int32_t total, int32_t position, int32_t page, bool redraw)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    // SIF_DISABLENOSCROLL greys the bar when everything fits on one page; without it Windows would
    // hide the bar and change the client width.
    info.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    // The range is inclusive. With 200 lines and a page of 24 it runs from 0 to 199, and Windows
    // lets the thumb reach 199 - 24 + 1 = 176, the top line of the last page.
    info.nMax = total - 1;
    info.nPage = UINT(page);
    info.nPos = position;
    if (HWND w = window())
        SetScrollInfo(w, SB_VERT, &info, redraw ? TRUE : FALSE);
    // The mirror is updated even when there is no session window.
    session_mirror_scroll({uint32_t(sizeof info), info.fMask, 0, total - 1, uint32_t(page), position, 0});
}

// --- the session window ------------------------------------------------

void* session_window_handle()
{
    // The window is read from the session's state, which exists only while a session runs on the
    // calling thread, so that is asked first.
    return session_running() ? window() : nullptr;
}

// --- host output and the line discipline --------------------------------------

void echo_edit_changed(bool, bool) {}
// Nothing here reacts to input, but the operations table below has a place for the call.
void input_seen() {}

int32_t host_output(bool is_stderr, const char* data, int32_t length)
{
    // Without a terminal the data is dropped and 0 is reported as the backlog.
    terminal_state* term = session_core().term;
    return term ? terminal_receive(term, is_stderr, data, length) : 0;
}

// The question is one of the security alerts.
int32_t log_file_action(const char* file_name, void (*callback)(void*, int32_t), void* context)
{
    return ask_log_file_action(nullptr, file_name, callback, context);
}

// --- drawing ------------------------------------------------------------

void* begin_draw() { return session_begin_draw(); }
// The context that the terminal carries through a drawing is the DC from begin_draw passed as
// void*; the operations below cast it back.
void end_draw(void* context) { session_end_draw(static_cast<HDC>(context)); }

bool draw_text(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
               int32_t line_attr)
{
    return session_draw_text(static_cast<HDC>(context), col, row, text, length, attr, line_attr);
}

bool draw_cursor(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                 int32_t line_attr)
{
    return session_draw_cursor(static_cast<HDC>(context), col, row, text, length, attr, line_attr);
}

int32_t char_cells(void* context, uint32_t c)
{
    return session_char_cells(static_cast<HDC>(context), c);
}

// Turns a cell into client pixels: column 10 with cells 8 wide and a margin of 1 gives x = 81. The
// last position is remembered to avoid needless calls, so code that creates a new caret or moves
// it by itself must also bring caret_x and caret_y up to date, or an unchanged position will be
// skipped.
void place_caret(int32_t col, int32_t row)
{
    session_window_state& w = session_window();
    int x = col * w.cell_width + w.margin_left, y = row * w.cell_height + w.margin_top;
    if (x != w.caret_x || y != w.caret_y) {
        SetCaretPos(x, y);
        w.caret_x = x;
        w.caret_y = y;
    }
}

void hand_over_draws(void*, bool wait_for_room)
{
    session_hand_over_draws(wait_for_room);
}

int32_t caret_blink_time()
{
    // Windows reports INFINITE for a caret that does not blink, which becomes -1 here; callers
    // must not take it as a time.
    return int32_t(GetCaretBlinkTime());
}

// --- back ends --------------------------------------------------------------

void connection_closed() { session_connection_closed(); }
void connection_error(const char* text) { session_connection_error(text); }

// The password of the command line (or the loaded session) answers a single
// hidden prompt once; everything else is asked in the terminal.
int32_t login_prompts(prompt_set* set, const unsigned char* input, int32_t length)
{
    const session_core_state& s = session_core();
    // An answer of -1 means that the stored password does not apply, and only then does the
    // terminal ask. Any other value is final for this call.
    int32_t answer = answer_password_prompt(set, reinterpret_cast<const char*>(input), length, &s.config);
    if (answer != -1)
        return answer;
    return s.term ? terminal_prompt_input(s.term, set, input, length) : 0;
}

void specials_menu_rebuild() { session_specials_menu_rebuild(); }

char* pty_mode_text(const char* mode)
{
    const session_core_state& s = session_core();
    return s.term ? terminal_pty_mode_text(s.term, mode) : nullptr;
}

// The entries are matched by position, so their order must be that of the members of
// frontend_operations. Neighbours of the same type, such as the two title setters, could be
// swapped without the compiler noticing.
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
    session_mouse_reporting,
    session_minimise_or_restore,
    session_maximise_or_restore,
    session_position_window,
    session_raise_or_lower,
    session_repaint_window,
    session_is_minimised,
    session_window_position,
    session_window_pixel_size,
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
    session_view_busy,
    caret_blink_time,
    session_copy_to_clipboard,
    session_start_clipboard_fetch,
    session_paste_data,
    connection_closed,
    connection_error,
    login_prompts,
    specials_menu_rebuild,
    pty_mode_text,
    session_copy_plain_to_clipboard,
    session_modal_window_closed,
};

}  // namespace

void session_install_frontend()
{
    frontend_install(&session_frontend);
}

// The title is stored in any case, but the caption changes only if the window is not minimised or
// WinNameAlways is set; a minimised window otherwise shows the icon title. The view's mirror gets
// the window title regardless. Null counts as empty.
void session_change_title(const char* title)
{
    session_window_state& w = session_window();
    w.window_title = title ? title : "";
    if (w.window && (session_core().config.WinNameAlways || !IsIconic(w.window)))
        SetWindowTextA(w.window, w.window_title.c_str());
    session_mirror_title(w.window_title);
}

// The counterpart of session_change_title: it touches the caption only in the one state that the
// other leaves alone, and does not inform the mirror.
void session_change_icon_title(const char* title)
{
    session_window_state& w = session_window();
    w.icon_title = title ? title : "";
    if (w.window && !session_core().config.WinNameAlways && IsIconic(w.window))
        SetWindowTextA(w.window, w.icon_title.c_str());
}

void session_scrollbar_update(int32_t total, int32_t position, int32_t page)
{
    // Full screen (shown only by the window operations) has a setting of its own.
    if (session_core().config.ScrollBar)
        show_scroll(total, position, page, true);
}

// Total and page are equal, so there is nothing to scroll and the bar appears disabled. Unlike
// session_scrollbar_update this does not look at the ScrollBar setting.
void session_scrollbar_reset(int32_t rows)
{
    show_scroll(rows, 0, rows, false);
}

void session_schedule_wakeup(uint32_t due_tick)
{
    HWND w = window();
    if (!w)
        return;
    // The signed difference copes with a wrapped tick count. A time already past, say due at 1000
    // when it is 1040, gives -40 and is raised to the shortest wait of 1.
    int32_t ticks = int32_t(due_tick - platform_tick_count());
    KillTimer(w, SCHEDULER_TIMER_ID);
    SetTimer(w, SCHEDULER_TIMER_ID, UINT(ticks < 1 ? 1 : ticks), nullptr);
    // Kept so that session_timer_fired can tell timer_run_due which tick was meant, rather than
    // the later moment at which the message arrives.
    session_timer().next_tick = due_tick;
}

void session_timer_fired(HWND w, WPARAM id)
{
    if (id != SCHEDULER_TIMER_ID)
        return;
    // A window timer repeats until killed. It is stopped before the due work runs and set again
    // only if timer_run_due reports a further time.
    KillTimer(w, SCHEDULER_TIMER_ID);
    uint32_t next = 0;
    if (timer_run_due(session_timer().next_tick, &next))
        session_schedule_wakeup(next);
}

void session_timer_stop()
{
    if (HWND w = window())
        KillTimer(w, SCHEDULER_TIMER_ID);
}

// The function is looked up at run time so that the program also starts where user32 does not
// export it; flash_window then uses plain FlashWindow and timers of its own.
void flash_setup()
{
    if (!flash_window_ex_entry.load()) {
        if (HMODULE user32 = GetModuleHandleA("user32.dll"))
            flash_window_ex_entry.store(
                reinterpret_cast<flash_window_ex_fn>(reinterpret_cast<void*>(GetProcAddress(user32, "FlashWindowEx"))));
    }
}

// `flashing` stays true from the first start until a stop, so further bells do not restart the
// effect. With the indicator disabled, any step acts as a stop and ends a flash begun under an
// earlier setting.
void flash_window(flash_step step)
{
    session_bell_state& b = session_bell();
    const session_config& c = session_core().config;
    HWND w = window();
    bool with_ex = flash_window_ex_entry.load() != nullptr;
    if (step == flash_step::stop || c.BeepInd == B_IND_DISABLED) {
        if (b.flashing) {
            b.flashing = false;
            if (with_ex)
                flash_window_ex(FLASHW_STOP, 0, 0);
            else
                FlashWindow(w, FALSE);
        }
    } else if (step == flash_step::start) {
        if (!b.flashing) {
            b.flashing = true;
            if (with_ex) {
                // Windows does the repeating here, so no timer of the session is scheduled and the
                // `next` step has nothing to do.
                flash_window_ex(FLASHW_CAPTION | FLASHW_TRAY | FLASHW_TIMER, c.BeepInd == B_IND_FLASH ? 0 : 2, 0);
            } else {
                FlashWindow(w, TRUE);
                // The due tick is kept for flash_timer_fired, which ignores a timer that fires
                // before it.
                b.next_flash = timer_schedule(FLASH_INTERVAL_MS, flash_timer_fired, w);
            }
        }
    } else if (step == flash_step::next) {
        // Renews the timer only for B_IND_FLASH. With another enabled indicator the chain ends
        // here after the first inversion, and the caption stays highlighted until the stop.
        if (c.BeepInd == B_IND_FLASH && b.flashing && !with_ex) {
            FlashWindow(w, TRUE);
            b.next_flash = timer_schedule(FLASH_INTERVAL_MS, flash_timer_fired, w);
        }
    }
}
