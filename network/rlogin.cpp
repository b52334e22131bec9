/*
 * Runs a login session in which a start-up string goes out first and plain bytes follow in both
 * directions. rlogin_open connects, then either sends that string at once or leaves a name prompt
 * pending. While username_prompt is set, rlogin_send_data feeds keystrokes to the prompt instead
 * of the socket, until prompt_finished ends that phase. On the receiving side first_byte lets one
 * leading NUL be dropped, and an urgent request sets can_resize, after which rlogin_resize sends
 * sizes as they change.
 */
#include "network/rlogin.h"

#include <cstring>
#include <string>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/prompts.h"
#include "foundation/wire.h"
#include "network/backend_connection.h"
#include "network/net.h"

namespace {

constexpr int32_t RLOGIN_NAME_SIZE = 100;
// The login port (RFC 1282).
constexpr int32_t RLOGIN_STANDARD_PORT = 513;
// RFC 1282: the server asks for the window size with this out-of-band byte;
// the client answers with the magic cookie, then rows, columns and the size
// in pixels (unknown here), 16 bits each.
constexpr uint8_t RLOGIN_WINDOW_REQUEST = 0x80;
constexpr unsigned char rlogin_window_magic[4] = {0xFF, 0xFF, 's', 's'};
constexpr size_t RLOGIN_WINDOW_MESSAGE_SIZE = 12;

struct rlogin_backend : backend_connection {
    // Non-zero until the first ordinary data arrives; just that data may have a leading NUL
    // removed.
    int32_t first_byte;
    // Zero until the server's window request; before that, sizes are remembered but not sent.
    int32_t can_resize;
    int32_t term_width;
    int32_t term_height;
    // A copy of the settings, because send_login may run long after rlogin_open has returned, once
    // the prompt is answered.
    session_config config;
    // Owned here, and non-null while the login name is still being asked for.
    prompt_set* username_prompt;
};

rlogin_backend* from_instance(void* instance)
{
    return static_cast<rlogin_backend*>(backend_connection_of(instance));
}

void send_piece(rlogin_backend* r, const char* bytes, size_t length)
{
    backend_connection_write(r, bytes, static_cast<int32_t>(length));
}

// Stops one short of field_size even if the text has no terminator, so a field of 100 gives at
// most 99 characters. The empty literal consists of one NUL, which is the byte sent after the
// text.
void send_text_and_nul(rlogin_backend* r, const char* text, size_t field_size)
{
    send_piece(r, text, strnlen(text, field_size - 1));
    send_piece(r, "", 1);
}

// With local name joe, remote name ann, type xterm and speed 38400 this sends NUL, joe, NUL, ann,
// NUL, xterm/38400, NUL.
void send_login(rlogin_backend* r, const char* remote_user)
{
    send_piece(r, "", 1);
    send_text_and_nul(r, r->config.LocalUserName, sizeof r->config.LocalUserName);
    send_text_and_nul(r, remote_user, RLOGIN_NAME_SIZE);
    send_piece(r, r->config.TerminalType, strnlen(r->config.TerminalType, sizeof r->config.TerminalType - 1));
    send_piece(r, "/", 1);
    // Just the leading digits count as the speed: a setting of 38400,19200 sends 38400.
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
        // The answer lives inside the prompt set, so it has to be sent before the set is freed.
        send_login(r, r->username_prompt->items[0]->answer);
        free_prompt(r);
        return;
    }
    free_prompt(r);
    frontend_event_log_add("Login name prompt cancelled");
    backend_connection_lost(r, nullptr);
}

void rlogin_resize(void* instance, int32_t columns, int32_t rows)
{
    rlogin_backend* r = from_instance(instance);
    // Stored before the check, so that the size is current when the server asks later;
    // rlogin_on_receive then calls this method with the stored values.
    r->term_width = columns;
    r->term_height = rows;
    if (!r->socket || !r->can_resize)
        return;
    // Four magic bytes and four 16-bit numbers make up the 12 bytes. A window of 80 columns by 24
    // rows sends 24, 80, 0, 0 after the magic.
    wire_writer message(RLOGIN_WINDOW_MESSAGE_SIZE);
    message.put_bytes(rlogin_window_magic, sizeof rlogin_window_magic);
    message.put_u16(static_cast<uint16_t>(rows));
    message.put_u16(static_cast<uint16_t>(columns));
    message.put_u16(0);
    message.put_u16(0);
    if (message.ok())
        backend_connection_write(r, message.data(), static_cast<int32_t>(message.size()));
}

int32_t rlogin_on_receive(net_owner* owner, int32_t urgent, const char* bytes, int32_t length)
{
    auto* r = static_cast<rlogin_backend*>(owner);
    wire_reader in(bytes, static_cast<size_t>(length));
    if (urgent == NET_DATA_URGENT) {
        // Just the first urgent byte is examined, and urgent data is not passed on to the
        // terminal.
        if (in.get_u8() == RLOGIN_WINDOW_REQUEST && in.ok()) {
            r->can_resize = 1;
            rlogin_resize(r, r->term_width, r->term_height);
        }
        return 1;
    }
    // The server acknowledges the login with one NUL before its output.
    if (r->first_byte && in.remaining() > 0) {
        r->first_byte = 0;
        // Peeks through a copy of the reader: if the byte is not NUL, the original has not moved
        // and the byte is kept as output. A NUL followed by "hi" delivers "hi"; a NUL alone
        // delivers nothing.
        wire_reader after_nul = in;
        if (after_nul.get_u8() == 0)
            in = after_nul;
    }
    wire_bytes output = in.get_rest();
    if (!output.empty())
        backend_connection_deliver(r, reinterpret_cast<const char*>(output.data()),
                                   static_cast<int32_t>(output.size()));
    return 1;
}

const net_owner_ops rlogin_owner_ops = {backend_connection_on_log, backend_connection_on_closing,
                                        rlogin_on_receive, backend_connection_on_sent, nullptr};

const char* rlogin_open(void* frontend_handle, void** instance, const session_config* config, const char* host,
                        int32_t port, char** real_host, bool nodelay, bool keepalive)
{
    auto* r = new rlogin_backend{};
    r->ops = &rlogin_owner_ops;
    r->term_width = config->TermWidth;
    r->term_height = config->TermHeight;
    r->first_byte = 1;
    r->config = *config;
    *instance = static_cast<backend_connection*>(r);

    if (const char* error = backend_connect_host(r, &r->config, host, port, RLOGIN_STANDARD_PORT, true, false,
                                                 real_host, nodelay, keepalive))
        return error;

    char user[RLOGIN_NAME_SIZE];
    // An empty configured name counts as no name and leads to the prompt.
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
    // The result is 1 for an answer and 0 for a cancel. A negative one leaves the prompt pending,
    // and rlogin_send_data carries it on with the user's keystrokes.
    int32_t outcome = frontend_login_prompts(set, nullptr, 0);
    if (outcome == 0) {
        free_prompt(r);
        backend_connection_close(r);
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
    backend_connection_close(r);
    // The settings copy is wiped while the object still exists, so its contents do not linger in
    // freed memory.
    memory_wipe(&r->config, sizeof r->config);
    delete r;
}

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
    backend_connection_write(r, bytes, length);
    return r->backlog;
}

}  // namespace

const session_backend_ops rlogin_backend_ops = {
    .open = rlogin_open,
    .release = rlogin_release,
    .send_data = rlogin_send_data,
    .queued_bytes = backend_connection_queued_bytes,
    .resize = rlogin_resize,
    .is_connected = backend_connection_is_connected,
    .exit_status = backend_connection_exit_status,
    .output_drained = backend_connection_output_drained,
    .protocol_name = "rlogin",
    .protocol_code = PROTOCOL_RLOGIN,
    .standard_port = RLOGIN_STANDARD_PORT,
};
