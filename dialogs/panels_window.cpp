// The panels "Window", "Window/Appearance", "Window/Behaviour",
// "Window/Translation", "Window/Selection" and "Window/Colours".
#include "dialogs/settings_fields.h"
#include "dialogs/settings_panels.h"

namespace {

// The control builders get the field, through CONFIG_INT or CONFIG_FIELD, together with the
// handler that serves it, so nothing here reads or writes a setting. Shortcut letters have to
// differ within a panel, and 'g' stays out of use in every one of them because run_dialog claims
// it for the category label.
void build_window(dialog_layout* layout, const settings_tree_options& o)
{
    dialog_layout_add_title(layout, "Window", with_appname(o, "Options controlling %s's window").c_str());
    control_group* g = dialog_layout_get_group(layout, "Window", "size", "Set the size of the window");
    // Two equal columns let Columns and Rows stand side by side: the control_place calls below put
    // the first in column 0 and the second in column 1.
    add_columns_control(g, {50, 50});
    dialog_control* c = add_edit_box(g, "Columns", 'm', 100, "window.size:config-winsize", dlg_stdeditbox_handler,
                                     CONFIG_INT(TermWidth));
    control_place(c, 0, 1);
    c = add_edit_box(g, "Rows", 'r', 100, "window.size:config-winsize", dlg_stdeditbox_handler,
                     CONFIG_INT(TermHeight));
    control_place(c, 1, 1);
    // Ends the split, so that whatever is added to this group later starts from one full-width
    // column.
    add_columns_control(g, {100});

    const char* help = "window.scrollback:config-scrollback";
    g = dialog_layout_get_group(layout, "Window", "scrollback", "Control the scrollback in the window");
    add_edit_box(g, "Lines of scrollback", 's', 50, help, dlg_stdeditbox_handler, CONFIG_INT(ScrollbackLines));
    add_config_check(g, "Display scrollbar", 'd', help, CONFIG_FIELD(ScrollBar));
    add_config_check(g, "Reset scrollback on keypress", 'k', help, CONFIG_FIELD(ScrollOnKey));
    add_config_check(g, "Reset scrollback on display activity", 'p', help, CONFIG_FIELD(ScrollOnDisp));
    add_config_check(g, "Push erased text into scrollback", 'e', "window.erased:config-erasetoscrollback",
                     CONFIG_FIELD(EraseToScrollback));
}

void build_appearance(dialog_layout* layout, const settings_tree_options& o)
{
    const char* path = "Window/Appearance";
    dialog_layout_add_title(layout, path, with_appname(o, "Configure the appearance of %s's window").c_str());
    control_group* g = dialog_layout_get_group(layout, path, "cursor", "Adjust the use of the cursor");
    // Three columns for three buttons keep them on one row. The number in each entry is the value
    // that stands for the button in CurType, so "Underline" goes with 1.
    add_radio_group(g, "Cursor appearance:", NO_SHORTCUT, 3, "appearance.cursor:config-cursor",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(CurType),
                    {{"Block", 'l', 0}, {"Underline", 'u', 1}, {"Vertical line", 'v', 2}});
    add_config_check(g, "Cursor blinks", 'b', "appearance.cursor:config-cursor", CONFIG_FIELD(BlinkCur));

    g = dialog_layout_get_group(layout, path, "font", "Font settings");
    add_font_selector(g, "Font used in the terminal window", 'n', "appearance.font:config-font",
                      dlg_fontspec_config_handler, CONFIG_FIELD(Font));

    g = dialog_layout_get_group(layout, path, "mouse", "Adjust the use of the mouse pointer");
    add_config_check(g, "Hide mouse pointer when typing in window", 'p', "appearance.hidemouse:config-mouseptr",
                     CONFIG_FIELD(HideMousePtr));

    g = dialog_layout_get_group(layout, path, "border", "Adjust the window border");
    add_edit_box(g, "Gap between text and window edge:", 'e', 20, "appearance.border:config-winborder",
                 dlg_stdeditbox_handler, CONFIG_INT(WindowBorder));
}

void build_behaviour(dialog_layout* layout, const settings_tree_options& o)
{
    const char* path = "Window/Behaviour";
    dialog_layout_add_title(layout, path, with_appname(o, "Configure the behaviour of %s's window").c_str());
    control_group* g = dialog_layout_get_group(layout, path, "title", "Adjust the behaviour of the window title");
    add_edit_box(g, "Window title:", 't', 100, "appearance.title:config-title", dlg_stdeditbox_handler,
                 CONFIG_TEXT(WinTitle));
    // CHECKBOX_INVERT is needed because the label and the field say opposite things: a ticked box
    // (separate titles) stands for WinNameAlways being 0, a clear one for it being set.
    add_config_check(g, "Separate window and icon titles", 'i', "appearance.title:config-title",
                     CONFIG_FIELD(WinNameAlways) | CHECKBOX_INVERT);

    // This group has no heading text, hence the null; its name "main" still tells it apart from
    // "title" on the same path.
    g = dialog_layout_get_group(layout, path, "main", nullptr);
    add_config_check(g, "Warn before closing window", 'w', "behaviour.closewarn:config-warnonclose",
                     CONFIG_FIELD(WarnOnClose));
}

void build_translation(dialog_layout* layout, const settings_tree_options& o)
{
    const char* path = "Window/Translation";
    dialog_layout_add_title(layout, path, "Options controlling character set translation");
    control_group* g = dialog_layout_get_group(layout, path, "trans", "Character set translation");
    // Both contexts are 0, so the call does not name a field as the other controls of this panel
    // do; code_page_box_handler has to know by itself which setting it edits.
    add_combo_box(g, "Remote character set:", 'r', 100, "translation.codepage:config-charset",
                  code_page_box_handler, 0, 0);

    g = dialog_layout_get_group(layout, path, "tweaks", nullptr);
    add_config_check(g, "Treat CJK ambiguous characters as wide", 'w',
                     "translation.cjkambigwide:config-cjk-ambig-wide", CONFIG_FIELD(CJKAmbigWide));

    g = dialog_layout_get_group(layout, path, "linedraw",
                                with_appname(o, "Adjust how %s handles line drawing characters").c_str());
    // The stored values are 4 and 3, not the positions 0 and 1. Keep them when reordering the
    // buttons; any other value in FontVTMode matches neither button. The single column stacks the
    // two long labels.
    add_radio_group(g, "Handling of line drawing characters:", NO_SHORTCUT, 1, "translation.linedraw:config-linedraw",
                    dlg_stdradiobutton_handler, CONFIG_FIELD(FontVTMode),
                    {{"Use Unicode line drawing code points", 'u', 4},
                     {"Poor man's line drawing (+, - and |)", 'p', 3}});
    add_config_check(g, "Copy and paste line drawing characters as lqqqk", 'd',
                     "selection.linedraw:config-linedrawpaste", CONFIG_FIELD(RawCNP));
}

// Takes no options because none of its texts contains the application's name.
void build_selection(dialog_layout* layout)
{
    const char* path = "Window/Selection";
    dialog_layout_add_title(layout, path, "Options controlling copy and paste");
    control_group* g = dialog_layout_get_group(layout, path, "mouse", "Control use of mouse");
    add_config_check(g, "Shift overrides application's use of mouse", 'p', "selection.shiftdrag:config-mouseshift",
                     CONFIG_FIELD(MouseOverride));
    add_radio_group(g, "Default selection mode (Alt+drag does the other one):", NO_SHORTCUT, 2,
                    "selection.rect:config-rectselect", dlg_stdradiobutton_handler, CONFIG_FIELD(RectSelect),
                    {{"Normal", 'n', 0}, {"Rectangular block", 'r', 1}});

    const char* help = "selection.charclasses:config-charclasses";
    g = dialog_layout_get_group(layout, path, "charclass", "Control the select-one-word-at-a-time mode");
    // The list, the edit box and the button share this block as their context, which is how
    // charclass_handler can tell from a control pointer which of them called and reach the other
    // two. The block must live as long as these controls, so it is made from the layout.
    auto* cc = dialog_layout_new_block<charclass_block>(layout);
    control_context context = context_from_pointer(cc);
    // The context holds the block's address, not a copy, so class_box and set may be filled in
    // after the list already refers to the block. All three must be stored before the first event
    // arrives.
    cc->list = add_list_box(g, "Character classes:", 'e', help, charclass_handler, context);
    // Several characters can be picked before one press of Set.
    cc->list->listbox.multisel = 1;
    // Each row of the list is split into four columns; the widths are shares of the whole and add
    // up to 100 (15 + 25 + 20 + 40).
    listbox_set_columns(cc->list, {15, 25, 20, 40});
    // The edit box takes the wide left column and its Set button the narrow right one.
    add_columns_control(g, {67, 33});
    cc->class_box = add_edit_box(g, "Set to class", 't', 50, help, charclass_handler, context, 0);
    control_place(cc->class_box, 0, 1);
    cc->set = add_push_button(g, "Set", 's', help, charclass_handler, context);
    control_place(cc->set, 1, 1);
    add_columns_control(g, {100});
}

void build_colours(dialog_layout* layout, const settings_tree_options& o)
{
    const char* path = "Window/Colours";
    dialog_layout_add_title(layout, path, "Options controlling use of colours");
    control_group* g = dialog_layout_get_group(layout, path, "general", "General options for colour usage");
    add_config_check(g, "Allow terminal to specify ANSI colours", 'i', "colours.ansi:config-ansicolour",
                     CONFIG_FIELD(ANSIColour));
    add_config_check(g, "Allow terminal to use xterm 256-colour mode", '2', "colours.xterm256:config-xtermcolour",
                     CONFIG_FIELD(Xterm256Colour));
    add_config_check(g, "Bolded text is a different colour", 'b', "colours.bold:config-boldcolour",
                     CONFIG_FIELD(BoldAsColour));

    const char* help = "colours.config:config-colourcfg";
    g = dialog_layout_get_group(layout, path, "adjust", with_appname(o, "Adjust the precise colours %s displays").c_str());
    // Works like the block of the character classes: the list, the three edit boxes and the button
    // all point to it, and colour_handler finds its way between them through it.
    auto* cb = dialog_layout_new_block<colour_block>(layout);
    control_context context = context_from_pointer(cb);
    add_static_text(g, "Select a colour from the list, and then click the Modify button to change its appearance.",
                    help);
    // The list fills the left column. The "RGB value:" text, the three boxes and Modify all go to
    // column 1, where they stack in the order in which they are added.
    add_columns_control(g, {67, 33});
    cb->list = add_list_box(g, "Select a colour to adjust:", 'u', help, colour_handler, context);
    control_place(cb->list, 0, 1);
    // add_list_box takes no height, so it is set on the finished control.
    cb->list->listbox.height = 7;
    control_place(add_static_text(g, "RGB value:", help), 1, 1);
    // Addresses of the block's members, so that the loop can store each new box in its own field:
    // k = 1 makes "Green" with the key 'n' and stores it in cb->green.
    dialog_control** boxes[3] = {&cb->red, &cb->green, &cb->blue};
    const char* labels[3] = {"Red", "Green", "Blue"};
    // Not simply the initials: 'g' is claimed by run_dialog for the category label and 'b' belongs
    // to "Bolded text is a different colour" on this same panel.
    const char keys[3] = {'r', 'n', 'e'};
    for (int k = 0; k < 3; ++k) {
        *boxes[k] = add_edit_box(g, labels[k], keys[k], 50, help, colour_handler, context, 0);
        // Placing comes after the assignment above, since it reads the pointer just stored.
        control_place(*boxes[k], 1, 1);
    }
    cb->modify = add_push_button(g, "Modify", 'm', help, colour_handler, context);
    control_place(cb->modify, 1, 1);
    add_columns_control(g, {100});
}

}  // namespace

void build_window_panels(dialog_layout* layout, const settings_tree_options& options)
{
    // "Window" has to come first: the other five paths lie under it, and settings_tree_entries
    // asserts that a parent path stands before its children in the layout.
    build_window(layout, options);
    build_appearance(layout, options);
    build_behaviour(layout, options);
    build_translation(layout, options);
    build_selection(layout);
    build_colours(layout, options);
}
