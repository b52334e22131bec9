// The SSH protocol engine as the session engine sees it: one back end.
#pragma once

#include "foundation/backend.h"

extern const session_backend_ops ssh_backend_ops;
