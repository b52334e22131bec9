/*
 * Answers the script engine's callbacks for all runs through the single object g_scriptSite. When
 * the engine meets the named item, GetItemInfo hands out m_item and, on request, its type
 * information from the program's own type library. OnScriptError builds one message from the
 * failing source line and the engine's description. The stack of run texts supplies that line when
 * the engine cannot, so each run must enter its text before parsing and leave it after the engine
 * is closed.
 */
#include "app/script_site_win32.h"

#include <vector>

#include "app/script_object.h"
#include "app/script_object_idl.h"
#include "foundation/platform_helpers_win32.h"
#include "framework/automation.h"
#include "framework/framework.h"

namespace {

constexpr wchar_t item_name[] = L"MyObject";

// The type information of "MyObject", from the type library the program
// carries as its resource 1.
HRESULT object_type_info(ITypeInfo** info)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means that the path was cut off, so it cannot be used to load the
    // library.
    if (length == 0 || length >= MAX_PATH)
        return TYPE_E_ELEMENTNOTFOUND;
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without registering it on the system.
    if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &library)))
        return TYPE_E_ELEMENTNOTFOUND;
    HRESULT hr = library->GetTypeInfoOfGuid(CLSID_MyScriptObject, info);
    library->Release();
    return SUCCEEDED(hr) ? S_OK : TYPE_E_ELEMENTNOTFOUND;
}

// The texts of the runs under way, innermost last: an error is always the
// innermost run's.
std::vector<const std::string*> run_texts;

}  // namespace

void script_site_enter_text(const std::string* text)
{
    // Only the pointer is kept, so the string must outlive the matching script_site_leave_text.
    run_texts.push_back(text);
}

void script_site_leave_text()
{
    if (!run_texts.empty())
        run_texts.pop_back();
}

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
    // Nothing is deleted at zero, because the site is a static object; the count only satisfies
    // COM.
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
    // The comparison ignores case because VBScript names do: "myobject" finds the item too.
    if (name == nullptr || _wcsicmp(name, item_name) != 0 || m_item == nullptr)
        return TYPE_E_ELEMENTNOTFOUND;
    // Type information comes first because it can fail; at that point no reference to m_item has
    // been taken that would have to be given back.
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
        text += ansi_from_wide(line, SysStringLen(line));
    } else {
        // Engines that do not keep the source give its position: the line
        // is then taken from the running script's own text.
        DWORD context = 0;
        ULONG number = 0;
        LONG column = 0;
        // The engine counts lines from 0, as script_source_line does: an error in the second line
        // has number 1 and needs no adjustment.
        if (SUCCEEDED(error->GetSourcePosition(&context, &number, &column)) && !run_texts.empty())
            text += script_source_line(*run_texts.back(), number);
    }
    SysFreeString(line);
    // What went wrong, when the engine says: the refusals of MyObject's
    // methods are known only by their text.
    EXCEPINFO exception{};
    if (SUCCEEDED(error->GetExceptionInfo(&exception))) {
        // An engine may put off filling in the texts until this callback is called, so it has to
        // run before the description is read.
        if (exception.pfnDeferredFillIn)
            exception.pfnDeferredFillIn(&exception);
        if (exception.bstrDescription && SysStringLen(exception.bstrDescription) > 0)
            text += "\nError: " + ansi_from_wide(exception.bstrDescription, SysStringLen(exception.bstrDescription));
        // The strings of a filled EXCEPINFO belong to the receiver, so they are freed here; null
        // ones are accepted.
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

