// The Telnet back end's operations: set-up, what is sent on the user's
// behalf (data, window sizes, special commands) and flow control.
#include "network/telnet.h"

#include <cstring>
#include <string>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "network/backend_connection.h"
#include "network/keepalive.h"
#include "network/net.h"
#include "network/proxy.h"
#include "network/telnet_internal.h"

namespace {

// Links the session's generic calls to one telnet_backend, reached through the opaque instance
// pointer. telnet_open must come first: it fills the option states, connects and makes the opening
// requests. After that, user data, window sizes and commands are encoded for the socket, with
// telnet_write as the usual way out, while received blocks pass from telnet_on_receive to
// telnet_parse_input. Both directions share option_states, so what the server has agreed to
// decides how bytes are encoded and which messages may be sent. telnet_release ends the instance.
telnet_backend* from_instance(void* instance)
{
    return static_cast<telnet_backend*>(backend_connection_of(instance));
}

// Covers our sending direction only; the server's direction has its own entry, which the receive
// parser checks.
bool sending_binary(const telnet_backend* t)
{
    return t->option_states[TELNET_OPT_BINARY_OURS] == OPTION_ACTIVE;
}

int32_t telnet_on_receive(net_owner* owner, int32_t urgent, const char* bytes, int32_t length)
{
    auto* t = static_cast<telnet_backend*>(owner);
    // Set before parsing, so that ordinary data in this very block is already dropped until a
    // TELNET_DM turns up.
    if (urgent != NET_DATA_NORMAL)
        t->in_synch = 1;
    telnet_parse_input(t, bytes, length);
    return 1;
}

const net_owner_ops telnet_owner_ops = {backend_connection_on_log, backend_connection_on_closing,
                                        telnet_on_receive, backend_connection_on_sent, nullptr};

const char* telnet_open(void*, void** instance, const session_config* config, const char* host, int32_t port,
                        char** real_host, bool nodelay, bool keepalive)
{
    auto* t = new telnet_backend{};
    t->ops = &telnet_owner_ops;
    t->config = *config;
    // Local echo and line editing are reported as on until the server agrees to ECHO and SGA, when
    // option_changed clears these two.
    t->echoing = 1;
    t->editing = 1;
    t->term_width = config->TermWidth;
    t->term_height = config->TermHeight;
    t->receive_state = TELNET_TOP_LEVEL;
    for (int32_t i = 0; i < TELNET_OPTION_COUNT; i++)
        t->option_states[i] = telnet_options[i].initial;
    *instance = static_cast<backend_connection*>(t);

    // On failure *instance is already set and keepalive is still null, which telnet_release allows
    // for.
    if (const char* error = backend_connect_host(t, &t->config, host, port, TELNET_STANDARD_PORT, false, true,
                                                 real_host, nodelay, keepalive))
        return error;
    t->keepalive = keepalive_new(&t->config, &telnet_backend_ops, t);

    // A passive session requests nothing. Its options all start inactive and activated stays 0, so
    // the first option change makes option_changed ask for ECHO and both SGA directions. Otherwise
    // the options marked OPTION_REQUESTED are sent now, and activated = 1 keeps that later step
    // from running.
    if (t->config.PassiveTelnet) {
        for (telnet_option_state& state : t->option_states)
            state = OPTION_INACTIVE;
    } else {
        for (const telnet_option& o : telnet_options)
            if (o.initial == OPTION_REQUESTED)
                telnet_send_option(t, o.send, o.option);
        t->activated = 1;
    }
    t->in_synch = 0;
    frontend_specials_menu_rebuild();
    return nullptr;
}

void telnet_release(void* instance)
{
    telnet_backend* t = from_instance(instance);
    checked_free(t->sb_buffer);
    backend_connection_close(t);
    if (t->keepalive)
        keepalive_free(t->keepalive);
    // The configuration holds the user name and environment, so it is cleared before the memory is
    // given back.
    memory_wipe(&t->config, sizeof t->config);
    delete t;
}

void telnet_apply_config(void* instance, const session_config* config)
{
    telnet_backend* t = from_instance(instance);
    // The timer compares old and new settings through its two arguments, so this must come before
    // the copy below overwrites the old ones. Options already negotiated are left as they are.
    if (t->keepalive)
        keepalive_apply_config(t->keepalive, &t->config, config);
    t->config = *config;
}

// Splits the data into runs that go out unchanged and bytes that need a pair: 255 becomes 255 255,
// and outside binary mode a carriage return becomes CR NUL. The input "ls" plus CR gives one write
// of "ls" and one of CR NUL. Returns the backlog, or 0 without a socket.
int32_t telnet_send_data(void* instance, const char* bytes, int32_t length)
{
    telnet_backend* t = from_instance(instance);
    if (!t->socket)
        return 0;
    static const unsigned char doubled_iac[2] = {TELNET_IAC, TELNET_IAC};
    static const unsigned char cr_nul[2] = {'\r', 0};
    bool binary = sending_binary(t);
    auto special = [binary](unsigned char c) { return c == TELNET_IAC || (!binary && c == '\r'); };
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        while (i < length && !special(static_cast<unsigned char>(bytes[i])))
            i++;
        if (i > start)
            telnet_write(t, bytes + start, i - start);
        while (i < length && special(static_cast<unsigned char>(bytes[i]))) {
            // Without the cast, a byte 255 held in a signed char would compare as -1, miss
            // TELNET_IAC and go out as CR NUL.
            telnet_write(t, static_cast<unsigned char>(bytes[i]) == TELNET_IAC ? doubled_iac : cr_nul, 2);
            i++;
        }
    }
    return t->backlog;
}

void telnet_resize(void* instance, int32_t columns, int32_t rows)
{
    telnet_backend* t = from_instance(instance);
    // The size is kept even when it cannot be sent yet, because send_window_size reads it once the
    // server accepts NAWS.
    t->term_width = columns;
    t->term_height = rows;
    if (!t->socket || t->option_states[TELNET_OPT_NAWS] != OPTION_ACTIVE)
        return;
    std::string message = {static_cast<char>(TELNET_IAC), static_cast<char>(TELNET_SB), static_cast<char>(TELOPT_NAWS)};
    // Each dimension takes two bytes, high byte first, so only its low 16 bits are sent: 80 by 24
    // gives 0 80 0 24, and 300 columns give 1 44.
    for (int32_t value : {columns, rows}) {
        for (int32_t byte : {(value >> 8) & 0xFF, value & 0xFF}) {
            message += static_cast<char>(byte);
            // A size byte of 255 would read as the start of a command, so 255 columns become 0 255
            // 255.
            if (byte == TELNET_IAC)
                message += static_cast<char>(TELNET_IAC);
        }
    }
    message += static_cast<char>(TELNET_IAC);
    message += static_cast<char>(TELNET_SE);
    telnet_write(t, message.data(), static_cast<int32_t>(message.size()));
    char* line = format_string("client:\tSB NAWS %d,%d", columns, rows);
    frontend_event_log_add(line);
    checked_free(line);
}

void send_command(telnet_backend* t, unsigned char command)
{
    unsigned char bytes[2] = {TELNET_IAC, command};
    telnet_write(t, bytes, 2);
}

void telnet_special_command(void* instance, int32_t code)
{
    telnet_backend* t = from_instance(instance);
    if (!t->socket)
        return;
    switch (code) {
    case SPECIAL_ARE_YOU_THERE: send_command(t, TELNET_AYT); break;
    case SPECIAL_BREAK: send_command(t, TELNET_BRK); break;
    // Only the TELNET_DM travels as urgent data. That write bypasses telnet_write, so the backlog
    // it returns has to be stored here.
    case SPECIAL_SYNCH: {
        unsigned char iac = TELNET_IAC, dm = TELNET_DM;
        telnet_write(t, &iac, 1);
        t->backlog = net_socket_write_urgent(t->socket, &dm, 1);
        break;
    }
    case SPECIAL_ERASE_CHAR: send_command(t, TELNET_EC); break;
    case SPECIAL_ERASE_LINE: send_command(t, TELNET_EL); break;
    case SPECIAL_GO_AHEAD: send_command(t, TELNET_GA); break;
    case SPECIAL_NOP: send_command(t, TELNET_NOP); break;
    case SPECIAL_ABORT_PROCESS: send_command(t, TELNET_ABORT); break;
    case SPECIAL_ABORT_OUTPUT: send_command(t, TELNET_AO); break;
    case SPECIAL_INTERRUPT_PROCESS: send_command(t, TELNET_IP); break;
    case SPECIAL_SUSPEND_PROCESS: send_command(t, TELNET_SUSP); break;
    case SPECIAL_END_OF_RECORD: send_command(t, TELNET_EOR); break;
    case SPECIAL_END_OF_FILE: send_command(t, TELNET_EOF); break;
    case SPECIAL_LOCAL_ECHO:
        // The state becomes OPTION_REQUESTED because the server's answer is still due. Its WONT
        // then takes the refused path in telnet_process_option, which sets echoing back to 1
        // without a second DONT. While a request is open, neither echo command does anything.
        if (t->option_states[TELNET_OPT_ECHO] == OPTION_ACTIVE) {
            t->option_states[TELNET_OPT_ECHO] = OPTION_REQUESTED;
            telnet_send_option(t, TELNET_DONT, TELOPT_ECHO);
        }
        break;
    case SPECIAL_REMOTE_ECHO:
        if (t->option_states[TELNET_OPT_ECHO] == OPTION_INACTIVE ||
            t->option_states[TELNET_OPT_ECHO] == OPTION_REALLY_INACTIVE) {
            t->option_states[TELNET_OPT_ECHO] = OPTION_REQUESTED;
            telnet_send_option(t, TELNET_DO, TELOPT_ECHO);
        }
        break;
    case SPECIAL_PING:
        if (t->option_states[TELNET_OPT_SGA_SERVER] == OPTION_ACTIVE)
            send_command(t, TELNET_NOP);
        break;
    case SPECIAL_END_OF_LINE:
        // In binary mode the length 1 cuts the string to a bare CR. Going through telnet_send_data
        // instead would turn the CR into CR NUL outside binary mode.
        telnet_write(t, "\r\n", sending_binary(t) ? 1 : 2);
        break;
    default: break;
    }
}

const special_menu_entry* telnet_special_menu(void*)
{
    return telnet_special_menu_table;
}

bool telnet_line_option(void* instance, int32_t option)
{
    telnet_backend* t = from_instance(instance);
    if (option == LINE_OPTION_ECHO)
        return t->echoing;
    if (option == LINE_OPTION_EDIT)
        return t->editing;
    return false;
}

void telnet_attach_line_discipline(void* instance, line_discipline* ldisc)
{
    from_instance(instance)->attached_line_discipline = ldisc;
}

}  // namespace

void telnet_write(telnet_backend* telnet, const void* bytes, int32_t length)
{
    if (telnet->collecting_replies)
        telnet->replies.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
    else
        backend_connection_write(telnet, bytes, length);
}

// The header's extern declaration gives this const table external linkage. The protocol half calls
// resize through it, since telnet_resize is local to this file.
const session_backend_ops telnet_backend_ops = {
    .open = telnet_open,
    .release = telnet_release,
    .apply_config = telnet_apply_config,
    .send_data = telnet_send_data,
    .queued_bytes = backend_connection_queued_bytes,
    .resize = telnet_resize,
    .special_command = telnet_special_command,
    .special_menu = telnet_special_menu,
    .is_connected = backend_connection_is_connected,
    .exit_status = backend_connection_exit_status,
    .line_option = telnet_line_option,
    .attach_line_discipline = telnet_attach_line_discipline,
    .output_drained = backend_connection_output_drained,
    .protocol_name = "telnet",
    .protocol_code = PROTOCOL_TELNET,
    .standard_port = TELNET_STANDARD_PORT,
};
