// The tabbed multiple-document main frame.
#include "framework/framework.h"
#include "framework/window_placement.h"

#include "framework/keyboard.h"
#include "framework/menu_bar.h"
#include "framework/menu_items.h"
#include "framework/toolbars.h"

#include <algorithm>

namespace {

// Control IDs of the frame's own child windows, handed over in the menu argument of
// CreateWindowExA, which for a child window carries its ID.
const int TAB_STRIP_ID = 0xE810;
const int STATUS_BAR_ID = 0xE801;
// Comes back in the button's WM_COMMAND, which goes to the button's parent, the tab strip, so
// TabStripProc tests for it and WindowProc does not.
const int TAB_CLOSE_ID = 0xE811;
// WM_MENUSELECT's flags when the menu closes.
const UINT MENU_CLOSED = 0xFFFF;
// Side of the square close button, in pixels.
const int TAB_CLOSE_SIZE = 14;
// Room at the end of each tab's text for the close button.
const char tab_text_padding[] = "      ";

}  // namespace

// Starts from the system's colours, which hold until SetLookColours replaces them. No workspace
// brush is made here, and without one WorkspaceProc leaves the background to the MDI client.
FwMdiFrame::FwMdiFrame()
{
    colours_ = {GetSysColor(COLOR_APPWORKSPACE), GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_ACTIVECAPTION),
                GetSysColor(COLOR_CAPTIONTEXT), GetSysColor(COLOR_BTNFACE)};
}

FwMdiFrame::~FwMdiFrame()
{
    if (workspace_brush_)
        DeleteObject(workspace_brush_);
    // The application must not keep a pointer to a frame that is gone; another window that has
    // since become the main one is left alone.
    if (fw_app() && fw_app()->m_pMainWnd == this)
        fw_app()->m_pMainWnd = nullptr;
}

// The menu, accelerators, title and icon all share one resource ID. WM_CREATE is handled inside
// CreateWindowExA, so the MDI client and the tab strip already exist when that call returns, and a
// failure there comes back here as a null window.
bool FwMdiFrame::LoadFrame(unsigned resource_id, DWORD style)
{
    HINSTANCE instance = fw_app()->m_hInstance;
    frame_menu_ = LoadMenuA(instance, MAKEINTRESOURCEA(resource_id));
    accelerators_ = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(resource_id));
    std::string title = fw_load_string(resource_id);
    HWND window = CreateWindowExA(WS_EX_ACCEPTFILES, WindowClassName(), title.c_str(), style | WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 900, 640, nullptr, frame_menu_, instance, this);
    if (window == nullptr)
        return false;
    // A missing icon is no failure; the window just goes without one.
    if (HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(resource_id))) {
        SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    RestoreWindowPlacement();
    return true;
}

namespace {

// SaveWindowPlacement and RestoreWindowPlacement must use the same section and entry; renaming
// either one loses the places users have stored.
const char placement_section[] = "Workspace";
const char placement_entry[] = "WindowPlacement";

}  // namespace

// Gives the window its stored normal rectangle without showing it. If nothing usable is stored,
// the window keeps the place it was created with.
void FwMdiFrame::RestoreWindowPlacement()
{
    std::optional<FwWindowPlacement> stored =
        fw_window_placement_decode(fw_app()->m_profile.GetString(placement_section, placement_entry, ""));
    if (!stored)
        return;
    RECT normal{stored->left, stored->top, stored->right, stored->bottom};
    // A place on a monitor that is no longer there would hide the window.
    if (MonitorFromRect(&normal, MONITOR_DEFAULTTONULL) == nullptr)
        return;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // SetWindowPlacement also applies a show state, so a frame that is still hidden has to be
    // given SW_HIDE, or it would appear before the program shows it.
    placement.showCmd = IsWindowVisible(m_hWnd) ? SW_SHOWNORMAL : SW_HIDE;
    placement.rcNormalPosition = normal;
    // Maximising is only remembered here; InitialShowCommand turns it into a show command when the
    // frame is first shown.
    if (SetWindowPlacement(m_hWnd, &placement))
        restore_maximized_ = stored->show == SW_SHOWMAXIMIZED;
}

int FwMdiFrame::InitialShowCommand(int requested) const
{
    // Only the ordinary requests give way to a stored maximised state. With restore_maximized_
    // set, SW_SHOWNORMAL becomes SW_SHOWMAXIMIZED, while a request to start minimised passes
    // through unchanged.
    bool plain = requested == SW_SHOWNORMAL || requested == SW_SHOW || requested == SW_SHOWDEFAULT;
    return restore_maximized_ && plain ? SW_SHOWMAXIMIZED : requested;
}

// Stores the normal rectangle and whether the window was maximised, never that it was minimised.
// It has to run while the window still exists and is visible, so OnClose calls it before
// destroying anything.
void FwMdiFrame::SaveWindowPlacement()
{
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (m_hWnd == nullptr || !IsWindowVisible(m_hWnd) || !GetWindowPlacement(m_hWnd, &placement))
        return;
    // A minimised window comes back as it was before it was minimised.
    bool maximized = placement.showCmd == SW_SHOWMAXIMIZED ||
                     (placement.showCmd == SW_SHOWMINIMIZED && (placement.flags & WPF_RESTORETOMAXIMIZED));
    // The rectangle of the restored window, even while it is maximised or minimised, so a later
    // restore has a sensible size to go back to.
    const RECT& normal = placement.rcNormalPosition;
    FwWindowPlacement stored{maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL, int(normal.left), int(normal.top),
                             int(normal.right), int(normal.bottom)};
    // The text is written only if the decoder accepts it, so a rectangle that
    // RestoreWindowPlacement would reject does not overwrite the last usable one.
    if (fw_window_placement_decode(fw_window_placement_encode(stored)))
        fw_app()->m_profile.WriteString(placement_section, placement_entry, fw_window_placement_encode(stored));
}

// Makes the bar with one message pane and a pane for each indicator. The parts' edges are only
// placeholders here; RecalcLayout sets the real ones, because they depend on the frame's width.
bool FwMdiFrame::CreateStatusBar(const std::vector<std::string>& indicators)
{
    m_hWndStatus = CreateWindowExA(0, STATUSCLASSNAMEA, "Ready", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0,
                                   0, m_hWnd, reinterpret_cast<HMENU>(STATUS_BAR_ID), fw_app()->m_hInstance,
                                   nullptr);
    if (m_hWndStatus == nullptr)
        return false;
    // The message pane first, then the indicators, 48 pixels each.
    std::vector<int> edges(indicators.size() + 1, -1);
    // The number of indicators travels with the bar's window as a property; RecalcLayout and
    // UpdateIndicators read it back from there.
    SetPropA(m_hWndStatus, "FwIndicatorCount", reinterpret_cast<HANDLE>(indicators.size()));
    SendMessageA(m_hWndStatus, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    // Pane 0 belongs to the message text, so indicator i goes into pane i + 1.
    for (size_t i = 0; i < indicators.size(); i++)
        SendMessageA(m_hWndStatus, SB_SETTEXTA, i + 1, reinterpret_cast<LPARAM>(indicators[i].c_str()));
    return true;
}

// The colours and the brush are replaced before the extensions are told and before the repaint,
// which happens within this call and already draws with the new ones.
void FwMdiFrame::SetLookColours(const FwLookColours& colours)
{
    colours_ = colours;
    if (workspace_brush_)
        DeleteObject(workspace_brush_);
    workspace_brush_ = CreateSolidBrush(colours.workspace);
    if (m_hWndStatus)
        SendMessageA(m_hWndStatus, SB_SETBKCOLOR, 0, LPARAM(colours.status));
    for (const auto& extension : extensions_)
        extension->OnLookChanged(colours);
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// Shares out the client area from the outside in: the status bar takes the bottom, each extension
// cuts its part from what is left, the tab strip takes the top of the remainder and the MDI client
// gets the rest. Changing the order changes who lies outside whom.
void FwMdiFrame::RecalcLayout()
{
    if (m_hWnd == nullptr)
        return;
    RECT area;
    GetClientRect(m_hWnd, &area);
    if (m_hWndStatus && IsWindowVisible(m_hWndStatus)) {
        // A status bar places itself along its parent's bottom edge on WM_SIZE and ignores the
        // sizes passed, so its height is read only afterwards.
        SendMessageA(m_hWndStatus, WM_SIZE, 0, 0);
        RECT bar;
        GetWindowRect(m_hWndStatus, &bar);
        area.bottom -= bar.bottom - bar.top;
        int count = int(reinterpret_cast<INT_PTR>(GetPropA(m_hWndStatus, "FwIndicatorCount")));
        std::vector<int> edges(size_t(count) + 1);
        int width = area.right - area.left;
        // Right edges, counted back from the right with 16 pixels spare. For a width of 900 and
        // three indicators they are 740, 788, 836 and 884; the last then becomes -1, which runs
        // that pane to the bar's end.
        for (int i = 0; i <= count; i++)
            edges[size_t(i)] = width - 48 * (count - i) - 16;
        edges[size_t(count)] = -1;
        SendMessageA(m_hWndStatus, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    }
    for (const auto& extension : extensions_)
        extension->Layout(area);
    if (m_hWndTabs) {
        // The control works out its display area from the full rectangle; the distance its top
        // moves down is the height of the tabs, taken as at least 22 pixels.
        RECT tabs = area;
        TabCtrl_AdjustRect(m_hWndTabs, FALSE, &tabs);
        int strip = std::max<int>(tabs.top - area.top, 22);
        // Without tabs the strip is hidden and its height goes to the MDI client.
        if (tab_order_.empty())
            strip = 0;
        ShowWindow(m_hWndTabs, strip ? SW_SHOW : SW_HIDE);
        MoveWindow(m_hWndTabs, area.left, area.top, area.right - area.left, strip, TRUE);
        area.top += strip;
    }
    if (m_hWndMDIClient)
        MoveWindow(m_hWndMDIClient, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    // Comes last, since the button's place depends on the strip's visibility and size.
    PlaceTabCloseButton();
}

// Null when there is no MDI client yet, or when the active window is not an FwMdiChild.
FwMdiChild* FwMdiFrame::MDIGetActive() const
{
    if (m_hWndMDIClient == nullptr)
        return nullptr;
    HWND active = reinterpret_cast<HWND>(SendMessageA(m_hWndMDIClient, WM_MDIGETACTIVE, 0, 0));
    return dynamic_cast<FwMdiChild*>(FwWnd::FromHandle(active));
}

// Returns a copy, so a caller can close children while walking the list even though ChildDestroyed
// changes tab_order_.
std::vector<FwMdiChild*> FwMdiFrame::Children() const { return tab_order_; }

// Adds a tab at the end for a child that has none; a second call for the same child does nothing.
// Position i in tab_order_ and tab i of the strip must stand for the same child, because the other
// methods turn one into the other by index.
void FwMdiFrame::ChildCreated(FwMdiChild* child)
{
    if (std::find(tab_order_.begin(), tab_order_.end(), child) != tab_order_.end())
        return;
    tab_order_.push_back(child);
    char text[256] = "";
    GetWindowTextA(child->m_hWnd, text, sizeof text);
    std::string label = std::string(text) + tab_text_padding;
    TCITEMA item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = label.data();
    item.lParam = reinterpret_cast<LPARAM>(child);
    // The child is already in the list, so its index is the size less one: the third child becomes
    // tab 2.
    SendMessageA(m_hWndTabs, TCM_INSERTITEMA, tab_order_.size() - 1, reinterpret_cast<LPARAM>(&item));
    RecalcLayout();
}

// A child that is not in the list is ignored, so a repeated call does no harm.
void FwMdiFrame::ChildDestroyed(FwMdiChild* child)
{
    auto found = std::find(tab_order_.begin(), tab_order_.end(), child);
    if (found == tab_order_.end())
        return;
    // The index has to be taken before the erase, which makes the iterator invalid.
    SendMessageA(m_hWndTabs, TCM_DELETEITEM, found - tab_order_.begin(), 0);
    tab_order_.erase(found);
    // With the last tab gone, the frame's own menu returns and the title drops the document's
    // name, leaving the string that ChildTitleChanged puts after it.
    if (tab_order_.empty()) {
        ShowMenu(frame_menu_);
        SetWindowTextA(m_hWnd, fw_load_string(128).c_str());
    }
    RecalcLayout();
}

// Brings the strip, the menu, the title and the close button in line with the newly active child.
void FwMdiFrame::ChildActivated(FwMdiChild* child)
{
    // Activation may come before the child has been given a tab; this makes sure of one, so the
    // search below always finds it.
    ChildCreated(child);
    auto found = std::find(tab_order_.begin(), tab_order_.end(), child);
    // Selecting a tab by message sends no TCN_SELCHANGE, so this does not come round again through
    // WM_NOTIFY.
    SendMessageA(m_hWndTabs, TCM_SETCURSEL, found - tab_order_.begin(), 0);
    FwDocTemplate* doc_template = child->m_pView && child->m_pView->m_pDocument
                                      ? child->m_pView->m_pDocument->m_pTemplate
                                      : nullptr;
    // The menu of the document's template wins; a child without a view, document or template, or
    // whose template has no menu, gets the frame's.
    HMENU menu = doc_template && doc_template->menu() ? doc_template->menu() : frame_menu_;
    ShowMenu(menu);
    ChildTitleChanged(child);
    PlaceTabCloseButton();
}

// With a FwMenuBar extension, that bar holds the menu and the window itself must have none, or two
// would show. Without one, the menu goes on the window through the MDI client. A menu already in
// place is not set again.
void FwMdiFrame::ShowMenu(HMENU menu)
{
    if (auto* bar = FindExtension<FwMenuBar>()) {
        if (GetMenu(m_hWnd) != nullptr)
            SetMenu(m_hWnd, nullptr);
        if (bar->Menu() != menu)
            bar->SetMenu(menu);
        return;
    }
    if (GetMenu(m_hWnd) != menu) {
        SendMessageA(m_hWndMDIClient, WM_MDISETMENU, reinterpret_cast<WPARAM>(menu), 0);
        // WM_MDISETMENU does not redraw the menu bar by itself.
        DrawMenuBar(m_hWnd);
    }
}

// The counterpart of ShowMenu: with a menu bar extension the window has no menu of its own, so the
// bar has to be asked.
HMENU FwMdiFrame::ActiveMenu() const
{
    if (auto* bar = FindExtension<FwMenuBar>())
        return bar->Menu();
    return GetMenu(m_hWnd);
}

// Moves the one close button onto the selected tab, or hides it when no tab is selected or the
// strip is not visible. Call it after anything that changes the selection or a tab's width.
void FwMdiFrame::PlaceTabCloseButton()
{
    if (m_hWndTabClose == nullptr)
        return;
    int index = int(SendMessageA(m_hWndTabs, TCM_GETCURSEL, 0, 0));
    RECT tab;
    if (index < 0 || !IsWindowVisible(m_hWndTabs) ||
        !SendMessageA(m_hWndTabs, TCM_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&tab))) {
        ShowWindow(m_hWndTabClose, SW_HIDE);
        return;
    }
    // Four pixels in from the tab's right edge and centred in its height, in the strip's own
    // coordinates because the button is its child. A tab from top 2 to bottom 22 puts the button
    // at y = 2 + (20 - 14) / 2 = 5.
    int x = tab.right - TAB_CLOSE_SIZE - 4;
    int y = tab.top + (tab.bottom - tab.top - TAB_CLOSE_SIZE) / 2;
    SetWindowPos(m_hWndTabClose, HWND_TOP, x, y, TAB_CLOSE_SIZE, TAB_CLOSE_SIZE, SWP_SHOWWINDOW);
}

// Refreshes the child's tab and, if that child is active, the frame's title. Window texts are cut
// at 255 characters by the buffer.
void FwMdiFrame::ChildTitleChanged(FwMdiChild* child)
{
    auto found = std::find(tab_order_.begin(), tab_order_.end(), child);
    if (found == tab_order_.end())
        return;
    char text[256] = "";
    GetWindowTextA(child->m_hWnd, text, sizeof text);
    std::string label = std::string(text) + tab_text_padding;
    const WPARAM index = WPARAM(found - tab_order_.begin());
    // Room for the longest label: 255 characters of text, 6 of padding and the terminating null.
    char shown[sizeof text + sizeof tab_text_padding] = "";
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = shown;
    item.cchTextMax = sizeof shown;
    SendMessageA(m_hWndTabs, TCM_GETITEMA, index, reinterpret_cast<LPARAM>(&item));
    // An unchanged label is not set again, which spares the strip a needless repaint.
    if (label != shown) {
        item.pszText = label.data();
        SendMessageA(m_hWndTabs, TCM_SETITEMA, index, reinterpret_cast<LPARAM>(&item));
        PlaceTabCloseButton();
        // The strip repaints only the tabs as they are now: the part that a
        // longer text covered, and the close button it moved, would keep
        // their old pixels.
        RedrawWindow(m_hWndTabs, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    if (MDIGetActive() == child) {
        // The document's name before the program's.
        std::string title = std::string(text) + " - " + fw_load_string(128);
        SetWindowTextA(m_hWnd, title.c_str());
    }
}

void FwMdiFrame::SetMessageText(const std::string& text)
{
    if (m_hWndStatus)
        SendMessageA(m_hWndStatus, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Runs on each idle update, so a lock key's change shows without a message of its own being
// handled.
void FwMdiFrame::UpdateIndicators()
{
    if (m_hWndStatus == nullptr)
        return;
    static const struct {
        int key;
        const char* text;
    } indicators[] = {{VK_CAPITAL, "CAP"}, {VK_NUMLOCK, "NUM"}, {VK_SCROLL, "SCRL"}};
    int count = int(reinterpret_cast<INT_PTR>(GetPropA(m_hWndStatus, "FwIndicatorCount")));
    // Shows as many indicators as the bar has panes for, in the table's order: with two panes,
    // only CAP and NUM.
    for (int i = 0; i < count && i < 3; i++) {
        // The low bit of GetKeyState is the toggle state, not whether the key is held down.
        const char* text = (GetKeyState(indicators[i].key) & 1) ? indicators[i].text : "";
        SendMessageA(m_hWndStatus, SB_SETTEXTA, i + 1, reinterpret_cast<LPARAM>(text));
    }
}

void FwMdiFrame::OnIdleUpdate()
{
    UpdateIndicators();
    for (const auto& extension : extensions_)
        extension->OnIdleUpdate();
}

void FwMdiFrame::UpdateMenuItems(HMENU menu) { fw_menu_update_items(menu, *this, false); }

// Lists who may answer a command, nearest first: the active child's own chain, the frame, its
// extensions, then the application.
void FwMdiFrame::CommandChain(std::vector<FwCommandTarget*>& chain)
{
    if (FwMdiChild* child = MDIGetActive())
        child->CommandChain(chain);
    chain.push_back(this);
    // Parts of the frame with commands of their own answer after the frame.
    for (const auto& extension : extensions_)
        if (auto* target = dynamic_cast<FwCommandTarget*>(extension.get()))
            chain.push_back(target);
    if (fw_app())
        chain.push_back(fw_app());
}

// The extensions come first, for any message; then, for keys only, the MDI shortcuts such as
// Ctrl+F4, then the accelerators. True means the message is used up and must not be translated or
// dispatched.
BOOL FwMdiFrame::PreTranslateMessage(MSG* msg)
{
    for (const auto& extension : extensions_)
        if (extension->PreTranslateMessage(msg))
            return TRUE;
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
        if (m_hWndMDIClient && TranslateMDISysAccel(m_hWndMDIClient, msg))
            return TRUE;
        // The keyboard manager's tables, which the user may have changed, take
        // the place of the resource's.
        if (auto* keyboard = FindExtension<FwKeyboardManager>()) {
            // With a keyboard manager present, a key it does not take is not looked up in the
            // resource's table either.
            if (keyboard->TranslateKey(msg))
                return TRUE;
        } else if (accelerators_ && TranslateAcceleratorA(m_hWnd, accelerators_, msg)) {
            return TRUE;
        }
    }
    return FALSE;
}

// The first refusal ends the round; extensions after it are not asked.
bool FwMdiFrame::ExtensionsAllowClose()
{
    for (const auto& extension : extensions_)
        if (!extension->OnFrameClose())
            return false;
    return true;
}

void FwMdiFrame::OnClose()
{
    // Asked before anything is saved or closed, so a refusal leaves the frame as it was.
    if (!ExtensionsAllowClose())
        return;
    SaveWindowPlacement();
    for (FwMdiChild* child : Children())
        child->Close();
    DestroyWindow(m_hWnd);
}

// An MDI frame needs DefFrameProcA in place of DefWindowProcA, since it also handles the child
// windows' commands and needs the client's handle for that.
LRESULT FwMdiFrame::DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    return DefFrameProcA(m_hWnd, m_hWndMDIClient, msg, wparam, lparam);
}

// Stands in front of the MDI client's own procedure, finding its frame through the window's
// FwFrame property. It paints the background with the look's brush and keeps each child as large
// as the client.
LRESULT CALLBACK FwMdiFrame::WorkspaceProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    auto* frame = reinterpret_cast<FwMdiFrame*>(GetPropA(window, "FwFrame"));
    if (frame && msg == WM_ERASEBKGND && frame->workspace_brush_) {
        RECT area;
        GetClientRect(window, &area);
        FillRect(reinterpret_cast<HDC>(wparam), &area, frame->workspace_brush_);
        // Nonzero tells Windows that the background has been erased.
        return 1;
    }
    if (frame && msg == WM_SIZE) {
        // Tabs fill the whole workspace.
        LRESULT result = CallWindowProcA(frame->mdi_client_proc_, window, msg, wparam, lparam);
        for (FwMdiChild* child : frame->tab_order_)
            MoveWindow(child->m_hWnd, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
        return result;
    }
    WNDPROC original = frame ? frame->mdi_client_proc_ : DefWindowProcA;
    return CallWindowProcA(original, window, msg, wparam, lparam);
}

// Stands in front of the tab control's procedure to catch clicks on the close button, whose
// notifications go to the strip as its parent.
LRESULT CALLBACK FwMdiFrame::TabStripProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    auto* frame = reinterpret_cast<FwMdiFrame*>(GetPropA(window, "FwFrame"));
    if (frame && msg == WM_COMMAND && LOWORD(wparam) == TAB_CLOSE_ID && HIWORD(wparam) == BN_CLICKED) {
        // The button sits on the selected tab, which ChildActivated keeps on the active child, so
        // that is the one to close.
        if (FwMdiChild* child = frame->MDIGetActive())
            child->Close();
        return 0;
    }
    WNDPROC original = frame ? frame->tab_strip_proc_ : DefWindowProcA;
    return CallWindowProcA(original, window, msg, wparam, lparam);
}

// Each message goes to the extensions first; the first to take it decides the answer, and the
// frame's own handling below, even for WM_CREATE or WM_CLOSE, is then skipped.
LRESULT FwMdiFrame::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    for (const auto& extension : extensions_) {
        LRESULT result = 0;
        if (extension->HandleMessage(msg, wparam, lparam, &result))
            return result;
    }
    switch (msg) {
    case WM_CREATE: {
        CLIENTCREATESTRUCT client{};
        // The MDI client numbers its children from this ID upwards; WM_COMMAND below relies on it
        // to tell child windows from program commands.
        client.idFirstChild = FW_ID_FIRST_MDI_CHILD;
        m_hWndMDIClient = CreateWindowExA(WS_EX_CLIENTEDGE, "MDICLIENT", "",
                                          WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | MDIS_ALLCHILDSTYLES, 0, 0, 0, 0,
                                          m_hWnd, reinterpret_cast<HMENU>(FW_ID_MDI_CLIENT), fw_app()->m_hInstance,
                                          &client);
        // Returning -1 from WM_CREATE makes the window's creation fail.
        if (m_hWndMDIClient == nullptr)
            return -1;
        SetPropA(m_hWndMDIClient, "FwFrame", reinterpret_cast<HANDLE>(this));
        // The previous procedure is kept because WorkspaceProc passes on to it whatever it does
        // not handle fully.
        mdi_client_proc_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(m_hWndMDIClient, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WorkspaceProc)));
        // Clipping its children keeps the strip from painting over the close
        // button that sits on it.
        const DWORD strip_style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TCS_FOCUSNEVER;
        m_hWndTabs = CreateWindowExA(0, WC_TABCONTROLA, "", strip_style, 0, 0, 0, 0, m_hWnd,
                                     reinterpret_cast<HMENU>(TAB_STRIP_ID), fw_app()->m_hInstance, nullptr);
        SendMessageA(m_hWndTabs, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
        // A child of the tab strip, so that it stays above the tabs it sits on.
        m_hWndTabClose = CreateWindowExA(0, "BUTTON", "x", WS_CHILD | BS_PUSHBUTTON | BS_FLAT, 0, 0, TAB_CLOSE_SIZE,
                                         TAB_CLOSE_SIZE, m_hWndTabs, reinterpret_cast<HMENU>(TAB_CLOSE_ID),
                                         fw_app()->m_hInstance, nullptr);
        SendMessageA(m_hWndTabClose, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
        tab_strip_proc_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(m_hWndTabs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TabStripProc)));
        SetPropA(m_hWndTabs, "FwFrame", reinterpret_cast<HANDLE>(this));
        return 0;
    }
    case WM_SIZE:
        // Not the default handling: that would give the whole client area to
        // the MDI client.
        RecalcLayout();
        return 0;
    case WM_ACTIVATE: {
        // The keyboard comes back to where it was when the frame went
        // inactive (a dialog of a session's thread, another program), or
        // else to the active tab's view: not to the frame itself, where
        // keys reach nothing.
        if (LOWORD(wparam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            // Only a window inside the frame is worth remembering; otherwise an older one is
            // forgotten too.
            focus_before_ = focus && IsChild(m_hWnd, focus) ? focus : nullptr;
            return DefaultProc(msg, wparam, lparam);
        }
        LRESULT result = DefaultProc(msg, wparam, lparam);
        if (HIWORD(wparam))
            return result;  // minimised
        // While the frame was inactive, the remembered window may have been destroyed, moved
        // elsewhere or hidden, as with a pane or tab closed meanwhile.
        HWND back = focus_before_ && IsWindow(focus_before_) && IsChild(m_hWnd, focus_before_) &&
                            IsWindowVisible(focus_before_)
                        ? focus_before_
                        : nullptr;
        if (back == nullptr) {
            FwMdiChild* active = MDIGetActive();
            back = active && active->m_pView ? active->m_pView->m_hWnd : nullptr;
        }
        // With neither a remembered window nor a view, the focus stays where the default handling
        // left it.
        if (back)
            SetFocus(back);
        return result;
    }
    case WM_COMMAND: {
        unsigned id = LOWORD(wparam);
        // Zero means a menu or accelerator; notifications from controls carry their handle here
        // and go straight to the default handling.
        if (lparam == 0) {
            // IDs from the first MDI child upwards pick a child window and are left to
            // DefFrameProcA, as is a command that nobody in the chain takes.
            if (id < FW_ID_FIRST_MDI_CHILD && RouteCommand(id))
                return 0;
        }
        return DefaultProc(msg, wparam, lparam);
    }
    case WM_INITMENUPOPUP:
        // A nonzero high word marks the window menu, whose items are the system's and not commands
        // of the chain.
        if (!HIWORD(lparam)) {
            UpdateMenuItems(reinterpret_cast<HMENU>(wparam));
            for (const auto& extension : extensions_)
                extension->UpdateMenu(reinterpret_cast<HMENU>(wparam));
        }
        return DefaultProc(msg, wparam, lparam);
    case WM_MENUSELECT: {
        UINT flags = HIWORD(wparam);
        // Tested first, because the closing flags have every bit set and would otherwise look like
        // a pop-up or separator.
        if (flags == MENU_CLOSED && lparam == 0)
            SetMessageText("Ready");
        else if (!(flags & (MF_POPUP | MF_SEPARATOR)))
            SetMessageText(fw_command_prompt(LOWORD(wparam), false));
        return DefaultProc(msg, wparam, lparam);
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        // The user picked a tab. The strip has already moved its selection; the MDI client is now
        // asked to activate the child at the same index.
        if (header->hwndFrom == m_hWndTabs && header->code == TCN_SELCHANGE) {
            int index = int(SendMessageA(m_hWndTabs, TCM_GETCURSEL, 0, 0));
            if (index >= 0 && size_t(index) < tab_order_.size())
                SendMessageA(m_hWndMDIClient, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(tab_order_[size_t(index)]->m_hWnd), 0);
            return 0;
        }
        return DefaultProc(msg, wparam, lparam);
    }
    // Kept from the default handling, which would destroy the window even when an extension has
    // refused the close.
    case WM_CLOSE:
        OnClose();
        return 0;
    default:
        return DefaultProc(msg, wparam, lparam);
    }
}
