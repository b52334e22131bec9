// What every implementation of the dialog operations must do, as a typed test
// suite: each renderer instantiates it with an adapter of its own,
//
//   struct my_renderer {
//       // A dialog over the layout with the panel `path` (and the action area)
//       // laid out; the object lives as long as the returned pointer.
//       static std::unique_ptr<T> open(dialog_layout* layout, void* data, const char* path);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(mine, dialog_ops_contract, my_renderer);
//
// where T has `dialog_state* state()`. The handlers rely on exactly this.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialog_ops.h"

namespace ops_contract {

// Which controls got a refresh, in order.
inline std::vector<const dialog_control*>& refreshed()
{
    // One list for the whole program, since the function is inline and the vector static. It
    // outlives each test, so SetUp has to empty it.
    static std::vector<const dialog_control*> order;
    return order;
}

// Notes refreshes alone, so value changes made by the tests do not disturb the recorded order.
inline void recording_handler(dialog_control* control, dialog_state*, void*, int32_t event)
{
    if (event == HANDLER_EVENT_REFRESH)
        refreshed().push_back(control);
}

}  // namespace ops_contract

// Builds one layout with a control of each kind the tests need, and lets the Renderer adapter open
// its "Panel" page. The tests then work only through the dialog operations and state_, so the same
// checks hold for any renderer.
template <class Renderer>
class dialog_ops_contract : public ::testing::Test {
protected:
    void SetUp() override
    {
        layout_ = dialog_layout_new();
        // The empty path is the action area, which is laid out along with the panel. Its button is
        // therefore expected first in the refresh order.
        control_group* action = dialog_layout_get_group(layout_, "", "", "");
        ok_ = add_push_button(action, "OK", 'o', nullptr, ops_contract::recording_handler, 0);
        dialog_layout_add_title(layout_, "Panel", "A panel");
        control_group* g = dialog_layout_get_group(layout_, "Panel", "main", "Box");
        radio_ = add_radio_group(g, "Radio", 'r', 3, nullptr, ops_contract::recording_handler, 0,
                                 {{"One", 0, 1}, {"Two", 0, 2}, {"Three", 0, 3}});
        // This control and several below have no handler, so they must be missing from the
        // recorded refreshes.
        check_ = add_check_box(g, "Check", 'c', nullptr, nullptr, 0);
        edit_ = add_edit_box(g, "Edit", 'e', 100, nullptr, ops_contract::recording_handler, 0, 0);
        combo_ = add_combo_box(g, "Combo", 'm', 100, nullptr, nullptr, 0, 0);
        list_ = add_list_box(g, "List", 'l', nullptr, nullptr, 0);
        multi_ = add_list_box(g, "Multi", 'u', nullptr, nullptr, 0);
        // Set before the dialog is opened, so that the renderer finds the flag when it lays the
        // list out.
        multi_->listbox.multisel = 1;
        drop_ = add_drop_down_list(g, "Drop", 'd', 50, nullptr, nullptr, 0);
        file_ = add_file_selector(g, "File", 'f', nullptr, 0, "Pick", nullptr, nullptr, 0);
        font_ = add_font_selector(g, "Font", 'n', nullptr, nullptr, 0);
        // Sits on a panel that is not opened. It has the recording handler, so a renderer that
        // refreshed controls outside the current panel would be noticed.
        other_ = add_check_box(dialog_layout_get_group(layout_, "Other", "g", nullptr), "Elsewhere", 'x', nullptr,
                               ops_contract::recording_handler, 0);
        // Must come before the open call, because opening already refreshes the handlers and one
        // test checks that first round.
        ops_contract::refreshed().clear();
        dialog_ = Renderer::open(layout_, nullptr, "Panel");
        state_ = dialog_->state();
    }
    void TearDown() override
    {
        // The dialog works over the layout and has to go first; its own destructor would otherwise
        // run only after the layout had been freed.
        dialog_.reset();
        dialog_layout_free(layout_);
    }

    dialog_layout* layout_ = nullptr;
    dialog_control *ok_, *radio_, *check_, *edit_, *combo_, *list_, *multi_, *drop_, *file_, *font_, *other_;
    // Takes the pointer type from the adapter, so each renderer can return its own dialog class.
    // The call inside decltype is never carried out.
    decltype(Renderer::open(nullptr, nullptr, "")) dialog_;
    dialog_state* state_ = nullptr;
};

// Has to stand before the first TYPED_TEST_P of the suite.
TYPED_TEST_SUITE_P(dialog_ops_contract);

TYPED_TEST_P(dialog_ops_contract, buttons_boxes_and_texts_read_back_what_was_set)
{
    // The fixture is a dependent base class in a typed test, so its members are reached through
    // this.
    dialog_state* s = this->state_;
    dialog_set_radio(this->radio_, s, 2);
    EXPECT_EQ(dialog_get_radio(this->radio_, s), 2);
    // Unlike other values, -1 does not read back as itself: it clears the group, and reading an
    // unchecked group gives 0.
    dialog_set_radio(this->radio_, s, -1);
    EXPECT_EQ(dialog_get_radio(this->radio_, s), 0);  // none checked
    dialog_set_check(this->check_, s, true);
    EXPECT_TRUE(dialog_get_check(this->check_, s));

    dialog_set_edit_text(this->edit_, s, "abcdef");
    // Filled with x so that a missing terminator shows. Four bytes hold three characters and the
    // NUL, so "abcdef" must come back as "abc".
    char cut[4] = {'x', 'x', 'x', 'x'};
    dialog_get_edit_text(this->edit_, s, cut, sizeof cut);
    EXPECT_STREQ(cut, "abc");
    // No operation reads a label back here; the call only has to be accepted.
    dialog_change_label(this->edit_, s, "Other label");

    dialog_set_file(this->file_, s, file_path_from_text("C:\\a\\b.txt"));
    EXPECT_STREQ(dialog_get_file(this->file_, s).path, "C:\\a\\b.txt");
    font_setting font{"Courier New", 1, 12, 0};
    dialog_set_font(this->font_, s, font);
    font_setting back = dialog_get_font(this->font_, s);
    EXPECT_STREQ(back.name, "Courier New");
    EXPECT_EQ(back.isbold, 1);
    EXPECT_EQ(back.height, 12);
}

TYPED_TEST_P(dialog_ops_contract, lists_keep_items_ids_and_one_selection)
{
    dialog_state* s = this->state_;
    // List boxes and drop-down lists must act alike. In particular, a freshly filled drop-down
    // list may not select its first item by itself.
    for (dialog_control* list : {this->list_, this->drop_}) {
        dialog_begin_update(list, s);
        dialog_list_clear(list, s);
        dialog_list_append_with_id(list, s, "a", 10);
        dialog_list_append_with_id(list, s, "b", 20);
        dialog_list_append_with_id(list, s, "c", 30);
        dialog_end_update(list, s);
        EXPECT_EQ(dialog_list_selected_index(list, s), -1);
        dialog_list_select(list, s, 1);
        EXPECT_EQ(dialog_list_selected_index(list, s), 1);
        EXPECT_EQ(dialog_list_item_id(list, s, 2), 30);
        // Deleting moves the later items up together with their ids, so index 0 now answers with
        // 20, the id of "b".
        dialog_list_delete(list, s, 0);
        EXPECT_EQ(dialog_list_item_id(list, s, 0), 20);
        // Selecting -1 takes the selection away, and clearing the list must leave none either.
        dialog_list_select(list, s, -1);
        EXPECT_EQ(dialog_list_selected_index(list, s), -1);
        dialog_list_clear(list, s);
        EXPECT_EQ(dialog_list_selected_index(list, s), -1);
    }
    dialog_list_append(this->combo_, s, "entry");
    // The text differs from the only list entry, because a combo box must keep what was typed even
    // when no item matches.
    dialog_set_edit_text(this->combo_, s, "typed");
    char text[16];
    dialog_get_edit_text(this->combo_, s, text, sizeof text);
    EXPECT_STREQ(text, "typed");
}

TYPED_TEST_P(dialog_ops_contract, a_multi_select_list_with_nothing_selected_reports_no_selection)
{
    dialog_state* s = this->state_;
    for (const char* text : {"a", "b", "c"})
        dialog_list_append(this->multi_, s, text);
    // An answer of 0 would name the first row, although no row is selected; callers rely on -1 to
    // tell the two apart.
    EXPECT_EQ(dialog_list_selected_index(this->multi_, s), -1);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(dialog_list_is_selected(this->multi_, s, i));
}

TYPED_TEST_P(dialog_ops_contract, refreshing_all_reaches_the_laid_out_handlers_in_order)
{
    // Opening the panel refreshed them once; so does an explicit refresh.
    std::vector<const dialog_control*> expected = {this->ok_, this->radio_, this->edit_};
    EXPECT_EQ(ops_contract::refreshed(), expected);
    ops_contract::refreshed().clear();
    dialog_refresh_controls(nullptr, this->state_);
    EXPECT_EQ(ops_contract::refreshed(), expected);
    ops_contract::refreshed().clear();
    // Given a control, the refresh reaches that one alone; a null control means all that are laid
    // out.
    dialog_refresh_controls(this->edit_, this->state_);
    EXPECT_EQ(ops_contract::refreshed(), std::vector<const dialog_control*>{this->edit_});
}

// Each TYPED_TEST_P above must be named here, or GoogleTest reports it as unregistered. A new test
// needs its name added to this list.
REGISTER_TYPED_TEST_SUITE_P(dialog_ops_contract, buttons_boxes_and_texts_read_back_what_was_set,
                            lists_keep_items_ids_and_one_selection,
                            a_multi_select_list_with_nothing_selected_reports_no_selection,
                            refreshing_all_reaches_the_laid_out_handlers_in_order);
