// The waits and helpers every step of the authentication phase shares.
#include <cstring>

#include "foundation/config/cmdline.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/userauth_state.h"

// Suspends at least once even if in_packet is already set, so the packet just handled is not taken
// for the new one. A wake-up by user input carries no packet and leads to another wait.
phase auth_wait_packet(auth_phase_state& st)
{
    do
        co_await phase_wait_input{};
    while (!st.in_packet);
    co_return 0;
}

// Writes the fields common to authentication requests. The caller appends those of its method and
// sends the packet.
packet_record* auth_request_start(auth_phase_state& st, const char* method)
{
    packet_record* packet = ssh2_packet_start(SSH2_MSG_USERAUTH_REQUEST);
    packet->data.put_string(std::string_view(st.user_name));
    packet->data.put_string(std::string_view("ssh-connection"));
    packet->data.put_string(std::string_view(method));
    return packet;
}

// Replaces any earlier set. The result stays owned by the state, so callers release it through
// auth_free_prompts.
prompt_set* auth_new_prompts(auth_phase_state& st, int32_t for_server, const char* title, int32_t title_wanted)
{
    auth_free_prompts(st);
    st.prompts = prompt_set_new(nullptr);
    st.prompts->for_server = for_server;
    st.prompts->title = copy_string(title);
    st.prompts->title_wanted = title_wanted;
    return st.prompts;
}

void auth_free_prompts(auth_phase_state& st)
{
    if (st.prompts)
        prompt_set_free(st.prompts);
    // Cleared so that the state's destructor does not free the set twice.
    st.prompts = nullptr;
}

void auth_refused(ssh_connection* ssh)
{
    ssh_send_disconnect(ssh, nullptr, "Unable to authenticate", SSH2_DISCONNECT_AUTH_CANCELLED_BY_USER, 1);
    ssh_stop_phase();
}

bool auth_verbose()
{
    // Either of two flag bits is enough here, while auth_verbose_only tests bit 1 alone: flags of
    // 4 satisfy the first and not the second.
    return (engine_flags() & 5) != 0;
}

bool auth_verbose_only()
{
    return (engine_flags() & 1) != 0;
}

void auth_wipe_password(auth_phase_state& st)
{
    if (!st.password)
        return;
    // Wiped while the terminator still gives its length, and before the memory goes back to the
    // heap.
    memory_wipe(st.password, std::strlen(st.password));
    checked_free(st.password);
    st.password = nullptr;
}
