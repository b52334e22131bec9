// The rlogin back end: a login from a privileged local port with the user
// names and terminal type in its start-up string, window sizes once the
// server asks for them, and bytes passed through unchanged otherwise.
#pragma once

#include "foundation/backend.h"

extern const session_backend_ops rlogin_backend_ops;
