// The panels "Terminal", "Terminal/Keyboard", "Terminal/Bell" and
// "Terminal/Features".
#include "dialogs/settings_fields.h"
#include "dialogs/settings_panels.h"

namespace {

// Builds three groups: emulation defaults, line discipline and printing. Several labels say
// "initially" because the server can switch those modes with escape sequences later; the setting
// gives only the starting state.
void build_terminal(dialog_layout* layout)
{
    dialog_layout_add_title(layout, "Terminal", "Options controlling the terminal emulation");
    control_group* g = dialog_layout_get_group(layout, "Terminal", "general", "Set various terminal options");
    add_config_check(g, "Auto wrap mode initially on", 'w', "terminal.autowrap:config-autowrap", CONFIG_FIELD(AutoWrapMode));
    add_config_check(g, "DEC Origin Mode initially on", 'd', "terminal.decom:config-decom", CONFIG_FIELD(DECOriginMode));
    // With this on, a lone LF moves to the start of the next line as well as down. The next
    // setting is its mirror image, and the two are independent.
    add_config_check(g, "Implicit CR in every LF", 'r', "terminal.lfhascr:config-crlf", CONFIG_FIELD(LFImpliesCR));
    add_config_check(g, "Implicit LF in every CR", 'f', "terminal.crhaslf:config-lfcr", CONFIG_FIELD(CRImpliesLF));
    // Decides whether erased areas take the current background colour or the default one, which
    // shows when a full-screen program clears part of a coloured screen.
    add_config_check(g, "Use background colour to erase screen", 'e', "terminal.bce:config-erase", CONFIG_FIELD(BCE));
    add_config_check(g, "Enable blinking text", 'n', "terminal.blink:config-blink", CONFIG_FIELD(BlinkText));
    // The text is sent to the server when it transmits ^E (ENQ), so it arrives there as though it
    // had been typed.
    add_edit_box(g, "Answerback to ^E:", 's', 100, "terminal.answerback:config-answerback", dlg_stdeditbox_handler,
                 CONFIG_TEXT(Answerback));

    g = dialog_layout_get_group(layout, "Terminal", "ldisc", "Line discipline options");
    // Auto leaves the decision to the program, while the other two override it. The constants are
    // the same three that the proxy DNS setting uses, here in the order Auto, on, off; each button
    // carries its value, so display order is free.
    add_radio_group(g, "Local echo:", 'l', 3, "terminal.localecho:config-localecho", dlg_stdradiobutton_handler,
                    CONFIG_FIELD(LocalEcho), {{"Auto", 0, AUTO}, {"Force on", 0, FORCE_ON}, {"Force off", 0, FORCE_OFF}});
    // Separate from echo: with local editing, a line is collected and corrected on this side and
    // sent when complete, instead of key by key.
    add_radio_group(g, "Local line editing:", 't', 3, "terminal.localedit:config-localedit",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(LocalEdit),
                    {{"Auto", 0, AUTO}, {"Force on", 0, FORCE_ON}, {"Force off", 0, FORCE_OFF}});

    g = dialog_layout_get_group(layout, "Terminal", "printing", "Remote-controlled printing");
    // A combo box, so a printer can be picked from the list or typed in. It has its own handler
    // and a zero context, because the choices have to be supplied as well as the value stored.
    add_combo_box(g, "Printer to send ANSI printer output to:", 'p', 100, "terminal.printing:config-printing",
                  printer_box_handler, 0, 0);
}

// Two groups: the sequences sent by certain keys, and the starting state of the application modes.
// Each button's number is what gets stored, so new choices should take new numbers and leave the
// present ones alone.
void build_keyboard(dialog_layout* layout)
{
    dialog_layout_add_title(layout, "Terminal/Keyboard", "Options controlling the effects of keys");
    control_group* g = dialog_layout_get_group(layout, "Terminal/Keyboard", "mappings", "Change the sequences sent by:");
    // The field asks whether Backspace is Delete, so 0 sends Control-H (code 8) and 1 sends
    // Control-? (code 127). A mismatch with the server's erase character shows up as ^H or ^? on
    // the command line.
    add_radio_group(g, "The Backspace key", 'b', 2, "keyboard.backspace:config-backspace", dlg_stdradiobutton_handler,
                    CONFIG_FIELD(BackspaceIsDelete), {{"Control-H", 0, 0}, {"Control-? (127)", 0, 1}});
    add_radio_group(g, "The Home and End keys", 'e', 2, "keyboard.homeend:config-homeend", dlg_stdradiobutton_handler,
                    CONFIG_FIELD(RXVTHomeEnd), {{"Standard", 0, 0}, {"rxvt", 0, 1}});
    // Six layouts stored as 0 to 5, shown three to a row and so filling two rows.
    add_radio_group(g, "The Function keys and keypad", 'f', 3, "keyboard.funkeys:config-funkeys",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(LinuxFunctionKeys),
                    {{"ESC[n~", 0, 0}, {"Linux", 0, 1}, {"Xterm R6", 0, 2}, {"VT400", 0, 3}, {"VT100+", 0, 4},
                     {"SCO", 0, 5}});

    g = dialog_layout_get_group(layout, "Terminal/Keyboard", "appkeypad", "Application keypad settings:");
    add_radio_group(g, "Initial state of cursor keys:", 'r', 3, "keyboard.appcursor:config-appcursor",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(ApplicationCursorKeys),
                    {{"Normal", 0, 0}, {"Application", 0, 1}});
    // Three choices where the cursor keys above have two. The group goes through
    // keypad_mode_handler with a zero context instead of naming a field, so the meaning of 0, 1
    // and 2 is settled in that handler.
    add_radio_group(g, "Initial state of numeric keypad:", 'n', 3, "keyboard.appkeypad:config-appkeypad",
                    keypad_mode_handler, 0, {{"Normal", 0, 0}, {"Application", 0, 1}, {"NetHack", 0, 2}});
}

// Two groups: what a bell does, and how a flood of bells is silenced. The second works with three
// numbers: a count, the time span in which that count is too many, and the silence needed before
// the bell returns.
void build_bell(dialog_layout* layout)
{
    dialog_layout_add_title(layout, "Terminal/Bell", "Options controlling the terminal bell");
    control_group* g = dialog_layout_get_group(layout, "Terminal/Bell", "style", "Set the style of bell");
    // Stored as 0 for none, 1 for the system sound and 2 for a window flash. One button per row
    // suits the long labels.
    add_radio_group(g, "Action to happen when a bell occurs:", 'b', 1, "bell.style:config-bellstyle",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(Beep),
                    {{"None (bell disabled)", 0, 0},
                     {"Make default system alert sound", 0, 1},
                     {"Visual bell (flash window)", 0, 2}});

    const char* help = "bell.overload:config-bellovl";
    g = dialog_layout_get_group(layout, "Terminal/Bell", "overload", "Control the bell overload behaviour");
    add_config_check(g, "Bell is temporarily disabled when over-used", 'd', help, CONFIG_FIELD(BellOverload));
    // This is a count of bells, so it is bound as a plain number without the scale used by the two
    // times below.
    add_edit_box(g, "Over-use means this many bells...", 'm', 20, help, dlg_stdeditbox_handler,
                 CONFIG_INT(BellOverloadN));
    // The label speaks of seconds, and the factor 1000 converts between the box and the stored
    // number: 2 in the box corresponds to 2000 in the field. Code that reads the field directly
    // must allow for this.
    add_edit_box(g, "... in this many seconds", 't', 20, help, dlg_stdeditbox_handler,
                 CONFIG_SCALED(BellOverloadT, 1000));
    add_static_text(g, "The bell is re-enabled after a few seconds of silence.", help);
    // Scaled by 1000 like the time span above, so 5 seconds of silence corresponds to 5000. Both
    // times must keep the same factor to remain comparable.
    add_edit_box(g, "Seconds of silence required", 's', 20, help, dlg_stdeditbox_handler,
                 CONFIG_SCALED(BellOverloadS, 1000));
}

// Switches that stop the server from using particular terminal features. The checkboxes are worded
// as "Disable", and their fields are negative too, so a ticked box means the feature is off and an
// empty one leaves it working.
void build_features(dialog_layout* layout)
{
    dialog_layout_add_title(layout, "Terminal/Features", "Enabling and disabling advanced terminal features");
    control_group* g = dialog_layout_get_group(layout, "Terminal/Features", "main", nullptr);
    // This blocks the mode altogether, whereas the keyboard panel only sets its initial state.
    // With the box ticked, a request from the server to enter the mode is refused.
    add_config_check(g, "Disable application cursor keys mode", 'u', "features.application:config-features-application",
          CONFIG_FIELD(NoApplicationCursors));
    add_config_check(g, "Disable application keypad mode", 'k', "features.application:config-features-application",
          CONFIG_FIELD(NoApplicationKeys));
    add_config_check(g, "Disable xterm-style mouse reporting", 'x', "features.mouse:config-features-mouse",
          CONFIG_FIELD(NoMouseReporting));
    add_config_check(g, "Disable remote-controlled terminal resizing", 's', "features.resize:config-features-resize",
          CONFIG_FIELD(NoRemoteResize));
    // Full-screen programs such as editors use the alternate screen so that the earlier contents
    // return on exit; with it disabled their output stays on the main screen.
    add_config_check(g, "Disable switching to alternate terminal screen", 'w', "features.altscreen:config-features-altscreen",
          CONFIG_FIELD(NoAltScreen));
    add_config_check(g, "Disable remote-controlled window title changing", 't', "features.retitle:config-features-retitle",
          CONFIG_FIELD(NoRemoteWinTitle));
    // The answer to a title query goes back to the server as if typed, and the server may have set
    // that title itself, so the reply can put chosen text on a command line. None sends nothing,
    // while an empty string still answers programs that wait for a reply.
    add_radio_group(g, "Response to remote title query (SECURITY):", 'q', 3, "features.qtitle:config-features-qtitle",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(RemoteQTitleAction),
                    {{"None", 0, 0}, {"Empty string", 0, 1}, {"Window title", 0, 2}});
    // The server's ^? is code 127. The choice is whether it also erases the character it moves
    // back over or only moves the cursor.
    add_config_check(g, "Disable destructive backspace on server sending ^?", 'b',
          "features.dbackspace:config-features-dbackspace", CONFIG_FIELD(NoDBackspace));
    add_config_check(g, "Disable remote-controlled character set configuration", 'r', "features.charset:config-features-charset",
          CONFIG_FIELD(NoRemoteCharset));
    // Shaping joins Arabic letters into their contextual forms, and the next setting reorders
    // right-to-left text. They are separate, so a program that does its own reordering can have
    // just that part turned off here.
    add_config_check(g, "Disable Arabic text shaping", 'l', "features.arabicshaping:config-features-shaping",
          CONFIG_FIELD(DisableArabicShaping));
    add_config_check(g, "Disable bidirectional text display", 'd', "features.bidi:config-features-bidi",
          CONFIG_FIELD(DisableBidi));
}

}  // namespace

// Builds the same four panels before and during a session, since terminal behaviour can be changed
// at any time. "Terminal" comes first because the other three lie beneath it.
void build_terminal_panels(dialog_layout* layout, const settings_tree_options& options)
{
    build_terminal(layout);
    build_keyboard(layout);
    build_bell(layout);
    build_features(layout);
}
