// Port forwarding: the configured list as listeners and remote requests,
// changes to it while connected, the answers to remote requests, and the
// forwarding services table.
#include "ssh/port_forwarding.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dialogs/settings_services.h"
#include "foundation/config/config.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/tree234.h"
#include "network/forwarding_services.h"
#include "network/portfwd.h"
#include "ssh/channels.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/ssh1_packet.h"

namespace {

// Every part of an entry keeps at most this many characters.
constexpr size_t FWD_PART_MAX = 255;

// Characters past the limit are dropped without an error, so an overlong part is cut to its first
// 255 characters and parsing goes on.
void append_limited(std::string& part, char c)
{
    if (part.size() < FWD_PART_MAX)
        part.push_back(c);
}

int optional_text_compare(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    // Two missing texts are equal, and a missing one sorts before any present one, even an empty
    // one. An entry without a source address is therefore distinct from one whose address is
    // empty.
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    int c = std::strcmp(a->c_str(), b->c_str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int number_compare(int64_t a, int64_t b)
{
    // Compares rather than subtracts, so no difference can overflow. The 64-bit parameters hold
    // both the signed fields of configured entries and the unsigned ports of remote records.
    return a < b ? -1 : a > b ? 1 : 0;
}

// Orders the tree of configured forwards and decides when two entries are the same one. Port names
// are not compared, so a port given by service name equals the same port given as a number.
// Status, listener and remote link are left out too, which is why they may change while the record
// is in the tree.
int configured_forward_compare(const void* av, const void* bv)
{
    auto* a = static_cast<const configured_forward*>(av);
    auto* b = static_cast<const configured_forward*>(bv);
    if (int c = number_compare(a->type, b->type))
        return c;
    if (int c = number_compare(a->address_family, b->address_family))
        return c;
    if (int c = optional_text_compare(a->source_address, b->source_address))
        return c;
    if (int c = number_compare(a->source_port, b->source_port))
        return c;
    // A dynamic forward has no fixed destination, so its source side alone identifies it.
    if (a->type == 'D')
        return 0;
    if (int c = optional_text_compare(a->dest_host, b->dest_host))
        return c;
    return number_compare(a->dest_port, b->dest_port);
}

// SSH-1 servers name the destination when they open a forwarded port.
int remote_forward_compare(const void* av, const void* bv)
{
    // The destination alone is the key, so two SSH-1 requests to the same host and port count as
    // duplicates even when their listening ports differ.
    auto* a = static_cast<const remote_forward*>(av);
    auto* b = static_cast<const remote_forward*>(bv);
    int c = std::strcmp(a->dest_host, b->dest_host);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return number_compare(a->dest_port, b->dest_port);
}

// SSH-2 servers name the port they listened on.
int remote_forward_port_compare(const void* av, const void* bv)
{
    // The listening port alone is the key, so two SSH-2 requests for port 8080 count as duplicates
    // even when they name different addresses.
    auto* a = static_cast<const remote_forward*>(av);
    auto* b = static_cast<const remote_forward*>(bv);
    return number_compare(a->source_port, b->source_port);
}

const char* forward_kind_word(int32_t type)
{
    return type == 'L' ? "local" : type == 'R' ? "remote" : "dynamic";
}

const char* family_word(int32_t family)
{
    // The trailing space belongs to the word: the log text "Local %sport" becomes "Local IPv4
    // port" or, for any other family, "Local port".
    return family == 1 ? "IPv4 " : family == 2 ? "IPv6 " : "";
}

// Declared apart from its definition because GCC does not accept the attribute on the definition.
// With it the compiler checks the arguments against the format.
std::string printf_string(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string printf_string(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The formatted text is a heap buffer owned by this function, so it is copied into the string
    // before it is freed.
    char* text = format_string_va(format, args);
    va_end(args);
    std::string result = text;
    checked_free(text);
    return result;
}

// "local port forwarding from 127.0.0.1:8080 to host:80".
std::string forward_summary(const configured_forward& f)
{
    std::string text = printf_string("%s port forwarding from %s%s%d", forward_kind_word(f.type),
                                     f.source_address ? f.source_address->c_str() : "",
                                     f.source_address ? ":" : "", f.source_port);
    if (f.type != 'D')
        text = printf_string("%s to %s:%d", text.c_str(), f.dest_host ? f.dest_host->c_str() : "", f.dest_port);
    return text;
}

std::string source_description(const configured_forward& f)
{
    bool named = !f.source_port_name.empty();
    return printf_string("%s%s%s%s%d%s", f.source_address ? f.source_address->c_str() : "",
                         f.source_address ? ":" : "", named ? f.source_port_name.c_str() : "", named ? "(" : "",
                         f.source_port, named ? ")" : "");
}

std::string dest_description(const configured_forward& f)
{
    bool named = !f.dest_port_name.empty();
    return printf_string("%s:%s%s%d%s", f.dest_host ? f.dest_host->c_str() : "", named ? f.dest_port_name.c_str() : "",
                         named ? "(" : "", f.dest_port, named ? ")" : "");
}

// Negative, so that it cannot be mistaken for a port or for the 0 of a failed lookup, and a single
// test for above zero rejects both failures.
constexpr int32_t PORT_OUT_OF_RANGE = -1;

// A port as written: a decimal number, else a service name. 0 when the name
// is not known, PORT_OUT_OF_RANGE for a number that is no port (the caller
// logs either).
int32_t resolve_port(const std::string& text, std::string* name_out)
{
    long long number = std::strtoll(text.c_str(), nullptr, 10);  // saturates, never overflows
    // Text that does not start with a number converts to 0 and goes on to the service lookup.
    // "8080" gives 8080, "70000" gives PORT_OUT_OF_RANGE, and "http" is looked up by name.
    if (number != 0)
        return number >= 1 && number <= 65535 ? static_cast<int32_t>(number) : PORT_OUT_OF_RANGE;
    *name_out = text;
    return net_service_port(text.c_str());
}

// False, with the reason logged, when `text` gave no port.
bool port_resolved(ssh_connection* ssh, int32_t port, const char* which, const std::string& text)
{
    if (port == 0)
        ssh_event_log_printf(ssh, "Service lookup failed for %s port \"%s\"", which, text.c_str());
    else if (port == PORT_OUT_OF_RANGE)
        ssh_event_log_printf(ssh, "Invalid %s port number \"%s\" (ports are 1 to 65535)", which, text.c_str());
    return port > 0;
}

const char* remote_listen_address(const configured_forward& f, const session_config& config)
{
    // An address in the entry wins over the setting. The pointer may lead into the entry itself,
    // so it must be used while the entry exists.
    if (f.source_address)
        return f.source_address->c_str();
    return config.RemotePortAcceptAll ? "0.0.0.0" : "127.0.0.1";
}

// ---- Building the records ----------------------------------------------------------------

configured_forward* build_forward(ssh_connection* ssh, const forward_entry_text& text)
{
    // Holds the record until it is complete, so the early returns for a bad port free it. On
    // success the caller takes ownership.
    auto f = std::make_unique<configured_forward>();
    f->type = text.type;
    f->address_family = text.address_family;
    f->source_address = text.source_address;
    if (f->type == 'R' && ssh->version == 1 && f->source_address) {
        ssh_event_log_printf(ssh,
                             "SSH-1 cannot bind a remote forwarding to a source address (\"%s\"); "
                             "it listens on the default one",
                             f->source_address->c_str());
        // Cleared before the record reaches the tree, so under SSH-1 two remote entries that
        // differ only in their source address compare as equal.
        f->source_address.reset();
    }
    // A dynamic entry skips this, as its destination is not configured. For the others the
    // destination is resolved first, so when both ports are bad only that one is logged.
    if (f->type != 'D') {
        f->dest_host = text.dest_host;
        f->dest_port = resolve_port(text.dest_port, &f->dest_port_name);
        if (!port_resolved(ssh, f->dest_port, "destination", text.dest_port))
            return nullptr;
    }
    f->source_port = resolve_port(text.source_port, &f->source_port_name);
    if (!port_resolved(ssh, f->source_port, "source", text.source_port))
        return nullptr;
    return f.release();
}

void read_configured_list(ssh_connection* ssh, const session_config* config)
{
    // The list is a run of zero-terminated strings ended by an empty one. For "L8080", a tab and
    // "host:80", 13 characters in all, the step is 14 and lands on the next entry.
    for (const char* entry = config->PortForwardings; *entry; entry += std::strlen(entry) + 1) {
        forward_entry_text text;
        if (!parse_forward_entry(entry, &text))
            continue;
        configured_forward* f = build_forward(ssh, text);
        // The reason is already logged, and the remaining entries still count. A record that this
        // entry stood for in an earlier list is not matched, so it keeps FWD_DESTROY and is
        // cancelled.
        if (!f)
            continue;
        // insert234 returns the equal record already in the tree, if there is one, and then does
        // not take the new one. An old record marked for destruction is thereby kept with its
        // listener or remote request running. Any other status is left alone, so repeating an
        // entry in the list changes nothing.
        auto* existing = static_cast<configured_forward*>(insert234(ssh->port_forwards, f));
        if (existing != f) {
            if (existing->status == FWD_DESTROY)
                existing->status = FWD_KEEP;
            delete f;
        }
    }
}

// ---- Cancelling ---------------------------------------------------------------------------

void free_remote_forward(remote_forward* rf)
{
    delete rf;
}

// Withdraws a remote forward from the server and from the lookup tree. Under SSH-1 nothing is
// sent; only the local record goes.
void cancel_remote(ssh_connection* ssh, configured_forward* f)
{
    remote_forward* rf = f->remote;
    f->remote = nullptr;
    if (ssh->version == 2) {
        packet_record* packet = ssh2_packet_start(SSH2_MSG_GLOBAL_REQUEST);
        packet->data.put_string(std::string_view("cancel-tcpip-forward"));
        // No reply is wanted, so no reply handler is queued. Asking for one would bring an answer
        // that the queue would match to a different request.
        packet->data.put_bool(false);
        packet->data.put_string(std::string_view(remote_listen_address(*f, ssh->config)));
        packet->data.put_u32(static_cast<uint32_t>(f->source_port));
        ssh2_send_packet(ssh, packet);
    }
    // Once out of the tree the record is no longer found for connections the server opens, and its
    // key is free for a new request.
    if (ssh->remote_forwards)
        remove234(ssh->remote_forwards, rf);
    // The configured entry is deleted soon after by cancel_destroyed, so the record must not keep
    // pointing to it.
    rf->configured = nullptr;
    // The answer to the request still refers to the record.
    if (rf->reply_pending)
        rf->cancelled = true;
    else
        free_remote_forward(rf);
}

// Stops whatever the entry has running, but leaves the entry itself in the tree for the caller to
// remove and delete.
void cancel_forward(ssh_connection* ssh, configured_forward* f)
{
    ssh_event_log_printf(ssh, "Cancelling %s", forward_summary(*f).c_str());
    if (f->type == 'R' && f->remote)
        cancel_remote(ssh, f);
    if (f->listener) {
        fwd_remove_listener(f->listener);
        f->listener = nullptr;
    }
}

void cancel_destroyed(ssh_connection* ssh)
{
    // The index moves only past records that stay. Removing one shifts the later ones down: with
    // the second of three removed, index 1 already names the former third, and stepping on would
    // skip it.
    for (int i = 0; auto* f = static_cast<configured_forward*>(item234(ssh->port_forwards, i));) {
        if (f->status != FWD_DESTROY) {
            i++;
            continue;
        }
        cancel_forward(ssh, f);
        removeat234(ssh->port_forwards, i);
        delete f;
    }
}

// ---- Starting ------------------------------------------------------------------------------

void remote_forward_reply(ssh_connection* ssh, packet_record* packet, void* context)
{
    auto* rf = static_cast<remote_forward*>(context);
    // From here on no queued handler refers to the record, so a later cancel may free it directly.
    rf->reply_pending = false;
    // cancel_remote has already taken this record out of the tree and left it alive just for this
    // answer, so freeing it is all that remains, whatever the answer was.
    if (rf->cancelled) {
        free_remote_forward(rf);
        return;
    }
    int32_t success_type = ssh->version == 1 ? int32_t{SSH1_SMSG_SUCCESS} : int32_t{SSH2_MSG_REQUEST_SUCCESS};
    bool success = packet->type == success_type;
    if (success) {
        ssh_event_log_printf(ssh, "Remote port forwarding from %s enabled", rf->source_description.c_str());
        return;
    }
    ssh_event_log_printf(ssh, "Remote port forwarding from %s refused", rf->source_description.c_str());
    // Removal goes by key, so the assertion confirms that the record taken out is the very one
    // that was refused.
    auto* found = static_cast<remote_forward*>(remove234(ssh->remote_forwards, rf));
    ENGINE_ASSERT("ssh_remote_forward_reply", found == rf);
    // The entry stays configured without a remote record, and cancelling it later sends nothing.
    // Its status remains FWD_KEEP, so applying the same list again does not repeat the request.
    if (rf->configured)
        rf->configured->remote = nullptr;
    free_remote_forward(rf);
}

// Takes the place of a handler whose record is gone, so that the queue keeps one handler for each
// answer still to come.
void ignore_reply(ssh_connection*, packet_record*, void*) {}

void start_remote(ssh_connection* ssh, configured_forward* f, const session_config* config,
                  const std::string& source, const std::string& dest)
{
    if (ssh->version == 1 && ssh->v1_remote_forwards_closed) {
        // The server would take the request for a protocol error, or
        // ignore it; the entry stays configured, without a request.
        ssh_event_log_printf(ssh,
                             "SSH-1 cannot add a remote forwarding once the session has started: "
                             "remote port %s forward to %s not requested",
                             source.c_str(), dest.c_str());
        return;
    }
    // The order is fixed when the tree is made, and must suit the lookup used later: by
    // destination for SSH-1, by listening port for SSH-2.
    if (!ssh->remote_forwards)
        ssh->remote_forwards = create234(ssh->version == 1 ? remote_forward_compare : remote_forward_port_compare);
    auto* rf = new remote_forward;
    rf->source_port = static_cast<uint32_t>(f->source_port);
    rf->dest_port = static_cast<uint32_t>(f->dest_port);
    std::strncpy(rf->dest_host, f->dest_host ? f->dest_host->c_str() : "", sizeof rf->dest_host - 1);
    // A record with an equal key is already there, so no request goes out. The entry's remote link
    // stays null, and cancelling this duplicate leaves the first one's request untouched.
    if (insert234(ssh->remote_forwards, rf) != rf) {
        ssh_event_log_printf(ssh, "Duplicate remote port forwarding to %s:%d", rf->dest_host, f->dest_port);
        delete rf;
        return;
    }
    ssh_event_log_printf(ssh, "Requesting remote port %s forward to %s", source.c_str(), dest.c_str());
    rf->source_description = source;
    rf->configured = f;
    f->remote = rf;
    // From now until the answer arrives the queued handler holds the record, and a cancel must
    // only mark it rather than free it.
    rf->reply_pending = true;
    if (ssh->version == 1) {
        ssh1_send_packet(ssh, SSH1_CMSG_PORT_FORWARD_REQUEST,
                         {ssh1_arg::uint32(rf->source_port), ssh1_arg::string(std::string_view(rf->dest_host)),
                          ssh1_arg::uint32(rf->dest_port)});
        // Queued together with its request, since answers carry no identifier and are matched to
        // requests by their order.
        ssh_queue_reply_handler(ssh, SSH1_SMSG_SUCCESS, SSH1_SMSG_FAILURE, remote_forward_reply, rf);
        return;
    }
    packet_record* packet = ssh2_packet_start(SSH2_MSG_GLOBAL_REQUEST);
    packet->data.put_string(std::string_view("tcpip-forward"));
    // Asks for a reply; without it the handler queued below would wait for an answer that never
    // comes and would take the next request's instead.
    packet->data.put_bool(true);
    packet->data.put_string(std::string_view(remote_listen_address(*f, *config)));
    packet->data.put_u32(rf->source_port);
    ssh2_send_packet(ssh, packet);
    ssh_queue_reply_handler(ssh, SSH2_MSG_REQUEST_SUCCESS, SSH2_MSG_REQUEST_FAILURE, remote_forward_reply, rf);
}

void start_forward(ssh_connection* ssh, configured_forward* f, const session_config* config)
{
    std::string source = source_description(*f);
    const char* source_address = f->source_address ? f->source_address->c_str() : nullptr;
    // A remote forward is opened by the server, so it needs no local listener.
    if (f->type == 'R') {
        start_remote(ssh, f, config, source, dest_description(*f));
        return;
    }
    bool dynamic = f->type == 'D';
    // A null host and port -1 stand for a dynamic forward, whose destination is not known in
    // advance. The listener is returned through the entry, and the result is null on success or
    // else the error text.
    const char* error = fwd_add_listener(dynamic ? nullptr : f->dest_host->c_str(), dynamic ? -1 : f->dest_port,
                                         source_address, f->source_port, ssh, config, &f->listener,
                                         f->address_family);
    std::string failure = error ? std::string(" failed: ") + error : std::string();
    // A failed start must leave no listener behind, or cancelling the entry would try to remove
    // one.
    if (error)
        f->listener = nullptr;
    if (dynamic)
        ssh_event_log_printf(ssh, "Local %sport %s SOCKS dynamic forwarding%s", family_word(f->address_family),
                             source.c_str(), failure.c_str());
    else
        ssh_event_log_printf(ssh, "Local %sport %s forwarding to %s%s", family_word(f->address_family),
                             source.c_str(), dest_description(*f).c_str(), failure.c_str());
}

void start_created(ssh_connection* ssh, const session_config* config)
{
    for (int i = 0; auto* f = static_cast<configured_forward*>(item234(ssh->port_forwards, i)); i++) {
        if (f->status != FWD_CREATE)
            continue;
        // Set before the start and not undone if it fails, so a forward that could not start is
        // not tried again when the same list is applied later.
        f->status = FWD_KEEP;
        start_forward(ssh, f, config);
    }
}

}  // namespace

bool parse_forward_entry(const char* entry, forward_entry_text* out)
{
    const char* p = entry;
    // Without a family or type letter the field keeps the value the caller's structure already
    // had.
    if (*p == 'A' || *p == '4' || *p == '6') {
        out->address_family = *p == '4' ? 1 : *p == '6' ? 2 : 0;
        p++;
    }
    if (*p == 'L' || *p == 'R' || *p == 'D') {
        out->type = *p;
        p++;
    }
    // Each ':' makes what came since the previous one the source address.
    std::string part;
    for (; *p && *p != '\t'; p++) {
        if (*p == ':') {
            out->source_address = part;
            part.clear();
        } else {
            append_limited(part, *p);
        }
    }
    out->source_port = part;
    // A dynamic entry is complete with its source port; anything after a tab is ignored.
    if (out->type == 'D')
        return !out->source_port.empty();
    if (*p != '\t')
        return false;
    std::string destination;
    for (p++; *p; p++)
        destination.push_back(*p);
    // Splits at the last colon, so an IPv6 destination keeps its own: "::1:80" gives host "::1"
    // and port "80".
    size_t colon = destination.rfind(':');
    if (colon == std::string::npos)
        return false;
    out->dest_host = destination.substr(0, std::min(colon, FWD_PART_MAX));
    out->dest_port = destination.substr(colon + 1, FWD_PART_MAX);
    return !out->source_port.empty();
}

// Applies a list by mark and sweep: every existing record is marked for destruction, reading the
// list rescues those still in it, and then the rest are cancelled and the new ones started.
// Cancelling has to come before starting. If the entry for port 8080 changes its destination, it
// is a new record, and the old one must give up the port, or its key in the remote tree, before
// the new one can claim it.
void ssh_setup_forwards(ssh_connection* ssh, const session_config* config)
{
    if (!ssh->port_forwards) {
        ssh->port_forwards = create234(configured_forward_compare);
    } else {
        for (int i = 0; auto* f = static_cast<configured_forward*>(item234(ssh->port_forwards, i)); i++)
            f->status = FWD_DESTROY;
    }
    read_configured_list(ssh, config);
    cancel_destroyed(ssh);
    start_created(ssh, config);
}

// Closes the listeners and frees the configured entries without telling the server. It writes to
// the remote records, so it must run before ssh_free_remote_forwards, which frees those records
// without clearing the entries' links to them.
void ssh_free_forwards(ssh_connection* ssh)
{
    if (!ssh->port_forwards)
        return;
    while (auto* f = static_cast<configured_forward*>(removeat234(ssh->port_forwards, 0))) {
        if (f->listener)
            fwd_remove_listener(f->listener);
        // The remote record lives on, and a refusal arriving later would otherwise write to the
        // deleted entry.
        if (f->remote)
            f->remote->configured = nullptr;
        delete f;
    }
    destroy234(ssh->port_forwards);
    ssh->port_forwards = nullptr;
}

void ssh_free_remote_forwards(ssh_connection* ssh)
{
    // Records still waiting for their answer, cancelled ones among them,
    // are reached through their reply handlers.
    for (reply_handler* handler = ssh->qhead; handler; handler = handler->next) {
        if (handler->handler != remote_forward_reply)
            continue;
        auto* rf = static_cast<remote_forward*>(handler->context);
        // A pending record is still in the tree and must leave it before it is freed, or the loop
        // below would free it again. A cancelled one left earlier; as removal goes by key, trying
        // again could take out a newer record for the same port.
        if (ssh->remote_forwards && !rf->cancelled)
            remove234(ssh->remote_forwards, rf);
        free_remote_forward(rf);
        // The handler stays in its place in the queue, but no longer touches the freed record.
        handler->handler = ignore_reply;
        handler->context = nullptr;
    }
    if (!ssh->remote_forwards)
        return;
    // What is left in the tree are the records whose requests were already answered.
    while (auto* rf = static_cast<remote_forward*>(removeat234(ssh->remote_forwards, 0)))
        free_remote_forward(rf);
    destroy234(ssh->remote_forwards);
    ssh->remote_forwards = nullptr;
}

// Finds the record by the port an SSH-2 server reports. The tree has to be in port order, as it is
// for SSH-2 connections.
remote_forward* ssh_find_remote_forward(ssh_connection* ssh, uint32_t listening_port)
{
    if (!ssh->remote_forwards)
        return nullptr;
    // Only a search key: the comparison reads just its port, so no other field needs filling in.
    remote_forward key;
    key.source_port = listening_port;
    return static_cast<remote_forward*>(find234(ssh->remote_forwards, &key, remote_forward_port_compare));
}

// The SSH-1 counterpart, which searches by destination and so needs the tree in the order made for
// that version.
remote_forward* ssh_find_remote_forward_to(ssh_connection* ssh, const char* host, uint32_t port)
{
    if (!ssh->remote_forwards)
        return nullptr;
    remote_forward key;
    std::strncpy(key.dest_host, host, sizeof key.dest_host - 1);
    key.dest_port = port;
    return static_cast<remote_forward*>(find234(ssh->remote_forwards, &key, remote_forward_compare));
}

void ssh_install_forwarding_services()
{
    // Outlives the call because the installed pointer keeps referring to it. There is one table
    // per thread, and its initial values are set just once in each.
    thread_local forwarding_services services = {
        ssh_channel_new_socket, ssh_channel_request_open, ssh_channel_write, ssh_channel_local_drained,
        ssh_channel_close,    nullptr,
    };
    // Set again on every call, so that a repeated installation picks up the name from the current
    // settings.
    services.appname = current_settings_services().appname;
    forwarding_services_install(&services);
}
