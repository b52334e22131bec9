// A renderer of the dialog model without windows: it keeps what each control
// shows in memory and turns simulated user actions into handler events the
// way the Windows dialog turns notifications into them. Tests drive the
// settings panels through it.
//
// Like the Windows renderer it lays out one panel at a time beside the
// action area (the groups of path ""), refreshes every laid-out control when
// a panel is shown, reports text set into a plain edit box as a change (as
// an edit control does), asserts when an operation meets a control of the
// wrong kind or one that is not laid out, and runs the colour chooser after
// a handler asked for it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/dialog_ops.h"

class headless_dialog final : public dialog_operations {
public:
    struct list_item {
        std::string text;
        int32_t id = 0;
        bool selected = false;
    };

    struct control_view {
        std::string label;
        std::string text;  // edit boxes and file selectors
        int32_t radio = -1;
        bool checked = false;
        std::vector<list_item> items;
        int32_t current = -1;  // the selection of a single-select list
        font_setting font{};
        bool redraw = true;
    };

    headless_dialog(dialog_layout* layout, void* data);
    ~headless_dialog() override;
    headless_dialog(const headless_dialog&) = delete;
    headless_dialog& operator=(const headless_dialog&) = delete;

    dialog_state* state() { return &state_; }

    // Lays out the action area and the panel of `path` and refreshes every
    // control, as switching panels does.
    void show_panel(const char* path);

    // The n-th control of a panel whose label is `label` (radio groups and
    // lists without a label: pass null and the kind).
    dialog_control* find(const char* path, const char* label, int32_t kind = -1, int32_t nth = 0) const;

    // What the user does.
    void type(dialog_control* edit, const char* text);
    // A combo-box entry or a drop-down item (-1: a drop-down without a selection).
    void pick(dialog_control* list, int32_t index);
    // The focus leaves an edit box or a combo box.
    void leave(dialog_control* edit);
    void click_radio(dialog_control* radio, int32_t button);
    void click(dialog_control* control);  // a check box or a push button
    void select_rows(dialog_control* list, std::initializer_list<int32_t> rows);
    void double_click(dialog_control* list, int32_t row);
    void drag(dialog_control* list, int32_t from, int32_t to);
    void choose_file(dialog_control* selector, const char* path);
    void choose_font(dialog_control* selector, const font_setting& font);
    // What the colour chooser returns next: a colour, or nothing (cancelled).
    void answer_colour(std::optional<std::array<uint8_t, 3>> colour);

    // What the dialog shows.
    const control_view& view(dialog_control* control) const;
    std::vector<std::string> item_texts(dialog_control* list) const;
    std::vector<int32_t> item_ids(dialog_control* list) const;
    int32_t beeps() const { return beeps_; }
    const std::vector<std::string>& errors() const { return errors_; }
    bool ended() const { return state_.ended != 0; }
    int32_t result() const { return state_.end_result; }
    int32_t colour_requests() const { return colour_requests_; }
    dialog_control* focused() const { return focus_; }

    // dialog_operations
    void set_radio(dialog_state* state, dialog_control* radio, int32_t which) override;
    int32_t get_radio(dialog_state* state, dialog_control* radio) override;
    void set_check(dialog_state* state, dialog_control* check, bool on) override;
    bool get_check(dialog_state* state, dialog_control* check) override;
    void set_edit_text(dialog_state* state, dialog_control* edit, const char* text) override;
    void get_edit_text(dialog_state* state, dialog_control* edit, char* buffer, size_t size) override;
    void change_label(dialog_state* state, dialog_control* control, const char* text) override;
    void list_clear(dialog_state* state, dialog_control* list) override;
    void list_delete(dialog_state* state, dialog_control* list, int32_t index) override;
    void list_append(dialog_state* state, dialog_control* list, const char* text) override;
    void list_append_with_id(dialog_state* state, dialog_control* list, const char* text, int32_t id) override;
    int32_t list_item_id(dialog_state* state, dialog_control* list, int32_t index) override;
    int32_t list_selected_index(dialog_state* state, dialog_control* list) override;
    bool list_is_selected(dialog_state* state, dialog_control* list, int32_t index) override;
    void list_select(dialog_state* state, dialog_control* list, int32_t index) override;
    void begin_update(dialog_state* state, dialog_control* control) override;
    void end_update(dialog_state* state, dialog_control* control) override;
    void set_file(dialog_state* state, dialog_control* selector, const file_path& path) override;
    file_path get_file(dialog_state* state, dialog_control* selector) override;
    void set_font(dialog_state* state, dialog_control* selector, const font_setting& font) override;
    font_setting get_font(dialog_state* state, dialog_control* selector) override;
    void focus_control(dialog_state* state, dialog_control* control) override;
    void refresh_all(dialog_state* state) override;
    void beep(dialog_state* state) override;
    void show_error(dialog_state* state, const char* text) override;

private:
    control_view& laid_out(dialog_control* control);
    control_view& of_kind(dialog_control* control, int32_t kind);
    control_view& list_of(dialog_control* control);
    void lay_out_path(const char* path);
    // Delivers a user's event, then the colour chooser when asked for.
    void deliver(dialog_control* control, int32_t event);

    dialog_layout* layout_;
    dialog_state state_;
    std::vector<dialog_control*> laid_out_order_;  // action area first
    std::map<const dialog_control*, control_view> views_;
    std::vector<std::string> errors_;
    int32_t beeps_ = 0;
    int32_t colour_requests_ = 0;
    std::optional<std::array<uint8_t, 3>> colour_answer_;
    dialog_control* focus_ = nullptr;
};
