// A stand-in for the session engine, linked until the engine itself is: it
// keeps the engine's side of the exchange block (start, window handle,
// status, the draw queue and its handshake, the end on the view's going) so
// that documents, views, restarts and closing can be used and tested. It
// connects nowhere; it shows its command line and echoes typed keys.
#include <algorithm>
#include <string>

#include "app/session_engine.h"
#include "app/session_exchange_win32.h"
#include "foundation/misc.h"

namespace {

// The class name is shared by the sessions' windows; RegisterClassExA and CreateWindowExA below
// must both use it.
const char standin_class[] = "TolvaneSessionStandIn";
const int CELL_WIDTH = 9;
const int CELL_HEIGHT = 18;
const UINT_PTR PROMPT_TIMER = 1;

// What one session keeps between messages. `exchange` belongs to the caller of session_engine_run,
// and the drawing functions use it without a null test, so it has to be set before the first of
// them runs.
struct standin_state {
    SessionExchange* exchange = nullptr;
    HFONT font = nullptr;
    std::string command_line;
    std::string typed;
    bool closed = false;
};

// One copy per thread, so several sessions can run side by side. A window procedure runs on the
// thread that created its window, which is how standin_window_proc finds its own session's state
// without a pointer stored in the window.
thread_local standin_state standin;

// Fills the first free slot with one row of text. `count` is in characters of `kind`, not bytes.
// When no slot is free the run is dropped without a word to the caller.
void queue_run(int row, const void* text, int32_t count, int32_t kind, COLORREF fore, COLORREF back)
{
    SessionExchange& ex = *standin.exchange;
    for (TextRunSlot& slot : ex.text_runs) {
        if (slot.used.load(std::memory_order_acquire) != 0)
            continue;
        // Cut to the slot's capacity before the byte count is formed from it, since the memcpy
        // below relies on that bound.
        count = std::min(count, text_run_capacity(kind));
        slot.x = 4;
        // Row 2 starts at 4 + 2 * 18 = 40 and is clipped at 58, where row 3 begins, so opaque rows
        // meet without a gap.
        slot.y = 4 + row * CELL_HEIGHT;
        slot.options = TEXT_RUN_ETO_CLIPPED | TEXT_RUN_ETO_OPAQUE;
        int32_t width = std::max<int32_t>(ex.view_width.load(std::memory_order_relaxed), 1);
        slot.clip = {0, slot.y, width, slot.y + CELL_HEIGHT};
        size_t bytes = size_t(count) * (kind == TEXT_RUN_CODE_PAGE ? 1 : 2);
        memset(slot.text, 0, sizeof slot.text);
        memcpy(slot.text, text, bytes);
        slot.count = count;
        slot.kind = kind;
        // A fixed advance keeps the columns on a 9-pixel grid whatever widths the font has: column
        // 10 starts at 4 + 90 = 94.
        int32_t advances = std::min(count, TEXT_RUN_MAX_ADVANCES);
        for (int32_t i = 0; i < advances; i++)
            slot.advances[i] = CELL_WIDTH;
        slot.flags = TEXT_RUN_HAS_ADVANCES;
        slot.text_colour = fore;
        slot.background_colour = back;
        slot.font = standin.font;
        // Must stay the last write: the release store publishes the fields above, so a reader that
        // sees 1 with an acquire load sees a complete slot.
        slot.used.store(1, std::memory_order_release);
        return;
    }
}

void queue_line(int row, const std::string& text, COLORREF fore)
{
    // Pad to the view's width so a shorter line covers a longer old one.
    int32_t columns = std::clamp(standin.exchange->view_width.load(std::memory_order_relaxed) / CELL_WIDTH, 1, 199);
    // With a view 450 pixels wide there are 50 columns: a text of 60 characters is cut to 50, one
    // of 20 gets 30 blanks. A width of 0 still gives one column.
    std::string padded = text.substr(0, size_t(columns));
    padded.resize(size_t(columns), ' ');
    queue_run(row, padded.data(), int32_t(padded.size()), TEXT_RUN_CODE_PAGE, fore, RGB(0, 0, 0));
}

// Queues the four rows first, then waits for the previous batch and posts the notice for this one.
// The wait's result is ignored, so a view that does not answer delays a paint by two seconds at
// most.
void paint()
{
    SessionExchange& ex = *standin.exchange;
    queue_line(0, "Tolvane session stand-in", RGB(90, 230, 120));
    queue_line(1, "Command line: " + (standin.command_line.empty() ? std::string("(none)") : standin.command_line),
               RGB(200, 200, 200));
    // A UTF-16 run, handed over whole.
    const wchar_t wide[] = L"UTF-16 run: \x00C5ngstr\x00F6m \x2713";
    queue_run(2, wide, int32_t(wcslen(wide)), TEXT_RUN_UTF16, RGB(200, 200, 120), RGB(0, 0, 0));
    queue_line(3, standin.closed ? "(inactive)" : "$ " + standin.typed, RGB(255, 255, 255));
    // At most one batch ahead of the view.
    WaitForSingleObject(exchange_handle(ex.draw_done_event), 2000);
    // Reset before the post, not after it: a signal raised in answer to this notice would
    // otherwise be wiped out and the next paint would wait in vain.
    ResetEvent(exchange_handle(ex.draw_done_event));
    PostMessageA(exchange_hwnd(ex.view_hwnd), WM_SESSION_DRAW, SESSION_NOTICE_WPARAM, 0);
}

void set_title(const std::string& title)
{
    session_exchange_set_title(*standin.exchange, title.c_str());
}

LRESULT CALLBACK standin_window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_SIZE:
        // Ordinary size changes carry another wparam and draw nothing.
        if (wparam == SIZE_VIEW_REDRAW)
            paint();
        return 0;
    case WM_KEYDOWN: {
        if (standin.closed)
            return 0;
        if (wparam == VK_RETURN) {
            standin.typed.clear();
        } else if (wparam == VK_BACK) {
            if (!standin.typed.empty())
                standin.typed.pop_back();
        } else {
            // The mask strips the mark of a dead key from the top bit. The mapping ignores Shift
            // and gives letters in upper case, so 'A' (65) is stored as 'a' (97) below.
            UINT ch = MapVirtualKeyA(UINT(wparam), MAPVK_VK_TO_CHAR) & 0x7FFF;
            if (ch >= 0x20 && ch < 0x7F && standin.typed.size() < 150)
                standin.typed += char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        }
        paint();
        return 0;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of a system command itself, so they are masked off before
        // the comparison. Other commands are swallowed here and never reach DefWindowProcA.
        if ((wparam & ~0xFu) == SESSION_CMD_RESET) {
            standin.typed.clear();
            paint();
        }
        return 0;
    case WM_TIMER:
        if (wparam == PROMPT_TIMER) {
            // A window timer repeats until it is killed; this one is meant to fire once.
            KillTimer(window, PROMPT_TIMER);
            int32_t running = SESSION_STATUS_RUNNING;
            // Moves on only from RUNNING. If the session has gone IDLE before the timer fires, the
            // exchange fails and that status stands.
            standin.exchange->session_status.compare_exchange_strong(running, SESSION_STATUS_PROMPT_SEEN,
                                                                    std::memory_order_acq_rel);
            paint();
        }
        return 0;
    case WM_SCRIPT_GET_TEXT:
        standin.exchange->text_copied.store(1, std::memory_order_release);
        return 0;
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

}  // namespace

// Runs on the session's own thread and returns only when the view is gone, the window cannot be
// created, GetMessageA fails or the run is settings-only. `exchange` must stay valid until then.
void session_engine_run(const char* command_line, HINSTANCE instance, HWND, SessionExchange* exchange)
{
    standin = standin_state{};
    standin.exchange = exchange;
    standin.command_line = command_line ? command_line : "";
    // Taking the password makes this function its owner. Nothing here needs it, so it is
    // overwritten while its length can still be read, then freed.
    if (char* password = session_exchange_take_start_password(*exchange)) {
        memory_wipe(password, strlen(password));
        checked_free(password);
    }
    // Index 0 of an empty std::string yields the terminating zero, so no length test is needed.
    if (standin.command_line[0] == '#') {
        // No settings dialog here: the settings-only run is cancelled.
        exchange->session_status.store(SESSION_STATUS_SETTINGS_CANCELLED, std::memory_order_release);
        PostMessageA(exchange_hwnd(exchange->view_hwnd), WM_SESSION_CLOSE, SESSION_NOTICE_WPARAM, 0);
        return;
    }

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = standin_window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = standin_class;
    RegisterClassExA(&wc);  // fails harmlessly when another session registered it
    int width = std::max(exchange->view_width.load(std::memory_order_relaxed), 1);
    int height = std::max(exchange->view_height.load(std::memory_order_relaxed), 1);
    HWND window = CreateWindowExA(0, standin_class, "Tolvane", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  width, height, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return;
    // Published before the first paint, so the handle is there by the time the view gets a draw
    // notice.
    exchange->session_hwnd.store(window, std::memory_order_release);
    standin.font = CreateFontA(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
    // A height of 450 gives 25 rows, and the range ends at 24 because rows count from 0.
    int rows = std::max(height / CELL_HEIGHT, 1);
    exchange->scroll_info = {28, 31, 0, rows - 1, uint32_t(rows), 0, 0};
    set_title(standin.command_line.empty() ? "Tolvane" : standin.command_line + " - Tolvane");

    // A status already at SETTINGS_SAVED or beyond is kept; only an earlier one becomes RUNNING.
    if (exchange->session_status.load(std::memory_order_acquire) < SESSION_STATUS_SETTINGS_SAVED)
        exchange->session_status.store(SESSION_STATUS_RUNNING, std::memory_order_release);
    // The first prompt is "seen" shortly after the start.
    SetTimer(window, PROMPT_TIMER, 300, nullptr);
    paint();

    MSG msg;
    for (;;) {
        // GetMessageA gives -1 on an error and 0 for WM_QUIT. The quit message is used up by being
        // read, so the loop can go on waiting after it.
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1)
            break;
        if (got == 0) {
            // Quitting only marks the session closed; the thread stays.
            standin.closed = true;
            exchange->session_status.store(SESSION_STATUS_IDLE, std::memory_order_release);
            set_title("Tolvane (inactive)");
            paint();
            continue;
        }
        // Tested before the dispatch because this message ends the loop and the window procedure
        // has no case for it.
        if (msg.message == WM_SESSION_VIEW_GONE)
            break;
        DispatchMessageA(&msg);
    }
    // The window goes first: DestroyWindow still sends messages to its procedure, which reads
    // `standin`.
    DestroyWindow(window);
    DeleteObject(standin.font);
    standin = standin_state{};
}
