// Plays the session document and its view around real session threads: it
// makes the exchange block with its events and a view window, starts a
// session thread on a session command line, replays every WM_SESSION_DRAW
// batch into a text grid (and onto the view), types by posting key messages
// as the view forwards them, and ends sessions as the document does.
//
//   session_harness shell PORT          type into a shell and see its answer
//   session_harness window-ops PORT     the host's window operations leave the view in its tab
//   session_harness cursor PORT         the underline and vertical-line cursors reach the view
//   session_harness colours PORT        a full screen of colour changes, then the peer closes
//   session_harness screens PORT        slow screens, each shown while the host waits, then a flood
//                                       whose last lines show when it stops, its earlier ones in
//                                       the scrollback
//   session_harness fatal PORT          a fatal error in one of two sessions; the box of an unreported version
//   session_harness close-box PORT      the view goes while a session's box is open
//   session_harness telnet PORT         log in through Telnet; the size follows a resize
//   session_harness rlogin PORT         the same through rlogin
//   session_harness serial COMn         bytes both ways over a serial line
//   session_harness telnet-storm PORT   a Telnet server's flood of option rounds is worked through in seconds
//   session_harness runner PORT         a command file's prompts, labels, jumps, "_else_" and time-out in a shell
//   session_harness ssh PORT            a saved SSH session to sshd: the host-key alert, the password login,
//                                       the shell, its size after a resize, and the event log in the session log
//
// Prints what went wrong and exits 1 on a failure.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/jumplist.h"
#include "session/session_engine.h"
#include "session/session_exchange_win32.h"
#include "foundation/config/config.h"
#include "foundation/config/settings.h"
#include "foundation/os_version_test_seam_win32.h"
#include "tests/e2e/session_harness_common_win32.h"
#include "tests/unit/test_cpu_time.h"

namespace {

constexpr int GRID_ROWS = 60;
constexpr int GRID_COLS = 200;

// A text run as the view drew it, kept so that the grid can be laid out
// again once the margins or the cell size turn out otherwise.
struct drawn_run {
    RECT clip;
    int x;
    bool opaque;
    std::wstring text;
    std::vector<int> advances;
};

struct harness_session;
bool end_like_document(harness_session& s, DWORD timeout_ms);

struct harness_session {
    SessionExchange exchange;
    HWND view = nullptr;
    HANDLE thread = nullptr;
    std::vector<std::wstring> grid = std::vector<std::wstring>(GRID_ROWS, std::wstring(GRID_COLS, L' '));
    int replays = 0;
    int slots_drawn = 0;
    // The layout as drawn, learnt from the runs since the last whole-view
    // fill: the smallest left and top of their clips are column 0 and row 0
    // (a full repaint draws both), the narrowest advance is one cell.
    int cell_width = 0;
    int cell_height = 0;
    int margin_left = INT_MAX;
    int margin_top = INT_MAX;
    std::vector<drawn_run> runs;
    // The configured border, from which the session reckons its rows and columns.
    int border = 1;
    bool close_notice = false;
    std::string title;
    // Lines and dots: empty opaque runs one pixel high or wide, as drawn.
    std::vector<RECT> fills;

    // A scenario that fails returns with its session still running: the
    // thread is ended as the document ends it (or, should it not end,
    // stopped) before the exchange and the view it uses go away.
    ~harness_session()
    {
        if (thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT && !end_like_document(*this, 5000))
            TerminateThread(thread, 1);
        if (view)
            DestroyWindow(view);
        for (exchange_event e : {exchange.start_event, exchange.draw_done_event, exchange.quit_event,
                                 exchange.started_event})
            CloseHandle(exchange_handle(e));
        if (thread)
            CloseHandle(thread);
    }

    std::wstring row(int r) const
    {
        std::wstring text = grid[size_t(r)];
        text.erase(text.find_last_not_of(L' ') + 1);
        return text;
    }

    bool has_row(const std::wstring& wanted) const
    {
        for (int r = 0; r < GRID_ROWS; r++) {
            if (row(r) == wanted)
                return true;
        }
        return false;
    }

    bool contains(const std::wstring& wanted) const
    {
        for (int r = 0; r < GRID_ROWS; r++) {
            if (row(r).find(wanted) != std::wstring::npos)
                return true;
        }
        return false;
    }

    void dump() const
    {
        for (int r = 0; r < 26; r++)
            std::printf("  |%ls|\n", row(r).c_str());
        std::printf("  title: %s, replays %d, slots %d, cell %dx%d, margins %d,%d\n", title.c_str(), replays,
                    slots_drawn, cell_width, cell_height, margin_left, margin_top);
        for (size_t i = 0; i < fills.size() && i < 12; i++)
            std::printf("  fill %ld,%ld-%ld,%ld\n", long(fills[i].left), long(fills[i].top), long(fills[i].right),
                        long(fills[i].bottom));
    }
};

void place_run(harness_session& s, const drawn_run& run)
{
    const int row = s.cell_height > 0 ? int(run.clip.top - s.margin_top) / s.cell_height : -1;
    if (s.cell_width <= 0 || row < 0 || row >= GRID_ROWS)
        return;
    // An opaque run paints its whole clip: cells it erases without text go blank.
    if (run.opaque) {
        int first = std::max(0, int(run.clip.left - s.margin_left) / s.cell_width);
        int end = std::min(GRID_COLS, int(run.clip.right - s.margin_left + s.cell_width - 1) / s.cell_width);
        for (int col = first; col < end; col++)
            s.grid[size_t(row)][size_t(col)] = L' ';
    }
    int x = run.x;
    for (size_t i = 0; i < run.text.size(); i++) {
        int col = (x - s.margin_left) / s.cell_width;
        if (col >= 0 && col < GRID_COLS)
            s.grid[size_t(row)][size_t(col)] = run.text[i];
        x += run.advances.empty() ? s.cell_width : run.advances[i];
    }
}

// The view was filled whole: the margins and the font may have changed, and
// every cell is drawn again.
void start_layout(harness_session& s)
{
    s.runs.clear();
    s.margin_left = s.margin_top = INT_MAX;
    s.cell_width = s.cell_height = 0;
    for (std::wstring& line : s.grid)
        line.assign(GRID_COLS, L' ');
}

void put_text(harness_session& s, const TextRunSlot& slot)
{
    if (slot.flags & TEXT_RUN_TRANSPARENT || slot.kind == TEXT_RUN_GLYPHS)
        return;
    const int height = slot.clip.bottom - slot.clip.top;
    if (height <= 0)
        return;
    drawn_run run{exchange_to_rect(slot.clip), slot.x, (slot.options & TEXT_RUN_ETO_OPAQUE) != 0, {}, {}};
    const int count = std::min(slot.count, text_run_capacity(slot.kind));
    const bool advances = (slot.flags & TEXT_RUN_HAS_ADVANCES) != 0;
    for (int i = 0; i < count; i++) {
        if (slot.kind == TEXT_RUN_CODE_PAGE) {
            run.text.push_back(wchar_t(static_cast<unsigned char>(slot.text[i])));
        } else {
            uint16_t unit;
            std::memcpy(&unit, slot.text + 2 * i, 2);
            run.text.push_back(wchar_t(unit));
        }
        if (advances)
            run.advances.push_back(slot.advances[i]);
    }
    bool moved = run.clip.left < s.margin_left || run.clip.top < s.margin_top || height != s.cell_height;
    s.margin_left = std::min(s.margin_left, int(run.clip.left));
    s.margin_top = std::min(s.margin_top, int(run.clip.top));
    s.cell_height = height;
    if (!run.advances.empty() && run.advances[0] > 0 && (s.cell_width == 0 || run.advances[0] < s.cell_width)) {
        s.cell_width = run.advances[0];
        moved = true;
    }
    s.runs.push_back(std::move(run));
    if (!moved) {
        place_run(s, s.runs.back());
        return;
    }
    for (std::wstring& line : s.grid)
        line.assign(GRID_COLS, L' ');
    for (const drawn_run& earlier : s.runs)
        place_run(s, earlier);
}

LRESULT CALLBACK view_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    auto* s = reinterpret_cast<harness_session*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (s && msg == WM_SESSION_DRAW) {
        s->title = session_exchange_title(s->exchange);
        HDC dc = GetDC(window);
        for (TextRunSlot& slot : s->exchange.text_runs) {
            if (slot.used.load(std::memory_order_acquire) != 1)
                continue;
            const bool thin = slot.clip.bottom - slot.clip.top == 1 || slot.clip.right - slot.clip.left == 1;
            const bool fill = slot.count == 0 && (slot.options & TEXT_RUN_ETO_OPAQUE);
            if (fill && thin)
                s->fills.push_back(exchange_to_rect(slot.clip));
            else if (fill && slot.clip.left == 0 && slot.clip.top == 0 &&
                     slot.clip.right >= s->exchange.view_width.load() &&
                     slot.clip.bottom >= s->exchange.view_height.load())
                start_layout(*s);
            else
                put_text(*s, slot);
            SetTextColor(dc, slot.text_colour);
            SetBkColor(dc, slot.background_colour);
            SelectObject(dc, exchange_hfont(slot.font));
            SetBkMode(dc, (slot.flags & TEXT_RUN_TRANSPARENT) ? TRANSPARENT : OPAQUE);
            SetTextAlign(dc, (slot.flags & TEXT_RUN_CENTRED) ? TA_CENTER | TA_TOP : TA_LEFT | TA_TOP);
            RECT clip = exchange_to_rect(slot.clip);
            const INT* advances = (slot.flags & TEXT_RUN_HAS_ADVANCES) ? slot.advances : nullptr;
            UINT count = UINT(std::min(slot.count, text_run_capacity(slot.kind)));
            if (slot.kind == TEXT_RUN_CODE_PAGE) {
                ExtTextOutA(dc, slot.x, slot.y, slot.options, &clip, slot.text, count, advances);
            } else {
                WCHAR units[TEXT_RUN_TEXT_BYTES / 2];
                std::memcpy(units, slot.text, sizeof units);
                UINT options = slot.options | (slot.kind == TEXT_RUN_GLYPHS ? ETO_GLYPH_INDEX : 0);
                ExtTextOutW(dc, slot.x, slot.y, options, &clip, units, count, advances);
            }
            s->slots_drawn++;
            slot.used.store(0, std::memory_order_release);
        }
        ReleaseDC(window, dc);
        s->replays++;
        SetEvent(exchange_handle(s->exchange.draw_done_event));
        return 0;
    }
    if (s && msg == WM_SESSION_CLOSE) {
        s->close_notice = true;
        return 0;
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

std::unique_ptr<harness_session> start_session(const std::string& command_line)
{
    auto s = std::make_unique<harness_session>();
    session_config defaults{};
    session_config_defaults(&defaults);
    s->border = defaults.WindowBorder;
    harness_start_session(s->exchange, "HarnessView", s.get(), command_line, &s->view, &s->thread);
    return s;
}

bool pump_until(const std::function<bool()>& done, DWORD timeout_ms)
{
    return harness_pump_until(done, timeout_ms, 50);
}

HWND find_box(const char* title)
{
    return FindWindowA("#32770", title);
}

bool thread_ended(const harness_session& s)
{
    return WaitForSingleObject(s.thread, 0) == WAIT_OBJECT_0;
}

// The keys of a text, posted as the view forwards them.
void type_text(harness_session& s, const char* text)
{
    HWND window = exchange_hwnd(s.exchange.session_hwnd.load());
    for (const char* p = text; *p; p++) {
        char c = *p;
        // Punctuation goes through the layout's own key (unshifted ones only).
        WPARAM vk = c == '\n' ? VK_RETURN : WPARAM(LOBYTE(VkKeyScanA(c)));
        PostMessageA(window, WM_KEYDOWN, vk, 1);
        PostMessageA(window, WM_KEYUP, vk, LPARAM(0xC0000001));
    }
}

// The document's end of a session: the quit event, the notice to the
// window (when there is one), the view's destruction, then the wait.
bool end_like_document(harness_session& s, DWORD timeout_ms)
{
    SetEvent(exchange_handle(s.exchange.quit_event));
    exchange_post_to_session(s.exchange, WM_SESSION_VIEW_GONE, 0, 0);
    DestroyWindow(s.view);
    s.view = nullptr;
    return pump_until([&] { return thread_ended(s); }, timeout_ms);
}

// The first prompt the runner sees moves the status from 3 on to 1.
bool running_status(const harness_session& s)
{
    int32_t status = s.exchange.session_status.load();
    return status == SESSION_STATUS_RUNNING || status == SESSION_STATUS_PROMPT_SEEN;
}

int fail(harness_session* s, const char* what)
{
    std::printf("FAIL: %s\n", what);
    if (s)
        s->dump();
    harness_hold_for_screenshot();
    return 1;
}


// --- scenarios ---------------------------------------------------------------

// A saved raw session to the shell on `port` with the settings `adjust` makes.
bool save_raw_session(const char* name, const std::string& port, const std::function<void(session_config&)>& adjust)
{
    session_config config{};
    session_config_defaults(&config);
    config.Protocol = PROTOCOL_RAW;
    std::snprintf(config.HostName, sizeof config.HostName, "127.0.0.1");
    config.PortNumber = std::atoi(port.c_str());
    adjust(config);
    if (char* error = session_config_save(name, &config)) {
        std::printf("  %s\n", error);
        return false;
    }
    return true;
}

// Fills since `from` that are `width` by `height` pixels.
int count_fills(const harness_session& s, size_t from, int width, int height)
{
    int n = 0;
    for (size_t i = from; i < s.fills.size(); i++) {
        const RECT& r = s.fills[i];
        n += r.right - r.left == width && r.bottom - r.top == height;
    }
    return n;
}

// A help file beside the program, as an installation puts it there.
std::string help_file_here()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string file(path, n < sizeof path ? n : 0);
    return file.substr(0, file.find_last_of("\\/") + 1) + "kevra.hlp";
}

int scenario_shell(const std::string& port)
{
    const std::string help_file = help_file_here();
    if (FILE* f = std::fopen(help_file.c_str(), "wb"))
        std::fclose(f);
    auto s = start_session("-raw -P " + port + " 127.0.0.1");
    if (!pump_until([&] { return s->contains(L"tolvane$"); }, 20000))
        return fail(s.get(), "no shell prompt reached the view");
    // The session's menu offers Help because the help file is there.
    HWND session_window = exchange_hwnd(s->exchange.session_hwnd.load());
    const bool help_offered = GetMenuState(GetSystemMenu(session_window, FALSE), SESSION_CMD_HELP, MF_BYCOMMAND) !=
                              UINT(-1);
    DeleteFileA(help_file.c_str());
    if (!help_offered)
        return fail(s.get(), "the session menu has no Help item although the help file is there");
    if (!running_status(*s))
        return fail(s.get(), "session_status is neither 3 nor 1 (first prompt seen) while running");
    if (s->title != "127.0.0.1 - Fennick")
        return fail(s.get(), "title of a connected session");
    type_text(*s, "echo tolvane42\n");
    if (!pump_until([&] { return s->has_row(L"tolvane42"); }, 15000))
        return fail(s.get(), "the typed command's answer did not appear");
    type_text(*s, "exit\n");
    if (!pump_until([&] { return s->title == "Fennick (inactive)"; }, 15000))
        return fail(s.get(), "leaving the shell did not give the closed title");
    if (s->exchange.session_status.load() != SESSION_STATUS_IDLE)
        return fail(s.get(), "session_status is not 0 after the close");
    if (thread_ended(*s))
        return fail(s.get(), "a closed session ended its thread");

    // Restart: connected again, and the status says so.
    HWND window = exchange_hwnd(s->exchange.session_hwnd.load());
    PostMessageA(window, WM_SYSCOMMAND, SESSION_CMD_RESTART, 0);
    if (!pump_until([&] { return s->title == "127.0.0.1 - Fennick"; }, 15000))
        return fail(s.get(), "the restarted session did not connect");
    if (!running_status(*s))
        return fail(s.get(), "session_status after a restart is neither 3 nor 1");
    type_text(*s, "echo again5\n");
    if (!pump_until([&] { return s->has_row(L"again5"); }, 15000))
        return fail(s.get(), "the restarted session does not answer");

    // Closing the hidden window (as Alt+F4 would) asks first, then closes
    // the session; the window stays, so the view's notice still arrives.
    PostMessageA(window, WM_CLOSE, 0, 0);
    HWND box = nullptr;
    if (!pump_until([&] { return (box = find_box("Fennick Exit Confirmation")) != nullptr; }, 10000))
        return fail(s.get(), "no close confirmation");
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    if (!pump_until([&] { return s->title == "Fennick (inactive)"; }, 10000))
        return fail(s.get(), "closing the window did not close the session");
    PostMessageA(window, WM_SESSION_VIEW_GONE, 0, 0);
    DestroyWindow(s->view);
    s->view = nullptr;
    if (!pump_until([&] { return thread_ended(*s); }, 5000))
        return fail(s.get(), "the view's notice did not end the thread after the window was closed");
    std::printf("shell: ok (%d replays, %d slots)\n", s->replays, s->slots_drawn);
    return 0;
}

// The reconfiguration dialog runs its own loop on the session thread: the
// session goes on answering while it is open, and the view's end closes it
// and ends the thread.
int scenario_reconfigure(const std::string& port)
{
    auto s = start_session("-raw -P " + port + " 127.0.0.1");
    if (!pump_until([&] { return s->contains(L"tolvane$"); }, 20000))
        return fail(s.get(), "no shell prompt reached the view");
    HWND window = exchange_hwnd(s->exchange.session_hwnd.load());
    PostMessageA(window, WM_SYSCOMMAND, SESSION_CMD_SETTINGS, 0);
    HWND dialog = nullptr;
    if (!pump_until([&] { return (dialog = find_box("Fennick Reconfiguration")) != nullptr; }, 15000))
        return fail(s.get(), "no reconfiguration dialog");
    type_text(*s, "echo during42\n");
    if (!pump_until([&] { return s->has_row(L"during42"); }, 15000))
        return fail(s.get(), "the session stopped answering while its dialog was open");
    // A second request while the dialog is open opens no second one.
    PostMessageA(window, WM_SYSCOMMAND, SESSION_CMD_SETTINGS, 0);
    pump_until([] { return false; }, 500);
    if (find_box("Fennick Reconfiguration") != dialog)
        return fail(s.get(), "a second reconfiguration dialog opened");
    if (!end_like_document(*s, 5000))
        return fail(s.get(), "the view's end did not end the thread while its dialog was open");
    if (IsWindow(dialog))
        return fail(s.get(), "the dialog outlived its session");
    std::printf("reconfigure: ok\n");
    return 0;
}

// A "#name" command line edits the saved session: OK stores the change in
// that session (not in the defaults) and reports 20, Cancel stores nothing
// and reports 21; either way the document is told the session is over.
int scenario_edit_saved(const std::string& port)
{
    session_config config{};
    session_config_defaults(&config);
    std::snprintf(config.HostName, sizeof config.HostName, "127.0.0.1");
    config.PortNumber = 1234;
    if (char* error = session_config_save("tv-edit-e2e", &config)) {
        std::printf("  %s\n", error);
        return fail(nullptr, "the saved session could not be written");
    }
    auto edit = [&](const char* port_text, int button) -> int32_t {
        auto s = start_session("#tv-edit-e2e");
        HWND dialog = nullptr;
        if (!pump_until([&] { return (dialog = find_box("Fennick Settings")) != nullptr; }, 15000))
            return -1;
        // The Port box follows its label.
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            char text[32] = "";
            GetWindowTextA(c, text, sizeof text);
            if (std::strcmp(text, "&Port") == 0)
                SetWindowTextA(GetDlgItem(dialog, GetDlgCtrlID(c) + 1), port_text);
        }
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        if (!pump_until([&] { return thread_ended(*s); }, 10000))
            return -2;
        return s->exchange.session_status.load();
    };
    session_config before_defaults{};
    session_config_load(nullptr, &before_defaults);
    int32_t status = edit("2222", IDCANCEL);
    session_config loaded{};
    session_config_load("tv-edit-e2e", &loaded);
    if (status != SESSION_STATUS_SETTINGS_CANCELLED || loaded.PortNumber != 1234)
        return fail(nullptr, "Cancel of a saved session's settings changed it or did not report 21");
    // OK is the first button of the action area.
    status = edit("2222", 1009);
    session_config_load("tv-edit-e2e", &loaded);
    session_config defaults{};
    session_config_load(nullptr, &defaults);
    if (status != SESSION_STATUS_SETTINGS_SAVED || loaded.PortNumber != 2222)
        return fail(nullptr, "OK of a saved session's settings did not store it or did not report 20");
    if (defaults.PortNumber != before_defaults.PortNumber)
        return fail(nullptr, "editing a saved session changed the defaults");
    std::printf("edit-saved: ok\n");
    return 0;
}

// The session links the jump list hands to the shell at its last rebuild,
// recorded in place of the shell (the session thread writes them).
std::mutex jump_list_lock;
std::vector<std::string> jump_list_arguments;

void record_jump_list(jumplist_contents (*contents)(int32_t slots, const std::vector<std::string>& removed))
{
    const jumplist_contents handed = contents(10, {});
    std::lock_guard<std::mutex> guard(jump_list_lock);
    jump_list_arguments.clear();
    for (const jumplist_link& link : handed.sessions)
        jump_list_arguments.push_back(link.arguments);
}

void clear_jump_list()
{
    std::lock_guard<std::mutex> guard(jump_list_lock);
    jump_list_arguments.clear();
}

const jumplist_shell recording_shell = {record_jump_list, clear_jump_list};

bool jump_list_has(const std::string& arguments)
{
    std::lock_guard<std::mutex> guard(jump_list_lock);
    return std::find(jump_list_arguments.begin(), jump_list_arguments.end(), arguments) != jump_list_arguments.end();
}

// The underline and bar cursors are lines, not text: they must reach the
// view as well. The sessions are saved ones started as "@name", the first
// of them the first of this process: each must be in the jump list.
int scenario_cursor(const std::string& port)
{
    jumplist_install_shell(&recording_shell);
    struct {
        int32_t type;
        const char* name;
    } const cursors[] = {{CURSOR_UNDERLINE, "underline"}, {CURSOR_VERTICAL_LINE, "vertical line"}};
    int fills = 0;
    for (const auto& cursor : cursors) {
        if (!save_raw_session("tv-cursor-e2e", port, [&](session_config& c) { c.CurType = cursor.type; }))
            return fail(nullptr, "the saved session could not be written");
        clear_jump_list();
        auto s = start_session("@tv-cursor-e2e");
        if (!pump_until([&] { return s->contains(L"tolvane$") && s->cell_height > 0 && s->cell_width > 0; },
                        20000))
            return fail(s.get(), "no shell prompt reached the view");
        if (!jump_list_has("@tv-cursor-e2e"))
            return fail(s.get(), "the session is not in the jump list");
        const bool underline = cursor.type == CURSOR_UNDERLINE;
        if (!pump_until([&] {
                return count_fills(*s, 0, underline ? s->cell_width : 1, underline ? 1 : s->cell_height) >= 1;
            }, 10000)) {
            std::printf("  cursor: %s\n", cursor.name);
            return fail(s.get(), "the cursor did not reach the view");
        }
        fills += int(s->fills.size());
        if (!end_like_document(*s, 5000))
            return fail(s.get(), "closing the view did not end the thread");
    }
    jumplist_install_shell(nullptr);
    std::printf("cursor: ok (%d fills)\n", fills);
    return 0;
}

// A burst of the host's window operations, then the restoring ones: the
// session's window stays hidden (the view shows it inside its tab), typed
// keys still reach the host and the title still follows it.
int scenario_window_ops(const std::string& port)
{
    // Local line editing would hold the reports in its line until the next
    // Return, as it holds typed keys: the session sends every key at once.
    if (!save_raw_session("tv-window-ops-e2e", port, [](session_config& c) {
            c.LocalEcho = FORCE_OFF;
            c.LocalEdit = FORCE_OFF;
        }))
        return fail(nullptr, "the saved session could not be written");
    auto s = start_session("@tv-window-ops-e2e");
    if (!pump_until([&] { return s->contains(L"tolvane$"); }, 20000))
        return fail(s.get(), "no shell prompt reached the view");
    // The reports come back as input, as late as a loaded machine makes
    // them: with the shell's line editing off as well, it reads them away
    // up to the end of the last one (the title's, ended by a backslash), so
    // that none is taken for a key of the lines typed next, and then says
    // so on a line of its own.
    type_text(*s, "stty -icanon; printf '\\033[2t\\033[3;40;40t\\033[8;30;100t\\033[5t\\033[6t\\033[9;1t\\033[11t\\033[13t"
                  "\\033[14t\\033[18t\\033[19t\\033[21t\\033[1t\\033[9;0t\\033[5t'; "
                  "if read -rs -d '\\' -t 30 x; then stty icanon; printf '\\nops\\055done\\n'; else stty icanon; fi\n");
    HWND window = exchange_hwnd(s->exchange.session_hwnd.load());
    if (!pump_until([&] { return s->has_row(L"ops-done"); }, 40000))
        return fail(s.get(), "the shell did not come back after the host's window operations");
    if (IsWindowVisible(window))
        return fail(s.get(), "the host's window operations showed the session's hidden window");
    type_text(*s, "echo after42\n");
    if (!pump_until([&] { return s->has_row(L"after42"); }, 15000))
        return fail(s.get(), "typed keys no longer reach the host");
    type_text(*s, "printf '\\033]0;tv-title\\007'\n");
    if (!pump_until([&] { return s->title == "tv-title"; }, 15000))
        return fail(s.get(), "the title no longer follows the session");
    if (!end_like_document(*s, 5000))
        return fail(s.get(), "closing the view did not end the thread");
    std::printf("window-ops: ok\n");
    return 0;
}

// A "-cmd" file: the runner types its first line at once (the shell may
// not read it yet), waits for the prompt, types the next line, and the
// shell's answer (not the echo of the line) appears.
int scenario_command_file(const std::string& port)
{
    char folder[MAX_PATH], path[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "tvc", 0, path);
    if (FILE* f = std::fopen(path, "wb")) {
        std::fputs("[default_prompt=tolvane$]\r\ntrue\r\necho cmdfile-$((6*7))\r\n", f);
        std::fclose(f);
    }
    auto s = start_session("-raw -P " + port + " 127.0.0.1 -cmd " + path);
    bool answered = pump_until([&] { return s->has_row(L"cmdfile-42"); }, 20000);
    DeleteFileA(path);
    if (!answered)
        return fail(s.get(), "the command file's line was not typed at the prompt, or no answer came");
    if (s->exchange.session_status.load() != SESSION_STATUS_PROMPT_SEEN)
        return fail(s.get(), "session_status is not 1 after the runner saw the first prompt");
    if (!end_like_document(*s, 5000))
        return fail(s.get(), "closing the view did not end the thread");
    std::printf("command-file: ok\n");
    return 0;
}

// The prompt/label/jump runner against a real shell, read back from the
// screen: the first prompt of the "whoami" line cannot match, so "_else_"
// jumps past the skipped line and the wrong branch to its label; the
// prompt the "waiting" line waits for never comes, so the next line is
// typed once the time-out has passed.
int scenario_runner(const std::string& port)
{
    char folder[MAX_PATH], path[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "tvr", 0, path);
    if (FILE* f = std::fopen(path, "wb")) {
        std::fputs("[default_prompt=tolvane$][default_timeout=4]\r\n"
                   "echo start-$((1+1))\r\n"
                   "whoami[prompt=no-such-user-tv][jump=wrong][prompt=_else_][jump=other]\r\n"
                   "echo skipped-$((2+2))\r\n"
                   "echo wrong-$((4+4))[label=wrong]\r\n"
                   "echo else-$((3*3))[label=other]\r\n"
                   "echo waiting-$((2*8))[prompt=never-shown-tv]\r\n"
                   "echo after-$((5*5))\r\n",
                   f);
        std::fclose(f);
    }
    auto s = start_session("-raw -P " + port + " 127.0.0.1 -cmd " + path);
    bool waited = pump_until([&] { return s->has_row(L"waiting-16"); }, 30000);
    const DWORD waiting_seen = GetTickCount();
    bool after = waited && pump_until([&] { return s->has_row(L"after-25"); }, 15000);
    const DWORD after_seen = GetTickCount();
    DeleteFileA(path);
    if (!s->has_row(L"start-2") || !s->has_row(L"else-9"))
        return fail(s.get(), "the first line or the \"_else_\" branch did not run");
    if (s->has_row(L"skipped-4") || s->has_row(L"wrong-8"))
        return fail(s.get(), "the jump did not pass over the lines before its label");
    if (!waited || !after)
        return fail(s.get(), "the line after the time-out was not typed");
    // The time-out is 4 seconds; the line after it is typed once it passed.
    if (after_seen - waiting_seen < 3000) {
        std::printf("  the next line came %lu ms after the wait began\n", after_seen - waiting_seen);
        return fail(s.get(), "the line after the wait was typed before its time-out");
    }
    if (!end_like_document(*s, 5000))
        return fail(s.get(), "closing the view did not end the thread");
    std::printf("runner: ok (the next line %lu ms after the wait)\n", after_seen - waiting_seen);
    return 0;
}

int scenario_colours(const std::string& port)
{
    auto s = start_session("-raw -P " + port + " 127.0.0.1");
    auto complete = [&] {
        for (int r = 0; r < 24; r++) {
            std::wstring want;
            for (int c = 0; c < 80; c++)
                want += wchar_t('A' + (r + c) % 26);
            if (s->row(r) != want)
                return false;
        }
        return true;
    };
    if (!pump_until([&] { return complete() && s->title == "Fennick (inactive)"; }, 30000))
        return fail(s.get(), "the full screen of colour runs, or the closed title, did not arrive");
    if (s->slots_drawn < 24 * 80)
        return fail(s.get(), "fewer slots than coloured cells");
    // Time for a screenshot from outside, when asked for.
    if (std::getenv("TV_HARNESS_LINGER"))
        pump_until([] { return false; }, 4000);
    if (!end_like_document(*s, 5000))
        return fail(s.get(), "closing the view did not end the thread");
    std::printf("colours: ok (%d replays, %d slots)\n", s->replays, s->slots_drawn);
    return 0;
}

// A key with Ctrl held, posted as the view forwards it.
void press_with_control(harness_session& s, WPARAM vk)
{
    HWND window = exchange_hwnd(s.exchange.session_hwnd.load());
    const WPARAM state = VIEW_KEY_STATE_PRESENT | VIEW_KEY_CONTROL;
    PostMessageA(window, WM_KEYDOWN, vk | state, 1);
    PostMessageA(window, WM_KEYUP, vk | state, LPARAM(0xC0000001));
}

// A host that waits after each screen sees every screen shown, and when a
// flood stops its last lines show, with the lines before them in the
// scrollback.
int scenario_screens(const std::string& port)
{
    auto s = start_session("-raw -P " + port + " 127.0.0.1");
    for (int k = 1; k <= 6; k++) {
        const std::wstring first = L"screen " + std::to_wstring(k);
        if (!pump_until([&] { return s->row(0) == first && s->row(23) == first + L" row 23"; }, 20000))
            return fail(s.get(), ("screen " + std::to_string(k) + " was not shown").c_str());
        // Local line editing holds the key until Return.
        type_text(*s, "n\n");
    }
    auto line = [](int n) {
        wchar_t text[16];
        std::swprintf(text, 16, L"line %06d", n);
        return std::wstring(text);
    };
    // Rows 0 to `rows` - 1 show the lines from `first` on.
    auto shows = [&](int first, int rows) {
        for (int r = 0; r < rows; r++) {
            if (s->row(r) != line(first + r))
                return false;
        }
        return true;
    };
    if (!pump_until([&] { return s->row(23) == L"end of flood" && shows(199977, 23); }, 60000))
        return fail(s.get(), "the end of the flood was not shown");
    for (int i = 0; i < 30; i++)
        press_with_control(*s, VK_PRIOR);
    if (!pump_until([&] { return shows(199947, 24); }, 20000))
        return fail(s.get(), "30 lines back in the scrollback were not shown");
    if (!end_like_document(*s, 5000))
        return fail(s.get(), "closing the view did not end the thread");
    std::printf("screens: ok (%d replays, %d slots)\n", s->replays, s->slots_drawn);
    return 0;
}

// A system that refuses to report its version: a session started then ends
// with the box that says so, before it connects.
int refused_version_box()
{
    os_install_version_query([] { return false; });
    auto refused = start_session("-raw -P 1 127.0.0.1");
    HWND box = nullptr;
    const bool shown = pump_until([&] { return (box = find_box("Fennick Fatal Error")) != nullptr; }, 10000);
    os_install_version_query(nullptr);
    if (!shown)
        return fail(refused.get(), "no box for the unreported version");
    char text[128] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    if (std::strcmp(text, "Windows refuses to report a version") != 0) {
        std::printf("  box text: %s\n", text);
        return fail(refused.get(), "the fatal box does not name the unreported version");
    }
    if (!pump_until([&] { return thread_ended(*refused); }, 5000))
        return fail(refused.get(), "the session's thread did not end after the version box");
    if (!end_like_document(*refused, 5000))
        return fail(refused.get(), "closing the view did not end the thread");
    return 0;
}

int scenario_fatal(const std::string& port)
{
    auto good = start_session("-raw -P " + port + " 127.0.0.1");
    if (!pump_until([&] { return good->contains(L"tolvane$"); }, 20000))
        return fail(good.get(), "no shell prompt in the first session");
    auto bad = start_session("-raw -nosuchoption 127.0.0.1");
    HWND box = nullptr;
    if (!pump_until([&] { return (box = find_box("Fennick Command Line Error")) != nullptr; }, 10000))
        return fail(bad.get(), "no command line error box");
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    if (!pump_until([&] { return thread_ended(*bad); }, 5000))
        return fail(bad.get(), "the failed session's thread did not end");
    if (thread_ended(*good))
        return fail(good.get(), "the other session ended too");
    type_text(*good, "echo alive7\n");
    if (!pump_until([&] { return good->has_row(L"alive7"); }, 15000))
        return fail(good.get(), "the other session no longer answers");
    if (int failed = refused_version_box())
        return failed;
    if (!end_like_document(*good, 5000) || !end_like_document(*bad, 5000))
        return fail(good.get(), "closing the views did not end the threads");
    std::printf("fatal: ok\n");
    return 0;
}

int scenario_close_box(const std::string& closed_port)
{
    // A box after the window exists: the connection is refused.
    {
        auto s = start_session("-raw -P " + closed_port + " 127.0.0.1");
        if (!pump_until([&] { return find_box("Fennick Fatal Error") != nullptr; }, 15000))
            return fail(s.get(), "no box for the refused connection");
        if (s->exchange.session_hwnd.load() == nullptr)
            return fail(s.get(), "no session window while the connection's box is open");
        // Keys typed while the box is open are typed once (the box's own
        // loop translates what it dispatches).
        type_text(*s, "ab");
        if (!pump_until([&] { return s->contains(L"ab"); }, 10000) || s->contains(L"aa"))
            return fail(s.get(), "keys typed while a box is open did not arrive once each");
        if (!end_like_document(*s, 5000))
            return fail(s.get(), "the view's end did not end the thread while its box was open");
    }
    // A box before the window exists: only the quit event can reach it.
    {
        auto s = start_session("-nosuchoption");
        if (!pump_until([&] { return find_box("Fennick Command Line Error") != nullptr; }, 15000))
            return fail(s.get(), "no command line error box");
        if (s->exchange.session_hwnd.load() != nullptr)
            return fail(s.get(), "a window exists before the command line was understood");
        if (!end_like_document(*s, 5000))
            return fail(s.get(), "the view's end did not end the thread while its early box was open");
    }
    // Nothing to connect to: the settings dialog, and cancelling it ends the session.
    {
        auto s = start_session("");
        HWND box = nullptr;
        if (!pump_until([&] { return (box = find_box("Fennick Settings")) != nullptr; }, 15000))
            return fail(s.get(), "no settings dialog for an empty command line");
        PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
        if (!pump_until([&] { return thread_ended(*s); }, 5000))
            return fail(s.get(), "cancelling the settings of an empty command line did not end its session");
    }
    // The view's end closes an open settings dialog and ends the thread.
    {
        auto s = start_session("");
        if (!pump_until([&] { return find_box("Fennick Settings") != nullptr; }, 15000))
            return fail(s.get(), "no settings dialog for an empty command line");
        if (!end_like_document(*s, 5000))
            return fail(s.get(), "the view's end did not end the thread while its settings dialog was open");
        if (find_box("Fennick Settings"))
            return fail(s.get(), "the settings dialog outlived its session");
    }
    std::printf("close-box: ok\n");
    return 0;
}


// --- sessions on the Telnet, rlogin and serial back ends ---------------------

const char* env_text(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The rows and columns of the last `stty size` answer below the row of the
// command itself; false until one is there.
bool stty_answer(const harness_session& s, int* rows, int* cols)
{
    bool found = false;
    for (int r = 0; r < GRID_ROWS; r++) {
        std::wstring text = s.row(r);
        int a = 0, b = 0;
        wchar_t tail = 0;
        if (std::swscanf(text.c_str(), L"%d %d%lc", &a, &b, &tail) == 2 && a > 0 && b > 0) {
            *rows = a;
            *cols = b;
            found = true;
        }
    }
    return found;
}

// Asks until the answer is the wanted size or the time is up. The screen is
// cleared, and the grid with it, so that only a fresh answer is read; one
// equal to the last is not drawn again, hence the repeats.
bool ask_size(harness_session& s, int want_rows, int want_cols, int* rows, int* cols)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 15000) {
        type_text(s, "clear\n");
        pump_until([] { return false; }, 300);
        for (std::wstring& line : s.grid)
            line.assign(GRID_COLS, L' ');
        type_text(s, "stty size\n");
        if (pump_until([&] { return stty_answer(s, rows, cols); }, 3000) && *rows == want_rows && *cols == want_cols)
            return true;
    }
    return false;
}

// A logged-in shell answers `stty size` with the terminal's configured size,
// and with a bigger one once the view grows.
int check_size(harness_session& s, const char* name)
{
    int rows = 0, cols = 0;
    session_config defaults{};
    session_config_defaults(&defaults);
    if (!ask_size(s, defaults.TermHeight, defaults.TermWidth, &rows, &cols)) {
        std::printf("  last answer %d %d\n", rows, cols);
        return fail(&s, "no answer to stty size, or not the terminal's size");
    }
    std::printf("%s: stty size %d %d\n", name, rows, cols);

    // The view grows as the document's frame makes it: the exchange's size
    // first, then the view's own size message forwarded to the session.
    SetWindowPos(s.view, nullptr, 0, 0, 1200, 800, SWP_NOMOVE | SWP_NOZORDER);
    RECT client;
    GetClientRect(s.view, &client);
    s.exchange.view_width.store(client.right);
    s.exchange.view_height.store(client.bottom);
    PostMessageA(exchange_hwnd(s.exchange.session_hwnd.load()), WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(client.right, client.bottom));
    int want_rows = (client.bottom - 2 * s.border) / s.cell_height, want_cols = (client.right - 2 * s.border) / s.cell_width;
    if (!ask_size(s, want_rows, want_cols, &rows, &cols)) {
        std::printf("  wanted %d %d, last answer %d %d\n", want_rows, want_cols, rows, cols);
        return fail(&s, "the peer's window size did not follow the resize");
    }
    std::printf("%s: stty size after the resize %d %d\n", name, rows, cols);
    if (!end_like_document(s, 5000))
        return fail(&s, "closing the view did not end the thread");
    return 0;
}

bool shell_prompt(const harness_session& s, const std::wstring& user)
{
    for (int r = 0; r < GRID_ROWS; r++) {
        std::wstring text = s.row(r);
        if (text.find(user + L"@") == 0 && text.back() == L'$')
            return true;
    }
    return false;
}

// A login as the test user, typed at the peer's prompts as a user would
// (rlogin sends the name itself, so only the password is asked for).
int scenario_login(const std::string& protocol, const std::string& port)
{
    const char* user = env_text("TV_NET2_USER");
    const char* password = env_text("TV_NET2_PASSWORD");
    if (!user || !password)
        return fail(nullptr, "no test user");
    std::wstring wuser(user, user + std::strlen(user));
    bool telnet = protocol == "telnet";
    std::string options = telnet ? "-telnet" : "-rlogin -l " + std::string(user);
    auto s = start_session(options + " -P " + port + " 127.0.0.1");
    if (telnet) {
        if (!pump_until([&] { return s->contains(L"login:"); }, 20000))
            return fail(s.get(), "no login prompt");
        type_text(*s, (std::string(user) + "\n").c_str());
    }
    if (!pump_until([&] { return s->contains(L"assword:"); }, 20000))
        return fail(s.get(), "no password prompt");
    type_text(*s, (std::string(password) + "\n").c_str());
    if (!pump_until([&] { return shell_prompt(*s, wuser); }, 20000))
        return fail(s.get(), "the login did not reach a shell prompt");
    if (int failed = check_size(*s, protocol.c_str()))
        return failed;
    std::printf("%s: ok\n", protocol.c_str());
    return 0;
}

// The peer floods 100,000 rounds of option negotiation and then says "storm
// over"; the session must get there in seconds of work and stay usable. The
// bound is on the processor time the work takes: a loaded machine stretched
// the four seconds it takes alone past a minute on the clock. The clock
// waits as long as the scenario's time-out leaves.
int scenario_telnet_storm(const std::string& port)
{
    auto s = start_session("-telnet -P " + port + " 127.0.0.1");
    DWORD start = GetTickCount();
    double cpu_start = process_cpu_seconds();
    bool over = pump_until([&] { return s->contains(L"storm over"); }, 100000);
    DWORD elapsed = GetTickCount() - start;
    double cpu = process_cpu_seconds() - cpu_start;
    std::printf("telnet-storm: %s after %lu ms, %.1f s of processor time\n", over ? "worked through" : "still going",
                elapsed, cpu);
    if (!over)
        return fail(s.get(), "the option storm was not worked through");
    if (cpu > 30)
        return fail(s.get(), "the option storm took more than 30 s of processor time");
    if (!end_like_document(*s, 5000))
        return fail(s.get(), "closing the view did not end the thread");
    std::printf("telnet-storm: ok\n");
    return 0;
}

// The line argument is the session's COM port; the other end of the cable
// is TV_NET2_SERIAL_PEER.
int scenario_serial(const std::string& line)
{
    const char* other = env_text("TV_NET2_SERIAL_PEER");
    if (!other)
        return fail(nullptr, "no far end of the serial line");
    auto s = start_session("-serial " + line + " -sercfg 9600,8,n,1,N");
    if (!pump_until([&] { return s->exchange.session_status.load() == SESSION_STATUS_RUNNING; }, 15000) ||
        find_box("Fennick Error"))
        return fail(s.get(), "the serial session did not open its line");
    std::string path = std::string("\\\\.\\") + other;
    HANDLE far_end = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (far_end == INVALID_HANDLE_VALUE)
        return fail(s.get(), "the far end of the line does not open");
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    SetCommTimeouts(far_end, &timeouts);

    type_text(*s, "ping42\n");
    std::string got;
    pump_until([&] {
        char buffer[64];
        DWORD n = 0;
        if (ReadFile(far_end, buffer, sizeof buffer, &n, nullptr))
            got.append(buffer, n);
        return got.find("ping42\r") != std::string::npos;
    }, 10000);
    DWORD written = 0;
    bool sent = WriteFile(far_end, "pong17\r\n", 8, &written, nullptr) && written == 8;
    bool arrived = sent && pump_until([&] { return s->contains(L"pong17"); }, 10000);
    CloseHandle(far_end);
    if (got.find("ping42\r") == std::string::npos) {
        std::printf("  the far end read: [%s]\n", got.c_str());
        return fail(s.get(), "typed bytes did not reach the far end of the line");
    }
    if (!arrived)
        return fail(s.get(), "bytes from the far end did not reach the view");
    if (s->title != line + " - Fennick")
        return fail(s.get(), "title of a session on a serial line");
    if (!end_like_document(*s, 5000))
        return fail(s.get(), "closing the view did not end the thread");
    std::printf("serial: ok\n");
    return 0;
}

// --- SSH ---------------------------------------------------------------------

std::string read_file(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// A saved SSH session to 127.0.0.1 whose session log (at `log_path`,
// emptied) records packets, with a host name of this run's own: the
// prefix's stored host keys outlive runs.
bool save_ssh_session(const char* name, const std::string& port, const char* user, const std::string& log_path,
                      const std::function<void(session_config&)>& adjust)
{
    DeleteFileA(log_path.c_str());
    session_config config{};
    session_config_defaults(&config);
    config.Protocol = PROTOCOL_SSH;
    std::snprintf(config.HostName, sizeof config.HostName, "127.0.0.1");
    std::snprintf(config.UserName, sizeof config.UserName, "%s", user);
    config.PortNumber = std::atoi(port.c_str());
    config.LogType = LOGTYPE_PACKETS;
    config.LogFileClash = LGXF_OVR;
    std::snprintf(config.LogFileName.path, sizeof config.LogFileName.path, "%s", log_path.c_str());
    std::snprintf(config.LogHost, sizeof config.LogHost, "%s-%lu:%s", name, GetTickCount(), port.c_str());
    adjust(config);
    if (char* error = session_config_save(name, &config)) {
        std::printf("  %s\n", error);
        return false;
    }
    return true;
}

std::string temp_file(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + name;
}

// Answers Yes to the alert about an unknown host key once it shows the
// fingerprint; false when no such alert came.
bool accept_new_host_key(const char* fingerprint)
{
    HWND box = nullptr;
    if (!pump_until([&] { return (box = find_box("Fennick Security Alert")) != nullptr; }, 20000)) {
        std::printf("  no security alert for the unknown host key\n");
        return false;
    }
    char text[2048] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    if (!std::strstr(text, "is not cached in the registry") || !std::strstr(text, fingerprint)) {
        std::printf("  box text: %s\n", text);
        return false;
    }
    PostMessageA(box, WM_COMMAND, IDYES, 0);
    return true;
}

// The first of the lines that the session log lacks, or null; the password
// must not be in it either.
const char* missing_log_line(const std::string& log, const std::vector<std::string>& wanted, const char* password)
{
    for (const std::string& line : wanted) {
        if (log.find(line) == std::string::npos) {
            std::printf("  missing from the session log: %s\n", line.c_str());
            return "the session log lacks an event of the session";
        }
    }
    return log.find(password) != std::string::npos ? "the password reached the session log" : nullptr;
}

// A saved session with protocol SSH whose session log records packets, so
// that the event log reaches the log file too: the first connection asks
// about the unknown host key (answered Yes), the test user's password is
// typed at the terminal's prompt, and the shell follows the terminal's size.
int scenario_ssh(const std::string& port)
{
    const char* md5 = env_text("TV_SSHD_RSA_MD5");
    const char* user = env_text("TV_SSHD_USER");
    const char* password = env_text("TV_SSHD_PASSWORD");
    if (!md5 || !user || !password)
        return fail(nullptr, "no fingerprint of the sshd host key, or no test user");
    std::string log_path = temp_file("tolvane-ssh-e2e.log");
    if (!save_ssh_session("tv-ssh-e2e", port, user, log_path, [](session_config&) {}))
        return fail(nullptr, "the saved session could not be written");

    auto s = start_session("-load tv-ssh-e2e");
    if (!accept_new_host_key(md5))
        return fail(s.get(), "no alert that shows the host key's fingerprint");
    if (!pump_until([&] { return s->contains(L"assword:"); }, 20000))
        return fail(s.get(), "no password prompt");
    type_text(*s, (std::string(password) + "\n").c_str());
    std::wstring wuser(user, user + std::strlen(user));
    if (!pump_until([&] { return shell_prompt(*s, wuser); }, 20000))
        return fail(s.get(), "the login did not reach a shell prompt");

    if (const char* failure = missing_log_line(read_file(log_path),
                                               {
                                                   "Event Log: Server version: SSH-2.0-OpenSSH_",
                                                   "Event Log: Doing Diffie-Hellman group exchange",
                                                   "Event Log: Initialised AES-256 SDCTR client->server encryption",
                                                   "Event Log: Initialised HMAC-SHA1 server->client MAC algorithm",
                                                   std::string("Event Log: ssh-rsa 2048 ") + md5,
                                                   "Outgoing packet #0x0, type 20 / 0x14 (SSH2_MSG_KEXINIT)",
                                                   "Event Log: Access granted",
                                                   "Event Log: Started a shell/command",
                                               },
                                               password))
        return fail(s.get(), failure);
    std::printf("ssh: the host-key alert, the login and the event log are there\n");
    if (int failed = check_size(*s, "ssh"))
        return failed;
    std::printf("ssh: ok\n");
    return 0;
}

// A saved SSH-1 session against our SSH-1 peer, whose options for this
// connection the script has set: the host-key alert shows the peer's
// fingerprint, the password is typed at the terminal's prompt, the shell
// answers under a pty of the terminal's size, and `exit 3` ends the session
// with that status in the event log. With the argument's second part
// "hostile" the peer sends a bad packet instead and the session must end
// with an error box that names it.
int scenario_ssh1(const std::string& argument)
{
    const char* fingerprint = env_text("TV_SSH1_HOST_FP");
    const char* user = env_text("TV_SSH1_USER");
    const char* password = env_text("TV_SSH1_PASSWORD");
    if (!fingerprint || !user || !password)
        return fail(nullptr, "no SSH-1 peer fingerprint or user");
    std::string port = argument.substr(0, argument.find(','));
    bool hostile = argument.find(",hostile") != std::string::npos;
    std::string log_path = temp_file("tolvane-ssh1-e2e.log");
    auto ssh1 = [](session_config& c) {
        c.SshProt = 1;
        c.Compression = 1;
    };
    if (!save_ssh_session("tv-ssh1-e2e", port, user, log_path, ssh1))
        return fail(nullptr, "the saved session could not be written");

    auto s = start_session("-load tv-ssh1-e2e");
    if (!accept_new_host_key(fingerprint))
        return fail(s.get(), "no alert that shows the host key's fingerprint");
    HWND box = nullptr;
    char text[2048] = "";
    if (hostile) {
        if (!pump_until([&] { return (box = find_box("Fennick Fatal Error")) != nullptr; }, 20000))
            return fail(s.get(), "no error box for the hostile packet");
        GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
        std::printf("ssh1: the hostile packet ended the session: %s\n", text);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        if (!std::strstr(text, "Incorrect CRC received on packet"))
            return fail(s.get(), "the error box does not name the bad CRC");
        std::printf("ssh1: ok\n");
        return 0;
    }
    if (!pump_until([&] { return s->contains(L"assword:"); }, 20000))
        return fail(s.get(), "no password prompt");
    type_text(*s, (std::string(password) + "\n").c_str());
    // Typing before the shell runs is not sent (the login takes no input
    // then), so the line is typed again until the shell has answered it.
    bool answered = false;
    for (int i = 0; i < 10 && !answered; i++) {
        type_text(*s, "echo ssh1 answers\n");
        answered = pump_until([&] { return s->has_row(L"ssh1 answers"); }, 2000);
    }
    if (!answered)
        return fail(s.get(), "the login did not reach the shell");
    session_config defaults{};
    session_config_defaults(&defaults);
    int rows = 0, cols = 0;
    if (!ask_size(*s, defaults.TermHeight, defaults.TermWidth, &rows, &cols))
        return fail(s.get(), "no answer to stty size, or not the terminal's size");
    std::printf("ssh1: stty size %d %d\n", rows, cols);
    type_text(*s, "exit 3\n");
    std::string log;
    pump_until([&] { return (log = read_file(log_path)).find("exit status 3") != std::string::npos; }, 20000);
    if (const char* failure = missing_log_line(log,
                                               {
                                                   "Event Log: Using SSH protocol version 1",
                                                   "Event Log: Using 3DES encryption",
                                                   "Event Log: Started compression",
                                                   "Event Log: Authentication successful",
                                                   "Event Log: Allocated pty",
                                                   "Event Log: Server sent command exit status 3",
                                                   "(SSH1_CMSG_SESSION_KEY)",
                                               },
                                               password))
        return fail(s.get(), failure);
    std::printf("ssh1: ok\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Unbuffered: what was printed before a crash or a time-out is kept.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    harness_install_crash_report();
    if (argc < 3) {
        std::printf("usage: session_harness shell|command-file|colours|fatal|close-box PORT\n");
        return 2;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = view_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "HarnessView";
    RegisterClassA(&wc);
    std::string scenario = argv[1], port = argv[2];
    int result = 2;
    if (scenario == "shell")
        result = scenario_shell(port);
    else if (scenario == "ssh1")
        result = scenario_ssh1(port);
    else if (scenario == "edit-saved")
        result = scenario_edit_saved(port);
    else if (scenario == "reconfigure")
        result = scenario_reconfigure(port);
    else if (scenario == "command-file")
        result = scenario_command_file(port);
    else if (scenario == "window-ops")
        result = scenario_window_ops(port);
    else if (scenario == "cursor")
        result = scenario_cursor(port);
    else if (scenario == "screens")
        result = scenario_screens(port);
    else if (scenario == "colours")
        result = scenario_colours(port);
    else if (scenario == "fatal")
        result = scenario_fatal(port);
    else if (scenario == "close-box")
        result = scenario_close_box(port);
    else if (scenario == "telnet" || scenario == "rlogin")
        result = scenario_login(scenario, port);
    else if (scenario == "serial")
        result = scenario_serial(port);
    else if (scenario == "telnet-storm")
        result = scenario_telnet_storm(port);
    else if (scenario == "runner")
        result = scenario_runner(port);
    else if (scenario == "ssh")
        result = scenario_ssh(port);
    std::fflush(stdout);
    return result;
}
