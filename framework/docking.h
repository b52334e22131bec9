// Docked panes of the main frame: docked on a side with a splitter, floating
// in a frame of their own, hidden, or pinned away to an auto-hide strip;
// dragged with smart-docking markers. The layout persists in the profile.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "framework/docking_layout.h"
#include "framework/frame_extension.h"

class FwMdiFrame;

// What a new pane is made with.
struct FwPaneOptions {
    std::string caption;
    unsigned id = 0;
    // Width when docked left or right, height when docked top or bottom.
    int size = 200;
    HICON icon = nullptr;  // small icon of the caption and the auto-hide tab
};

// Where a pane is; also what the profile keeps of it.
struct FwPaneLayout {
    FwDockSide side = FwDockSide::left;  // floating: the side it docks back to
    int size = 200;
    bool floating = false;
    RECT float_rect{};  // screen coordinates; empty until first floated
    bool visible = true;
    bool auto_hidden = false;
};

class FwDockingManager : public FwFrameExtension {
public:
    // The panes the frame has, in the order they were made.
    virtual size_t PaneCount() const = 0;
    virtual std::string PaneCaption(size_t index) const = 0;
    virtual bool IsPaneVisible(size_t index) const = 0;
    virtual void ShowPane(size_t index, bool show) = 0;

    // Makes a pane where its stored layout puts it (docked left at its
    // given size when nothing is stored). Returns its client window, which
    // the pane's owner fills with one child; the client window lives as long
    // as the frame whatever the pane does. Null when the windows cannot be
    // made.
    virtual HWND AddPane(const FwPaneOptions& options) = 0;
    virtual HWND PaneClient(size_t index) const = 0;
    // The window that shows the pane now: its docked window with caption and
    // splitter, or its floating frame.
    virtual HWND PaneWindow(size_t index) const = 0;
    virtual FwPaneLayout PaneLayout(size_t index) const = 0;
    virtual void DockPane(size_t index, FwDockSide side) = 0;
    // Null: where it floated last (or beside where it is docked).
    virtual void FloatPane(size_t index, const RECT* screen_rect) = 0;
    virtual void SetPaneAutoHide(size_t index, bool auto_hide) = 0;
    // An auto-hidden pane shown over the workspace from its tab.
    virtual bool IsPaneSlidOut(size_t index) const = 0;
    virtual void SlidePane(size_t index, bool out) = 0;
};

// The frame's docking manager; FwMdiFrame::CreateDockPane makes one when
// the frame has none.
std::unique_ptr<FwDockingManager> fw_create_docking_manager(FwMdiFrame& frame);

