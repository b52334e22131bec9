// Handlers of the settings controls that need more than a standard handler:
// the session saver, the connection type and its destination boxes, the
// logging and keypad radios, the preference lists, the printer and
// character-set boxes, the server-bug drop-downs and the character-class and
// colour editors. Each edits the session_config passed as its data.
#pragma once

#include <cstddef>

#include "dialogs/dialog_ops.h"

// Sibling controls the handlers work with (filled by the panel builders).
struct session_saver_block {
    dialog_control* session_name;
    dialog_control* save_as;
    dialog_control* password;
    dialog_control* ok;  // OK before connecting, Apply during a session
    dialog_control* cancel;
};

struct host_port_block {
    dialog_control* host;
    dialog_control* port;
};

struct charclass_block {
    dialog_control* list;
    dialog_control* class_box;
    dialog_control* set;
};

struct colour_block {
    dialog_control* list;
    dialog_control* red;
    dialog_control* green;
    dialog_control* blue;
    dialog_control* modify;
};

// The session saver's buffers, one per box, kept until the dialog ends.
constexpr size_t SAVER_BUFFER_SIZE = 2048;

extern const char* const colour_names[22];
constexpr const char NO_PRINTER_TEXT[] = "None (printing disabled)";

void session_saver_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void protocol_buttons_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void host_box_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void port_box_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void logging_type_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void keypad_mode_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void cipher_order_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void kex_order_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void gss_library_order_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void printer_box_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void code_page_box_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
// The context is the offset of the bug field.
void bug_mode_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void charclass_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
void colour_handler(dialog_control* control, dialog_state* state, void* data, int32_t event);
