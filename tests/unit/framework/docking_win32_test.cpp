// The docking manager on a real frame under Wine: where a docked pane and
// the workspace go on each side, the splitter and its bounds, floating and
// docking back with the client window kept, the smart-docking drag, the
// auto-hide strip, close and show, and the layout through the profile.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "framework/docking.h"
#include "framework/framework.h"

namespace {

// A key of the tests' own under HKCU\Software: ForgetProfile() deletes the whole tree below it.
const char test_key[] = "TolvaneDockingTest";
// The section name ends in the pane's id, 133, which MakeFrame() passes to CreateDockPane().
const char pane_section[] = "Workspace\\Pane-133";
// These four are the manager's own measures in pixels, repeated here to work out expected
// rectangles and click points. They must change together with its layout: a pane of size 200, for
// example, takes 200 + 4 = 204 pixels of the frame.
const int SPLITTER = 4;
const int CAPTION = 20;
const int STRIP = 24;
const int MARKER_STEP = 36;

// One application object serves every test in the process, so its profile is shared too; SetUp()
// and TearDown() clear what a test stored. Tests read m_profile directly to see what the manager
// has saved.
struct TestApp : FwApp {
    TestApp()
    {
        m_appName = "Docking";
        m_hInstance = GetModuleHandleA(nullptr);
    }
} test_app;

// Empties the thread's queue and returns without waiting for more. Messages go straight to
// DispatchMessage, not through the frame's PreTranslateMessage(), so tests that need that step
// call it themselves.
void pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The casts through short keep negative coordinates intact: -59 is packed as 0xFFC5, which the
// receiver reads back as -59. Drags that leave the window depend on this.
LPARAM at(int x, int y) { return MAKELPARAM(WORD(short(x)), WORD(short(y))); }

// Where `window` is in `parent`'s client coordinates.
RECT rect_in(HWND parent, HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    // A null source window means screen coordinates, and the count of 2 converts both corners of
    // the rectangle in one call.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT screen_rect(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    return r;
}

// RECT has no comparison operator, and comparing strings makes a failed check print both sets of
// coordinates.
std::string text(const RECT& r)
{
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "}";
}

// A macro and not a function, so that a failure is reported at the line of the test. An argument
// with commas inside braces needs parentheses of its own.
#define EXPECT_RECT(expected, actual) EXPECT_EQ(text(expected), text(actual))

// Finds top-level windows, which is what the drag markers and the preview are. EnumThreadWindows
// does not list children, so the auto-hide strip is looked up with find_child_of_class() instead.
std::vector<HWND> visible_windows_of_class(const char* name)
{
    struct Search {
        const char* name;
        std::vector<HWND> found;
    } search{name, {}};
    // A lambda used as a Windows callback cannot capture, so the search state travels through the
    // LPARAM.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            char cls[64] = "";
            GetClassNameA(window, cls, sizeof cls);
            if (std::string(cls) == s->name && IsWindowVisible(window))
                s->found.push_back(window);
            // TRUE goes on to the next window; FALSE would end the search at the first match.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Looks at direct children only and gives null when there is none.
HWND find_child_of_class(HWND parent, const char* name) { return FindWindowExA(parent, nullptr, name, nullptr); }

// Builds a real frame with one pane for each test and works out where things should be. Expected
// rectangles come from client through Band() and Rest(), and input is sent as window messages, so
// a test goes through the same window procedures as a user. A test may close the frame and make
// another; both pointers then change, while handles and layouts it copied earlier belong to the
// old one.
struct Docking : ::testing::Test {
    FwMdiFrame* frame = nullptr;
    FwDockingManager* docking = nullptr;
    RECT client{};

    // The result is ignored because the key need not exist yet.
    static void ForgetProfile() { RegDeleteTreeA(HKEY_CURRENT_USER, (std::string("Software\\") + test_key).c_str()); }

    void SetUp() override
    {
        // The order matters: the key is chosen, then emptied, and only then is the frame made,
        // because adding a pane reads its stored layout. Leftovers of an interrupted run would
        // otherwise decide where the pane starts.
        test_app.SetRegistryKey(test_key);
        ForgetProfile();
        MakeFrame();
    }
    void TearDown() override
    {
        // The frame goes first, so that anything stored while it closes is deleted as well.
        CloseFrame(false);
        ForgetProfile();
    }

    void MakeFrame()
    {
        frame = new FwMdiFrame;
        // No resources and no caption: the client area is the whole window.
        ASSERT_TRUE(frame->LoadFrame(1, WS_POPUP));
        // The client area becomes 820 by 620 before the pane is added; the worked numbers in these
        // tests start from that size, with the frame's corner at 100,100 on the screen.
        SetWindowPos(frame->m_hWnd, nullptr, 100, 100, 820, 620, SWP_NOZORDER | SWP_SHOWWINDOW);
        ASSERT_TRUE(frame->CreateDockPane("Devices List", 200, 133));
        docking = frame->FindExtension<FwDockingManager>();
        ASSERT_NE(docking, nullptr);
        GetClientRect(frame->m_hWnd, &client);
        pump();
    }
    // By the user (the layout is saved as the frame closes) or by the test.
    void CloseFrame(bool as_user)
    {
        if (frame == nullptr)
            return;
        if (as_user)
            SendMessageA(frame->m_hWnd, WM_CLOSE, 0, 0);
        else
            DestroyWindow(frame->m_hWnd);
        // Both pointers are dropped before the queue is emptied, and MakeFrame() sets them again.
        frame = nullptr;
        docking = nullptr;
        pump();
    }

    // Asked for afresh each time because a floating pane lives in a different window from a docked
    // one. A test that needs the old window keeps its handle.
    HWND Pane() const { return docking->PaneWindow(0); }
    RECT PaneRect() const { return rect_in(frame->m_hWnd, Pane()); }
    RECT Workspace() const { return rect_in(frame->m_hWnd, frame->m_hWndMDIClient); }
    // The part of the client area a docked pane should cover. size includes the splitter: right
    // with 204 gives x from 820 - 204 = 616 to 820, over the full height.
    RECT Band(FwDockSide side, int size) const
    {
        RECT r = client;
        switch (side) {
        case FwDockSide::left: r.right = r.left + size; break;
        case FwDockSide::right: r.left = r.right - size; break;
        case FwDockSide::top: r.bottom = r.top + size; break;
        case FwDockSide::bottom: r.top = r.bottom - size; break;
        }
        return r;
    }
    // What Band() leaves over for the workspace. The two meet without gap or overlap: right with
    // 204 leaves x from 0 to 616.
    RECT Rest(FwDockSide side, int size) const
    {
        RECT r = client;
        switch (side) {
        case FwDockSide::left: r.left += size; break;
        case FwDockSide::right: r.right -= size; break;
        case FwDockSide::top: r.top += size; break;
        case FwDockSide::bottom: r.bottom -= size; break;
        }
        return r;
    }
    // A click on the docked pane's caption bar, away from its buttons.
    POINT CaptionPoint() const
    {
        // The splitter is on the edge facing the workspace, which is the pane's left edge when
        // docked right and its top edge when docked bottom. The point moves past it there: {44,
        // 10} for right, {40, 14} for bottom, {40, 10} otherwise.
        FwDockSide side = docking->PaneLayout(0).side;
        return POINT{side == FwDockSide::right ? SPLITTER + 40 : 40, (side == FwDockSide::bottom ? SPLITTER : 0) + 10};
    }
    // The caption's buttons from its right end: the close button, then the pin.
    POINT ButtonPoint(int from_right) const
    {
        RECT r;
        GetClientRect(Pane(), &r);
        FwDockSide side = docking->PaneLayout(0).side;
        // Docked left, the splitter takes the last 4 pixels of the pane's width, so the buttons
        // end before it. With a client width of 204 the close button is hit at x = 200 - 10 = 190
        // and the pin at 172, both at y = 10.
        int right = r.right - (side == FwDockSide::left ? SPLITTER : 0);
        int top = side == FwDockSide::bottom ? SPLITTER : 0;
        return POINT{right - 2 - 8 - from_right * 18, top + CAPTION / 2};
    }
    void Click(HWND window, POINT p)
    {
        // Sent messages are handled before SendMessage returns; the pump afterwards covers
        // whatever the handlers posted.
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, at(p.x, p.y));
        SendMessageA(window, WM_LBUTTONUP, 0, at(p.x, p.y));
        pump();
    }
    // Drags the docked pane's splitter `travel` pixels towards the workspace.
    void DragSplitter(int travel)
    {
        RECT pane;
        GetClientRect(Pane(), &pane);
        // Each grip lies inside the 4 pixels of the splitter, and the sign is turned so that a
        // positive travel makes the pane larger on any side. Docked left at 200, the grip is x =
        // 202; a travel of 60 ends at 262 and gives size 260.
        POINT grip{}, to{};
        switch (docking->PaneLayout(0).side) {
        case FwDockSide::left: grip = {pane.right - 2, 100}; to = {grip.x + travel, 100}; break;
        case FwDockSide::right: grip = {1, 100}; to = {grip.x - travel, 100}; break;
        case FwDockSide::top: grip = {100, pane.bottom - 2}; to = {100, grip.y + travel}; break;
        case FwDockSide::bottom: grip = {100, 1}; to = {100, grip.y - travel}; break;
        }
        SendMessageA(Pane(), WM_LBUTTONDOWN, MK_LBUTTON, at(grip.x, grip.y));
        // Capture shows that the press landed on the splitter; without it the moves below would
        // prove nothing.
        ASSERT_EQ(GetCapture(), Pane());
        SendMessageA(Pane(), WM_MOUSEMOVE, MK_LBUTTON, at(to.x, to.y));
        SendMessageA(Pane(), WM_LBUTTONUP, 0, at(to.x, to.y));
    }
    // Presses on the pane's caption and moves the pointer to `screen`.
    void DragCaptionTo(POINT screen)
    {
        // The button stays down on return, so the caller has to end the drag with DropAt() or
        // Escape.
        POINT p = CaptionPoint();
        SendMessageA(Pane(), WM_LBUTTONDOWN, MK_LBUTTON, at(p.x, p.y));
        MoveTo(screen);
    }
    void MoveTo(POINT screen)
    {
        // The capture window is asked for at each step because that is where Windows would deliver
        // the mouse, whether the pane is docked or floating.
        HWND capture = GetCapture();
        ASSERT_NE(capture, nullptr);
        // The pointer arrives in two moves, first 5 pixels short and then on the point itself, so
        // the last position the drag sees is exactly the one asked for.
        POINT half{screen.x - 5, screen.y - 5};
        for (POINT s : {half, screen}) {
            ScreenToClient(capture, &s);
            SendMessageA(capture, WM_MOUSEMOVE, MK_LBUTTON, at(s.x, s.y));
        }
    }
    void DropAt(POINT screen)
    {
        HWND capture = GetCapture();
        ASSERT_NE(capture, nullptr);
        // screen is a copy, so the conversion to client coordinates leaves the caller's point as
        // it was.
        ScreenToClient(capture, &screen);
        SendMessageA(capture, WM_LBUTTONUP, 0, at(screen.x, screen.y));
        pump();
    }
    // The middle of the marker `steps` away from the workspace's centre.
    POINT MarkerPoint(int dx, int dy) const
    {
        // Markers are centred on the workspace and not on the frame, so the result depends on
        // where the pane is now. Docked left at 200, the workspace spans x from 304 to 920 on the
        // screen; its centre is 612 and the right marker is at 648.
        RECT work = screen_rect(frame->m_hWndMDIClient);
        return POINT{(work.left + work.right) / 2 + dx * MARKER_STEP, (work.top + work.bottom) / 2 + dy * MARKER_STEP};
    }
};

TEST_F(Docking, PaneStartsDockedLeftAndGivesTheRestToTheWorkspace)
{
    EXPECT_EQ(docking->PaneCount(), 1u);
    EXPECT_EQ(docking->PaneCaption(0), "Devices List");
    EXPECT_EQ(GetDlgCtrlID(Pane()), 133);
    EXPECT_EQ(docking->PaneClient(0), frame->m_hWndPane);
    EXPECT_TRUE(frame->PaneVisible());
    // 200 for the pane and 4 for the splitter: the pane covers x from 0 to 204 and the workspace
    // has 204 to 820.
    EXPECT_RECT(Band(FwDockSide::left, 200 + SPLITTER), PaneRect());
    EXPECT_RECT(Rest(FwDockSide::left, 200 + SPLITTER), Workspace());
    // The owner's client window sits under the caption, off the splitter.
    RECT inside = rect_in(Pane(), frame->m_hWndPane);
    EXPECT_RECT((RECT{0, CAPTION, 200, client.bottom}), inside);
}

TEST_F(Docking, DocksOnEverySide)
{
    // left comes last because the pane starts there, so every step is a real change of side.
    for (FwDockSide side : {FwDockSide::right, FwDockSide::top, FwDockSide::bottom, FwDockSide::left}) {
        SCOPED_TRACE(int(side));
        docking->DockPane(0, side);
        EXPECT_EQ(docking->PaneLayout(0).side, side);
        EXPECT_RECT(Band(side, 200 + SPLITTER), PaneRect());
        EXPECT_RECT(Rest(side, 200 + SPLITTER), Workspace());
        // The client window's child fills it wherever the pane is.
        RECT pane_client;
        GetClientRect(frame->m_hWndPane, &pane_client);
        // The size runs across the pane and includes the caption but not the splitter. On the left
        // or right the client window is 200 by 620 - 20 = 600; at the top or bottom it is 820 by
        // 200 - 20 = 180.
        bool across = side == FwDockSide::left || side == FwDockSide::right;
        EXPECT_EQ(pane_client.right, across ? 200 : client.right);
        EXPECT_EQ(pane_client.bottom, across ? client.bottom - CAPTION : 200 - CAPTION);
    }
}

TEST_F(Docking, SplitterResizesWithinTheFrame)
{
    struct Case {
        FwDockSide side;
        int drag;  // pointer travel towards the workspace
        int expected;
    };
    // The workspace keeps at least 100 pixels, which makes the largest sizes 820 - 4 - 100 = 716
    // and 620 - 4 - 100 = 516. The smallest size is 40, as the drag by -5000 shows.
    const int most_wide = client.right - SPLITTER - 100;
    const int most_high = client.bottom - SPLITTER - 100;
    const Case cases[] = {
        {FwDockSide::left, 60, 260},        {FwDockSide::left, 5000, most_wide}, {FwDockSide::left, -5000, 40},
        {FwDockSide::right, 30, 230},       {FwDockSide::top, -100, 100},        {FwDockSide::bottom, 5000, most_high},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.side)) + " by " + std::to_string(c.drag));
        docking->DockPane(0, c.side);
        DragSplitter(c.drag);
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(docking->PaneLayout(0).size, c.expected);
        EXPECT_RECT(Band(c.side, c.expected + SPLITTER), PaneRect());
        EXPECT_RECT(Rest(c.side, c.expected + SPLITTER), Workspace());
        // The size is in the profile as soon as the button is released, without waiting for the
        // frame to close.
        EXPECT_EQ(test_app.m_profile.GetInt(pane_section, "Size", 0), c.expected);
        // Back to the default size for the next case.
        DragSplitter(200 - c.expected);
        ASSERT_EQ(docking->PaneLayout(0).size, 200);
    }
    // Escape in the middle of a resize puts the size back.
    SendMessageA(Pane(), WM_LBUTTONDOWN, MK_LBUTTON, at(100, 1));
    // The last case left the pane at the bottom, so its splitter is at the top edge. Moving from y
    // = 1 to -59 is 60 pixels up, and the size is 260 while the button is still down.
    SendMessageA(Pane(), WM_MOUSEMOVE, MK_LBUTTON, at(100, -59));
    EXPECT_EQ(docking->PaneLayout(0).size, 260);
    SendMessageA(Pane(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(docking->PaneLayout(0).size, 200);
    EXPECT_RECT(Band(FwDockSide::bottom, 200 + SPLITTER), PaneRect());
}

TEST_F(Docking, FloatingAndDockingBackKeepTheClientWindow)
{
    HWND client_window = frame->m_hWndPane;
    // Made at 10 by 10 on purpose: it can match its parent only if the manager resizes the
    // children of the client window.
    HWND content = CreateWindowExA(0, "EDIT", "saved sessions", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, client_window,
                                   nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(content, nullptr);
    docking->DockPane(0, FwDockSide::right);
    // Kept to show later that docking back uses this same window again.
    HWND docked = Pane();
    auto fills_client = [&] {
        RECT inner, got;
        GetClientRect(client_window, &inner);
        GetClientRect(content, &got);
        EXPECT_RECT(inner, got);
    };
    fills_client();

    POINT p = CaptionPoint();
    SendMessageA(docked, WM_LBUTTONDBLCLK, MK_LBUTTON, at(p.x, p.y));
    pump();
    // A snapshot, compared at the end with the place where the pane floats the second time.
    FwPaneLayout layout = docking->PaneLayout(0);
    ASSERT_TRUE(layout.floating);
    HWND floating = Pane();
    EXPECT_NE(floating, docked);
    EXPECT_TRUE(IsWindowVisible(floating));
    EXPECT_FALSE(IsWindowVisible(docked));
    // The client window is moved to another parent and not created anew, so what the owner put in
    // it survives.
    EXPECT_EQ(GetParent(client_window), floating);
    EXPECT_RECT(client, Workspace());
    // The floating frame is where the layout says, and the client fills it.
    EXPECT_RECT(layout.float_rect, screen_rect(floating));
    RECT inner, got;
    GetClientRect(floating, &inner);
    GetClientRect(client_window, &got);
    EXPECT_RECT(inner, got);

    // The floating window has a system caption, so its double click arrives as a non-client
    // message with HTCAPTION, unlike the docked caption, which is drawn in the client area.
    SendMessageA(floating, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
    pump();
    EXPECT_FALSE(docking->PaneLayout(0).floating);
    EXPECT_EQ(docking->PaneLayout(0).side, FwDockSide::right);
    EXPECT_FALSE(IsWindowVisible(floating));
    EXPECT_EQ(Pane(), docked);
    EXPECT_EQ(docking->PaneClient(0), client_window);
    EXPECT_EQ(GetParent(client_window), docked);
    EXPECT_RECT(Rest(FwDockSide::right, 200 + SPLITTER), Workspace());
    ASSERT_TRUE(IsWindow(content));
    EXPECT_EQ(GetParent(content), client_window);
    fills_client();
    // The text set at creation shows that this is the original control and not a new one in its
    // place.
    char got_text[64] = "";
    GetWindowTextA(content, got_text, sizeof got_text);
    EXPECT_STREQ(got_text, "saved sessions");
    // It floats again where it floated before.
    SendMessageA(docked, WM_LBUTTONDBLCLK, MK_LBUTTON, at(p.x, p.y));
    EXPECT_RECT(layout.float_rect, screen_rect(Pane()));
}

TEST_F(Docking, DraggingTheCaptionOntoAMarkerDocksOnItsSide)
{
    struct Case {
        int dx, dy;
        FwDockSide side;
    };
    for (const Case& c : {Case{1, 0, FwDockSide::right}, Case{0, -1, FwDockSide::top},
                          Case{0, 1, FwDockSide::bottom}, Case{-1, 0, FwDockSide::left}}) {
        SCOPED_TRACE(int(c.side));
        // Worked out once for both the move and the drop, since the workspace keeps its place
        // until the button is released.
        POINT target = MarkerPoint(c.dx, c.dy);
        DragCaptionTo(target);
        // One marker for each side and one in the centre.
        EXPECT_EQ(visible_windows_of_class("TolvaneFwDockMarker").size(), 5u);
        std::vector<HWND> preview = visible_windows_of_class("TolvaneFwDockPreview");
        ASSERT_EQ(preview.size(), 1u);
        // The preview shows where the pane will land, before it moves.
        RECT landing = Band(c.side, 200 + SPLITTER);
        // Band() answers in the frame's client coordinates, while the preview is a top-level
        // window and is measured on the screen.
        MapWindowPoints(frame->m_hWnd, nullptr, reinterpret_cast<POINT*>(&landing), 2);
        EXPECT_RECT(landing, screen_rect(preview[0]));
        DropAt(target);
        EXPECT_TRUE(visible_windows_of_class("TolvaneFwDockMarker").empty());
        EXPECT_TRUE(visible_windows_of_class("TolvaneFwDockPreview").empty());
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(docking->PaneLayout(0).side, c.side);
        EXPECT_RECT(Band(c.side, 200 + SPLITTER), PaneRect());
        // The side is stored as the number of its enumerator, so reordering FwDockSide would
        // change the meaning of saved layouts.
        EXPECT_EQ(test_app.m_profile.GetInt(pane_section, "Side", -1), int(c.side));
    }
}

TEST_F(Docking, DroppingAwayFromTheMarkersFloatsAndAFloatingPaneDocksFromItsCaption)
{
    RECT frame_on_screen = screen_rect(frame->m_hWnd);
    // This is 400,220 on the screen, well clear of the markers, whose centre is at 612,410 while
    // the pane is docked left.
    POINT away{frame_on_screen.left + 300, frame_on_screen.top + 120};
    DragCaptionTo(away);
    DropAt(away);
    ASSERT_TRUE(docking->PaneLayout(0).floating);
    HWND floating = Pane();
    // A floating pane still remembers its side, here left, so CaptionPoint() gives x = 40 as
    // before the drag and the left edge is expected at 400 - 40 = 360.
    RECT floated = screen_rect(floating);
    // Where the pointer took the caption from.
    EXPECT_EQ(floated.left, away.x - CaptionPoint().x);
    EXPECT_RECT(client, Workspace());

    // The floating frame's caption drags the same way.
    POINT on_caption{floated.left + 30, floated.top + 5};
    // Non-client mouse messages carry screen coordinates, so this point is not converted.
    SendMessageA(floating, WM_NCLBUTTONDOWN, HTCAPTION, at(on_caption.x, on_caption.y));
    ASSERT_EQ(GetCapture(), floating);
    // The workspace now fills the client area, which puts its centre at 510,410 and this marker at
    // 510,446.
    POINT bottom = MarkerPoint(0, 1);
    MoveTo(bottom);
    EXPECT_EQ(visible_windows_of_class("TolvaneFwDockMarker").size(), 5u);
    DropAt(bottom);
    EXPECT_FALSE(docking->PaneLayout(0).floating);
    EXPECT_EQ(docking->PaneLayout(0).side, FwDockSide::bottom);
    EXPECT_RECT(Rest(FwDockSide::bottom, 200 + SPLITTER), Workspace());

    // The centre marker docks it back on the side it had.
    docking->FloatPane(0, nullptr);
    // With a null rectangle the manager picks the place, so the caption has to be located again.
    floated = screen_rect(Pane());
    SendMessageA(Pane(), WM_NCLBUTTONDOWN, HTCAPTION, at(floated.left + 30, floated.top + 5));
    MoveTo(MarkerPoint(0, 0));
    DropAt(MarkerPoint(0, 0));
    EXPECT_FALSE(docking->PaneLayout(0).floating);
    EXPECT_EQ(docking->PaneLayout(0).side, FwDockSide::bottom);
}

TEST_F(Docking, EscapeCancelsTheDrag)
{
    // Escape can come by two ways: through the message loop to the frame, or straight to the
    // window that holds the capture. Each must end the drag and leave the pane where it was, so
    // the second round starts from the same layout.
    for (bool through_loop : {false, true}) {
        SCOPED_TRACE(through_loop);
        POINT target = MarkerPoint(1, 0);
        DragCaptionTo(target);
        ASSERT_EQ(visible_windows_of_class("TolvaneFwDockMarker").size(), 5u);
        if (through_loop) {
            // The key reaches the frame's pre-translation from the focus window.
            MSG msg{frame->m_hWndMDIClient, WM_KEYDOWN, VK_ESCAPE, 0};
            // TRUE means the key was used up and is not passed on to the focus window.
            EXPECT_TRUE(frame->PreTranslateMessage(&msg));
        } else {
            SendMessageA(Pane(), WM_KEYDOWN, VK_ESCAPE, 0);
        }
        EXPECT_TRUE(visible_windows_of_class("TolvaneFwDockMarker").empty());
        EXPECT_EQ(GetCapture(), nullptr);
        // The release after the cancel is nothing.
        POINT p = target;
        ScreenToClient(Pane(), &p);
        SendMessageA(Pane(), WM_LBUTTONUP, 0, at(p.x, p.y));
        EXPECT_EQ(docking->PaneLayout(0).side, FwDockSide::left);
        EXPECT_FALSE(docking->PaneLayout(0).floating);
        EXPECT_RECT(Band(FwDockSide::left, 200 + SPLITTER), PaneRect());
    }
}

TEST_F(Docking, AutoHidePinsThePaneToAStripAndSlidesItOutFromItsTab)
{
    HWND docked = Pane();
    Click(docked, ButtonPoint(1));  // the pin
    ASSERT_TRUE(docking->PaneLayout(0).auto_hidden);
    // An auto-hidden pane still counts as visible, although its window is not shown.
    EXPECT_TRUE(docking->IsPaneVisible(0));
    EXPECT_FALSE(IsWindowVisible(docked));
    HWND strip = find_child_of_class(frame->m_hWnd, "TolvaneFwAutoHideStrip");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(IsWindowVisible(strip));
    EXPECT_RECT(Band(FwDockSide::left, STRIP), rect_in(frame->m_hWnd, strip));
    EXPECT_RECT(Rest(FwDockSide::left, STRIP), Workspace());
    EXPECT_EQ(test_app.m_profile.GetInt(pane_section, "AutoHidden", -1), 1);

    // A click on its tab slides it out over the workspace, which keeps its room.
    SendMessageA(strip, WM_LBUTTONDOWN, MK_LBUTTON, at(STRIP / 2, 20));
    pump();
    EXPECT_TRUE(docking->IsPaneSlidOut(0));
    EXPECT_TRUE(IsWindowVisible(docked));
    // The pane slides out beside the strip and not over it: x from 0 to 204 becomes 24 to 228.
    RECT out = Band(FwDockSide::left, 200 + SPLITTER);
    OffsetRect(&out, STRIP, 0);
    EXPECT_RECT(out, PaneRect());
    EXPECT_RECT(Rest(FwDockSide::left, STRIP), Workspace());
    // GW_CHILD gives the child at the top of the Z order, which is how the pane can cover part of
    // the workspace.
    EXPECT_EQ(GetWindow(frame->m_hWnd, GW_CHILD), docked) << "above the workspace";

    // A click elsewhere sends it back.
    MSG elsewhere{frame->m_hWndMDIClient, WM_LBUTTONDOWN, MK_LBUTTON, at(400, 300)};
    // The click is only observed: FALSE lets it go on to the workspace it was meant for.
    EXPECT_FALSE(frame->PreTranslateMessage(&elsewhere));
    EXPECT_FALSE(docking->IsPaneSlidOut(0));
    EXPECT_FALSE(IsWindowVisible(docked));

    // Pointing at the tab is enough; the pointer kept away sends it back.
    SendMessageA(strip, WM_MOUSEMOVE, 0, at(STRIP / 2, 20));
    ASSERT_TRUE(docking->IsPaneSlidOut(0));
    RECT frame_on_screen = screen_rect(frame->m_hWnd);
    // The sent mouse move did not move the real cursor, so it is put outside the frame here, and
    // the focus is taken to the frame so that neither rests on the pane.
    SetCursorPos(frame_on_screen.right + 40, frame_on_screen.bottom + 40);
    SetFocus(frame->m_hWnd);
    // Waits for at most 40 times 50 ms, two seconds, and stops as soon as the pane is back.
    // Pumping lets delayed messages reach the manager.
    for (int i = 0; i < 40 && docking->IsPaneSlidOut(0); i++) {
        Sleep(50);
        pump();
    }
    EXPECT_FALSE(docking->IsPaneSlidOut(0));

    // The pin on the slid-out pane docks it again.
    docking->SlidePane(0, true);
    ASSERT_TRUE(IsWindowVisible(docked));
    // The same button works both ways: it hid the pane above and docks it now.
    Click(docked, ButtonPoint(1));
    EXPECT_FALSE(docking->PaneLayout(0).auto_hidden);
    EXPECT_FALSE(IsWindowVisible(strip));
    EXPECT_RECT(Band(FwDockSide::left, 200 + SPLITTER), PaneRect());
    EXPECT_RECT(Rest(FwDockSide::left, 200 + SPLITTER), Workspace());
}

TEST_F(Docking, CloseHidesThePaneAndShowBringsItBack)
{
    Click(Pane(), ButtonPoint(0));  // the close button
    EXPECT_FALSE(docking->IsPaneVisible(0));
    EXPECT_FALSE(frame->PaneVisible());
    EXPECT_FALSE(IsWindowVisible(Pane()));
    EXPECT_RECT(client, Workspace());
    EXPECT_EQ(test_app.m_profile.GetInt(pane_section, "Visible", -1), 0);
    frame->ShowPane(true);
    EXPECT_TRUE(frame->PaneVisible());
    EXPECT_RECT(Band(FwDockSide::left, 200 + SPLITTER), PaneRect());

    // A floating pane closes from its frame and comes back floating.
    docking->FloatPane(0, nullptr);
    HWND floating = Pane();
    // WM_CLOSE hides the floating window without destroying it, which is why the same handle is
    // visible again after ShowPane().
    SendMessageA(floating, WM_CLOSE, 0, 0);
    EXPECT_FALSE(docking->IsPaneVisible(0));
    EXPECT_FALSE(IsWindowVisible(floating));
    docking->ShowPane(0, true);
    EXPECT_TRUE(IsWindowVisible(floating));
    EXPECT_TRUE(docking->PaneLayout(0).floating);

    // An auto-hidden pane shown comes out of its strip.
    docking->DockPane(0, FwDockSide::top);
    docking->SetPaneAutoHide(0, true);
    docking->ShowPane(0, false);
    // With its one pane hidden the strip may be missing or just not shown; either will do.
    EXPECT_EQ(find_child_of_class(frame->m_hWnd, "TolvaneFwAutoHideStrip") != nullptr &&
                  IsWindowVisible(find_child_of_class(frame->m_hWnd, "TolvaneFwAutoHideStrip")),
              false);
    docking->ShowPane(0, true);
    EXPECT_TRUE(docking->IsPaneSlidOut(0));
    // Out of range is nothing.
    docking->ShowPane(5, false);
    EXPECT_TRUE(docking->IsPaneVisible(0));
}

TEST_F(Docking, LayoutSurvivesTheNextStart)
{
    RECT frame_on_screen = screen_rect(frame->m_hWnd);
    // A rectangle of 240 by 340 in screen coordinates, from 150,160 to 390,500.
    RECT float_at{frame_on_screen.left + 50, frame_on_screen.top + 60, frame_on_screen.left + 290,
                  frame_on_screen.top + 400};
    struct Case {
        const char* name;
        std::function<void(FwDockingManager&)> arrange;
        FwDockSide side;
        bool floating, visible, auto_hidden;
    };
    // The order of the rows matters. Floating keeps the side of the row before it, right, and
    // DockPane() in the later rows has to end the floating and then the auto-hidden state, or the
    // expected flags would not hold.
    const Case cases[] = {
        {"right", [](FwDockingManager& d) { d.DockPane(0, FwDockSide::right); }, FwDockSide::right, false, true, false},
        {"floating", [&](FwDockingManager& d) { d.FloatPane(0, &float_at); }, FwDockSide::right, true, true, false},
        {"auto-hidden top",
         [](FwDockingManager& d) {
             d.DockPane(0, FwDockSide::top);
             d.SetPaneAutoHide(0, true);
         },
         FwDockSide::top, false, true, true},
        {"hidden bottom",
         [](FwDockingManager& d) {
             d.DockPane(0, FwDockSide::bottom);
             d.ShowPane(0, false);
         },
         FwDockSide::bottom, false, false, false},
    };
    // Each case goes on from the layout the one before it brought back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*docking);
        // Closing and making the frame again leaves the profile as the only way for the layout to
        // get across.
        CloseFrame(true);
        MakeFrame();
        FwPaneLayout layout = docking->PaneLayout(0);
        EXPECT_EQ(layout.side, c.side);
        EXPECT_EQ(layout.floating, c.floating);
        EXPECT_EQ(layout.visible, c.visible);
        EXPECT_EQ(layout.auto_hidden, c.auto_hidden);
        // The pane's window is on the screen if the pane is visible and not tucked into a strip,
        // whether docked or floating.
        EXPECT_EQ(IsWindowVisible(Pane()) != 0, c.visible && !c.auto_hidden);
        if (c.floating) {
            EXPECT_RECT(float_at, layout.float_rect);
            EXPECT_RECT(float_at, screen_rect(Pane()));
            EXPECT_EQ(GetParent(frame->m_hWndPane), Pane());
        }
        if (c.visible && !c.floating && !c.auto_hidden) {
            EXPECT_RECT(Band(c.side, 200 + SPLITTER), PaneRect());
        }
    }
    docking->DockPane(0, FwDockSide::left);
    // A size made with the splitter comes back too.
    SendMessageA(Pane(), WM_LBUTTONDOWN, MK_LBUTTON, at(202, 100));
    // From x = 202 to 252 is 50 pixels, so the size goes from 200 to 250.
    SendMessageA(Pane(), WM_MOUSEMOVE, MK_LBUTTON, at(252, 100));
    SendMessageA(Pane(), WM_LBUTTONUP, 0, at(252, 100));
    // The window is destroyed without a user's close, and the size still comes back because the
    // drag itself stored it.
    CloseFrame(false);
    MakeFrame();
    EXPECT_EQ(docking->PaneLayout(0).size, 250);
    EXPECT_RECT(Band(FwDockSide::left, 250 + SPLITTER), PaneRect());
}

TEST_F(Docking, HostileStoredLayoutFallsBackToTheDefault)
{
    struct Entry {
        const char* name;
        int32_t value;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        // Stores the entry as a string, which gives it the wrong registry type.
        bool written_as_text = false;
    };
    // Each row replaces entries of the sound layout below. FloatRight 100 lies left of FloatLeft
    // 200; 90200 - 200 makes a width of 90000; and INT32_MAX - (INT32_MIN + 1) is 4294967294,
    // which does not fit in 32 bits, so a plain subtraction would overflow.
    const Case cases[] = {
        {"side past the four", {{"Side", 4}}},
        {"negative side", {{"Side", -1}}},
        {"negative size", {{"Size", -200}}},
        {"zero size", {{"Size", 0}}},
        {"huge size", {{"Size", 100000}}},
        {"flag not a flag", {{"Visible", 7}}},
        {"floating not a flag", {{"Floating", 2}}},
        {"floating off every monitor", {{"Floating", 1}, {"FloatLeft", -30000}, {"FloatTop", -30000},
                                        {"FloatRight", -29700}, {"FloatBottom", -29600}}},
        {"floating without a rectangle", {{"Floating", 1}, {"FloatLeft", 0}, {"FloatTop", 0}, {"FloatRight", 0},
                                          {"FloatBottom", 0}}},
        {"inverted rectangle", {{"Floating", 1}, {"FloatRight", 100}, {"FloatBottom", 100}}},
        {"huge rectangle", {{"Floating", 1}, {"FloatRight", 200 + 90000}}},
        {"width past any number", {{"Floating", 1}, {"FloatLeft", INT32_MIN + 1}, {"FloatRight", INT32_MAX}}},
        {"floating and auto-hidden", {{"Floating", 1}, {"AutoHidden", 1}}},
        {"entry of the wrong type", {{"Size", 0}}, true},
    };
    // Each case is a pane of its own, so that one frame reads them all.
    docking->ShowPane(0, false);
    // Every case takes the next id and with it a profile section of its own, so no fault carries
    // over to the next.
    unsigned id = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string section = "Workspace\\Pane-" + std::to_string(id);
        // A sound stored layout (hidden, docked right, 300), then the fault.
        const Entry sound[] = {{"Side", 2},         {"Size", 300},      {"Floating", 0},
                               {"FloatLeft", 200},  {"FloatTop", 200},  {"FloatRight", 440},
                               {"FloatBottom", 500}, {"Visible", 0},     {"AutoHidden", 0}};
        for (const Entry& e : sound)
            test_app.m_profile.WriteInt(section.c_str(), e.name, e.value);
        for (const Entry& e : c.entries) {
            // The text reads 300, a valid size, so the type is the one thing wrong with it.
            if (c.written_as_text)
                test_app.m_profile.WriteString(section.c_str(), e.name, "300");
            else
                test_app.m_profile.WriteInt(section.c_str(), e.name, e.value);
        }
        FwPaneOptions options;
        options.caption = c.what;
        options.id = id++;
        ASSERT_NE(docking->AddPane(options), nullptr);
        // A new pane is added at the end.
        size_t index = docking->PaneCount() - 1;
        FwPaneLayout layout = docking->PaneLayout(index);
        // One bad entry discards the whole layout and not just itself: the stored side, size and
        // hidden state were sound in most rows, yet the pane comes up left, 200 wide and shown.
        EXPECT_EQ(layout.side, FwDockSide::left);
        EXPECT_EQ(layout.size, 200);
        EXPECT_FALSE(layout.floating);
        EXPECT_TRUE(layout.visible);
        EXPECT_FALSE(layout.auto_hidden);
        EXPECT_RECT(Band(FwDockSide::left, 200 + SPLITTER), rect_in(frame->m_hWnd, docking->PaneWindow(index)));
        // Hidden again so that the next pane finds the left edge free and the same Band() applies.
        docking->ShowPane(index, false);
    }
    // The sound layout itself is taken.
    RECT on_screen{200, 200, 440, 500};
    const Entry sound[] = {{"Side", 2},  {"Size", 300}, {"Floating", 1}, {"FloatLeft", on_screen.left},
                           {"FloatTop", on_screen.top}, {"FloatRight", on_screen.right},
                           {"FloatBottom", on_screen.bottom}, {"Visible", 1}, {"AutoHidden", 0}};
    for (const Entry& e : sound)
        test_app.m_profile.WriteInt("Workspace\\Pane-400", e.name, e.value);
    FwPaneOptions options;
    options.caption = "sound";
    options.id = 400;
    ASSERT_NE(docking->AddPane(options), nullptr);
    size_t index = docking->PaneCount() - 1;
    EXPECT_TRUE(docking->PaneLayout(index).floating);
    // Side 2 is right; it is kept for docking back although the pane starts out floating.
    EXPECT_EQ(docking->PaneLayout(index).side, FwDockSide::right);
    EXPECT_EQ(docking->PaneLayout(index).size, 300);
    EXPECT_RECT(on_screen, screen_rect(docking->PaneWindow(index)));
}


TEST_F(Docking, TheLookPaintsCaptionSplitterAndStrip)
{
    // The colours all differ, so a part painted with another part's colour is noticed.
    const FwLookColours look{RGB(10, 20, 30), RGB(250, 250, 240), RGB(200, 40, 40), RGB(255, 255, 255),
                             RGB(40, 160, 60)};
    frame->SetLookColours(look);
    auto pixel = [](HWND window, int x, int y) {
        // RDW_UPDATENOW paints before the call returns; otherwise GetPixel could read what was
        // there before the new look.
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        HDC dc = GetDC(window);
        COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return colour;
    };
    EXPECT_EQ(pixel(Pane(), 120, 3), look.caption);
    // x = 202 is the middle of the splitter, which covers 200 to 204.
    EXPECT_EQ(pixel(Pane(), 200 + SPLITTER / 2, 300), look.status);
    EXPECT_EQ(pixel(frame->m_hWndPane, 100, 100), look.pane);
    docking->SetPaneAutoHide(0, true);
    HWND strip = find_child_of_class(frame->m_hWnd, "TolvaneFwAutoHideStrip");
    ASSERT_NE(strip, nullptr);
    // Read near the bottom, at y = 610, because the pane's tab is at the top of the strip.
    EXPECT_EQ(pixel(strip, STRIP / 2, client.bottom - 10), look.status);
}
}  // namespace
