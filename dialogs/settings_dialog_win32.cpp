// The settings dialog on the session thread: its message loop, its dialog
// procedure, the category tree and the panel switch.
#include "dialogs/settings_dialog_win32.h"

#include <commctrl.h>

#include <array>
#include <memory>
#include <string>

#include "dialogs/config_snapshot.h"
#include "dialogs/dialog_templates.h"
#include "dialogs/dialog_win32.h"
#include "dialogs/eventlog_win32.h"
#include "dialogs/settings_dialog.h"
#include "dialogs/settings_services.h"
#include "dialogs/settings_tree.h"
#include "dialogs/windows_settings.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/help_seam.h"

namespace {

// Areas of the dialog, in dialog units.
constexpr RECT CATEGORY_LABEL_AREA{3, 3, 98, 13};
// Left, top, right, bottom: the tree ends at 98, just short of PANEL_LEFT, and at 232, just above
// ACTION_TOP. Change these together.
constexpr RECT CATEGORY_TREE_AREA{3, 13, 98, 232};
// PANEL_RIGHT, like ACTION_RIGHT, is a margin from the right edge, not a coordinate.
constexpr int32_t PANEL_LEFT = 100, PANEL_RIGHT = 3, PANEL_TOP = 13;
constexpr int32_t ACTION_LEFT = 3, ACTION_RIGHT = 3, ACTION_TOP = 235;
constexpr DWORD TREE_STYLE = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                             TVS_DISABLEDRAGDROP | TVS_SHOWSELALWAYS;
// How often the loop looks whether the session is ending while nothing else happens.
constexpr UINT ENDING_WATCH_MS = 100;

// The session thread's dialog while one runs.
struct settings_dialog_thread {
    // Owned here while a dialog runs; the tree items point to its path strings, so it must outlive
    // the window.
    dialog_layout* settings_layout = nullptr;
    // Points to a local of run_dialog. Being non-null also marks a dialog as open on this thread.
    win32_dialog* dialog = nullptr;
    // 1 when the settings were accepted; 0 when cancelled, cut short or never shown.
    int32_t settings_result = 0;
    int32_t settings_ended = 0;
    // Set while unmaximise_window is at work, since restoring a window sends it another WM_SIZE.
    int32_t unmaximise_busy = 0;
};

thread_local settings_dialog_thread sd;

// Remembers the newest item at each depth, which is the parent for the next item one level deeper.
// The array's size limits the tree to four levels.
struct settings_tree_state {
    HWND tree;
    std::array<HTREEITEM, 4> last;
};

// Replaces the first "%s" only. The format must contain one: without it, find returns npos and
// replace throws.
std::string with_appname(const char* format)
{
    std::string text = format;
    text.replace(text.find("%s"), 2, current_settings_services().appname);
    return text;
}

// The service hook is optional, so it is tested before the call.
bool session_ending()
{
    bool (*ending)() = current_settings_services().session_ending;
    return fatal_pending() || (ending && ending());
}

// Only records the outcome; settings_dialog_loop sees the flag and destroys the window itself.
void settings_dialog_end(HWND, int32_t result)
{
    sd.settings_result = result;
    sd.settings_ended = 1;
}

HTREEITEM settings_tree_insert(settings_tree_state* s, int32_t depth, const char* text, const char* path)
{
    TVINSERTSTRUCTA insert{};
    insert.hParent = depth > 0 ? s->last[depth - 1] : TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = const_cast<char*>(text);
    insert.item.lParam = reinterpret_cast<LPARAM>(path);
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(s->tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
    // Done after each insertion, because an item without children cannot be expanded. Top-level
    // items end up open, and deeper ones closed.
    if (depth > 0)
        SendMessageA(s->tree, TVM_EXPAND, depth == 1 ? TVE_EXPAND : TVE_COLLAPSE,
                     reinterpret_cast<LPARAM>(insert.hParent));
    s->last[depth] = item;
    // Forgets the items of the branch just left, so that a later entry cannot be hung under a
    // parent from it.
    for (int32_t i = depth + 1; i < int32_t(s->last.size()); ++i)
        s->last[i] = nullptr;
    return item;
}

// The empty path stands for the row of action buttons, which gets its own range of control ids and
// so stays apart from the panel that is swapped above it.
void settings_panel_create(HWND, const char* path)
{
    if (*path)
        sd.dialog->create_area(sd.settings_layout, path, PANEL_LEFT, PANEL_RIGHT, PANEL_TOP, IDC_PANEL_FIRST);
    else
        sd.dialog->create_area(sd.settings_layout, "", ACTION_LEFT, ACTION_RIGHT, ACTION_TOP, IDC_ACTION_AREA_FIRST);
}

HWND create_child(HWND window, const char* class_name, const char* text, DWORD style, DWORD ex_style, RECT area,
                  int32_t id)
{
    // Turns dialog units into pixels; area is a by-value copy, so the constants stay as they are.
    MapDialogRect(window, &area);
    HWND child = CreateWindowExA(ex_style, class_name, text, style, area.left, area.top, area.right - area.left,
                                 area.bottom - area.top, window, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
    // A new control starts with the system font, so it is given the dialog's. The result may be
    // null, which callers have to expect.
    if (child)
        SendMessageA(child, WM_SETFONT, SendMessageA(window, WM_GETFONT, 0, 0), MAKELPARAM(TRUE, 0));
    return child;
}

void centre_on_desktop(HWND window)
{
    RECT desktop, dialog;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &dialog);
    // dialog.left - dialog.right is minus the width: on a desktop from 0 to 1920, a dialog 500
    // wide gets (1920 - 500) / 2 = 710.
    int left = (desktop.left + desktop.right + dialog.left - dialog.right) / 2;
    int top = (desktop.top + desktop.bottom + dialog.top - dialog.bottom) / 2;
    MoveWindow(window, left, top, dialog.right - dialog.left, dialog.bottom - dialog.top, TRUE);
}

void fill_category_tree(HWND tree)
{
    settings_tree_state s{tree, {}};
    HTREEITEM first = nullptr;
    for (const settings_tree_entry& entry : settings_tree_entries(sd.settings_layout)) {
        // Must come before the insertion, which indexes the array by depth.
        ENGINE_ASSERT("settings dialog", entry.depth < int32_t(s.last.size()));
        HTREEITEM item = settings_tree_insert(&s, entry.depth, entry.text.c_str(), entry.path);
        if (!first)
            first = item;
    }
    // Selecting the item is what builds the first panel: the tree answers with a selection notice,
    // and on_panel_selected creates the controls.
    if (first)
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
}

void focus_first_panel_control()
{
    control_binding_index* panel = sd.dialog->panel_bindings();
    // Bindings without a control of the model are passed over.
    for (int32_t i = 0; i < binding_count(panel); ++i) {
        if (dialog_control* c = binding_at(panel, i)->control) {
            dialog_focus_control(c, sd.dialog->state());
            return;
        }
    }
}

INT_PTR on_init_dialog(HWND window)
{
    sd.dialog->attach(window);
    settings_panel_create(window, "");
    SetWindowTextA(window, sd.dialog->dialog_title.c_str());
    // While this is 0, settings_dialog_message passes no control messages to the handlers, so
    // filling the controls is not taken for user input. Selection notices are handled regardless,
    // which the first panel depends on.
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    if (help_available())
        SetWindowLongPtrA(window, GWL_EXSTYLE, GetWindowLongPtrA(window, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
    centre_on_desktop(window);
    create_child(window, "STATIC", "Cate&gory:", WS_CHILD | WS_VISIBLE, 0, CATEGORY_LABEL_AREA, IDC_CATEGORY_LABEL);
    HWND tree = create_child(window, WC_TREEVIEWA, "", TREE_STYLE, WS_EX_CLIENTEDGE, CATEGORY_TREE_AREA,
                             IDC_CATEGORY_TREE);
    fill_category_tree(tree);
    // Needs the panel that the selection in fill_category_tree has just built.
    focus_first_panel_control();
    SetWindowLongPtrA(window, GWLP_USERDATA, 1);
    // Tells Windows to leave the focus where it was put above instead of moving it to the first
    // control.
    return 0;
}

void on_panel_selected(HWND window, const NMTREEVIEWA* change)
{
    // Painting is held back while the panel is exchanged, and the whole window is redrawn at the
    // end.
    SendMessageA(window, WM_SETREDRAW, FALSE, 0);
    char text[65] = {};
    TVITEMA item{};
    item.hItem = change->itemNew.hItem;
    item.mask = TVIF_TEXT | TVIF_PARAM;
    item.pszText = text;
    item.cchTextMax = sizeof text - 1;
    HWND tree = GetDlgItem(window, IDC_CATEGORY_TREE);
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    // The pointer that settings_tree_insert stored with the item.
    const char* path = reinterpret_cast<const char*>(item.lParam);

    // What the panel's boxes hold that their fields cannot take is said
    // before the boxes go.
    while (!sd.dialog->state()->unsettled.empty())
        dialog_check_values(sd.dialog->state());
    sd.dialog->remove_panel();
    if (path)
        settings_panel_create(window, path);
    // The new panel's controls show nothing of the configuration until this refresh lets their
    // handlers fill them.
    dialog_refresh_controls(nullptr, sd.dialog->state());

    SendMessageA(window, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(window, nullptr, TRUE);
    // Keeps the focus in the tree, so that the arrow keys can go on through the categories.
    SetFocus(tree);
}

void end_when_a_handler_finished(HWND window)
{
    dialog_state* state = sd.dialog->state();
    // While the window holds the mouse capture the end is put off; the WM_LBUTTONUP case releases
    // the capture and then ends the dialog. Any non-zero result is reported as 1.
    if (state->ended && GetCapture() != window)
        settings_dialog_end(window, state->end_result != 0 ? 1 : 0);
}

INT_PTR settings_dialog_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        return on_init_dialog(window);
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        // The tree may send either form of the notice. Using the ANSI structure for both works
        // because on_panel_selected reads only the item handle from it.
        if (header->idFrom == IDC_CATEGORY_TREE && (header->code == TVN_SELCHANGEDA || header->code == TVN_SELCHANGEDW))
            on_panel_selected(window, reinterpret_cast<const NMTREEVIEWA*>(lparam));
        return 0;
    }
    case WM_HELP: {
        const auto* help = reinterpret_cast<const HELPINFO*>(lparam);
        if (!show_control_help(sd.dialog->state(), window, help->iCtrlId))
            MessageBeep(0);
        return 0;
    }
    case WM_SIZE:
        if (wparam == SIZE_MAXIMIZED)
            unmaximise_window(window);
        return 0;
    case WM_CLOSE:
        help_close_all();
        settings_dialog_end(window, 0);
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        if (sd.dialog->state()->ended)
            settings_dialog_end(window, sd.dialog->state()->end_result != 0 ? 1 : 0);
        return 0;
    default:
        // Also holds during teardown, when the loop sets the value back to 0.
        if (GetWindowLongPtrA(window, GWLP_USERDATA) != 1)
            return 0;
        // A handler ends the dialog by marking the state, so the mark is looked at as soon as the
        // message has been handled.
        INT_PTR result = dialog_control_message(sd.dialog->state(), message, wparam, lparam);
        end_when_a_handler_finished(window);
        return result;
    }
}

INT_PTR CALLBACK settings_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Without a running dialog there is no state to work on; 0 says the message was not handled.
    if (!sd.dialog)
        return 0;
    return fatal_guard_boundary([&] { return settings_dialog_message(window, message, wparam, lparam); },
                                INT_PTR(0));
}

// Runs the dialog until a handler or the user ends it, or the session ends
// under it. Every other window of the thread is served meanwhile.
int32_t settings_dialog_loop(HINSTANCE instance, int32_t template_id, HWND owner, DLGPROC procedure)
{
    // sd outlives each dialog, so what the previous one left has to be cleared.
    sd.settings_ended = 0;
    sd.settings_result = 0;
    HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(template_id), owner, procedure, 0);
    if (!dialog)
        return 0;
    ShowWindow(dialog, SW_SHOWNORMAL);
    // A timer without a window posts to the thread's queue, which wakes GetMessageA about every
    // 100 ms; otherwise an idle dialog would not notice the end of the session.
    UINT_PTR watch = SetTimer(nullptr, 0, ENDING_WATCH_MS, nullptr);
    MSG msg;
    while (!sd.settings_ended) {
        if (session_ending()) {
            settings_dialog_end(dialog, 0);
            break;
        }
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // 0 means WM_QUIT, which this loop has taken from the queue; it is posted again so
            // that the thread's outer loop sees it too. A negative value is an error and just ends
            // the loop.
            if (got == 0)
                PostQuitMessage(int(msg.wParam));
            break;
        }
        // Asked for on each pass, since the log may open or close meanwhile. Being modeless, it
        // needs its own IsDialogMessageA call for its keyboard handling.
        HWND log = event_log_window();
        if (!IsDialogMessageA(dialog, &msg) && !(log && IsDialogMessageA(log, &msg)))
            DispatchMessageA(&msg);
        if (void (*between)() = current_settings_services().between_messages)
            between();
    }
    if (watch)
        KillTimer(nullptr, watch);
    // What the controls report while they are taken down is no user's doing.
    SetWindowLongPtrA(dialog, GWLP_USERDATA, 0);
    DestroyWindow(dialog);
    frontend_modal_window_closed();
    return sd.settings_result;
}

int32_t run_dialog(session_config* config, int32_t midsession, int32_t protocol_info, const char* title_format)
{
    // One settings dialog per session thread: a second request while one is
    // open (a command that arrived through its loop) is refused.
    if (sd.dialog)
        return 0;
    // Declared before the win32_dialog, so it is destroyed after it: the layout is freed only once
    // the dialog that refers to its controls is gone, on an exception as well.
    struct running {
        ~running()
        {
            sd.dialog = nullptr;
            dialog_layout_free(sd.settings_layout);
            sd.settings_layout = nullptr;
        }
    } cleanup;
    sd.settings_layout = dialog_layout_new();
    build_settings_tree(sd.settings_layout, midsession, config->Protocol, protocol_info);
    build_windows_settings(sd.settings_layout, midsession, config->Protocol);

    win32_dialog dialog(config);
    dialog.dialog_title = with_appname(title_format);
    dialog.error_title = with_appname("%s Error");
    // Must be set before the window is created, as the dialog procedure ignores messages without
    // it.
    sd.dialog = &dialog;
    check_config_font_pitch(dialog.state());
    // Reserves the letter of "Cate&gory:" before panel controls are created.
    claim_shortcut(dialog.bindings(), 'g');
    return settings_dialog_loop(GetModuleHandleA(nullptr), IDD_SETTINGS, nullptr, settings_dialog_proc);
}

}  // namespace

// Handlers write into config as the user edits, and nothing is put back when the result is 0, so
// the caller must then not take config for unchanged.
int32_t run_settings_dialog(session_config* config)
{
    return run_dialog(config, 0, 0, "%s Settings");
}

int32_t run_reconfiguration_dialog(HWND, session_config* config, int32_t protocol_info)
{
    // Taken before the dialog runs, so that a result of 0 can undo edits already written to the
    // running session's configuration.
    config_snapshot before(*config);
    int32_t result = run_dialog(config, 1, protocol_info, "%s Reconfiguration");
    if (result == 0)
        before.restore(config);
    return result;
}

void unmaximise_window(HWND window)
{
    if (sd.unmaximise_busy)
        return;
    sd.unmaximise_busy = 1;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (GetWindowPlacement(window, &placement) && placement.showCmd == SW_SHOWMAXIMIZED) {
        placement.showCmd = SW_SHOWNORMAL;
        SetWindowPlacement(window, &placement);
    }
    sd.unmaximise_busy = 0;
}
