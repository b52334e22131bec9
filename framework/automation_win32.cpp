#include "framework/automation.h"

#include <algorithm>
#include <cwchar>

namespace {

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
    if (cookie_ != 0 || !creator_)
        return cookie_ != 0;
    return SUCCEEDED(CoRegisterClassObject(clsid_, this, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_));
}

void FwClassFactory::Revoke()
{
    if (cookie_ != 0) {
        CoRevokeClassObject(cookie_);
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

HRESULT FwDispatchTable::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) const
{
    if (!(flags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{};
    for (const Entry& entry : entries_) {
        if (entry.id == id)
            return entry.method(params ? params : &none, result);
    }
    return DISP_E_MEMBERNOTFOUND;
}
