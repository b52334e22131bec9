// Test seam of the TCP layer: tests of the code above it (proxies, back ends,
// forwarding) install a connector that makes their own scripted sockets in
// place of real connections, and a listener maker and an acceptor in place
// of real listeners and accepted connections. Only tests install them, for
// the calling thread; null removes them.
#pragma once

#include "network/net.h"

using net_connector = net_socket* (*)(net_address* address, int32_t port, net_owner* owner);
void net_install_connector(net_connector connector);

using net_listener_maker = net_socket* (*)(const char* source_address, int32_t port, net_owner* owner,
                                           bool local_host_only, int32_t address_family);
using net_acceptor = net_socket* (*)(net_os_socket accepted, net_owner* owner);
void net_install_listener_seam(net_listener_maker listener_maker, net_acceptor acceptor);
