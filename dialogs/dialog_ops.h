// What a handler may do with the dialog it runs in: read and write what a
// control shows, ask for the colour chooser, keep private buffers, end the
// dialog.
//
// `dialog_operations` is the table a renderer implements: the Windows dialog
// on its controls, the headless one (dialogs/headless_dialog.h) on values in
// memory. Handlers never see which one they run under; they call the free
// functions below, which take the renderer from the `dialog_state`.
//
// `dialog_state` holds what every renderer keeps the same way (the record
// being edited, the colour request, the handlers' private data, the end of
// the dialog); a renderer keeps its own state beside it.
//
// Calling an operation on a control of another kind, or on a control that
// is not laid out, is a programming error: the renderer asserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "dialogs/dialog_model.h"
#include "foundation/config/config.h"

class dialog_operations {
public:
    virtual ~dialog_operations() = default;

    // Checks button `which` of a radio group; -1 clears every button.
    virtual void set_radio(dialog_state* state, dialog_control* radio, int32_t which) = 0;
    // The index of the checked button; 0 when none is checked.
    virtual int32_t get_radio(dialog_state* state, dialog_control* radio) = 0;
    virtual void set_check(dialog_state* state, dialog_control* check, bool on) = 0;
    virtual bool get_check(dialog_state* state, dialog_control* check) = 0;
    virtual void set_edit_text(dialog_state* state, dialog_control* edit, const char* text) = 0;
    // At most size - 1 characters; always terminated.
    virtual void get_edit_text(dialog_state* state, dialog_control* edit, char* buffer, size_t size) = 0;
    virtual void change_label(dialog_state* state, dialog_control* control, const char* text) = 0;

    // Lists: CTRL_LISTBOX, or a CTRL_EDITBOX with a list (a combo box).
    virtual void list_clear(dialog_state* state, dialog_control* list) = 0;
    virtual void list_delete(dialog_state* state, dialog_control* list, int32_t index) = 0;
    virtual void list_append(dialog_state* state, dialog_control* list, const char* text) = 0;
    virtual void list_append_with_id(dialog_state* state, dialog_control* list, const char* text, int32_t id) = 0;
    // CTRL_LISTBOX only.
    virtual int32_t list_item_id(dialog_state* state, dialog_control* list, int32_t index) = 0;
    // The selected item, or -1 when none is; a multi-select list reports an
    // item only when exactly one is selected.
    virtual int32_t list_selected_index(dialog_state* state, dialog_control* list) = 0;
    // Multi-select lists only.
    virtual bool list_is_selected(dialog_state* state, dialog_control* list, int32_t index) = 0;
    // Single-select lists only; -1 selects nothing.
    virtual void list_select(dialog_state* state, dialog_control* list, int32_t index) = 0;
    // Stop and restart redrawing a list while it is refilled (nothing for
    // other kinds).
    virtual void begin_update(dialog_state* state, dialog_control* control) = 0;
    virtual void end_update(dialog_state* state, dialog_control* control) = 0;

    virtual void set_file(dialog_state* state, dialog_control* selector, const file_path& path) = 0;
    virtual file_path get_file(dialog_state* state, dialog_control* selector) = 0;
    virtual void set_font(dialog_state* state, dialog_control* selector, const font_setting& font) = 0;
    virtual font_setting get_font(dialog_state* state, dialog_control* selector) = 0;

    virtual void focus_control(dialog_state* state, dialog_control* control) = 0;
    // Sends a refresh to every laid-out control that has a handler: the
    // action area first, then the panel, each in layout order.
    virtual void refresh_all(dialog_state* state) = 0;
    virtual void beep(dialog_state* state) = 0;
    virtual void show_error(dialog_state* state, const char* text) = 0;
};

struct control_private_data {
    void* data = nullptr;
    size_t size = 0;
    bool needs_free = false;
};

struct dialog_state {
    dialog_operations* ops = nullptr;
    void* data = nullptr;  // the record being edited, handed to every handler

    int32_t colour_wanted = 0;
    uint8_t colour_red = 0;
    uint8_t colour_green = 0;
    uint8_t colour_blue = 0;
    uint8_t colour_ok = 0;

    std::map<const dialog_control*, control_private_data> private_data;

    int32_t ended = 0;
    int32_t end_result = 0;
    int32_t fixed_pitch_only = 1;

    // Handlers running at the moment: while one runs, the value events its
    // own changes to controls cause are not delivered.
    int32_t handler_depth = 0;

    // Edit boxes whose text their fields have not taken yet, in the order
    // they were changed, and the first one a check refused.
    std::vector<dialog_control*> unsettled;
    dialog_control* refused = nullptr;
};

void dialog_state_init(dialog_state* state, dialog_operations* ops, void* data);
// Wipes and frees every private buffer.
void dialog_state_free(dialog_state* state);

// The one way a renderer calls a handler. A value, selection or check event
// that arrives while a handler runs is the echo of that handler's own doing
// (an edit box reports text set by the program as typed; a message box
// takes the focus from the box being checked) and is dropped, so that
// showing a value never stores it back.
void dialog_call_handler(dialog_state* state, dialog_control* control, int32_t event);

void dialog_set_radio(dialog_control* control, dialog_state* state, int32_t which);
int32_t dialog_get_radio(dialog_control* control, dialog_state* state);
void dialog_set_check(dialog_control* control, dialog_state* state, bool on);
bool dialog_get_check(dialog_control* control, dialog_state* state);
void dialog_set_edit_text(dialog_control* control, dialog_state* state, const char* text);
void dialog_get_edit_text(dialog_control* control, dialog_state* state, char* buffer, size_t size);
void dialog_change_label(dialog_control* control, dialog_state* state, const char* text);
void dialog_list_clear(dialog_control* control, dialog_state* state);
void dialog_list_delete(dialog_control* control, dialog_state* state, int32_t index);
void dialog_list_append(dialog_control* control, dialog_state* state, const char* text);
void dialog_list_append_with_id(dialog_control* control, dialog_state* state, const char* text, int32_t id);
int32_t dialog_list_item_id(dialog_control* control, dialog_state* state, int32_t index);
int32_t dialog_list_selected_index(dialog_control* control, dialog_state* state);
bool dialog_list_is_selected(dialog_control* control, dialog_state* state, int32_t index);
void dialog_list_select(dialog_control* control, dialog_state* state, int32_t index);
void dialog_begin_update(dialog_control* control, dialog_state* state);
void dialog_end_update(dialog_control* control, dialog_state* state);
void dialog_set_file(dialog_control* control, dialog_state* state, const file_path& path);
file_path dialog_get_file(dialog_control* control, dialog_state* state);
void dialog_set_font(dialog_control* control, dialog_state* state, const font_setting& font);
font_setting dialog_get_font(dialog_control* control, dialog_state* state);
void dialog_focus_control(dialog_control* control, dialog_state* state);
// With a control: its handler gets a refresh; with null: every laid-out
// control does.
void dialog_refresh_controls(dialog_control* control, dialog_state* state);
void dialog_beep(dialog_state* state);
void dialog_show_error(dialog_state* state, const char* text);
// The dialog ends after the current event with this result.
void dialog_finish(dialog_state* state, int32_t result);
// A handler says that its box shows text its field has not taken (true),
// or what the field holds (false). Such a box is not read on every key: it
// gets HANDLER_EVENT_CHECK when the user leaves it, before its panel goes
// and before OK or Save As takes the values.
void dialog_mark_unsettled(dialog_control* control, dialog_state* state, bool unsettled);
// A handler checking its box refused what it holds (and has said why).
void dialog_refuse_value(dialog_control* control, dialog_state* state);
// Sends HANDLER_EVENT_CHECK to the unsettled boxes in turn until one
// refuses its text: that box (the others wait), or null when every one was
// taken.
dialog_control* dialog_check_values(dialog_state* state);
// The colour chooser opens, starting from this colour, once the handler has
// returned; the handler then gets HANDLER_EVENT_COLOUR_CHOSEN.
void dialog_request_colour(dialog_control* control, dialog_state* state, uint8_t red, uint8_t green, uint8_t blue);
// 1 and the colour when the chooser returned one, else 0.
int32_t dialog_colour_result(dialog_control* control, dialog_state* state, uint8_t* red, uint8_t* green,
                             uint8_t* blue);
int32_t dialog_fixed_pitch_only(dialog_state* state);
void dialog_set_fixed_pitch_only(dialog_state* state, int32_t flag);

// A handler's own data for one control, kept until the dialog ends.
void* dialog_private_get(dialog_control* control, dialog_state* state);
// A new buffer of `size` bytes, not cleared; the control must not have one.
void* dialog_private_alloc(dialog_control* control, dialog_state* state, size_t size);
