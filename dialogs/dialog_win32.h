// The Windows side of the dialog model: a dialog window whose areas (the
// action area under every panel, and the panel on show) are laid out from a
// `dialog_layout` as real controls, the value operations the handlers call
// on those controls, and the dispatch that turns the controls' notifications
// into handler events. Everything runs on the session thread that owns the
// dialog.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "dialogs/control_bindings.h"
#include "dialogs/control_layout.h"
#include "dialogs/dialog_ops.h"

class win32_dialog final : public dialog_operations, public layout_surface {
public:
    // `data` is the record the handlers edit.
    explicit win32_dialog(void* data);
    ~win32_dialog() override;
    win32_dialog(const win32_dialog&) = delete;
    win32_dialog& operator=(const win32_dialog&) = delete;

    // The renderer of a state this class made.
    static win32_dialog* of(dialog_state* state);

    dialog_state* state() { return &state_; }
    dialog_bindings* bindings() { return &bindings_; }
    HWND window() const { return window_; }
    // The dialog window the controls go into (its font is asked for here).
    void attach(HWND window);

    // Lays out every group of exactly `path` below `top` between the two
    // borders, ids from `first_id` on; the action area ("") goes into the
    // base registry, any other path into the panel registry.
    void create_area(const dialog_layout* layout, const char* path, int32_t left, int32_t right, int32_t top,
                     int32_t first_id);
    // Takes the panel's controls away and forgets their bindings.
    void remove_panel();
    control_binding_index* base_bindings() { return &base_; }
    control_binding_index* panel_bindings() { return &panel_; }

    std::string dialog_title;
    std::string error_title;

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

    // layout_surface
    int32_t client_width_units() override;
    void* create_control(const layout_rect& rect, const char* class_name, uint32_t style, uint32_t ex_style,
                         const char* text, int32_t id) override;
    void set_default_button(int32_t id) override;
    void make_drag_list(void* list) override;
    void set_tab_stops(int32_t list_id, const int32_t* stops, int32_t count) override;
    int32_t characters_fitting(const char* text, int32_t length, int32_t width) override;
    int32_t check_mark_units() override;

    // The binding of a control, which must be laid out and of this kind
    // (-1: any kind).
    control_binding* bound(const dialog_control* control, int32_t kind);

private:
    HWND item(int32_t id) const { return GetDlgItem(window_, id); }

    dialog_state state_;
    dialog_bindings bindings_;
    control_binding_index base_;
    control_binding_index panel_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
};

// The dialog procedure's part for the controls: WM_COMMAND, WM_DRAWITEM and
// the drag-list notices become handler events; every other message returns 0.
INT_PTR dialog_control_message(dialog_state* state, UINT message, WPARAM wparam, LPARAM lparam);
// Remembers which control has the keyboard focus.
void track_focus(dialog_control* control, dialog_state* state, bool gained);
// Shows the help topic of the control that owns `id`; false when it has none.
bool show_control_help(dialog_state* state, HWND window, int32_t id);
// Clears fixed_pitch_only when the configuration's font is a variable-pitch one.
void check_config_font_pitch(dialog_state* state);

// The drag-list notice number (registered once for the process).
UINT drag_list_message_number();
// Bit 0 of the result: the message was consumed (the dialog procedure
// returns TRUE); bit 1: the order of the items changed.
int32_t drag_list_message(drag_list_state* state, bool is_drag_message, HWND dialog, WPARAM wparam,
                          LPARAM lparam);
// The insertion index for a screen point, or -1 when it is not over the list.
int32_t drag_list_item_from_point(HWND list, POINT point, bool auto_scroll);
// Moves one item with its text and its value.
void drag_list_move_item(HWND dialog, int32_t list_id, int32_t from, int32_t to);
