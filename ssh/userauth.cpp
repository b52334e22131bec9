// User authentication is not available yet: once the first key exchange has
// finished the connection stays up, encrypted and able to re-exchange keys,
// but goes no further, and the user is told so.
#include "ssh/userauth.h"

#include "ssh/connection.h"
#include "ssh/dispatch.h"
#include "ssh/packet.h"

void ssh2_userauth_connection(ssh_connection* ssh, const unsigned char* text, int32_t, packet_record* packet)
{
    if (packet) {
        ssh2_reply_unimplemented(ssh, packet);
        return;
    }
    if (!text) {
        ssh_event_log(ssh, "User authentication is not available yet: the session stops here");
        ssh_session_output_text(ssh, "Key exchange complete. User authentication is not available yet, so the "
                                     "session stops here.\r\n");
    }
}
