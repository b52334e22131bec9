/*
 * Lays out groups of dialog controls on a recording surface and checks what was created:
 * rectangles, ids, styles, texts, shortcut letters and the index that leads from an id or a
 * control to its binding. A test describes controls in a group, calls lay_out, and then reads the
 * surface, the index or the cursor. Ids are handed out in order of creation, from 100 unless a
 * test says otherwise, so the numbers in the checks depend on the order in which controls are
 * added. Sizes are in dialog units within an area 200 wide.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dialogs/control_bindings.h"
#include "foundation/fatal.h"
#include "tests/unit/dialogs/recording_surface.h"

namespace {

void no_op_handler(dialog_control*, dialog_state*, void*, int32_t) {}

// Holds what a layout pass needs: the description, the bindings and their index, and a cursor that
// knows the surface and the width. Each test starts with an empty layout and the cursor at the
// top.
class control_bindings_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        layout_ = dialog_layout_new();
        binding_index_init(&index_);
        // The bindings must be known to the index before anything is laid out or looked up.
        dialog_bindings_add(&bindings_, &index_);
        cursor_ = layout_cursor{};
        cursor_.surface = &surface_;
        cursor_.width = 200;
    }
    void TearDown() override
    {
        binding_index_clear(&index_);
        dialog_layout_free(layout_);
    }

    // Returns the first id left over, so a test can tell how many were taken. The cursor is not
    // moved back, so a second call continues below the first.
    int32_t lay_out(control_group* group, int32_t first_id = 100)
    {
        int32_t id = first_id;
        layout_control_group(&bindings_, &index_, &cursor_, group, &id);
        return id;
    }

    // A control that takes one id and one row of 8 units plus a gap of 3, which makes it the
    // measure for the positions below.
    dialog_control* check(control_group* g, const char* label, char letter)
    {
        return add_check_box(g, label, letter, nullptr, no_op_handler, 0);
    }

    recording_surface surface_;
    dialog_layout* layout_ = nullptr;
    control_binding_index index_;
    dialog_bindings bindings_;
    layout_cursor cursor_;
};

TEST(label_with_shortcut, marks_the_first_matching_letter_and_doubles_ampersands)
{
    // The letter matches in either case and marks its first occurrence only. A letter that does
    // not occur leaves the label as it is, and an ampersand of the label's own is doubled so that
    // it shows as one.
    struct label_case {
        const char* label;
        char letter;
        const char* shown;
    } cases[] = {
        {"Port", 'p', "&Port"},
        {"A & B", NO_SHORTCUT, "A && B"},
        {"A & B", 'b', "A && &B"},
        {"Session name:", 'e', "S&ession name:"},
        {"Up", 'x', "Up"},
    };
    for (const label_case& c : cases)
        EXPECT_EQ(label_with_shortcut(c.label, c.letter), c.shown) << c.label;
    EXPECT_EQ(label_with_shortcut(nullptr, 'a'), "");
}

TEST_F(control_bindings_test, two_columns_of_75_and_25_per_cent_split_a_200_unit_area)
{
    control_group* g = dialog_layout_get_group(layout_, "P", "", nullptr);
    add_columns_control(g, {75, 25});
    control_place(check(g, "Left", 'l'), 0, 1);
    control_place(check(g, "Right", 'r'), 1, 1);
    lay_out(g);
    const recorded_control* left = surface_.with_id(100);
    const recorded_control* right = surface_.with_id(101);
    ASSERT_TRUE(left && right);
    // Columns share the width plus one gap of 3: the first ends at 203 * 75 / 100 = 152, less the
    // gap 149. The second gets 203 - 152 - 3 = 48.
    EXPECT_EQ(left->rect.width, 149);
    EXPECT_EQ(right->rect.width, 48);
    EXPECT_EQ(right->rect.left - left->rect.left, 152);
    EXPECT_EQ(left->rect.top, right->rect.top);
}

TEST_F(control_bindings_test, a_control_over_two_columns_starts_under_the_lower_of_them)
{
    control_group* g = dialog_layout_get_group(layout_, "P", "", nullptr);
    // The columns control takes no id, so A to D and Wide are 100 to 104.
    add_columns_control(g, {34, 33, 33});
    control_place(check(g, "A", 'a'), 0, 1);
    control_place(check(g, "B", 'b'), 1, 1);
    control_place(check(g, "C", 'c'), 1, 1);
    control_place(check(g, "D", 'd'), 2, 1);
    control_place(check(g, "Wide", 'w'), 1, 2);
    lay_out(g);
    // Column 1 holds B and C while column 2 holds only D, so the wide box has to clear C.
    EXPECT_EQ(surface_.with_id(104)->rect.top, surface_.with_id(102)->rect.top + 11);
    EXPECT_EQ(surface_.with_id(104)->rect.left, surface_.with_id(101)->rect.left);
    EXPECT_EQ(surface_.with_id(104)->rect.left + surface_.with_id(104)->rect.width,
              surface_.with_id(103)->rect.left + surface_.with_id(103)->rect.width);
    EXPECT_EQ(cursor_.ypos, surface_.with_id(104)->rect.top + 11);
}

TEST_F(control_bindings_test, a_deferred_control_keeps_its_place_but_takes_its_ids_at_the_deferral)
{
    control_group* g = dialog_layout_get_group(layout_, "P", "", nullptr);
    dialog_control* late = check(g, "Late", 'l');
    // The flag makes the layout pass reserve the place without creating the box; the deferral
    // entry added below says where in the tab order it is created.
    late->generic.tabdelay = 1;
    dialog_control* early = check(g, "Early", 'e');
    add_tab_deferral(g, late);
    lay_out(g);
    ASSERT_EQ(surface_.controls.size(), 2u);
    // Created in tab order: the early box first, with the first id.
    EXPECT_EQ(surface_.controls[0].text, "&Early");
    EXPECT_EQ(surface_.controls[0].id, 100);
    EXPECT_EQ(surface_.controls[1].text, "&Late");
    EXPECT_EQ(surface_.controls[1].id, 101);
    // The late box sits where it was described, above the early one.
    EXPECT_EQ(surface_.controls[1].rect.top, 0);
    EXPECT_EQ(surface_.controls[0].rect.top, 11);
    EXPECT_EQ(binding_find_by_control(&index_, late)->first_id, 101);
    EXPECT_EQ(binding_find_by_control(&index_, early)->first_id, 100);
}

TEST_F(control_bindings_test, a_cancel_button_has_id_2_and_takes_nothing_from_the_run)
{
    control_group* g = dialog_layout_get_group(layout_, "", "", nullptr);
    dialog_control* cancel = add_push_button(g, "Cancel", 'c', nullptr, no_op_handler, 0);
    // The flag alone decides the id; the label plays no part in it.
    cancel->button.is_cancel = 1;
    dialog_control* after = check(g, "After", 'a');
    // Only the check box draws from the run, so it ends at 100 + 1.
    EXPECT_EQ(lay_out(g), 101);
    EXPECT_EQ(binding_find_by_control(&index_, cancel)->first_id, CANCEL_BUTTON_ID);
    EXPECT_EQ(binding_find_by_control(&index_, after)->first_id, 100);
    EXPECT_EQ(binding_find_by_id(&index_, CANCEL_BUTTON_ID)->control, cancel);
}

TEST_F(control_bindings_test, every_kind_takes_its_run_of_ids_and_is_found_by_any_of_them)
{
    control_group* g = dialog_layout_get_group(layout_, "P", "box", "A box");
    dialog_control* radio = add_radio_group(g, "Radio", 'r', 2, nullptr, no_op_handler, 0,
                                            {{"One", 0, 1}, {"Two", 0, 2}, {"Three", 0, 3}});
    dialog_control* edit = add_edit_box(g, "Edit", 'e', 100, nullptr, no_op_handler, 0, 0);
    dialog_control* drag = add_drag_list(g, "Order", 'o', nullptr, no_op_handler, 0);
    dialog_control* file = add_file_selector(g, "File", 'f', nullptr, 0, "Pick", nullptr, no_op_handler, 0);
    dialog_control* font = add_font_selector(g, "Font", 'n', nullptr, no_op_handler, 0);
    // In order: the group's box, then radio 4, edit 2, drag list 4, file selector 3 and font
    // selector 3. The radio group's share grows with its buttons, three here.
    EXPECT_EQ(lay_out(g), 100 + 1 + 4 + 2 + 4 + 3 + 3);
    // The box comes first and has no control; it ends below the last control.
    control_binding* box = binding_find_by_id(&index_, 100);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->control, nullptr);
    EXPECT_EQ(surface_.with_id(100)->style, control_style::GROUP_BOX);
    struct expected {
        dialog_control* control;
        int32_t first, count;
    } runs[] = {{radio, 101, 4}, {edit, 105, 2}, {drag, 107, 4}, {file, 111, 3}, {font, 114, 3}};
    // An event can come from any part of a compound control, so each id of a run must lead to the
    // same binding, not just the first.
    for (const expected& run : runs) {
        for (int32_t id = run.first; id < run.first + run.count; ++id)
            EXPECT_EQ(binding_find_by_id(&index_, id)->control, run.control) << id;
    }
    EXPECT_NE(binding_find_by_control(&index_, drag)->private_data, nullptr);
    EXPECT_NE(binding_find_by_control(&index_, font)->private_data, nullptr);
    // The button is the last of its control's three ids: 111 + 2 here, and 114 + 2 for the font
    // selector. "Change..." has no marked letter, so it claims none.
    EXPECT_EQ(surface_.with_id(113)->text, "Bro&wse...");
    EXPECT_EQ(surface_.with_id(116)->text, "Change...");
    EXPECT_EQ(surface_.with_id(109)->text, "&Up");
    // The drag list's Up and Down letters and the Browse letter are claimed.
    for (char letter : {'r', 'e', 'o', 'u', 'd', 'f', 'w', 'n'})
        EXPECT_EQ(bindings_.shortcuts[int(letter)], 1) << letter;
}

TEST_F(control_bindings_test, a_panel_title_keeps_its_text_with_its_binding)
{
    // The title is a group of its own without controls, so its binding is looked up by id.
    control_group* title = dialog_layout_add_title(layout_, "P", "The panel");
    lay_out(title);
    control_binding* b = binding_find_by_id(&index_, 100);
    ASSERT_NE(b, nullptr);
    // The dialog draws this static itself, so it needs the text at hand in the binding.
    EXPECT_STREQ(static_cast<const char*>(b->private_data), "The panel");
    EXPECT_EQ(surface_.with_id(100)->style, control_style::OWNER_DRAWN_STATIC);
}

TEST_F(control_bindings_test, list_columns_become_tab_stops_of_the_area_width)
{
    control_group* g = dialog_layout_get_group(layout_, "P", "", nullptr);
    dialog_control* list = add_list_box(g, "List", 'l', nullptr, no_op_handler, 0);
    listbox_set_columns(list, {20, 30, 50});
    lay_out(g);
    // The list's label took 100.
    EXPECT_EQ(surface_.tab_stops_of, 101);
    // Stops lie at the running sums of the percentages, 20 and 50, giving 40 and 100 units. The
    // last column ends at the edge and needs no stop.
    EXPECT_EQ(surface_.tab_stops, (std::vector<int32_t>{200 * 100 * 20 / 10000, 200 * 100 * 50 / 10000}));
}

TEST_F(control_bindings_test, a_letter_claimed_twice_is_a_programming_error)
{
    control_group* g = dialog_layout_get_group(layout_, "P", "", nullptr);
    check(g, "First", 'x');
    check(g, "Second", 'x');
    // Describing the controls raises nothing; the clash shows when the second one claims its
    // letter during layout.
    EXPECT_THROW(lay_out(g), session_fatal);
}

TEST_F(control_bindings_test, removing_an_area_destroys_its_ids_and_releases_its_letters)
{
    control_group* g = dialog_layout_get_group(layout_, "P", "", nullptr);
    check(g, "One", 'a');
    add_edit_box(g, "Two", 'b', 100, nullptr, no_op_handler, 0, 0);
    lay_out(g);
    std::vector<int32_t> destroyed;
    // The callback is a plain function with a context pointer, so the vector travels through that
    // pointer.
    remove_area_bindings(
        &bindings_, &index_, [](void* out, int32_t id) { static_cast<std::vector<int32_t>*>(out)->push_back(id); },
        &destroyed);
    // The edit box has one binding but two ids, and both must be destroyed.
    EXPECT_EQ(destroyed, (std::vector<int32_t>{100, 101, 102}));
    EXPECT_EQ(binding_count(&index_), 0);
    EXPECT_EQ(bindings_.shortcuts[int('a')], 0);
    // The same panel can be laid out again.
    lay_out(g);
    // Counts bindings, not ids: two controls that own three ids. Letters still claimed would have
    // made this second pass throw.
    EXPECT_EQ(binding_count(&index_), 2);
}

TEST_F(control_bindings_test, labels_wider_than_their_row_wrap_and_the_row_grows)
{
    control_group* g = dialog_layout_get_group(layout_, "P", "", nullptr);
    // 200 units less the check mark's 12 hold 47 characters at 4 units.
    check(g, "a check box label that is far too long to be shown on one line of its row", 'f');
    add_edit_box(g, "A label wider than its half", 'l', 50, nullptr, no_op_handler, 0, 0);
    check(g, "Short", 's');
    add_edit_box(g, "a label over its box that takes more than the fifty characters of a line", 'o', 100,
                 nullptr, no_op_handler, 0, 0);
    lay_out(g);
    const recorded_control* box = surface_.with_id(100);
    EXPECT_EQ(box->style, control_style::CHECK_BOX | control_style::MULTILINE_BUTTON);
    // Two lines of 8 units. The first holds 44 characters, as "shown" would take it to 50, over
    // the 47 that fit. With the gap of 3 the next row starts at 19.
    EXPECT_EQ(box->rect.height, 16);
    EXPECT_EQ(box->text, "a check box label that is &far too long to be\nshown on one line of its row");
    // The row's label (100 * 203 / 200 - 3 = 98 units: 24 characters) takes two lines.
    const recorded_control* label = surface_.with_id(101);
    // The label starts 2 units below the top of its row, so the row needs 2 + 16 and the gap of 3,
    // the 21 in the check on "Short".
    EXPECT_EQ(label->rect.top, 19 + 2);
    EXPECT_EQ(label->rect.height, 16);
    EXPECT_EQ(label->text, "A &label wider than its\nhalf");
    EXPECT_EQ(surface_.with_id(102)->rect.top, 19);
    EXPECT_EQ(surface_.with_id(103)->rect.top, 19 + 21);
    EXPECT_EQ(surface_.with_id(103)->style, control_style::CHECK_BOX);
    // A label above its box: two lines, and the box under both.
    EXPECT_EQ(surface_.with_id(104)->rect.top, 40 + 11);
    EXPECT_EQ(surface_.with_id(104)->rect.height, 16);
    // The short check box before it took 8 + 3, so the label starts at 51. Its two lines and a gap
    // of 1 put the box at 68.
    EXPECT_EQ(surface_.with_id(105)->rect.top, 51 + 16 + 1);
}

TEST_F(control_bindings_test, a_deferred_control_is_measured_without_being_created)
{
    control_group* g = dialog_layout_get_group(layout_, "P", "", nullptr);
    dialog_control* text = add_static_text(g, "a long text that wraps over lines", nullptr);
    text->generic.tabdelay = 1;
    check(g, "Below", 'b');
    add_tab_deferral(g, text);
    lay_out(g);
    // 200 units hold 50 characters at 4 units: one line of 8 + 3.
    EXPECT_EQ(surface_.with_id(100)->rect.top, 11);
    EXPECT_EQ(surface_.with_id(101)->text, "a long text that wraps over lines");
}

}  // namespace
