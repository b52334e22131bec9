// Editors of the three settings that are lists packed into one text field
// (entries ended by a zero byte, the list by an empty entry, every byte
// after it zero): the terminal modes, the environment variables and the port
// forwardings. Each is a group of controls served by one handler: a list of
// the entries, boxes and radio buttons to compose one, Add and Remove.
// Removing an entry puts its parts back into the boxes, so that
// remove-and-add edits it. A list never holds a cut entry: what does not fit
// is refused with an error.
#pragma once

#include "dialogs/dialog_ops.h"

struct ttymode_block {
    dialog_control* mode;   // drop-down of the mode names
    dialog_control* value_kind;  // radio "Auto" / "This:"
    dialog_control* value;
    dialog_control* add;
    dialog_control* remove;
    dialog_control* list;
};

struct environment_block {
    dialog_control* variable;
    dialog_control* value;
    dialog_control* add;
    dialog_control* remove;
    dialog_control* list;
};

struct forwarding_block {
    dialog_control* add;
    dialog_control* remove;
    dialog_control* list;
    dialog_control* source;
    dialog_control* destination;
    dialog_control* direction;  // radio Local / Remote / Dynamic
    dialog_control* family;     // radio Auto / IPv4 / IPv6
};

void ttymode_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void environment_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void forwarding_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
