// The frame's toolbars under Wine: a frame made the way the shell's main
// frame makes its bars, driven through commands, the Customize dialog's
// controls, mouse messages on the bars and the profile.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/customize_ids.h"
#include "framework/docking.h"
#include "framework/keyboard.h"
#include "framework/toolbars.h"
#include "resources/resource.h"

namespace {

const char layout_section[] = "Workspace\\Toolbars";

// The one application object the frames here rely on. It gets a registry key of its own, so the
// layouts these tests store stay apart from a user's settings, and its document template brings
// the session menus that the Customize dialog lists beside the frame's.
struct TestApp : FwApp {
    TestApp()
    {
        m_hInstance = GetModuleHandleA(nullptr);
        m_appName = "ToolbarTest";
        SetRegistryKey("tolvane-tests");
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        AddDocTemplate(std::make_unique<FwDocTemplate>(
            IDR_SESSIONTYPE, [] { return new FwDocument; }, [] { return new FwMdiChild; },
            [] { return new FwView; }));
    }
};
TestApp app;

// A frame that builds its bars while handling WM_CREATE. Once LoadFrame has succeeded, the toolbar
// manager, the status bar, the pane and, when asked for, the keyboard manager are in place.
class TestFrame : public FwMdiFrame {
public:
    // Owned by the frame through AddExtension and null until WM_CREATE; it must not be used once
    // the window is destroyed.
    FwToolbarManager* bars = nullptr;
    int event_log_runs = 0;
    // Read during WM_CREATE, so it has to be set before LoadFrame.
    bool with_keyboard = false;

    TestFrame()
    {
        OnCommand(ID_VIEW_CUSTOMIZE, [this] { bars->ShowCustomizeDialog(); });
        OnCommand(ID_SESSION_EVENT_LOG, [this] { event_log_runs++; });
    }

    // Makes and shows a frame, or returns null when LoadFrame fails. The application's main window
    // is set before LoadFrame, so it is already there while the bars are being built.
    static TestFrame* Make(bool keyboard = false)
    {
        auto* frame = new TestFrame;
        frame->with_keyboard = keyboard;
        app.m_pMainWnd = frame;
        if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW))
            return nullptr;
        // RestoreLayout may have brought back user bars, and these come without a Customize
        // button. The loop tries the whole id range, as deleted bars can leave gaps.
        for (unsigned id = FW_TOOLBAR_USER_FIRST; id <= FW_TOOLBAR_USER_LAST; id++)
            if (frame->bars->State().Find(id))
                frame->bars->AddCustomizeButton(id);
        ShowWindow(frame->m_hWnd, SW_SHOW);
        return frame;
    }

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override
    {
        if (msg == fw_create_toolbar_message()) {
            // The base class makes the bar and returns its id, or 0 when it made none; only a bar
            // that exists gets the button.
            LRESULT id = FwMdiFrame::WindowProc(msg, wparam, lparam);
            if (id)
                bars->AddCustomizeButton(unsigned(id));
            return id;
        }
        // The base class handles creation first, since the bars need a working frame; -1 means
        // that it failed and nothing may be added.
        LRESULT result = FwMdiFrame::WindowProc(msg, wparam, lparam);
        if (msg == WM_CREATE && result != -1) {
            bars = AddExtension(std::make_unique<FwToolbarManager>(*this));
            bars->SetCustomizeCommand(ID_VIEW_CUSTOMIZE, "Customize...");
            // Pairs of command and picture number; the pair of zeros is a separator. With the
            // Customize button added next, the positions are New 0, Open 1, separator 2, About 3
            // and Customize 4. Returning -1 makes the window creation fail.
            if (!bars->CreateStandard(IDR_MAINFRAME_HC,
                                      {{ID_FILE_NEW, 0}, {ID_FILE_OPEN, 1}, {0, 0}, {ID_APP_ABOUT, 7}}, "Standard"))
                return -1;
            bars->AddCustomizeButton(FW_TOOLBAR_STANDARD_ID);
            bars->RestoreLayout();
            bars->AddMenuImages(IDR_MENU_IMAGES, IDB_MENU_IMAGES_HC);
            CreateStatusBar({"CAP"});
            CreateDockPane("Devices List", 180, ID_PANE_TREE);
            if (with_keyboard)
                AddExtension(fw_keyboard_manager_create(*this, IDR_MAINFRAME));
        }
        return result;
    }
};

// Steps run from a timer inside the modal loops of the dialogs; a step that
// opens a nested dialog blocks, and the next steps run inside that loop.
class DialogScript {
public:
    // The condition is asked on each tick until it is true; the action is then called once.
    struct Step {
        std::function<bool()> ready;
        std::function<void()> run;
    };
    explicit DialogScript(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // Runs `open` (which shows a modal dialog) with the steps; false when
    // they did not all run in time.
    bool Run(const std::function<void()>& open)
    {
        // A timer procedure gets no pointer of its own, so Tick finds the script through this
        // static. Only one script can run at a time.
        current_ = this;
        // A timer without a window puts its WM_TIMER in the thread's queue, where the dialog's
        // modal loop picks it up and calls Tick. The call to open() returns only when the dialog
        // has closed.
        UINT_PTR timer = SetTimer(nullptr, 0, 30, Tick);
        open();
        KillTimer(nullptr, timer);
        current_ = nullptr;
        return next_ == steps_.size() && !gave_up_;
    }

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    int ticks_ = 0;
    bool gave_up_ = false;
    static inline DialogScript* current_ = nullptr;

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        DialogScript* self = current_;
        if (self == nullptr)
            return;
        // 300 ticks of 30 ms allow about 9 seconds for the whole script. The name prompt is closed
        // before the Customize dialog it was opened from, and later ticks try again if something
        // is still open.
        if (++self->ticks_ > 300) {
            // Close whatever is open so that the test ends.
            self->gave_up_ = true;
            for (const char* title : {"Toolbar Name", "Customize"})
                if (HWND dialog = FindWindowA("#32770", title))
                    EndDialog(dialog, IDCANCEL);
            return;
        }
        if (self->next_ >= self->steps_.size() || !self->steps_[self->next_].ready())
            return;
        // The index moves on before the step runs. A step that opens a nested dialog does not
        // return until that closes, and ticks inside its loop would otherwise start the same step
        // again.
        Step& step = self->steps_[self->next_++];
        step.run();
    }
};

// #32770 is the system's window class for dialogs. The handle is looked up on each call, so it is
// null as soon as the dialog is gone and can serve as a step's condition.
HWND customize_dialog() { return FindWindowA("#32770", "Customize"); }
HWND name_prompt() { return FindWindowA("#32770", "Toolbar Name"); }

void click(HWND dialog, int id)
{
    // Sends what a button sends when clicked, without asking whether it is enabled. SendMessage
    // waits for the handler, so a click that opens a modal dialog blocks until that dialog closes.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Selects the entry of a list or combo box with that text and tells the dialog.
bool choose(HWND dialog, int id, bool combo, const std::string& text)
{
    HWND control = GetDlgItem(dialog, id);
    auto index = SendMessageA(control, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, WPARAM(-1),
                              reinterpret_cast<LPARAM>(text.c_str()));
    if (index < 0)
        return false;
    SendMessageA(control, combo ? CB_SETCURSEL : LB_SETCURSEL, WPARAM(index), 0);
    // Setting the selection by message does not notify the parent, so without this the dialog
    // would not learn of the new choice.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(control));
    return true;
}

std::vector<std::string> list_texts(HWND dialog, int id)
{
    std::vector<std::string> texts;
    HWND list = GetDlgItem(dialog, id);
    int count = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; i++) {
        char text[256] = "";
        SendMessageA(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        texts.push_back(text);
    }
    return texts;
}

void press_button(HWND toolbar, int index)
{
    RECT item;
    ASSERT_TRUE(SendMessageA(toolbar, TB_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&item)));
    LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageA(toolbar, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(toolbar, WM_LBUTTONUP, 0, at);
    // The bar posts the command.
    MSG msg;
    // Empties the queue, so the command's handler has run by the time this returns.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

LPARAM client_point(HWND window, POINT screen)
{
    // The point may lie left of or above the window. Cutting to 16 bits keeps the sign: -10
    // becomes 0xFFF6, which the receiver reads as -10 again.
    ScreenToClient(window, &screen);
    return MAKELPARAM(WORD(short(screen.x)), WORD(short(screen.y)));
}

RECT rect_in_frame(HWND frame, HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

struct ToolbarFrame : ::testing::Test {
    TestFrame* frame = nullptr;

    void SetUp() override
    {
        // WM_CREATE restores the stored layout, so it is reset before the frame is made; bars left
        // by an earlier test would come back otherwise.
        app.m_profile.WriteString(layout_section, "Layout", "");
        frame = TestFrame::Make();
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override { Close(); }
    void Close()
    {
        if (frame)
            DestroyWindow(frame->m_hWnd);
        frame = nullptr;
        app.m_pMainWnd = nullptr;
    }
    // Stands for leaving and starting the program: the stored layout is kept, unlike in SetUp.
    // Window handles and state pointers taken before the call belong to the old frame and must be
    // fetched again.
    void Restart(bool keyboard = false)
    {
        Close();
        frame = TestFrame::Make(keyboard);
        ASSERT_NE(frame, nullptr);
    }
    // Command ids in button order, read from the toolbar control itself and not from the manager's
    // state. Separators show up as 0.
    std::vector<unsigned> BarCommands(unsigned id) const
    {
        std::vector<unsigned> commands;
        HWND toolbar = frame->bars->ToolbarWindow(id);
        int count = int(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0));
        for (int i = 0; i < count; i++) {
            TBBUTTON button{};
            SendMessageA(toolbar, TB_GETBUTTON, WPARAM(i), reinterpret_cast<LPARAM>(&button));
            commands.push_back(unsigned(button.idCommand));
        }
        return commands;
    }
    // Returns only after the dialog has closed, so it has to be called inside DialogScript::Run.
    void Customize() { SendMessageA(frame->m_hWnd, WM_COMMAND, MAKEWPARAM(ID_VIEW_CUSTOMIZE, 0), 0); }
};

TEST_F(ToolbarFrame, CustomizeCommandListsTheMenusAsCategories)
{
    std::vector<std::string> categories;
    std::vector<std::string> file_commands;
    // The command list follows the chosen category, so it is read after choosing File. The results
    // are copied out before IDCANCEL closes the dialog and its controls go.
    DialogScript script({{customize_dialog, [&] {
                              HWND dialog = customize_dialog();
                              categories = list_texts(dialog, FW_IDC_CUST_CATEGORIES);
                              choose(dialog, FW_IDC_CUST_CATEGORIES, false, "File");
                              file_commands = list_texts(dialog, FW_IDC_CUST_COMMANDS);
                              click(dialog, IDCANCEL);
                          }}});
    ASSERT_TRUE(script.Run([&] { Customize(); }));
    // The frame's menu, then the template's menus that the frame's lacks.
    EXPECT_EQ(categories, (std::vector<std::string>{"File", "View", "Help", "Edit", "Window", "Sessions", "Scripts"}));
    for (const char* command : {"New", "Open...", "Close", "Start Logging", "Exit"})
        EXPECT_NE(std::find(file_commands.begin(), file_commands.end(), command), file_commands.end()) << command;
    // The standard bar ends with the customize button.
    EXPECT_EQ(BarCommands(FW_TOOLBAR_STANDARD_ID).back(), unsigned(ID_VIEW_CUSTOMIZE));
}

TEST_F(ToolbarFrame, UserToolbarIsMadeFilledKeptAcrossARestartAndDeleted)
{
    // The click in the first step blocks inside the name prompt; the second step runs in the
    // prompt's loop and ends it. The third waits until the prompt is gone, as the new bar can be
    // chosen as a target only after that.
    DialogScript make({{customize_dialog, [] { click(customize_dialog(), FW_IDC_BARS_NEW); }},
                       {name_prompt,
                        [] {
                            SetDlgItemTextA(name_prompt(), FW_IDC_TOOLBAR_NAME, "Mine");
                            click(name_prompt(), IDOK);
                        }},
                       {[] { return customize_dialog() && !name_prompt(); },
                        [] {
                            HWND dialog = customize_dialog();
                            choose(dialog, FW_IDC_CUST_CATEGORIES, false, "Sessions");
                            choose(dialog, FW_IDC_CUST_COMMANDS, false, "Show Event Log");
                            choose(dialog, FW_IDC_CUST_TARGET, true, "Mine");
                            click(dialog, FW_IDC_CUST_ADD);
                            click(dialog, IDCANCEL);
                        }}});
    ASSERT_TRUE(make.Run([&] { Customize(); }));
    const FwToolbarState* mine = frame->bars->State().Find(FW_TOOLBAR_USER_FIRST);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->name, "Mine");
    EXPECT_EQ(BarCommands(FW_TOOLBAR_USER_FIRST),
              (std::vector<unsigned>{ID_SESSION_EVENT_LOG, ID_VIEW_CUSTOMIZE}));
    // No picture for that command: the button shows its short text.
    TBBUTTON button{};
    SendMessageA(frame->bars->ToolbarWindow(FW_TOOLBAR_USER_FIRST), TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&button));
    EXPECT_EQ(button.iBitmap, I_IMAGENONE);

    press_button(frame->bars->ToolbarWindow(FW_TOOLBAR_USER_FIRST), 0);
    EXPECT_EQ(frame->event_log_runs, 1);

    Restart();
    mine = frame->bars->State().Find(FW_TOOLBAR_USER_FIRST);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->name, "Mine");
    EXPECT_EQ(BarCommands(FW_TOOLBAR_USER_FIRST),
              (std::vector<unsigned>{ID_SESSION_EVENT_LOG, ID_VIEW_CUSTOMIZE}));
    EXPECT_TRUE(IsWindowVisible(frame->bars->HostWindow(FW_TOOLBAR_USER_FIRST)));

    DialogScript remove({{customize_dialog, [] {
                              // Delete works on the selected row, so the row is found by its name
                              // and selected first.
                              HWND list = GetDlgItem(customize_dialog(), FW_IDC_BARS_LIST);
                              LVFINDINFOA find{};
                              find.flags = LVFI_STRING;
                              find.psz = "Mine";
                              int row = int(SendMessageA(list, LVM_FINDITEMA, WPARAM(-1), reinterpret_cast<LPARAM>(&find)));
                              ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                              click(customize_dialog(), FW_IDC_BARS_DELETE);
                              click(customize_dialog(), IDCANCEL);
                          }}});
    ASSERT_TRUE(remove.Run([&] { Customize(); }));
    EXPECT_EQ(frame->bars->State().Find(FW_TOOLBAR_USER_FIRST), nullptr);
    EXPECT_EQ(app.m_profile.GetString(layout_section, "Layout", "").find("59432"), std::string::npos);
    // The id is free again for the next bar.
    EXPECT_EQ(SendMessageA(frame->m_hWnd, fw_create_toolbar_message(), 0, reinterpret_cast<LPARAM>("Again")),
              LRESULT(FW_TOOLBAR_USER_FIRST));
    EXPECT_EQ(BarCommands(FW_TOOLBAR_USER_FIRST), (std::vector<unsigned>{ID_VIEW_CUSTOMIZE}));
}

TEST_F(ToolbarFrame, DockingOnTheLeftByTheGripperStandsTheBarUpAndNarrowsTheWorkspace)
{
    HWND host = frame->bars->HostWindow(FW_TOOLBAR_STANDARD_ID);
    HWND toolbar = frame->bars->ToolbarWindow(FW_TOOLBAR_STANDARD_ID);
    RECT workspace_before = rect_in_frame(frame->m_hWnd, frame->m_hWndMDIClient);
    RECT client;
    GetClientRect(frame->m_hWnd, &client);
    POINT left_edge{client.left + 2, (client.top + client.bottom) / 2};
    ClientToScreen(frame->m_hWnd, &left_edge);

    // Point (3, 6) lies on the gripper of the host window, which holds the toolbar and takes the
    // drag. The release is given in the host's coordinates although it lies at the frame's left
    // edge; where it lands decides the side.
    SendMessageA(host, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 6));
    SendMessageA(host, WM_LBUTTONUP, 0, client_point(host, left_edge));

    EXPECT_EQ(frame->bars->State().Find(FW_TOOLBAR_STANDARD_ID)->side, FwToolbarSide::left);
    RECT bar = rect_in_frame(frame->m_hWnd, host);
    EXPECT_EQ(bar.left, 0);
    EXPECT_GT(bar.bottom - bar.top, bar.right - bar.left);
    RECT first, second;
    SendMessageA(toolbar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    SendMessageA(toolbar, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
    EXPECT_EQ(first.left, second.left);
    EXPECT_GT(second.top, first.top);
    RECT workspace = rect_in_frame(frame->m_hWnd, frame->m_hWndMDIClient);
    EXPECT_GE(workspace.left, bar.right);
    EXPECT_LT(workspace.right - workspace.left, workspace_before.right - workspace_before.left);
    // The bar left the top: the workspace grew upwards.
    EXPECT_LT(workspace.top, workspace_before.top);

    Restart();
    EXPECT_EQ(frame->bars->State().Find(FW_TOOLBAR_STANDARD_ID)->side, FwToolbarSide::left);
}

MENUITEMINFOA item_info(HMENU menu, int position, char* text, UINT size)
{
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_FTYPE | MIIM_BITMAP | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = size;
    // TRUE looks items up by position, which also reaches separators and submenus that have no
    // command id of their own.
    GetMenuItemInfoA(menu, UINT(position), TRUE, &info);
    return info;
}

TEST_F(ToolbarFrame, ViewMenuListsBarsAndPanesAndTogglesThem)
{
    ASSERT_NE(SendMessageA(frame->m_hWnd, fw_create_toolbar_message(), 0, reinterpret_cast<LPARAM>("Tools")), 0);
    // The docking manager keeps its own layout; start from a shown pane.
    frame->ShowPane(true);
    HMENU view = GetSubMenu(frame->FrameMenu(), 1);
    HMENU bars = GetSubMenu(view, 0);
    ASSERT_NE(bars, nullptr);
    // WM_INITMENUPOPUP is what Windows sends before it shows a popup, and the frame fills the list
    // in answer to it. Each call thus sees the present state: + marks a checked item, a space an
    // unchecked one and - a separator.
    auto open = [&] {
        SendMessageA(frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(bars), MAKELPARAM(0, FALSE));
        std::vector<std::string> shown;
        for (int i = 0; i < GetMenuItemCount(bars); i++) {
            char text[128] = "";
            MENUITEMINFOA info = item_info(bars, i, text, sizeof text);
            shown.push_back((info.fType & MFT_SEPARATOR) ? "-" : std::string((info.fState & MFS_CHECKED) ? "+" : " ") + text);
        }
        return shown;
    };
    EXPECT_EQ(open(), (std::vector<std::string>{"+Standard", "+Tools", "+Devices List", "-", " Customize..."}));

    // A bar's id serves as the command that shows or hides it; the pane has a command of its own,
    // FW_ID_VIEW_PANE_FIRST.
    SendMessageA(frame->m_hWnd, WM_COMMAND, MAKEWPARAM(FW_TOOLBAR_STANDARD_ID, 0), 0);
    EXPECT_FALSE(IsWindowVisible(frame->bars->HostWindow(FW_TOOLBAR_STANDARD_ID)));
    SendMessageA(frame->m_hWnd, WM_COMMAND, MAKEWPARAM(FW_ID_VIEW_PANE_FIRST, 0), 0);
    EXPECT_FALSE(frame->PaneVisible());
    EXPECT_EQ(open(), (std::vector<std::string>{" Standard", "+Tools", " Devices List", "-", " Customize..."}));
    EXPECT_EQ(GetMenuItemID(bars, 4), unsigned(ID_VIEW_CUSTOMIZE));

    // Commands of the image collection carry their picture in the menus.
    HMENU file = GetSubMenu(frame->FrameMenu(), 0);
    SendMessageA(frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), MAKELPARAM(0, FALSE));
    char text[128] = "";
    EXPECT_NE(item_info(file, 0, text, sizeof text).hbmpItem, nullptr);  // New
    EXPECT_EQ(item_info(file, 2, text, sizeof text).hbmpItem, nullptr);  // Close
}

TEST_F(ToolbarFrame, AltDragMovesAButtonToAnotherBarOrRemovesIt)
{
    unsigned tools = unsigned(SendMessageA(frame->m_hWnd, fw_create_toolbar_message(), 0, reinterpret_cast<LPARAM>("Tools")));
    ASSERT_NE(tools, 0u);
    HWND standard = frame->bars->ToolbarWindow(FW_TOOLBAR_STANDARD_ID);
    HWND target = frame->bars->ToolbarWindow(tools);
    // A drop finds its bar by what is on the screen at that point, and the
    // display is shared with the other tests: a window of one of them over
    // the frame took the drop, and Open was removed instead of moved.
    SetWindowPos(frame->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    // The high bit marks a key as held. SetKeyboardState changes the state only for this thread,
    // so Alt seems down without real input, and it has to be cleared again before the test ends.
    keys[VK_MENU] = 0x80;
    SetKeyboardState(keys);
    auto drag = [&](int index, POINT drop) {
        RECT item;
        SendMessageA(standard, TB_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&item));
        MSG press{standard, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(item.left + 4, item.top + 4)};
        // The frame takes an Alt press out of the message loop before the toolbar sees it, so the
        // press goes through PreTranslateMessage. The host window then has the drag and gets the
        // release.
        EXPECT_TRUE(frame->PreTranslateMessage(&press));
        HWND host = frame->bars->HostWindow(FW_TOOLBAR_STANDARD_ID);
        SendMessageA(host, WM_LBUTTONUP, 0, client_point(host, drop));
    };
    // Open (index 1) onto the user's bar.
    RECT customize;
    SendMessageA(target, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&customize));
    POINT on_target{customize.left + 2, customize.top + 4};
    ClientToScreen(target, &on_target);
    // Open goes first, as that leaves New at index 0. It is dropped on the left part of the
    // Customize button and lands in front of it.
    drag(1, on_target);
    // New (index 0) into the workspace: gone.
    RECT workspace;
    GetWindowRect(frame->m_hWndMDIClient, &workspace);
    drag(0, POINT{(workspace.left + workspace.right) / 2, (workspace.top + workspace.bottom) / 2});
    keys[VK_MENU] = 0;
    SetKeyboardState(keys);

    EXPECT_EQ(BarCommands(tools), (std::vector<unsigned>{ID_FILE_OPEN, ID_VIEW_CUSTOMIZE}));
    EXPECT_EQ(BarCommands(FW_TOOLBAR_STANDARD_ID), (std::vector<unsigned>{0, ID_APP_ABOUT, ID_VIEW_CUSTOMIZE}));
    Restart();
    EXPECT_EQ(BarCommands(tools), (std::vector<unsigned>{ID_FILE_OPEN, ID_VIEW_CUSTOMIZE}));
}

// A strip of 16x15 pictures in a 24-bit file, as the user's images come.
void write_user_images(const char* path, int images)
{
    int width = 16 * images, height = 15;
    // Bitmap rows are padded to multiples of four bytes. Three images are 48 pixels wide, which
    // gives rows of 144 bytes and 2160 bytes of pixels.
    int row = (width * 3 + 3) & ~3;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + DWORD(row * height);
    std::string pixels(size_t(row * height), '\x40');
    FILE* out = fopen(path, "wb");
    ASSERT_NE(out, nullptr);
    fwrite(&file, sizeof file, 1, out);
    fwrite(&info, sizeof info, 1, out);
    fwrite(pixels.data(), pixels.size(), 1, out);
    fclose(out);
}

TEST_F(ToolbarFrame, UserImagesGoOnButtonsOfCommandsWithoutPictures)
{
    EXPECT_FALSE(frame->bars->LoadUserImages(".\\NoSuchImages.bmp"));
    write_user_images("UserImages.bmp", 3);
    ASSERT_TRUE(frame->bars->LoadUserImages(".\\UserImages.bmp"));
    EXPECT_EQ(frame->bars->UserImageCount(), 3);
    // Once set, a second set does not replace them.
    EXPECT_FALSE(frame->bars->LoadUserImages(".\\UserImages.bmp"));

    // Three images have the numbers 0 to 2, so 3 is refused and 2 is accepted further down.
    EXPECT_FALSE(frame->bars->InsertButton(FW_TOOLBAR_STANDARD_ID, 0, {ID_SESSION_EVENT_LOG, 3}));
    EXPECT_FALSE(frame->bars->InsertButton(FW_TOOLBAR_STANDARD_ID, 0, {40000, -1}));  // in no menu
    ASSERT_TRUE(frame->bars->InsertButton(FW_TOOLBAR_STANDARD_ID, 0, {ID_SESSION_EVENT_LOG, 2}));
    TBBUTTON with_image{};
    SendMessageA(frame->m_hWndToolbar, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&with_image));
    EXPECT_EQ(with_image.idCommand, ID_SESSION_EVENT_LOG);
    EXPECT_NE(with_image.iBitmap, I_IMAGENONE);

    // Without the images at the next start the button shows its text again.
    Restart();
    TBBUTTON text_only{};
    SendMessageA(frame->m_hWndToolbar, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&text_only));
    EXPECT_EQ(text_only.idCommand, ID_SESSION_EVENT_LOG);
    EXPECT_EQ(text_only.iBitmap, I_IMAGENONE);
    DeleteFileA("UserImages.bmp");
}

TEST_F(ToolbarFrame, KeyboardPageAssignsKeysThroughTheKeyboardManager)
{
    bool greyed = false;
    DialogScript without({{customize_dialog, [&] {
                               // Without a keyboard manager in the frame there is nothing to
                               // assign keys through, so the page greys its button.
                               greyed = !IsWindowEnabled(GetDlgItem(customize_dialog(), FW_IDC_KEY_ASSIGN));
                               click(customize_dialog(), IDCANCEL);
                           }}});
    ASSERT_TRUE(without.Run([&] { Customize(); }));
    EXPECT_TRUE(greyed);

    Restart(true);
    auto* keyboard = frame->FindExtension<FwKeyboardManager>();
    ASSERT_NE(keyboard, nullptr);
    // Starts from the resource's keys whatever an earlier run has stored; the call at the end
    // leaves no assignment behind.
    keyboard->ResetAll();
    std::vector<std::string> keys_before, keys_after;
    DialogScript assign({{customize_dialog, [&] {
                              HWND dialog = customize_dialog();
                              choose(dialog, FW_IDC_KEY_CATEGORY, true, "File");
                              choose(dialog, FW_IDC_KEY_COMMANDS, false, "New");
                              keys_before = list_texts(dialog, FW_IDC_KEY_CURRENT);
                              // The hot key box takes the key in the low byte and its own modifier
                              // flags in the high one. These differ from the accelerator flags:
                              // HOTKEYF_CONTROL is 2 and FCONTROL is 8, so the page has to
                              // translate.
                              SendDlgItemMessageA(dialog, FW_IDC_KEY_NEW, HKM_SETHOTKEY,
                                                  MAKEWORD(VK_F9, HOTKEYF_CONTROL), 0);
                              click(dialog, FW_IDC_KEY_ASSIGN);
                              keys_after = list_texts(dialog, FW_IDC_KEY_CURRENT);
                              click(dialog, IDCANCEL);
                          }}});
    ASSERT_TRUE(assign.Run([&] { Customize(); }));
    EXPECT_NE(std::find(keys_before.begin(), keys_before.end(), "Ctrl+N"), keys_before.end());
    // The new key joins the command's others instead of replacing one, so the list grows by
    // exactly one.
    EXPECT_EQ(keys_after.size(), keys_before.size() + 1);
    EXPECT_NE(std::find(keys_after.begin(), keys_after.end(), fw_key_name(FVIRTKEY | FCONTROL, VK_F9)), keys_after.end());
    std::vector<FwKeyBinding> bindings = keyboard->Bindings(IDR_MAINFRAME);
    EXPECT_TRUE(std::any_of(bindings.begin(), bindings.end(), [](const FwKeyBinding& b) {
        return b.key == VK_F9 && b.virt == (FVIRTKEY | FCONTROL) && b.command == ID_FILE_NEW;
    }));
    keyboard->ResetAll();
}

}  // namespace
