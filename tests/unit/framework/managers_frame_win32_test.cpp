// The frame's managers driven as the program drives them: keys through the
// frame's pre-translation, menus opened with WM_INITMENUPOPUP, commands sent
// to the frame, the dialogs' buttons pressed with messages, the profile read
// back from the registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/context_menu.h"
#include "framework/framework.h"
#include "framework/keyboard.h"
#include "framework/print_preview.h"
#include "framework/recent_files.h"
#include "framework/tooltips.h"
#include "framework/window_manager.h"
#include "framework/window_manager_ids.h"
#include "resources/resource.h"

namespace {

// The one application object behind these tests. The name is set in the constructor, so it is in
// place before SetUpTestSuite calls SetRegistryKey.
struct TestApp : FwApp {
    TestApp() { m_appName = "ManagersTest"; }
} the_app;

// Records the commands that reach the frame, in the order they ran, so a test can compare both
// which ran and when. Only the four ids below have handlers; the context menu test relies on
// another id having none.
struct TestFrame : FwMdiFrame {
    std::vector<unsigned> ran;
    TestFrame()
    {
        // The id is captured by value because the loop variable is gone by the time a command
        // runs.
        for (unsigned id : {unsigned(ID_FILE_NEW), unsigned(ID_FILE_OPEN), unsigned(ID_SESSION_RESET_POPUP),
                            unsigned(ID_FILE_PRINT)})
            OnCommand(id, [this, id] { ran.push_back(id); });
    }
};

struct PlainView : FwView {};

// Runs `step` from inside the next modal loop (a menu or a dialog) of this
// thread.
std::function<void()> pending_step;
// Called by whichever message loop of this thread dispatches the timer's message, so the step runs
// while a menu or dialog is still up and the test's own call is blocked.
void CALLBACK run_pending_step(HWND, UINT, UINT_PTR timer, DWORD)
{
    // A timer repeats until it is killed, and the step may itself dispatch messages, so it is
    // stopped before anything else.
    KillTimer(nullptr, timer);
    // Moved out before it runs, so that a step could queue another one without overwriting itself.
    // A moved-from std::function has no specified content, hence the explicit reset.
    auto step = std::move(pending_step);
    pending_step = nullptr;
    if (step)
        step();
}
// Must be called before the call that opens the menu or dialog, since that one does not return
// until the loop ends. There is a single slot: a second call before the first step has run
// replaces it.
void in_next_modal_loop(std::function<void()> step)
{
    pending_step = std::move(step);
    // With no window the id passed is ignored and Windows makes a new one, which the callback
    // receives and kills.
    SetTimer(nullptr, 0, 50, run_pending_step);
}

// Gives the raw text, with its "&" marks and the tab before the key's name. An id the menu lacks
// gives an empty string, and text over 255 characters is cut.
std::string menu_text(HMENU menu, unsigned id)
{
    char text[256] = "";
    GetMenuStringA(menu, id, text, sizeof text, MF_BYCOMMAND);
    return text;
}

// Handles what is already queued and returns instead of waiting. A WM_QUIT is taken out like any
// other message, so one left by a destroyed frame cannot end the modal loop of a later test.
void pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Gives each test a fresh frame on the shared application object. A test that closes the frame
// itself must set `frame` to null or to a new one, because TearDown reads its window handle.
struct Managers : ::testing::Test {
    TestFrame* frame = nullptr;

    // Runs once for all the fixture's tests, as the application outlives each frame. Doing this in
    // SetUp would add the document template again for every test.
    static void SetUpTestSuite()
    {
        the_app.m_hInstance = GetModuleHandleA(nullptr);
        the_app.SetRegistryKey("TolvaneTests");
        // This set of classes includes the tooltip control, which the tooltip test creates.
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        the_app.AddDocTemplate(std::make_unique<FwDocTemplate>(
            IDR_SESSIONTYPE, [] { return new FwDocument; }, [] { return new FwMdiChild; },
            [] { return new PlainView; }));
    }

    void SetUp() override
    {
        // Nothing stored from an earlier run.
        for (const char* table : {"Table128", "Table130"})
            the_app.m_profile.WriteString("Workspace\\Keyboard", table, "");
        for (const char* entry : {"File1", "File2", "File3", "File4"})
            the_app.m_profile.WriteString("Recent File List", entry, "");
        frame = MakeFrame();
        // A fatal failure here skips the test's body but still runs TearDown, which therefore
        // checks for null.
        ASSERT_NE(frame, nullptr);
    }

    void TearDown() override
    {
        // A test may already have closed the window, so its handle is checked first.
        if (frame && IsWindow(frame->m_hWnd))
            DestroyWindow(frame->m_hWnd);
        frame = nullptr;
        pump();
    }

    static TestFrame* MakeFrame()
    {
        auto* made = new TestFrame;
        // Set before LoadFrame, so code that runs while the window is being created already finds
        // its main window.
        the_app.m_pMainWnd = made;
        if (!made->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW)) {
            // A frame that could not be made is no main window to later tests.
            the_app.m_pMainWnd = nullptr;
            // No window was made, so the object is still this function's to delete.
            delete made;
            return nullptr;
        }
        ShowWindow(made->m_hWnd, SW_SHOW);
        return made;
    }

    // A frame as a later start of the program makes it.
    void Restart()
    {
        // Destroys the window directly, without sending WM_CLOSE. The new frame starts with an
        // empty `ran` and none of the old one's extensions, so a test has to add its manager
        // again.
        DestroyWindow(frame->m_hWnd);
        pump();
        frame = MakeFrame();
        ASSERT_NE(frame, nullptr);
    }

    // The frame's pre-translation of a key pressed with `modifiers` held.
    bool Press(WORD key, std::initializer_list<int> modifiers = {})
    {
        // One byte for each virtual key; the high bit, 0x80, marks a key as held down. Setting the
        // thread's table lets Ctrl+N be tested with no real key pressed.
        BYTE state[256] = {};
        for (int modifier : modifiers)
            state[modifier] = 0x80;
        SetKeyboardState(state);
        MSG msg{frame->m_hWnd, WM_KEYDOWN, key, 1, GetTickCount(), {0, 0}};
        // The message is handed over directly, not queued, so the command has already run when
        // this returns. True means the frame took the key.
        bool taken = frame->PreTranslateMessage(&msg) != FALSE;
        BYTE none[256] = {};
        // Releases the modifiers, or a Ctrl held for this key would still count for the next.
        SetKeyboardState(none);
        return taken;
    }

    // Sends what Windows sends just before a popup shows, so the items are updated without a menu
    // loop. The handle belongs to the menu bar and must not be destroyed by the caller.
    HMENU OpenFileMenu()
    {
        HMENU file = GetSubMenu(GetMenu(frame->m_hWnd), 0);
        SendMessageA(frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
        return file;
    }
};

TEST_F(Managers, AssignedKeysRunTheirCommandsAfterARestartUntilResetAll)
{
    auto* keys = frame->AddExtension(fw_keyboard_manager_create(*frame, IDR_MAINFRAME));
    EXPECT_TRUE(Press('N', {VK_CONTROL}));
    EXPECT_FALSE(Press(VK_F7));
    EXPECT_EQ(frame->ran, std::vector<unsigned>{ID_FILE_NEW});

    keys->Assign(IDR_MAINFRAME, {FVIRTKEY | FCONTROL, 'N', ID_FILE_OPEN});
    keys->Assign(IDR_MAINFRAME, {FVIRTKEY, VK_F7, ID_FILE_NEW});
    keys->Assign(IDR_MAINFRAME, {FVIRTKEY, VK_F8, 0xFF05});  // not a command: refused
    frame->ran.clear();
    EXPECT_TRUE(Press('N', {VK_CONTROL}));
    EXPECT_TRUE(Press(VK_F7));
    EXPECT_FALSE(Press(VK_F8));
    EXPECT_EQ(frame->ran, (std::vector<unsigned>{ID_FILE_OPEN, ID_FILE_NEW}));
    // With Ctrl+N taken away, the menu names the key that still opens a tab.
    EXPECT_EQ(menu_text(OpenFileMenu(), ID_FILE_NEW), "&New\tCtrl+Shift+N");
    // The assignments are stored as they are made, not when the frame closes.
    EXPECT_NE(the_app.m_profile.GetString("Workspace\\Keyboard", "Table128", ""), "");

    Restart();
    keys = frame->AddExtension(fw_keyboard_manager_create(*frame, IDR_MAINFRAME));
    EXPECT_TRUE(Press(VK_F7));
    EXPECT_TRUE(Press('N', {VK_CONTROL}));
    EXPECT_EQ(frame->ran, (std::vector<unsigned>{ID_FILE_NEW, ID_FILE_OPEN}));

    keys->ResetAll();
    frame->ran.clear();
    EXPECT_FALSE(Press(VK_F7));
    EXPECT_TRUE(Press('N', {VK_CONTROL}));
    EXPECT_EQ(frame->ran, std::vector<unsigned>{ID_FILE_NEW});
    EXPECT_EQ(menu_text(OpenFileMenu(), ID_FILE_NEW), "&New\tCtrl+N");
    // The reset has to last as well: after another restart F7 must still do nothing.
    Restart();
    frame->AddExtension(fw_keyboard_manager_create(*frame, IDR_MAINFRAME));
    EXPECT_FALSE(Press(VK_F7));
}

TEST_F(Managers, KeysRunThroughTheActiveTabsTableWhileATabIsActive)
{
    auto* keys = frame->AddExtension(fw_keyboard_manager_create(*frame, IDR_MAINFRAME));
    EXPECT_EQ(keys->Tables(), (std::vector<unsigned>{IDR_MAINFRAME, IDR_SESSIONTYPE}));
    EXPECT_EQ(keys->ActiveTable(), unsigned(IDR_MAINFRAME));
    EXPECT_FALSE(Press(VK_F9));
    ASSERT_NE(the_app.FirstTemplate()->OpenDocumentFile("C:\\one.vrd"), nullptr);
    EXPECT_EQ(keys->ActiveTable(), unsigned(IDR_SESSIONTYPE));
    EXPECT_TRUE(Press(VK_F9));
    EXPECT_FALSE(Press('N', {VK_CONTROL}));  // the frame's key, not the tab's
    EXPECT_EQ(frame->ran, std::vector<unsigned>{ID_FILE_OPEN});
    // Each table keeps its own assignments.
    keys->Assign(IDR_SESSIONTYPE, {FVIRTKEY, VK_F7, ID_FILE_NEW});
    EXPECT_TRUE(Press(VK_F7));
    // With its only tab closed, the frame goes back to its own table, where F7 was never assigned.
    frame->MDIGetActive()->Close();
    EXPECT_FALSE(Press(VK_F7));
    EXPECT_EQ(frame->ran, (std::vector<unsigned>{ID_FILE_OPEN, ID_FILE_NEW}));
}

TEST_F(Managers, HostileStoredKeysAreDroppedAndTheRestRuns)
{
    // Written before the manager is created, which is when it is read. 118 and 121 are F7 and F10,
    // and both entries are kept. 17 is Ctrl alone, 119 (F8) names command 65000 and 120 (F9) has a
    // fourth number, so these three are dropped.
    the_app.m_profile.WriteString("Workspace\\Keyboard", "Table128",
                                  "v1 1:118:57600 1:17:57601 1:119:65000 1:120:57601:9 1:121:57601");
    auto* keys = frame->AddExtension(fw_keyboard_manager_create(*frame, IDR_MAINFRAME));
    // Two bindings in all: the stored table replaces the built-in one, whose Ctrl+N is not added
    // to it.
    EXPECT_EQ(keys->Bindings(IDR_MAINFRAME).size(), 2u);
    EXPECT_TRUE(Press(VK_F7));
    EXPECT_FALSE(Press(VK_F8));
    EXPECT_FALSE(Press(VK_F9));
    EXPECT_TRUE(Press(VK_F10));
    EXPECT_EQ(frame->ran, (std::vector<unsigned>{ID_FILE_NEW, ID_FILE_OPEN}));
}

TEST_F(Managers, RecentFilesGreyTheItemWhileEmptyThenListAndReopen)
{
    FwRecentFileList list(4);
    std::vector<std::string> opened;
    frame->AddExtension(fw_recent_file_menu_create(list, [&](const std::string& path) { opened.push_back(path); }));
    HMENU file = OpenFileMenu();
    EXPECT_EQ(menu_text(file, ID_FILE_MRU_FILE1), "Recent File");
    EXPECT_TRUE(GetMenuState(file, ID_FILE_MRU_FILE1, MF_BYCOMMAND) & MF_GRAYED);

    list.Add("C:\\sessions\\a.vrd");
    list.Add("C:\\R&D\\b.vrd");
    file = OpenFileMenu();
    // The file added last comes first. Its "&" is doubled so that the menu shows it instead of
    // underlining the next letter.
    EXPECT_EQ(menu_text(file, ID_FILE_MRU_FILE1), "&1 C:\\R&&D\\b.vrd");
    EXPECT_EQ(menu_text(file, ID_FILE_MRU_FILE1 + 1), "&2 C:\\sessions\\a.vrd");
    EXPECT_FALSE(GetMenuState(file, ID_FILE_MRU_FILE1, MF_BYCOMMAND) & MF_GRAYED);
    // GetMenuState returns -1 for an id the menu lacks; two files give two items and no third.
    EXPECT_EQ(GetMenuState(file, ID_FILE_MRU_FILE1 + 2, MF_BYCOMMAND), UINT(-1));
    // The entries stand where the placeholder stood, before Exit.
    int count = GetMenuItemCount(file);
    EXPECT_EQ(GetMenuItemID(file, count - 1), unsigned(ID_APP_EXIT));
    EXPECT_EQ(GetMenuItemID(file, count - 3), unsigned(ID_FILE_MRU_FILE1 + 1));

    SendMessageA(frame->m_hWnd, WM_COMMAND, ID_FILE_MRU_FILE1 + 1, 0);
    SendMessageA(frame->m_hWnd, WM_COMMAND, ID_FILE_MRU_FILE1 + 3, 0);  // no fourth entry
    EXPECT_EQ(opened, std::vector<std::string>{"C:\\sessions\\a.vrd"});

    list.Remove(0);
    // Index 0 again, because the second entry moved up when the first was removed.
    list.Remove(0);
    file = OpenFileMenu();
    EXPECT_EQ(menu_text(file, ID_FILE_MRU_FILE1), "Recent File");
    EXPECT_TRUE(GetMenuState(file, ID_FILE_MRU_FILE1, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_EQ(GetMenuState(file, ID_FILE_MRU_FILE1 + 1, MF_BYCOMMAND), UINT(-1));
}

TEST_F(Managers, ContextMenuShowsTheOwnersStateAndRoutesTheChoice)
{
    ASSERT_TRUE(fw_context_menus().AddMenu("Edit", IDR_POPUP_SESSION));
    EXPECT_FALSE(fw_context_menus().AddMenu("Explorer", 999));  // no such menu
    EXPECT_EQ(fw_context_menus().MenusOf("Edit"), std::vector<unsigned>{IDR_POPUP_SESSION});
    POINT at{100, 100};
    // Returns 0 at once, without opening a menu, so no step is needed to close one.
    EXPECT_EQ(fw_context_menus().ShowPopupMenu(IDR_POPUP_EDIT, at, frame), 0u);  // not registered

    UINT settings_state = 0, reset_state = 0;
    // The step reads the menu while it is open and then picks an item, which lets ShowPopupMenu
    // return. Capturing by reference works because it runs inside that call.
    in_next_modal_loop([&] {
        // "#32768" is the window class Windows uses for menus; MN_GETHMENU asks such a window for
        // its menu handle.
        HWND popup = FindWindowA("#32768", nullptr);
        HMENU menu = reinterpret_cast<HMENU>(SendMessageA(popup, MN_GETHMENU, 0, 0));
        settings_state = GetMenuState(menu, ID_SESSION_SETTINGS_POPUP, MF_BYCOMMAND);
        reset_state = GetMenuState(menu, ID_SESSION_RESET_POPUP, MF_BYCOMMAND);
        // "&Reset Screen" by its mnemonic.
        PostMessageA(popup, WM_CHAR, 'r', 0);
    });
    unsigned chosen = fw_context_menus().ShowPopupMenu(IDR_POPUP_SESSION, at, frame);
    EXPECT_EQ(chosen, unsigned(ID_SESSION_RESET_POPUP));
    // The choice is both returned to the caller and sent to the owner as a command.
    EXPECT_EQ(frame->ran, std::vector<unsigned>{ID_SESSION_RESET_POPUP});
    EXPECT_TRUE(settings_state & MF_GRAYED);  // nobody handles it here
    EXPECT_FALSE(reset_state & MF_GRAYED);
}

TEST_F(Managers, WindowsDialogListsTheTabsAndClosesTheChosenOnes)
{
    FwDocTemplate* sessions = the_app.FirstTemplate();
    for (const char* name : {"C:\\one.vrd", "C:\\two.vrd", "C:\\three.vrd"})
        ASSERT_NE(sessions->OpenDocumentFile(name), nullptr);
    fw_window_manager_enable(*frame, ID_WINDOW_MANAGER, "&Windows...");
    fw_window_manager_enable(*frame, ID_WINDOW_MANAGER, "&Windows...");  // once only
    HMENU window_menu = GetSubMenu(sessions->menu(), 3);
    int items = GetMenuItemCount(window_menu);
    EXPECT_EQ(GetMenuItemID(window_menu, items - 1), unsigned(ID_WINDOW_MANAGER));
    EXPECT_EQ(GetMenuItemID(window_menu, items - 2), unsigned(ID_WINDOW_NEW));
    EXPECT_EQ(menu_text(window_menu, ID_WINDOW_MANAGER), "&Windows...");

    std::vector<std::string> listed, left;
    // "#32770" is the class of dialog windows. The step plays the user: it reads the list, closes
    // two tabs, reads again and leaves.
    in_next_modal_loop([&] {
        HWND dialog = FindWindowA("#32770", "Windows");
        HWND list = GetDlgItem(dialog, FW_IDC_WINDOWS_LIST);
        auto read = [&](std::vector<std::string>& into) {
            for (int i = 0; i < int(SendMessageA(list, LB_GETCOUNT, 0, 0)); i++) {
                char text[256] = "";
                SendMessageA(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
                into.push_back(text);
            }
        };
        read(listed);
        // Index -1 means every item, so this clears whatever was selected at the start. Items 0
        // and 2, one.vrd and three.vrd, are then chosen, which leaves two.vrd.
        SendMessageA(list, LB_SETSEL, FALSE, -1);
        SendMessageA(list, LB_SETSEL, TRUE, 0);
        SendMessageA(list, LB_SETSEL, TRUE, 2);
        HWND close = GetDlgItem(dialog, FW_IDC_WINDOWS_CLOSE);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(FW_IDC_WINDOWS_CLOSE, BN_CLICKED), reinterpret_cast<LPARAM>(close));
        read(left);
        // Ends the dialog; without it fw_window_manager_show would never return.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    });
    fw_window_manager_show(*frame);
    EXPECT_EQ(listed, (std::vector<std::string>{"one.vrd", "two.vrd", "three.vrd"}));
    EXPECT_EQ(left, std::vector<std::string>{"two.vrd"});
    ASSERT_EQ(frame->Children().size(), 1u);
    char title[64] = "";
    GetWindowTextA(frame->Children()[0]->m_hWnd, title, sizeof title);
    EXPECT_STREQ(title, "two.vrd");
}

TEST_F(Managers, ClosingTheFrameWithThePreviewOpenClosesOnlyThePreview)
{
    ASSERT_NE(the_app.FirstTemplate()->OpenDocumentFile("C:\\one.vrd"), nullptr);
    FwPrintPreview* preview = fw_print_preview_open(*frame, frame->MDIGetActive()->m_pView);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->IsOpen());
    HWND window = preview->Window();
    // Over the tabs' workspace, with a page of A4's or Letter's proportions.
    RECT covered, workspace;
    GetWindowRect(window, &covered);
    GetWindowRect(frame->m_hWndMDIClient, &workspace);
    RECT both;
    // The overlap equals the workspace only if the preview covers all of it; a preview that is
    // larger also passes.
    IntersectRect(&both, &covered, &workspace);
    EXPECT_TRUE(EqualRect(&both, &workspace));
    SIZE paper = preview->Paper();
    // In tenths of a millimetre: 2100 by 2970 is A4's 210 by 297 mm, and 2159 by 2794 is Letter's
    // 215.9 by 279.4 mm.
    EXPECT_TRUE((paper.cx == 2100 && paper.cy == 2970) || (paper.cx == 2159 && paper.cy == 2794));

    SendMessageA(window, WM_COMMAND, MAKEWPARAM(FW_IDC_PREVIEW_ZOOM_IN, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, FW_IDC_PREVIEW_ZOOM_IN)));
    EXPECT_EQ(preview->Zoom(), 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, FW_IDC_PREVIEW_NEXT)));

    // Kept apart from the frame object, so the handle can still be checked after the last close.
    HWND frame_window = frame->m_hWnd;
    // The first close is used up by the preview: the frame and its tab stay. The same message at
    // the end, with no preview open, destroys the frame.
    SendMessageA(frame_window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(frame_window));
    EXPECT_FALSE(preview->IsOpen());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(frame->Children().size(), 1u);

    // Escape leaves it too; Print leaves it and runs the view's print.
    preview = fw_print_preview_open(*frame, nullptr);
    // Addressed to the preview's window but passed through the frame's pre-translation, which is
    // where Escape is caught.
    MSG escape{preview->Window(), WM_KEYDOWN, VK_ESCAPE, 1, 0, {0, 0}};
    EXPECT_TRUE(frame->PreTranslateMessage(&escape));
    EXPECT_FALSE(preview->IsOpen());
    preview = fw_print_preview_open(*frame, nullptr);
    window = preview->Window();
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(FW_IDC_PREVIEW_PRINT, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, FW_IDC_PREVIEW_PRINT)));
    EXPECT_FALSE(preview->IsOpen());
    EXPECT_EQ(frame->ran, std::vector<unsigned>{ID_FILE_PRINT});

    SendMessageA(frame_window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(frame_window));
    frame = nullptr;
}

TEST_F(Managers, TooltipsTakeTheLooksColours)
{
    frame->AddExtension(fw_tooltip_manager_create());
    HWND tip = fw_tooltip_create(frame->m_hWnd);
    ASSERT_NE(tip, nullptr);
    // The tooltip's background follows the last colour, the status one; the other four differ from
    // it, so taking the wrong one would show. The text colour follows from the background: white
    // on 60, 60, 60 and black on 236, 233, 216.
    FwLookColours dark{RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3), RGB(4, 4, 4), RGB(60, 60, 60)};
    frame->SetLookColours(dark);
    EXPECT_EQ(COLORREF(SendMessageA(tip, TTM_GETTIPBKCOLOR, 0, 0)), RGB(60, 60, 60));
    EXPECT_EQ(COLORREF(SendMessageA(tip, TTM_GETTIPTEXTCOLOR, 0, 0)), RGB(255, 255, 255));
    FwLookColours light = dark;
    light.status = RGB(236, 233, 216);
    frame->SetLookColours(light);
    EXPECT_EQ(COLORREF(SendMessageA(tip, TTM_GETTIPBKCOLOR, 0, 0)), RGB(236, 233, 216));
    EXPECT_EQ(COLORREF(SendMessageA(tip, TTM_GETTIPTEXTCOLOR, 0, 0)), RGB(0, 0, 0));
    // One made later starts in the current look.
    HWND later = fw_tooltip_create(frame->m_hWnd);
    EXPECT_EQ(COLORREF(SendMessageA(later, TTM_GETTIPBKCOLOR, 0, 0)), RGB(236, 233, 216));
}

}  // namespace

TEST_F(Managers, WindowPlacementComesBackAfterARestart)
{
    the_app.m_profile.WriteString("Workspace", "WindowPlacement", "");
    MoveWindow(frame->m_hWnd, 40, 50, 700, 500, TRUE);
    // Closed with WM_CLOSE, not through Restart, so the frame goes through its normal closing and
    // its place is stored.
    SendMessageA(frame->m_hWnd, WM_CLOSE, 0, 0);
    frame = MakeFrame();
    ASSERT_NE(frame, nullptr);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(frame->m_hWnd, &placement));
    // MoveWindow takes a width and height, the rectangle holds edges: 40 + 700 = 740 and 50 + 500
    // = 550.
    RECT expected{40, 50, 740, 550};
    EXPECT_TRUE(EqualRect(&placement.rcNormalPosition, &expected));
    EXPECT_EQ(frame->InitialShowCommand(SW_SHOWNORMAL), SW_SHOWNORMAL);

    // Maximised comes back maximised, unless the program is started otherwise.
    ShowWindow(frame->m_hWnd, SW_MAXIMIZE);
    SendMessageA(frame->m_hWnd, WM_CLOSE, 0, 0);
    frame = MakeFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->InitialShowCommand(SW_SHOWNORMAL), SW_SHOWMAXIMIZED);
    // Only a normal start is turned into a maximised one; a request to start minimised is passed
    // through as it is.
    EXPECT_EQ(frame->InitialShowCommand(SW_SHOWMINNOACTIVE), SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(GetWindowPlacement(frame->m_hWnd, &placement));
    // The place to restore to is kept apart from the maximised state, so it is still the earlier
    // rectangle and not the full screen.
    EXPECT_TRUE(EqualRect(&placement.rcNormalPosition, &expected));

    // A place on no monitor is not taken.
    the_app.m_profile.WriteString("Workspace", "WindowPlacement", "v1 1 30000 30000 30800 30600");
    Restart();
    ASSERT_TRUE(GetWindowPlacement(frame->m_hWnd, &placement));
    EXPECT_LT(placement.rcNormalPosition.left, 30000);
    EXPECT_EQ(frame->InitialShowCommand(SW_SHOWNORMAL), SW_SHOWNORMAL);
    // SetUp does not clear this entry, so it is emptied here for the tests that follow.
    the_app.m_profile.WriteString("Workspace", "WindowPlacement", "");
}
