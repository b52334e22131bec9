// The timer queue driven by a real window timer, and message boxes with a
// Help button, on a thread with a hidden window and its own message loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/frontend.h"
#include "foundation/help_seam.h"
#include "foundation/platform_helpers_win32.h"
#include "foundation/timers.h"

#include <dlgs.h>

namespace {

const UINT_PTR scheduler_timer_id = 1;
const UINT_PTR watchdog_timer_id = 2;

// State of the window thread.
struct window_thread {
    HWND window = nullptr;
    uint32_t armed_for = 0;
    DWORD started = 0;
    struct run {
        std::string name;
        uint32_t due;
        DWORD at;
    };
    std::vector<run> runs;
    bool watchdog_fired = false;
};

thread_local window_thread* self = nullptr;

void arm_scheduler_timer(uint32_t due)
{
    int32_t delay = static_cast<int32_t>(due - GetTickCount());
    self->armed_for = due;
    SetTimer(self->window, scheduler_timer_id, delay > 0 ? static_cast<UINT>(delay) : 0, nullptr);
}

HWND current_window()
{
    return self->window;
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_TIMER && wparam == scheduler_timer_id) {
        KillTimer(hwnd, scheduler_timer_id);
        uint32_t next = 0;
        if (timer_run_due(self->armed_for, &next))
            frontend_schedule_wakeup(next);
        return 0;
    }
    if (message == WM_TIMER && wparam == watchdog_timer_id) {
        self->watchdog_fired = true;
        PostQuitMessage(1);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

HWND create_hidden_window()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = window_procedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TolvaneTimerTestWindow";
    RegisterClassA(&wc);  // a second thread finds it registered already
    return CreateWindowExA(0, wc.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

// Runs `body` on a new thread that owns a hidden window and a front-end
// table whose wake-ups arm the window's timer.
template <class Body>
void on_window_thread(window_thread& state, Body body)
{
    std::thread thread([&] {
        self = &state;
        state.window = create_hidden_window();
        ASSERT_NE(state.window, nullptr);
        frontend_operations ops{};
        ops.schedule_wakeup = arm_scheduler_timer;
        ops.session_window = [] { return static_cast<void*>(current_window()); };
        frontend_install(&ops);
        body();
        frontend_install(nullptr);
        DestroyWindow(state.window);
        self = nullptr;
    });
    thread.join();
}

void record(void* context, uint32_t due)
{
    self->runs.push_back({static_cast<const char*>(context), due, GetTickCount()});
}

char first[] = "first", second[] = "second", chained[] = "chained", cancelled[] = "cancelled",
     last[] = "last";

void schedule_chained(void* context, uint32_t due)
{
    record(context, due);
    timer_schedule(40, record, chained);
}

void finish(void* context, uint32_t due)
{
    record(context, due);
    PostQuitMessage(0);
}

TEST(WindowTimer, CallbacksRunInOrderNearTheirTicksAndCancelledNever)
{
    window_thread state;
    on_window_thread(state, [&] {
        state.started = GetTickCount();
        SetTimer(state.window, watchdog_timer_id, 10000, nullptr);
        uint32_t due_second = timer_schedule(120, schedule_chained, second);
        uint32_t due_first = timer_schedule(60, record, first);
        timer_schedule(90, record, cancelled);
        timer_schedule(200, record, cancelled);
        timer_schedule(300, finish, last);
        timer_cancel_context(cancelled);
        EXPECT_GT(static_cast<int32_t>(due_second - due_first), 0);

        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        KillTimer(state.window, watchdog_timer_id);
    });

    ASSERT_FALSE(state.watchdog_fired) << "the last callback never ran";
    std::vector<std::string> names;
    for (const auto& r : state.runs)
        names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "chained", "last"}));
    for (const auto& r : state.runs) {
        int32_t early = static_cast<int32_t>(r.due - r.at);
        int32_t late = static_cast<int32_t>(r.at - r.due);
        // On time within the queue's 20-tick window; late only by what a
        // loaded machine adds to a window timer.
        EXPECT_LE(early, 20) << r.name;
        EXPECT_LE(late, 1000) << r.name;
    }
    ASSERT_EQ(state.runs.size(), 4u);
    EXPECT_GE(static_cast<int32_t>(state.runs[2].due - state.runs[1].at), 40 - 20) << "chained from inside a callback";
    EXPECT_GE(static_cast<int32_t>(state.runs[3].at - state.started), 300 - 20);
}

// Message boxes: looked at and closed from a thread timer that runs inside
// the box's own modal loop.
struct box_check {
    bool found = false;
    bool has_help = false;
    HWND owner = nullptr;
    bool press_help = false;
};
box_check* box_seen = nullptr;
std::vector<std::string> topics_shown;

BOOL CALLBACK find_dialog(HWND hwnd, LPARAM out)
{
    char name[32];
    if (GetClassNameA(hwnd, name, sizeof name) && std::string(name) == "#32770") {
        *reinterpret_cast<HWND*>(out) = hwnd;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK inspect_box(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_dialog, reinterpret_cast<LPARAM>(&box));
    if (!box)
        return;  // not shown yet
    KillTimer(nullptr, id);
    box_seen->found = true;
    box_seen->has_help = GetDlgItem(box, IDHELP) != nullptr;
    box_seen->owner = GetWindow(box, GW_OWNER);
    if (box_seen->press_help && box_seen->has_help) {
        // What the Help button (or F1) hands the box.
        HELPINFO info{};
        info.cbSize = sizeof info;
        info.iContextType = HELPINFO_WINDOW;
        info.iCtrlId = IDHELP;
        info.hItemHandle = GetDlgItem(box, IDHELP);
        SendMessageA(box, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    }
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

bool help_is_there()
{
    return true;
}

void record_topic(const char* topic)
{
    topics_shown.push_back(topic);
}

int show_box_and_inspect(box_check& check, DWORD help_context)
{
    box_seen = &check;
    SetTimer(nullptr, 0, 50, inspect_box);
    return message_box_with_help("Text of the box", "Caption", MB_OK, help_context);
}

TEST(MessageBoxWithHelp, HelpButtonOnlyWithAContextAndHelp)
{
    window_thread state;
    on_window_thread(state, [&] {
        help_operations help{help_is_there, record_topic};
        topics_shown.clear();

        box_check without_context;
        without_context.press_help = true;
        help_install(&help);
        EXPECT_EQ(show_box_and_inspect(without_context, HELP_CONTEXT_NONE), IDOK);
        EXPECT_TRUE(without_context.found);
        EXPECT_FALSE(without_context.has_help);
        EXPECT_EQ(without_context.owner, state.window) << "owned by the session window";

        box_check without_help;
        help_install(nullptr);
        EXPECT_EQ(show_box_and_inspect(without_help, HELP_CONTEXT_CLEANUP), IDOK);
        EXPECT_TRUE(without_help.found);
        EXPECT_FALSE(without_help.has_help);

        box_check with_help;
        with_help.press_help = true;
        help_install(&help);
        EXPECT_EQ(show_box_and_inspect(with_help, HELP_CONTEXT_HOSTKEY_CHANGED), IDOK);
        help_install(nullptr);
        EXPECT_TRUE(with_help.found);
        EXPECT_TRUE(with_help.has_help);
        EXPECT_EQ(topics_shown, (std::vector<std::string>{"errors.hostkey.changed:errors-hostkey-wrong"}));
    });
}

// The file dialog, answered from a thread timer inside its modal loop: the
// file name is typed into the dialog and OK (or Cancel) pressed. Browsing in
// the dialog moves the process's current directory; the answer does that
// here as the user's browsing would. Any further box (an error) is
// cancelled, so a failing test cannot hang.
struct dialog_answer {
    std::string file;    // empty: press Cancel
    std::string browse;  // where the user's browsing ends, or empty
    bool answered = false;
};
dialog_answer* pending_answer = nullptr;

void CALLBACK answer_dialog(HWND, UINT, UINT_PTR, DWORD)
{
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_dialog, reinterpret_cast<LPARAM>(&dialog));
    if (!dialog || !IsWindowVisible(dialog))
        return;
    if (pending_answer->answered || pending_answer->file.empty()) {
        pending_answer->answered = true;
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return;
    }
    pending_answer->answered = true;
    if (!pending_answer->browse.empty())
        SetCurrentDirectoryA(pending_answer->browse.c_str());
    // The file-name field is edt1 in some dialog layouts and cmb13 in others.
    SetDlgItemTextA(dialog, edt1, pending_answer->file.c_str());
    SetDlgItemTextA(dialog, cmb13, pending_answer->file.c_str());
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

std::string current_directory()
{
    char buffer[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
    return std::string(buffer, length);
}

bool same_path(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

BOOL run_dialog(char* directory, bool keep_directory, const std::string& answer, const std::string& browse,
               std::string* chosen)
{
    char file[MAX_PATH] = "";
    OPENFILENAMEA dialog{};
    dialog.hwndOwner = self->window;
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST;
    dialog_answer a{answer, browse};
    pending_answer = &a;
    UINT_PTR timer = SetTimer(nullptr, 0, 100, answer_dialog);
    BOOL result = file_dialog_run(directory, &dialog, keep_directory, false);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(a.answered);
    if (chosen)
        *chosen = file;
    return result;
}

TEST(FileDialog, RemembersWhereTheUserEndedAndKeepsTheCurrentDirectory)
{
    window_thread state;
    on_window_thread(state, [&] {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        std::string folder = std::string(temp) + "tolvane-dialog-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
        std::string picked = folder + "\\pick.txt";
        HANDLE h = CreateFileA(picked.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        // Start somewhere else, so that a change of directory shows.
        std::string original = std::string(temp).substr(0, std::string(temp).size() - 1);
        ASSERT_TRUE(SetCurrentDirectoryA(original.c_str()));

        char directory[MAX_PATH] = "";
        std::string chosen;
        EXPECT_TRUE(run_dialog(directory, true, picked, folder, &chosen));
        EXPECT_TRUE(same_path(chosen, picked)) << chosen;
        EXPECT_TRUE(same_path(directory, folder)) << "the folder the user ended in: " << directory;
        EXPECT_TRUE(same_path(current_directory(), original)) << "kept: " << current_directory();

        // The next dialog starts in the remembered folder; without keeping
        // it, the process stays where the dialog left it.
        SetCurrentDirectoryA(original.c_str());
        EXPECT_TRUE(run_dialog(directory, false, "pick.txt", "", &chosen));
        EXPECT_TRUE(same_path(chosen, picked)) << "started in the remembered folder: " << chosen;
        EXPECT_TRUE(same_path(current_directory(), folder)) << current_directory();
        EXPECT_FALSE(run_dialog(directory, false, "", "", nullptr));
        EXPECT_TRUE(same_path(directory, folder)) << directory;

        SetCurrentDirectoryA(original.c_str());
        DeleteFileA(picked.c_str());
        RemoveDirectoryA(folder.c_str());
    });
}

}  // namespace
