// A part of the main frame that lives beside its core: the toolbars, the
// docked panes, the keyboard and menu managers, the recent-file list, print
// preview. The frame hands each one, in the order they were added, the room
// left for it, its window's messages, keys before translation, idle updates,
// menus about to open and the chosen look.
#pragma once

#include <windows.h>

struct FwLookColours;

class FwFrameExtension {
public:
    virtual ~FwFrameExtension() = default;

    // Takes the room it occupies from `area` (frame client coordinates).
    virtual void Layout(RECT& area) {}
    // A message of the frame's window before the frame's own handling; true
    // when taken, with the answer in `result`.
    virtual bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) { return false; }
    // A key or mouse message of the UI thread before it is translated.
    virtual bool PreTranslateMessage(MSG* msg) { return false; }
    virtual void OnIdleUpdate() {}
    // A pop-up menu of the frame is about to open (after its items were
    // enabled and checked through the command chain).
    virtual void UpdateMenu(HMENU menu) {}
    virtual void OnLookChanged(const FwLookColours& colours) {}
    // The frame is closing; false keeps it open (and takes the close).
    virtual bool OnFrameClose() { return true; }
};
