// The application object and the process start-up.
#pragma once

#include <functional>
#include <string>

#include "app/script_object_win32.h"
#include "foundation/config/registry_store.h"
#include "framework/framework.h"
#include "framework/recent_files.h"

class COrvickApp : public FwApp {
public:
    COrvickApp();
    ~COrvickApp() override;

    // The automation object scripts see as "MyObject".
    MyScriptObject m_script{MyScriptObject::kind::application};
    std::string m_version = "1.2";
    int m_appLook = 0;
    bool m_hiColorIcons = true;
    saved_name_list m_sessionList{};
    saved_name_list m_scriptList{};
    int m_nextSessionId = 1;
    // The last files opened, newest first.
    FwRecentFileList m_recentFiles{4};
    // Where the online help lives (a setting; the page is "/tolvanehelp").
    std::string m_helpSite = "https://help.tolvane.invalid";

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // A session's drawing is a repaint: it changes no command's state.
    bool IsIdleMessage(const MSG& msg) const override;
    // Registers the pop-up menus with the context-menu manager.
    void PreLoadState();

    // A new, idle session tab, made the active one.
    void OnNewSession();
    void OnShowAbout();
    // A session tab named after a file; nothing is read from it.
    void OpenDocumentFile(const char* path);

    // Runs a script to its end on this thread. The script host installs the
    // runner; without one nothing runs.
    std::function<void(const std::string& text)> m_scriptRunner;
    void RunScript(const std::string& text);
    // Nothing for a success code; for a failure, shows "Error: 0x%08lx (%s)"
    // with the code and the step and returns false: the run is abandoned,
    // the program goes on.
    bool CheckScriptHostStep(HRESULT result, const char* step);
    // Starts the update check (update_check_win32.h); `local_path` is where
    // the version file goes. The check runs in the background, so this
    // returns 0 at once.
    int RunUpdater(const char* version_address, const char* program_address, const char* local_path);

private:
    void ProcessCommandLine();
    void RegisterShellFileTypes();
    void CheckForUpdate();
};

extern COrvickApp g_application;
