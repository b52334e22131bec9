// The Telnet back end: option negotiation and subnegotiation over one TCP
// connection, the Telnet special commands, and NAWS window sizes.
#pragma once

#include "foundation/backend.h"

extern const session_backend_ops telnet_backend_ops;

