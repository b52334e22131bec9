// How the panel builders name the configuration field a standard handler
// edits: its offset in session_config, and for edit boxes its form.
#pragma once

#include <cstddef>

#include "dialogs/std_handlers.h"
#include "foundation/config/config.h"

#define CONFIG_FIELD(field) context_from_int(offsetof(session_config, field))
// An edit box's two contexts for a text field.
#define CONFIG_TEXT(field) CONFIG_FIELD(field), EDIT_TEXT(sizeof(session_config::field))
// An edit box's two contexts for a whole number.
#define CONFIG_INT(field) CONFIG_FIELD(field), EDIT_INT
// An edit box's two contexts for a value stored times `scale`.
#define CONFIG_SCALED(field, scale) CONFIG_FIELD(field), EDIT_SCALED(scale)
