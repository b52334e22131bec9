// Test seam: tests of the code above the TCP layer (proxies, back ends) stand
// in for it by installing a connector that makes their own scripted sockets.
// Only tests install one; it applies to the calling thread.
#pragma once

#include "network/net.h"

using net_connect_override = net_socket* (*)(net_address* address, int32_t port, net_owner* owner);
void net_set_connect_override(net_connect_override connector);
