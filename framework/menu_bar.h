// The frame's menu bar as a bar of its own: the active menu's top-level
// items as buttons that drop their pop-ups down, with a gripper, docked on
// any side of the frame (a column on the left and right), outside the
// toolbars; Alt, F10 and the items' letters open it from the keyboard, and
// Left and Right move between its pop-ups. Its side persists in the profile.
#pragma once

#include <windows.h>

#include <memory>

#include "framework/frame_extension.h"
#include "framework/menu_bar_layout.h"

class FwMdiFrame;

class FwMenuBar : public FwFrameExtension {
public:
    // The menu the bar shows now; the frame hands over each change.
    virtual void SetMenu(HMENU menu) = 0;
    virtual HMENU Menu() const = 0;
    virtual FwToolbarSide Side() const = 0;
    virtual void Dock(FwToolbarSide side) = 0;
    // The bar's window and its button control.
    virtual HWND HostWindow() const = 0;
    virtual HWND ButtonWindow() const = 0;
    // Drops down the pop-up at `index` as a click on its button does.
    virtual void OpenPopup(int index) = 0;
};

// The frame's menu bar; the frame then keeps no system menu bar of its own.
std::unique_ptr<FwMenuBar> fw_menu_bar_create(FwMdiFrame& frame);

