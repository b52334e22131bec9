// The native build starts no processes: the local proxy command is left to
// open_connection's own refusal of the method.
#include "network/proxy_command.h"

net_socket* proxy_command_start(net_address*, int32_t, net_owner*, const session_config*)
{
    return nullptr;
}
