/*
 * Connects plain dialog controls to fields of a record known only by a pointer and a context
 * number, which field_at turns into a reference. A refresh shows the field and a change stores the
 * control's value. Number boxes wait instead: a change marks them unsettled, and a check reads the
 * text through number_box_take, which stores it or reports why not. For edit boxes the second
 * context selects text or number and also carries the buffer size or the scale.
 */
#include "dialogs/std_handlers.h"

#include <cstdio>
#include <string>

#include "dialogs/number_text.h"
#include "foundation/config/settings.h"

namespace {

// The longest number text the edit forms read.
constexpr size_t number_text_size = 80;

void show_range_error(dialog_state* state, const char* typed, const std::string& low, const std::string& high)
{
    std::string text = std::string("\"") + typed + "\" is not a number from " + low + " to " + high + ".";
    dialog_show_error(state, text.c_str());
}

std::string scaled_text(int32_t value, int32_t scale)
{
    char buffer[32];
    format_scaled_decimal(value, scale, buffer, sizeof buffer);
    return buffer;
}

void edit_text_field(dialog_control* c, dialog_state* state, char* field, int32_t event)
{
    // For a text field the second context is the field's size in bytes, which bounds the copy from
    // the box.
    auto size = static_cast<size_t>(c->editbox.context2);
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_edit_text(c, state, field);
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        dialog_get_edit_text(c, state, field, size);
}

// Scaled values are narrowed to 32 bits, so callers must pass values and range ends that fit.
std::string shown_number(int64_t value, int32_t scale)
{
    return scale == 1 ? std::to_string(value) : scaled_text(static_cast<int32_t>(value), scale);
}

// The box's text as a value of the range, if it is one; the text is left in
// `text` (number_text_size bytes).
bool number_in_range(dialog_control* c, dialog_state* state, const number_range& range, char* text, int32_t* value)
{
    // The text is fetched before any test, so the caller can quote it in its message when the
    // number is refused.
    dialog_get_edit_text(c, state, text, number_text_size);
    int32_t read = 0;
    number_status status = range.scale == 1 ? parse_leading_integer(text, range.min, range.max, &read)
                                            : parse_scaled_decimal(text, range.scale, &read);
    // The scaled parser is given no range, so the limits are tested here for both forms. The
    // caller's value is written only on success.
    if (status != number_status::ok || read < range.min || read > range.max)
        return false;
    *value = read;
    return true;
}

// A number field of the record with the range it is loaded within.
void edit_number_field(dialog_control* c, dialog_state* state, int32_t* field, int32_t event)
{
    number_range range;
    // A form below EDIT_INT is the negated scale: -1000 means the field holds the shown number
    // times 1000.
    if (c->editbox.context2 < EDIT_INT)
        range.scale = static_cast<int32_t>(-c->editbox.context2);
    // Starts from the full 32-bit range, for session_config_number_range to set the limits
    // belonging to the field at this offset.
    int32_t min = INT32_MIN, max = INT32_MAX;
    session_config_number_range(static_cast<size_t>(c->generic.context), &min, &max);
    range.min = min;
    range.max = max;
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_set_edit_text(c, state, shown_number(*field, range.scale).c_str());
        dialog_mark_unsettled(c, state, false);
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        dialog_mark_unsettled(c, state, true);
    } else if (event == HANDLER_EVENT_CHECK && number_box_take(c, state, range, field)) {
        // Reached only when the text was refused; accepted text stays in the box as typed.
        dialog_set_edit_text(c, state, shown_number(*field, range.scale).c_str());
    }
}

}  // namespace

// Returns true when the text was refused and the caller must show the field again, false when the
// number was stored. The unsettled mark is cleared in both cases.
bool number_box_take(dialog_control* c, dialog_state* state, const number_range& range, int32_t* field)
{
    char text[number_text_size];
    int32_t value;
    dialog_mark_unsettled(c, state, false);
    if (number_in_range(c, state, range, text, &value)) {
        *field = value;
        return false;
    }
    // Without clamping a refused text leaves the field alone; with it the field takes the clamped
    // reading of the text.
    if (range.clamps)
        *field = parse_leading_integer_clamped(text, static_cast<int32_t>(range.min), static_cast<int32_t>(range.max));
    // Read after the clamping, so the message names the value now in force.
    const int32_t kept = *field;
    std::string label = c->generic.label ? c->generic.label : "";
    // Trailing colons and spaces go, so that the message can add its own: a label of "Rows: "
    // becomes "Rows" and is shown as "Rows: " before the quoted text.
    while (!label.empty() && (label.back() == ':' || label.back() == ' '))
        label.pop_back();
    std::string message = (label.empty() ? std::string() : label + ": ") + "\"" + text + "\" is not a number from " +
                          shown_number(range.min, range.scale) + " to " + shown_number(range.max, range.scale) +
                          "; " + shown_number(kept, range.scale) + (range.clamps ? " is used." : " is kept.");
    dialog_show_error(state, message.c_str());
    dialog_refuse_value(c, state);
    return true;
}

// Returns -1 when no button carries the value; if several do, the first is taken.
int32_t radio_button_of(const dialog_control* radio, int32_t value)
{
    for (int32_t i = 0; i < radio->radio.nbuttons; ++i)
        if (radio->radio.values[i] == value)
            return i;
    return -1;
}

// Cuts by bytes and terminates the result: capacity 4 turns "abcdef" into "abc". The capacity must
// be at least 1, since capacity - 1 would wrap at 0. The source may overlap the destination, as
// memmove is used.
void copy_text_cut(char* out, size_t capacity, const char* text)
{
    size_t n = std::strlen(text);
    if (n > capacity - 1)
        n = capacity - 1;
    std::memmove(out, text, n);
    out[n] = '\0';
}

// For boxes read when a button is pressed, with no unsettled state or kept value. After a false
// return the error has been shown and the caller should not use the output.
bool read_integer_box(dialog_control* edit, dialog_state* state, int64_t min, int64_t max, int32_t* out)
{
    char text[number_text_size];
    dialog_get_edit_text(edit, state, text, sizeof text);
    if (parse_leading_integer(text, min, max, out) == number_status::ok)
        return true;
    show_range_error(state, text, std::to_string(min), std::to_string(max));
    return false;
}

void dlg_stdradiobutton_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    // The offset carries no type, so the field must really be an int32_t; a narrower one would
    // have its neighbours overwritten.
    int32_t& field = field_at<int32_t>(data, control->generic.context);
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_radio(control, state, radio_button_of(control, field));
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        field = control->radio.values[dialog_get_radio(control, state)];
}

void dlg_checkbox_config_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    // The invert flag shares the context with the offset, so it has to be masked off before the
    // field is located.
    bool inverted = (control->generic.context & CHECKBOX_INVERT) != 0;
    int32_t& field = field_at<int32_t>(data, control->generic.context & ~CHECKBOX_INVERT);
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_check(control, state, (field != 0) != inverted);
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        field = dialog_get_check(control, state) != inverted ? 1 : 0;
}

void dlg_stdeditbox_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    // A positive form is a text size, and EDIT_INT or below is a number; a form between them does
    // nothing.
    control_context form = control->editbox.context2;
    if (form > 0)
        edit_text_field(control, state, &field_at<char>(data, control->generic.context), event);
    else if (form <= EDIT_INT)
        edit_number_field(control, state, &field_at<int32_t>(data, control->generic.context), event);
}

void dlg_filename_config_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    file_path& field = field_at<file_path>(data, control->generic.context);
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_file(control, state, field);
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        field = dialog_get_file(control, state);
}

void dlg_fontspec_config_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    font_setting& field = field_at<font_setting>(data, control->generic.context);
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_set_font(control, state, field);
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        // A size the terminal cannot make cells of is not taken.
        font_setting chosen = dialog_get_font(control, state);
        // The whole font is taken or none of it, so a refused size does not leave a new face name
        // with the old height.
        if (config_font_height_valid(chosen.height)) {
            field = chosen;
            return;
        }
        // A negative height counts pixels and a positive one points: -20 is reported as 20 pixels.
        int32_t size = chosen.height < 0 ? -chosen.height : chosen.height;
        std::string message = "A font of " + std::to_string(size) + (chosen.height < 0 ? " pixels" : " points") +
                              " cannot be used: the size must be from " + std::to_string(CONFIG_FONT_HEIGHT_MIN) +
                              " to " + std::to_string(CONFIG_FONT_HEIGHT_MAX) + " points; the font stays " +
                              std::to_string(field.height) + "-point.";
        dialog_show_error(state, message.c_str());
        // The control still holds the refused font, so the kept one is put back.
        dialog_set_font(control, state, field);
    }
}
