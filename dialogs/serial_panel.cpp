/*
 * Extends an already filled settings layout with a serial connection type and a panel for the
 * line's parameters. Speed, data bits and stop bits use the standard edit handler, while parity
 * and flow control have handlers of their own that both lead to serial_choice_list. That template
 * works directly on the configuration field: a refresh fills the drop-down from a table, filtered
 * by the mask in the control's context, and a change of selection writes the chosen entry's id
 * back.
 */
#include "dialogs/serial_panel.h"

#include <cstring>

#include "dialogs/settings_fields.h"
#include "dialogs/settings_handlers.h"

namespace {

// List text and stored value; the mask bit of an entry is 1 << its position.
struct serial_choice {
    const char* text;
    int32_t value;
};

// Reordering entries changes what a caller's mask offers: "Space" at position 4 is bit 16, and
// SERIAL_ALL_PARITIES (0x1F) covers exactly these five.
const serial_choice parities[] = {
    {"None", 0}, {"Odd", 1}, {"Even", 2}, {"Mark", 3}, {"Space", 4},
};

const serial_choice flow_controls[] = {
    {"None", 0}, {"XON/XOFF", 1}, {"RTS/CTS", 2}, {"DSR/DTR", 3},
};

void add_serial_type_button(dialog_layout* layout)
{
    // The group must already hold the connection type buttons; with none in it, the loop adds
    // nothing.
    control_group* group = dialog_layout_get_group(layout, "Session", "hostport", "Destination");
    for (int32_t i = 0; i < group->control_count; ++i) {
        dialog_control* c = group->controls[i];
        // The radio group is recognised by its handler, not its label. The type is checked as
        // well, because the code below uses the radio part of the control.
        if (c->generic.type != CTRL_RADIO || c->generic.handler != protocol_buttons_handler)
            continue;
        radio_add_button(c, "Serial", 'r', PROTOCOL_SERIAL);
        // One more column for the one more button, so that the addition does not push the buttons
        // onto another row.
        ++c->radio.ncolumns;
    }
}

// The list offers the entries of the mask. A value that is not among them
// is replaced by the first shown entry, so that what the list shows is
// what the field holds.
template <size_t N>
void serial_choice_list(dialog_control* list, dialog_state* state, int32_t* field, const serial_choice (&choices)[N],
                        int32_t event)
{
    auto mask = static_cast<int32_t>(list->generic.context);
    if (event == HANDLER_EVENT_REFRESH) {
        dialog_begin_update(list, state);
        dialog_list_clear(list, state);
        // Counts the entries put into the list, and so gives the list index, which differs from i
        // once the mask skips one. With mask 0x05 the list is None, Even; a field of 2 is found at
        // i = 2 but selected as index 1.
        int32_t shown = 0;
        int32_t selected = -1;
        int32_t first_value = 0;
        for (size_t i = 0; i < N; ++i) {
            if (!(mask & (1 << i)))
                continue;
            if (shown == 0)
                first_value = choices[i].value;
            if (choices[i].value == *field)
                selected = shown;
            dialog_list_append_with_id(list, state, choices[i].text, choices[i].value);
            ++shown;
        }
        // With mask 0x06 and a field of 0 the list is Odd, Even: the field becomes 1 and index 0
        // is selected. An empty mask leaves the list empty, the field at 0 and the selection at
        // -1.
        if (selected < 0) {
            *field = first_value;
            selected = shown > 0 ? 0 : -1;
        }
        dialog_list_select(list, state, selected);
        dialog_end_update(list, state);
    } else if (event == HANDLER_EVENT_SELECTION_CHANGED) {
        // The item's id is stored, not its index, as the two differ in a filtered list. No
        // selection stores 0, which is "None" in both tables.
        int32_t selected = dialog_list_selected_index(list, state);
        *field = selected < 0 ? 0 : dialog_list_item_id(list, state, selected);
    }
}

}  // namespace

void serial_parity_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    serial_choice_list(control, state, &static_cast<session_config*>(data)->SerialParity, parities, event);
}

void serial_flow_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    serial_choice_list(control, state, &static_cast<session_config*>(data)->SerialFlowControl, flow_controls, event);
}

void build_serial_panel(dialog_layout* layout, int32_t midsession, int32_t parity_mask, int32_t flow_mask)
{
    // The connection type and the line itself are offered only before connecting; the parameters
    // further down can also be changed during a session.
    if (!midsession)
        add_serial_type_button(layout);

    dialog_layout_add_title(layout, "Connection/Serial", "Options controlling local serial lines");
    if (!midsession) {
        control_group* line = dialog_layout_get_group(layout, "Connection/Serial", "serline", "Select a serial line");
        add_edit_box(line, "Serial line to connect to", 'l', 40, "serial.line:config-serial-line",
                     dlg_stdeditbox_handler, CONFIG_TEXT(SerialLine));
    }

    control_group* g = dialog_layout_get_group(layout, "Connection/Serial", "sercfg", "Configure the serial line");
    add_edit_box(g, "Speed (baud)", 's', 40, "serial.speed:config-serial-speed", dlg_stdeditbox_handler,
                 CONFIG_INT(SerialSpeed));
    add_edit_box(g, "Data bits", 'b', 40, "serial.databits:config-serial-databits", dlg_stdeditbox_handler,
                 CONFIG_INT(SerialDataBits));
    // The field counts half bits, so 1.5 stop bits in the box are 3 in the configuration.
    add_edit_box(g, "Stop bits", 't', 40, "serial.stopbits:config-serial-stopbits", dlg_stdeditbox_handler,
                 CONFIG_SCALED(SerialStopHalfbits, 2));
    add_drop_down_list(g, "Parity", 'p', 40, "serial.parity:config-serial-parity", serial_parity_handler,
                       context_from_int(parity_mask));
    add_drop_down_list(g, "Flow control", 'f', 40, "serial.flow:config-serial-flow", serial_flow_handler,
                       context_from_int(flow_mask));
}
