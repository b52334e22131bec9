// Docked panes of the main frame: docked on a side with a splitter, floating
// in a frame of their own, hidden, or pinned away to an auto-hide strip;
// dragged with smart-docking markers. The layout persists in the profile.
#pragma once

#include <string>

#include "framework/frame_extension.h"

class FwDockingManager : public FwFrameExtension {
public:
    // The panes the frame has, in the order they were made.
    virtual size_t PaneCount() const = 0;
    virtual std::string PaneCaption(size_t index) const = 0;
    virtual bool IsPaneVisible(size_t index) const = 0;
    virtual void ShowPane(size_t index, bool show) = 0;
};
