#include "tests/e2e/session_harness_common_win32.h"

#include "session/session_engine.h"

namespace {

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
    exchange.draw_done_event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    exchange.quit_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    exchange.started_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    *view = CreateWindowExA(0, view_class, "view", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 600, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(*view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    RECT client;
    GetClientRect(*view, &client);
    exchange.view_width.store(client.right);
    exchange.view_height.store(client.bottom);
    exchange.view_hwnd = *view;
    session_exchange_set_command_line(exchange, command_line.c_str());
    *thread = CreateThread(nullptr, 0, session_thread, &exchange, 0, nullptr);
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
        if (done())
            return true;
        if (GetTickCount() - start > timeout_ms)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, poll_ms, QS_ALLINPUT);
    }
}
