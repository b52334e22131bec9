// The script host: VBScript programs run on the user-interface thread
// through the Active Scripting interfaces, one new engine per run, with the
// application's automation object as the global name "MyObject".
#pragma once

#include <windows.h>
#include <activscp.h>

#include <string>

// The one site every run's engine talks to. A static object: its count is
// kept as COM asks, but it is never deleted.
class MyActiveScriptSite : public IActiveScriptSite {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetLCID(LCID* locale) override;
    HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR* version) override;
    HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT* result, const EXCEPINFO* exception) override;
    HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE state) override;
    HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override;
    HRESULT STDMETHODCALLTYPE OnEnterScript() override;
    HRESULT STDMETHODCALLTYPE OnLeaveScript() override;

    LONG m_refCount = 1;
    // The object handed out for "MyObject" (no reference held for it here:
    // it lives as long as the application).
    IUnknown* m_item = nullptr;
};

extern MyActiveScriptSite g_scriptSite;

// Runs `text` (8-bit text of the system code page) as a VBScript program to
// its end. A run starts bound to the active session document; a second run
// on the same document while one waits is refused with a message.
void script_host_run(const std::string& text);
