#include "network/raw.h"

#include <cstdio>
#include <cstring>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "network/net.h"
#include "network/proxy.h"

namespace {

struct raw_backend : net_owner {
    net_socket* socket;
    int32_t backlog;
    void* frontend;
};

raw_backend* from_owner(net_owner* owner)
{
    return static_cast<raw_backend*>(owner);
}

void raw_on_log(net_owner* owner, int32_t kind, net_address* address, int32_t port, const char* error,
                int32_t code)
{
    backend_log_connection(kind, address, port, error);
}

int32_t raw_on_closing(net_owner* owner, const char* error, int32_t code, int32_t flag)
{
    backend_connection_lost(&from_owner(owner)->socket, error);
    return 0;
}

int32_t raw_on_receive(net_owner* owner, int32_t urgent, const char* bytes, int32_t length)
{
    raw_backend* raw = from_owner(owner);
    int32_t held = frontend_host_output(0, bytes, length);
    if (raw->socket)
        net_socket_freeze(raw->socket, held > TERMINAL_BACKLOG_LIMIT);
    return 1;
}

void raw_on_sent(net_owner* owner, int32_t backlog)
{
    from_owner(owner)->backlog = backlog;
}

const net_owner_ops raw_owner_ops = {raw_on_log, raw_on_closing, raw_on_receive, raw_on_sent, nullptr};

const char* raw_open(void* frontend_handle, void** instance, const session_config* config, const char* host,
                     int32_t port, char** real_host, int32_t nodelay, int32_t keepalive)
{
    auto* raw = static_cast<raw_backend*>(checked_alloc(1, sizeof(raw_backend)));
    raw->ops = &raw_owner_ops;
    raw->socket = nullptr;
    raw->backlog = 0;
    raw->frontend = frontend_handle;
    *instance = raw;

    if (const char* error = backend_connect_host(raw, &raw->socket, config, host, port, 23, 0, 1, real_host, nodelay,
                                                 keepalive))
        return error;
    return nullptr;
}

void raw_release(void* instance)
{
    raw_backend* raw = static_cast<raw_backend*>(instance);
    if (raw->socket)
        net_socket_close(raw->socket);
    checked_free(raw);
}

void raw_apply_config(void*, const session_config*) {}

int32_t raw_send_data(void* instance, const char* bytes, int32_t length)
{
    raw_backend* raw = static_cast<raw_backend*>(instance);
    if (!raw->socket)
        return 0;
    raw->backlog = net_socket_write(raw->socket, bytes, length);
    return raw->backlog;
}

int32_t raw_queued_bytes(void* instance)
{
    return static_cast<raw_backend*>(instance)->backlog;
}

void raw_resize(void*, int32_t, int32_t) {}
void raw_special_command(void*, int32_t) {}

const special_menu_entry* raw_special_menu(void*)
{
    return nullptr;
}

int32_t raw_is_connected(void* instance)
{
    return static_cast<raw_backend*>(instance)->socket != nullptr;
}

int32_t raw_exit_status(void* instance)
{
    return static_cast<raw_backend*>(instance)->socket ? -1 : 0;
}

int32_t raw_ready_to_send(void*)
{
    return 1;
}

int32_t raw_line_option(void*, int32_t option)
{
    return option == LINE_OPTION_EDIT || option == LINE_OPTION_ECHO;
}

void raw_attach_line_discipline(void*, line_discipline*) {}
void raw_attach_log_context(void*, session_log*) {}

void raw_output_drained(void* instance, int32_t terminal_backlog)
{
    raw_backend* raw = static_cast<raw_backend*>(instance);
    if (raw->socket)
        net_socket_freeze(raw->socket, terminal_backlog > TERMINAL_BACKLOG_LIMIT);
}

int32_t raw_settings_info(void*)
{
    return 0;
}

}  // namespace

void backend_log_connection(int32_t kind, net_address* address, int32_t port, const char* error)
{
    char text[256];
    net_address_text(address, text, sizeof text);
    char* line = kind == NET_LOG_CONNECTING ? format_string("Connecting to %s port %d", text, port)
                                            : format_string("Failed to connect to %s: %s", text, error ? error : "");
    frontend_event_log_add(line);
    checked_free(line);
}

const session_backend_ops raw_backend_ops = {
    raw_open,
    raw_release,
    raw_apply_config,
    raw_send_data,
    raw_queued_bytes,
    raw_resize,
    raw_special_command,
    raw_special_menu,
    raw_is_connected,
    raw_exit_status,
    raw_ready_to_send,
    raw_line_option,
    raw_attach_line_discipline,
    raw_attach_log_context,
    raw_output_drained,
    raw_settings_info,
    "raw",
    PROTOCOL_RAW,
    0,
};

const char* backend_connect_host(net_owner* owner, net_socket** socket, const session_config* config,
                                 const char* host, int32_t port, int32_t standard_port, int32_t privport,
                                 int32_t oobinline, char** real_host, int32_t nodelay, int32_t keepalive)
{
    const char* family = config->AddressFamily == 1 ? " (IPv4)" : config->AddressFamily == 2 ? " (IPv6)" : "";
    char* line = format_string("Looking up host \"%s\"%s", host, family);
    frontend_event_log_add(line);
    checked_free(line);

    net_address* address = lookup_host(host, port, real_host, config, config->AddressFamily);
    if (const char* error = net_address_error(address)) {
        net_address_release(address);
        return error;
    }
    if (port < 0)
        port = standard_port;
    *socket = open_connection(address, *real_host, port, privport, oobinline, nodelay, keepalive, owner, config);
    if (const char* error = net_socket_error(*socket))
        return error;

    if (config->LogHost[0]) {
        checked_free(*real_host);
        *real_host = copy_string(config->LogHost);
        if (char* colon = std::strrchr(*real_host, ':'))
            *colon = '\0';
    }
    return nullptr;
}

void backend_connection_lost(net_socket** socket, const char* error)
{
    if (*socket) {
        net_socket_close(*socket);
        *socket = nullptr;
        frontend_connection_closed();
    }
    if (error) {
        frontend_event_log_add(error);
        frontend_connection_error(error);
    }
}
