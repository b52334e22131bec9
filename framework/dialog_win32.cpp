// Modal dialogs from resource templates, with value exchange.
#include "framework/framework.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// The modeless dialogs now open, which take their own keys.
std::vector<HWND>& modeless_dialogs()
{
    static std::vector<HWND> open;
    return open;
}

}  // namespace

bool fw_modeless_dialog_message(MSG* msg)
{
    // Only the dialog that owns the window gets the message, and the loop ends with that call: a
    // key such as Esc can close the dialog, which takes it out of the list being walked.
    for (HWND dialog : modeless_dialogs())
        if (msg->hwnd == dialog || IsChild(dialog, msg->hwnd))
            return IsDialogMessageA(dialog, msg) != FALSE;
    return false;
}

std::string FwDialogControls::GetText(int id)
{
    HWND control = GetDlgItem(dialog_, id);
    if (control == nullptr)
        return std::string();
    int length = GetWindowTextLengthA(control);
    // One byte more for the terminator that GetWindowTextA writes. The string is then cut to what
    // was copied: "abc" goes from 4 bytes to 3, and a failed read gives an empty string.
    std::string text(size_t(length) + 1, '\0');
    int got = GetWindowTextA(control, text.data(), length + 1);
    text.resize(size_t(got > 0 ? got : 0));
    return text;
}

void FwDialogControls::SetText(int id, const std::string& text) { SetDlgItemTextA(dialog_, id, text.c_str()); }

int FwDialogControls::GetCheck(int id) { return int(IsDlgButtonChecked(dialog_, id)); }

void FwDialogControls::SetCheck(int id, int state) { CheckDlgButton(dialog_, id, UINT(state)); }

INT_PTR FwDialog::DoModal()
{
    HINSTANCE instance = fw_app() ? fw_app()->m_hInstance : GetModuleHandleA(nullptr);
    HWND owner = parent_ ? parent_ : fw_main_window();
    return DialogBoxParamA(instance, MAKEINTRESOURCEA(template_id_), owner, StaticProc,
                           reinterpret_cast<LPARAM>(this));
}

bool FwDialog::Create(bool activate)
{
    HINSTANCE instance = fw_app() ? fw_app()->m_hInstance : GetModuleHandleA(nullptr);
    HWND owner = parent_ ? parent_ : fw_main_window();
    // Set before the window exists, since EndDialog and StaticProc go by it from the first message
    // on. From here the object must be one made with new, because StaticProc deletes it when the
    // window goes.
    modeless_ = true;
    HWND window = CreateDialogParamA(instance, MAKEINTRESOURCEA(template_id_), owner, StaticProc,
                                     reinterpret_cast<LPARAM>(this));
    if (window == nullptr)
        return false;
    modeless_dialogs().push_back(window);
    ShowWindow(window, activate ? SW_SHOW : SW_SHOWNOACTIVATE);
    return true;
}

bool FwDialog::UpdateData(bool save)
{
    if (m_hWnd == nullptr)
        return false;
    FwDialogControls controls(m_hWnd);
    FwDataExchange dx(controls, save);
    // Writing the controls raises their change notifications; the handlers
    // must not read half-written controls back.
    bool was_initialising = initialising_;
    initialising_ = true;
    DoDataExchange(dx);
    // Puts the flag back rather than clearing it: OnInitDialog calls this while DialogProc holds
    // it true, and clearing it would let handlers run during the rest of the initialisation.
    initialising_ = was_initialising;
    return true;
}

// For a modeless dialog DestroyWindow brings WM_NCDESTROY to StaticProc, which deletes this object
// before the call returns, so no member may be touched afterwards. The result is then dropped.
void FwDialog::EndDialog(INT_PTR result)
{
    if (m_hWnd == nullptr)
        return;
    if (modeless_)
        DestroyWindow(m_hWnd);
    else
        ::EndDialog(m_hWnd, result);
}

BOOL FwDialog::OnInitDialog()
{
    UpdateData(false);
    return TRUE;
}

void FwDialog::OnOK()
{
    if (UpdateData(true))
        EndDialog(IDOK);
}

void FwDialog::OnCancel() { EndDialog(IDCANCEL); }

void FwDialog::OnNotify(int control, int code, std::function<void()> handler)
{
    notifications_.push_back({control, code, std::move(handler)});
}

INT_PTR CALLBACK FwDialog::StaticProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    FwDialog* self;
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<FwDialog*>(lparam);
        SetWindowLongPtrA(window, DWLP_USER, lparam);
        self->m_hWnd = window;
    } else {
        self = reinterpret_cast<FwDialog*>(GetWindowLongPtrA(window, DWLP_USER));
    }
    if (self == nullptr)
        return FALSE;
    try {
        INT_PTR result = self->DialogProc(msg, wparam, lparam);
        // The last message a window gets. A modal dialog only loses its handle, after which
        // UpdateData and EndDialog do nothing; a modeless one also leaves the list and is deleted.
        if (msg == WM_NCDESTROY) {
            self->m_hWnd = nullptr;
            if (self->modeless_) {
                auto& open = modeless_dialogs();
                open.erase(std::remove(open.begin(), open.end(), window), open.end());
                SetWindowLongPtrA(window, DWLP_USER, 0);
                delete self;
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        MessageBoxA(window, "Out of memory!", fw_app() ? fw_app()->m_appName.c_str() : "", MB_ICONERROR);
    } catch (...) {
    }
    return FALSE;
}

INT_PTR FwDialog::DialogProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_INITDIALOG: {
        initialising_ = true;
        BOOL focus_default = OnInitDialog();
        initialising_ = false;
        return focus_default;
    }
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        int code = HIWORD(wparam);
        // Registered handlers come before OnOK and OnCancel, so one for IDOK with BN_CLICKED
        // replaces the default. Of two for the same control and code, the first registered wins.
        for (Notification& n : notifications_) {
            if (n.control == id && n.code == code) {
                if (!initialising_) {
                    // A copy is run because the handler may close a modeless dialog, which deletes
                    // this object and notifications_ with it.
                    auto handler = n.handler;
                    handler();
                }
                return TRUE;
            }
        }
        if (code == BN_CLICKED && id == IDOK) {
            OnOK();
            return TRUE;
        }
        if (code == BN_CLICKED && id == IDCANCEL) {
            OnCancel();
            return TRUE;
        }
        // lparam is 0 for menu and accelerator commands and holds the control's window otherwise,
        // so a control's notification is not routed as a command.
        if (lparam == 0 && RouteCommand(unsigned(id)))
            return TRUE;
        return FALSE;
    }
    }
    return FALSE;
}
