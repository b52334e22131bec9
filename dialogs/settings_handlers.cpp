/*
 * Moves values between a session_config and the settings controls that need translating or that
 * affect a sibling. A refresh event copies the configuration into the control; a change, check or
 * action copies the control back, so the handlers keep no state of their own between calls. Those
 * that work with siblings find them through a block stored as the control's context. The protocol
 * buttons steer the host and port boxes, which choose their field by the current protocol. Number
 * boxes settle in two steps: a change only marks the box unsettled, and a later check reads it
 * through number_box_take.
 */
#include "dialogs/settings_handlers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dialogs/settings_services.h"
#include "dialogs/std_handlers.h"
#include "foundation/config/charsets.h"
#include "foundation/backend.h"

// Kept in the order of config->Colour: colour_handler appends the names in this order and uses the
// selected row as the index into that array, so moving a name here would make its row edit another
// colour.
const char* const colour_names[22] = {
    "Default Foreground", "Default Bold Foreground", "Default Background", "Default Bold Background",
    "Cursor Text",        "Cursor Colour",           "ANSI Black",         "ANSI Black Bold",
    "ANSI Red",           "ANSI Red Bold",           "ANSI Green",         "ANSI Green Bold",
    "ANSI Yellow",        "ANSI Yellow Bold",        "ANSI Blue",          "ANSI Blue Bold",
    "ANSI Magenta",       "ANSI Magenta Bold",       "ANSI Cyan",          "ANSI Cyan Bold",
    "ANSI White",         "ANSI White Bold",
};
// The size comes from the declaration, so this catches a change of CONFIG_COLOUR_COUNT; a name
// left out of the list would become a null pointer instead.
static_assert(sizeof colour_names / sizeof colour_names[0] == CONFIG_COLOUR_COUNT);

namespace {

session_config* config_of(void* data)
{
    return static_cast<session_config*>(data);
}

// The position of the checked button is looked up in the radio's value table, so the stored values
// need not follow the button order. A button must be checked, because the position goes straight
// into the table.
int32_t checked_value(dialog_control* radio, dialog_state* state)
{
    return radio->radio.values[dialog_get_radio(radio, state)];
}

// A preference list's entries: list text and the id stored in the field.
struct preference_name {
    const char* text;
    int32_t id;
};

// The table must have as many entries as the configuration field: preference_order takes both with
// the same N, so adding to one alone does not compile. The warn line has an id of its own and is
// moved and stored like a cipher.
const preference_name cipher_names[] = {
    {"3DES", CIPHER_3DES},
    {"Blowfish", CIPHER_BLOWFISH},
    {"DES", CIPHER_DES},
    {"AES (SSH-2 only)", CIPHER_AES},
    {"Arcfour (SSH-2 only)", CIPHER_ARCFOUR},
    {"-- warn below here --", CIPHER_WARN},
};

const preference_name kex_names[] = {
    {"Diffie-Hellman group 1", KEX_DHGROUP1},
    {"Diffie-Hellman group 14", KEX_DHGROUP14},
    {"Diffie-Hellman group exchange", KEX_DHGEX},
    {"RSA-based key exchange", KEX_RSA},
    {"-- warn below here --", KEX_WARN},
};

const preference_name gss_library_names[] = {
    {"MIT Kerberos GSSAPI32.DLL", GSSLIB_GSSAPI32},
    {"Microsoft SSPI SECUR32.DLL", GSSLIB_SSPI},
    {"User-specified GSSAPI DLL", GSSLIB_CUSTOM},
};

// Null marks an id without an entry; preference_order relies on that both to skip rows and to
// refuse an order.
template <size_t N>
const char* preference_text(const preference_name (&names)[N], int32_t id)
{
    for (const preference_name& name : names)
        if (name.id == id)
            return name.text;
    return nullptr;
}

// The list shows the field's entries in order; reordering it stores the
// order back. An id that is not in the table is never stored.
template <size_t N>
void preference_order(dialog_control* list, dialog_state* state, int32_t (&field)[N],
                      const preference_name (&names)[N], int32_t event)
{
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_begin_update(list, state);
        dialog_list_clear(list, state);
        // An id without a name gets no row, so the list can be shorter than the field.
        for (int32_t id : field)
            if (const char* text = preference_text(names, id))
                dialog_list_append_with_id(list, state, text, id);
        dialog_end_update(list, state);
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        // The order is collected in a local array first, so an unknown id at any position returns
        // with the field untouched rather than half rewritten.
        int32_t order[N];
        for (size_t i = 0; i < N; ++i) {
            order[i] = dialog_list_item_id(list, state, static_cast<int32_t>(i));
            if (!preference_text(names, order[i]))
                return;
        }
        std::memcpy(field, order, sizeof order);
    }
}

// Going from name to id and back replaces the given spelling with the one charset_name uses for
// that character set.
std::string canonical_charset(const char* name)
{
    return charset_name(charset_from_name(name));
}

// A null rgb empties the three boxes, which is how they look while no colour is selected.
void show_colour(const colour_block* block, dialog_state* state, const uint8_t* rgb)
{
    dialog_control* boxes[3] = {block->red, block->green, block->blue};
    for (int k = 0; k < 3; ++k)
        dialog_set_edit_text(boxes[k], state, rgb ? std::to_string(rgb[k]).c_str() : "");
}

}  // namespace

// The context block names the two boxes whose label and field depend on the protocol.
void protocol_buttons_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    session_config* config = config_of(data);
    auto* block = context_pointer<host_port_block>(control->generic.context);
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_set_radio(control, state, radio_button_of(control, config->Protocol));
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        // Read before the field is overwritten, because the port is compared with the standard
        // port of the protocol being left.
        int32_t old_protocol = config->Protocol;
        config->Protocol = checked_value(control, state);
        if (config->Protocol != old_protocol) {
            // If either protocol has no back end the port stays as it is. With standard ports of,
            // say, 23 and 22, a port of 23 becomes 22 on the switch, while 2222 is kept.
            const session_backend_ops* from = find_backend_by_protocol(old_protocol);
            const session_backend_ops* to = find_backend_by_protocol(config->Protocol);
            // A port the user chose stays; a standard one follows the protocol.
            if (from && to && config->PortNumber == from->standard_port)
                config->PortNumber = to->standard_port;
        }
        // The refreshes come after the protocol and port are stored, since both boxes read them to
        // choose what to show.
        dialog_refresh_controls(block->host, state);
        dialog_refresh_controls(block->port, state);
    }
}

// One box serves two fields. The field is chosen anew from Protocol on each event, so the host
// name and the serial line both survive switching the protocol back and forth.
void host_box_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    session_config* config = config_of(data);
    bool serial = config->Protocol == PROTOCOL_SERIAL;
    char* field = serial ? config->SerialLine : config->HostName;
    // Must follow the same test as the field, as it bounds what the edit box may write there.
    size_t size = serial ? sizeof config->SerialLine : sizeof config->HostName;
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_change_label(control, state, serial ? "Serial line" : "Hostname/IP address");
        dialog_set_edit_text(control, state, field);
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        dialog_get_edit_text(control, state, field, size);
    }
}

// Edits the serial speed or the port number, chosen by protocol as in the host box. A speed starts
// at 1, while a port may be 0.
void port_box_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    session_config* config = config_of(data);
    bool serial = config->Protocol == PROTOCOL_SERIAL;
    int32_t& field = serial ? config->SerialSpeed : config->PortNumber;
    number_range range;
    range.min = serial ? 1 : 0;
    range.max = serial ? INT32_MAX : CONFIG_PORT_MAX;
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_change_label(control, state, serial ? "Speed" : "Port");
        // Port 0 is shown as an empty box; a serial speed of 0 would be shown as "0".
        dialog_set_edit_text(control, state, field == 0 && !serial ? "" : std::to_string(field).c_str());
        dialog_mark_unsettled(control, state, false);
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        // The text is not read on a change, so a half-typed number is neither stored nor refused.
        dialog_mark_unsettled(control, state, true);
    } else if (event == HANDLER_EVENT_CHECK && number_box_take(control, state, range, &field)) {
        // A true result means the text was refused, so the refresh puts the field's unchanged
        // value back and clears the unsettled mark.
        port_box_handler(control, state, data, HANDLER_EVENT_REFRESH);
    }
}

void logging_type_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    session_config* config = config_of(data);
    if (event == HANDLER_EVENT_REFRESH) {
        // Gives -1 when no button carries the value. The refresh then changes the configuration
        // too, and button 0 has to be the one for LOGTYPE_NONE so that display and field agree.
        int32_t button = radio_button_of(control, config->LogType);
        if (button < 0) {
            // A packet log in a dialog that offers none.
            config->LogType = LOGTYPE_NONE;
            button = 0;
        }
        dialog_set_radio(control, state, button);
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        config->LogType = checked_value(control, state);
    }
}

void keypad_mode_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    session_config* config = config_of(data);
    if (event == HANDLER_EVENT_REFRESH) {
        // Two flags make three choices, and NetHackKeypad wins when both are set. Both at 1 check
        // button 2; a later change stores at most one of them as 1.
        int32_t button = config->NetHackKeypad ? 2 : config->ApplicationKeypad ? 1 : 0;
        dialog_set_radio(control, state, button);
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        int32_t button = dialog_get_radio(control, state);
        config->ApplicationKeypad = button == 1 ? 1 : 0;
        config->NetHackKeypad = button == 2 ? 1 : 0;
    }
}

void cipher_order_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    preference_order(control, state, config_of(data)->Cipher, cipher_names, event);
}

void kex_order_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    preference_order(control, state, config_of(data)->KEX, kex_names, event);
}

void gss_library_order_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    preference_order(control, state, config_of(data)->GSSLibs, gss_library_names, event);
}

// An empty Printer field and NO_PRINTER_TEXT mean the same: a refresh turns the first into the
// second, and a change turns it back.
void printer_box_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    session_config* config = config_of(data);
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_begin_update(control, state);
        if (control->editbox.has_list) {
            dialog_list_clear(control, state);
            dialog_list_append(control, state, NO_PRINTER_TEXT);
            // The printers are asked for on each refresh, so the list follows what the installed
            // services report at that time.
            for (const std::string& printer : current_settings_services().printer_names())
                dialog_list_append(control, state, printer.c_str());
        }
        dialog_set_edit_text(control, state, config->Printer[0] ? config->Printer : NO_PRINTER_TEXT);
        dialog_end_update(control, state);
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        dialog_get_edit_text(control, state, config->Printer, sizeof config->Printer);
        // Compared after the copy, so the display text does not remain in the configuration as a
        // printer name.
        if (std::strcmp(config->Printer, NO_PRINTER_TEXT) == 0)
            config->Printer[0] = '\0';
    }
}

void code_page_box_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    session_config* config = config_of(data);
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_begin_update(control, state);
        std::string canonical = canonical_charset(config->LineCodePage);
        dialog_list_clear(control, state);
        // The table of names ends at the first index that gives null.
        for (int32_t i = 0; const char* name = charset_name_at(i); ++i)
            dialog_list_append(control, state, name);
        dialog_set_edit_text(control, state, canonical.c_str());
        // The refresh writes the canonical name back as well, so a differently spelled name
        // changes in the configuration even if the user never touches the box.
        copy_text_cut(config->LineCodePage, sizeof config->LineCodePage, canonical.c_str());
        dialog_end_update(control, state);
    } else if (event == HANDLER_EVENT_VALUE_CHANGED) {
        // The field itself takes the typed text and is then overwritten with the canonical name.
        // The box is left alone, so it may show another spelling until the next refresh.
        dialog_get_edit_text(control, state, config->LineCodePage, sizeof config->LineCodePage);
        std::string canonical = canonical_charset(config->LineCodePage);
        copy_text_cut(config->LineCodePage, sizeof config->LineCodePage, canonical.c_str());
    }
}

void bug_mode_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    int32_t& field = field_at<int32_t>(data, control->generic.context);
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_begin_update(control, state);
        dialog_list_clear(control, state);
        dialog_list_append_with_id(control, state, "Auto", AUTO);
        dialog_list_append_with_id(control, state, "Off", FORCE_OFF);
        dialog_list_append_with_id(control, state, "On", FORCE_ON);
        // These positions follow the order of the three appends above and must change with them;
        // -1 stands for a value that no row carries.
        int32_t shown = field == AUTO ? 0 : field == FORCE_OFF ? 1 : field == FORCE_ON ? 2 : -1;
        dialog_list_select(control, state, shown);
        dialog_end_update(control, state);
    } else if (event == HANDLER_EVENT_SELECTION_CHANGED) {
        int32_t selected = dialog_list_selected_index(control, state);
        // The row's id is stored, not its position. With nothing selected the field falls back to
        // AUTO.
        field = selected < 0 ? AUTO : dialog_list_item_id(control, state, selected);
    }
}

// The list shows one row per character from 0 to 127, and the set button gives the class typed in
// class_box to all selected rows.
void charclass_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    session_config* config = config_of(data);
    auto* block = context_pointer<charclass_block>(control->generic.context);
    if (event == HANDLER_EVENT_REFRESH && control == block->list) {
        dialog_begin_update(control, state);
        dialog_list_clear(control, state);
        for (int c = 0; c < 128; ++c) {
            char row[64];
            // Control characters, the space and 127 get a blank in the character column. Character
            // 65 makes a row of 65, (0x41), A and its class.
            int shown = c < 33 || c == 127 ? ' ' : c;
            std::snprintf(row, sizeof row, "%d\t(0x%02X)\t%c\t%d", c, c, shown, config->Wordness[c]);
            dialog_list_append(control, state, row);
        }
        dialog_end_update(control, state);
    } else if (event == HANDLER_EVENT_ACTION && control == block->set) {
        int32_t word_class;
        // The limits are those of int16_t, so the cast below loses nothing. On failure the reader
        // has already shown the error, and no class changes.
        if (!read_integer_box(block->class_box, state, INT16_MIN, INT16_MAX, &word_class))
            return;
        // The row index is the character code, because the refresh appends the rows in code order.
        for (int c = 0; c < 128; ++c)
            if (dialog_list_is_selected(block->list, state, c))
                config->Wordness[c] = static_cast<int16_t>(word_class);
        // Done after the loop, since the refresh clears the list whose selection the loop reads.
        dialog_refresh_controls(block->list, state);
    }
}

// All controls of the colour editor share this handler and are told apart by comparing with the
// block. The selected row is read anew for each event, so an edit goes to the colour selected at
// that moment.
void colour_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    session_config* config = config_of(data);
    auto* block = context_pointer<colour_block>(control->generic.context);
    // A refresh rebuilds the list, so it looks up no selection and leaves the colour null.
    int32_t selected = -1;
    if (event != HANDLER_EVENT_REFRESH)
        selected = dialog_list_selected_index(block->list, state);
    // Points into the configuration at the three component bytes, so writes through it take effect
    // at once.
    uint8_t* colour = selected >= 0 ? config->Colour[selected] : nullptr;

    if (event == HANDLER_EVENT_REFRESH && control == block->list) {
        dialog_begin_update(control, state);
        dialog_list_clear(control, state);
        for (const char* name : colour_names)
            dialog_list_append(control, state, name);
        dialog_end_update(control, state);
        show_colour(block, state, nullptr);
    } else if (event == HANDLER_EVENT_SELECTION_CHANGED && control == block->list) {
        show_colour(block, state, colour);
    } else if ((event == HANDLER_EVENT_VALUE_CHANGED || event == HANDLER_EVENT_CHECK) && colour) {
        // Gives the byte within the colour; -1 turns away events from the list and the modify
        // button.
        int component = control == block->red ? 0 : control == block->green ? 1 : control == block->blue ? 2 : -1;
        if (component < 0)
            return;
        number_range range;
        range.min = 0;
        range.max = 255;
        range.clamps = true;
        // Works on a wider copy because number_box_take writes an int32_t. With clamping on,
        // refused text also changes the value, and both outcomes lie within 0 to 255, so the cast
        // below fits.
        int32_t value = colour[component];
        if (event == HANDLER_EVENT_VALUE_CHANGED) {
            dialog_mark_unsettled(control, state, true);
        } else {
            bool shown_again = number_box_take(control, state, range, &value);
            colour[component] = static_cast<uint8_t>(value);
            if (shown_again)
                dialog_set_edit_text(control, state, std::to_string(value).c_str());
        }
    } else if (event == HANDLER_EVENT_ACTION && control == block->modify) {
        // The colour chooser needs a starting colour, so without a selection there is only a beep.
        // Its answer arrives later as a HANDLER_EVENT_COLOUR_CHOSEN event.
        if (!colour)
            dialog_beep(state);
        else
            dialog_request_colour(control, state, colour[0], colour[1], colour[2]);
    } else if (event == HANDLER_EVENT_COLOUR_CHOSEN && control == block->modify && colour) {
        // The result goes into a local array, so the stored colour changes only when the dialog
        // reports one.
        uint8_t rgb[3];
        if (dialog_colour_result(control, state, &rgb[0], &rgb[1], &rgb[2])) {
            std::memcpy(colour, rgb, sizeof rgb);
            show_colour(block, state, colour);
        }
    }
}
