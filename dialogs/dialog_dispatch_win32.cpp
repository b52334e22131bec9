// The notifications of the dialog's controls as handler events, the file,
// font and colour choosers, and the drawn panel title.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <string>

#include "dialogs/custom_colours.h"
#include "dialogs/dialog_win32.h"
#include "foundation/help_seam.h"
#include "foundation/platform_helpers_win32.h"

namespace {

void call(dialog_state* state, dialog_control* control, int32_t event)
{
    dialog_call_handler(state, control, event);
}

bool is_focus_code(UINT code, UINT set_code, UINT kill_code)
{
    return code == set_code || code == kill_code;
}

void draw_panel_title(const control_binding* binding, const DRAWITEMSTRUCT* item)
{
    // The title is a C string in the binding's private data; the control's own text is empty.
    const char* title = static_cast<const char*>(binding->private_data);
    if (!title)
        title = "";
    HDC dc = item->hDC;
    SetMapMode(dc, MM_TEXT);
    SIZE size{};
    int length = int(std::strlen(title));
    GetTextExtentPoint32A(dc, title, length, &size);
    RECT r = item->rcItem;
    // `BF_ADJUST` shrinks `r` to the inside of the edge, so the text below is centred within the
    // frame.
    DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT | BF_ADJUST);
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, r.left + (r.right - r.left - size.cx) / 2, r.top + (r.bottom - r.top - size.cy) / 2, title, length);
}

void run_file_chooser(win32_dialog* dialog, dialog_control* control, const control_binding* binding)
{
    // A filter is a list of null-separated pairs ending in an empty string; the literal's own
    // terminator supplies that last null.
    static const char all_files[] = "All Files (*.*)\0*\0";
    char file[MAX_PATH] = {};
    // The edit box is the control's part 1. Its text fills the buffer that the chooser starts from
    // and returns its choice in.
    GetDlgItemTextA(dialog->window(), binding->first_id + 1, file, sizeof file);
    file[sizeof file - 1] = '\0';
    OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = dialog->window();
    request.lpstrFilter = control->fileselect.filter ? control->fileselect.filter : all_files;
    request.nFilterIndex = 1;
    request.lpstrFile = file;
    request.nMaxFile = sizeof file;
    request.lpstrTitle = control->fileselect.title;
    request.Flags = 0;
    // When the chooser returns false the edit box keeps its text and no event is raised here.
    if (file_dialog_run(nullptr, &request, false, control->fileselect.for_writing != 0)) {
        SetDlgItemTextA(dialog->window(), binding->first_id + 1, file);
        call(dialog->state(), control, HANDLER_EVENT_VALUE_CHANGED);
    }
}

void run_font_chooser(win32_dialog* dialog, dialog_control* control, const control_binding* binding)
{
    dialog_state* state = dialog->state();
    font_setting font{};
    // The private data holds the bytes of the current font setting; the copy gives the chooser its
    // starting values.
    std::memcpy(&font, binding->private_data, sizeof font);
    LOGFONTA logical{};
    HDC screen = GetDC(nullptr);
    // Converts points to pixels; the minus sign asks for a character height instead of a cell
    // height. 12 points at 96 pixels per inch give -16.
    logical.lfHeight = -MulDiv(font.height, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    logical.lfWeight = font.isbold ? FW_BOLD : 0;
    logical.lfCharSet = BYTE(font.charset);
    logical.lfPitchAndFamily = FIXED_PITCH | FF_DONTCARE;
    // The structure is zeroed and one byte is held back, so the name stays terminated even when
    // cut short.
    std::strncpy(logical.lfFaceName, font.name, sizeof logical.lfFaceName - 1);

    CHOOSEFONTA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = dialog->window();
    request.lpLogFont = &logical;
    // The dialog's fixed-pitch setting decides whether variable-pitch fonts are listed;
    // `check_config_font_pitch` may turn it off.
    request.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_FORCEFONTEXIST |
                    (dialog_fixed_pitch_only(state) ? CF_FIXEDPITCHONLY : 0);
    if (!ChooseFontA(&request))
        return;
    font_setting chosen{};
    std::strncpy(chosen.name, logical.lfFaceName, sizeof chosen.name - 1);
    chosen.isbold = logical.lfWeight == FW_BOLD;
    chosen.charset = logical.lfCharSet;
    // The chooser reports tenths of a point, and the division drops the fraction: 105 becomes 10.
    chosen.height = request.iPointSize / 10;
    // Stored before the event, so that the handler finds the new font when it asks for it.
    dialog_set_font(control, state, chosen);
    call(state, control, HANDLER_EVENT_VALUE_CHANGED);
}

void run_colour_chooser(win32_dialog* dialog, dialog_control* control)
{
    dialog_state* state = dialog->state();
    // COLORREF is the 32-bit 0x00BBGGRR the table keeps.
    static_assert(sizeof(COLORREF) == sizeof(uint32_t));
    // `mine` is the array the chooser edits in place, while `before` stays untouched for `merge`
    // to compare against. No lock is held while the chooser is open.
    custom_colour_table::colours before = custom_colours().copy();
    custom_colour_table::colours mine = before;
    CHOOSECOLORA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = dialog->window();
    request.hInstance = reinterpret_cast<HWND>(GetModuleHandleA(nullptr));
    request.lpCustColors = reinterpret_cast<COLORREF*>(mine.data());
    // The state's colour fields carry the starting colour in and the chosen one out.
    request.rgbResult = RGB(state->colour_red, state->colour_green, state->colour_blue);
    request.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (ChooseColorA(&request)) {
        state->colour_red = GetRValue(request.rgbResult);
        state->colour_green = GetGValue(request.rgbResult);
        state->colour_blue = GetBValue(request.rgbResult);
        state->colour_ok = 1;
    } else {
        // On cancel the three colour values stay as they were; this flag is how the handler tells
        // the two outcomes apart.
        state->colour_ok = 0;
    }
    custom_colours().merge(before, mine);
    // Raised after a cancel as well, so the handler must look at `colour_ok` before using the
    // colour.
    call(state, control, HANDLER_EVENT_COLOUR_CHOSEN);
}

// The control's notification as an event; the result is what the dialog
// procedure returns.
INT_PTR dispatch_by_kind(win32_dialog* dialog, dialog_control* c, control_binding* binding, UINT message,
                         WPARAM wparam, LPARAM lparam)
{
    dialog_state* state = dialog->state();
    const bool command = message == WM_COMMAND;
    const UINT code = HIWORD(wparam);
    // The control's part as an offset from its first id: id 1002 with a first id of 1000 is part
    // 2.
    const int32_t part = int32_t(LOWORD(wparam)) - binding->first_id;
    // Each case passes the codes of its own window class because the numbers overlap: 4 is
    // `CBN_KILLFOCUS` from a combo box but `LBN_SETFOCUS` from a list box.
    auto focus = [&](UINT set_code, UINT kill_code) {
        if (command && is_focus_code(code, set_code, kill_code))
            track_focus(c, state, code == set_code);
    };
    switch (c->generic.type) {
    case CTRL_EDITBOX:
        if (!c->editbox.has_list) {
            focus(EN_SETFOCUS, EN_KILLFOCUS);
            if (command && code == EN_CHANGE)
                call(state, c, HANDLER_EVENT_VALUE_CHANGED);
            // Leaving the box checks what was typed into it.
            if (command && code == EN_KILLFOCUS && !state->ended)
                call(state, c, HANDLER_EVENT_CHECK);
            break;
        }
        focus(CBN_SETFOCUS, CBN_KILLFOCUS);
        // This notification arrives before the combo box's edit field shows the new choice. The
        // chosen item is copied there first, so that a handler reading the field gets the new text
        // and not the old.
        if (command && code == CBN_SELCHANGE) {
            HWND combo = GetDlgItem(dialog->window(), binding->first_id + 1);
            LRESULT index = SendMessageA(combo, CB_GETCURSEL, 0, 0);
            // No selection gives a negative index, and then the text is left alone. The length
            // excludes the terminator, hence the extra character in the buffer.
            LRESULT length = index >= 0 ? SendMessageA(combo, CB_GETLBTEXTLEN, WPARAM(index), 0) : -1;
            if (length >= 0) {
                std::string text(size_t(length) + 1, '\0');
                SendMessageA(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
                SetDlgItemTextA(dialog->window(), binding->first_id + 1, text.c_str());
            }
            call(state, c, HANDLER_EVENT_VALUE_CHANGED);
        } else if (command && code == CBN_EDITCHANGE) {
            call(state, c, HANDLER_EVENT_VALUE_CHANGED);
        } else if (command && code == CBN_KILLFOCUS) {
            call(state, c, HANDLER_EVENT_REFRESH);
        }
        break;
    case CTRL_RADIO:
        focus(BN_SETFOCUS, BN_KILLFOCUS);
        // A button losing its check while the arrow keys move on reports a
        // click too: only the checked one counts.
        if (command && (code == BN_CLICKED || code == BN_DOUBLECLICKED) &&
            IsDlgButtonChecked(dialog->window(), LOWORD(wparam)) == BST_CHECKED)
            call(state, c, HANDLER_EVENT_VALUE_CHANGED);
        break;
    case CTRL_CHECKBOX:
        focus(BN_SETFOCUS, BN_KILLFOCUS);
        // A button with the notify style can report the second of two quick clicks as a double
        // click, so both codes count as a click.
        if (command && (code == BN_CLICKED || code == BN_DOUBLECLICKED))
            call(state, c, HANDLER_EVENT_VALUE_CHANGED);
        break;
    case CTRL_PUSHBUTTON:
        focus(BN_SETFOCUS, BN_KILLFOCUS);
        if (command && (code == BN_CLICKED || code == BN_DOUBLECLICKED))
            call(state, c, HANDLER_EVENT_ACTION);
        break;
    case CTRL_LISTBOX:
        // Parts from 2 up are a drag list's buttons. Below that, a height of 0 means a drop-down
        // list, which reports focus with combo box codes.
        if (part >= 2)
            focus(BN_SETFOCUS, BN_KILLFOCUS);
        else if (c->listbox.height != 0)
            focus(LBN_SETFOCUS, LBN_KILLFOCUS);
        else
            focus(CBN_SETFOCUS, CBN_KILLFOCUS);
        if (c->listbox.draglist) {
            auto* drag = static_cast<drag_list_state*>(binding->private_data);
            // The result is a pair of flags: 2 raises the change event and 1 is handed back to the
            // dialog procedure. A result of 3 does both, while 2 raises the event and returns 0.
            int32_t result = drag_list_message(drag, !command, dialog->window(), wparam, lparam);
            if (result & 2)
                call(state, c, HANDLER_EVENT_VALUE_CHANGED);
            return result & 1;
        }
        // List boxes and combo boxes share the numbers 1 for a selection change and 2 for a double
        // click, so these tests serve both kinds.
        if (command && code == LBN_DBLCLK) {
            // With the mouse captured, the button release that ends the double click goes to the
            // dialog window wherever the pointer is.
            SetCapture(dialog->window());
            call(state, c, HANDLER_EVENT_ACTION);
        } else if (command && code == LBN_SELCHANGE) {
            call(state, c, HANDLER_EVENT_SELECTION_CHANGED);
        }
        break;
    case CTRL_FILESELECT:
        if (part == 1)
            focus(EN_SETFOCUS, EN_KILLFOCUS);
        if (part == 2)
            focus(BN_SETFOCUS, BN_KILLFOCUS);
        if (command && part == 1 && code == EN_CHANGE)
            call(state, c, HANDLER_EVENT_VALUE_CHANGED);
        if (command && part == 2 && (code == BN_CLICKED || code == BN_DOUBLECLICKED))
            run_file_chooser(dialog, c, binding);
        break;
    case CTRL_FONTSELECT:
        // Only the button of a font selector is acted on; notifications from its other parts are
        // ignored.
        if (part == 2) {
            focus(BN_SETFOCUS, BN_KILLFOCUS);
            if (command && (code == BN_CLICKED || code == BN_DOUBLECLICKED))
                run_font_chooser(dialog, c, binding);
        }
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace

UINT drag_list_message_number()
{
    // The number is assigned at run time and is the same for every registration of this string in
    // the session, so it is fetched once. It is not a constant and cannot be a `case` label.
    static const UINT number = RegisterWindowMessageA(DRAGLISTMSGSTRING);
    return number;
}

INT_PTR dialog_control_message(dialog_state* state, UINT message, WPARAM wparam, LPARAM lparam)
{
    const UINT drag_message = drag_list_message_number();
    if (message != drag_message && message != WM_COMMAND && message != WM_DRAWITEM)
        return 0;
    win32_dialog* dialog = win32_dialog::of(state);
    // All three messages carry the control's id in the low word of `wparam`, so one lookup serves
    // them.
    control_binding* binding = dialog_find_binding_by_id(dialog->bindings(), int32_t(LOWORD(wparam)));
    if (!binding)
        return 0;
    // Drawing comes before the handler test because a panel title needs only its binding.
    if (message == WM_DRAWITEM) {
        draw_panel_title(binding, reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
    }
    dialog_control* c = binding->control;
    if (!c || !c->generic.handler)
        return 0;
    // Cleared first, so that a request seen after the dispatch does not stem from an earlier
    // message. The chooser opens only once the handler has returned, and then calls it again with
    // the outcome.
    state->colour_wanted = 0;
    INT_PTR result = dispatch_by_kind(dialog, c, binding, message, wparam, lparam);
    if (state->colour_wanted)
        run_colour_chooser(dialog, c);
    return result;
}

void track_focus(dialog_control* control, dialog_state* state, bool gained)
{
    dialog_bindings* b = win32_dialog::of(state)->bindings();
    if (gained) {
        // When the loss was reported first, `focus_control` is already null and
        // `last_focus_control` holds the right control; the test keeps it from being overwritten
        // with null. Going from A to B ends with B focused and A last in either order.
        if (b->focus_control)
            b->last_focus_control = b->focus_control;
        b->focus_control = control;
    } else if (b->focus_control == control) {
        // A loss counts only for the control recorded as focused, so a late report from A after B
        // has gained the focus changes nothing.
        b->last_focus_control = control;
        b->focus_control = nullptr;
    }
}

bool show_control_help(dialog_state* state, HWND window, int32_t id)
{
    control_binding* binding = dialog_find_binding_by_id(win32_dialog::of(state)->bindings(), id);
    // False tells the caller that no help was shown: the id is unknown, or its control has no
    // topic.
    if (!binding || !binding->control || !binding->control->generic.help_topic)
        return false;
    help_show(binding->control->generic.help_topic);
    return true;
}

// Creates the configured font and asks what the system really selected for it, which may be a
// substitute. If that font has variable pitch, the fixed-pitch restriction is switched off; this
// function does not switch it on.
void check_config_font_pitch(dialog_state* state)
{
    const auto* config = static_cast<const session_config*>(state->data);
    if (!config)
        return;
    DWORD quality;
    switch (config->FontQuality) {
    case 0:
        quality = DEFAULT_QUALITY;
        break;
    case 1:
        quality = ANTIALIASED_QUALITY;
        break;
    case 2:
        quality = NONANTIALIASED_QUALITY;
        break;
    default:
        quality = CLEARTYPE_QUALITY;
        break;
    }
    char face[LF_FACESIZE] = {};
    std::strncpy(face, config->Font.name, sizeof face - 1);
    HFONT font = CreateFontA(0, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, quality, FIXED_PITCH | FF_DONTCARE, face);
    HDC dc = GetDC(nullptr);
    if (font && dc) {
        // Metrics describe the font selected into the device context, so the new one has to be
        // selected before they are read.
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICA metrics{};
        // The flag is named for fixed pitch but set for variable-pitch fonts.
        if (old && GetTextMetricsA(dc, &metrics) && (metrics.tmPitchAndFamily & TMPF_FIXED_PITCH))
            dialog_set_fixed_pitch_only(state, 0);
        // The old font goes back first, because a font must not be deleted while it is selected
        // into a device context.
        SelectObject(dc, old);
    }
    // Either handle may be missing if its creation failed, so each is released on its own.
    if (dc)
        ReleaseDC(nullptr, dc);
    if (font)
        DeleteObject(font);
}
