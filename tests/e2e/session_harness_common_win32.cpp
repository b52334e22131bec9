/*
 * Starts a session thread on a new view window and keeps that window's messages moving while a
 * caller waits for a condition. The exchange block is filled before its start event is set, and
 * the thread waits for that event before it runs the session engine. The pump has to run on the
 * thread that created the view, because Windows delivers a window's messages there. The crash
 * filter stands apart and writes to standard error; the screenshot hold is the same pump, waiting
 * for a file to appear.
 */
#include "tests/e2e/session_harness_common_win32.h"

#include "session/session_engine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Prints the address relative to its module's load address, so 0x140001234 in a module at
// 0x140000000 shows as +0x1234. An address in no module prints as "?" with its full value, since
// module stays null.
void print_frame(int depth, uintptr_t address)
{
    HMODULE module = nullptr;
    char path[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(address), &module))
        GetModuleFileNameA(module, path, sizeof path);
    const char* name = std::strrchr(path, '\\');
    std::fprintf(stderr, "  #%d %s+0x%llx\n", depth, name ? name + 1 : path,
                 static_cast<unsigned long long>(address - reinterpret_cast<uintptr_t>(module)));
}

LONG WINAPI report_crash(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    std::fprintf(stderr, "harness crash: exception 0x%08lx at %p", record->ExceptionCode, record->ExceptionAddress);
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2)
        std::fprintf(stderr, " (%s %p)", record->ExceptionInformation[0] ? "writing" : "reading",
                     reinterpret_cast<void*>(record->ExceptionInformation[1]));
    std::fprintf(stderr, " on thread %lu\n", GetCurrentThreadId());
#ifdef _WIN64
    // Unwinding overwrites the registers, so it works on a copy and leaves the original context to
    // later handlers. The limit of 40 frames ends the walk on a damaged or endlessly recursive
    // stack.
    CONTEXT context = *info->ContextRecord;
    for (int depth = 0; depth < 40 && context.Rip != 0; depth++) {
        print_frame(depth, uintptr_t(context.Rip));
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (!function) {
            // A leaf function: its return address is on top of the stack.
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        void* handler_data = nullptr;
        DWORD64 establisher = 0;
        // Replaces the copy's registers with those of the caller, which the next pass prints.
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                         &establisher, nullptr);
    }
#else
    print_frame(0, reinterpret_cast<uintptr_t>(record->ExceptionAddress));
#endif
    std::fflush(stderr);
    // Lets the system's normal handling go on, which ends the process.
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI session_thread(LPVOID parameter)
{
    auto* exchange = static_cast<SessionExchange*>(parameter);
    WaitForSingleObject(exchange_handle(exchange->start_event), INFINITE);
    SetEvent(exchange_handle(exchange->started_event));
    session_engine_run(exchange->session_command_line, GetModuleHandleA(nullptr),
                       exchange_hwnd(exchange->view_hwnd), exchange);
    return 0;
}

}  // namespace

void harness_start_session(SessionExchange& exchange, const char* view_class, void* owner,
                           const std::string& command_line, HWND* view, HANDLE* thread)
{
    exchange.start_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Manual-reset and set from the start, as no draw batch is outstanding yet.
    exchange.draw_done_event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    exchange.quit_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    exchange.started_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    *view = CreateWindowExA(0, view_class, "view", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 600, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
    // Messages sent during creation reach the window procedure before this, so it must cope with
    // null user data.
    SetWindowLongPtrA(*view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    RECT client;
    GetClientRect(*view, &client);
    exchange.view_width.store(client.right);
    exchange.view_height.store(client.bottom);
    exchange.view_hwnd = *view;
    session_exchange_set_command_line(exchange, command_line.c_str());
    *thread = CreateThread(nullptr, 0, session_thread, &exchange, 0, nullptr);
    // The event stays set until a wait takes it, so it does not matter whether the thread has
    // reached its wait yet.
    SetEvent(exchange_handle(exchange.start_event));
}

bool harness_pump_until(const std::function<bool()>& done, DWORD timeout_ms, DWORD poll_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Asked after the queue is empty, so it sees the effect of every message just handled, and
        // before the time check, so a condition met late still counts.
        if (done())
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (GetTickCount() - start > timeout_ms)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, poll_ms, QS_ALLINPUT);
    }
}

void harness_install_crash_report()
{
    SetUnhandledExceptionFilter(report_crash);
}

void harness_hold_for_screenshot()
{
    const char* done = std::getenv("TV_HARNESS_SHOT_DONE");
    if (done == nullptr || *done == '\0')
        return;
    // The script must be able to read the failure message before the wait begins.
    std::fflush(stdout);
    harness_pump_until([done] { return GetFileAttributesA(done) != INVALID_FILE_ATTRIBUTES; }, 30000, 100);
}
