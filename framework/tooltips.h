// The tooltip manager: every tooltip of the program is made here, of one
// kind (always shown, no prefix processing, balloon-free) and coloured by the
// current look.
#pragma once

#include <windows.h>

#include <memory>

struct FwLookColours;
class FwFrameExtension;

// A tooltip control owned by `owner`, already in the current look's colours;
// it lives until its owner is destroyed.
HWND fw_tooltip_create(HWND owner);
// Colours every live tooltip, and those made later, after `colours`.
void fw_tooltips_apply_look(const FwLookColours& colours);
// The colours a look gives tooltips: the bar colour behind, black or white
// text, whichever reads on it.
void fw_tooltip_colours(const FwLookColours& colours, COLORREF* background, COLORREF* text);
// The frame's part that passes the chosen look on to the tooltips.
std::unique_ptr<FwFrameExtension> fw_tooltip_manager_create();
