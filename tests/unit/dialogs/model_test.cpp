/*
 * Checks the layout model and the headless dialog that runs it: path comparison, group order,
 * control creation, handler events and private data. The layout tests build groups and controls in
 * a layout_holder and look at the resulting fields directly. The dialog tests put a
 * headless_dialog over the same layout, and those that operate on controls call show_panel first.
 * The holder is declared before the dialog, so the dialog is destroyed first and its layout is
 * still there at that point.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/dialog_model.h"
#include "dialogs/dialog_ops.h"
#include "dialogs/headless_dialog.h"
#include "foundation/fatal.h"

namespace {

std::vector<std::string> group_paths(const dialog_layout* layout)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < layout->group_count; ++i) {
        const control_group* g = layout->groups[i];
        out.push_back(std::string(g->pathname) + ":" + (g->name ? g->name : "<title>"));
    }
    return out;
}

// Owns one layout for the length of a test and frees it even when an ASSERT leaves the test early.
// Groups and controls taken from it must not be used afterwards.
struct layout_holder {
    dialog_layout* layout = dialog_layout_new();
    ~layout_holder() { dialog_layout_free(layout); }
};

// Whole elements count, not letters: "Window/Appearance" and "Window/Applause" share only
// "Window", so the result is 1. Equal paths give PATHS_EQUAL instead of a number, even when both
// are empty.
TEST(path_common_elements, counts_the_leading_elements_two_paths_share)
{
    struct {
        const char* a;
        const char* b;
        int32_t shared;
    } cases[] = {
        {"Connection/SSH", "Connection/SSH/Auth", 2},
        {"Connection", "Connection/SSH", 1},
        {"Session", "Connection", 0},
        {"", "Session", 0},
        {"Window/Appearance", "Window/Applause", 1},
        {"Terminal", "Terminal", PATHS_EQUAL},
        {"", "", PATHS_EQUAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_common_elements(c.a, c.b), c.shared) << c.a << " ~ " << c.b;
        // The same pair is tried the other way round, since the result must not depend on which
        // path is longer or comes first.
        EXPECT_EQ(path_common_elements(c.b, c.a), c.shared) << c.b << " ~ " << c.a;
    }
    // The count is one more than the number of slashes, so the empty path still has one element
    // although it shares none with "Session".
    EXPECT_EQ(ctrl_path_elements(""), 1);
    EXPECT_EQ(ctrl_path_elements("Connection/SSH/Auth"), 3);
}

TEST(dialog_layout, keeps_groups_in_path_order)
{
    layout_holder h;
    dialog_layout_get_group(h.layout, "Terminal", "a", nullptr);
    dialog_layout_get_group(h.layout, "Terminal/Keyboard", "b", nullptr);
    dialog_layout_get_group(h.layout, "Window", "c", nullptr);
    // A new path goes after the run that shares the most with it.
    dialog_layout_get_group(h.layout, "Terminal/Bell", "d", nullptr);
    // A title goes before the groups of its path.
    dialog_layout_add_title(h.layout, "Terminal", "Terminal title");
    // A second group of an existing path goes after that path's last group.
    dialog_layout_get_group(h.layout, "Terminal", "e", nullptr);
    // Order follows the calls within a branch and is not alphabetical: Terminal/Bell shares one
    // element with Terminal/Keyboard and none with Window, so it lands between them.
    EXPECT_EQ(group_paths(h.layout),
              (std::vector<std::string>{"Terminal:<title>", "Terminal:a", "Terminal:e", "Terminal/Keyboard:b",
                                        "Terminal/Bell:d", "Window:c"}));
}

TEST(dialog_layout, finds_an_existing_group_by_path_and_name_only)
{
    layout_holder h;
    dialog_layout_add_title(h.layout, "Session", "Title");
    control_group* first = dialog_layout_get_group(h.layout, "Session", "main", "Box");
    // The box title is no part of the key. The second call returns the group already there and
    // leaves its title as "Box".
    control_group* again = dialog_layout_get_group(h.layout, "Session", "main", "Another box");
    EXPECT_EQ(again, first);
    EXPECT_STREQ(first->box_title, "Box");
    EXPECT_NE(dialog_layout_get_group(h.layout, "Session", "other", nullptr), first);

    // The last argument is the index to search after, with -1 for the start. Feeding each result
    // back in walks the groups of a path, here 0 for the title, then 1 and 2, until -1 says there
    // are no more.
    EXPECT_EQ(dialog_layout_find_group(h.layout, "Session", -1), 0);
    EXPECT_EQ(dialog_layout_find_group(h.layout, "Session", 0), 1);
    EXPECT_EQ(dialog_layout_find_group(h.layout, "Session", 1), 2);
    EXPECT_EQ(dialog_layout_find_group(h.layout, "Session", 2), -1);
    EXPECT_EQ(dialog_layout_find_group(h.layout, "Window", -1), -1);
}

TEST(dialog_controls, radio_buttons_end_at_the_first_missing_label)
{
    layout_holder h;
    control_group* g = dialog_layout_get_group(h.layout, "P", "g", nullptr);
    // The null label ends the list, so "Four" behind it is dropped and two buttons remain. With
    // NO_SHORTCUT for the group, each button keeps its own letter.
    dialog_control* own = add_radio_group(g, "Kinds:", NO_SHORTCUT, 3, nullptr, nullptr, 0,
                                          {{"One", 'o', 1}, {"Two", 't', 2}, {nullptr, 0, 0}, {"Four", 'f', 4}});
    ASSERT_EQ(own->radio.nbuttons, 2);
    EXPECT_STREQ(own->radio.labels[1], "Two");
    EXPECT_EQ(own->radio.values[1], 2);
    ASSERT_NE(own->radio.shortcuts, nullptr);
    EXPECT_EQ(own->radio.shortcuts[1], 't');

    // Here the group itself has the shortcut m, so the letters x and y are not kept and no
    // shortcut array exists.
    dialog_control* shared = add_radio_group(g, "Mode:", 'm', 2, nullptr, nullptr, 0, {{"A", 'x', 0}, {"B", 'y', 1}});
    EXPECT_EQ(shared->radio.shortcuts, nullptr);
    // A button added later follows the same rule: z does not bring an array into being.
    radio_add_button(shared, "C", 'z', 2);
    EXPECT_EQ(shared->radio.nbuttons, 3);
    EXPECT_EQ(shared->radio.shortcuts, nullptr);
}

TEST(dialog_controls, a_new_control_spans_the_columns_the_group_has_then)
{
    layout_holder h;
    control_group* g = dialog_layout_get_group(h.layout, "P", "g", nullptr);
    dialog_control* before = add_static_text(g, "one column", nullptr);
    dialog_control* set = add_columns_control(g, {75, 25});
    dialog_control* after = add_static_text(g, "two columns", nullptr);
    EXPECT_EQ(before->generic.column, 0);
    EXPECT_EQ(set->generic.column, 0);  // the count before the change
    EXPECT_EQ(g->ncolumns, 2);
    // The column field holds the first column in its low 16 bits and the span less one above them.
    // Two columns from column 0 give (2 - 1) * 0x10000 + 0 = 0x10000, and one column from column 1
    // gives just 1.
    EXPECT_EQ(after->generic.column, 0x10000);
    control_place(after, 1, 1);
    EXPECT_EQ(after->generic.column, 1);
    ASSERT_NE(set->columns.percentages, nullptr);
    EXPECT_EQ(set->columns.percentages[1], 25);
    // A single column of 100 joins the columns again, and such a control carries no percentages.
    EXPECT_EQ(add_columns_control(g, {100})->columns.percentages, nullptr);
}

// A handler that shows its field in its own edit box and counts what it gets.
struct echo_record {
    int32_t refreshes = 0;
    int32_t changes = 0;
};

// Sets the text from inside the refresh event on purpose. If that change were reported back as a
// value event, the changes counter would show it.
void echoing_handler(dialog_control* c, dialog_state* state, void* data, int32_t event)
{
    auto* record = static_cast<echo_record*>(data);
    if (event == HANDLER_EVENT_REFRESH) {
        ++record->refreshes;
        dialog_set_edit_text(c, state, "shown by the program");
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        ++record->changes;
    }
}

TEST(dialog_state, a_handler_gets_no_value_event_for_its_own_change)
{
    layout_holder h;
    control_group* g = dialog_layout_get_group(h.layout, "P", "g", nullptr);
    dialog_control* edit = add_edit_box(g, "Box", 'b', 100, nullptr, echoing_handler, 0, 0);
    echo_record record;
    headless_dialog dialog(h.layout, &record);
    // Showing the panel sends the one refresh; the text set by the handler arrives in the box
    // while changes stays at 0.
    dialog.show_panel("P");
    EXPECT_EQ(record.refreshes, 1);
    EXPECT_EQ(record.changes, 0);
    EXPECT_EQ(dialog.view(edit).text, "shown by the program");

    dialog.type(edit, "typed");
    EXPECT_EQ(record.changes, 1);
    // Text set from outside any handler is reported like typing.
    dialog_set_edit_text(edit, dialog.state(), "set");
    EXPECT_EQ(record.changes, 2);
}

TEST(dialog_state, private_data_belongs_to_one_control_once)
{
    layout_holder h;
    control_group* g = dialog_layout_get_group(h.layout, "P", "g", nullptr);
    dialog_control* a = add_static_text(g, "a", nullptr);
    dialog_control* b = add_static_text(g, "b", nullptr);
    headless_dialog dialog(h.layout, nullptr);
    // No panel is shown in this test: private data hangs on the control and the dialog state, not
    // on a laid-out control. Before the allocation the lookup gives null.
    EXPECT_EQ(dialog_private_get(a, dialog.state()), nullptr);
    void* block = dialog_private_alloc(a, dialog.state(), 16);
    EXPECT_EQ(dialog_private_get(a, dialog.state()), block);
    EXPECT_EQ(dialog_private_get(b, dialog.state()), nullptr);
    // A second block for the same control is a fatal error, so a handler has to ask for the
    // existing block before it allocates.
    EXPECT_THROW(dialog_private_alloc(a, dialog.state(), 16), session_fatal);
}

TEST(headless_dialog, rejects_operations_on_controls_it_has_not_laid_out)
{
    layout_holder h;
    dialog_control* shown = add_check_box(dialog_layout_get_group(h.layout, "P", "g", nullptr), "Shown", 's', nullptr,
                                          nullptr, 0);
    dialog_control* hidden = add_check_box(dialog_layout_get_group(h.layout, "Q", "g", nullptr), "Hidden", 'h',
                                           nullptr, nullptr, 0);
    headless_dialog dialog(h.layout, nullptr);
    dialog.show_panel("P");
    dialog_set_check(shown, dialog.state(), true);
    EXPECT_TRUE(dialog_get_check(shown, dialog.state()));
    // Two kinds of misuse end in session_fatal: a control whose panel is not shown, and a radio
    // operation on a check box.
    EXPECT_THROW(dialog_set_check(hidden, dialog.state(), true), session_fatal);
    EXPECT_THROW(dialog_set_radio(shown, dialog.state(), 0), session_fatal);
}

}  // namespace
