// Automation glue: class factories registered with OLE while the program
// runs, and IDispatch by a table of method names.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <functional>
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
// DISPID. Names compare without regard to case.
class FwDispatchTable {
public:
    using Method = std::function<HRESULT(DISPPARAMS* params, VARIANT* result)>;
    struct Entry {
        const wchar_t* name;
        DISPID id;
        Method method;
    };
    explicit FwDispatchTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) const;

private:
    std::vector<Entry> entries_;
};
