// The standard handlers: one field of the record being edited, named by its
// byte offset in `generic.context`, shown in one control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dialogs/dialog_ops.h"

// Bit of a check box's context that makes it show the field inverted.
constexpr control_context CHECKBOX_INVERT = 0x40000000;

// Forms of a standard edit box's field (`editbox.context2`): a text of n
// bytes, an int32 shown as a whole number, or an int32 that holds the shown
// value times a scale.
constexpr control_context EDIT_TEXT(size_t bytes)
{
    return static_cast<control_context>(bytes);
}
constexpr control_context EDIT_INT = -1;
constexpr control_context EDIT_SCALED(int32_t scale)
{
    return -static_cast<control_context>(scale);
}

// The field at a context's offset.
template <class T>
T& field_at(void* data, control_context offset)
{
    return *reinterpret_cast<T*>(static_cast<char*>(data) + offset);
}

// The first button of a radio group that stands for `value`, or -1.
int32_t radio_button_of(const dialog_control* radio, int32_t value);

// Copies at most capacity - 1 bytes of text and terminates.
void copy_text_cut(char* out, size_t capacity, const char* text);

// A whole number typed into an edit box, read as the standard integer form
// does; a number outside [min, max] is refused with an error box naming the
// range and leaves *out unchanged. Returns whether *out was set.
bool read_integer_box(dialog_control* edit, dialog_state* state, int64_t min, int64_t max, int32_t* out);
// A number box as the user types: what a field of [min, max] may hold,
// shown divided by `scale`. `clamps`: a number outside the range is taken to
// its nearer end rather than not taken at all.
struct number_range {
    int64_t min = INT32_MIN;
    int64_t max = INT32_MAX;
    int32_t scale = 1;
    bool clamps = false;
};
// What is typed is taken when the box is left or when OK takes the values
// (HANDLER_EVENT_CHECK), never key by key: a number box marks itself
// unsettled at each change (dialog_mark_unsettled), with no word to the
// user while they type. Taking it: a value of the range is stored; other
// text is reported, naming the range and the value kept (the field's, or
// with `clamps` the nearer end, which is stored), and true is returned so
// that the caller shows the field again.
bool number_box_take(dialog_control* edit, dialog_state* state, const number_range& range, int32_t* field);

// The field is an int32 holding one of the buttons' values.
void dlg_stdradiobutton_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
// The field is an int32 flag; CHECKBOX_INVERT in the context inverts the box.
void dlg_checkbox_config_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
// The field's form is `editbox.context2` (EDIT_TEXT, EDIT_INT, EDIT_SCALED; 0
// does nothing).
void dlg_stdeditbox_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
// The field is a file_path.
void dlg_filename_config_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
// The field is a font_setting.
void dlg_fontspec_config_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
