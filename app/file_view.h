// The docked pane of saved sessions and scripts ("Devices List"): one tree
// with a small toolbar, its pop-up menus by kind of item, and the commands
// that connect, edit and remove sessions and make, add, edit, run and
// delete scripts.
#pragma once

#include <string>
#include <vector>

#include "app/file_view_tree.h"
#include "framework/framework.h"

// The tree control of the pane, subclassed so that its tooltips stay above
// the pane's other windows.
struct CViewTree {
    static bool Attach(HWND tree);
};

class CFileView : public FwWnd {
public:
    CFileView();

    // Made as the one child of the frame's pane client window.
    bool Create(HWND pane_client);
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void CommandChain(std::vector<FwCommandTarget*>& chain) override;
    void PostNcDestroy() override { delete this; }

    void FillSessionTree();
    void AdjustLayout();
    void ApplyVisualStyle();
    static std::string ReadTextFile(const std::string& path);

    void OnNewConnection();
    void OnConnectSession();
    void OnEditSessionSettings();
    void OnRemoveSession();
    void OnNewScript();
    void OnDeleteScript();
    void OnAddExistingScript();
    void OnRunScript();
    void OnEditScript();

    HWND TreeWindow() const { return m_wndFileView; }

private:
    HWND m_wndFileView = nullptr;  // the tree, child 4
    HIMAGELIST m_FileViewImages = nullptr;
    HWND m_wndToolBar = nullptr;
    // The store's key, watched for names that come or go.
    HKEY m_storeKey = nullptr;
    HANDLE m_storeChanged = nullptr;
    // What each tree item is, by the item's handle.
    std::vector<std::pair<HTREEITEM, file_view_item_kind>> kinds_;

    int OnCreate();
    void WatchStore();
    void OnStoreWatchTimer();
    void OnContextMenu(HWND window, POINT point);
    void OnPaint();
    bool OnNotify(const NMHDR* header, LPARAM lparam, LRESULT* result);
    // The selected item's whole text and its kind; false (after the
    // message) when nothing is selected.
    bool SelectedName(std::string* name, file_view_item_kind* kind) const;
    file_view_item_kind KindOf(HTREEITEM item) const;
    std::string ItemText(HTREEITEM at) const;
    // The selected name when the selected item is of that kind (the
    // commands of one kind's menu act on items of that kind only).
    bool SelectedOfKind(file_view_item_kind want, std::string* name) const;
    // The session document a connection goes to: the active one when it is
    // idle, else a new tab.
    class COrvickDoc* IdleOrNewDocument();
    // The registered path of the selected script; false when there is none.
    bool SelectedScriptPath(std::string* name, std::string* path) const;
};

// The frame's tree pane, once made.
CFileView* file_view_of_frame();
