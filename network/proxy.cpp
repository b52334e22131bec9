// Proxied connections: choosing direct or proxied, the proxied socket in both
// its roles, the exclusion list and the proxy command text.
#include "network/proxy.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/misc.h"
#include "foundation/timers.h"
#include "network/proxy_internal.h"

namespace {

// Thread-local, so a connector serves only the thread that installed it; on other threads it stays
// null and open_connection goes straight to the built-in negotiations.
thread_local proxy_command_connector command_connector = nullptr;

// Input held while the owner was frozen reaches it in pieces of this size.
constexpr int32_t HELD_INPUT_PIECE = 512;

// ---- Owner side -------------------------------------------------------------

proxied_socket* as_proxied(net_socket* s)
{
    return static_cast<proxied_socket*>(s);
}

// Releases all the record holds. Both ps_close and leave_callback end here, and ps must not be
// touched afterwards.
void free_proxied(proxied_socket* ps)
{
    // The negotiation timer holds ps as its context, so it has to be cancelled before the record
    // goes or it would fire on freed memory.
    timer_cancel_context(ps);
    if (ps->real_socket)
        net_socket_close(ps->real_socket);
    net_address_release(ps->remote_address);
    byte_queue_clear(&ps->pending_output);
    byte_queue_clear(&ps->pending_urgent_output);
    byte_queue_clear(&ps->pending_input);
    // The record has its own copy of the session configuration, proxy password included, so that
    // copy is wiped before the memory is given back.
    memory_wipe(&ps->config, sizeof ps->config);
    delete ps;
}

// Brackets a call into the owner: a close requested inside it is carried out
// once the outermost bracket ends. Returns false when the socket is gone.
void enter_callback(proxied_socket* ps)
{
    ps->callback_depth++;
}

// False means the caller must stop using ps. At the outermost bracket the record has been freed;
// in a nested one it still exists but is due to be freed. With depth 2 and a close requested, the
// inner call drops to 1 and returns false, and the outer call drops to 0 and frees.
bool leave_callback(proxied_socket* ps)
{
    if (--ps->callback_depth == 0 && ps->close_requested) {
        free_proxied(ps);
        return false;
    }
    return !ps->close_requested;
}

// A null owner changes nothing and just reads the current one.
net_owner* ps_swap_owner(net_socket* s, net_owner* owner)
{
    proxied_socket* ps = as_proxied(s);
    net_owner* previous = ps->owner;
    if (owner)
        ps->owner = owner;
    return previous;
}

// Inside an owner callback the close is only noted, because frames further up the stack still use
// the record; the outermost leave_callback then frees it.
void ps_close(net_socket* s)
{
    proxied_socket* ps = as_proxied(s);
    if (ps->callback_depth > 0) {
        ps->close_requested = 1;
        return;
    }
    free_proxied(ps);
}

// Before activation the output is queued and the queue's size is returned as the backlog, so the
// owner's flow control works during the negotiation too. proxied_socket_activate sends the queue
// on.
int32_t ps_write(net_socket* s, const void* bytes, int32_t length)
{
    proxied_socket* ps = as_proxied(s);
    if (ps->state == proxy_state::active)
        return net_socket_write(ps->real_socket, bytes, length);
    byte_queue_add(&ps->pending_output, bytes, length);
    return byte_queue_size(&ps->pending_output);
}

// Before activation, urgent data replaces everything queued so far, ordinary and urgent. What is
// in pending_output later was therefore written after the urgent data, and the returned backlog is
// just this length.
int32_t ps_write_urgent(net_socket* s, const void* bytes, int32_t length)
{
    proxied_socket* ps = as_proxied(s);
    if (ps->state == proxy_state::active)
        return net_socket_write_urgent(ps->real_socket, bytes, length);
    byte_queue_clear(&ps->pending_output);
    byte_queue_clear(&ps->pending_urgent_output);
    byte_queue_add(&ps->pending_urgent_output, bytes, length);
    return length;
}

// A flush asked for too early is remembered and carried out by proxied_socket_activate once the
// queued output has been written.
void ps_flush(net_socket* s)
{
    proxied_socket* ps = as_proxied(s);
    if (ps->state == proxy_state::active)
        net_socket_flush(ps->real_socket);
    else
        ps->pending_flush = 1;
}

void ps_set_context(net_socket* s, void* context)
{
    proxied_socket* ps = as_proxied(s);
    if (ps->real_socket)
        ps->real_socket->ops->set_context(ps->real_socket, context);
}

// The context is stored on the real socket and not in the proxied one, so the result is null while
// no real socket exists.
void* ps_get_context(net_socket* s)
{
    proxied_socket* ps = as_proxied(s);
    return ps->real_socket ? ps->real_socket->ops->get_context(ps->real_socket) : nullptr;
}

// Until activation only the wish is recorded, because the real socket must keep reading for the
// negotiation to advance. Afterwards, input left over from the negotiation goes to the owner
// before the real socket is released, which keeps the bytes in order.
void ps_freeze(net_socket* s, bool flag)
{
    proxied_socket* ps = as_proxied(s);
    if (ps->state != proxy_state::active) {
        ps->frozen = flag;
        return;
    }
    if (byte_queue_size(&ps->pending_input) > 0) {
        ps->frozen = flag;
        enter_callback(ps);
        while (!ps->frozen && !ps->close_requested && byte_queue_size(&ps->pending_input) > 0) {
            char buffer[HELD_INPUT_PIECE];
            // Held input goes out in bounded pieces through a local buffer: 1300 bytes arrive as
            // 512, 512 and 276.
            int32_t n = byte_queue_size(&ps->pending_input);
            if (n > static_cast<int32_t>(sizeof buffer))
                n = sizeof buffer;
            byte_queue_peek(&ps->pending_input, buffer, n);
            // Consumed before the owner is called, so that a nested ps_freeze from on_receive
            // cannot deliver the same bytes again.
            byte_queue_consume(&ps->pending_input, n);
            ps->owner->ops->on_receive(ps->owner, NET_DATA_NORMAL, buffer, n);
        }
        // The order of the two tests matters: ps may be freed once leave_callback returns false,
        // so ps->frozen is read only after it returned true.
        if (!leave_callback(ps) || ps->frozen)
            return;
    }
    net_socket_freeze(ps->real_socket, flag);
}

// The record's own error comes first, since failures such as an unknown method or an unresolved
// proxy host leave no real socket to ask. Otherwise the real socket's error shows through, such as
// a refused connection to the proxy.
const char* ps_error_text(net_socket* s)
{
    proxied_socket* ps = as_proxied(s);
    if (ps->error || !ps->real_socket)
        return ps->error;
    return net_socket_error(ps->real_socket);
}

const net_socket_ops proxied_socket_ops = {
    ps_swap_owner, ps_close, ps_write, ps_write_urgent, ps_flush, ps_set_context, ps_get_context, ps_freeze,
    ps_error_text,
};

// ---- Activation and the negotiation driver ---------------------------------

void proxied_socket_activate(proxied_socket* ps)
{
    // The negotiation is over, so its time limit must not strike the working connection.
    timer_cancel_context(ps);
    // The state changes before anything else because the ps_freeze call at the end would otherwise
    // only record its flag and deliver nothing.
    ps->state = proxy_state::active;
    // The real socket is frozen while the queues are emptied, so no new input can overtake bytes
    // still held in pending_input.
    net_socket_freeze(ps->real_socket, 1);

    int32_t queued = byte_queue_size(&ps->pending_urgent_output) + byte_queue_size(&ps->pending_output);
    // Each write replaces this with the real socket's backlog. The owner was last told about the
    // queued total, so it hears again only if that shrank: with 600 bytes queued and a final
    // backlog of 100 it gets on_sent(100), with 600 still waiting it gets nothing.
    int32_t backlog = queued;
    auto drain = [&](byte_queue* queue, bool urgent) {
        while (byte_queue_size(queue) > 0) {
            const unsigned char* bytes;
            int32_t length;
            byte_queue_first_block(queue, &bytes, &length);
            backlog = urgent ? net_socket_write_urgent(ps->real_socket, bytes, length)
                             : net_socket_write(ps->real_socket, bytes, length);
            // The block is consumed after the write because bytes points into the queue until
            // then.
            byte_queue_consume(queue, length);
        }
    };
    // Urgent data goes first: ps_write_urgent emptied the ordinary queue when it was called, so
    // the ordinary bytes here are the later ones.
    drain(&ps->pending_urgent_output, true);
    drain(&ps->pending_output, false);

    enter_callback(ps);
    if (queued > 0 && backlog < queued)
        ps->owner->ops->on_sent(ps->owner, backlog);
    // The owner may have closed the socket in on_sent, in which case ps is gone.
    if (!leave_callback(ps))
        return;
    if (ps->pending_flush)
        net_socket_flush(ps->real_socket);
    // An owner that asked for a freeze during the negotiation keeps the real socket frozen until
    // it calls ps_freeze itself. Otherwise this hands over the input that came behind the proxy's
    // reply and then lets the real socket read.
    if (!ps->frozen)
        ps_freeze(ps, 0);
}

// Reports the negotiation's end to the owner. The record may be gone after.
int32_t report_to_owner(proxied_socket* ps, const char* text, int32_t code)
{
    timer_cancel_context(ps);
    enter_callback(ps);
    // The result is kept in a local because leave_callback may free ps if the owner closes the
    // socket on hearing of the end.
    int32_t result = ps->owner->ops->on_closing(ps->owner, text, code, false);
    leave_callback(ps);
    return result;
}

// Runs the negotiation on until it waits again; acts on its end outside it.
int32_t run_negotiation(proxied_socket* ps)
{
    if (!ps->running.valid())
        return report_to_owner(ps, "Proxy error: Unexpected proxy error", PROXY_ERR_INTERNAL);
    // resume returns true once the negotiation has finished. Otherwise it waits for more input,
    // and the next pso_on_receive brings control back here.
    if (!ps->running.resume())
        return 1;
    bool succeeded = ps->running.result() == 1;
    if (!succeeded)
        return report_to_owner(ps, ps->fail_text, ps->fail_code);
    // The owner can close the socket during activation, so nothing may use ps after this call.
    proxied_socket_activate(ps);
    return 1;
}

// The proxy protocols whose negotiation is a request and its reply, so that
// a proxy silent for long has failed; the Telnet method waits for the far
// end's first bytes, which only the far end decides to send.
const char* timed_proxy_method_name(int32_t method)
{
    switch (method) {
    case PROXY_SOCKS4: return "SOCKS 4";
    case PROXY_SOCKS5: return "SOCKS 5";
    case PROXY_HTTP: return "HTTP";
    default: return nullptr;
    }
}

// The negotiation has run out of time: the connection to the proxy is closed,
// so that nothing it sends later can resume the negotiation, and the owner
// hears which proxy did not answer.
void negotiation_timed_out(void* context, uint32_t)
{
    // The name looked up below is never null, since negotiate starts the timer only for methods
    // that have one, and ps->config is a private copy that outlives the caller's.
    auto* ps = static_cast<proxied_socket*>(context);
    if (!ps->real_socket)
        return;
    net_socket_close(ps->real_socket);
    // Cleared so that free_proxied does not close the same socket a second time.
    ps->real_socket = nullptr;
    // The text is built in a separate buffer because proxy_fail prints its argument into
    // fail_buffer, and source and target of that print must not overlap.
    char text[sizeof ps->fail_buffer];
    std::snprintf(text, sizeof text, "Proxy error: the %s proxy %.64s port %d did not answer within %d seconds",
                  timed_proxy_method_name(ps->config.ProxyMethod), ps->config.ProxyHost, ps->config.ProxyPort,
                  PROXY_NEGOTIATION_TIMEOUT_MS / 1000);
    proxy_fail(ps, text, PROXY_ERR_TIMEOUT);
    report_to_owner(ps, ps->fail_text, ps->fail_code);
}

// Drives the negotiation from the events of the real socket while the state is not yet active. For
// begin, 1 means refused at once, with the reason in ps->error; for accept, 1 means the owner took
// the connection; for closing and data, the value is meant for the real socket's callback.
int32_t negotiate(proxied_socket* ps, proxy_event event)
{
    switch (event) {
    case proxy_event::begin:
        ps->state = proxy_state::negotiating;
        // Kept in the record so that later data events resume the same negotiation where it
        // stopped.
        ps->running = ps->negotiation(ps);
        // The owner has not got this socket yet: a request refused before
        // anything was sent becomes the socket's own error, which the caller
        // returns as its failure.
        if (ps->running.resume() && ps->running.result() != 1) {
            ps->error = ps->fail_text;
            return 1;
        }
        // A negotiation that needs no reply is already complete here and activates at once.
        // Otherwise it waits for the proxy, under a time limit if the method has one.
        if (ps->running.done())
            proxied_socket_activate(ps);
        else if (timed_proxy_method_name(ps->config.ProxyMethod))
            timer_schedule(PROXY_NEGOTIATION_TIMEOUT_MS, negotiation_timed_out, ps);
        return 0;
    case proxy_event::closing:
        return report_to_owner(ps, ps->closing_error, ps->closing_error_code);
    case proxy_event::sent:
        return 0;
    case proxy_event::accept: {
        enter_callback(ps);
        int32_t result = ps->owner->ops->on_accepting(ps->owner, ps->accepting_socket) ? 1 : 0;
        leave_callback(ps);
        return result;
    }
    case proxy_event::data:
        // A success would have made the state active and sent input past this point, so a finished
        // negotiation here is one that failed; more data cannot revive it.
        if (ps->running.done())
            return report_to_owner(ps, "Proxy error: Unexpected proxy error", PROXY_ERR_INTERNAL);
        return run_negotiation(ps);
    }
    return 0;
}

// ---- Real-socket side --------------------------------------------------------

proxied_socket* from_owner(net_owner* owner)
{
    return static_cast<proxied_socket_owner*>(owner)->socket;
}

void pso_on_log(net_owner* owner, int32_t kind, net_address* address, int32_t port, const char* error,
                int32_t code)
{
    proxied_socket* ps = from_owner(owner);
    ps->owner->ops->on_log(ps->owner, kind, address, port, error, code);
}

// The connection to the proxy has closed. Once active, this is the end of the proxied connection
// and goes to the owner unchanged; before that, the error is stored for negotiate, which reports
// it as the negotiation's end.
int32_t pso_on_closing(net_owner* owner, const char* error, int32_t code, bool calling_back)
{
    proxied_socket* ps = from_owner(owner);
    if (ps->state == proxy_state::active) {
        enter_callback(ps);
        int32_t result = ps->owner->ops->on_closing(ps->owner, error, code, calling_back);
        leave_callback(ps);
        return result;
    }
    ps->closing_error = error;
    ps->closing_error_code = code;
    ps->closing_calling_back = calling_back;
    return negotiate(ps, proxy_event::closing);
}

int32_t pso_on_receive(net_owner* owner, int32_t urgent, const char* bytes, int32_t length)
{
    proxied_socket* ps = from_owner(owner);
    if (ps->state == proxy_state::active) {
        enter_callback(ps);
        int32_t result = ps->owner->ops->on_receive(ps->owner, urgent, bytes, length);
        leave_callback(ps);
        return result;
    }
    // Queued before the negotiation runs, because the negotiators read their input from this
    // queue. Bytes they leave there reach the owner after activation.
    byte_queue_add(&ps->pending_input, bytes, length);
    return negotiate(ps, proxy_event::data);
}

void pso_on_sent(net_owner* owner, int32_t backlog)
{
    proxied_socket* ps = from_owner(owner);
    if (ps->state == proxy_state::active) {
        ps->owner->ops->on_sent(ps->owner, backlog);
        return;
    }
    negotiate(ps, proxy_event::sent);
}

// Before activation the accepted handle travels in accepting_socket, since negotiate takes only an
// event.
bool pso_on_accepting(net_owner* owner, net_os_socket accepted)
{
    proxied_socket* ps = from_owner(owner);
    if (ps->state == proxy_state::active)
        return ps->owner->ops->on_accepting(ps->owner, accepted);
    ps->accepting_socket = accepted;
    return negotiate(ps, proxy_event::accept) != 0;
}

const net_owner_ops proxied_socket_owner_ops = {
    pso_on_log, pso_on_closing, pso_on_receive, pso_on_sent, pso_on_accepting,
};

// ---- Exclusion list ------------------------------------------------------------

bool token_char(char c)
{
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '*';
}

bool equal_nocase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One exclusion entry against one name. "*suffix" matches names ending in
// the suffix (so "*" alone matches every name), "prefix*" names beginning
// with the prefix, anything else the whole name only.
bool entry_matches(const char* token, size_t length, const char* name)
{
    // A null or empty name matches no entry, not even "*". proxy_applies_to_host relies on this
    // when it has no address and passes an empty text.
    if (!name || !*name || length == 0)
        return false;
    size_t name_length = std::strlen(name);
    if (token[0] == '*') {
        // For "*.lan" the length is 5 and rest is 4, so "nas.lan" is compared from offset 3. For
        // "*" rest is 0 and every non-empty name matches. A leading star decides first, so a
        // second one at the end is taken literally.
        size_t rest = length - 1;
        return name_length >= rest && equal_nocase(name + name_length - rest, token + 1, rest);
    }
    if (token[length - 1] == '*') {
        size_t rest = length - 1;
        return name_length >= rest && equal_nocase(name, token, rest);
    }
    return name_length == length && equal_nocase(name, token, length);
}

}  // namespace

// ---- Shared with the negotiators -------------------------------------------------

void proxy_fail(proxied_socket* ps, const char* text, proxy_error_code code)
{
    // Text longer than fail_buffer is cut. The copy lets callers pass a temporary string, as
    // fail_text then points into the record.
    std::snprintf(ps->fail_buffer, sizeof ps->fail_buffer, "%s", text);
    ps->fail_text = ps->fail_buffer;
    ps->fail_code = code;
}

void proxy_send(proxied_socket* ps, const void* bytes, int32_t length)
{
    net_socket_write(ps->real_socket, bytes, length);
}

void proxy_send_message(proxied_socket* ps, const wire_writer& message)
{
    // A message whose writer has failed is not sent at all, so the proxy never gets a partial one.
    if (message.ok())
        proxy_send(ps, message.data(), static_cast<int32_t>(message.size()));
}

// Returns a copy and leaves the bytes queued, so a negotiator can look again when more has arrived
// and must consume what it has used.
std::vector<unsigned char> proxy_pending_input(const proxied_socket* ps)
{
    std::vector<unsigned char> input(static_cast<size_t>(byte_queue_size(&ps->pending_input)));
    if (!input.empty())
        byte_queue_peek(&ps->pending_input, input.data(), static_cast<int32_t>(input.size()));
    return input;
}

// ---- Public entry points ------------------------------------------------------------

bool proxy_applies_to_host(const net_address* address, const char* host, int32_t port,
                           const session_config* config)
{
    // Local destinations bypass the proxy unless ProxyLocalhost is on, whether recognised by name
    // or by address. The address may be null when the name has not been resolved yet.
    if (!config->ProxyLocalhost && (net_host_is_local(host) || (address && net_address_is_local(address))))
        return false;
    char address_text[64] = "";
    if (address)
        net_address_text(address, address_text, sizeof address_text);

    const char* p = config->ProxyExcludeList;
    for (;;) {
        while (*p == ' ' || *p == ',')
            p++;
        if (!*p)
            return true;
        const char* token = p;
        while (token_char(*p))
            p++;
        // For an entry "a:b" the token is "a" and the scan stops at the colon, so the entry is not
        // whole and is ignored instead of matching a host called "a".
        size_t length = static_cast<size_t>(p - token);
        // An entry that holds other characters (an IPv6 literal, say) is not
        // one we can parse: it matches nothing rather than everything.
        bool whole = length > 0 && (*p == '\0' || *p == ' ' || *p == ',');
        if (whole && (entry_matches(token, length, host) || entry_matches(token, length, address_text)))
            return false;
        // Moves past the rest of an entry that could not be parsed. Without it the next round
        // would start on a character that is neither separator nor token, and the loop would never
        // advance.
        while (*p && *p != ' ' && *p != ',')
            p++;
    }
}

net_address* lookup_host(const char* host, int32_t port, char** canonical_name, const session_config* config,
                         int32_t address_family)
{
    // Under AUTO the proxy resolves names for each method except SOCKS 4. The exclusion list is
    // consulted too, since a host reached directly needs a local lookup; no address exists yet, so
    // only the name can match.
    bool proxy_resolves = config->ProxyMethod != PROXY_NONE &&
                          (config->ProxyDNS == FORCE_ON ||
                           (config->ProxyDNS == AUTO && config->ProxyMethod != PROXY_SOCKS4)) &&
                          proxy_applies_to_host(nullptr, host, port, config);
    if (proxy_resolves) {
        *canonical_name = copy_string(host);
        return net_address_unresolved(host);
    }
    return net_resolve(host, canonical_name, address_family);
}

net_socket* open_connection(net_address* address, const char* host, int32_t port, bool privport,
                            bool oobinline, bool nodelay, bool keepalive, net_owner* owner,
                            const session_config* config)
{
    if (config->ProxyMethod == PROXY_NONE || !proxy_applies_to_host(address, host, port, config))
        return net_connect(address, port, privport, oobinline, nodelay, keepalive, owner);
    if (command_connector) {
        // A null result means the connector declined, and the built-in path goes on with the same
        // address and owner, so a connector that returns null must leave both usable.
        if (net_socket* s = command_connector(address, host, port, privport, oobinline, nodelay, keepalive, owner,
                                              config))
            return s;
    }

    auto* ps = new proxied_socket{};
    ps->ops = &proxied_socket_ops;
    ps->config = *config;
    ps->owner = owner;
    // The record takes over the address and free_proxied releases it, so the caller must not
    // release it after this.
    ps->remote_address = address;
    ps->remote_port = port;
    byte_queue_init(&ps->pending_output);
    byte_queue_init(&ps->pending_urgent_output);
    byte_queue_init(&ps->pending_input);
    ps->state = proxy_state::created;

    switch (config->ProxyMethod) {
    case PROXY_SOCKS4: ps->negotiation = negotiate_socks4; break;
    case PROXY_SOCKS5: ps->negotiation = negotiate_socks5; break;
    case PROXY_HTTP: ps->negotiation = negotiate_http_connect; break;
    case PROXY_TELNET: ps->negotiation = negotiate_telnet_command; break;
    default:
        // Failures from here on are returned as a socket that carries an error, not as null. The
        // caller reads it with net_socket_error and still has to close the socket.
        ps->error = "Proxy error: Unknown proxy method";
        return ps;
    }
    ps->real_owner.ops = &proxied_socket_owner_ops;
    ps->real_owner.socket = ps;

    char* canonical = nullptr;
    net_address* proxy_address = net_resolve(config->ProxyHost, &canonical, config->AddressFamily);
    checked_free(canonical);
    if (net_address_error(proxy_address)) {
        net_address_release(proxy_address);
        ps->error = "Proxy error: Unable to resolve proxy host name";
        return ps;
    }
    // real_owner is filled in before this call because the real socket reports its events through
    // it, and from_owner finds the record by its socket field.
    ps->real_socket = net_connect(proxy_address, config->ProxyPort, privport, oobinline, nodelay, keepalive,
                                  &ps->real_owner);
    // If connecting failed at once, no negotiation starts and ps_error_text passes the real
    // socket's error on. The result of negotiate is not needed, as a refusal is already in
    // ps->error.
    if (!net_socket_error(ps->real_socket)) {
        net_socket_freeze(ps->real_socket, 0);
        negotiate(ps, proxy_event::begin);
    }
    return ps;
}

// Listening does not go through a proxy: the socket is opened on this machine whichever method is
// configured.
net_socket* open_listener(const char* source_address, int32_t port, net_owner* owner, bool local_host_only,
                          const session_config* config, int32_t address_family)
{
    return net_listen(source_address, port, owner, local_host_only, address_family);
}

void proxy_install_command_connector(proxy_command_connector connector)
{
    command_connector = connector;
}

// Expands the command in one pass. Inserted values go straight to the output and are not scanned
// again, so a percent sign in a password stays as it is. With port 22, "%host %port\n" becomes the
// address text, a space, "22" and a line feed. The caller owns the returned string.
char* format_proxy_command(const net_address* address, int32_t port, const session_config* config)
{
    std::string out;
    const char* p = config->ProxyTelnetCommand;
    auto keyword = [&](const char* word) {
        size_t n = std::strlen(word);
        // Comparing before checking the length does not run past the end of the command: the
        // terminator differs from every keyword letter, so equal_nocase stops there.
        if (equal_nocase(p + 1, word, n) && std::strlen(p + 1) >= n) {
            p += 1 + n;
            return true;
        }
        return false;
    };
    while (*p) {
        // A percent sign that ends the command has nothing after it and is copied as an ordinary
        // character below.
        if (*p == '%' && p[1]) {
            if (p[1] == '%') {
                out += '%';
                p += 2;
            } else if (keyword("proxyhost")) {
                out += config->ProxyHost;
            } else if (keyword("proxyport")) {
                out += std::to_string(config->ProxyPort);
            } else if (keyword("host")) {
                char text[512];
                net_address_text(address, text, sizeof text);
                out += text;
            } else if (keyword("port")) {
                out += std::to_string(port);
            } else if (keyword("user")) {
                out += config->ProxyUsername;
            } else if (keyword("pass")) {
                out += config->ProxyPassword;
            } else {
                // An unknown keyword is kept as written: the sign is copied here and its letters
                // follow as ordinary text.
                out += '%';
                p++;
            }
        } else if (*p == '\\' && p[1]) {
            char c = p[1];
            if (c == '%' || c == '\\') {
                out += c;
                p += 2;
            } else if (c == 'n' || c == 'r' || c == 't') {
                out += c == 'n' ? '\n' : c == 'r' ? '\r' : '\t';
                // The second digit is looked at only if the first is valid, which keeps the test
                // within the string. For "\x41" the result is 4 * 16 + 1 = 65, the letter A.
                p += 2;
            } else if ((c == 'x' || c == 'X') && hex_digit_value(p[2]) >= 0 && hex_digit_value(p[3]) >= 0) {
                out += static_cast<char>(hex_digit_value(p[2]) * 16 + hex_digit_value(p[3]));
                p += 4;
            } else if (c == 'x' || c == 'X') {
                // Without two hex digits the backslash is literal, and the x and what follows are
                // read again as ordinary text.
                out += '\\';
                p++;
            } else {
                out += '\\';
                out += c;
                p += 2;
            }
        } else {
            out += *p++;
        }
    }
    // Copied first, because the wipe overwrites the text in place.
    char* result = copy_string(out.c_str());
    memory_wipe(out.data(), out.size());
    return result;
}
