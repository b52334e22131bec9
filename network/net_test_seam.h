// Test seam of the TCP layer: tests of the code above it (proxies, back ends)
// install a connector that makes their own scripted sockets in place of real
// connections. Only tests install one, for the calling thread; null removes it.
#pragma once

#include "network/net.h"

using net_connector = net_socket* (*)(net_address* address, int32_t port, net_owner* owner);
void net_install_connector(net_connector connector);
