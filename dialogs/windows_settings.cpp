/*
 * Adds the Windows-only controls to a settings layout that is already filled.
 * build_windows_settings runs one step for each group of panels; a step fetches a control group by
 * path and name, then either appends controls or finds an existing one by kind and field offset
 * and extends it. Most controls are bound to a standard handler plus the offset of a configuration
 * field, so the dialog moves the values later without further code here. The exception is
 * variable_pitch_handler, which works on the dialog's own state. Steps that place a control rely
 * on new controls landing at the end of their group.
 */
#include "dialogs/windows_settings.h"

#include "dialogs/serial_panel.h"
#include "dialogs/settings_fields.h"
#include "foundation/backend.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

// Name and pattern alternate, each ended by a null. The null written after the last pattern and
// the literal's own terminator together form the double null that ends a Windows filter list.
constexpr char WAVE_FILE_FILTER[] = "Wave Files (*.wav)\0*.WAV\0All Files (*.*)\0*\0";

// The position of the control of this kind that edits the field at
// `offset`, or -1.
int32_t find_field_control(const control_group* group, int32_t kind, control_context offset)
{
    // The whole context is compared, so a check box that carries CHECKBOX_INVERT beside its offset
    // is not matched by the plain offset. The first match wins.
    for (int32_t i = 0; i < group->control_count; ++i) {
        const dialog_control* c = group->controls[i];
        if (c->generic.type == kind && c->generic.context == offset)
            return i;
    }
    return -1;
}

// Returns the control itself for callers that change it in place, or null when the group has no
// such control. Callers that need its position use find_field_control instead.
dialog_control* field_control(const control_group* group, int32_t kind, control_context offset)
{
    int32_t i = find_field_control(group, kind, offset);
    return i < 0 ? nullptr : group->controls[i];
}

// Takes the control at `from` out and puts it at `to`; those between move by one.
void move_control(control_group* group, int32_t from, int32_t to)
{
    dialog_control* moving = group->controls[from];
    // Each loop starts at the slot being vacated and works towards the target, so a pointer is
    // copied on before its slot is overwritten. Moving 4 to 1 shifts 3, 2 and 1 up to 4, 3 and 2,
    // then puts the saved pointer in slot 1. With equal positions nothing changes.
    if (from > to) {
        for (int32_t i = from; i > to; --i)
            group->controls[i] = group->controls[i - 1];
    } else {
        for (int32_t i = from; i < to; ++i)
            group->controls[i] = group->controls[i + 1];
    }
    group->controls[to] = moving;
}

// For groups fetched without a title. Steps that supply a title call dialog_layout_get_group
// directly.
control_group* existing_group(dialog_layout* layout, const char* path, const char* name)
{
    return dialog_layout_get_group(layout, path, name, nullptr);
}

dialog_control* add_check(control_group* group, const char* label, char shortcut, const char* help,
                          control_context field)
{
    return add_check_box(group, label, shortcut, help, dlg_checkbox_config_handler, field);
}

// A button appended to a radio group, with its own letter even when the
// group had none of its own until now.
void append_lettered_button(dialog_control* radio, const char* label, char shortcut, int32_t value)
{
    radio_fields& r = radio->radio;
    // The group has one letter for the whole of it and no letters per button. An array is made in
    // which the present buttons are marked as having none, so that the new button's letter can
    // stand beside the group's.
    if (r.shortcut != NO_SHORTCUT && !r.shortcuts) {
        r.shortcuts = static_cast<char*>(checked_alloc(static_cast<size_t>(r.nbuttons) + 1, sizeof(char)));
        for (int32_t i = 0; i < r.nbuttons; ++i)
            r.shortcuts[i] = NO_SHORTCUT;
    }
    // Without a group letter, radio_add_button is given the button's letter directly.
    if (r.shortcut == NO_SHORTCUT) {
        radio_add_button(radio, label, shortcut, value);
        return;
    }
    // With a group letter, the button is added without one and its letter is stored afterwards.
    // The order matters: r refers to the live control, so nbuttons already counts the new button
    // when the array is resized. Going from 2 buttons to 3, the array gets 3 entries and the
    // letter goes into entry 2.
    radio_add_button(radio, label, NO_SHORTCUT, value);
    r.shortcuts = static_cast<char*>(checked_realloc(r.shortcuts, static_cast<size_t>(r.nbuttons), sizeof(char)));
    r.shortcuts[r.nbuttons - 1] = shortcut;
}

dialog_control* standard_radio(control_group* group, control_context field)
{
    dialog_control* radio = field_control(group, CTRL_RADIO, field);
    // The buttons added by the callers carry plain field values, which is what
    // dlg_stdradiobutton_handler stores. A radio group with another handler could read them
    // differently, so it stops here; a missing group is passed on as null.
    if (radio)
        ENGINE_ASSERT("windows settings", radio->generic.handler == dlg_stdradiobutton_handler);
    return radio;
}

void add_window_additions(dialog_layout* layout)
{
    const char* help = "window.scrollback:config-scrollback";
    control_group* g = existing_group(layout, "Window", "scrollback");
    add_check(g, "Display scrollbar in full screen mode", 'i', help, CONFIG_FIELD(ScrollBarFullScreen));
    int32_t bar = find_field_control(g, CTRL_CHECKBOX, CONFIG_FIELD(ScrollBar));
    // The new box was appended last and belongs directly below the scroll bar box. With that box
    // at 1 and 5 controls in all, control 4 moves to 2. When the count is exactly bar + 2 the new
    // box is already in place.
    if (bar >= 0 && g->control_count > bar + 2)
        move_control(g, g->control_count - 1, bar + 1);
}

void add_keyboard_and_bell(dialog_layout* layout)
{
    control_group* g = dialog_layout_get_group(layout, "Terminal/Keyboard", "features", "Enable extra keyboard features:");
    add_check(g, "AltGr acts as Compose key", 't', "keyboard.compose:config-compose", CONFIG_FIELD(ComposeKey));
    add_check(g, "Control-Alt is different from AltGr", 'd', "keyboard.ctrlalt:config-ctrlalt",
              CONFIG_FIELD(CtrlAltKeys));

    g = existing_group(layout, "Terminal/Bell", "style");
    // The numbers are the values stored in the field, not positions, so 4 may come before 3. The
    // file selector below is added whether or not this radio group is found.
    if (dialog_control* beep = standard_radio(g, CONFIG_FIELD(Beep))) {
        radio_add_button(beep, "Beep using the PC speaker", NO_SHORTCUT, 4);
        radio_add_button(beep, "Play a custom sound file", NO_SHORTCUT, 3);
    }
    add_file_selector(g, "Custom sound file to play as a bell:", NO_SHORTCUT, WAVE_FILE_FILTER, 0,
                      "Select bell sound file", "bell.style:config-bellstyle", dlg_filename_config_handler,
                      CONFIG_FIELD(BellWaveFile));
    add_radio_group(g, "Taskbar/caption indication on bell:", 'i', 3, "bell.taskbar:config-belltaskbar",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(BeepInd),
                    {{"Disabled", 0, 0}, {"Flashing", 0, 1}, {"Steady", 0, 2}});
}

void add_appearance_and_translation(dialog_layout* layout)
{
    control_group* g = existing_group(layout, "Window/Appearance", "border");
    add_check(g, "Sunken-edge border (slightly thicker)", 's', "appearance.border:config-winborder",
              CONFIG_FIELD(SunkenEdge));

    g = existing_group(layout, "Window/Appearance", "font");
    // The context is 0 because this handler reads no field of the record: the choice lasts only as
    // long as the dialog's state.
    add_check_box(g, "Allow selection of variable-pitch fonts", NO_SHORTCUT, "appearance.font:config-font",
                  variable_pitch_handler, 0);
    // The last number of each entry is the value stored in the field, so the display order is
    // free: "Default" is shown last but stored as 0.
    add_radio_group(g, "Font quality:", 'q', 2, "appearance.font:config-font", dlg_stdradiobutton_handler,
                    CONFIG_FIELD(FontQuality),
                    {{"Antialiased", 0, 1}, {"Non-Antialiased", 0, 2}, {"ClearType", 0, 3}, {"Default", 0, 0}});

    g = existing_group(layout, "Window/Translation", "tweaks");
    add_check(g, "Caps Lock acts as Cyrillic switch", 's', "translation.cyrillic:config-cyr", CONFIG_FIELD(CapsLockCyr));

    g = existing_group(layout, "Window/Translation", "trans");
    add_static_text(g,
                    "(Codepages supported by Windows but not listed here, such as CP866 on many systems, can be "
                    "entered manually)",
                    "translation.codepage:config-charset");

    g = existing_group(layout, "Window/Translation", "linedraw");
    // The added modes have letters of their own, and the existing group may already have one for
    // the whole group, hence append_lettered_button rather than radio_add_button.
    if (dialog_control* modes = standard_radio(g, CONFIG_FIELD(FontVTMode))) {
        append_lettered_button(modes, "Font has XWindows encoding", 'x', 0);
        append_lettered_button(modes, "Use font in both ANSI and OEM modes", 'b', 1);
        append_lettered_button(modes, "Use font in OEM mode only", 'e', 2);
    }
}

void add_selection_and_colours(dialog_layout* layout)
{
    control_group* g =
        dialog_layout_get_group(layout, "Window/Selection", "format", "Formatting of pasted characters");
    add_check(g, "Paste to clipboard in RTF as well as plain text", 'f', "selection.rtf:config-rtfpaste",
              CONFIG_FIELD(PasteRTF));

    g = existing_group(layout, "Window/Selection", "mouse");
    add_radio_group(g, "Action of mouse buttons:", 'm', 1, "selection.buttons:config-mouse", dlg_stdradiobutton_handler,
                    CONFIG_FIELD(MouseIsXterm),
                    {{"Windows (Middle extends, Right brings up menu)", 0, 2},
                     {"Compromise (Middle extends, Right pastes)", 0, 0},
                     {"xterm (Right extends, Middle pastes)", 0, 1}});
    // The mouse button choice was just appended; this brings it to the top of the group and moves
    // the other controls down by one.
    move_control(g, g->control_count - 1, 0);

    g = existing_group(layout, "Window/Colours", "general");
    add_check(g, "Attempt to use logical palettes", 'l', "colours.logpal:config-logpalette", CONFIG_FIELD(TryPalette));
    add_check(g, "Use system colours", 's', "colours.system:config-syscolour", CONFIG_FIELD(UseSystemColours));
}

void add_size_and_behaviour(dialog_layout* layout)
{
    control_group* g = existing_group(layout, "Window", "size");
    // As with font quality, the stored values do not follow the display order: the second choice
    // stores 2 and the last stores 1.
    add_radio_group(g, "When window is resized:", 'z', 1, "window.resize:config-winsizelock",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(LockSize),
                    {{"Change the number of rows and columns", 0, 0},
                     {"Change the size of the font", 0, 2},
                     {"Change font size only when maximised", 0, 3},
                     {"Forbid resizing completely", 0, 1}});

    g = existing_group(layout, "Window/Behaviour", "main");
    add_check(g, "Window closes on ALT-F4", '4', "behaviour.altf4:config-altf4", CONFIG_FIELD(AltF4));
    add_check(g, "System menu appears on ALT-Space", 'y', "behaviour.altspace:config-altspace", CONFIG_FIELD(AltSpace));
    add_check(g, "System menu appears on ALT alone", 'l', "behaviour.altonly:config-altonly", CONFIG_FIELD(AltOnly));
    add_check(g, "Ensure window is always on top", 'e', "behaviour.alwaysontop:config-alwaysontop",
              CONFIG_FIELD(AlwaysOnTop));
    add_check(g, "Full screen on Alt-Enter", 'f', "behaviour.altenter:config-fullscreen",
              CONFIG_FIELD(FullScreenOnAltEnter));
}

void add_local_proxy(dialog_layout* layout)
{
    control_group* g = existing_group(layout, "Connection/Proxy", "basics");
    if (dialog_control* method = standard_radio(g, CONFIG_FIELD(ProxyMethod)))
        radio_add_button(method, "Local", NO_SHORTCUT, PROXY_CMD);
    // One edit box serves both the Telnet and the local proxy command, so only its label changes;
    // its field and handler stay as they are.
    if (dialog_control* command = field_control(g, CTRL_EDITBOX, CONFIG_FIELD(ProxyTelnetCommand))) {
        ENGINE_ASSERT("windows settings", command->generic.handler == dlg_stdeditbox_handler);
        // The label is heap memory held by the control. The old text is released first, and the
        // new one is a copy rather than a bare literal, so that it can be freed in the same way.
        checked_free(command->generic.label);
        command->generic.label = copy_string("Telnet command, or local proxy command");
    }
}

void add_x_authority(dialog_layout* layout)
{
    control_group* g = dialog_layout_get_group(layout, "Connection/SSH/X11", "x11", "X11 forwarding");
    add_file_selector(g, "X authority file for local display", 't', nullptr, 0, "Select X authority file",
                      "ssh.tunnels.xauthority:config-ssh-xauthority", dlg_filename_config_handler,
                      CONFIG_FIELD(X11AuthFile));
}

}  // namespace

void build_windows_settings(dialog_layout* layout, int32_t midsession, int32_t protocol)
{
    add_window_additions(layout);
    add_keyboard_and_bell(layout);
    add_appearance_and_translation(layout);
    add_selection_and_colours(layout);
    add_size_and_behaviour(layout);
    // The proxy choice is offered only before a session runs. The serial panel also appears in a
    // running session, but only when that session is itself serial.
    if (!midsession)
        add_local_proxy(layout);
    if (!midsession || protocol == PROTOCOL_SERIAL)
        build_serial_panel(layout, midsession, SERIAL_ALL_PARITIES, SERIAL_ALL_FLOW_CONTROLS);
    // The lookup reads the calling thread's list of back ends, so backends_set_available must have
    // run on this thread first; otherwise SSH is not found and the X authority file is not
    // offered.
    if (!midsession && find_backend_by_protocol(PROTOCOL_SSH))
        add_x_authority(layout);
}

void variable_pitch_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    // The box says the opposite of the stored flag, so both directions negate it: a ticked box
    // means fixed_pitch_only is false. Other events are ignored, and data is never touched.
    if (event == HANDLER_EVENT_REFRESH)
        dialog_set_check(control, state, !dialog_fixed_pitch_only(state));
    else if (event == HANDLER_EVENT_VALUE_CHANGED)
        dialog_set_fixed_pitch_only(state, !dialog_get_check(control, state));
}
