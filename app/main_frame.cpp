/*
 * Runs the main window: it builds the bars, the docked tree pane and the status bar, and carries
 * out the commands for the active session tab. Commands either post a message to the running
 * session or fill the document's exchange and then call StartSessionThread, so the command line
 * and password must be set before the start. OnCreate follows a fixed order, since later steps use
 * windows and lists made by earlier ones. The chosen look is kept in g_application and in the
 * profile.
 */
#include "app/main_frame.h"

#include <shellapi.h>

#include "app/file_view.h"
#include "app/new_connection_dlg.h"
#include "app/orvick_app.h"
#include "app/orvick_doc.h"
#include "app/script_file.h"
#include "session/session_exchange_win32.h"
#include "foundation/config/registry_store.h"
#include "framework/context_menu.h"
#include "framework/docking.h"
#include "framework/menu_bar.h"
#include "framework/toolbars.h"
#include "framework/window_manager.h"
#include "resources/resource.h"

namespace {

const char no_active_session[] = "There is no active session";
const char no_defined_session[] = "There was no defined session!";
const char look_entry[] = "ApplicationLook";
const char settings_section[] = "Settings";

}  // namespace

// A look that is not in the table gives false and leaves colours untouched, and OnChooseLook then
// keeps the colours in use.
bool look_colours(unsigned look, FwLookColours* colours)
{
    static const struct {
        unsigned look;
        FwLookColours colours;
    } looks[] = {
        {ID_VIEW_APPLOOK_WIN_2000, {RGB(128, 128, 128), RGB(255, 255, 255), RGB(10, 36, 106), RGB(255, 255, 255), RGB(212, 208, 200)}},
        {ID_VIEW_APPLOOK_OFF_XP, {RGB(144, 153, 174), RGB(249, 248, 247), RGB(190, 182, 164), RGB(0, 0, 0), RGB(219, 216, 209)}},
        {ID_VIEW_APPLOOK_WIN_XP, {RGB(171, 171, 171), RGB(255, 255, 255), RGB(0, 84, 227), RGB(255, 255, 255), RGB(236, 233, 216)}},
        {ID_VIEW_APPLOOK_OFF_2003, {RGB(110, 144, 210), RGB(227, 239, 255), RGB(89, 135, 214), RGB(255, 255, 255), RGB(196, 218, 250)}},
        {ID_VIEW_APPLOOK_VS_2005, {RGB(128, 128, 128), RGB(252, 252, 249), RGB(204, 199, 186), RGB(0, 0, 0), RGB(236, 233, 216)}},
        {ID_VIEW_APPLOOK_VS_2008, {RGB(171, 179, 196), RGB(255, 255, 255), RGB(88, 110, 150), RGB(255, 255, 255), RGB(207, 214, 229)}},
        {ID_VIEW_APPLOOK_OFF_2007_BLUE, {RGB(101, 147, 207), RGB(221, 234, 250), RGB(141, 178, 227), RGB(21, 66, 139), RGB(191, 219, 255)}},
        {ID_VIEW_APPLOOK_OFF_2007_BLACK, {RGB(83, 83, 83), RGB(235, 235, 235), RGB(60, 60, 60), RGB(255, 255, 255), RGB(131, 131, 131)}},
        {ID_VIEW_APPLOOK_OFF_2007_SILVER, {RGB(158, 162, 170), RGB(240, 241, 242), RGB(188, 192, 200), RGB(76, 83, 92), RGB(208, 212, 221)}},
        {ID_VIEW_APPLOOK_OFF_2007_AQUA, {RGB(132, 166, 176), RGB(231, 241, 243), RGB(150, 190, 200), RGB(20, 60, 70), RGB(196, 219, 224)}},
        {ID_VIEW_APPLOOK_WINDOWS_7, {RGB(188, 204, 226), RGB(255, 255, 255), RGB(220, 230, 244), RGB(30, 57, 91), RGB(241, 245, 251)}},
    };
    for (const auto& entry : looks) {
        if (entry.look == look) {
            *colours = entry.colours;
            return true;
        }
    }
    return false;
}

CMainFrame::CMainFrame()
{
    // Read here so that OnCreate can apply it; a profile without the entry gives the VS 2008 look.
    g_application.m_appLook = int(fw_app()->GetProfileInt(settings_section, look_entry, ID_VIEW_APPLOOK_VS_2008));
    // One handler serves the whole range, so the look ids must stay consecutive between these two,
    // and a new look in the range also needs a row in look_colours.
    OnCommandRange(ID_VIEW_APPLOOK_WIN_2000, ID_VIEW_APPLOOK_WINDOWS_7, [this](unsigned id) { OnChooseLook(id); });
    OnUpdateRange(ID_VIEW_APPLOOK_WIN_2000, ID_VIEW_APPLOOK_WINDOWS_7, [](FwCmdUI& ui) {
        ui.radio = true;
        ui.checked = int(ui.id) == g_application.m_appLook;
    });
    // Paired ids are the same action offered from two places, and they must keep sharing a
    // handler.
    for (unsigned id : {ID_SCRIPT_RUN, ID_SCRIPT_NEW})
        OnCommand(id, [this] { OnRunScriptFile(); });
    for (unsigned id : {ID_SESSION_SETTINGS_POPUP, ID_SESSION_SETTINGS})
        OnCommand(id, [this] { OnChangeSessionSettings(); });
    for (unsigned id : {ID_SESSION_RESET_POPUP, ID_SESSION_RESET})
        OnCommand(id, [this] { OnResetSessionScreen(); });
    for (unsigned id : {ID_SESSION_RELOAD_POPUP, ID_SESSION_RELOAD})
        OnCommand(id, [this] { OnReloadSession(); });
    for (unsigned id : {ID_SESSION_DUPLICATE_POPUP, ID_SESSION_DUPLICATE})
        OnCommand(id, [this] { OnDuplicateSession(); });
    for (unsigned id : {ID_SESSION_NEW_POPUP, ID_SESSION_NEW_CONNECTION})
        OnCommand(id, [this] { OnNewConnection(); });
    OnCommand(ID_HELP_VIEW, [this] { OnViewHelp(); });
    OnCommand(ID_FILE_CLOSE, [this] {
        if (FwMdiChild* child = MDIGetActive())
            child->Close();
    });
    // Posted rather than sent, so this handler has returned before the window starts to close.
    OnCommand(ID_APP_EXIT, [this] { PostMessageA(m_hWnd, WM_CLOSE, 0, 0); });
    OnCommand(ID_VIEW_STATUS_BAR, [this] {
        // Hiding or showing the bar changes the room left for the other windows, hence the new
        // layout.
        ShowWindow(m_hWndStatus, IsWindowVisible(m_hWndStatus) ? SW_HIDE : SW_SHOW);
        RecalcLayout();
    });
    OnUpdate(ID_VIEW_STATUS_BAR, [this](FwCmdUI& ui) { ui.checked = m_hWndStatus && IsWindowVisible(m_hWndStatus); });
    // The View menu's bar and pane list is the toolbar manager's own.
    OnCommand(ID_VIEW_CUSTOMIZE, [this] { OnCustomizeToolbars(); });
    // The last argument picks the direction: FALSE goes to the next tab, TRUE to the previous one.
    OnCommand(ID_NEXT_PANE, [this] { SendMessageA(m_hWndMDIClient, WM_MDINEXT, 0, FALSE); });
    OnCommand(ID_PREV_PANE, [this] { SendMessageA(m_hWndMDIClient, WM_MDINEXT, 0, TRUE); });
}

// Ends the message loop, and with it the program, once the frame object is gone.
CMainFrame::~CMainFrame() { PostQuitMessage(0); }

int CMainFrame::OnCreate()
{
    OnChooseLook(unsigned(g_application.m_appLook));
    // The menu bar is a bar of its own, outermost, then the toolbars, so
    // that both sit outside the docked panes.
    AddExtension(fw_menu_bar_create(*this));
    // The menu goes into the bar added just above, so the bar must exist first.
    ShowMenu(FrameMenu());
    // The toolbars come next.
    // Bars dock on every side; quick customisation is always on.
    m_toolbars = AddExtension(std::make_unique<FwToolbarManager>(*this));
    m_toolbars->SetCustomizeCommand(ID_VIEW_CUSTOMIZE, fw_load_string(IDS_TOOLBAR_CUSTOMIZE));
    if (!m_toolbars->CreateStandard(g_application.m_hiColorIcons ? IDR_MAINFRAME_HC : IDR_MAINFRAME,
                                    {{ID_FILE_NEW, 0}, {ID_FILE_OPEN, 1}, {ID_FILE_SAVE, 2}, {0, 0}, {ID_EDIT_CUT, 3},
                                     {ID_EDIT_COPY, 4}, {ID_EDIT_PASTE, 5}, {0, 0}, {ID_FILE_PRINT, 6},
                                     {ID_APP_ABOUT, 7}},
                                    fw_load_string(IDS_TOOLBAR_STANDARD)))
        return -1;
    m_toolbars->AddCustomizeButton(FW_TOOLBAR_STANDARD_ID);
    // The user-defined toolbars 59432-59441 as the profile keeps them.
    m_toolbars->RestoreLayout();
    m_toolbars->AddMenuImages(IDR_MENU_IMAGES, IDB_MENU_IMAGES_HC);
    if (!CreateStatusBar({"CAP", "NUM", "SCRL"}))
        return -1;
    // Both lists must be filled before the tree pane is created below, because CFileView::OnCreate
    // builds its tree from them.
    build_session_list(&g_application.m_sessionList);
    build_script_list(&g_application.m_scriptList);
    // The frame docks panes on every side, with smart docking and auto-hide
    // strips on every side; the tree pane comes docked at the left unless
    // the stored layout puts it elsewhere.
    AddExtension(fw_create_docking_manager(*this));
    HICON pane_icon = static_cast<HICON>(
        LoadImageA(fw_app()->m_hInstance,
                   MAKEINTRESOURCEA(g_application.m_hiColorIcons ? IDI_PANE_SMALL_HC : IDI_PANE_SMALL), IMAGE_ICON,
                   16, 16, 0));
    // Must come before the tree is made, since it provides m_hWndPane, the tree's parent window.
    if (!CreateDockPane(fw_load_string(IDS_PANE_CAPTION), 200, ID_PANE_TREE, pane_icon))
        return -1;
    // Once its window exists, the pane deletes itself in PostNcDestroy, so no owning pointer is
    // kept here.
    auto* tree = new CFileView;
    if (!tree->Create(m_hWndPane)) {
        delete tree;
        return -1;
    }
    // Loaded just when there are no user images yet. The path is relative, so the file is looked
    // for in the current directory.
    if (m_toolbars->UserImageCount() == 0)
        m_toolbars->LoadUserImages(".\\UserImages.bmp");
    // The window-manager dialog, at the end of each Window menu.
    OnCommand(ID_WINDOW_MANAGER, [this] { fw_window_manager_show(*this); });
    fw_window_manager_enable(*this, ID_WINDOW_MANAGER, fw_load_string(IDS_WINDOWS_MANAGER));
    // Apply the look's colours to the bars made after it was chosen.
    OnChooseLook(unsigned(g_application.m_appLook));
    return 0;
}

bool CMainFrame::LoadFrame(unsigned resource_id, DWORD style)
{
    if (!FwMdiFrame::LoadFrame(resource_id, style))
        return false;
    // Runs after the base class has made the window, because m_toolbars is set in OnCreate. Ids in
    // the user range without a toolbar are skipped.
    for (unsigned id = FW_TOOLBAR_USER_FIRST; id <= FW_TOOLBAR_USER_LAST; id++)
        if (m_toolbars && m_toolbars->State().Find(id))
            m_toolbars->AddCustomizeButton(id);
    return true;
}

void CMainFrame::OnCustomizeToolbars()
{
    if (m_toolbars)
        m_toolbars->ShowCustomizeDialog();
}

LRESULT CMainFrame::OnCreateUserToolbar(WPARAM wparam, LPARAM lparam)
{
    // The base class makes the toolbar and returns its id, with 0 meaning none was made. The id is
    // passed back unchanged to whoever sent the message.
    LRESULT id = FwMdiFrame::WindowProc(fw_create_toolbar_message(), wparam, lparam);
    if (id != 0 && m_toolbars)
        m_toolbars->AddCustomizeButton(unsigned(id));
    return id;
}

void CMainFrame::OnChooseLook(unsigned look)
{
    HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    g_application.m_appLook = int(look);
    FwLookColours colours;
    if (look_colours(look, &colours))
        SetLookColours(colours);
    // Saved under the entry the constructor reads, so the choice holds for the next start.
    fw_app()->WriteProfileInt(settings_section, look_entry, int(look));
    SetCursor(old);
}

void CMainFrame::PostSessionCommand(unsigned command)
{
    COrvickDoc* document = GetActiveSessionDocument();
    // Having no document and failing to post to its session end in the same message. The null test
    // must stay first, as the second part uses the document.
    if (document == nullptr || !exchange_post_to_session(document->m_exchange, WM_SYSCOMMAND, command, 0))
        fw_message_box(no_active_session);
}

void CMainFrame::OnChangeSessionSettings() { PostSessionCommand(SESSION_CMD_SETTINGS); }

void CMainFrame::OnResetSessionScreen() { PostSessionCommand(SESSION_CMD_RESET); }

void CMainFrame::OnReloadSession()
{
    COrvickDoc* document = GetActiveSessionDocument();
    // An empty command line means this tab has nothing to start again.
    if (document == nullptr || document->m_exchange.session_command_line[0] == '\0') {
        fw_message_box(no_defined_session);
        return;
    }
    // The tab refreshes when the session reports; the UI does not wait.
    StartSessionThread(document);
}

void CMainFrame::OnDuplicateSession()
{
    COrvickDoc* source = GetActiveSessionDocument();
    if (source == nullptr)
        return;
    if (source->m_exchange.session_command_line[0] == '\0') {
        fw_message_box(no_defined_session);
        return;
    }
    // Copied before the new tab opens, because from then on the active document is a different
    // one.
    std::string command_line = source->m_exchange.session_command_line;
    g_application.OnNewSession();
    COrvickDoc* target = GetActiveSessionDocument();
    // If no new tab came up, the active document is still the source. Going on would start the
    // session a second time in its own tab instead of in a copy.
    if (target == nullptr || target == source)
        return;
    target->SetCommandLine(command_line.c_str());
    StartSessionThread(target);
}

void CMainFrame::OnNewConnection()
{
    New_Connection_dlg dialog(&g_application.m_sessionList, m_hWnd);
    INT_PTR result = dialog.DoModal();
    // -1 means the dialog never opened, which is reported; cancelling it ends the command
    // silently.
    if (result == -1) {
        fw_message_box("Dialog box could not be created!");
        return;
    }
    if (result != IDOK)
        return;
    new_connection_fields fields = dialog.Fields();
    // A null result means the fields are in order; otherwise it is the text to show.
    // BuildCommandLine's result is dereferenced untested below, so this check must stay ahead of
    // it.
    if (const char* problem = new_connection_problem(fields)) {
        fw_message_box(problem);
        return;
    }
    std::string command_line = *dialog.BuildCommandLine();
    COrvickDoc* document = GetActiveSessionDocument();
    // Reuses the active tab when it is idle, and otherwise opens one, by the same rule as
    // CFileView::IdleOrNewDocument.
    if (document == nullptr ||
        document->m_exchange.session_status.load(std::memory_order_acquire) != SESSION_STATUS_IDLE) {
        g_application.OnNewSession();
        document = GetActiveSessionDocument();
    }
    if (document == nullptr)
        return;
    document->SetCommandLine(command_line.c_str());
    // The password travels beside the command line, for this start only.
    session_exchange_set_start_password(document->m_exchange,
                                        fields.selected_session.empty() ? dialog.m_password.c_str() : nullptr,
                                        dialog.m_savePassword);
    // The dialog's copy is dropped once the exchange has been given the password; doing it earlier
    // would hand over an empty one. The thread is started last, when the exchange is complete.
    dialog.ForgetPassword();
    StartSessionThread(document);
}

std::string CMainFrame::ReadScriptFile(const char* path)
{
    // Read as the tree's Run reads it, up to the same size.
    std::string text;
    // A failed read is not reported; the caller sees a text too short to run.
    read_script_text(path, &text);
    return text;
}

void CMainFrame::OnRunScriptFile()
{
    std::string path;
    if (!fw_choose_open_file("All Files (*.*)\0*.*\0", "txt", false, &path))
        return;
    std::string text = ReadScriptFile(path.c_str());
    // Two bytes or fewer are not worth running, the same limit as in
    // CFileView::OnAddExistingScript.
    if (text.size() <= 2)
        return;
    // A script needs a tab, so one is opened when there is none. The document is asked for again
    // afterwards, because opening may fail.
    if (GetActiveSessionDocument() == nullptr)
        g_application.OnNewSession();
    if (GetActiveSessionDocument() != nullptr)
        g_application.RunScript(text);
}

void CMainFrame::OnViewHelp()
{
    // An address stored in the profile takes the place of the built-in one, and the help path is
    // added to either.
    std::string address = fw_app()->m_profile.GetString(settings_section, "HelpSite", g_application.m_helpSite.c_str());
    address += "/tolvanehelp";
    ShellExecuteA(m_hWnd, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CMainFrame::OnContextMenu(POINT screen_point)
{
    fw_context_menus().ShowPopupMenu(IDR_POPUP_SESSION, screen_point, this);
}

void CMainFrame::OnClose()
{
    // Every tab's view tells its session thread to end, and every document
    // waits for that end; then the frame goes and the program ends.
    if (!ExtensionsAllowClose())
        return;
    // The placement is saved while the window is still shown. Hiding comes next, so that the user
    // does not watch the tabs being closed.
    SaveWindowPlacement();
    ShowWindow(m_hWnd, SW_HIDE);
    FwMdiFrame::OnClose();
}

LRESULT CMainFrame::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    // This message number is obtained by a call at run time, so it can't be a case label and is
    // tested before the switch.
    if (msg == fw_create_toolbar_message())
        return OnCreateUserToolbar(wparam, lparam);
    switch (msg) {
    case WM_CREATE: {
        // The base class goes first, as OnCreate builds on what it sets up; its -1 ends the
        // creation.
        LRESULT base = FwMdiFrame::WindowProc(msg, wparam, lparam);
        if (base == -1)
            return -1;
        return OnCreate();
    }
    case WM_CONTEXTMENU: {
        POINT point{int(short(LOWORD(lparam))), int(short(HIWORD(lparam)))};
        OnContextMenu(point);
        return 0;
    }
    case WM_RBUTTONUP: {
        POINT point{int(short(LOWORD(lparam))), int(short(HIWORD(lparam)))};
        // This message gives client coordinates, while WM_CONTEXTMENU gives screen coordinates,
        // which is what OnContextMenu expects.
        ClientToScreen(m_hWnd, &point);
        OnContextMenu(point);
        return 0;
    }
    case WM_DROPFILES: {
        auto drop = reinterpret_cast<HDROP>(wparam);
        char path[MAX_PATH];
        // The index 0xFFFFFFFF asks for the number of dropped files instead of a name.
        UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; i++) {
            // A name that can't be fetched gives 0 and is skipped, and the other files are still
            // opened.
            if (DragQueryFileA(drop, i, path, sizeof path))
                g_application.OpenDocumentFile(path);
        }
        // Frees the memory behind the drop handle, so it must follow the last query.
        DragFinish(drop);
        return 0;
    }
    default:
        return FwMdiFrame::WindowProc(msg, wparam, lparam);
    }
}
