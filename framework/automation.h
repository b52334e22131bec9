// Automation glue: class factories registered with OLE while the program
// runs, and IDispatch by a table of method names.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <vector>

// Makes instances of one automation class for other programs. Made as a
// static object; fw_register_class_factories hands every one to OLE.
class FwClassFactory : public IClassFactory {
public:
    using Creator = std::function<HRESULT(REFIID iid, void** object)>;
    FwClassFactory(const CLSID& clsid, Creator creator);
    ~FwClassFactory();

    // The creator may be installed after the factory is made, by the code that owns the class.
    void SetCreator(Creator creator) { creator_ = std::move(creator); }
    bool Register();
    void Revoke();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }   // static lifetime
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    CLSID clsid_;
    Creator creator_;
    DWORD cookie_ = 0;
};

// Registers (multiple use) and revokes every factory made so far.
bool fw_register_class_factories();
void fw_revoke_class_factories();

// The late-bound half of a dispatch interface: names to DISPIDs and calls by
// DISPID. Names compare without regard to case; a method is called as a
// method or as a property read, with exactly its number of arguments.
class FwDispatchTable {
public:
    // `exception` may be null (the caller wants no details).
    using Method = std::function<HRESULT(DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception)>;
    struct Entry {
        const wchar_t* name;
        DISPID id;
        UINT arguments;
        Method method;
    };
    explicit FwDispatchTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception) const;

private:
    std::vector<Entry> entries_;
};

// Argument `index` of a call (0 the first as the caller wrote it), converted
// (by reference or by value) to a 32-bit number or a text.
HRESULT fw_dispatch_long(const DISPPARAMS* params, UINT index, LONG* value);
HRESULT fw_dispatch_text(const DISPPARAMS* params, UINT index, std::wstring* value);
// Fills `exception` with an error text of `source` and returns
// DISP_E_EXCEPTION: the caller's script shows it as a run-time error.
HRESULT fw_dispatch_error(EXCEPINFO* exception, const wchar_t* source, const std::wstring& text);

// A script's string from the program's 8-bit text in the system code page
// (the other way: ansi_from_wide, foundation/platform_helpers_win32.h).
BSTR fw_bstr_from_ansi(const std::string& text);
