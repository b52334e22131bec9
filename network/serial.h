// The serial back end: a session on a local serial line, read and written
// through I/O handles, with a timed line break as its special command.
#pragma once

#include "foundation/backend.h"

extern const session_backend_ops serial_backend_ops;

constexpr int32_t SERIAL_BREAK_MS = 400;
