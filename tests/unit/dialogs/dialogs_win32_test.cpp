// The Windows dialog layer on real windows under the system's own
// controls: the operations contract, the notifications as handler events,
// the reorderable list, the event-log window and the settings dialog's own
// loop.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialog_templates.h"
#include "dialogs/dialog_win32.h"
#include "dialogs/eventlog.h"
#include "dialogs/eventlog_win32.h"
#include "dialogs/settings_dialog_win32.h"
#include "dialogs/settings_services.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "tests/unit/dialogs/dialogs_fixture.h"
#include "tests/unit/dialogs/ops_contract.h"

namespace {

// The dialog procedure is given only a window handle, so the state of the open test dialog is kept
// here. It is per thread, as windows are, and holds one dialog at a time: a second test_dialog on
// the thread would take over the routing.
thread_local dialog_state* routed_state = nullptr;

INT_PTR CALLBACK test_dialog_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam)
{
    // This arrives inside CreateDialogParamA, before the constructor has set routed_state, so it
    // is answered without the state. TRUE leaves the initial focus to the system.
    if (message == WM_INITDIALOG)
        return TRUE;
    if (!routed_state)
        return 0;
    // A C++ exception must not unwind through the system's frames that called this procedure, so
    // the handler runs inside the guard. INT_PTR(0) tells the dialog manager that the message was
    // not handled.
    return fatal_guard_boundary([&] { return dialog_control_message(routed_state, message, wparam, lparam); },
                                INT_PTR(0));
}

// A dialog window from the settings template with the action area and one
// panel of a layout in it.
struct test_dialog {
    // The order matters: the window must exist before it is attached, and the areas are created in
    // the attached window. The action area and the panel use separate id ranges, so that a control
    // can be found by its id in either.
    test_dialog(dialog_layout* layout, void* data, const char* path) : dialog(data)
    {
        window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SETTINGS), nullptr,
                                    test_dialog_proc, 0);
        dialog.attach(window);
        // Set before any control is created, so notifications sent during creation and the refresh
        // below already reach the dialog layer.
        routed_state = dialog.state();
        dialog.create_area(layout, "", 3, 3, 235, IDC_ACTION_AREA_FIRST);
        // The empty path names the action area, which has just been built, so an empty path here
        // means no panel.
        if (*path)
            dialog.create_area(layout, path, 100, 3, 13, IDC_PANEL_FIRST);
        dialog_refresh_controls(nullptr, dialog.state());
    }
    // Routing stops first, so that messages sent while the window is being destroyed no longer
    // reach the state. The window goes before the dialog member, which is destroyed after this
    // body.
    ~test_dialog()
    {
        routed_state = nullptr;
        DestroyWindow(window);
    }
    dialog_state* state() { return dialog.state(); }
    control_binding* binding(dialog_control* c) { return dialog_find_binding(dialog.bindings(), c); }
    // One control may own several windows with consecutive ids. Offset 0 is the first, usually the
    // label; the combo box or list is at 1, and radio buttons start at 1. The control must be on
    // the panel that was built, because the binding is not checked for null.
    HWND part(dialog_control* c, int32_t offset) { return GetDlgItem(window, binding(c)->first_id + offset); }
    // Sends the notification a real control would send to its parent, but does not change the
    // control itself, so tests set the selection or check first. SendMessageA returns after the
    // handlers have run, so the events can be examined at once.
    void notify(dialog_control* c, int32_t offset, UINT code)
    {
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(binding(c)->first_id + offset, code),
                     reinterpret_cast<LPARAM>(part(c, offset)));
    }

    win32_dialog dialog;
    HWND window = nullptr;
};

// The adapter through which the shared contract tests, instantiated further down, open their
// dialogs on real windows. The returned pointer owns the window and closes it.
struct win32_renderer {
    static std::unique_ptr<test_dialog> open(dialog_layout* layout, void* data, const char* path)
    {
        return std::make_unique<test_dialog>(layout, data, path);
    }
};

// --- handler events ---------------------------------------------------------

struct event_record {
    dialog_control* control;
    int32_t event;
    std::string text;  // an edit box's text when the handler ran
};
// Handlers are plain functions with no fixture to write to, so the record is global. SetUp empties
// it once the dialog is open.
std::vector<event_record> events;

void recording_handler(dialog_control* c, dialog_state* state, void*, int32_t event)
{
    std::string text;
    // The text is read while the handler runs, because a later read could not show what the
    // handler itself would have seen. The combo box is an edit box by type and takes this branch
    // too.
    if (c->generic.type == CTRL_EDITBOX) {
        char buffer[64];
        dialog_get_edit_text(c, state, buffer, sizeof buffer);
        text = buffer;
    }
    events.push_back({c, event, text});
}

void colour_asking_handler(dialog_control* c, dialog_state* state, void* data, int32_t event)
{
    recording_handler(c, state, data, event);
    // Only the button press opens the chooser. The chooser's own result comes back to this same
    // handler as another event, and asking again then would open choosers without end.
    if (event == HANDLER_EVENT_ACTION)
        dialog_request_colour(c, state, 10, 20, 30);
}

int32_t count_events(dialog_control* c, int32_t event)
{
    int32_t n = 0;
    for (const event_record& e : events)
        n += e.control == c && e.event == event;
    return n;
}

class dialog_dispatch_test : public ::testing::Test {
protected:
    // Puts one control of each tested kind on a single panel. Opening the dialog can already call
    // the handlers, so the events are cleared last and each test counts from zero.
    void SetUp() override
    {
        layout_ = dialog_layout_new();
        control_group* g = dialog_layout_get_group(layout_, "Panel", "main", "Box");
        combo_ = add_combo_box(g, "Combo", 'm', 100, nullptr, recording_handler, 0, 0);
        radio_ = add_radio_group(g, "Radio", 'r', 3, nullptr, recording_handler, 0,
                                 {{"One", 0, 1}, {"Two", 0, 2}, {"Three", 0, 3}});
        list_ = add_list_box(g, "List", 'l', nullptr, recording_handler, 0);
        colour_ = add_push_button(g, "Colour", 'c', nullptr, colour_asking_handler, 0);
        drag_ = add_drag_list(g, "Order", 'o', nullptr, recording_handler, 0);
        font_ = add_font_selector(g, "Font", 'n', nullptr, recording_handler, 0);
        dialog_ = std::make_unique<test_dialog>(layout_, nullptr, "Panel");
        events.clear();
    }
    void TearDown() override
    {
        // A double click in a list leaves the mouse captured by the dialog, and the capture would
        // otherwise last into the next test.
        if (GetCapture())
            ReleaseCapture();
        // The dialog's bindings refer to controls of the layout, so the dialog has to go first.
        dialog_.reset();
        dialog_layout_free(layout_);
    }

    dialog_layout* layout_ = nullptr;
    dialog_control *combo_, *radio_, *list_, *colour_, *drag_, *font_;
    std::unique_ptr<test_dialog> dialog_;
};

TEST_F(dialog_dispatch_test, picking_a_combo_entry_shows_the_handler_the_entry_not_the_typed_text)
{
    dialog_state* s = dialog_->state();
    dialog_list_append(combo_, s, "picked entry");
    dialog_set_edit_text(combo_, s, "typed before");
    // Filling the list and setting the text may have raised events of their own; the count of one
    // below is for the selection alone.
    events.clear();
    // CB_SETCURSEL changes the selection without notifying the parent, so the notification is sent
    // by hand.
    SendMessageA(dialog_->part(combo_, 1), CB_SETCURSEL, 0, 0);
    dialog_->notify(combo_, 1, CBN_SELCHANGE);
    ASSERT_EQ(count_events(combo_, HANDLER_EVENT_VALUE_CHANGED), 1);
    EXPECT_EQ(events.back().text, "picked entry");
    dialog_->notify(combo_, 1, CBN_KILLFOCUS);
    EXPECT_EQ(count_events(combo_, HANDLER_EVENT_REFRESH), 1);
}

TEST_F(dialog_dispatch_test, only_the_radio_button_that_is_checked_reports_its_click)
{
    dialog_state* s = dialog_->state();
    // Radio buttons are counted from 0 here, while offset 0 among the windows is the label. Button
    // 1 is therefore the window at offset 2.
    dialog_set_radio(radio_, s, 1);
    dialog_->notify(radio_, 1, BN_CLICKED);  // the button losing its check
    EXPECT_EQ(count_events(radio_, HANDLER_EVENT_VALUE_CHANGED), 0);
    dialog_->notify(radio_, 2, BN_CLICKED);  // the checked one, clicked again
    EXPECT_EQ(count_events(radio_, HANDLER_EVENT_VALUE_CHANGED), 1);
    EXPECT_EQ(dialog_get_radio(radio_, s), 1);
}

TEST_F(dialog_dispatch_test, a_double_click_in_a_list_captures_the_mouse_and_acts)
{
    dialog_->notify(list_, 1, LBN_SELCHANGE);
    EXPECT_EQ(count_events(list_, HANDLER_EVENT_SELECTION_CHANGED), 1);
    dialog_->notify(list_, 1, LBN_DBLCLK);
    EXPECT_EQ(count_events(list_, HANDLER_EVENT_ACTION), 1);
    EXPECT_EQ(GetCapture(), dialog_->window);
}

TEST_F(dialog_dispatch_test, focus_follows_the_controls_that_gain_and_lose_it)
{
    dialog_bindings* b = dialog_->dialog.bindings();
    dialog_->notify(list_, 1, LBN_SETFOCUS);
    // No kill-focus is sent for the list, yet it must become the last focus as soon as the combo
    // box takes over. The pair of current and last goes from combo and list to none and combo.
    dialog_->notify(combo_, 1, CBN_SETFOCUS);
    EXPECT_EQ(b->focus_control, combo_);
    EXPECT_EQ(b->last_focus_control, list_);
    dialog_->notify(combo_, 1, CBN_KILLFOCUS);
    EXPECT_EQ(b->focus_control, nullptr);
    EXPECT_EQ(b->last_focus_control, combo_);
}

// Closes the next chooser that opens, as a user pressing Cancel would.
void CALLBACK cancel_open_chooser(HWND, UINT, UINT_PTR, DWORD)
{
    // The chooser is modal on this thread and its message loop dispatches the timer, so this runs
    // while the chooser is open and finds it among the thread's windows.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM) -> BOOL {
            char name[16] = {};
            GetClassNameA(window, name, sizeof name);
            // #32770 is the window class of every standard dialog, the test dialog included. That
            // one was created without an owner, so the owner check leaves it open. The cancel is
            // posted, not sent, so no window closes during the enumeration.
            if (std::strcmp(name, "#32770") == 0 && GetWindow(window, GW_OWNER) != nullptr)
                PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        },
        0);
}

TEST_F(dialog_dispatch_test, a_cancelled_colour_chooser_still_reaches_the_handler_without_a_colour)
{
    // The timer repeats every 300 ms, so a chooser that is not yet open at the first tick is
    // caught by a later one. The notify call below does not return until the chooser has closed.
    UINT_PTR timer = SetTimer(nullptr, 0, 300, cancel_open_chooser);
    dialog_->notify(colour_, 0, BN_CLICKED);
    KillTimer(nullptr, timer);
    ASSERT_EQ(count_events(colour_, HANDLER_EVENT_COLOUR_CHOSEN), 1);
    uint8_t r = 1, g = 1, b = 1;
    // Zero means that no colour was chosen, which is how a handler tells a cancelled chooser from
    // a chosen black.
    EXPECT_EQ(dialog_colour_result(colour_, dialog_->state(), &r, &g, &b), 0);
}

TEST_F(dialog_dispatch_test, the_font_description_names_face_weight_and_height)
{
    // The sign of the third field selects the unit: -12 reads as 12-pixel, 10 as 10-point and 0 as
    // the default height. The weight is named only when the second field is set.
    struct font_case {
        font_setting font;
        const char* shown;
    } cases[] = {
        {{"Courier New", 0, -12, 0}, "Font: Courier New, 12-pixel"},
        {{"Courier New", 0, 10, 0}, "Font: Courier New, 10-point"},
        {{"Lucida Console", 1, 9, 0}, "Font: Lucida Console, bold, 9-point"},
        {{"Consolas", 1, 0, 0}, "Font: Consolas, bold, default height"},
    };
    for (const font_case& c : cases) {
        dialog_set_font(font_, dialog_->state(), c.font);
        char shown[128] = {};
        GetWindowTextA(dialog_->part(font_, 1), shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown);
        // The control gives back the font it was set to, not something read from the description
        // it shows.
        EXPECT_STREQ(dialog_get_font(font_, dialog_->state()).name, c.font.name);
    }
}

// --- the reorderable list ----------------------------------------------------

class drag_list_test : public dialog_dispatch_test {
protected:
    // Items a to d get the ids 10 to 40, so an id still tells where an item came from after it has
    // moved. The list's state is taken from the binding because these tests call drag_list_message
    // directly.
    void fill()
    {
        dialog_state* s = dialog_->state();
        for (int32_t i = 0; i < 4; ++i)
            dialog_list_append_with_id(drag_, s, std::string(1, char('a' + i)).c_str(), 10 * (i + 1));
        state_ = static_cast<drag_list_state*>(dialog_->binding(drag_)->private_data);
    }
    std::string order()
    {
        std::string out;
        HWND list = dialog_->part(drag_, 1);
        for (int32_t i = 0; i < int32_t(SendMessageA(list, LB_GETCOUNT, 0, 0)); ++i) {
            // LB_GETTEXT is given no buffer size; eight bytes are enough because the items are
            // single letters. In the middle of a drag the dummy item would be read as well.
            char text[8] = {};
            SendMessageA(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
            out += text;
        }
        return out;
    }
    // Offset 2 is Up and 3 is Down. In these tests the result contains 2 when the list counts as
    // changed and 1 when the message was a drag notice, so a drop gives 3 and a cancelled drag
    // gives 1.
    int32_t press(int32_t offset)
    {
        return drag_list_message(state_, false, dialog_->window,
                                 MAKEWPARAM(dialog_->binding(drag_)->first_id + offset, BN_CLICKED), 0);
    }
    // The screen point in the upper or lower part of an item (-1: below the last).
    POINT point_of(int32_t item, bool lower)
    {
        HWND list = dialog_->part(drag_, 1);
        RECT r{};
        SendMessageA(list, LB_GETITEMRECT, WPARAM(item), reinterpret_cast<LPARAM>(&r));
        // Two units inside the edge keep the point clearly in the wanted half of the item. Drag
        // notices carry screen coordinates, hence the conversion from the list's own.
        POINT p{r.left + 5, lower ? r.bottom - 2 : r.top + 1};
        ClientToScreen(list, &p);
        return p;
    }
    int32_t drag_notice(UINT code, POINT at)
    {
        // Has the form of the notice the common controls send: the list's id in wparam and a
        // pointer to this structure in lparam. It lives only for the call.
        DRAGLISTINFO info{code, dialog_->part(drag_, 1), at};
        return drag_list_message(state_, true, dialog_->window, WPARAM(state_->list_id), reinterpret_cast<LPARAM>(&info));
    }
    int32_t drag(int32_t from, int32_t onto, bool lower)
    {
        drag_notice(DL_BEGINDRAG, point_of(from, false));
        // Measured after the drag has begun, when the dummy item is already in the list. Dragging
        // and dropping use the same point, so the drop lands where the last move pointed.
        POINT target = point_of(onto, lower);
        drag_notice(DL_DRAGGING, target);
        return drag_notice(DL_DROPPED, target);
    }
    drag_list_state* state_ = nullptr;
};

TEST_F(drag_list_test, up_and_down_move_the_selected_item_and_report_a_change_even_at_the_ends)
{
    fill();
    EXPECT_EQ(press(2), 0);  // no selection: a beep, nothing else
    SendMessageA(dialog_->part(drag_, 1), LB_SETCURSEL, 0, 0);
    EXPECT_EQ(press(2), 2);  // Up on the first item
    EXPECT_EQ(order(), "abcd");
    // The selection stays with the item: a is still selected after the failed move up, so Down
    // takes it from index 0 to 1.
    EXPECT_EQ(press(3), 2);
    EXPECT_EQ(order(), "bacd");
    EXPECT_EQ(dialog_list_item_id(drag_, dialog_->state(), 1), 10);  // the value moved with it
    SendMessageA(dialog_->part(drag_, 1), LB_SETCURSEL, 3, 0);
    EXPECT_EQ(press(3), 2);  // Down on the last item
    EXPECT_EQ(order(), "bacd");
}

TEST_F(drag_list_test, dragging_drops_before_or_after_the_item_under_the_pointer)
{
    fill();
    EXPECT_EQ(drag(0, 2, false), 3);  // a onto the upper half of c: before c
    EXPECT_EQ(order(), "bacd");
    EXPECT_EQ(drag(0, 3, true), 3);  // b onto the lower half of the last item (the dummy after it)
    EXPECT_EQ(order(), "acdb");
    EXPECT_EQ(drag(1, 1, false), 3);  // onto its own place: unchanged, still a change
    EXPECT_EQ(order(), "acdb");
    // Item b started with the id 20 and has kept it through two moves, at index 3 now.
    EXPECT_EQ(dialog_list_item_id(drag_, dialog_->state(), 3), 20);
}

TEST_F(drag_list_test, a_cancelled_drag_takes_the_dummy_item_away)
{
    fill();
    drag_notice(DL_BEGINDRAG, point_of(1, false));
    // Four items and the dummy that a drag adds at the end, which makes a drop after the last item
    // possible.
    EXPECT_EQ(SendMessageA(dialog_->part(drag_, 1), LB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(drag_notice(DL_CANCELDRAG, point_of(1, false)), 1);
    EXPECT_EQ(order(), "abcd");
}

}  // namespace

// Runs each contract test with dialogs opened by win32_renderer; win32 becomes the prefix of their
// names.
INSTANTIATE_TYPED_TEST_SUITE_P(win32, dialog_ops_contract, win32_renderer);

namespace {

// --- the event-log window -----------------------------------------------------

std::vector<std::string> clipboard;

void record_clipboard(const char* bytes, int32_t length, bool)
{
    // Built from the length, so the bytes need no terminator. Each call adds one element, which
    // lets a test count the copies as well as read them.
    clipboard.emplace_back(bytes, size_t(length));
}

// tm_mon counts from 0, so 5 is printed as 06, and tm_year counts from 1900. A fixed clock makes
// the copied lines predictable to the second.
std::tm fixed_time()
{
    std::tm t{};
    t.tm_year = 2013 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

class event_log_window_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        front_end_.copy_plain_to_clipboard = record_clipboard;
        frontend_install(&front_end_);
        // The log is shared by the whole process, so entries of earlier tests are removed. The
        // clock is replaced before the four entries are added, so that they carry the fixed time.
        event_log_clear();
        event_log_set_clock(fixed_time);
        clipboard.clear();
        for (const char* text : {"one", "two", "three", "four"})
            event_log_add(text);
    }
    void TearDown() override
    {
        // The window follows the log and copies through the front end, so it closes before either
        // is reset. The front end is uninstalled last, before the member it points to is
        // destroyed.
        event_log_window_close();
        event_log_set_clock(nullptr);
        event_log_clear();
        frontend_install(nullptr);
    }
    HWND list() { return GetDlgItem(event_log_window(), IDC_EVENT_LOG_LIST); }
    int32_t count() { return int32_t(SendMessageA(list(), LB_GETCOUNT, 0, 0)); }
    void copy()
    {
        SendMessageA(event_log_window(), WM_COMMAND, MAKEWPARAM(IDC_EVENT_LOG_COPY, BN_CLICKED), 0);
    }

    frontend_operations front_end_{};
};

TEST_F(event_log_window_test, lists_every_entry_and_follows_new_ones)
{
    event_log_show(nullptr);
    ASSERT_NE(event_log_window(), nullptr);
    char title[64] = {};
    GetWindowTextA(event_log_window(), title, sizeof title);
    EXPECT_STREQ(title, "Fennick Event Log");
    EXPECT_EQ(count(), 4);
    for (int32_t i = 0; i < 20; ++i)
        event_log_add("more");
    EXPECT_EQ(count(), 24);
    // Scrolled so that the newest entry is in view.
    LRESULT top = SendMessageA(list(), LB_GETTOPINDEX, 0, 0);
    // With 24 entries the list no longer fits its window, so a top index above 0 shows that it has
    // scrolled; 23 is the last valid index.
    EXPECT_GT(top, 0);
    EXPECT_LE(top, 23);
}

TEST_F(event_log_window_test, copy_puts_the_selected_lines_on_the_clipboard_and_clears_the_selection)
{
    event_log_show(nullptr);
    copy();  // nothing selected: only a beep
    EXPECT_TRUE(clipboard.empty());
    // Leaving out index 1 shows that only selected lines are copied, in list order. Each line ends
    // with a line break, the last one too.
    for (int32_t i : {0, 2, 3})
        SendMessageA(list(), LB_SETSEL, TRUE, i);
    copy();
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0],
              "2013-06-03 14:05:09\tone\r\n2013-06-03 14:05:09\tthree\r\n2013-06-03 14:05:09\tfour\r\n");
    EXPECT_EQ(SendMessageA(list(), LB_GETSELCOUNT, 0, 0), 0);
}

// A flood of events while the window is open: the window holds what the
// store keeps (the first entries, the drop line, the latest), however many
// arrive, and copying still gives the lines shown.
TEST_F(event_log_window_test, a_flood_keeps_the_window_to_the_store_bound)
{
    event_log_show(nullptr);
    // Twice the number of latest entries kept, so the store has to drop some whatever the two
    // limits are. The final entry has its own text and can be recognised at the end.
    const int32_t added = EVENT_LOG_FIRST_KEPT + 2 * EVENT_LOG_LATEST_KEPT;
    SendMessageA(list(), WM_SETREDRAW, FALSE, 0);  // thousands of lines: no painting meanwhile
    for (int32_t i = 0; i < added; ++i)
        event_log_add(i + 1 == added ? "last" : "filler");
    SendMessageA(list(), WM_SETREDRAW, TRUE, 0);
    const event_log_store& store = event_log_entries();
    ASSERT_GT(store.dropped, 0);
    EXPECT_EQ(count(), store.count);
    EXPECT_LT(count(), added);
    char line[256] = {};
    // Indexes count from 0, so this is the line just after the first kept entries, where the drop
    // line stands in for the missing ones.
    SendMessageA(list(), LB_GETTEXT, WPARAM(EVENT_LOG_FIRST_KEPT), reinterpret_cast<LPARAM>(line));
    EXPECT_NE(std::strstr(line, "entries dropped here"), nullptr) << line;
    SendMessageA(list(), LB_SETSEL, TRUE, count() - 1);
    copy();
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0], "2013-06-03 14:05:09\tlast\r\n");
}

TEST_F(event_log_window_test, closing_in_any_way_keeps_the_entries_for_the_next_opening)
{
    const std::function<void(HWND)> closes[] = {
        [](HWND w) { SendMessageA(w, WM_COMMAND, IDCANCEL, 0); },
        [](HWND w) { SendMessageA(w, WM_COMMAND, IDOK, 0); },
        [](HWND w) { SendMessageA(w, WM_CLOSE, 0, 0); },
    };
    for (const auto& close : closes) {
        event_log_show(nullptr);
        // The handle is kept because event_log_window() gives null after closing; the old handle
        // then shows that the window was really destroyed and not just forgotten.
        HWND window = event_log_window();
        close(window);
        EXPECT_EQ(event_log_window(), nullptr);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(event_log_entries().count, 4);
    }
    event_log_show(nullptr);
    EXPECT_EQ(count(), 4);
}

// --- the settings dialog ---------------------------------------------------------

// Steps run one at a time from a timer while the dialog's loop runs.
std::vector<std::function<void(HWND)>> steps;
size_t next_step = 0;
bool ending_now = false;

// A new session and a reconfiguration have different titles, so both are tried. The result is null
// until the dialog is on screen and again after it has closed.
HWND settings_window()
{
    HWND found = FindWindowA("#32770", "Fennick Settings");
    return found ? found : FindWindowA("#32770", "Fennick Reconfiguration");
}

void CALLBACK run_next_step(HWND, UINT, UINT_PTR, DWORD)
{
    HWND dialog = settings_window();
    // A tick before the dialog appears uses up no step; the step waits for the next tick.
    if (!dialog || next_step >= steps.size())
        return;
    // The index moves on before the step runs. A step may close the dialog or enter another
    // message loop, and a tick arriving meanwhile must not start the same step again.
    steps[next_step++](dialog);
}

bool session_ends()
{
    return ending_now;
}

class settings_dialog_run_test : public dialogs_test {
protected:
    void SetUp() override
    {
        // The base SetUp installs services_ by address, so the hook is added to it afterwards. The
        // back ends are installed here because these tests do not go through open().
        dialogs_test::SetUp();
        backends_.install(true);
        services_.session_ending = session_ends;
        ending_now = false;
        steps.clear();
        next_step = 0;
    }
    // The call to the dialog blocks until it ends, and its own message loop delivers the timer
    // that runs the steps. The last step must therefore make the dialog end. The result is 1 when
    // the changes are kept and 0 when they are cancelled.
    int32_t run(bool midsession)
    {
        UINT_PTR timer = SetTimer(nullptr, 0, 150, run_next_step);
        int32_t result = midsession ? run_reconfiguration_dialog(nullptr, config_.get(), 2)
                                    : run_settings_dialog(config_.get());
        KillTimer(nullptr, timer);
        EXPECT_EQ(next_step, steps.size()) << "the dialog ended before every step ran";
        EXPECT_EQ(settings_window(), nullptr);
        return result;
    }
};

HTREEITEM find_item(HWND tree, HTREEITEM from, const char* text)
{
    for (HTREEITEM item = from; item; item = TreeView_GetNextSibling(tree, item)) {
        char shown[64] = {};
        TVITEMA info{};
        info.mask = TVIF_TEXT;
        info.hItem = item;
        info.pszText = shown;
        info.cchTextMax = sizeof shown;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&info));
        if (std::strcmp(shown, text) == 0)
            return item;
        // Children are searched before the next sibling, also under collapsed parents. A leaf has
        // no child, so the inner call starts from null and returns null at once.
        if (HTREEITEM child = find_item(tree, TreeView_GetChild(tree, item), text))
            return child;
    }
    return nullptr;
}

void select_panel(HWND dialog, const char* text)
{
    HWND tree = GetDlgItem(dialog, IDC_CATEGORY_TREE);
    HTREEITEM item = find_item(tree, TreeView_GetRoot(tree), text);
    // ASSERT leaves only this helper; the remaining steps still run, so the dialog is closed even
    // when a panel is not found.
    ASSERT_NE(item, nullptr) << text;
    TreeView_SelectItem(tree, item);
}

// The first control of the panel whose label (with its shortcut mark) is this.
HWND control_labelled(HWND dialog, const char* label, int32_t offset)
{
    for (int32_t id = IDC_PANEL_FIRST; id < IDC_PANEL_FIRST + 400; ++id) {
        char text[128] = {};
        // GetWindowTextA returns 0 for a control without text, so those are passed over. With
        // offset 0 the caller gets the labelled window itself, such as a checkbox, and with 1 the
        // edit box that follows its label.
        if (HWND c = GetDlgItem(dialog, id); c && GetWindowTextA(c, text, sizeof text) && std::strcmp(text, label) == 0)
            return GetDlgItem(dialog, id + offset);
    }
    return nullptr;
}

void press(HWND dialog, HWND button)
{
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

HWND action_button(HWND dialog, const char* label)
{
    // The cancel button has an id of its own outside the action area's range, so it is tried
    // separately.
    for (int32_t id : {IDC_ACTION_AREA_FIRST, IDC_ACTION_AREA_FIRST + 1, CANCEL_BUTTON_ID}) {
        char text[32] = {};
        HWND c = GetDlgItem(dialog, id);
        if (c && GetWindowTextA(c, text, sizeof text) && std::strcmp(text, label) == 0)
            return c;
    }
    return nullptr;
}

TEST_F(settings_dialog_run_test, opens_on_the_session_panel_with_the_focus_on_its_first_control)
{
    steps = {[](HWND dialog) {
                 HWND tree = GetDlgItem(dialog, IDC_CATEGORY_TREE);
                 char text[64] = {};
                 TVITEMA info{};
                 info.mask = TVIF_TEXT;
                 info.hItem = TreeView_GetSelection(tree);
                 info.pszText = text;
                 info.cchTextMax = sizeof text;
                 SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&info));
                 EXPECT_STREQ(text, "Session");
                 // Second-level panels show under their expanded parents;
                 // the third level waits for its parent to be opened.
                 HTREEITEM ssh = find_item(tree, TreeView_GetRoot(tree), "SSH");
                 HTREEITEM kex = find_item(tree, TreeView_GetRoot(tree), "Kex");
                 ASSERT_TRUE(ssh && kex);
                 EXPECT_TRUE(TreeView_GetItemState(tree, TreeView_GetParent(tree, ssh), TVIS_EXPANDED) & TVIS_EXPANDED);
                 // SSH itself stays collapsed, although the tree already contains Kex below it.
                 EXPECT_FALSE(TreeView_GetItemState(tree, ssh, TVIS_EXPANDED) & TVIS_EXPANDED);
             },
             [](HWND dialog) { press(dialog, action_button(dialog, "&Cancel")); }};
    EXPECT_EQ(run(false), 0);
}

TEST_F(settings_dialog_run_test, ok_keeps_what_was_typed)
{
    steps = {[](HWND dialog) {
                 HWND host = control_labelled(dialog, "Host&name/IP address", 1);
                 ASSERT_NE(host, nullptr);
                 // Setting the text of an edit box notifies its parent of the change, just as
                 // typing does, so the dialog stores the value.
                 SetWindowTextA(host, "127.0.0.1");
             },
             [](HWND dialog) { press(dialog, action_button(dialog, "&OK")); }};
    EXPECT_EQ(run(false), 1);
    EXPECT_STREQ(config_->HostName, "127.0.0.1");
}

TEST_F(settings_dialog_run_test, cancelling_a_reconfiguration_puts_every_byte_back)
{
    config_->Protocol = PROTOCOL_SSH;
    // A copy of the whole configuration, so the comparison at the end covers fields that the steps
    // never touch.
    auto before = std::make_unique<session_config>(*config_);
    // The edits are on two panels and the first is no longer shown at the end, so cancelling has
    // to restore more than the visible controls.
    steps = {[](HWND dialog) { select_panel(dialog, "Window"); },
             [](HWND dialog) {
                 HWND lines = control_labelled(dialog, "Line&s of scrollback", 1);
                 ASSERT_NE(lines, nullptr);
                 SetWindowTextA(lines, "4321");
             },
             [](HWND dialog) { select_panel(dialog, "Terminal"); },
             [](HWND dialog) {
                 HWND wrap = control_labelled(dialog, "Auto &wrap mode initially on", 0);
                 ASSERT_NE(wrap, nullptr);
                 // BM_CLICK makes the checkbox change its own check and then notify the dialog;
                 // the notification alone would leave the check as it was.
                 SendMessageA(wrap, BM_CLICK, 0, 0);
             },
             [](HWND dialog) { SendMessageA(dialog, WM_CLOSE, 0, 0); }};
    EXPECT_EQ(run(true), 0);
    EXPECT_EQ(std::memcmp(before.get(), config_.get(), sizeof *before), 0);
}

TEST_F(settings_dialog_run_test, applying_a_reconfiguration_keeps_the_changes)
{
    config_->Protocol = PROTOCOL_SSH;
    steps = {[](HWND dialog) { select_panel(dialog, "Window"); },
             [](HWND dialog) { SetWindowTextA(control_labelled(dialog, "Line&s of scrollback", 1), "4321"); },
             [](HWND dialog) { press(dialog, action_button(dialog, "&Apply")); }};
    EXPECT_EQ(run(true), 1);
    EXPECT_EQ(config_->ScrollbackLines, 4321);
}

TEST_F(settings_dialog_run_test, a_session_that_ends_meanwhile_closes_the_dialog_as_cancelled)
{
    config_->Protocol = PROTOCOL_SSH;
    auto before = std::make_unique<session_config>(*config_);
    // The last step closes nothing and only raises the flag. The dialog's loop has to ask
    // session_ending and end by itself, with the edit to 99 undone.
    steps = {[](HWND dialog) { select_panel(dialog, "Window"); },
             [](HWND dialog) { SetWindowTextA(control_labelled(dialog, "Line&s of scrollback", 1), "99"); },
             [](HWND) { ending_now = true; }};
    EXPECT_EQ(run(true), 0);
    EXPECT_EQ(std::memcmp(before.get(), config_.get(), sizeof *before), 0);
    // The thread can open the dialog again afterwards.
    ending_now = false;
    // The flag is already cleared, or the dialog could end before this step ran. The new list
    // needs next_step back at 0, because run() compares the two.
    steps = {[](HWND dialog) { SendMessageA(dialog, WM_CLOSE, 0, 0); }};
    next_step = 0;
    EXPECT_EQ(run(true), 0);
}

}  // namespace
