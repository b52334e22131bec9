// The script editor (a modeless window per script: write or load a
// VBScript program, save it, register it in the saved-script list and run
// it) and the About box.
#pragma once

#include <string>

#include "framework/framework.h"

class CAboutDlg : public FwDialog {
public:
    CAboutDlg(const std::string& text, const std::string& path);

    std::string m_scriptText;
    std::string m_filePath;

    BOOL OnInitDialog() override;
    void DoDataExchange(FwDataExchange& dx) override;
    // The keyboard's OK takes the OK button's way: nothing typed is lost.
    void OnOK() override;
    void OnCancel() override;

    void OnOkClicked();
    void OnSaveScriptAs();
    void OnCancelClicked();
    void OnOpenScript();
    void OnRunClicked();

    static std::string ReadScriptText(const std::string& path);
    static bool WriteScriptText(const std::string& path, const std::string& text);

private:
    // The bytes last read from or written to the file; what is written
    // again while the user has not changed the text, so that an unchanged
    // script keeps every byte.
    std::string file_text_;

    bool Modified() const;
    void MarkSaved(const std::string& text);
    // The text to write: the file's own bytes while unchanged, else the box.
    std::string TextToWrite();
    // Writes the text to m_filePath; reports a failure and returns false.
    bool WriteOrReport();
    // Records the script under its file name and refreshes the tree.
    bool Register();
};

// Opens a script editor over the main window with the text and the path.
void open_script_editor(const std::string& text, const std::string& path);

// The About box.
class CAboutDlg1 : public FwDialog {
public:
    CAboutDlg1();
};
