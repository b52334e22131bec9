// The frame's idle update as the message loop brings it: after the messages
// that may change what it shows, and no more than every so often during a
// stream of repaints, the last of which is still followed by one.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/framework.h"

namespace {

constexpr UINT QUIET = WM_APP + 1;       // stands for a repaint
constexpr UINT CHANGE = WM_APP + 2;      // stands for anything else
constexpr UINT QUIT_SOON = WM_APP + 3;   // quiet too: ends the loop a while later

void CALLBACK quit_now(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    PostQuitMessage(0);
}

struct IdleApp : FwApp {
    int handled_quiet = 0;
    // For each idle update, how many repaints had been handled.
    std::vector<int> idles;
    bool IsIdleMessage(const MSG& msg) const override
    {
        return msg.message != QUIET && msg.message != QUIT_SOON && FwApp::IsIdleMessage(msg);
    }
    BOOL PreTranslateMessage(MSG* msg) override
    {
        handled_quiet += msg->message == QUIET;
        if (msg->message == QUIT_SOON)
            SetTimer(nullptr, 0, 3 * FW_QUIET_IDLE_MS, quit_now);
        return FALSE;
    }
    void OnIdle() override { idles.push_back(handled_quiet); }
    int ExitInstance() override { return 0; }
} the_app;

// Posts `count` messages to `thread`, `gap_ms` apart, then QUIT_SOON.
std::thread poster(DWORD thread, UINT message, int count, DWORD gap_ms)
{
    return std::thread([=] {
        for (int i = 0; i < count; i++) {
            PostThreadMessageA(thread, message, 0, 0);
            Sleep(gap_ms);
        }
        PostThreadMessageA(thread, QUIT_SOON, 0, 0);
    });
}

void run_loop_with(UINT message, int count, DWORD gap_ms)
{
    the_app.handled_quiet = 0;
    the_app.idles.clear();
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // this thread has a queue before the poster starts
    std::thread sender = poster(GetCurrentThreadId(), message, count, gap_ms);
    the_app.Run();
    sender.join();
}

TEST(IdleUpdate, AStreamOfRepaintsBringsFewUpdatesAndOneAfterItsLast)
{
    // One repaint every 2 ms for about 0.3 s, as a flood's frames come: each
    // finds the queue empty.
    run_loop_with(QUIET, 150, 2);
    ASSERT_EQ(the_app.handled_quiet, 150);
    ASSERT_FALSE(the_app.idles.empty());
    // A few while it lasts (longer on a loaded machine), not one for each.
    EXPECT_LE(the_app.idles.size(), 20u);
    EXPECT_EQ(the_app.idles.back(), 150);  // the last state is shown
}

TEST(IdleUpdate, EveryOtherMessageBringsOneOnceTheQueueIsEmpty)
{
    run_loop_with(CHANGE, 10, 20);
    // The loop's first, then one after each message (each finds the queue
    // empty), then the quit's timer's.
    EXPECT_GE(the_app.idles.size(), 11u);
}

}  // namespace
