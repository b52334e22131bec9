// The keyboard manager: the frame's accelerator tables (the frame's own and
// each document template's), which the user can change in the Customize
// dialog and which persist in the profile.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "framework/frame_extension.h"

// One key of a table. `virt` holds FVIRTKEY and the FCONTROL, FSHIFT and
// FALT bits as accelerator tables do.
struct FwKeyBinding {
    BYTE virt = FVIRTKEY;
    WORD key = 0;
    unsigned command = 0;
};

class FwKeyboardManager : public FwFrameExtension {
public:
    // Resource numbers of the tables in use, the frame's first.
    virtual std::vector<unsigned> Tables() const = 0;
    virtual std::vector<FwKeyBinding> Bindings(unsigned table) const = 0;
    // Binds the key in that table; what the key did there before is replaced.
    virtual void Assign(unsigned table, const FwKeyBinding& binding) = 0;
    virtual void Remove(unsigned table, BYTE virt, WORD key) = 0;
    // Back to the tables of the resources.
    virtual void ResetAll() = 0;
};

// "Ctrl+Shift+N", "Alt+Backspace", "F6" ...
std::string fw_key_name(BYTE virt, WORD key);
