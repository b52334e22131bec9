#include <initguid.h>

#include "app/script_host_win32.h"

#include <cstdio>
#include <vector>

#include "app/orvick_app.h"
#include "app/orvick_doc.h"
#include "app/script_object_win32.h"
#include "framework/automation.h"

namespace {

// {B54F3741-5B07-11CF-A4B0-00AA004A55E8}
const CLSID CLSID_VBScript = {0xb54f3741, 0x5b07, 0x11cf, {0xa4, 0xb0, 0x00, 0xaa, 0x00, 0x4a, 0x55, 0xe8}};
constexpr wchar_t item_name[] = L"MyObject";

std::string to_ansi(BSTR text)
{
    return fw_ansi_from_wide(text, text ? SysStringLen(text) : 0);
}

// The type information of "MyObject", from the type library the program
// carries as its resource 1.
HRESULT object_type_info(ITypeInfo** info)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TYPE_E_ELEMENTNOTFOUND;
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &library)))
        return TYPE_E_ELEMENTNOTFOUND;
    HRESULT hr = library->GetTypeInfoOfGuid(CLSID_MyScriptObject, info);
    library->Release();
    return SUCCEEDED(hr) ? S_OK : TYPE_E_ELEMENTNOTFOUND;
}

// The texts of the runs under way, innermost last: an error is always the
// innermost run's.
std::vector<const std::string*> run_texts;

// Line `number` (from 0) of `text`, without its line end.
std::string source_line(const std::string& text, ULONG number)
{
    size_t start = 0;
    for (ULONG i = 0; i < number; i++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The interfaces of one run, given back at its end whatever happened.
struct script_engine_run {
    IActiveScript* engine = nullptr;
    IActiveScriptParse* parse = nullptr;
    BSTR text = nullptr;

    ~script_engine_run()
    {
        if (parse)
            parse->Release();
        if (engine) {
            engine->Close();
            engine->Release();
        }
        SysFreeString(text);
    }
};

// The run stack's entry of one run, taken off at its end.
struct bound_run {
    explicit bound_run(const std::string& text) { run_texts.push_back(&text); }
    ~bound_run()
    {
        run_texts.pop_back();
        script_runs().end();
    }
};

void run_engine(const std::string& text)
{
    script_engine_run run;
    COrvickApp& app = g_application;
    if (!app.CheckScriptHostStep(CoCreateInstance(CLSID_VBScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                                  reinterpret_cast<void**>(&run.engine)),
                                 "CoCreateInstance() for CLSID_VBScript"))
        return;
    if (!app.CheckScriptHostStep(
            run.engine->QueryInterface(IID_IActiveScriptParse, reinterpret_cast<void**>(&run.parse)),
            "QueryInterface() for IID_IActiveScriptParse"))
        return;
    if (!app.CheckScriptHostStep(run.engine->SetScriptSite(&g_scriptSite), "IActiveScript::SetScriptSite()"))
        return;
    if (!app.CheckScriptHostStep(run.parse->InitNew(), "IActiveScriptParse::InitNew()"))
        return;
    if (!app.CheckScriptHostStep(run.engine->AddNamedItem(item_name, SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE),
                                 "IActiveScript::AddNamedItem()"))
        return;
    run.text = fw_bstr_from_ansi(text);
    EXCEPINFO exception{};
    // A script that does not parse was reported through OnScriptError and
    // does not run.
    HRESULT parsed = run.parse->ParseScriptText(run.text, item_name, nullptr, nullptr, 0, 0, 0, nullptr, &exception);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (FAILED(parsed))
        return;
    // The script's global code runs inside this call.
    run.engine->SetScriptState(SCRIPTSTATE_CONNECTED);
}

}  // namespace

MyActiveScriptSite g_scriptSite;

HRESULT MyActiveScriptSite::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IActiveScriptSite)) {
        *object = static_cast<IActiveScriptSite*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG MyActiveScriptSite::AddRef()
{
    return ULONG(InterlockedIncrement(&m_refCount));
}

ULONG MyActiveScriptSite::Release()
{
    return ULONG(InterlockedDecrement(&m_refCount));
}

HRESULT MyActiveScriptSite::GetLCID(LCID*)
{
    return E_NOTIMPL;  // the engine's own locale
}

HRESULT MyActiveScriptSite::GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info)
{
    if (item)
        *item = nullptr;
    if (info)
        *info = nullptr;
    if (((mask & SCRIPTINFO_IUNKNOWN) && item == nullptr) || ((mask & SCRIPTINFO_ITYPEINFO) && info == nullptr))
        return E_INVALIDARG;
    if (name == nullptr || _wcsicmp(name, item_name) != 0 || m_item == nullptr)
        return TYPE_E_ELEMENTNOTFOUND;
    if (mask & SCRIPTINFO_ITYPEINFO) {
        HRESULT hr = object_type_info(info);
        if (FAILED(hr))
            return hr;
    }
    if (mask & SCRIPTINFO_IUNKNOWN) {
        *item = m_item;
        m_item->AddRef();
    }
    return S_OK;
}

HRESULT MyActiveScriptSite::GetDocVersionString(BSTR*)
{
    return E_NOTIMPL;
}

HRESULT MyActiveScriptSite::OnScriptTerminate(const VARIANT*, const EXCEPINFO*)
{
    return S_OK;
}

HRESULT MyActiveScriptSite::OnStateChange(SCRIPTSTATE)
{
    return S_OK;
}

HRESULT MyActiveScriptSite::OnScriptError(IActiveScriptError* error)
{
    if (error == nullptr)
        return E_POINTER;
    BSTR line = nullptr;
    std::string text = "IActiveScriptSite::OnScriptError()\nLine: ";
    if (SUCCEEDED(error->GetSourceLineText(&line)) && line) {
        text += to_ansi(line);
    } else {
        // Engines that do not keep the source give its position: the line
        // is then taken from the running script's own text.
        DWORD context = 0;
        ULONG number = 0;
        LONG column = 0;
        if (SUCCEEDED(error->GetSourcePosition(&context, &number, &column)) && !run_texts.empty())
            text += source_line(*run_texts.back(), number);
    }
    SysFreeString(line);
    // What went wrong, when the engine says: the refusals of MyObject's
    // methods are known only by their text.
    EXCEPINFO exception{};
    if (SUCCEEDED(error->GetExceptionInfo(&exception))) {
        if (exception.pfnDeferredFillIn)
            exception.pfnDeferredFillIn(&exception);
        if (exception.bstrDescription && SysStringLen(exception.bstrDescription) > 0)
            text += "\nError: " + to_ansi(exception.bstrDescription);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
    fw_message_box(text.c_str(), MB_OK | MB_SETFOREGROUND);
    return S_OK;
}

HRESULT MyActiveScriptSite::OnEnterScript()
{
    return S_OK;
}

HRESULT MyActiveScriptSite::OnLeaveScript()
{
    return S_OK;
}

bool COrvickApp::CheckScriptHostStep(HRESULT result, const char* step)
{
    if (SUCCEEDED(result))
        return true;
    char text[256];
    std::snprintf(text, sizeof text, "Error: 0x%08lx (%s)", static_cast<unsigned long>(result), step);
    fw_message_box(text, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return false;
}

void script_host_run(const std::string& text)
{
    if (script_program_ending())
        return;
    COrvickDoc* document = GetActiveSessionDocument();
    if (!script_runs().begin(document ? document->m_serial : 0)) {
        fw_message_box("A script is already running in this session.", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
        return;
    }
    bound_run bound(text);
    g_scriptSite.m_item = static_cast<IMyScriptObject*>(&g_application.m_script);
    run_engine(text);
}
