/*
 * Adds a command to the "Window" menus and runs a modal dialog listing the frame's child windows
 * by title. Filling the list box also stores the child pointers in row order, so that a row number
 * leads back to its child. Before a stored pointer is used it is looked up among the frame's
 * current children, as a child may have gone since the list was filled.
 */
#include "framework/window_manager.h"

#include <vector>

#include "framework/framework.h"
#include "framework/window_manager_ids.h"

namespace {

// The pop-up of `menu` titled "Window" (its mnemonic aside), or null.
HMENU window_popup(HMENU menu)
{
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; i++) {
        char text[64] = "";
        GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
        std::string plain;
        // Dropping each '&' makes "&Window" and "Window" compare equal, wherever the mnemonic
        // stands.
        for (const char* c = text; *c; c++)
            if (*c != '&')
                plain += *c;
        HMENU popup = GetSubMenu(menu, i);
        if (popup && plain == "Window")
            return popup;
    }
    return nullptr;
}

void add_item(HMENU menu, unsigned command, const std::string& text)
{
    HMENU popup = menu ? window_popup(menu) : nullptr;
    // GetMenuState returns -1 for a command the pop-up lacks, so enabling twice adds no second
    // item.
    if (popup == nullptr || GetMenuState(popup, command, MF_BYCOMMAND) != UINT(-1))
        return;
    AppendMenuA(popup, MF_STRING, command, text.c_str());
}

class WindowsDialog : public FwDialog {
public:
    explicit WindowsDialog(FwMdiFrame& frame) : FwDialog(FW_IDD_WINDOWS, frame.m_hWnd), frame_(frame)
    {
        OnNotify(FW_IDC_WINDOWS_ACTIVATE, BN_CLICKED, [this] { ActivateSelection(); });
        OnNotify(FW_IDC_WINDOWS_CLOSE, BN_CLICKED, [this] { CloseSelection(); });
        OnNotify(FW_IDC_WINDOWS_LIST, LBN_DBLCLK, [this] { ActivateSelection(); });
    }

    BOOL OnInitDialog() override
    {
        FwDialog::OnInitDialog();
        Fill();
        return TRUE;
    }

    void OnOK() override { ActivateSelection(); }

private:
    FwMdiFrame& frame_;
    std::vector<FwMdiChild*> listed_;

    HWND List() const { return GetDlgItem(m_hWnd, FW_IDC_WINDOWS_LIST); }

    void Fill()
    {
        HWND list = List();
        SendMessageA(list, LB_RESETCONTENT, 0, 0);
        listed_ = frame_.Children();
        FwMdiChild* active = frame_.MDIGetActive();
        for (size_t i = 0; i < listed_.size(); i++) {
            char title[256] = "";
            GetWindowTextA(listed_[i]->m_hWnd, title, sizeof title);
            // Row i must stand for listed_[i], so the list box must not sort: with LBS_SORT,
            // LB_ADDSTRING would place rows by title.
            SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(title));
            if (listed_[i] == active)
                SendMessageA(list, LB_SETSEL, TRUE, LPARAM(i));
        }
        bool any = !listed_.empty();
        EnableWindow(GetDlgItem(m_hWnd, FW_IDC_WINDOWS_ACTIVATE), any);
        EnableWindow(GetDlgItem(m_hWnd, FW_IDC_WINDOWS_CLOSE), any);
    }

    // The tabs chosen in the list that are still open.
    std::vector<FwMdiChild*> Selection() const
    {
        std::vector<FwMdiChild*> chosen;
        std::vector<FwMdiChild*> open = frame_.Children();
        HWND list = List();
        for (size_t i = 0; i < listed_.size(); i++) {
            // LB_GETSEL is positive for a selected row, 0 for an unselected one and -1 on error;
            // the last two are both skipped.
            if (SendMessageA(list, LB_GETSEL, WPARAM(i), 0) <= 0)
                continue;
            for (FwMdiChild* child : open)
                if (child == listed_[i])
                    chosen.push_back(child);
        }
        return chosen;
    }

    void ActivateSelection()
    {
        std::vector<FwMdiChild*> chosen = Selection();
        // With several rows chosen, the topmost one wins; with none, the dialog still ends with
        // IDOK.
        if (!chosen.empty())
            SendMessageA(frame_.m_hWndMDIClient, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(chosen.front()->m_hWnd), 0);
        EndDialog(IDOK);
    }

    void CloseSelection()
    {
        // Through each tab's own close, so that its session ends as it does
        // when the tab is closed by hand.
        for (FwMdiChild* child : Selection()) {
            // Asked anew for each child, because closing one may take others with it: if closing A
            // also removes B, B is no longer found and not touched. The local copy keeps the loop
            // valid while Close() changes the frame's children.
            std::vector<FwMdiChild*> open = frame_.Children();
            for (FwMdiChild* still : open)
                if (still == child)
                    child->Close();
        }
        // Rebuilds rows and pointers together, so that the indexes match again; a child that
        // stayed open is listed again.
        Fill();
    }
};

}  // namespace

void fw_window_manager_enable(FwMdiFrame& frame, unsigned command, const std::string& text)
{
    add_item(frame.FrameMenu(), command, text);
    // A template with a null menu, or one without the pop-up, is passed over in add_item.
    for (const auto& doc_template : fw_app()->Templates())
        add_item(doc_template->menu(), command, text);
}

void fw_window_manager_show(FwMdiFrame& frame)
{
    WindowsDialog dialog(frame);
    dialog.DoModal();
}
