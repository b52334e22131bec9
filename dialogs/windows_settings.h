// The settings that only make sense on Windows, added to a layout the
// portable settings tree has filled: the full-screen scroll bar, AltGr and
// Ctrl-Alt handling, Windows bell styles and taskbar indication, the window
// border, font quality, Caps Lock as Cyrillic switch, line drawing modes,
// rich-text paste, mouse button actions, logical palettes and system
// colours, resize behaviour, Alt key behaviour, the local proxy command, the
// X authority file and the serial line panel. Some of them extend controls
// the portable tree made, found by their kind and their configuration field;
// when such a control is missing the step changes nothing.
#pragma once

#include <cstdint>

#include "dialogs/dialog_ops.h"

// midsession: 1 when the dialog reconfigures a running session; protocol:
// the session's protocol number.
void build_windows_settings(dialog_layout* layout, int32_t midsession, int32_t protocol);

// "Allow selection of variable-pitch fonts": governs the font chooser of
// this dialog only; the configuration is not touched.
void variable_pitch_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
