/*
 * Implements the automation object that scripts call by name. GetIDsOfNames and Invoke share one
 * dispatch table per kind of object; its entries read their arguments, pick the target document
 * and either change its exchange block or post to its session. Methods that wait pump messages on
 * the calling thread, so tabs can close, other scripts can start and the program can end in the
 * middle of a call. For that reason waits look documents up by serial, Invoke holds a reference
 * during the call, and a quit seen by a wait is remembered and refuses later calls.
 */
#include "app/script_object_win32.h"

#include <string>
#include <vector>

#include "app/orvick_app.h"
#include "app/orvick_doc.h"
#include "foundation/platform_helpers_win32.h"
#include "framework/automation.h"
#include "session/session_exchange_win32.h"

namespace {

constexpr wchar_t error_source[] = L"MyObject";
constexpr int32_t first_prompt_wait_ms = 10000;

// Set by pump_round when it meets WM_QUIT and not cleared again; Invoke and script_host_run refuse
// to start anything once it is true.
bool program_ending = false;

// The document a call of `object` works on: the one its script run is bound
// to (none once that document is gone), or the active one outside a run.
COrvickDoc* target_document(MyScriptObject::kind which)
{
    // A run bound to serial 0 gets null here, not the active document: a script started without a
    // session has no target until its NewConnection rebinds the run.
    if (which == MyScriptObject::kind::application) {
        if (std::optional<uint64_t> bound = script_runs().current())
            return *bound ? FindSessionDocument(*bound) : nullptr;
    }
    return GetActiveSessionDocument();
}

// Whether the document a run was bound to has gone (its tab was closed):
// a script that goes on with it is stopped, instead of failing in a loop
// that no longer waits.
bool bound_document_gone(MyScriptObject::kind which)
{
    if (which != MyScriptObject::kind::application)
        return false;
    std::optional<uint64_t> bound = script_runs().current();
    // Serial 0 does not count as gone. A run that never had a document is let through, and its
    // methods give their answers for a null document, such as -1 from Send_WaitFor.
    return bound && *bound && FindSessionDocument(*bound) == nullptr;
}

// One round of the wait: what is waiting for the user interface goes the
// way the message loop sends it (so keys typed meanwhile reach the
// session), then a sleep until the next message or the end of `ms`.
bool pump_round(int32_t ms)
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The message loop must still see it.
            PostQuitMessage(int(msg.wParam));
            program_ending = true;
            return false;
        }
        FwApp* app = fw_app();
        if (app == nullptr || !app->PreTranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // No handles are passed, so only queue input or the time limit ends the sleep. The clamp
    // matters because -1 cast to DWORD would be INFINITE.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(ms > 0 ? ms : 0), QS_ALLINPUT);
    // A message dispatched above can start another script whose own wait meets the quit; the flag
    // then ends this outer wait too.
    return !program_ending;
}

script_wait_ops wait_ops_for(COrvickDoc* document)
{
    // The lambdas keep the serial and not the pointer, because the document can be destroyed while
    // a round pumps. A null document becomes serial 0, for which exchange returns null, so the
    // waits fail at once.
    const uint64_t serial = document ? document->m_serial : 0;
    script_wait_ops ops;
    ops.exchange = [serial]() -> SessionExchange* {
        COrvickDoc* found = serial ? FindSessionDocument(serial) : nullptr;
        return found ? &found->m_exchange : nullptr;
    };
    ops.post = [](SessionExchange& exchange, uint32_t message) {
        return exchange_post_to_session(exchange, message, SCRIPT_MESSAGE_WPARAM, 0);
    };
    ops.pump = pump_round;
    ops.now_ms = [] { return uint64_t(GetTickCount64()); };
    return ops;
}

HRESULT set_long(VARIANT* result, LONG value)
{
    if (result) {
        result->vt = VT_I4;
        result->lVal = value;
    }
    return S_OK;
}

HRESULT set_text(VARIANT* result, const std::string& text)
{
    if (result) {
        result->vt = VT_BSTR;
        // The new BSTR passes to the caller with the VARIANT, and the caller frees it.
        result->bstrVal = fw_bstr_from_ansi(text);
    }
    return S_OK;
}

// The methods, in DISPID order.
HRESULT show_value(DISPPARAMS* params)
{
    std::wstring text;
    LONG value = 0;
    HRESULT hr = fw_dispatch_text(params, 0, &text);
    if (SUCCEEDED(hr))
        hr = fw_dispatch_long(params, 1, &value);
    if (FAILED(hr))
        return hr;
    fw_message_box((ansi_from_wide(text) + std::to_string(value)).c_str(), MB_OK | MB_SETFOREGROUND);
    return S_OK;
}

HRESULT gcd(DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception)
{
    LONG a = 0, b = 0;
    HRESULT hr = fw_dispatch_long(params, 0, &a);
    if (SUCCEEDED(hr))
        hr = fw_dispatch_long(params, 1, &b);
    if (FAILED(hr))
        return hr;
    // 12 and 18 give 6. -2147483648 and 0 give a magnitude of 2147483648, one more than a Long
    // holds, so the script gets an error instead of a wrapped number.
    std::optional<int32_t> divisor = script_gcd(a, b);
    if (!divisor)
        return fw_dispatch_error(exception, error_source, L"gcd: the result does not fit a Long");
    return set_long(result, *divisor);
}

HRESULT new_connection(MyScriptObject::kind which, DISPPARAMS* params, VARIANT* result)
{
    std::wstring command_line;
    HRESULT hr = fw_dispatch_text(params, 0, &command_line);
    if (FAILED(hr))
        return hr;
    g_application.OnNewSession();
    COrvickDoc* document = GetActiveSessionDocument();
    if (document == nullptr)
        return set_long(result, 0);
    // The number is used up even when no prompt appears and the script gets 0. The session stays
    // open in that case, and the run remains bound to it.
    const int number = g_application.m_nextSessionId++;
    std::string text = ansi_from_wide(command_line);
    if (text.size() > SESSION_COMMAND_LINE_SIZE - 2)
        text.resize(SESSION_COMMAND_LINE_SIZE - 2);
    document->SetCommandLine(text.c_str());
    // From here on the run works on the session it opened.
    if (which == MyScriptObject::kind::application && script_runs().current())
        script_runs().rebind(document->m_serial);
    // The command line is in place before the thread starts, and the run is already rebound before
    // the wait below pumps messages, so a script started meanwhile finds this document busy.
    StartSessionThread(document);
    // The document may be closed during this wait, so the pointer must not be used after it; the
    // result needs only the number.
    bool seen = script_wait_first_prompt(wait_ops_for(document), first_prompt_wait_ms);
    return set_long(result, seen ? number : 0);
}

HRESULT send_wait_for(MyScriptObject::kind which, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception)
{
    std::wstring text, prompts;
    LONG seconds = 0;
    HRESULT hr = fw_dispatch_text(params, 0, &text);
    if (SUCCEEDED(hr))
        hr = fw_dispatch_text(params, 1, &prompts);
    if (SUCCEEDED(hr))
        hr = fw_dispatch_long(params, 2, &seconds);
    if (FAILED(hr))
        return hr;
    script_error error;
    // Text "ls" with prompts "$,#" becomes "ls[prompt=$][prompt=#]". An empty line without an
    // error text means there was nothing to send, and the call then returns -1.
    std::string line = script_send_line(ansi_from_wide(text), ansi_from_wide(prompts), &error);
    // Widening char by char is enough here, since script_send_line builds its refusal from ASCII
    // text and digits only.
    if (!error.text.empty())
        return fw_dispatch_error(exception, error_source, std::wstring(error.text.begin(), error.text.end()));
    return set_long(result, script_send_and_wait(wait_ops_for(target_document(which)), line, seconds));
}

HRESULT set_default_timeout(MyScriptObject::kind which, DISPPARAMS* params, EXCEPINFO* exception)
{
    LONG seconds = 0;
    HRESULT hr = fw_dispatch_long(params, 0, &seconds);
    if (FAILED(hr))
        return hr;
    if (!script_timeout_in_range(seconds))
        return fw_dispatch_error(exception, error_source,
                                 L"SetDefaultTimeout: the time-out must be from " +
                                     std::to_wstring(SCRIPT_TIMEOUT_MIN) + L" to " +
                                     std::to_wstring(SCRIPT_TIMEOUT_MAX) + L" seconds");
    // Send_WaitFor falls back on this value when its own seconds are below 1: a default of 30
    // makes each of its waits last at most 30000 + 2000 ms. Without a document the call still
    // succeeds and changes nothing.
    if (COrvickDoc* document = target_document(which))
        document->m_exchange.default_timeout.store(seconds, std::memory_order_release);
    return S_OK;
}

HRESULT set_default_prompt(MyScriptObject::kind which, DISPPARAMS* params)
{
    std::wstring prompt;
    HRESULT hr = fw_dispatch_text(params, 0, &prompt);
    if (FAILED(hr))
        return hr;
    if (COrvickDoc* document = target_document(which)) {
        SessionExchange& exchange = document->m_exchange;
        session_exchange_replace_text(exchange, exchange.default_prompt, ansi_from_wide(prompt).c_str(), exchange_side::ui);
    }
    return S_OK;
}

HRESULT set_log_file(MyScriptObject::kind which, DISPPARAMS* params)
{
    std::wstring name;
    HRESULT hr = fw_dispatch_text(params, 0, &name);
    if (FAILED(hr))
        return hr;
    COrvickDoc* document = target_document(which);
    // An empty name keeps the log file name set earlier and posts nothing.
    if (name.empty() || document == nullptr)
        return S_OK;
    SessionExchange& exchange = document->m_exchange;
    // The name is stored before the message is posted, so that the block already holds it when the
    // session handles the message.
    session_exchange_replace_text(exchange, exchange.log_file_name, ansi_from_wide(name).c_str(), exchange_side::ui);
    exchange_post_to_session(exchange, WM_SCRIPT_SET_LOG, SCRIPT_MESSAGE_WPARAM, 0);
    return S_OK;
}

HRESULT switch_logging(MyScriptObject::kind which, UINT message, VARIANT* result)
{
    COrvickDoc* document = target_document(which);
    // 0 tells the script that there is no document or that no log file name was set. 1 means only
    // that the request was handed on, not that the session has acted on it.
    if (document == nullptr || document->m_exchange.log_file_name.load(std::memory_order_acquire) == nullptr)
        return set_long(result, 0);
    exchange_post_to_session(document->m_exchange, message, SCRIPT_MESSAGE_WPARAM, 0);
    return set_long(result, 1);
}

const FwDispatchTable& dispatch_table(MyScriptObject::kind which)
{
    using K = MyScriptObject::kind;
    auto make = [](K k) {
        // Each entry gives the name, the DISPID and the number of arguments. The DISPIDs are
        // relied on elsewhere: Invoke checks for a closed session from 5 upwards, and HelpAbout
        // calls entry 1, so renumbering must keep both in step.
        return FwDispatchTable({
            {L"HelpAbout", 1, 0,
             [](DISPPARAMS*, VARIANT*, EXCEPINFO*) {
                 fw_message_box("This is really my program!", MB_OK | MB_SETFOREGROUND);
                 return S_OK;
             }},
            {L"gcd", 2, 2, gcd},
            {L"ShowValue", 3, 2, [](DISPPARAMS* p, VARIANT*, EXCEPINFO*) { return show_value(p); }},
            {L"NewConnection", 4, 1, [k](DISPPARAMS* p, VARIANT* r, EXCEPINFO*) { return new_connection(k, p, r); }},
            {L"Send_WaitFor", 5, 3, [k](DISPPARAMS* p, VARIANT* r, EXCEPINFO* e) { return send_wait_for(k, p, r, e); }},
            {L"Get_Text", 6, 0,
             [k](DISPPARAMS*, VARIANT* r, EXCEPINFO*) {
                 return set_text(r, script_get_text(wait_ops_for(target_document(k))));
             }},
            {L"SetDefaultTimeout", 7, 1,
             [k](DISPPARAMS* p, VARIANT*, EXCEPINFO* e) { return set_default_timeout(k, p, e); }},
            {L"SetDefaultPrompt", 8, 1, [k](DISPPARAMS* p, VARIANT*, EXCEPINFO*) { return set_default_prompt(k, p); }},
            {L"SetLogFile", 9, 1, [k](DISPPARAMS* p, VARIANT*, EXCEPINFO*) { return set_log_file(k, p); }},
            {L"StartLogging", 10, 0,
             [k](DISPPARAMS*, VARIANT* r, EXCEPINFO*) { return switch_logging(k, WM_SCRIPT_LOG_ON, r); }},
            {L"StopLogging", 11, 0,
             [k](DISPPARAMS*, VARIANT* r, EXCEPINFO*) { return switch_logging(k, WM_SCRIPT_LOG_OFF, r); }},
        });
    };
    // The entries capture their kind, so each kind needs its own table; both are built on the
    // first call and kept.
    static const FwDispatchTable application_table = make(K::application);
    static const FwDispatchTable created_table = make(K::created);
    return which == K::application ? application_table : created_table;
}

}  // namespace

script_run_stack& script_runs()
{
    static script_run_stack runs;
    return runs;
}

bool script_program_ending()
{
    return program_ending;
}

MyScriptObject::MyScriptObject(kind which) : kind_(which) {}

HRESULT MyScriptObject::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IMyScriptObject)) {
        *object = static_cast<IMyScriptObject*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG MyScriptObject::AddRef()
{
    return ULONG(InterlockedIncrement(&references_));
}

ULONG MyScriptObject::Release()
{
    LONG left = InterlockedDecrement(&references_);
    // The application's own object is a member of the application.
    if (left == 0 && kind_ == kind::created)
        delete this;
    // Uses the local count, because the object may just have been deleted. A count below zero is
    // reported as 0 instead of wrapping to a huge ULONG.
    return ULONG(left > 0 ? left : 0);
}

HRESULT MyScriptObject::GetTypeInfoCount(UINT* count)
{
    // A count of 0 tells clients that the object offers no type information itself; script engines
    // get it from the site's GetItemInfo.
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT MyScriptObject::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info == nullptr)
        return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT MyScriptObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    // Must use the same table as Invoke, since the ids handed out here come back there.
    return dispatch_table(kind_).GetIDsOfNames(names, count, ids);
}

HRESULT MyScriptObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, UINT*)
{
    if (program_ending)
        return fw_dispatch_error(exception, error_source, L"The program is ending");
    // The methods from Send_WaitFor on act on the run's session.
    if (id >= 5 && bound_document_gone(kind_))
        return fw_dispatch_error(exception, error_source, L"The session of this script has been closed");
    // The call may pump messages that release the last other reference.
    AddRef();
    HRESULT hr = dispatch_table(kind_).Invoke(id, flags, params, result, exception);
    Release();
    return hr;
}

HRESULT MyScriptObject::HelpAbout()
{
    // Goes through the table so that a call by vtable and a call by name show the same message.
    dispatch_table(kind_).Invoke(1, DISPATCH_METHOD, nullptr, nullptr, nullptr);
    return S_FALSE;
}

HRESULT script_object_create(REFIID iid, void** object)
{
    auto* made = new MyScriptObject(MyScriptObject::kind::created);
    // The object starts with one reference. On success the count goes 1, 2 and back to 1, which is
    // the caller's. For an unsupported interface Release takes it from 1 to 0 and the object is
    // freed here.
    HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
}
