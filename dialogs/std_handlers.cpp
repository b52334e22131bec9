#include "dialogs/std_handlers.h"

#include <cstdio>
#include <string>

#include "dialogs/number_text.h"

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
    auto size = static_cast<size_t>(c->editbox.context2);
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_edit_text(c, state, field);
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        dialog_get_edit_text(c, state, field, size);
}

void edit_int_field(dialog_control* c, dialog_state* state, int32_t* field, int32_t event)
{
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_edit_text(c, state, std::to_string(*field).c_str());
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        read_integer_box(c, state, INT32_MIN, INT32_MAX, field);
}

void edit_scaled_field(dialog_control* c, dialog_state* state, int32_t* field, int32_t event)
{
    auto scale = static_cast<int32_t>(-c->editbox.context2);
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_set_edit_text(c, state, scaled_text(*field, scale).c_str());
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        char text[number_text_size];
        dialog_get_edit_text(c, state, text, sizeof text);
        if (parse_scaled_decimal(text, scale, field) == number_status::out_of_range)
            show_range_error(state, text, scaled_text(INT32_MIN, scale), scaled_text(INT32_MAX, scale));
    }
}

}  // namespace

int32_t radio_button_of(const dialog_control* radio, int32_t value)
{
    for (int32_t i = 0; i < radio->radio.nbuttons; ++i)
        if (radio->radio.values[i] == value)
            return i;
    return -1;
}

void copy_text_cut(char* out, size_t capacity, const char* text)
{
    size_t n = std::strlen(text);
    if (n > capacity - 1)
        n = capacity - 1;
    std::memmove(out, text, n);
    out[n] = '\0';
}

bool read_integer_box(dialog_control* edit, dialog_state* state, int64_t min, int64_t max, int32_t* out)
{
    char text[number_text_size];
    dialog_get_edit_text(edit, state, text, sizeof text);
    if (parse_leading_integer(text, min, max, out) == number_status::ok)
        return true;
    show_range_error(state, text, std::to_string(min), std::to_string(max));
    return false;
}

int32_t read_clamped_box(dialog_control* edit, dialog_state* state, int32_t min, int32_t max)
{
    char text[number_text_size];
    dialog_get_edit_text(edit, state, text, sizeof text);
    int32_t value;
    if (parse_leading_integer(text, min, max, &value) == number_status::ok)
        return value;
    value = parse_leading_integer_clamped(text, min, max);
    std::string message = std::string("\"") + text + "\" is not a number from " + std::to_string(min) + " to " +
                          std::to_string(max) + "; " + std::to_string(value) + " is used.";
    dialog_show_error(state, message.c_str());
    return value;
}

void dlg_stdradiobutton_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    int32_t& field = field_at<int32_t>(data, control->generic.context);
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_radio(control, state, radio_button_of(control, field));
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        field = control->radio.values[dialog_get_radio(control, state)];
}

void dlg_checkbox_config_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    bool inverted = (control->generic.context & CHECKBOX_INVERT) != 0;
    int32_t& field = field_at<int32_t>(data, control->generic.context & ~CHECKBOX_INVERT);
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_check(control, state, (field != 0) != inverted);
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        field = dialog_get_check(control, state) != inverted ? 1 : 0;
}

void dlg_stdeditbox_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    control_context form = control->editbox.context2;
    if (form > 0)
        edit_text_field(control, state, &field_at<char>(data, control->generic.context), event);
    else if (form == EDIT_INT)
        edit_int_field(control, state, &field_at<int32_t>(data, control->generic.context), event);
    else if (form < EDIT_INT)
        edit_scaled_field(control, state, &field_at<int32_t>(data, control->generic.context), event);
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
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_font(control, state, field);
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        field = dialog_get_font(control, state);
}
