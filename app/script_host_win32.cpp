/*
 * Runs one VBScript text per call, from the busy check to the closing of the engine.
 * script_host_run enters the run on the run stack, points the shared site at the application's
 * automation object and calls run_engine, which creates the engine, gives it its site and named
 * item, parses the text and then connects it. Run entry and text pointer are set up outside
 * run_engine, so they stay in place until the engine is closed. A setup step that fails is shown
 * by CheckScriptHostStep and ends the run.
 */
#include "app/script_host_win32.h"

#include <cstdio>
#include <vector>

#include "app/orvick_app.h"
#include "app/orvick_doc.h"
#include "app/script_object_win32.h"
#include "app/script_site_win32.h"
#include "framework/automation.h"

namespace {

// {B54F3741-5B07-11CF-A4B0-00AA004A55E8}
const CLSID CLSID_VBScript = {0xb54f3741, 0x5b07, 0x11cf, {0xa4, 0xb0, 0x00, 0xaa, 0x00, 0x4a, 0x55, 0xe8}};
constexpr wchar_t item_name[] = L"MyObject";

// The interfaces of one run, given back at its end whatever happened.
struct script_engine_run {
    IActiveScript* engine = nullptr;
    IActiveScriptParse* parse = nullptr;
    BSTR text = nullptr;

    // Also runs on the early returns of run_engine, so members may still be null, which
    // SysFreeString accepts too. Close comes before Release because it makes the engine let go of
    // the site and the named item.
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
    explicit bound_run(const std::string& text) { script_site_enter_text(&text); }
    ~bound_run()
    {
        script_site_leave_text();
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
    // The engine asks the site for this name through GetItemInfo, so it must match the site's own
    // item_name.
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
    // Without an active document the run enters as 0, which begin does not check for being busy,
    // so such runs can nest.
    if (!script_runs().begin(document ? document->m_serial : 0)) {
        fw_message_box("A script is already running in this session.", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
        return;
    }
    // Made only after begin succeeded: its destructor calls end, which would otherwise take off
    // the entry of an outer run.
    bound_run bound(text);
    g_scriptSite.m_item = static_cast<IMyScriptObject*>(&g_application.m_script);
    run_engine(text);
}
