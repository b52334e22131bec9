// The test thread plays the session thread: a hidden window takes the socket
// notifications and the timer, and the loop waits on the I/O handles'
// events together with the window messages, as the session loop does.
#pragma once

#include <winsock2.h>

#include <windows.h>

#include <functional>

#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/timers.h"
#include "network/io_handle.h"
#include "network/net.h"

namespace session_loop {

// Lies in the range that Windows leaves to applications, from WM_APP (0x8000) up.
constexpr UINT WM_SOCKET_EVENT = 0x8005;

inline HWND& window()
{
    static HWND w = nullptr;
    return w;
}

inline uint32_t& timer_due()
{
    static uint32_t due = 0;
    return due;
}

inline void arm_timer(uint32_t due)
{
    // Kept because WM_TIMER does not carry the due tick, which timer_run_due needs.
    timer_due() = due;
    // The signed difference survives the wrap of the tick count: due 5 at tick 0xFFFFFFFB gives
    // 10. A tick already past waits 1 ms.
    int32_t wait = static_cast<int32_t>(due - GetTickCount());
    SetTimer(window(), 1, wait > 0 ? static_cast<UINT>(wait) : 1, nullptr);
}

inline LRESULT CALLBACK window_proc(HWND w, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_SOCKET_EVENT) {
        // An exception must not unwind through the system's message dispatch, so the guard stops
        // it here and turn() raises it again.
        fatal_guard_boundary([&] {
            net_handle_event(wparam, static_cast<uintptr_t>(lparam));
            net_report_pending_errors();
        });
        return 0;
    }
    if (message == WM_TIMER) {
        // SetTimer repeats until killed; arm_timer starts it anew only if another timer is
        // pending.
        KillTimer(w, 1);
        fatal_guard_boundary([&] {
            uint32_t next;
            if (timer_run_due(timer_due(), &next))
                arm_timer(next);
        });
        return 0;
    }
    return DefWindowProcA(w, message, wparam, lparam);
}

inline void create_window()
{
    // A window class can be registered only once per process, while the window may be created
    // repeatedly.
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = window_proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "TolvaneNetwork2Test";
        RegisterClassA(&wc);
        registered = true;
    }
    window() = CreateWindowA("TolvaneNetwork2Test", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
}

inline void destroy_window()
{
    DestroyWindow(window());
    window() = nullptr;
}

// One turn: wait up to `ms` for a handle event or a message, serve it.
inline void turn(DWORD ms)
{
    int32_t count = 0;
    void** events = io_handle_pending_events(&count);
    DWORD woke = MsgWaitForMultipleObjects(static_cast<DWORD>(count), reinterpret_cast<HANDLE*>(events), FALSE, ms,
                                           QS_ALLINPUT);
    // Indexes below count are events. A message gives count itself, and a time-out or failure a
    // larger value, so those skip this step.
    if (woke < WAIT_OBJECT_0 + static_cast<DWORD>(count)) {
        void* event = events[woke - WAIT_OBJECT_0];
        fatal_guard_boundary([&] { io_handle_on_event(event); });
    }
    checked_free(events);
    MSG msg;
    // Drains the queue whatever ended the wait, as a later wait would not wake for messages
    // already seen.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    fatal_rethrow_pending();
}

inline bool run_until(const std::function<bool()>& done, DWORD timeout_ms = 10000)
{
    DWORD start = GetTickCount();
    while (!done()) {
        // Unsigned subtraction stays right when the tick count wraps.
        if (GetTickCount() - start > timeout_ms)
            return false;
        turn(20);
    }
    return true;
}

inline void run_for(DWORD ms)
{
    // The condition is never met, so the loop serves events until the time is up.
    run_until([] { return false; }, ms);
}

}  // namespace session_loop
