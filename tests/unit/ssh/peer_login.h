// A password login for the tests that need the server past user
// authentication (OpenSSH re-exchanges keys only then). User authentication
// is not part of the engine yet: the test drives it through the engine's own
// packet layer and one-off reply handlers.
#pragma once

#include <string>

#include "ssh/connection.h"
#include "ssh/kex.h"
#include "ssh/packet.h"

struct test_login {
    std::string user;
    std::string password;
    int32_t outcome = 0;  // 1 accepted, -1 refused
};

inline void test_login_answered(ssh_connection* ssh, packet_record* packet, void* context)
{
    auto* login = static_cast<test_login*>(context);
    login->outcome = packet->type == 52 ? 1 : -1;
    if (login->outcome == 1)
        ssh2_transport(ssh, "enabling delayed compression", KEX_CALL_USERAUTH_DONE, nullptr);
}

inline void test_login_service_accepted(ssh_connection* ssh, packet_record*, void* context)
{
    auto* login = static_cast<test_login*>(context);
    packet_record* request = ssh2_packet_start(50);
    request->data.put_string(login->user);
    request->data.put_string(std::string_view("ssh-connection"));
    request->data.put_string(std::string_view("password"));
    request->data.put_bool(false);
    packet_mark_password(ssh, request);
    request->data.put_string(login->password);
    packet_end_marking(ssh, request);
    ssh_queue_reply_handler(ssh, 51, 52, test_login_answered, login);
    ssh2_send_padded(ssh, request);
}

inline void test_login_start(ssh_connection* ssh, test_login* login)
{
    packet_record* request = ssh2_packet_start(SSH2_MSG_SERVICE_REQUEST);
    request->data.put_string(std::string_view("ssh-userauth"));
    ssh_queue_reply_handler(ssh, SSH2_MSG_SERVICE_ACCEPT, 0, test_login_service_accepted, login);
    ssh2_send_packet(ssh, request);
}
