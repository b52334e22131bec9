/*
 * Runs the docked pane that lists saved sessions and scripts in one tree. The tree is rebuilt
 * whole from the two name lists in g_application, so a handler that changes the store rebuilds the
 * list first and then calls FillSessionTree. Commands arrive as WM_COMMAND, are routed to the
 * handlers registered in the constructor, and mostly act on the selected item, whose kind is
 * looked up by handle. A registry notification sets an event that a timer polls, which brings in
 * changes made elsewhere. OnCreate must make both child windows before it styles, fills and lays
 * them out.
 */
#include "app/file_view.h"

#include <commctrl.h>

#include <cstdint>

#include "app/main_frame.h"
#include "app/new_connection_dlg.h"
#include "app/orvick_app.h"
#include "app/orvick_doc.h"
#include "app/script_editor.h"
#include "app/script_file.h"
#include "foundation/config/registry_store.h"
#include "framework/context_menu.h"
#include "framework/toolbars.h"
#include "resources/resource.h"

namespace {

const int TREE_ID = 4;
const int TOOLBAR_ID = 169;
const char no_selection[] = "There is no selected item";
const COLORREF transparent_colour = RGB(255, 0, 255);
// How often the pane looks whether a saved session or script came or went.
const UINT STORE_WATCH_TIMER = 1;
const UINT STORE_WATCH_MS = 500;

CFileView* g_fileView = nullptr;

// Passes each message to the tree's former procedure first and acts afterwards, so the tip is
// raised after the tree has done its own work on TTN_SHOW. The tip is neither moved, resized nor
// activated, just put at the top of the window order.
LRESULT CALLBACK view_tree_proc(HWND tree, UINT msg, WPARAM wparam, LPARAM lparam)
{
    auto original = reinterpret_cast<WNDPROC>(GetPropA(tree, "FwTreeProc"));
    LRESULT result = CallWindowProcA(original, tree, msg, wparam, lparam);
    if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lparam)->code == TTN_SHOW) {
        if (HWND tips = TreeView_GetToolTips(tree))
            SetWindowPos(tips, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    return result;
}

}  // namespace

bool CViewTree::Attach(HWND tree)
{
    // The former procedure is kept as a window property under the name view_tree_proc reads, so
    // the two strings must stay the same.
    LONG_PTR original = SetWindowLongPtrA(tree, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(view_tree_proc));
    return SetPropA(tree, "FwTreeProc", reinterpret_cast<HANDLE>(original)) != FALSE;
}

CFileView* file_view_of_frame() { return g_fileView; }

CFileView::CFileView()
{
    // Several ids share one handler here because the same action is offered in more than one
    // place. The handlers capture this, so they are valid just as long as the pane object.
    for (unsigned id : {ID_TREE_NEW_CONNECTION, ID_TREE_NEW_CONNECTION_KEY, ID_TREE_NEW_CONNECTION_MENU})
        OnCommand(id, [this] { OnNewConnection(); });
    OnCommand(ID_TREE_CONNECT, [this] { OnConnectSession(); });
    OnCommand(ID_TREE_SETTINGS, [this] { OnEditSessionSettings(); });
    OnCommand(ID_TREE_REMOVE, [this] { OnRemoveSession(); });
    OnCommand(ID_TREE_NEW_SCRIPT, [this] { OnNewScript(); });
    OnCommand(ID_TREE_DELETE_SCRIPT, [this] { OnDeleteScript(); });
    for (unsigned id : {ID_TREE_ADD_SCRIPT, ID_TREE_ADD_SCRIPT_FOLDER})
        OnCommand(id, [this] { OnAddExistingScript(); });
    OnCommand(ID_TREE_RUN_SCRIPT, [this] { OnRunScript(); });
    OnCommand(ID_TREE_EDIT_SCRIPT, [this] { OnEditScript(); });
}

bool CFileView::Create(HWND pane_client)
{
    RECT area;
    GetClientRect(pane_client, &area);
    if (!FwWnd::Create(0, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, area, pane_client, 0))
        return false;
    // Set after creation has succeeded, so file_view_of_frame gives null until then. WM_DESTROY
    // sets it back to null.
    g_fileView = this;
    return true;
}

int CFileView::OnCreate()
{
    HINSTANCE instance = fw_app()->m_hInstance;
    m_wndFileView = CreateWindowExA(0, WC_TREEVIEWA, "",
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASLINES | TVS_LINESATROOT |
                                        TVS_HASBUTTONS | TVS_SHOWSELALWAYS,
                                    0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(TREE_ID), instance, nullptr);
    // Answering WM_CREATE with -1 makes Windows give up the creation of the pane.
    if (m_wndFileView == nullptr)
        return -1;
    CViewTree::Attach(m_wndFileView);
    // The pane's own small toolbar: no gripper, no borders, its commands
    // come to the pane.
    m_wndToolBar = CreateWindowExA(0, TOOLBARCLASSNAMEA, "",
                                   WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER |
                                       CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_TOP,
                                   0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(TOOLBAR_ID), instance, nullptr);
    if (m_wndToolBar == nullptr)
        return -1;
    // The toolbar must know the size of TBBUTTON before a button is added, and the bitmap size
    // before it gets images.
    SendMessageA(m_wndToolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageA(m_wndToolBar, TB_SETBITMAPSIZE, 0, MAKELPARAM(16, 15));
    // Needs both controls, and comes before the button is added, so that image 0 of the button
    // already exists.
    ApplyVisualStyle();
    TBBUTTON button{};
    button.iBitmap = 0;
    button.idCommand = ID_TREE_NEW_CONNECTION;
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = BTNS_BUTTON;
    SendMessageA(m_wndToolBar, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&button));
    FillSessionTree();
    AdjustLayout();
    WatchStore();
    return 0;
}

void CFileView::WatchStore()
{
    // Sessions are saved by session threads and scripts by editors, and
    // either may be removed by another copy of the program: the pane hears
    // of every name that comes or goes under the store's key.
    if (m_storeKey == nullptr &&
        RegCreateKeyExA(HKEY_CURRENT_USER, STORE_ROOT, 0, nullptr, 0, KEY_NOTIFY, nullptr, &m_storeKey, nullptr) !=
            ERROR_SUCCESS) {
        // Kept null on failure, so that WM_DESTROY does not close a key that was never opened.
        m_storeKey = nullptr;
        return;
    }
    // The event resets itself: the wait in OnStoreWatchTimer that finds it set also clears it, so
    // one signal leads to one rebuild.
    if (m_storeChanged == nullptr)
        m_storeChanged = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The last TRUE makes the call return at once and report through the event instead of blocking
    // the UI thread. The other TRUE includes the subkeys. If the watch can't be set up, no timer
    // is started and the pane changes just through its own commands.
    if (m_storeChanged == nullptr ||
        RegNotifyChangeKeyValue(m_storeKey, TRUE, REG_NOTIFY_CHANGE_NAME, m_storeChanged, TRUE) != ERROR_SUCCESS)
        return;
    SetTimer(m_hWnd, STORE_WATCH_TIMER, STORE_WATCH_MS, nullptr);
}

void CFileView::OnStoreWatchTimer()
{
    // A wait of zero milliseconds merely asks whether the event is set, so the UI thread never
    // blocks here.
    if (m_storeChanged == nullptr || WaitForSingleObject(m_storeChanged, 0) != WAIT_OBJECT_0)
        return;
    // A notification is good for one change, so it must be asked for again. This is done before
    // the lists are read: a name that changes during the rebuild then sets the event again and is
    // picked up at the next tick. In the other order that change could be missed.
    RegNotifyChangeKeyValue(m_storeKey, TRUE, REG_NOTIFY_CHANGE_NAME, m_storeChanged, TRUE);
    build_session_list(&g_application.m_sessionList);
    build_script_list(&g_application.m_scriptList);
    FillSessionTree();
}

void CFileView::ApplyVisualStyle()
{
    // May be called again when the icon setting changes: it makes new image lists and frees the
    // ones they replace.
    bool high = g_application.m_hiColorIcons;
    HINSTANCE instance = fw_app()->m_hInstance;
    HIMAGELIST buttons = ImageList_Create(16, 15, ILC_COLOR24 | ILC_MASK, 1, 0);
    if (HBITMAP strip = LoadBitmapA(instance, MAKEINTRESOURCEA(high ? IDB_TREE_TOOLBAR_HC : IDR_TREE_TOOLBAR))) {
        ImageList_AddMasked(buttons, strip, RGB(192, 192, 192));
        DeleteObject(strip);
    }
    // The toolbar hands back the list it used before, which is null on the first call. Destroying
    // it here keeps repeated calls from piling up image lists.
    if (HIMAGELIST old = reinterpret_cast<HIMAGELIST>(
            SendMessageA(m_wndToolBar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(buttons))))
        ImageList_Destroy(old);
    if (m_FileViewImages)
        ImageList_Destroy(m_FileViewImages);
    m_FileViewImages = ImageList_Create(16, 16, (high ? ILC_COLOR24 : ILC_COLOR4) | ILC_MASK, 2, 0);
    if (HBITMAP strip = LoadBitmapA(instance, MAKEINTRESOURCEA(high ? IDB_TREE_IMAGES_HC : IDB_TREE_IMAGES))) {
        // The strip is cut into images 16 pixels wide, which the image numbers of
        // file_view_tree_items refer to. Pixels of the transparent colour become the mask. The
        // image list holds its own copy, so the bitmap can be deleted right away.
        ImageList_AddMasked(m_FileViewImages, strip, transparent_colour);
        DeleteObject(strip);
    }
    TreeView_SetImageList(m_wndFileView, m_FileViewImages, TVSIL_NORMAL);
}

void CFileView::AdjustLayout()
{
    // OnCreate makes the toolbar after the tree, so once the toolbar exists there are two windows
    // to place.
    if (m_hWnd == nullptr || m_wndToolBar == nullptr)
        return;
    RECT client;
    GetClientRect(m_hWnd, &client);
    SIZE bar{};
    SendMessageA(m_wndToolBar, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&bar));
    // Falls back to 22 pixels when the toolbar reports no height.
    int height = bar.cy > 0 ? int(bar.cy) : 22;
    SetWindowPos(m_wndToolBar, nullptr, client.left, client.top, client.right - client.left, height,
                 SWP_NOACTIVATE | SWP_NOZORDER);
    // Leaves one pixel free on every side of the tree for the line OnPaint draws. With a client
    // area of 200 by 300 and a bar 22 high, the tree starts at (1, 23) and is 198 by 276, so it
    // ends at (199, 299).
    SetWindowPos(m_wndFileView, nullptr, client.left + 1, client.top + height + 1,
                 client.right - client.left - 2, client.bottom - client.top - height - 2,
                 SWP_NOACTIVATE | SWP_NOZORDER);
}

// The tree is filled anew whenever a name comes or goes in the store,
// which may be while the user has an item selected or its menu open: the
// item of the same place stays selected, so that the menu's command acts
// on it.
std::string CFileView::ItemText(HTREEITEM at) const
{
    // Holds up to 1023 characters and the closing zero; a longer text is cut. It starts empty, so
    // a failed query gives an empty string.
    char text[1024] = "";
    TVITEMA item{};
    item.mask = TVIF_TEXT;
    item.hItem = at;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    TreeView_GetItem(m_wndFileView, &item);
    return text;
}

void CFileView::FillSessionTree()
{
    if (m_wndFileView == nullptr)
        return;
    // The selection is remembered as the texts from the root down to the item, because the handles
    // die with DeleteAllItems. The walk goes upwards, so each text is put in front. With nothing
    // selected the path stays empty and nothing is selected again.
    std::vector<std::string> selected_path;
    for (HTREEITEM at = TreeView_GetSelection(m_wndFileView); at; at = TreeView_GetParent(m_wndFileView, at))
        selected_path.insert(selected_path.begin(), ItemText(at));
    TreeView_DeleteAllItems(m_wndFileView);
    // The old handles mean nothing now, and Windows may hand out the same values for new items, so
    // stale kinds must not stay behind.
    kinds_.clear();
    std::vector<file_view_item> items =
        file_view_tree_items(g_application.m_sessionList, g_application.m_scriptList);
    std::vector<HTREEITEM> handles;
    std::vector<size_t> depths;
    HTREEITEM reselect = nullptr;
    for (file_view_item& item : items) {
        TVINSERTSTRUCTA insert{};
        // handles and depths run parallel to items. This works because a parent comes before its
        // children in the list, so its handle is already there.
        insert.hParent = item.parent < 0 ? TVI_ROOT : handles[size_t(item.parent)];
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
        insert.item.pszText = item.text.data();
        insert.item.iImage = insert.item.iSelectedImage = item.image;
        insert.item.state = item.bold ? TVIS_BOLD : 0;
        insert.item.stateMask = TVIS_BOLD;
        HTREEITEM handle = TreeView_InsertItem(m_wndFileView, &insert);
        // The item is at the selected one's place when its parent was on the
        // way there and its text is the next one of that path.
        bool parent_on_the_way = item.parent < 0 || depths[size_t(item.parent)] != SIZE_MAX;
        // SIZE_MAX marks an item off the path, and its children inherit that. Take the path Root,
        // Scripts, "a": Root gets depth 0, Scripts 1 and the script "a" 2, and 2 + 1 equals the
        // path's size, so it is reselected. A session also named "a" is passed over, because its
        // folder did not match at depth 1.
        size_t depth = item.parent < 0 ? 0 : parent_on_the_way ? depths[size_t(item.parent)] + 1 : SIZE_MAX;
        bool on_the_way = parent_on_the_way && depth < selected_path.size() && selected_path[depth] == item.text;
        depths.push_back(on_the_way ? depth : SIZE_MAX);
        if (on_the_way && depth + 1 == selected_path.size())
            reselect = handle;
        handles.push_back(handle);
        kinds_.emplace_back(handle, item.kind);
    }
    // Done after the inserts, since an item without children can't be expanded.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == file_view_item_kind::root || items[i].kind == file_view_item_kind::sessions_folder ||
            items[i].kind == file_view_item_kind::scripts_folder)
            TreeView_Expand(m_wndFileView, handles[i], TVE_EXPAND);
    // When the remembered item is gone from the lists, reselect is still null and no selection is
    // made here.
    if (reselect)
        TreeView_SelectItem(m_wndFileView, reselect);
}

file_view_item_kind CFileView::KindOf(HTREEITEM item) const
{
    for (const auto& [handle, kind] : kinds_)
        if (handle == item)
            return kind;
    // An unknown handle counts as the root, which has no menu and which none of the commands
    // accept.
    return file_view_item_kind::root;
}

void CFileView::OnContextMenu(HWND window, POINT point)
{
    if (window != m_wndFileView)
        return;
    // A point of (-1, -1) means the menu was asked for from the keyboard. For a mouse click the
    // item under the pointer is selected first, because the menu's commands act on the selection.
    // A click on empty space keeps the present selection.
    if (point.x != -1 || point.y != -1) {
        TVHITTESTINFO hit{};
        hit.pt = point;
        ScreenToClient(m_wndFileView, &hit.pt);
        if (HTREEITEM item = TreeView_HitTest(m_wndFileView, &hit))
            TreeView_SelectItem(m_wndFileView, item);
    }
    SetFocus(m_wndFileView);
    HTREEITEM selected = TreeView_GetSelection(m_wndFileView);
    if (selected == nullptr)
        return;
    // From the keyboard there is no pointer position to use, so the menu opens at the lower left
    // corner of the selected item's text.
    if (point.x == -1 && point.y == -1) {
        RECT place;
        if (TreeView_GetItemRect(m_wndFileView, selected, &place, TRUE)) {
            point = {place.left, place.bottom};
            ClientToScreen(m_wndFileView, &point);
        }
    }
    // The root gives 0 and so gets no menu. The chosen command comes back to this pane.
    if (unsigned menu = file_view_menu_for(KindOf(selected)))
        fw_context_menus().ShowPopupMenu(menu, point, this);
}

bool CFileView::SelectedName(std::string* name, file_view_item_kind* kind) const
{
    HTREEITEM selected = m_wndFileView ? TreeView_GetSelection(m_wndFileView) : nullptr;
    if (selected == nullptr) {
        fw_message_box(no_selection);
        return false;
    }
    *name = ItemText(selected);
    // Callers that don't need the kind may pass null.
    if (kind)
        *kind = KindOf(selected);
    return true;
}

bool CFileView::SelectedOfKind(file_view_item_kind want, std::string* name) const
{
    file_view_item_kind kind;
    // With no selection the user gets the message from SelectedName; an item of another kind fails
    // silently. In that case name has already been filled, so callers must go by the result.
    return SelectedName(name, &kind) && kind == want;
}

COrvickDoc* CFileView::IdleOrNewDocument()
{
    COrvickDoc* document = GetActiveSessionDocument();
    // The status is an atomic in the exchange. Reading it with acquire order also makes visible
    // what was written before a matching release store.
    if (document == nullptr ||
        document->m_exchange.session_status.load(std::memory_order_acquire) != SESSION_STATUS_IDLE) {
        g_application.OnNewSession();
        document = GetActiveSessionDocument();
    }
    // May still be null when no tab could be opened, so callers test it.
    return document;
}

void CFileView::OnNewConnection()
{
    // The cast gives null when the main window is not a CMainFrame, and then the dialog is
    // skipped.
    if (auto* frame = dynamic_cast<CMainFrame*>(g_application.m_pMainWnd))
        frame->OnNewConnection();
    // A session saved by the connection ("-save") is listed once saved.
    build_session_list(&g_application.m_sessionList);
    FillSessionTree();
}

void CFileView::OnConnectSession()
{
    std::string name;
    if (!SelectedOfKind(file_view_item_kind::session, &name))
        return;
    if (COrvickDoc* document = IdleOrNewDocument()) {
        // The command line must be in place before the thread starts. For a session named "box" it
        // is "@box".
        document->SetCommandLine(file_view_session_line('@', name).c_str());
        StartSessionThread(document);
    }
}

void CFileView::OnEditSessionSettings()
{
    std::string name;
    if (!SelectedOfKind(file_view_item_kind::session, &name))
        return;
    // Settings ask for a new tab even when the active one is idle, unlike OnConnectSession.
    g_application.OnNewSession();
    if (COrvickDoc* document = GetActiveSessionDocument()) {
        document->SetCommandLine(file_view_session_line('#', name).c_str());
        StartSessionThread(document);
    }
}

void CFileView::OnRemoveSession()
{
    std::string name;
    if (!SelectedOfKind(file_view_item_kind::session, &name))
        return;
    // Any answer but Yes, closing the box included, leaves the session alone.
    if (fw_message_box("Do you want to delete the session?", MB_YESNO | MB_ICONSTOP) != IDYES)
        return;
    store_session_delete(name.c_str());
    // The tree is filled from this list, not from the store, so the list must be rebuilt before
    // FillSessionTree or the deleted name would still show.
    build_session_list(&g_application.m_sessionList);
    FillSessionTree();
}

void CFileView::OnNewScript() { open_script_editor("", ""); }

void CFileView::OnDeleteScript()
{
    std::string name;
    if (!SelectedOfKind(file_view_item_kind::script, &name))
        return;
    if (fw_message_box("Do you want to delete the script?", MB_YESNO | MB_ICONSTOP) != IDYES)
        return;
    store_script_delete(name.c_str());
    build_script_list(&g_application.m_scriptList);
    FillSessionTree();
}

void CFileView::OnAddExistingScript()
{
    std::string path;
    if (!fw_choose_open_file("All Files (*.*)\0*.*\0", "txt", false, &path))
        return;
    std::string text = ReadTextFile(path);
    // A text of two bytes or fewer opens nothing, which also covers a file that gave no text.
    // Three bytes are enough.
    if (text.size() > 2)
        open_script_editor(text, path);
}

bool CFileView::SelectedScriptPath(std::string* name, std::string* path) const
{
    if (!SelectedOfKind(file_view_item_kind::script, name))
        return false;
    // The tree holds just the name; the path is looked up in the store. A failed lookup gives
    // false without a message.
    return store_script_path(name->c_str(), path);
}

void CFileView::OnRunScript()
{
    std::string name, path;
    if (!SelectedScriptPath(&name, &path))
        return;
    std::string text = ReadTextFile(path);
    // Runs any text that is not empty, even a single byte, and opens no tab itself.
    // CMainFrame::OnRunScriptFile differs in both points.
    if (!text.empty())
        g_application.RunScript(text);
}

void CFileView::OnEditScript()
{
    std::string name, path;
    if (!SelectedScriptPath(&name, &path))
        return;
    std::string text;
    // A file that is there but cannot be read must not be offered as an
    // empty script: OK would write the empty text over it.
    if (!read_script_text(path, &text) && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        fw_message_box(("The script \"" + path + "\" could not be read.").c_str(), MB_OK | MB_ICONERROR);
        return;
    }
    open_script_editor(text, path);
    FillSessionTree();
}

std::string CFileView::ReadTextFile(const std::string& path)
{
    std::string text;
    // The result is dropped, so callers judge by the text alone. OnEditScript needs to know about
    // a failure and calls read_script_text itself.
    read_script_text(path, &text);
    return text;
}

void CFileView::OnPaint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    RECT tree;
    GetWindowRect(m_wndFileView, &tree);
    // Turns both corners from screen to pane coordinates in one call.
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&tree), 2);
    // Grows the rectangle onto the one-pixel margin that AdjustLayout left around the tree. The
    // brush used below belongs to the system and must not be deleted.
    InflateRect(&tree, 1, 1);
    HBRUSH shadow = GetSysColorBrush(COLOR_3DSHADOW);
    FrameRect(dc, &tree, shadow);
    EndPaint(m_hWnd, &paint);
}

bool CFileView::OnNotify(const NMHDR* header, LPARAM lparam, LRESULT* result)
{
    if (header->hwndFrom == m_wndFileView && header->code == NM_RCLICK) {
        // The tree keeps the right click for itself; the menu opens here.
        POINT point;
        // The notification carries no position, so the pointer is asked for.
        GetCursorPos(&point);
        OnContextMenu(m_wndFileView, point);
        *result = 1;
        return true;
    }
    switch (header->code) {
    case TTN_GETDISPINFOA: {
        // Static because the tooltip reads the text after this function has returned; a local
        // string would be gone by then. The next request overwrites it.
        static std::string tip;
        tip = fw_command_prompt(unsigned(header->idFrom), true);
        reinterpret_cast<NMTTDISPINFOA*>(lparam)->lpszText = tip.data();
        return true;
    }
    case TBN_HOTITEMCHANGE: {
        auto* hot = reinterpret_cast<const NMTBHOTITEM*>(lparam);
        // Shows the hovered button's description in the frame's status bar, and "Ready" again once
        // the pointer leaves.
        if (g_application.m_pMainWnd)
            g_application.m_pMainWnd->SetMessageText(
                (hot->dwFlags & HICF_LEAVING) ? "Ready" : fw_command_prompt(unsigned(hot->idNew), false));
        return true;
    }
    default:
        return false;
    }
}

void CFileView::CommandChain(std::vector<FwCommandTarget*>& chain) { chain.push_back(this); }

LRESULT CFileView::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_CREATE:
        return OnCreate();
    case WM_SIZE:
        AdjustLayout();
        return 0;
    case WM_CONTEXTMENU: {
        // The halves are read as signed numbers, because screen coordinates are negative on a
        // monitor left of or above the main one, and the keyboard's -1 must stay -1.
        POINT point{int(short(LOWORD(lparam))), int(short(HIWORD(lparam)))};
        OnContextMenu(reinterpret_cast<HWND>(wparam), point);
        return 0;
    }
    case WM_COMMAND:
        // Takes menu choices and button clicks. Other notification codes, and commands without a
        // handler, go on to the base class.
        if (HIWORD(wparam) == 0 || HIWORD(wparam) == BN_CLICKED)
            if (RouteCommand(LOWORD(wparam)))
                return 0;
        break;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (OnNotify(reinterpret_cast<NMHDR*>(lparam), lparam, &result))
            return result;
        break;
    }
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_SETFOCUS:
        // The pane has no use for the keyboard itself, so the tree gets the focus.
        SetFocus(m_wndFileView);
        return 0;
    case WM_TIMER:
        if (wparam == STORE_WATCH_TIMER) {
            OnStoreWatchTimer();
            return 0;
        }
        break;
    case WM_DESTROY:
        // Cleared just when it still points here, so that another pane's entry would be left
        // alone.
        if (g_fileView == this)
            g_fileView = nullptr;
        KillTimer(m_hWnd, STORE_WATCH_TIMER);
        // The key is closed before the event, since closing a watched key signals its event and
        // the handle must still be valid then.
        if (m_storeKey)
            RegCloseKey(m_storeKey);
        if (m_storeChanged)
            CloseHandle(m_storeChanged);
        m_storeKey = nullptr;
        m_storeChanged = nullptr;
        // The tree control does not free an image list it was given, so the pane does.
        if (m_FileViewImages)
            ImageList_Destroy(m_FileViewImages);
        m_FileViewImages = nullptr;
        break;
    }
    return FwWnd::WindowProc(msg, wparam, lparam);
}
