#include "app/orvick_doc.h"

#include <map>

#include "session/session_engine.h"
#include "session/session_exchange_win32.h"

namespace {

// The documents that exist, by serial (UI thread only).
std::map<uint64_t, COrvickDoc*>& live_documents()
{
    static std::map<uint64_t, COrvickDoc*> documents;
    return documents;
}
uint64_t next_document_serial = 1;

// Waits for a session thread to end after it was told to. Messages that
// other threads send to this one are served meanwhile (a session thread may
// be inside such a call), but nothing posted is dispatched: the caller is in
// the middle of tearing a document down or restarting it. A thread that had
// passed its start gate but not yet made its window when it was told missed
// the message: it is told again once its window exists.
void wait_for_thread_end(HANDLE thread, const SessionExchange& exchange)
{
    exchange_window told = exchange.session_hwnd.load(std::memory_order_acquire);
    for (;;) {
        DWORD result = MsgWaitForMultipleObjects(1, &thread, FALSE, 100, QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0 || result == WAIT_FAILED)
            return;
        if (result == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        exchange_window window = exchange.session_hwnd.load(std::memory_order_acquire);
        if (window != nullptr && window != told) {
            PostMessageA(exchange_hwnd(window), WM_SESSION_VIEW_GONE, 0, 0);
            told = window;
        }
    }
}

}  // namespace

COrvickDoc::COrvickDoc() : m_serial(next_document_serial++)
{
    live_documents()[m_serial] = this;
    m_exchange.start_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_exchange.draw_done_event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    m_exchange.quit_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_exchange.started_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

COrvickDoc::~COrvickDoc()
{
    live_documents().erase(m_serial);
    // The block must outlive the thread that works on it.
    if (SessionThreadRunning()) {
        SetEvent(exchange_handle(m_exchange.quit_event));
        SetEvent(exchange_handle(m_exchange.start_event));
        exchange_post_to_session(m_exchange, WM_SESSION_VIEW_GONE, 0, 0);
        wait_for_thread_end(m_sessionThread, m_exchange);
    }
    if (m_sessionThread)
        CloseHandle(m_sessionThread);
    for (exchange_event event : {m_exchange.start_event, m_exchange.draw_done_event, m_exchange.quit_event,
                                 m_exchange.started_event}) {
        if (event)
            CloseHandle(exchange_handle(event));
    }
}

bool COrvickDoc::SessionThreadRunning() const
{
    return m_sessionThread != nullptr && WaitForSingleObject(m_sessionThread, 0) == WAIT_TIMEOUT;
}

void COrvickDoc::EndSessionThread()
{
    if (!SessionThreadRunning())
        return;
    SetEvent(exchange_handle(m_exchange.quit_event));
    exchange_post_to_session(m_exchange, WM_SESSION_VIEW_GONE, 0, 0);
    wait_for_thread_end(m_sessionThread, m_exchange);
}

void COrvickDoc::SetCommandLine(const char* command_line)
{
    session_exchange_set_command_line(m_exchange, command_line);
}

void StartSessionThread(COrvickDoc* document)
{
    if (document == nullptr || document->starting_)
        return;
    FwView* view = document->GetFirstView();
    if (view == nullptr)
        return;
    document->starting_ = true;
    SessionExchange& exchange = document->m_exchange;
    // Only one session thread ever works on a block.
    document->EndSessionThread();
    if (document->m_sessionThread) {
        CloseHandle(document->m_sessionThread);
        document->m_sessionThread = nullptr;
    }
    // The old thread's window is gone with it.
    exchange.session_hwnd.store(nullptr, std::memory_order_release);
    exchange.view_hwnd = view->m_hWnd;
    document->m_sessionThread = CreateThread(nullptr, 0, session_thread_main, &exchange, 0, nullptr);
    if (document->m_sessionThread) {
        SetEvent(exchange_handle(exchange.draw_done_event));
        ResetEvent(exchange_handle(exchange.quit_event));
        ResetEvent(exchange_handle(exchange.started_event));
        SetEvent(exchange_handle(exchange.start_event));
        // The user types into the session just started, not into the tree
        // or the dialog that started it.
        FwApp* app = fw_app();
        FwMdiChild* active = app && app->m_pMainWnd ? app->m_pMainWnd->MDIGetActive() : nullptr;
        if (active && active->m_pView == view)
            SetFocus(view->m_hWnd);
    }
    document->starting_ = false;
}

COrvickDoc* FindSessionDocument(uint64_t serial)
{
    auto found = live_documents().find(serial);
    return found == live_documents().end() ? nullptr : found->second;
}

COrvickDoc* GetActiveSessionDocument()
{
    FwApp* app = fw_app();
    if (app == nullptr || app->m_pMainWnd == nullptr)
        return nullptr;
    FwMdiChild* child = app->m_pMainWnd->MDIGetActive();
    if (child == nullptr || child->m_pView == nullptr)
        return nullptr;
    return dynamic_cast<COrvickDoc*>(child->m_pView->m_pDocument);
}

DWORD WINAPI session_thread_main(LPVOID parameter)
{
    auto* exchange = static_cast<SessionExchange*>(parameter);
    WaitForSingleObject(exchange_handle(exchange->start_event), INFINITE);
    if (WaitForSingleObject(exchange_handle(exchange->quit_event), 0) == WAIT_OBJECT_0) {
        SetEvent(exchange_handle(exchange->started_event));
        return 0;
    }
    ResetEvent(exchange_handle(exchange->draw_done_event));
    SetEvent(exchange_handle(exchange->draw_done_event));
    SetEvent(exchange_handle(exchange->started_event));
    session_engine_run(exchange->session_command_line, GetModuleHandleA(nullptr),
                       exchange_hwnd(exchange->view_hwnd), exchange);
    return 0;
}
