// The automation object "MyObject": the methods scripts call to drive the
// sessions, reached by name through IDispatch (the type library's dual
// interface carries HelpAbout only).
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>

#include "app/script_object.h"
#include "app/script_object_idl.h"

class COrvickDoc;

class MyScriptObject : public IMyScriptObject {
public:
    // The application's own object lives as long as the application and
    // follows the script runs; one made for another program is freed at
    // its last release and acts on the active session.
    enum class kind { application, created };
    explicit MyScriptObject(kind which);
    virtual ~MyScriptObject() = default;
    MyScriptObject(const MyScriptObject&) = delete;
    MyScriptObject& operator=(const MyScriptObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* bad_argument) override;
    HRESULT STDMETHODCALLTYPE HelpAbout() override;

private:
    kind kind_;
    LONG references_ = 1;
};

// The class factory's creator of "Fennick.shell" objects.
HRESULT script_object_create(REFIID iid, void** object);

// The script runs on this thread and the documents they are bound to.
script_run_stack& script_runs();
// True once a wait saw the program's end: the methods then refuse to go on,
// so that a script cannot keep the ending program in its loop.
bool script_program_ending();
