// The portable settings panels: fills a dialog layout with the action
// buttons and every panel from "Session" down to the SSH sub-panels. The
// dialog shown before connecting (midsession 0) has them all; the
// reconfiguration dialog of a running session (midsession 1) leaves out what
// cannot change while connected. `protocol` is the configuration's Protocol;
// `protocol_info` is 0 before connecting and the running back end's
// settings_info during a session (for SSH the protocol version in use).
#pragma once

#include <cstdint>

#include "dialogs/dialog_model.h"

void build_settings_tree(dialog_layout* layout, int32_t midsession, int32_t protocol, int32_t protocol_info);
