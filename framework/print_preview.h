// The print preview of a view: a window over the frame's workspace with a
// bar (Print, Next Page, Prev Page, Zoom In, Zoom Out, Close) and the pages
// at the printer's proportions. Close or Escape leaves it; while it is open
// closing the frame closes only the preview.
#pragma once

#include <windows.h>

#include "framework/frame_extension.h"
#include "framework/print_preview_page.h"

class FwMdiFrame;
class FwView;

class FwPrintPreview : public FwFrameExtension {
public:
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    virtual int Zoom() const = 0;
    virtual HWND Window() const = 0;
    // The page's size in tenths of millimetres.
    virtual SIZE Paper() const = 0;
};

// Opens the preview of `view` over the frame (the frame's preview part is
// added the first time); null when its window cannot be made.
FwPrintPreview* fw_print_preview_open(FwMdiFrame& frame, FwView* view);
