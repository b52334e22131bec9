// The raw back end: a session's bytes carried unchanged over one TCP
// connection.
#pragma once

#include <cstdint>

#include "network/backend.h"

extern const session_backend_ops raw_backend_ops;

// The event-log lines of a socket owner's on_log, shared by the back ends.
struct net_address;
void backend_log_connection(int32_t kind, net_address* address, int32_t port, const char* error);
