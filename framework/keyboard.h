// The keyboard manager: the frame's accelerator tables (the frame's own and
// each document template's), which the user can change in the Customize
// dialog and which persist in the profile.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/frame_extension.h"

class FwMdiFrame;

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
    // The table keys run in now: the active tab's template's while a tab of
    // a template with a table of its own is active, else the frame's.
    virtual unsigned ActiveTable() const = 0;
    // Runs the command of a key message through the active table; true when
    // the key was one of its keys.
    virtual bool TranslateKey(MSG* msg) = 0;
};

// The frame's keyboard manager over its table `frame_table` and the tables
// of the application's document templates (a template without a table of
// its own shares the frame's). Stored assignments are read back from the
// application's profile.
std::unique_ptr<FwKeyboardManager> fw_keyboard_manager_create(FwMdiFrame& frame, unsigned frame_table);

// "Ctrl+Shift+N", "Alt+Backspace", "F6" ...
std::string fw_key_name(BYTE virt, WORD key);
