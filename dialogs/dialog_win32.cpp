// The dialog window as a layout surface, and the value operations on its
// controls.
#include "dialogs/dialog_win32.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/fatal.h"

// Creates the child windows of a dialog's two areas and reads and writes what they show. `attach`
// has to come first, because the window and the font that `create_control` uses are taken there;
// `create_area` then lays out groups and records a binding for each control. A value operation
// gets that binding from `bound` and works out a window id from its `first_id`: where a control
// has a label, the label has `first_id` and the box, list or first radio button the id after it.
// The action area's bindings sit in `base_` and the panel's in `panel_`, so a panel can be
// replaced while the action area stays.
#define WIN_DIALOG_ASSERT(condition) ENGINE_ASSERT("dialog", condition)

namespace {

// A CTRL_LISTBOX of height 0 is driven as a combo box. Callers pick LB_ or CB_ messages by this
// answer; the two sets have different numbers, so a wrong pick would not do the intended work.
bool is_list_box(const dialog_control* c)
{
    return c->generic.type == CTRL_LISTBOX && c->listbox.height != 0;
}

// Wider than `is_list_box`: it also accepts a list box of height 0 and an edit box with a list,
// both of which take the CB_ messages.
bool is_any_list(const dialog_control* c)
{
    return c->generic.type == CTRL_LISTBOX || (c->generic.type == CTRL_EDITBOX && c->editbox.has_list);
}

// Each kind keeps its shortcut in its own part of the control, so the type decides which part may
// be read. A kind without a case here ends in the assertion, which limits `change_label` to the
// kinds listed.
char kind_shortcut(const dialog_control* c)
{
    switch (c->generic.type) {
    case CTRL_EDITBOX:
        return c->editbox.shortcut;
    case CTRL_RADIO:
        return c->radio.shortcut;
    case CTRL_CHECKBOX:
        return c->checkbox.shortcut;
    case CTRL_PUSHBUTTON:
        return c->button.shortcut;
    case CTRL_LISTBOX:
        return c->listbox.shortcut;
    case CTRL_FILESELECT:
        return c->fileselect.shortcut;
    case CTRL_FONTSELECT:
        return c->fontselect.shortcut;
    default:
        engine_assertion_failed("dialog", "Can't happen");
    }
}

// The sign of the height carries its unit: a bold font of height -12 ends in "bold, 12-pixel", a
// plain one of height 10 in "10-point", and 0 gives "default height". The name is cut at 63
// characters, so the longest result still fits the buffer.
std::string font_description(const font_setting& font)
{
    char text[160];
    const char* bold = font.isbold ? "bold, " : "";
    if (font.height == 0)
        std::snprintf(text, sizeof text, "Font: %.63s, %sdefault height", font.name, bold);
    else
        std::snprintf(text, sizeof text, "Font: %.63s, %s%d-%s", font.name, bold, std::abs(font.height),
                      font.height < 0 ? "pixel" : "point");
    return text;
}

// Setting a box's text puts its caret back at the start: a handler that
// writes a box back while the user types in it would turn each typed
// character into the first. A box that shows the text already is left alone.
void set_text_if_changed(HWND window, int id, const char* text)
{
    HWND box = GetDlgItem(window, id);
    int length = box ? GetWindowTextLengthA(box) : 0;
    // Comparing lengths first means the text is fetched only when it could be equal. The length
    // leaves out the terminator, hence the extra byte; an empty box and an empty text also count
    // as equal.
    if (box && size_t(length) == std::strlen(text)) {
        std::vector<char> now(size_t(length) + 1);
        GetWindowTextA(box, now.data(), length + 1);
        if (std::strcmp(now.data(), text) == 0)
            return;
    }
    SetDlgItemTextA(window, id, text);
}

// Maps the edges, not the sizes: where one control ends and another starts at the same unit, both
// round to the same pixel, without a gap or an overlap. The width in pixels is therefore right
// minus left of the result.
RECT dialog_units_to_pixels(HWND window, int32_t left, int32_t top, int32_t width, int32_t height)
{
    RECT r{left, top, left + width, top + height};
    MapDialogRect(window, &r);
    return r;
}

}  // namespace

// The state keeps `this` as its operations table, which is how `of` finds the way back from a
// state to its dialog. `base_` is added ahead of `panel_` because `refresh_all` walks the
// registries in order and has to reach the action area first.
win32_dialog::win32_dialog(void* data)
{
    dialog_state_init(&state_, this, data);
    binding_index_init(&base_);
    binding_index_init(&panel_);
    dialog_bindings_add(&bindings_, &base_);
    dialog_bindings_add(&bindings_, &panel_);
}

win32_dialog::~win32_dialog()
{
    binding_index_clear(&panel_);
    binding_index_clear(&base_);
    dialog_state_free(&state_);
}

// The cast gives null when the state belongs to another renderer, such as the headless one, and
// the assertion catches that.
win32_dialog* win32_dialog::of(dialog_state* state)
{
    auto* dialog = dynamic_cast<win32_dialog*>(state->ops);
    WIN_DIALOG_ASSERT(dialog != nullptr);
    return dialog;
}

void win32_dialog::attach(HWND window)
{
    window_ = window;
    font_ = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
}

void win32_dialog::create_area(const dialog_layout* layout, const char* path, int32_t left, int32_t right,
                               int32_t top, int32_t first_id)
{
    // An empty path selects the action area's registry. What goes into the other one is what
    // `remove_panel` later takes away.
    control_binding_index* index = *path ? &panel_ : &base_;
    layout_cursor cursor;
    layout_cursor_init(&cursor, this, left, right, top);
    int32_t id = first_id;
    // The search starts at -1 and resumes from the last group found. One cursor and one id counter
    // serve all the groups, so each group continues below the previous one and with the next free
    // id.
    for (int32_t g = dialog_layout_find_group(layout, path, -1); g >= 0; g = dialog_layout_find_group(layout, path, g))
        layout_control_group(&bindings_, index, &cursor, layout->groups[g], &id);
}

void win32_dialog::remove_panel()
{
    // The lambda captures nothing and receives the dialog window through its context argument. An
    // id without a window is passed over.
    remove_area_bindings(
        &bindings_, &panel_,
        [](void* context, int32_t id) {
            if (HWND control = GetDlgItem(static_cast<HWND>(context), id))
                DestroyWindow(control);
        },
        window_);
}

// Both registries are searched, so a handler need not know which area its control is in. The
// binding belongs to its registry: don't keep the pointer across `remove_panel`.
control_binding* win32_dialog::bound(const dialog_control* control, int32_t kind)
{
    WIN_DIALOG_ASSERT(control != nullptr);
    control_binding* binding = dialog_find_binding(&bindings_, control);
    WIN_DIALOG_ASSERT(binding != nullptr);
    if (kind >= 0)
        WIN_DIALOG_ASSERT(control->generic.type == kind);
    return binding;
}

// --- the surface ---------------------------------------------------------------

int32_t win32_dialog::client_width_units()
{
    RECT client{};
    GetClientRect(window_, &client);
    RECT four{0, 0, 4, 8};
    MapDialogRect(window_, &four);
    // Four horizontal units are mapped to pixels to get the scale: if they make 6 pixels, a client
    // area 600 pixels wide is 600 * 4 / 6 = 400 units. The division rounds down, so the result
    // never exceeds the real width.
    return four.right > 0 ? client.right * 4 / four.right : 0;
}

void* win32_dialog::create_control(const layout_rect& rect, const char* class_name, uint32_t style,
                                   uint32_t ex_style, const char* text, int32_t id)
{
    RECT px = dialog_units_to_pixels(window_, rect.left, rect.top, rect.width, rect.height);
    // For a child window the menu argument carries the control id, the number by which the value
    // operations find it again.
    HWND control = CreateWindowExA(ex_style, class_name, text, style, px.left, px.top, px.right - px.left,
                                   px.bottom - px.top, window_, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                                   GetModuleHandleA(nullptr), nullptr);
    if (!control)
        return nullptr;
    // A new control draws in the system font until it is told otherwise, and would not match the
    // dialog's measurements.
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), MAKELPARAM(TRUE, 0));
    // A list box rounds its height to whole items unless told its size again.
    if (std::strcmp(class_name, "LISTBOX") == 0)
        SetWindowPos(control, nullptr, 0, 0, px.right - px.left, px.bottom - px.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    return control;
}

void win32_dialog::set_default_button(int32_t id)
{
    SendMessageA(window_, DM_SETDEFID, WPARAM(id), 0);
}

// From here on the list reports dragging through the registered drag-list message, not through
// WM_COMMAND.
void win32_dialog::make_drag_list(void* list)
{
    MakeDragList(static_cast<HWND>(list));
}

void win32_dialog::set_tab_stops(int32_t list_id, const int32_t* stops, int32_t count)
{
    std::vector<INT> values(stops, stops + count);
    SendDlgItemMessageA(window_, list_id, LB_SETTABSTOPS, WPARAM(count), reinterpret_cast<LPARAM>(values.data()));
}

int32_t win32_dialog::characters_fitting(const char* text, int32_t length, int32_t width)
{
    HDC dc = GetDC(window_);
    if (!dc)
        return -1;
    SetMapMode(dc, MM_TEXT);
    // A device context from GetDC starts with the system font. The dialog's own font must be
    // selected, or the count would not match what the controls draw.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(window_, WM_GETFONT, 0, 0)));
    // `width` comes in dialog units while the text is measured in pixels.
    RECT r{0, 0, width, 0};
    MapDialogRect(window_, &r);
    INT fit = 0;
    SIZE size{};
    BOOL ok = GetTextExtentExPointA(dc, text, length, r.right, &fit, nullptr, &size);
    // The old font goes back before the context is released, so that the dialog's font is not left
    // selected in it.
    SelectObject(dc, old);
    ReleaseDC(window_, dc);
    return ok ? fit : -1;
}

int32_t win32_dialog::check_mark_units()
{
    // The mark and the gap after it; rounded up, so that a text said to
    // fit does.
    RECT four{0, 0, 4, 8};
    MapDialogRect(window_, &four);
    int32_t pixels = GetSystemMetrics(SM_CXMENUCHECK) + 6;
    // With a 13-pixel mark and four units making 6 pixels, 19 pixels give (76 + 5) / 6 = 13 units,
    // where plain division would give 12 and be too narrow. The fixed 12 serves when the mapping
    // yields no width.
    return four.right > 0 ? (pixels * 4 + four.right - 1) / four.right : 12;
}

// --- value operations ------------------------------------------------------------

void win32_dialog::set_radio(dialog_state*, dialog_control* radio, int32_t which)
{
    control_binding* b = bound(radio, CTRL_RADIO);
    // With `first_id` 1041 and three buttons, the buttons are 1042 to 1044 and `which` 1 checks
    // 1043. For -1 the id is 1041, outside the range, so each button is cleared and none is
    // checked.
    CheckRadioButton(window_, b->first_id + 1, b->first_id + radio->radio.nbuttons, b->first_id + 1 + which);
}

int32_t win32_dialog::get_radio(dialog_state*, dialog_control* radio)
{
    control_binding* b = bound(radio, CTRL_RADIO);
    for (int32_t i = 0; i < radio->radio.nbuttons; ++i)
        if (IsDlgButtonChecked(window_, b->first_id + 1 + i) == BST_CHECKED)
            return i;
    return 0;
}

void win32_dialog::set_check(dialog_state*, dialog_control* check, bool on)
{
    // A check box carries its own text and has no separate label, so its id is `first_id` itself.
    CheckDlgButton(window_, bound(check, CTRL_CHECKBOX)->first_id, on ? BST_CHECKED : BST_UNCHECKED);
}

bool win32_dialog::get_check(dialog_state*, dialog_control* check)
{
    // Comparing with "unchecked" makes an indeterminate box count as on.
    return IsDlgButtonChecked(window_, bound(check, CTRL_CHECKBOX)->first_id) != BST_UNCHECKED;
}

void win32_dialog::set_edit_text(dialog_state*, dialog_control* edit, const char* text)
{
    set_text_if_changed(window_, bound(edit, CTRL_EDITBOX)->first_id + 1, text);
}

void win32_dialog::get_edit_text(dialog_state*, dialog_control* edit, char* buffer, size_t size)
{
    WIN_DIALOG_ASSERT(size >= 1);
    // The Windows call takes an int, so a larger size is clamped instead of turning negative.
    int limit = size > 0x7FFFFFFF ? 0x7FFFFFFF : int(size);
    // Leaves an empty string if the text cannot be read.
    buffer[0] = '\0';
    GetDlgItemTextA(window_, bound(edit, CTRL_EDITBOX)->first_id + 1, buffer, limit);
    buffer[size - 1] = '\0';
}

void win32_dialog::change_label(dialog_state*, dialog_control* control, const char* text)
{
    control_binding* b = bound(control, -1);
    // Windows marks the shortcut inside the caption text, so it has to be put into each new text
    // or the key would stop working.
    std::string label = label_with_shortcut(text, kind_shortcut(control));
    SetDlgItemTextA(window_, b->first_id, label.c_str());
}

void win32_dialog::list_clear(dialog_state*, dialog_control* list)
{
    // The null test stands first because `is_any_list` reads the control before `bound` gets to
    // check it. Two kinds are allowed here, so `bound` is called with -1.
    WIN_DIALOG_ASSERT(list && is_any_list(list));
    SendDlgItemMessageA(window_, bound(list, -1)->first_id + 1, is_list_box(list) ? LB_RESETCONTENT : CB_RESETCONTENT,
                        0, 0);
}

void win32_dialog::list_delete(dialog_state*, dialog_control* list, int32_t index)
{
    WIN_DIALOG_ASSERT(list && is_any_list(list));
    // The items after the deleted one move up by one index, so a caller deleting several should go
    // from the highest index down.
    SendDlgItemMessageA(window_, bound(list, -1)->first_id + 1, is_list_box(list) ? LB_DELETESTRING : CB_DELETESTRING,
                        WPARAM(index), 0);
}

void win32_dialog::list_append(dialog_state*, dialog_control* list, const char* text)
{
    WIN_DIALOG_ASSERT(list && is_any_list(list));
    SendDlgItemMessageA(window_, bound(list, -1)->first_id + 1, is_list_box(list) ? LB_ADDSTRING : CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(text));
}

void win32_dialog::list_append_with_id(dialog_state*, dialog_control* list, const char* text, int32_t id)
{
    WIN_DIALOG_ASSERT(list && is_any_list(list));
    const int32_t list_id = bound(list, -1)->first_id + 1;
    const bool box = is_list_box(list);
    LRESULT index =
        SendDlgItemMessageA(window_, list_id, box ? LB_ADDSTRING : CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // The id is attached at the index the list reported, because a sorted list may place the text
    // elsewhere than at the end. A negative index means nothing was added.
    if (index >= 0)
        SendDlgItemMessageA(window_, list_id, box ? LB_SETITEMDATA : CB_SETITEMDATA, WPARAM(index), LPARAM(id));
}

int32_t win32_dialog::list_item_id(dialog_state*, dialog_control* list, int32_t index)
{
    // An item added through `list_append` was given no id and reads as 0. An invalid index reads
    // as -1, which looks the same as a stored id of -1.
    const int32_t list_id = bound(list, CTRL_LISTBOX)->first_id + 1;
    return int32_t(SendDlgItemMessageA(window_, list_id, is_list_box(list) ? LB_GETITEMDATA : CB_GETITEMDATA,
                                       WPARAM(index), 0));
}

int32_t win32_dialog::list_selected_index(dialog_state*, dialog_control* list)
{
    const int32_t list_id = bound(list, CTRL_LISTBOX)->first_id + 1;
    if (list->listbox.multisel) {
        // Combo boxes have no multiple selection, so a multi-select list must have a height.
        WIN_DIALOG_ASSERT(list->listbox.height != 0);
        // The current item of a multi-select list is only where the caret
        // stands; the one selected item is asked for by itself.
        if (SendDlgItemMessageA(window_, list_id, LB_GETSELCOUNT, 0, 0) != 1)
            return -1;
        INT selected = -1;
        if (SendDlgItemMessageA(window_, list_id, LB_GETSELITEMS, 1, reinterpret_cast<LPARAM>(&selected)) != 1)
            return -1;
        return selected;
    }
    LRESULT current = SendDlgItemMessageA(window_, list_id, is_list_box(list) ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
    return current < 0 ? -1 : int32_t(current);
}

bool win32_dialog::list_is_selected(dialog_state*, dialog_control* list, int32_t index)
{
    control_binding* b = bound(list, CTRL_LISTBOX);
    WIN_DIALOG_ASSERT(list->listbox.multisel && list->listbox.height != 0);
    // The message answers -1 for an invalid index, so testing for more than 0 reports such an item
    // as not selected.
    return SendDlgItemMessageA(window_, b->first_id + 1, LB_GETSEL, WPARAM(index), 0) > 0;
}

void win32_dialog::list_select(dialog_state*, dialog_control* list, int32_t index)
{
    control_binding* b = bound(list, CTRL_LISTBOX);
    WIN_DIALOG_ASSERT(!list->listbox.multisel);
    // Windows sends no selection notice for a selection made this way, so a handler that depends
    // on the new item must act on it itself.
    SendDlgItemMessageA(window_, b->first_id + 1, is_list_box(list) ? LB_SETCURSEL : CB_SETCURSEL, WPARAM(index), 0);
}

void win32_dialog::begin_update(dialog_state*, dialog_control* control)
{
    // Each call needs its `end_update`; until then the list does not show its changes.
    if (control->generic.type == CTRL_LISTBOX)
        SendDlgItemMessageA(window_, bound(control, -1)->first_id + 1, WM_SETREDRAW, FALSE, 0);
}

void win32_dialog::end_update(dialog_state*, dialog_control* control)
{
    if (control->generic.type != CTRL_LISTBOX)
        return;
    const int32_t list_id = bound(control, -1)->first_id + 1;
    SendDlgItemMessageA(window_, list_id, WM_SETREDRAW, TRUE, 0);
    // Switching redrawing back on does not repaint what changed meanwhile, so the whole list is
    // marked for painting.
    InvalidateRect(item(list_id), nullptr, TRUE);
}

void win32_dialog::set_file(dialog_state*, dialog_control* selector, const file_path& path)
{
    set_text_if_changed(window_, bound(selector, CTRL_FILESELECT)->first_id + 1, file_path_text(path));
}

file_path win32_dialog::get_file(dialog_state*, dialog_control* selector)
{
    // Starts zeroed, so an empty box gives an empty path. A text longer than the array is cut to
    // fit.
    file_path path{};
    GetDlgItemTextA(window_, bound(selector, CTRL_FILESELECT)->first_id + 1, path.path, sizeof path.path);
    path.path[sizeof path.path - 1] = '\0';
    return path;
}

void win32_dialog::set_font(dialog_state* state, dialog_control* selector, const font_setting& font)
{
    control_binding* b = bound(selector, CTRL_FONTSELECT);
    // The window shows just a description, from which the font could not be read back, so the
    // binding's private copy is the real value and `get_font` returns it. The name is terminated
    // in that copy, and the description is built from the copy, not from the argument.
    std::memcpy(b->private_data, &font, sizeof font);
    static_cast<font_setting*>(b->private_data)->name[sizeof font.name - 1] = '\0';
    SetDlgItemTextA(window_, b->first_id + 1, font_description(*static_cast<font_setting*>(b->private_data)).c_str());
    check_config_font_pitch(state);
}

font_setting win32_dialog::get_font(dialog_state*, dialog_control* selector)
{
    font_setting font{};
    std::memcpy(&font, bound(selector, CTRL_FONTSELECT)->private_data, sizeof font);
    return font;
}

void win32_dialog::focus_control(dialog_state*, dialog_control* control)
{
    control_binding* b = bound(control, -1);
    int32_t id = b->first_id;
    switch (control->generic.type) {
    case CTRL_EDITBOX:
    case CTRL_LISTBOX:
    case CTRL_FILESELECT:
        id = b->first_id + 1;
        break;
    case CTRL_FONTSELECT:
        // The description that `set_font` writes is at `first_id` + 1, so the focus goes to the
        // window after it.
        id = b->first_id + 2;
        break;
    case CTRL_RADIO:
        id = b->first_id + 1;
        // The focus goes to the checked button; if none is checked, the first button keeps it.
        for (int32_t i = control->radio.nbuttons; i >= 1; --i) {
            if (IsDlgButtonChecked(window_, b->first_id + i) == BST_CHECKED) {
                id = b->first_id + i;
                break;
            }
        }
        break;
    default:
        break;
    }
    SetFocus(item(id));
}

void win32_dialog::refresh_all(dialog_state* state)
{
    for (int32_t r = 0; r < bindings_.nctrltrees; ++r) {
        control_binding_index* index = bindings_.controltrees[r];
        // The count is asked for again on each pass, since a handler called below runs arbitrary
        // dialog code. Bindings without a control or a handler are skipped.
        for (int32_t i = 0; i < binding_count(index); ++i) {
            control_binding* b = binding_at(index, i);
            if (b->control && b->control->generic.handler)
                dialog_call_handler(state, b->control, HANDLER_EVENT_REFRESH);
        }
    }
}

void win32_dialog::beep(dialog_state*)
{
    MessageBeep(0);
}

void win32_dialog::show_error(dialog_state*, const char* text)
{
    // The message box runs its own message loop, so notices from the dialog's controls can arrive
    // before this call returns.
    MessageBoxA(window_, text, error_title.c_str(), MB_OK | MB_ICONERROR);
}
