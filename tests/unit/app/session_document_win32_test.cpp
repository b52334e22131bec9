// The session document's thread life: start, restart, and the end of a tab,
// with a recording session body in place of the engine.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/orvick_doc.h"
#include "app/orvick_view.h"
#include "session/session_engine.h"
#include "session/session_exchange_win32.h"

namespace {

std::atomic<int> runs{0};
std::atomic<int> running{0};
std::atomic<int> most_running{0};
std::atomic<int> ended{0};
std::string last_command_line;

// Like the engine: makes its window, reports running, and ends when the view
// has gone.
LRESULT CALLBACK body_window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

}  // namespace

void session_engine_run(const char* command_line, HINSTANCE instance, HWND, SessionExchange* exchange)
{
    runs++;
    int now = ++running;
    int seen = most_running.load();
    while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
    }
    last_command_line = command_line;
    WNDCLASSA wc{};
    wc.lpfnWndProc = body_window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = "RecordingSessionBody";
    RegisterClassA(&wc);
    HWND window = CreateWindowA("RecordingSessionBody", "", 0, 0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
    exchange->session_hwnd.store(window, std::memory_order_release);
    exchange->session_status.store(SESSION_STATUS_RUNNING, std::memory_order_release);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_SESSION_VIEW_GONE)
            break;
        DispatchMessageA(&msg);
    }
    DestroyWindow(window);
    running--;
    ended++;
}

namespace {

struct PlainView : FwView {
    void PostNcDestroy() override {}
};

struct SessionDocument : ::testing::Test {
    COrvickDoc* document = nullptr;
    PlainView view;

    void SetUp() override
    {
        runs = 0;
        running = 0;
        most_running = 0;
        ended = 0;
        RECT r{0, 0, 100, 100};
        ASSERT_TRUE(view.Create(0, "view", WS_POPUP, r, nullptr, 0));
        document = new COrvickDoc;
        document->AddView(&view);
    }
    void TearDown() override
    {
        if (document) {
            document->RemoveView(&view);  // the last view: frees the document
        }
    }
    void Close()
    {
        // What a tab's end does: the view's going tells the thread, then the
        // document is freed (and waits for the thread).
        exchange_post_to_session(document->m_exchange, WM_SESSION_VIEW_GONE, 0, 0);
        document->RemoveView(&view);
        document = nullptr;
    }
    static bool WaitFor(std::atomic<int>& value, int wanted)
    {
        for (int i = 0; i < 200 && value.load() != wanted; i++)
            Sleep(10);
        return value.load() == wanted;
    }
};

TEST_F(SessionDocument, NewDocumentIsIdleWithTheDefaults)
{
    SessionExchange& ex = document->m_exchange;
    EXPECT_EQ(ex.session_status.load(), SESSION_STATUS_IDLE);
    EXPECT_STREQ(ex.session_command_line, "");
    EXPECT_EQ(ex.default_timeout.load(), 10);
    EXPECT_STREQ(ex.default_prompt.load(), "$");
    EXPECT_FALSE(document->SessionThreadRunning());
    EXPECT_EQ(WaitForSingleObject(exchange_handle(ex.draw_done_event), 0), WAIT_OBJECT_0);
}

TEST_F(SessionDocument, StartRunsTheBodyOnTheCommandLine)
{
    document->SetCommandLine("-raw -P 5000 127.0.0.1");
    StartSessionThread(document);
    ASSERT_TRUE(WaitFor(running, 1));
    EXPECT_EQ(last_command_line, "-raw -P 5000 127.0.0.1");
    EXPECT_EQ(document->m_exchange.view_hwnd, view.m_hWnd);
    EXPECT_EQ(WaitForSingleObject(exchange_handle(document->m_exchange.started_event), 0), WAIT_OBJECT_0);
    Close();
    EXPECT_EQ(ended.load(), 1);  // the document was freed only after the thread ended
}

TEST_F(SessionDocument, TabClosedBeforeTheSessionWindowExistsStillEndsTheThread)
{
    // Close at once: the body may not have made its window yet, so the
    // view's message finds no window to go to.
    StartSessionThread(document);
    Close();
    EXPECT_EQ(running.load(), 0);
}

TEST_F(SessionDocument, RestartEndsTheOldThreadFirst)
{
    StartSessionThread(document);
    ASSERT_TRUE(WaitFor(running, 1));
    for (int i = 0; i < 3; i++) {
        StartSessionThread(document);
        ASSERT_TRUE(WaitFor(runs, 2 + i));
    }
    ASSERT_TRUE(WaitFor(running, 1));
    EXPECT_EQ(most_running.load(), 1);  // never two threads on one block
    EXPECT_EQ(ended.load(), 3);
    Close();
    EXPECT_EQ(running.load(), 0);
}

TEST_F(SessionDocument, TabClosedBeforeTheStartGateNeverRunsTheSession)
{
    // A thread made but still at its start gate when the tab goes.
    document->m_sessionThread = CreateThread(nullptr, 0, session_thread_main, &document->m_exchange, 0, nullptr);
    ASSERT_NE(document->m_sessionThread, nullptr);
    Sleep(50);
    document->RemoveView(&view);  // frees it: quit, then open the gate
    document = nullptr;
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace

TEST(ViewKeys, ForwardedKeysCarryTheKeyboardStateOfTheViewsThread)
{
    BYTE saved[256], state[256] = {};
    ASSERT_TRUE(GetKeyboardState(saved));
    ASSERT_TRUE(SetKeyboardState(state));
    EXPECT_EQ(view_key_wparam('A'), WPARAM('A') | VIEW_KEY_STATE_PRESENT);
    state[VK_SHIFT] = state[VK_CONTROL] = state[VK_RMENU] = 0x80;
    state[VK_CAPITAL] = 1;  // toggled on, not held
    ASSERT_TRUE(SetKeyboardState(state));
    EXPECT_EQ(view_key_wparam(VK_F5), WPARAM(VK_F5) | VIEW_KEY_STATE_PRESENT | VIEW_KEY_SHIFT | VIEW_KEY_CONTROL |
                                          VIEW_KEY_RIGHT_ALT | VIEW_KEY_CAPS_LOCK_ON);
    state[VK_SHIFT] = state[VK_CONTROL] = state[VK_RMENU] = state[VK_CAPITAL] = 0;
    state[VK_LMENU] = 0x80;
    state[VK_NUMLOCK] = 1;
    ASSERT_TRUE(SetKeyboardState(state));
    EXPECT_EQ(view_key_wparam(0x12345678), WPARAM(0x5678) | VIEW_KEY_STATE_PRESENT | VIEW_KEY_LEFT_ALT |
                                              VIEW_KEY_NUM_LOCK_ON);
    SetKeyboardState(saved);
}

// A system key goes to the terminal (posted, and no further) unless the
// session's settings give it to the window; Alt alone is the window's only
// when no other key came while it was held.
TEST(ViewKeys, SystemKeysAreTheTerminalsUnlessTheSettingsGiveThemToTheWindow)
{
    const LPARAM alt = LPARAM(1) << 29, repeat = LPARAM(1) << 30;
    const uint32_t all = WINDOW_KEY_ALT_F4 | WINDOW_KEY_ALT_SPACE | WINDOW_KEY_ALT_ALONE;
    struct step {
        UINT msg;
        WPARAM vk;
        LPARAM flags;
        uint32_t window_keys;
        view_key_owner owner;
    };
    const std::vector<std::vector<step>> presses = {
        {{WM_SYSKEYDOWN, 'Q', alt, all, view_key_owner::terminal}, {WM_SYSKEYUP, 'Q', alt, all, view_key_owner::terminal}},
        {{WM_SYSKEYDOWN, VK_F10, 0, all, view_key_owner::terminal}, {WM_SYSKEYUP, VK_F10, 0, all, view_key_owner::terminal}},
        {{WM_SYSKEYDOWN, VK_F4, alt, WINDOW_KEY_ALT_F4, view_key_owner::window},
         {WM_SYSKEYUP, VK_F4, alt, WINDOW_KEY_ALT_F4, view_key_owner::window}},
        {{WM_SYSKEYDOWN, VK_F4, alt, 0, view_key_owner::terminal}},
        {{WM_SYSKEYDOWN, VK_SPACE, alt, WINDOW_KEY_ALT_SPACE, view_key_owner::window},
         {WM_SYSCHAR, ' ', alt, WINDOW_KEY_ALT_SPACE, view_key_owner::window}},
        {{WM_SYSKEYDOWN, VK_SPACE, alt, WINDOW_KEY_ALT_F4, view_key_owner::terminal}},
        // Alt alone, held until it repeats, then let go.
        {{WM_SYSKEYDOWN, VK_MENU, alt, all, view_key_owner::window},
         {WM_SYSKEYDOWN, VK_MENU, alt | repeat, all, view_key_owner::window},
         {WM_SYSKEYUP, VK_MENU, 0, all, view_key_owner::window}},
        {{WM_SYSKEYDOWN, VK_MENU, alt, 0, view_key_owner::terminal}, {WM_SYSKEYUP, VK_MENU, 0, 0, view_key_owner::terminal}},
        // Alt with a letter in between is not alone.
        {{WM_SYSKEYDOWN, VK_MENU, alt, all, view_key_owner::window},
         {WM_SYSKEYDOWN, 'F', alt, all, view_key_owner::terminal},
         {WM_SYSKEYUP, VK_MENU, 0, all, view_key_owner::terminal}},
    };
    for (size_t i = 0; i < presses.size(); i++) {
        bool alone = false;
        for (size_t j = 0; j < presses[i].size(); j++) {
            const step& s = presses[i][j];
            EXPECT_EQ(view_system_key_owner(s.msg, s.vk, s.flags, s.window_keys, &alone), s.owner)
                << "press " << i << ", message " << j;
        }
    }
}
