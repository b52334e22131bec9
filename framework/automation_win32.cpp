/*
 * Class factories put themselves on a shared list when constructed, and two free functions walk
 * that list to register or revoke them with OLE. CreateInstance passes a client's request to the
 * creator the factory holds. Late-bound calls take two steps through a dispatch table: a name
 * becomes an id, then the id selects the method to run. The remaining helpers convert arguments,
 * error details and strings for such methods.
 */
#include "framework/automation.h"

#include <algorithm>
#include <cwchar>

namespace {

// Built on first use, so static factories in other source files can join in any order of
// initialization. The list is finished before the first static factory is, so it outlives them and
// their destructors can still use it.
std::vector<FwClassFactory*>& factories()
{
    static std::vector<FwClassFactory*> list;
    return list;
}

}  // namespace

FwClassFactory::FwClassFactory(const CLSID& clsid, Creator creator) : clsid_(clsid), creator_(std::move(creator))
{
    factories().push_back(this);
}

FwClassFactory::~FwClassFactory()
{
    auto& list = factories();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool FwClassFactory::Register()
{
    // A zero cookie means not registered. A repeated call reports true without registering again;
    // a factory without a creator reports false.
    if (cookie_ != 0 || !creator_)
        return cookie_ != 0;
    return SUCCEEDED(CoRegisterClassObject(clsid_, this, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_));
}

void FwClassFactory::Revoke()
{
    if (cookie_ != 0) {
        CoRevokeClassObject(cookie_);
        // Zeroing the cookie makes a second Revoke do nothing and lets Register work again.
        cookie_ = 0;
    }
}

HRESULT FwClassFactory::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT FwClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    if (!creator_)
        return E_NOINTERFACE;
    return creator_(iid, object);
}

HRESULT FwClassFactory::LockServer(BOOL lock)
{
    return CoLockObjectExternal(static_cast<IClassFactory*>(this), lock, TRUE);
}

bool fw_register_class_factories()
{
    bool all = true;
    // Register stands first in the condition, so one failure does not keep the later factories
    // from being tried.
    for (FwClassFactory* factory : factories())
        all = factory->Register() && all;
    return all;
}

void fw_revoke_class_factories()
{
    for (FwClassFactory* factory : factories())
        factory->Revoke();
}

HRESULT FwDispatchTable::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const
{
    if (names == nullptr || ids == nullptr)
        return E_POINTER;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; i++) {
        ids[i] = DISPID_UNKNOWN;
        // Only the method name (entry 0) is looked up; named arguments are
        // not offered.
        if (i == 0 && names[0]) {
            // The scan does not stop at a match: of several entries with the same name the last
            // one's id stands, whereas Invoke runs the first entry with a given id.
            for (const Entry& entry : entries_) {
                if (_wcsicmp(entry.name, names[0]) == 0)
                    ids[0] = entry.id;
            }
        }
        if (ids[i] == DISPID_UNKNOWN)
            result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

HRESULT FwDispatchTable::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception) const
{
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
        return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{};
    if (params == nullptr)
        params = &none;
    for (const Entry& entry : entries_) {
        if (entry.id != id)
            continue;
        if (params->cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;
        if (params->cArgs != entry.arguments)
            return DISP_E_BADPARAMCOUNT;
        if (result)
            VariantInit(result);
        return entry.method(params, result, exception);
    }
    return DISP_E_MEMBERNOTFOUND;
}

namespace {

// The arguments stand in reverse order.
HRESULT argument_as(const DISPPARAMS* params, UINT index, VARTYPE type, VARIANT* out)
{
    // This check also keeps the subtraction below from wrapping. With three arguments, index 0
    // reads rgvarg[2] and index 2 reads rgvarg[0].
    if (params == nullptr || index >= params->cArgs)
        return DISP_E_BADPARAMCOUNT;
    VariantInit(out);
    return VariantChangeType(out, &params->rgvarg[params->cArgs - 1 - index], 0, type);
}

}  // namespace

HRESULT fw_dispatch_long(const DISPPARAMS* params, UINT index, LONG* value)
{
    VARIANT converted;
    HRESULT hr = argument_as(params, index, VT_I4, &converted);
    // An index out of range also ends up as a type mismatch; only overflow, such as 3000000000 for
    // a LONG, keeps its own code.
    if (FAILED(hr))
        return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    *value = converted.lVal;
    return S_OK;
}

HRESULT fw_dispatch_text(const DISPPARAMS* params, UINT index, std::wstring* value)
{
    VARIANT converted;
    HRESULT hr = argument_as(params, index, VT_BSTR, &converted);
    if (FAILED(hr))
        return DISP_E_TYPEMISMATCH;
    // The length is the BSTR's own, so embedded null characters survive.
    value->assign(converted.bstrVal ? converted.bstrVal : L"", converted.bstrVal ? SysStringLen(converted.bstrVal) : 0);
    VariantClear(&converted);
    return S_OK;
}

HRESULT fw_dispatch_error(EXCEPINFO* exception, const wchar_t* source, const std::wstring& text)
{
    if (exception) {
        *exception = EXCEPINFO{};
        exception->bstrSource = SysAllocString(source);
        exception->bstrDescription = SysAllocStringLen(text.data(), UINT(text.size()));
        exception->scode = E_INVALIDARG;
    }
    return DISP_E_EXCEPTION;
}

BSTR fw_bstr_from_ansi(const std::string& text)
{
    // The first conversion only measures. Empty text, or text too long for an int length, leaves n
    // at 0 and gives an empty BSTR; null means the allocation failed.
    int n = text.empty() || text.size() > size_t(INT32_MAX)
                ? 0
                : MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, UINT(n > 0 ? n : 0));
    if (out && n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out, n);
    return out;
}
