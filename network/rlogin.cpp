#include "network/rlogin.h"

#include <cstring>
#include <string>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/prompts.h"
#include "network/net.h"
#include "network/raw.h"
#include "network/telnet.h"

namespace {

constexpr int32_t RLOGIN_NAME_SIZE = 100;

struct rlogin_backend : net_owner {
    net_socket* socket;
    int32_t backlog;
    int32_t first_byte;
    int32_t can_resize;
    int32_t term_width;
    int32_t term_height;
    void* frontend;
    session_config config;
    prompt_set* username_prompt;
};

rlogin_backend* from_instance(void* instance)
{
    return static_cast<rlogin_backend*>(instance);
}

void send_piece(rlogin_backend* r, const char* bytes, size_t length)
{
    if (r->socket)
        r->backlog = net_socket_write(r->socket, bytes, static_cast<int32_t>(length));
}

void send_text_and_nul(rlogin_backend* r, const char* text, size_t field_size)
{
    send_piece(r, text, strnlen(text, field_size - 1));
    send_piece(r, "", 1);
}

void send_login(rlogin_backend* r, const char* remote_user)
{
    send_piece(r, "", 1);
    send_text_and_nul(r, r->config.LocalUserName, sizeof r->config.LocalUserName);
    send_text_and_nul(r, remote_user, RLOGIN_NAME_SIZE);
    send_piece(r, r->config.TerminalType, strnlen(r->config.TerminalType, sizeof r->config.TerminalType - 1));
    send_piece(r, "/", 1);
    size_t digits = 0;
    while (digits < sizeof r->config.TerminalSpeed - 1 && r->config.TerminalSpeed[digits] >= '0' &&
           r->config.TerminalSpeed[digits] <= '9')
        digits++;
    send_piece(r, r->config.TerminalSpeed, digits);
    send_piece(r, "", 1);
}

void free_prompt(rlogin_backend* r)
{
    if (r->username_prompt) {
        prompt_set_free(r->username_prompt);
        r->username_prompt = nullptr;
    }
}

// The outcome of the user-name prompt: an answer logs in; a cancelled prompt
// ends the session, since a half-typed name must not be sent as a login.
void prompt_finished(rlogin_backend* r, int32_t outcome)
{
    if (outcome == 1) {
        send_login(r, r->username_prompt->items[0]->answer);
        free_prompt(r);
        return;
    }
    free_prompt(r);
    frontend_event_log_add("Login name prompt cancelled");
    backend_connection_lost(&r->socket, nullptr);
}

void rlogin_on_log(net_owner*, int32_t kind, net_address* address, int32_t port, const char* error, int32_t)
{
    backend_log_connection(kind, address, port, error);
}

int32_t rlogin_on_closing(net_owner* owner, const char* error, int32_t, int32_t)
{
    backend_connection_lost(&static_cast<rlogin_backend*>(owner)->socket, error);
    return 0;
}

void rlogin_deliver_output(rlogin_backend* r, const char* bytes, int32_t length)
{
    int32_t held = frontend_host_output(0, bytes, length);
    if (r->socket)
        net_socket_freeze(r->socket, held > TERMINAL_BACKLOG_LIMIT);
}

void rlogin_resize(void* instance, int32_t columns, int32_t rows)
{
    rlogin_backend* r = from_instance(instance);
    r->term_width = columns;
    r->term_height = rows;
    if (!r->socket || !r->can_resize)
        return;
    unsigned char message[12] = {0xFF, 0xFF, 0x73, 0x73,
                                 static_cast<unsigned char>(rows >> 8), static_cast<unsigned char>(rows),
                                 static_cast<unsigned char>(columns >> 8), static_cast<unsigned char>(columns),
                                 0, 0, 0, 0};
    r->backlog = net_socket_write(r->socket, message, sizeof message);
}

int32_t rlogin_on_receive(net_owner* owner, int32_t urgent, const char* bytes, int32_t length)
{
    auto* r = static_cast<rlogin_backend*>(owner);
    if (urgent == NET_DATA_URGENT) {
        if (length > 0 && static_cast<unsigned char>(bytes[0]) == 0x80) {
            r->can_resize = 1;
            rlogin_resize(r, r->term_width, r->term_height);
        }
        return 1;
    }
    if (r->first_byte && length > 0) {
        r->first_byte = 0;
        if (bytes[0] == '\0') {
            bytes++;
            length--;
        }
    }
    if (length > 0)
        rlogin_deliver_output(r, bytes, length);
    return 1;
}

void rlogin_on_sent(net_owner* owner, int32_t backlog)
{
    static_cast<rlogin_backend*>(owner)->backlog = backlog;
}

const net_owner_ops rlogin_owner_ops = {rlogin_on_log, rlogin_on_closing, rlogin_on_receive, rlogin_on_sent,
                                        nullptr};

const char* rlogin_open(void* frontend_handle, void** instance, const session_config* config, const char* host,
                        int32_t port, char** real_host, int32_t nodelay, int32_t keepalive)
{
    auto* r = new rlogin_backend{};
    r->ops = &rlogin_owner_ops;
    r->frontend = frontend_handle;
    r->term_width = config->TermWidth;
    r->term_height = config->TermHeight;
    r->first_byte = 1;
    r->config = *config;
    *instance = r;

    if (const char* error = backend_connect_host(r, &r->socket, &r->config, host, port, 513, 1, 0, real_host, nodelay,
                                                 keepalive))
        return error;

    char user[RLOGIN_NAME_SIZE];
    if (config_remote_user_name(&r->config, user, sizeof user) && user[0]) {
        send_login(r, user);
        return nullptr;
    }
    prompt_set* set = prompt_set_new(frontend_handle);
    set->for_server = 1;
    set->title = copy_string("Rlogin login name");
    set->title_wanted = 1;
    prompt_set_add(set, copy_string("rlogin username: "), 1, RLOGIN_NAME_SIZE);
    r->username_prompt = set;
    int32_t outcome = frontend_login_prompts(set, nullptr, 0);
    if (outcome == 0) {
        free_prompt(r);
        net_socket_close(r->socket);
        r->socket = nullptr;
        return "Login name prompt cancelled";
    }
    if (outcome == 1)
        prompt_finished(r, outcome);
    return nullptr;
}

void rlogin_release(void* instance)
{
    rlogin_backend* r = from_instance(instance);
    free_prompt(r);
    if (r->socket)
        net_socket_close(r->socket);
    memory_wipe(&r->config, sizeof r->config);
    delete r;
}

void rlogin_apply_config(void*, const session_config*) {}

int32_t rlogin_send_data(void* instance, const char* bytes, int32_t length)
{
    rlogin_backend* r = from_instance(instance);
    if (!r->socket)
        return 0;
    if (r->username_prompt) {
        int32_t outcome =
            frontend_login_prompts(r->username_prompt, reinterpret_cast<const unsigned char*>(bytes), length);
        if (outcome >= 0)
            prompt_finished(r, outcome);
        return r->backlog;
    }
    r->backlog = net_socket_write(r->socket, bytes, length);
    return r->backlog;
}

int32_t rlogin_queued_bytes(void* instance)
{
    return from_instance(instance)->backlog;
}

void rlogin_special_command(void*, int32_t) {}

const special_menu_entry* rlogin_special_menu(void*)
{
    return nullptr;
}

int32_t rlogin_is_connected(void* instance)
{
    return from_instance(instance)->socket != nullptr;
}

int32_t rlogin_exit_status(void* instance)
{
    return from_instance(instance)->socket ? -1 : 0;
}

int32_t rlogin_ready_to_send(void*)
{
    return 1;
}

int32_t rlogin_line_option(void*, int32_t)
{
    return 0;
}

void rlogin_attach_line_discipline(void*, line_discipline*) {}
void rlogin_attach_log_context(void*, session_log*) {}

void rlogin_output_drained(void* instance, int32_t terminal_backlog)
{
    rlogin_backend* r = from_instance(instance);
    if (r->socket)
        net_socket_freeze(r->socket, terminal_backlog > TERMINAL_BACKLOG_LIMIT);
}

int32_t rlogin_settings_info(void*)
{
    return 0;
}

}  // namespace

const session_backend_ops rlogin_backend_ops = {
    rlogin_open,
    rlogin_release,
    rlogin_apply_config,
    rlogin_send_data,
    rlogin_queued_bytes,
    rlogin_resize,
    rlogin_special_command,
    rlogin_special_menu,
    rlogin_is_connected,
    rlogin_exit_status,
    rlogin_ready_to_send,
    rlogin_line_option,
    rlogin_attach_line_discipline,
    rlogin_attach_log_context,
    rlogin_output_drained,
    rlogin_settings_info,
    "rlogin",
    PROTOCOL_RLOGIN,
    513,
};
