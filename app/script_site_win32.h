// The script site: what every run's VBScript engine asks of the program
// (the object behind "MyObject", the place to report errors).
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

// The text of the run that starts (its errors show their line from it) and
// the end of the innermost one.
void script_site_enter_text(const std::string* text);
void script_site_leave_text();
