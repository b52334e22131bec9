/*
 * Runs the New Connection dialog, which ends with either a typed connection or a saved session
 * chosen by name. The two connect handlers leave their result in the members, and
 * m_selectedSession tells the outcomes apart: it is empty after a typed connection and holds the
 * name after a saved one. Fields() then copies the members for the code that builds the command
 * line. UpdateData moves values between controls and members through DoDataExchange, so handlers
 * read the controls before they use or write back a member.
 */
#include "app/new_connection_dlg.h"

#include "foundation/config/registry_store.h"
#include "resources/resource.h"

namespace {

// The saved-session list's first entry: a prompt, not a session.
const char select_session_placeholder[] = "Select Session";

std::string combo_text(HWND dialog, int id)
{
    HWND combo = GetDlgItem(dialog, id);
    int index = int(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    if (index == CB_ERR) {
        FwDialogControls controls(dialog);
        return controls.GetText(id);
    }
    int length = int(SendMessageA(combo, CB_GETLBTEXTLEN, WPARAM(index), 0));
    if (length <= 0)
        return std::string();
    // CB_GETLBTEXTLEN does not count the terminating null that CB_GETLBTEXT writes, so the buffer
    // has one byte more; the resize below drops it again.
    std::string text(size_t(length) + 1, '\0');
    SendMessageA(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(strnlen(text.c_str(), text.size()));
    return text;
}

}  // namespace

New_Connection_dlg::New_Connection_dlg(const saved_name_list* sessions, HWND parent)
    : FwDialog(IDD_NEW_CONNECTION, parent), sessions_(sessions)
{
    OnNotify(IDC_PROTOCOL, CBN_SELCHANGE, [this] { OnProtocolChanged(); });
    OnNotify(IDC_HOST, EN_CHANGE, [this] { OnHostChanged(); });
    OnNotify(IDOK, BN_CLICKED, [this] { OnConnectClicked(); });
    OnNotify(IDC_SAVE_PASSWORD, BN_CLICKED, [] {});
    OnNotify(IDC_CONNECT_SELECTED, BN_CLICKED, [this] { OnConnectSelectedSession(); });
}

// Wiping here too means the password does not outlive the dialog when the caller never calls
// ForgetPassword.
New_Connection_dlg::~New_Connection_dlg() { ForgetPassword(); }

void New_Connection_dlg::ForgetPassword() { fw_wipe_string(m_password); }

void New_Connection_dlg::DoDataExchange(FwDataExchange& dx)
{
    dx.Text(IDC_HOST, m_host);
    dx.Text(IDC_PORT, m_port);
    dx.Text(IDC_USERNAME, m_userName);
    dx.Text(IDC_SAVE_AS, m_saveAs);
    dx.Check(IDC_SAVE_PASSWORD, m_savePassword);
    dx.SecretText(IDC_PASSWORD, m_password);
}

BOOL New_Connection_dlg::OnInitDialog()
{
    FwDialog::OnInitDialog();
    HWND protocols = GetDlgItem(m_hWnd, IDC_PROTOCOL);
    int32_t count;
    const new_connection_protocol* table = new_connection_protocols(&count);
    for (int32_t i = 0; i < count; i++)
        SendMessageA(protocols, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(table[i].list_text));
    // CB_SETCURSEL sends no CBN_SELCHANGE, so OnProtocolChanged does not run here and the port
    // keeps the value the member brought in; its initial "22" suits the first row, ssh2.
    SendMessageA(protocols, CB_SETCURSEL, 0, 0);
    m_selectedSession.clear();
    HWND saved = GetDlgItem(m_hWnd, IDC_SAVED_SESSIONS);
    SendMessageA(saved, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(select_session_placeholder));
    if (sessions_) {
        // Entry 0 of the names is not offered as a session, so this loop and the check in
        // OnConnectSelectedSession both start at 1.
        for (int32_t i = 1; i < sessions_->count; i++)
            SendMessageA(saved, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(sessions_->names[i]));
    }
    return TRUE;
}

// The list position doubles as the index into the protocol table, so the box must keep the table's
// order. Typed text that matches no row gives -1.
int32_t New_Connection_dlg::CurrentProtocolIndex() const
{
    int index = int(SendDlgItemMessageA(m_hWnd, IDC_PROTOCOL, CB_GETCURSEL, 0, 0));
    if (index != CB_ERR)
        return index;
    // Typed into the list's edit field rather than chosen.
    return new_connection_protocol_index(combo_text(m_hWnd, IDC_PROTOCOL));
}

void New_Connection_dlg::OnProtocolChanged()
{
    // Reads every box first, because the UpdateData(false) below writes all of them back and would
    // otherwise undo what the user has typed. Choosing telnet sets the port to "23"; raw empties
    // it.
    UpdateData(true);
    int32_t count;
    const new_connection_protocol* table = new_connection_protocols(&count);
    int32_t index = CurrentProtocolIndex();
    if (index >= 0 && index < count)
        m_port = table[index].default_port;
    UpdateData(false);
}

// Only "Save AS" is written: writing the other boxes back while the user
// types in the host box is what the exchange must never make move its caret.
void New_Connection_dlg::OnHostChanged()
{
    UpdateData(true);
    // Each edit of the host replaces the save name, including one the user typed there earlier.
    m_saveAs = m_host;
    FwDialogControls controls(m_hWnd);
    FwDataExchange dx(controls, false);
    dx.Text(IDC_SAVE_AS, m_saveAs);
}

void New_Connection_dlg::OnConnectClicked()
{
    UpdateData(true);
    UpdateData(false);
    m_protocolIndex = CurrentProtocolIndex();
    // A name left here would win over the typed host when the command line is built.
    m_selectedSession.clear();
    OnOK();
}

void New_Connection_dlg::OnConnectSelectedSession()
{
    UpdateData(true);
    UpdateData(false);
    std::string name = combo_text(m_hWnd, IDC_SAVED_SESSIONS);
    // Only a saved session can be opened by name: not the placeholder, and
    // not a name typed into the list that no saved session has.
    bool known = false;
    if (sessions_) {
        for (int32_t i = 1; i < sessions_->count && !known; i++)
            known = name == sessions_->names[i];
    }
    if (!known) {
        MessageBeep(MB_ICONWARNING);
        SetFocus(GetDlgItem(m_hWnd, IDC_SAVED_SESSIONS));
        return;
    }
    m_selectedSession = name;
    EndDialog(IDOK);
}

new_connection_fields New_Connection_dlg::Fields() const
{
    new_connection_fields fields;
    fields.selected_session = m_selectedSession;
    fields.protocol_index = m_protocolIndex;
    fields.host = m_host;
    fields.port = m_port;
    fields.user_name = m_userName;
    fields.save_as = m_saveAs;
    return fields;
}
