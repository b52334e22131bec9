// The program's main window: session tabs, menus, toolbar, status bar, the
// docked pane of saved sessions and scripts, and the choice of look.
#pragma once

#include "framework/framework.h"

class COrvickDoc;

class CMainFrame : public FwMdiFrame {
public:
    CMainFrame();
    ~CMainFrame() override;

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnClose() override;

    int OnCreate();
    void OnChooseLook(unsigned look);
    void OnChangeSessionSettings();
    void OnResetSessionScreen();
    void OnReloadSession();
    void OnDuplicateSession();
    void OnNewConnection();
    void OnRunScriptFile();
    void OnViewHelp();
    void OnContextMenu(POINT screen_point);
    static std::string ReadScriptFile(const char* path);

private:
    // Posts a session command to the active session's window.
    void PostSessionCommand(unsigned command);
};

// The colours a look gives the frame; looks without a table entry of their
// own (the Office 2007 family's other values) keep the current colours.
bool look_colours(unsigned look, FwLookColours* colours);
