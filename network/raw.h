// The raw back end: a session's bytes carried unchanged over one TCP
// connection.
#pragma once

#include "foundation/backend.h"

extern const session_backend_ops raw_backend_ops;
