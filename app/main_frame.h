// The program's main window: session tabs, menus, toolbar, status bar, the
// docked pane of saved sessions and scripts, and the choice of look.
#pragma once

#include "framework/framework.h"

class FwToolbarManager;

class COrvickDoc;

class CMainFrame : public FwMdiFrame {
public:
    CMainFrame();
    ~CMainFrame() override;

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnClose() override;

    // The frame, then a customize button on each user toolbar that exists.
    bool LoadFrame(unsigned resource_id, DWORD style);
    int OnCreate();
    void OnCustomizeToolbars();
    // The manager makes the bar; the frame gives it its customize button.
    LRESULT OnCreateUserToolbar(WPARAM wparam, LPARAM lparam);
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
    FwToolbarManager* m_toolbars = nullptr;
    // Posts a session command to the active session's window.
    void PostSessionCommand(unsigned command);
};

// The colours a look gives the frame; looks without a table entry of their
// own (the Office 2007 family's other values) keep the current colours.
bool look_colours(unsigned look, FwLookColours* colours);
