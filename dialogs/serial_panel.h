// The serial line in the settings: a fifth connection type "Serial" in the
// Session panel (before connecting) and the panel "Connection/Serial". Added
// to a layout the settings tree builder has filled, by the platform's own
// settings builder, which passes the parity and flow-control choices the
// platform offers as bit masks (bit n: entry n of the tables below).
#pragma once

#include "dialogs/dialog_model.h"

constexpr int32_t SERIAL_ALL_PARITIES = 0x1F;
constexpr int32_t SERIAL_ALL_FLOW_CONTROLS = 0x0F;

void build_serial_panel(dialog_layout* layout, int32_t midsession, int32_t parity_mask, int32_t flow_mask);

// Drop-down handlers; the context is the mask.
void serial_parity_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void serial_flow_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
