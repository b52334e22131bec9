// The Customize dialog: commands onto toolbars, the toolbars themselves, and
// the keyboard through the keyboard manager.
#include <algorithm>

#include "framework/customize_ids.h"
#include "framework/keyboard.h"
#include "framework/toolbars.h"

namespace {

// The control ids of each page. ShowPage shows one array and hides the other two, so a control
// added to the dialog must be listed in its page's array or it will not follow its tab.
const int commands_page[] = {FW_IDC_CUST_CATEGORIES_LABEL, FW_IDC_CUST_CATEGORIES, FW_IDC_CUST_COMMANDS_LABEL,
                             FW_IDC_CUST_COMMANDS, FW_IDC_CUST_TARGET_LABEL, FW_IDC_CUST_TARGET,
                             FW_IDC_CUST_IMAGE_LABEL, FW_IDC_CUST_IMAGE, FW_IDC_CUST_ADD, FW_IDC_CUST_REMOVE};
const int toolbars_page[] = {FW_IDC_BARS_LABEL, FW_IDC_BARS_LIST, FW_IDC_BARS_NEW, FW_IDC_BARS_RENAME,
                             FW_IDC_BARS_DELETE, FW_IDC_BARS_RESET};
const int keyboard_page[] = {FW_IDC_KEY_CATEGORY_LABEL, FW_IDC_KEY_CATEGORY, FW_IDC_KEY_COMMANDS_LABEL,
                             FW_IDC_KEY_COMMANDS, FW_IDC_KEY_TABLE_LABEL, FW_IDC_KEY_TABLE,
                             FW_IDC_KEY_CURRENT_LABEL, FW_IDC_KEY_CURRENT, FW_IDC_KEY_NEW_LABEL, FW_IDC_KEY_NEW,
                             FW_IDC_KEY_ASSIGN, FW_IDC_KEY_REMOVE, FW_IDC_KEY_RESET_ALL, FW_IDC_KEY_NONE};
// In tab order: the index of a name is the page number that ShowPage takes, 0 to 2.
const char* const page_names[] = {"Commands", "Toolbars", "Keyboard"};

// Edits the string whose address comes in lparam. The pointer is kept in DWLP_USER for the later
// messages, and the string is written only on OK with a valid name, so a cancelled prompt leaves
// it as it was.
INT_PTR CALLBACK name_prompt_proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
        auto* name = reinterpret_cast<std::string*>(lparam);
        SendDlgItemMessageA(dialog, FW_IDC_TOOLBAR_NAME, EM_LIMITTEXT, FW_TOOLBAR_NAME_MAX, 0);
        SetDlgItemTextA(dialog, FW_IDC_TOOLBAR_NAME, name->c_str());
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK) {
            // One byte beyond the longest name and its terminator. EM_LIMITTEXT bounds typing but
            // not a text set by the program, so a longer preset arrives here one character too
            // long instead of passing for a full-length name.
            char text[FW_TOOLBAR_NAME_MAX + 2] = "";
            GetDlgItemTextA(dialog, FW_IDC_TOOLBAR_NAME, text, sizeof text);
            if (!fw_toolbar_name_valid(text)) {
                MessageBeep(MB_ICONWARNING);
                return TRUE;
            }
            *reinterpret_cast<std::string*>(GetWindowLongPtrA(dialog, DWLP_USER)) = text;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// Blocks until the prompt closes, so the caller's string outlives it. Cancel and a prompt that
// cannot be opened both give false.
bool ask_toolbar_name(HWND owner, std::string* name)
{
    return DialogBoxParamA(fw_app()->m_hInstance, MAKEINTRESOURCEA(FW_IDD_TOOLBAR_NAME), owner, name_prompt_proc,
                           reinterpret_cast<LPARAM>(name)) == IDOK;
}

// Messages enter at StaticProc, go on to Proc and from there to OnCommand or OnNotify, which call
// the toolbar or keyboard manager straight away; no change is held back until the dialog closes.
// The lists show copies of the managers' data, so a change to bars or keys must be followed by the
// matching Fill call.
class CustomizeDialog {
public:
    explicit CustomizeDialog(FwToolbarManager& manager)
        : manager_(manager), keyboard_(manager.Frame().FindExtension<FwKeyboardManager>())
    {
    }

    void Run()
    {
        DialogBoxParamA(fw_app()->m_hInstance, MAKEINTRESOURCEA(FW_IDD_CUSTOMIZE), manager_.Frame().m_hWnd,
                        StaticProc, reinterpret_cast<LPARAM>(this));
    }

private:
    FwToolbarManager& manager_;
    FwKeyboardManager* keyboard_;
    HWND dialog_ = nullptr;
    std::vector<FwCommandCategory> categories_;
    std::vector<FwKeyBinding> current_keys_;
    // True while FillBars rebuilds the toolbar list, so that OnNotify ignores the changes this
    // raises.
    bool filling_ = false;

    HWND Item(int id) const { return GetDlgItem(dialog_, id); }
    LRESULT Send(int id, UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) const
    {
        return SendDlgItemMessageA(dialog_, id, msg, wparam, lparam);
    }
    int Selection(int id, bool combo) const { return int(Send(id, combo ? CB_GETCURSEL : LB_GETCURSEL)); }
    LPARAM Data(int id, bool combo, int index) const
    {
        return Send(id, combo ? CB_GETITEMDATA : LB_GETITEMDATA, WPARAM(index));
    }
    void Add(int id, bool combo, const std::string& text, LPARAM data) const
    {
        int index = int(Send(id, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
        if (index >= 0)
            Send(id, combo ? CB_SETITEMDATA : LB_SETITEMDATA, WPARAM(index), data);
    }
    // The command chosen in a command list (0 when none).
    unsigned ChosenCommand(int list) const
    {
        int index = Selection(list, false);
        return index < 0 ? 0 : unsigned(Data(list, false, index));
    }
    unsigned ChosenTarget() const
    {
        int index = Selection(FW_IDC_CUST_TARGET, true);
        return index < 0 ? 0 : unsigned(Data(FW_IDC_CUST_TARGET, true, index));
    }

    void ShowPage(int page)
    {
        auto show = [this](const int* ids, size_t count, bool visible) {
            for (size_t i = 0; i < count; i++)
                ShowWindow(Item(ids[i]), visible ? SW_SHOW : SW_HIDE);
        };
        show(commands_page, std::size(commands_page), page == 0);
        show(toolbars_page, std::size(toolbars_page), page == 1);
        show(keyboard_page, std::size(keyboard_page), page == 2);
        // The loop over keyboard_page has just shown FW_IDC_KEY_NONE with the rest of the page,
        // but it belongs there only when the frame has no keyboard manager.
        if (page == 2)
            ShowWindow(Item(FW_IDC_KEY_NONE), keyboard_ ? SW_HIDE : SW_SHOW);
    }

    // The category is a row number; -1, nothing selected, leaves the list empty. LB_SETCURSEL
    // sends no LBN_SELCHANGE, so the caller must itself refresh what depends on the chosen
    // command: FillImages on the Commands page, FillCurrentKeys on the Keyboard page.
    void FillCommands(int list, int category)
    {
        Send(list, LB_RESETCONTENT);
        if (category < 0 || size_t(category) >= categories_.size())
            return;
        for (const FwCommandEntry& entry : categories_[size_t(category)].commands)
            Add(list, false, entry.text, LPARAM(entry.command));
        Send(list, LB_SETCURSEL, 0);
    }

    void FillTargets()
    {
        // Read before the reset, which loses the selection. The bar is found again by its id and
        // not by its row, since rows move up when a bar is deleted; if it is gone, row 0 is
        // chosen.
        unsigned chosen = ChosenTarget();
        Send(FW_IDC_CUST_TARGET, CB_RESETCONTENT);
        int select = 0;
        for (const FwToolbarState& state : manager_.State().bars) {
            // The count before the row is added is the row it will get: 2 for the third bar.
            if (state.id == chosen)
                select = int(Send(FW_IDC_CUST_TARGET, CB_GETCOUNT));
            Add(FW_IDC_CUST_TARGET, true, state.name, LPARAM(state.id));
        }
        Send(FW_IDC_CUST_TARGET, CB_SETCURSEL, WPARAM(select));
    }

    // User images only for commands without a picture of their own.
    void FillImages()
    {
        Send(FW_IDC_CUST_IMAGE, CB_RESETCONTENT);
        // Row 0 carries -1 for no image, and image i sits in row i + 1: "User image 2" is row 2
        // with data 1. A refill goes back to row 0.
        Add(FW_IDC_CUST_IMAGE, true, "Text only", -1);
        for (int i = 0; i < manager_.UserImageCount(); i++)
            Add(FW_IDC_CUST_IMAGE, true, "User image " + std::to_string(i + 1), i);
        Send(FW_IDC_CUST_IMAGE, CB_SETCURSEL, 0);
        // Depends on the command list, so that must be filled first. AddButton takes a disabled
        // box to mean no image.
        unsigned command = ChosenCommand(FW_IDC_CUST_COMMANDS);
        EnableWindow(Item(FW_IDC_CUST_IMAGE),
                     command && manager_.UserImageCount() > 0 && !manager_.CommandHasImage(command));
    }

    void FillBars()
    {
        HWND list = Item(FW_IDC_BARS_LIST);
        // Inserting, ticking and selecting rows raise LVN_ITEMCHANGED. Without the flag OnNotify
        // would take the ticks for the user's and call ShowToolbar in the middle of this loop over
        // the manager's bars.
        filling_ = true;
        int chosen = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        int row = 0;
        for (const FwToolbarState& state : manager_.State().bars) {
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = row++;
            item.pszText = const_cast<char*>(state.name.c_str());
            item.lParam = LPARAM(state.id);
            int index = int(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
            ListView_SetCheckState(list, index, state.visible);
        }
        // The selection is kept by row. If the last of three bars was selected and then deleted,
        // chosen is 2 and row is 2, so it becomes 1; with nothing selected, -1 becomes 0.
        chosen = std::min(std::max(chosen, 0), row - 1);
        ListView_SetItemState(list, chosen, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        filling_ = false;
        UpdateBarButtons();
    }

    unsigned ChosenBar() const
    {
        HWND list = Item(FW_IDC_BARS_LIST);
        int index = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
        if (index < 0)
            return 0;
        LVITEMA item{};
        item.mask = LVIF_PARAM;
        item.iItem = index;
        SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        return unsigned(item.lParam);
    }

    // OnCommand relies on these states: it passes the chosen bar to DeleteToolbar and ResetToolbar
    // without a test of its own. They must therefore be set again whenever the selection or the
    // set of bars changes.
    void UpdateBarButtons()
    {
        unsigned bar = ChosenBar();
        EnableWindow(Item(FW_IDC_BARS_NEW), fw_toolbar_free_user_id(manager_.State()) != 0);
        EnableWindow(Item(FW_IDC_BARS_RENAME), fw_toolbar_is_user(bar));
        EnableWindow(Item(FW_IDC_BARS_DELETE), fw_toolbar_is_user(bar));
        EnableWindow(Item(FW_IDC_BARS_RESET), bar == FW_TOOLBAR_STANDARD_ID);
    }

    void BarsChanged()
    {
        FillBars();
        FillTargets();
    }

    void NewBar()
    {
        std::string name = "Custom " + std::to_string(manager_.State().bars.size());
        if (!ask_toolbar_name(dialog_, &name))
            return;
        // SendMessageA returns only after the frame has handled the message, so the pointer into
        // the local name stays good. The result is the new bar's id, 0 for failure.
        auto id = unsigned(SendMessageA(manager_.Frame().m_hWnd, fw_create_toolbar_message(), 0,
                                        reinterpret_cast<LPARAM>(name.c_str())));
        if (id == 0)
            MessageBeep(MB_ICONWARNING);
        BarsChanged();
    }

    void RenameBar()
    {
        unsigned bar = ChosenBar();
        std::string name = manager_.ToolbarName(bar);
        if (fw_toolbar_is_user(bar) && ask_toolbar_name(dialog_, &name))
            manager_.RenameToolbar(bar, name);
        BarsChanged();
    }

    void AddButton()
    {
        unsigned command = ChosenCommand(FW_IDC_CUST_COMMANDS);
        int image_choice = Selection(FW_IDC_CUST_IMAGE, true);
        // Row 0 and a disabled box both give -1; otherwise the row's data is the image number, so
        // row 3 gives 2.
        int image = IsWindowEnabled(Item(FW_IDC_CUST_IMAGE)) && image_choice > 0
                        ? int(Data(FW_IDC_CUST_IMAGE, true, image_choice))
                        : -1;
        if (command == 0 || !manager_.InsertButton(ChosenTarget(), SIZE_MAX, {command, image}))
            MessageBeep(MB_ICONWARNING);
    }

    void RemoveButton()
    {
        unsigned command = ChosenCommand(FW_IDC_CUST_COMMANDS);
        const FwToolbarState* state = manager_.State().Find(ChosenTarget());
        if (state == nullptr)
            return;
        // Searches from the end, so of several buttons with the same command the last one goes: in
        // A, B, A, removing A takes index 2. Testing i-- > 0 lets the unsigned index reach 0
        // without wrapping and skips an empty bar.
        for (size_t i = state->items.size(); i-- > 0;) {
            if (state->items[i].command == command) {
                // Return at once: the removal changes the items this loop walks, and one press
                // takes away one button.
                manager_.RemoveButton(state->id, i);
                return;
            }
        }
        MessageBeep(MB_ICONWARNING);
    }

    unsigned ChosenTable() const
    {
        int index = Selection(FW_IDC_KEY_TABLE, true);
        return index < 0 ? 0 : unsigned(Data(FW_IDC_KEY_TABLE, true, index));
    }

    void FillTables()
    {
        Send(FW_IDC_KEY_TABLE, CB_RESETCONTENT);
        std::vector<unsigned> tables = keyboard_->Tables();
        // The first table is shown as the default. Another goes by its number unless a document
        // template with the same resource id has a non-empty string 1, which then names it; with
        // several such templates the last one wins.
        for (size_t i = 0; i < tables.size(); i++) {
            std::string name = i == 0 ? "Default" : "Table " + std::to_string(tables[i]);
            for (const auto& doc_template : fw_app()->Templates())
                if (i > 0 && doc_template->resource_id() == tables[i] && !doc_template->DocString(1).empty())
                    name = doc_template->DocString(1);
            Add(FW_IDC_KEY_TABLE, true, name, LPARAM(tables[i]));
        }
        Send(FW_IDC_KEY_TABLE, CB_SETCURSEL, 0);
    }

    // The list and current_keys_ are emptied and filled together, so row n stands for
    // current_keys_[n]. RemoveKey relies on that, so the list must not sort its rows.
    void FillCurrentKeys()
    {
        Send(FW_IDC_KEY_CURRENT, LB_RESETCONTENT);
        current_keys_.clear();
        unsigned command = ChosenCommand(FW_IDC_KEY_COMMANDS);
        if (keyboard_ == nullptr || command == 0)
            return;
        for (const FwKeyBinding& binding : keyboard_->Bindings(ChosenTable())) {
            if (binding.command != command)
                continue;
            current_keys_.push_back(binding);
            Add(FW_IDC_KEY_CURRENT, false, fw_key_name(binding.virt, binding.key), 0);
        }
    }

    void AssignKey()
    {
        auto hotkey = WORD(Send(FW_IDC_KEY_NEW, HKM_GETHOTKEY));
        unsigned command = ChosenCommand(FW_IDC_KEY_COMMANDS);
        BYTE key = LOBYTE(hotkey);
        BYTE modifiers = HIBYTE(hotkey);
        if (key == 0 || command == 0) {
            MessageBeep(MB_ICONWARNING);
            return;
        }
        FwKeyBinding binding;
        // The hot key control and accelerator tables use different bits for the modifiers, so each
        // is translated. Ctrl+Shift+K reads as 0x034B: key 0x4B and modifiers 3 (shift 1, control
        // 2), which give virt 1 | 4 | 8 = 0x0D.
        binding.virt = BYTE(FVIRTKEY | ((modifiers & HOTKEYF_SHIFT) ? FSHIFT : 0) |
                            ((modifiers & HOTKEYF_CONTROL) ? FCONTROL : 0) | ((modifiers & HOTKEYF_ALT) ? FALT : 0));
        binding.key = key;
        binding.command = command;
        keyboard_->Assign(ChosenTable(), binding);
        Send(FW_IDC_KEY_NEW, HKM_SETHOTKEY, 0);
        FillCurrentKeys();
    }

    // The row picks the binding and the table box says where to remove it. The two agree because
    // OnCommand refills the rows whenever another table is chosen.
    void RemoveKey()
    {
        int index = Selection(FW_IDC_KEY_CURRENT, false);
        if (index < 0 || size_t(index) >= current_keys_.size())
            return;
        keyboard_->Remove(ChosenTable(), current_keys_[size_t(index)].virt, current_keys_[size_t(index)].key);
        FillCurrentKeys();
    }

    void InitDialog()
    {
        // Must come first: the category lists and FillCommands read it.
        categories_ = fw_scan_menu_categories(manager_.Frame());
        HWND tabs = Item(FW_IDC_CUST_TABS);
        for (int i = 0; i < int(std::size(page_names)); i++) {
            TCITEMA tab{};
            tab.mask = TCIF_TEXT;
            tab.pszText = const_cast<char*>(page_names[i]);
            SendMessageA(tabs, TCM_INSERTITEMA, WPARAM(i), reinterpret_cast<LPARAM>(&tab));
        }
        // The tab strip sits under the pages' controls.
        SetWindowPos(tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        for (const FwCommandCategory& category : categories_) {
            // No data is stored because the row number itself is the index into categories_, so
            // neither control may sort.
            Add(FW_IDC_CUST_CATEGORIES, false, category.name, 0);
            Add(FW_IDC_KEY_CATEGORY, true, category.name, 0);
        }
        Send(FW_IDC_CUST_CATEGORIES, LB_SETCURSEL, 0);
        Send(FW_IDC_KEY_CATEGORY, CB_SETCURSEL, 0);
        FillCommands(FW_IDC_CUST_COMMANDS, 0);
        FillTargets();
        FillImages();

        HWND list = Item(FW_IDC_BARS_LIST);
        // The check boxes must be there before FillBars sets their states.
        SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
        LVCOLUMNA column{};
        column.mask = LVCF_WIDTH;
        RECT area;
        GetClientRect(list, &area);
        column.cx = area.right - GetSystemMetrics(SM_CXVSCROLL);
        SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
        FillBars();

        if (keyboard_) {
            FillCommands(FW_IDC_KEY_COMMANDS, 0);
            FillTables();
            FillCurrentKeys();
        } else {
            for (int id : keyboard_page)
                if (id != FW_IDC_KEY_NONE)
                    EnableWindow(Item(id), FALSE);
        }
        ShowPage(0);
    }

    bool OnCommand(int id, int code)
    {
        switch (id) {
        case FW_IDC_CUST_CATEGORIES:
            if (code == LBN_SELCHANGE) {
                FillCommands(FW_IDC_CUST_COMMANDS, Selection(FW_IDC_CUST_CATEGORIES, false));
                FillImages();
            }
            return true;
        case FW_IDC_CUST_COMMANDS:
            if (code == LBN_SELCHANGE)
                FillImages();
            return true;
        case FW_IDC_CUST_ADD:
            AddButton();
            return true;
        case FW_IDC_CUST_REMOVE:
            RemoveButton();
            return true;
        case FW_IDC_BARS_NEW:
            NewBar();
            return true;
        case FW_IDC_BARS_RENAME:
            RenameBar();
            return true;
        case FW_IDC_BARS_DELETE:
            manager_.DeleteToolbar(ChosenBar());
            BarsChanged();
            return true;
        case FW_IDC_BARS_RESET:
            manager_.ResetToolbar(ChosenBar());
            return true;
        case FW_IDC_KEY_CATEGORY:
            if (code == CBN_SELCHANGE && keyboard_) {
                FillCommands(FW_IDC_KEY_COMMANDS, Selection(FW_IDC_KEY_CATEGORY, true));
                FillCurrentKeys();
            }
            return true;
        case FW_IDC_KEY_COMMANDS:
        case FW_IDC_KEY_TABLE:
            // One branch serves a list box and a combo box; both codes have the value 1.
            if ((code == LBN_SELCHANGE || code == CBN_SELCHANGE) && keyboard_)
                FillCurrentKeys();
            return true;
        case FW_IDC_KEY_ASSIGN:
            if (keyboard_)
                AssignKey();
            return true;
        case FW_IDC_KEY_REMOVE:
            if (keyboard_)
                RemoveKey();
            return true;
        case FW_IDC_KEY_RESET_ALL:
            if (keyboard_) {
                keyboard_->ResetAll();
                FillCurrentKeys();
            }
            return true;
        // Changes were made as they were asked for, so nothing is left to apply or undo. Both
        // buttons just close the dialog, and Run ignores the result.
        case IDCANCEL:
        case IDOK:
            EndDialog(dialog_, IDCANCEL);
            return true;
        }
        return false;
    }

    bool OnNotify(NMHDR* header)
    {
        if (header->idFrom == FW_IDC_CUST_TABS && header->code == TCN_SELCHANGE) {
            ShowPage(int(SendMessageA(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
            return true;
        }
        if (header->idFrom == FW_IDC_BARS_LIST && header->code == LVN_ITEMCHANGED && !filling_) {
            auto* change = reinterpret_cast<NMLISTVIEW*>(header);
            // LVN_ITEMCHANGED also comes for selection and focus. The check box is kept in the
            // state image bits, so only a difference there means that a tick was changed.
            if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK)) {
                LVITEMA item{};
                item.mask = LVIF_PARAM;
                item.iItem = change->iItem;
                SendMessageA(header->hwndFrom, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
                // The state image index is in bits 12 to 15, 1 for unticked and 2 for ticked:
                // 0x2000 gives true, 0x1000 false.
                bool checked = ((change->uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2;
                manager_.ShowToolbar(unsigned(item.lParam), checked);
            }
            UpdateBarButtons();
            return true;
        }
        return false;
    }

    INT_PTR Proc(UINT msg, WPARAM wparam, LPARAM lparam)
    {
        switch (msg) {
        case WM_INITDIALOG:
            InitDialog();
            return TRUE;
        case WM_COMMAND:
            return OnCommand(LOWORD(wparam), HIWORD(wparam));
        case WM_NOTIFY:
            return OnNotify(reinterpret_cast<NMHDR*>(lparam));
        }
        return FALSE;
    }

    static INT_PTR CALLBACK StaticProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
    {
        if (msg == WM_INITDIALOG) {
            SetWindowLongPtrA(window, DWLP_USER, lparam);
            reinterpret_cast<CustomizeDialog*>(lparam)->dialog_ = window;
        }
        // Messages that come before WM_INITDIALOG, such as WM_SETFONT, find no pointer here and
        // are left to the default handling.
        auto* self = reinterpret_cast<CustomizeDialog*>(GetWindowLongPtrA(window, DWLP_USER));
        if (self == nullptr)
            return FALSE;
        // A failed allocation is stopped here rather than unwinding through the Windows code that
        // called this procedure; the dialog stays open.
        try {
            return self->Proc(msg, wparam, lparam);
        } catch (const std::bad_alloc&) {
            MessageBoxA(window, "Out of memory!", fw_app()->m_appName.c_str(), MB_ICONERROR);
        }
        return FALSE;
    }
};

}  // namespace

// Returns once the user has closed the dialog, so the object can live on the stack.
void FwToolbarManager::ShowCustomizeDialog()
{
    CustomizeDialog dialog(*this);
    dialog.Run();
}
