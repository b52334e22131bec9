// The taskbar jump list through the shell's COM classes. Where the shell has
// no destination list (older systems, or a Windows layer without it), every
// call fails quietly and the recent list in the registry is kept all the same.
#include <windows.h>
#include <objbase.h>
#include <objectarray.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/misc.h"
#include "foundation/config/registry_store.h"
#include "session/help.h"
#include "session/jumplist.h"

namespace {

// The title property of a link ({F29F85E0-4FF9-1068-AB91-08002B27B3D9}, 2).
const PROPERTYKEY title_key = {{0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}}, 2};

const char* const tools[] = {"Sorvane.exe", "Kevragen.exe"};

const std::string& executable()
{
    // Asked for once per process and shared by all links; an empty answer is kept too.
    static const std::string path = program_file_path();
    return path;
}

bool windows7_or_later()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return false;
    // Windows 7 is version 6.1, so 6.0 fails while 6.1, 6.2 and 10.0 pass.
    return info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 1);
}

// Owns one COM reference and releases it at the end of the scope, which covers the early returns
// below. Pass it by reference: a copy would release the same object twice.
template <typename T>
struct com_ptr {
    T* p = nullptr;
    ~com_ptr()
    {
        if (p)
            p->Release();
    }
    // For calls that return an interface through a pointer. It does not release a pointer already
    // held, so use it only while p is still null.
    T** out() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The link of a tool beside the program; none when the tool is not there.
bool tool_link(const char* tool, jumplist_link* link)
{
    const std::string& exe = executable();
    size_t cut = exe.find_last_of("\\:");
    link->path = (cut == std::string::npos ? std::string() : exe.substr(0, cut + 1)) + tool;
    if (!file_readable(link->path))
        return false;
    link->description = link->title = jumplist_tool_title(tool);
    return true;
}

// The link of a saved session; none when the session is gone.
bool session_link(const std::string& session, jumplist_link* link)
{
    if (!store_session_exists(session))
        return false;
    link->path = executable();
    // The session travels as one argument, "@" and its name, to the same executable.
    link->arguments = "@" + session;
    link->description = jumplist_session_description(session);
    link->title = session;
    return true;
}

jumplist_contents contents_for(int32_t slots, const std::vector<std::string>& removed)
{
    jumplist_contents contents;
    char* multi = store_recent_list();
    // The names are copied into strings here, which is why the raw list can be freed before they
    // are used.
    std::vector<std::string> recent = jumplist_split_list(multi);
    checked_free(multi);
    for (const std::string& name : jumplist_pick_sessions(recent, slots, removed, store_session_exists)) {
        jumplist_link link;
        // The session is looked up again after the pick; one that vanished in between is left out,
        // and its slot is not given to another.
        if (session_link(name, &link))
            contents.sessions.push_back(link);
    }
    for (const char* tool : tools) {
        jumplist_link link;
        if (tool_link(tool, &link))
            contents.tasks.push_back(link);
    }
    return contents;
}

// One shell link (the caller releases it), or null.
IShellLinkA* make_link(const jumplist_link& item)
{
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))))
        return nullptr;
    link->SetPath(item.path.c_str());
    link->SetArguments(item.arguments.c_str());
    link->SetDescription(item.description.c_str());
    link->SetIconLocation(item.path.c_str(), 0);
    com_ptr<IPropertyStore> store;
    // The title is not part of IShellLink, so it goes through the link's property store. If that
    // interface is refused, the link is still returned, without a title.
    if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.out())))) {
        PROPVARIANT value;
        PropVariantInit(&value);
        value.vt = VT_LPSTR;
        // PROPVARIANT has no const string, hence the cast. The text still belongs to `item`, so
        // the value must not be passed to PropVariantClear, which would try to free it.
        value.pszVal = const_cast<char*>(item.title.c_str());
        store->SetValue(title_key, value);
        // SetValue alone is not enough: the property store saves the title into the link only on
        // Commit.
        store->Commit();
    }
    return link;
}

// Reads back the descriptions of links the user removed, for jumplist_pick_sessions to compare. A
// null array or a failed count gives an empty list, and an entry that cannot be read is skipped.
std::vector<std::string> removed_descriptions(IObjectArray* removed)
{
    std::vector<std::string> out;
    UINT count = 0;
    if (!removed || FAILED(removed->GetCount(&count)))
        return out;
    for (UINT i = 0; i < count; i++) {
        com_ptr<IShellLinkA> link;
        if (FAILED(removed->GetAt(i, IID_IShellLinkA, reinterpret_cast<void**>(link.out()))))
            continue;
        char text[2048] = {};
        if (SUCCEEDED(link->GetDescription(text, sizeof text - 1)))
            out.emplace_back(text);
    }
    return out;
}

// A link that cannot be made is skipped without spoiling the result; a link the collection refuses
// makes it false, though the remaining links are still tried.
bool add_links(IObjectCollection* collection, const std::vector<jumplist_link>& items)
{
    bool ok = true;
    for (const jumplist_link& item : items) {
        IShellLinkA* link = make_link(item);
        if (!link)
            continue;
        if (FAILED(collection->AddObject(link)))
            ok = false;
        // The collection holds its own reference, so the one from make_link is given up whether or
        // not the add succeeded.
        link->Release();
    }
    return ok;
}

bool make_collection(com_ptr<IObjectCollection>& collection)
{
    return SUCCEEDED(CoCreateInstance(CLSID_EnumerableObjectCollection, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IObjectCollection, reinterpret_cast<void**>(collection.out())));
}

void store_add(const char* name)
{
    jumplist_add_session(name);
}
void store_remove(const char* name)
{
    jumplist_remove_session(name);
}
void store_clear()
{
    jumplist_clear();
}
// The way in from the registry store: its hook calls the jumplist_ function, which updates the
// recent list and then rebuilds or clears the shell's list.
const store_jumplist_hooks hooks = {store_add, store_remove, store_clear};

// Runs one list-building transaction: BeginList opens it, and from then on each path ends in
// CommitList or AbortList. Failures are not reported to the caller.
void shell_rebuild(jumplist_contents (*contents_of)(int32_t slots, const std::vector<std::string>& removed))
{
    com_ptr<ICustomDestinationList> list;
    if (FAILED(CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER, IID_ICustomDestinationList,
                                reinterpret_cast<void**>(list.out()))))
        return;
    UINT slots = 0;
    com_ptr<IObjectArray> removed;
    if (FAILED(list->BeginList(&slots, IID_IObjectArray, reinterpret_cast<void**>(removed.out()))))
        return;
    bool ok = true;
    com_ptr<IObjectCollection> sessions, tasks, empty;
    if (!make_collection(sessions) || !make_collection(tasks) || !make_collection(empty)) {
        list->AbortList();
        return;
    }
    // The contents can be worked out only now, as BeginList supplies both the slot count and the
    // removed links. Offering a removed link again would make the shell refuse the category.
    const jumplist_contents contents = contents_of(int32_t(slots), removed_descriptions(removed.p));
    // add_links stands to the left of && so that it runs whatever `ok` is; the steps written `ok
    // && ...` are skipped after the first failure.
    ok = add_links(sessions.p, contents.sessions) && ok;
    com_ptr<IObjectArray> array;
    ok = ok && SUCCEEDED(sessions->QueryInterface(IID_IObjectArray, reinterpret_cast<void**>(array.out())));
    ok = ok && SUCCEEDED(list->AppendCategory(L"Recent Sessions", array.p));
    ok = add_links(tasks.p, contents.tasks) && ok;
    com_ptr<IObjectArray> task_array, empty_array;
    ok = ok && SUCCEEDED(tasks->QueryInterface(IID_IObjectArray, reinterpret_cast<void**>(task_array.out())));
    ok = ok && SUCCEEDED(list->AddUserTasks(task_array.p));
    ok = ok && SUCCEEDED(empty->QueryInterface(IID_IObjectArray, reinterpret_cast<void**>(empty_array.out())));
    ok = ok && SUCCEEDED(list->AddUserTasks(empty_array.p));
    // AbortList drops the unfinished list, and the one committed earlier stays on the taskbar.
    if (!ok || FAILED(list->CommitList()))
        list->AbortList();
}

void shell_clear()
{
    com_ptr<ICustomDestinationList> list;
    if (FAILED(CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER, IID_ICustomDestinationList,
                                reinterpret_cast<void**>(list.out()))))
        return;
    // Null stands for a program that sets no application ID of its own.
    list->DeleteList(nullptr);
}

const jumplist_shell destination_list = {shell_rebuild, shell_clear};
std::atomic<const jumplist_shell*> installed_shell{nullptr};

const jumplist_shell& shell()
{
    const jumplist_shell* installed = installed_shell.load();
    return installed ? *installed : destination_list;
}

}  // namespace

void jumplist_install_shell(const jumplist_shell* replacement)
{
    // Only the pointer is kept, so the replacement must outlive its use; null brings back
    // destination_list.
    installed_shell.store(replacement);
}

void jumplist_rebuild()
{
    // Passed as a function, not as finished contents, because the shell calls it once the slots
    // and removed links are known.
    shell().rebuild(contents_for);
}

void jumplist_clear()
{
    shell().clear();
}

void jumplist_add_session(const char* name)
{
    // Before Windows 7 there is no jump list, so only the stored recent list changes.
    if (!windows7_or_later()) {
        store_recent_add(name);
        return;
    }
    // Zero from the store leads to a rebuild from the updated recent list; with any other result
    // the jump list is deleted instead of being left with its old links.
    if (store_recent_add(name) == 0)
        jumplist_rebuild();
    else
        jumplist_clear();
}

void jumplist_remove_session(const char* name)
{
    if (!windows7_or_later()) {
        store_recent_remove(name);
        return;
    }
    if (store_recent_remove(name) == 0)
        jumplist_rebuild();
    else
        jumplist_clear();
}

void jumplist_install()
{
    store_install_jumplist_hooks(&hooks);
}
