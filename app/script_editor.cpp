/*
 * Lets the user edit a script, save it, register it and run it. The text lives in the edit box, in
 * m_scriptText and in file_text_, which holds the bytes last loaded or written. The box's modify
 * flag decides which one counts: Modified() reads it, MarkSaved() clears it, and TextToWrite()
 * picks the box or file_text_ by it. OK writes the file first, then registers it, and closes the
 * window only when both succeed.
 */
#include "app/script_editor.h"

#include "app/file_view.h"
#include "app/orvick_app.h"
#include "app/script_file.h"
#include "foundation/config/registry_store.h"
#include "resources/resource.h"

namespace {

// Each description and pattern ends in a null character, and the literal's own terminator closes
// the list.
const char file_filter[] = "All Files (*.*)\0*.*\0";

}  // namespace

CAboutDlg::CAboutDlg(const std::string& text, const std::string& path)
    : FwDialog(IDD_SCRIPT_EDITOR, fw_main_window()), m_scriptText(text), m_filePath(path), file_text_(text)
{
    OnNotify(IDC_SCRIPT_OK, BN_CLICKED, [this] { OnOkClicked(); });
    OnNotify(IDC_SCRIPT_SAVE_AS, BN_CLICKED, [this] { OnSaveScriptAs(); });
    OnNotify(IDC_SCRIPT_CANCEL, BN_CLICKED, [this] { OnCancelClicked(); });
    OnNotify(IDC_SCRIPT_OPEN, BN_CLICKED, [this] { OnOpenScript(); });
    OnNotify(IDC_SCRIPT_RUN, BN_CLICKED, [this] { OnRunClicked(); });
}

void CAboutDlg::DoDataExchange(FwDataExchange& dx)
{
    dx.Text(IDC_SCRIPT_TEXT, m_scriptText);
    dx.Text(IDC_SCRIPT_PATH, m_filePath);
}

BOOL CAboutDlg::OnInitDialog()
{
    SendDlgItemMessageA(m_hWnd, IDC_SCRIPT_TEXT, EM_SETLIMITTEXT, SCRIPT_FILE_MAX, 0);
    FwDialog::OnInitDialog();
    // The flag starts clear, so that from here on it stands for the user's edits alone.
    SendDlgItemMessageA(m_hWnd, IDC_SCRIPT_TEXT, EM_SETMODIFY, FALSE, 0);
    SetWindowTextA(m_hWnd, "Script Editor");
    return TRUE;
}

bool CAboutDlg::Modified() const
{
    return SendDlgItemMessageA(m_hWnd, IDC_SCRIPT_TEXT, EM_GETMODIFY, 0, 0) != 0;
}

void CAboutDlg::MarkSaved(const std::string& text)
{
    file_text_ = text;
    SendDlgItemMessageA(m_hWnd, IDC_SCRIPT_TEXT, EM_SETMODIFY, FALSE, 0);
}

std::string CAboutDlg::TextToWrite()
{
    // The path box is disabled: only the editor's own steps change it.
    std::string path = m_filePath;
    UpdateData(true);
    // UpdateData has just overwritten m_filePath from its box; the value held before the call
    // wins.
    m_filePath = path;
    if (!Modified())
        m_scriptText = file_text_;
    return m_scriptText;
}

bool CAboutDlg::WriteOrReport()
{
    std::string text = TextToWrite();
    if (!WriteScriptText(m_filePath, text)) {
        fw_message_box(("The script could not be written to \"" + m_filePath + "\".").c_str(),
                       MB_OK | MB_ICONERROR);
        return false;
    }
    // Reached only after a successful write: a failed one leaves the edits marked as unsaved, and
    // Cancel still asks about them.
    MarkSaved(text);
    return true;
}

bool CAboutDlg::Register()
{
    // The name is empty when the path is empty or ends in a backslash.
    std::string name = script_name_from_path(m_filePath);
    if (name.empty()) {
        fw_message_box("You need to provide valid values for file name!!");
        return false;
    }
    store_script_save(name.c_str(), m_filePath.c_str());
    build_script_list(&g_application.m_scriptList);
    if (CFileView* tree = file_view_of_frame())
        tree->FillSessionTree();
    return true;
}

void CAboutDlg::OnOpenScript()
{
    if (Modified() && fw_message_box("Discard the changes to this script and open another file?",
                                     MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    std::string chosen;
    if (!fw_choose_open_file(file_filter, nullptr, false, &chosen))
        return;
    std::string text = ReadScriptText(chosen);
    // A failed read leaves the text empty and ends here too, with the current path and text
    // untouched. A 2-byte file is ignored, a 3-byte one loads.
    if (text.size() <= 2)
        return;
    m_filePath = chosen;
    m_scriptText = text;
    UpdateData(false);
    MarkSaved(text);
}

void CAboutDlg::OnSaveScriptAs()
{
    std::string path;
    if (!fw_choose_save_file(file_filter, "txt", m_hWnd, &path))
        return;
    m_filePath = path;
    // Only the path box is set: UpdateData(false) would also refill the text box from m_scriptText
    // and lose edits not yet read from it.
    SetDlgItemTextA(m_hWnd, IDC_SCRIPT_PATH, m_filePath.c_str());
    if (m_filePath.size() > 2)
        WriteOrReport();
}

void CAboutDlg::OnOkClicked()
{
    // A script that was never opened or saved has nowhere to go yet.
    if (m_filePath.size() < 3)
        return;
    OnOK();
}

void CAboutDlg::OnOK()
{
    if (m_filePath.empty()) {
        fw_message_box("You need to provide valid values for file name!!");
        return;
    }
    if (!WriteOrReport() || !Register())
        return;
    EndDialog(IDOK);
}

void CAboutDlg::OnCancelClicked() { OnCancel(); }

void CAboutDlg::OnCancel()
{
    if (Modified() && fw_message_box("Discard the changes to this script?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    EndDialog(IDCANCEL);
}

void CAboutDlg::OnRunClicked()
{
    // Runs the current text without writing it; the modify flag is left alone, so Cancel still
    // asks about unsaved edits.
    std::string text = TextToWrite();
    g_application.RunScript(text);
}

std::string CAboutDlg::ReadScriptText(const std::string& path)
{
    std::string text;
    read_script_text(path, &text);
    return text;
}

bool CAboutDlg::WriteScriptText(const std::string& path, const std::string& text)
{
    return write_script_text(path, text);
}

void open_script_editor(const std::string& text, const std::string& path)
{
    auto* editor = new CAboutDlg(text, path);
    // A failed creation frees the editor here; otherwise it outlives this call.
    if (!editor->Create()) {
        delete editor;
        fw_message_box("Dialog box could not be created!");
    }
}

CAboutDlg1::CAboutDlg1() : FwDialog(IDD_ABOUTBOX, fw_main_window()) {}
