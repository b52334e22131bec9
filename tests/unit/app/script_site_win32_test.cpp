// The script site's answers as COM asks them, and the dispatch table the
// automation object is built on: names, argument counts, arguments passed
// by reference as VBScript passes its variables, and refusals with a text.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <string>

#include "app/script_site_win32.h"
#include "framework/automation.h"

namespace {

// An object that counts its references.
struct CountedObject : IUnknown {
    // Starts at one for the test's own reference. Release only counts and never deletes, so the
    // object can live on the stack.
    LONG count = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        // Refuses every interface, so the site can only hand this object out by calling AddRef on
        // the pointer it holds.
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--count); }
};

TEST(ScriptSite, AnswersAsComAsks)
{
    MyActiveScriptSite site;
    // Not null at first, to show that a refused query clears the caller's pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(site.QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(site.QueryInterface(IID_IActiveScriptSite, &out), S_OK);
    EXPECT_EQ(out, static_cast<IActiveScriptSite*>(&site));
    // The site's own reference plus the one just handed out. Each successful query is paired with
    // a Release, which keeps the count from reaching zero on this stack object.
    EXPECT_EQ(site.m_refCount, 2);
    site.Release();
    ASSERT_EQ(site.QueryInterface(IID_IUnknown, &out), S_OK);
    site.Release();
    LCID locale = 0;
    EXPECT_EQ(site.GetLCID(&locale), E_NOTIMPL);
    BSTR version = nullptr;
    EXPECT_EQ(site.GetDocVersionString(&version), E_NOTIMPL);
}

TEST(ScriptSite, HandsOutOnlyMyObject)
{
    CountedObject object;
    MyActiveScriptSite site;
    site.m_item = &object;
    // Both outputs start non-null, so the null checks prove that a refusal clears them.
    IUnknown* item = &object;
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);

    EXPECT_EQ(site.GetItemInfo(L"Other", SCRIPTINFO_IUNKNOWN, &item, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(info, nullptr);

    // The name matches regardless of case, and the type information pointer may be null when it is
    // not asked for.
    ASSERT_EQ(site.GetItemInfo(L"myobject", SCRIPTINFO_IUNKNOWN, &item, nullptr), S_OK);
    EXPECT_EQ(item, &object);
    EXPECT_EQ(object.count, 2);  // one reference for the engine
    // Gives back the engine's reference, so the later count of 1 shows that the refused request
    // took none.
    object.Release();

    // This program carries no type library: no type information, and no
    // half answer either.
    item = &object;
    EXPECT_EQ(site.GetItemInfo(L"MyObject", SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO, &item, &info),
              TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(object.count, 1);
    EXPECT_EQ(site.GetItemInfo(L"MyObject", SCRIPTINFO_IUNKNOWN, nullptr, nullptr), E_INVALIDARG);
}

FwDispatchTable sample_table()
{
    // Each entry gives a name, the id that Invoke takes, the exact argument count and the handler.
    return FwDispatchTable({
        {L"Join", 1, 2,
         [](DISPPARAMS* p, VARIANT* r, EXCEPINFO*) {
             // The helpers count arguments as the script writes them: 0 is the text, although the
             // caller stores it last, in args[1].
             std::wstring text;
             LONG number = 0;
             HRESULT hr = fw_dispatch_text(p, 0, &text);
             if (SUCCEEDED(hr))
                 hr = fw_dispatch_long(p, 1, &number);
             // Returns before the result is touched, so a failed conversion leaves no half-made
             // string.
             if (FAILED(hr))
                 return hr;
             r->vt = VT_BSTR;
             r->bstrVal = SysAllocString((text + std::to_wstring(number)).c_str());
             return S_OK;
         }},
        {L"Refuse", 2, 0,
         [](DISPPARAMS*, VARIANT*, EXCEPINFO* e) { return fw_dispatch_error(e, L"Sample", L"not today"); }},
    });
}

TEST(DispatchTable, NamesCountsArgumentsAndRefusals)
{
    FwDispatchTable table = sample_table();
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"JOIN");
    ASSERT_EQ(table.GetIDsOfNames(&name, 1, &id), S_OK);
    EXPECT_EQ(id, 1);
    name = const_cast<LPOLESTR>(L"Nothing");
    EXPECT_EQ(table.GetIDsOfNames(&name, 1, &id), DISP_E_UNKNOWNNAME);

    // Join "n=", x: arguments stand in reverse order; the variable x comes by
    // reference, as a short.
    VARIANT x;
    // The handler asks for a long, so this short is both followed through the reference and
    // widened.
    x.vt = VT_I2;
    x.iVal = 42;
    VARIANT args[2];
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &x;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(L"n=");
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result;
    ASSERT_EQ(table.Invoke(1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_STREQ(result.bstrVal, L"n=42");
    // The caller owns the returned string and must free it before the result is used again.
    VariantClear(&result);

    // The array still holds two arguments; only the count drops, and that alone gets the call
    // refused.
    params.cArgs = 1;
    EXPECT_EQ(table.Invoke(1, DISPATCH_METHOD, &params, &result, nullptr), DISP_E_BADPARAMCOUNT);
    params.cArgs = 2;
    // args[0] still points at x, so the same parameters now carry text that cannot become a
    // number.
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(L"not a number");
    EXPECT_EQ(table.Invoke(1, DISPATCH_METHOD, &params, &result, nullptr), DISP_E_TYPEMISMATCH);
    // Clearing a by-reference argument would not free what it points to, so x is cleared itself.
    VariantClear(&x);
    VariantClear(&args[1]);
    EXPECT_EQ(table.Invoke(1, DISPATCH_PROPERTYPUT, &params, &result, nullptr), DISP_E_MEMBERNOTFOUND);

    EXCEPINFO exception{};
    // Null parameters are accepted for an entry that takes no arguments.
    EXPECT_EQ(table.Invoke(2, DISPATCH_METHOD, nullptr, &result, &exception), DISP_E_EXCEPTION);
    EXPECT_STREQ(exception.bstrDescription, L"not today");
    // The strings in the exception record belong to the caller, who frees them.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
}

}  // namespace
