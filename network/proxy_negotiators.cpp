// The proxy protocols: HTTP CONNECT, SOCKS 4 and 4A, SOCKS 5 and the
// telnet-style command, each a resumable negotiation over the connection to
// the proxy server. Every reply is read through the bounded wire reader.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/misc.h"
#include "foundation/wire.h"
#include "network/proxy_internal.h"
#include "network/proxy_socks.h"

namespace {

// The most a proxy may send of its HTTP reply head; beyond it the reply is
// refused instead of held without bound.
constexpr size_t HTTP_REPLY_LIMIT = 16384;

// One of the two is enough: a user name without a password still counts, and the empty half is
// sent as it is.
bool has_credentials(const proxied_socket* ps)
{
    return ps->config.ProxyUsername[0] || ps->config.ProxyPassword[0];
}

// Writes no terminator and no length; a format that needs one adds it itself, as SOCKS 4 does with
// a zero byte.
void put_text(wire_writer& w, const char* text)
{
    w.put_bytes(text, std::strlen(text));
}

// ---- HTTP CONNECT ------------------------------------------------------------

// "host:port", an IPv6 literal in brackets (or its colons read as the port's).
std::string http_destination(const proxied_socket* ps)
{
    // For example, address ::1 with port 22 gives "[::1]:22", and example.org gives
    // "example.org:22". The search for a colon catches an IPv6 literal that was left unresolved
    // and so has the kind of a name.
    char text[512];
    net_address_text(ps->remote_address, text, sizeof text);
    std::string host = text;
    if (net_address_kind(ps->remote_address) == ADDRTYPE_INET6 || host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return host + ":" + std::to_string(ps->remote_port);
}

void send_http_request(proxied_socket* ps)
{
    std::string destination = http_destination(ps);
    std::string request = "CONNECT " + destination + " HTTP/1.1\r\nHost: " + destination + "\r\n";
    if (has_credentials(ps)) {
        std::string credentials = std::string(ps->config.ProxyUsername) + ":" + ps->config.ProxyPassword;
        request += "Proxy-Authorization: Basic ";
        // Each group of up to three bytes becomes four characters: the 9 bytes of "user:pass" make
        // three groups and 12 characters, while 4 bytes make one group of three and one of a
        // single byte.
        for (size_t i = 0; i < credentials.size(); i += 3) {
            char group[4];
            int n = credentials.size() - i >= 3 ? 3 : static_cast<int>(credentials.size() - i);
            base64_encode_group(reinterpret_cast<const unsigned char*>(credentials.data() + i), n, group);
            request.append(group, 4);
        }
        request += "\r\n";
        memory_wipe(credentials.data(), credentials.size());
    }
    request += "\r\n";
    proxy_send(ps, request.data(), static_cast<int32_t>(request.size()));
    // The request holds the encoded password, which is as good as the plain one, so it is wiped
    // like `credentials` once proxy_send has been given it.
    memory_wipe(request.data(), request.size());
}

// One header line with its line end (and its continuation lines); an
// incomplete one leaves the reader truncated.
std::string read_header_line(wire_reader& r)
{
    // The search runs on a copy of the reader, so `r` does not move until the end of the line is
    // known. Marking `r` as truncated makes proxy_try_reply consume nothing, and the same line is
    // tried again when more bytes arrive.
    wire_reader ahead = r;
    wire_bytes rest = ahead.get_rest();
    int32_t end = http_header_line_end(reinterpret_cast<const char*>(rest.data()), static_cast<int32_t>(rest.size()));
    if (end < 0) {
        r.fail(wire_error::truncated);
        return {};
    }
    wire_bytes line = r.get_bytes(static_cast<size_t>(end));
    return {reinterpret_cast<const char*>(line.data()), line.size()};
}

// The status line: null when the proxy agreed, else the failure's text.
const char* http_status_failure(const std::string& line, std::string* text)
{
    // %n stores where the status code starts and is not counted in sscanf's result, hence the
    // separate start value of -1. "HTTP/1.1 200 OK" gives position 9.
    int major = 0, minor = 0, position = -1;
    if (std::sscanf(line.c_str(), "HTTP/%i.%i %n", &major, &minor, &position) < 2 || position < 0)
        return "Proxy error: HTTP response was absent";
    // Only the first digit decides, so any 2xx code is agreement. On a line that ends after the
    // version, `position` is the line's length; std::string yields a zero character there, and the
    // result is a failure with an empty reason.
    if (line[static_cast<size_t>(position)] == '2')
        return nullptr;
    std::string reason = line.substr(static_cast<size_t>(position));
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
        reason.pop_back();
    *text = "Proxy error: " + reason;
    // The pointer belongs to `*text`, so the caller has to keep that string until proxy_fail has
    // copied the message.
    return text->c_str();
}

// ---- SOCKS 5 -----------------------------------------------------------------

const char* socks5_reply_text(int code)
{
    switch (code) {
    case SOCKS5_GENERAL_FAILURE: return "General SOCKS server failure";
    case SOCKS5_NOT_ALLOWED: return "Connection not allowed by ruleset";
    case SOCKS5_NETWORK_UNREACHABLE: return "Network unreachable";
    case SOCKS5_HOST_UNREACHABLE: return "Host unreachable";
    case SOCKS5_CONNECTION_REFUSED: return "Connection refused";
    case SOCKS5_TTL_EXPIRED: return "TTL expired";
    case SOCKS5_COMMAND_NOT_SUPPORTED: return "Command not supported";
    case SOCKS5_ADDRESS_NOT_SUPPORTED: return "Address type not supported";
    }
    // Null for an unlisted code makes socks5_reply_failure print the number instead.
    return nullptr;
}

void send_socks5_greeting(proxied_socket* ps)
{
    // Offers "no authentication" alone, or with CHAP and password login after it when there is
    // something to log in with. The count goes in front of the methods as one byte, so the short
    // form is the three bytes 5, 1, 0.
    wire_writer greeting;
    uint8_t methods[4];
    size_t count = 0;
    methods[count++] = SOCKS5_METHOD_NONE;
    if (has_credentials(ps)) {
        methods[count++] = SOCKS5_METHOD_CHAP;
        methods[count++] = SOCKS5_METHOD_PASSWORD;
    }
    greeting.put_u8(SOCKS5_VERSION);
    greeting.put_string8(methods, count);
    proxy_send_message(ps, greeting);
}

// The password login (RFC 1929); 1 when the proxy accepted it, 0 after
// proxy_fail.
phase socks5_password_login(proxied_socket* ps)
{
    // The proxy may pick a method that the greeting did not list; without this check an empty
    // login would be sent.
    if (!has_credentials(ps)) {
        proxy_fail(ps, "Proxy error: Server chose username/password authentication but we didn't offer it!",
                   PROXY_ERR_REPLY);
        co_return 0;
    }
    const char* user = ps->config.ProxyUsername;
    const char* password = ps->config.ProxyPassword;
    // Each text is preceded by a one-byte length, so a longer one cannot be expressed. The check
    // comes before anything is written, and no partial login goes out.
    if (std::strlen(user) > SOCKS5_TEXT_MAX || std::strlen(password) > SOCKS5_TEXT_MAX) {
        proxy_fail(ps, "Proxy error: User name or password too long for SOCKS 5", PROXY_ERR_REPLY);
        co_return 0;
    }
    wire_writer login;
    login.put_u8(SOCKS5_PASSWORD_VERSION);
    login.put_string8(user, std::strlen(user));
    login.put_string8(password, std::strlen(password));
    proxy_send_message(ps, login);

    uint8_t version = 0, status = 0;
    // When only one of the two bytes has arrived, the parse runs out and nothing is consumed; the
    // next try reads `version` again from the start. The variables are meaningful only after the
    // loop.
    while (!proxy_try_reply(ps, [&](wire_reader& r) {
        version = r.get_u8();
        status = r.get_u8();
    }))
        co_await phase_wait_input{};
    // The login has a version number of its own, separate from SOCKS5_VERSION.
    if (version != SOCKS5_PASSWORD_VERSION) {
        proxy_fail(ps, "Proxy error: SOCKS password subnegotiation contained wrong version number", PROXY_ERR_REPLY);
        co_return 0;
    }
    if (status != SOCKS5_PASSWORD_SUCCESS) {
        proxy_fail(ps, "Proxy error: SOCKS proxy refused password authentication", PROXY_ERR_REPLY);
        co_return 0;
    }
    co_return 1;
}

// The method the proxy chose, then its login; 1 when the proxy is ready
// for the request, 0 after proxy_fail.
phase socks5_authenticate(proxied_socket* ps)
{
    uint8_t version = 0, method = 0;
    // The bytes of the choice are consumed before a login starts, so the login's parse begins at
    // its own reply.
    while (!proxy_try_reply(ps, [&](wire_reader& r) {
        version = r.get_u8();
        method = r.get_u8();
    }))
        co_await phase_wait_input{};
    if (version != SOCKS5_VERSION) {
        proxy_fail(ps, "Proxy error: SOCKS proxy returned unexpected version", PROXY_ERR_REPLY);
        co_return 0;
    }
    switch (method) {
    case SOCKS5_METHOD_NONE:
        co_return 1;
    case SOCKS5_METHOD_GSSAPI:
        proxy_fail(ps, "Proxy error: We don't support GSSAPI authentication", PROXY_ERR_REPLY);
        co_return 0;
    case SOCKS5_METHOD_PASSWORD:
        // Both logins store their own failure, so their result is passed on unchanged.
        co_return co_await socks5_password_login(ps);
    case SOCKS5_METHOD_CHAP:
        co_return co_await socks5_chap_exchange(ps);
    default:
        proxy_fail(ps, "Proxy error: SOCKS proxy did not accept our authentication", PROXY_ERR_REPLY);
        co_return 0;
    }
}

// The connect request; false after proxy_fail when the destination cannot
// be put in one.
bool send_socks5_request(proxied_socket* ps)
{
    wire_writer request;
    request.put_u8(SOCKS5_VERSION);
    request.put_u8(SOCKS5_CONNECT);
    request.put_u8(SOCKS5_RESERVED);
    // An address that is already resolved goes out as raw bytes; any other kind is sent as a name
    // for the proxy to resolve. The request is built in memory and sent only at the end, so a name
    // that is too long leaves nothing on the wire.
    switch (net_address_kind(ps->remote_address)) {
    case ADDRTYPE_INET4: {
        unsigned char raw[SOCKS5_IPV4_SIZE];
        net_address_copy_raw(ps->remote_address, raw);
        request.put_u8(SOCKS5_ADDRESS_IPV4);
        request.put_bytes(raw, sizeof raw);
        break;
    }
    case ADDRTYPE_INET6: {
        unsigned char raw[SOCKS5_IPV6_SIZE];
        net_address_copy_raw(ps->remote_address, raw);
        request.put_u8(SOCKS5_ADDRESS_IPV6);
        request.put_bytes(raw, sizeof raw);
        break;
    }
    default: {
        char name[512];
        net_address_text(ps->remote_address, name, sizeof name);
        // The request carries the name's length in one byte; a longer name
        // would reach some other host.
        if (std::strlen(name) > SOCKS5_TEXT_MAX) {
            proxy_fail(ps, "Proxy error: Host name too long for SOCKS 5", PROXY_ERR_REPLY);
            return false;
        }
        request.put_u8(SOCKS5_ADDRESS_NAME);
        request.put_string8(name, std::strlen(name));
        break;
    }
    }
    request.put_u16(static_cast<uint16_t>(ps->remote_port));
    proxy_send_message(ps, request);
    return true;
}

// The bytes of the reply that decide the outcome. The bound address and port are skipped over and
// not kept.
struct socks5_reply {
    uint8_t version = 0;
    uint8_t code = 0;
    uint8_t address_type = 0;
};

// The connect reply, read past its bound address and port only when it
// says the connection is made.
socks5_reply read_socks5_reply(wire_reader& r)
{
    socks5_reply reply;
    // The head is read as a whole or not at all, so a version or code is not judged from a partial
    // reply.
    if (r.remaining() < SOCKS5_REPLY_HEAD_SIZE) {
        r.fail(wire_error::truncated);
        return reply;
    }
    reply.version = r.get_u8();
    reply.code = r.get_u8();
    r.skip(1);
    reply.address_type = r.get_u8();
    // A refusal is complete with its head: some proxies may send no address after it, and waiting
    // for one would turn a clear refusal into a timeout.
    if (reply.version != SOCKS5_VERSION || reply.code != SOCKS5_SUCCEEDED)
        return reply;
    // The length depends on the type: an IPv4 reply is 4 + 4 + 2 = 10 bytes, one with a
    // five-letter name 4 + 1 + 5 + 2 = 12. It has to be exact, because the bytes after it are the
    // tunnel's first data. For an unknown type the length is unknown too, so reading stops and
    // socks5_reply_failure refuses the reply.
    switch (reply.address_type) {
    case SOCKS5_ADDRESS_IPV4: r.skip(SOCKS5_IPV4_SIZE); break;
    case SOCKS5_ADDRESS_IPV6: r.skip(SOCKS5_IPV6_SIZE); break;
    case SOCKS5_ADDRESS_NAME: r.get_string8(); break;
    default: return reply;
    }
    r.get_u16();
    return reply;
}

// Returns null on success, a fixed message, or one written into `text`, which must then live until
// proxy_fail has copied it. The tests run in the order of read_socks5_reply, so the address type
// is looked at only in a successful reply.
const char* socks5_reply_failure(const socks5_reply& reply, char* text, size_t size)
{
    if (reply.version != SOCKS5_VERSION)
        return "Proxy error: SOCKS proxy returned wrong version number";
    if (reply.code != SOCKS5_SUCCEEDED) {
        if (const char* reason = socks5_reply_text(reply.code))
            std::snprintf(text, size, "Proxy error: %s", reason);
        else
            std::snprintf(text, size, "Proxy error: Unrecognised SOCKS error code %d", reply.code);
        return text;
    }
    switch (reply.address_type) {
    case SOCKS5_ADDRESS_IPV4:
    case SOCKS5_ADDRESS_IPV6:
    case SOCKS5_ADDRESS_NAME:
        return nullptr;
    }
    return "Proxy error: SOCKS proxy returned unrecognised address format";
}

}  // namespace

int32_t http_header_line_end(const char* bytes, int32_t length)
{
    for (int32_t i = 0; i < length; i++) {
        if (bytes[i] != '\n')
            continue;
        // A line feed at index 0 or 1 is the blank line that ends the head ("\n" gives 1, "\r\n"
        // gives 2). It is complete at once; the proxy may send nothing more until we do, so
        // waiting for a further byte could hang.
        if (i < 2)
            return i + 1;
        // The byte after the line feed shows whether the line continues. "A: b\r\n" alone gives
        // -1, with "X" after it 6, and "A: b\r\n c\r\nX" gives 10 because the space joins the
        // second line to the first.
        if (i + 1 >= length)
            return -1;
        if (bytes[i + 1] != ' ' && bytes[i + 1] != '\t')
            return i + 1;
    }
    return -1;
}

// Reads the reply one header line at a time: the first is judged as the status line, the others
// are dropped until the blank line. Whatever follows the blank line stays in `pending_input` for
// the tunnel.
phase negotiate_http_connect(proxied_socket* ps)
{
    send_http_request(ps);
    size_t head_length = 0;
    bool status_seen = false;
    for (;;) {
        std::string line;
        while (!proxy_try_reply(ps, [&](wire_reader& r) { line = read_header_line(r); })) {
            // Lines already consumed count together with the unfinished one: after 16000 bytes of
            // complete lines, 400 pending bytes make 16400, over the limit of 16384. This stops a
            // proxy that sends no line end at all.
            if (head_length + static_cast<size_t>(byte_queue_size(&ps->pending_input)) > HTTP_REPLY_LIMIT) {
                proxy_fail(ps, "Proxy error: HTTP response was too long", PROXY_ERR_REPLY);
                co_return 0;
            }
            co_await phase_wait_input{};
        }
        head_length += line.size();
        // A long line that arrives complete does not enter the wait loop's check, so the total is
        // tested here as well.
        if (head_length > HTTP_REPLY_LIMIT) {
            proxy_fail(ps, "Proxy error: HTTP response was too long", PROXY_ERR_REPLY);
            co_return 0;
        }
        if (!status_seen) {
            std::string text;
            if (const char* failure = http_status_failure(line, &text)) {
                proxy_fail(ps, failure, PROXY_ERR_REPLY);
                co_return 0;
            }
            status_seen = true;
            continue;
        }
        // The empty line ends the head; some proxies end it with a lone LF.
        if (line == "\r\n" || line == "\n")
            co_return 1;
    }
}

phase negotiate_socks4(proxied_socket* ps)
{
    int32_t kind = net_address_kind(ps->remote_address);
    // The request has room for a four-byte address only, so an IPv6 destination is refused before
    // anything is sent.
    if (kind == ADDRTYPE_INET6) {
        proxy_fail(ps, "Proxy error: SOCKS version 4 does not support IPv6", PROXY_ERR_REPLY);
        co_return 0;
    }
    wire_writer request;
    request.put_u8(SOCKS4_VERSION);
    request.put_u8(SOCKS4_CONNECT);
    request.put_u16(static_cast<uint16_t>(ps->remote_port));
    if (kind == ADDRTYPE_INET4) {
        unsigned char raw[4];
        net_address_copy_raw(ps->remote_address, raw);
        request.put_bytes(raw, sizeof raw);
    } else {
        // This marker in the address field tells a SOCKS 4A proxy to take the destination from the
        // name after the user name.
        request.put_bytes(socks4a_name_follows, sizeof socks4a_name_follows);
    }
    put_text(request, ps->config.ProxyUsername);
    // The user name has no length in front, so the zero byte is what ends it; it is needed even
    // when the name is empty.
    request.put_u8(0);
    if (kind == ADDRTYPE_NAME) {
        char name[512];
        net_address_text(ps->remote_address, name, sizeof name);
        put_text(request, name);
        request.put_u8(0);
    }
    proxy_send_message(ps, request);

    uint8_t version = 0, code = 0;
    while (!proxy_try_reply(ps, [&](wire_reader& r) {
        // Waits for the whole fixed-size reply. The bytes after the code are of no use here but
        // must be consumed too, or they would reach the owner as tunnel data.
        if (r.remaining() < SOCKS4_REPLY_SIZE) {
            r.fail(wire_error::truncated);
            return;
        }
        version = r.get_u8();
        code = r.get_u8();
        r.skip(SOCKS4_REPLY_SIZE - 2);
    }))
        co_await phase_wait_input{};
    if (version != SOCKS4_REPLY_VERSION) {
        proxy_fail(ps, "Proxy error: SOCKS proxy responded with unexpected reply code version", PROXY_ERR_REPLY);
        co_return 0;
    }
    switch (code) {
    case SOCKS4_GRANTED:
        co_return 1;
    case SOCKS4_NO_IDENTD:
        proxy_fail(ps, "Proxy error: SOCKS server wanted IDENTD on client", PROXY_ERR_REPLY);
        co_return 0;
    case SOCKS4_IDENTD_MISMATCH:
        proxy_fail(ps, "Proxy error: Username and IDENTD on client don't agree", PROXY_ERR_REPLY);
        co_return 0;
    default:
        proxy_fail(ps, "Proxy error: Error while communicating with proxy", PROXY_ERR_REPLY);
        co_return 0;
    }
}

// Runs greeting, authentication, request and reply strictly in turn, each step waiting for the
// proxy's answer to the one before. When a step reports failure it has already called proxy_fail,
// so the result is only passed on.
phase negotiate_socks5(proxied_socket* ps)
{
    send_socks5_greeting(ps);
    if (!co_await socks5_authenticate(ps))
        co_return 0;
    if (!send_socks5_request(ps))
        co_return 0;

    socks5_reply reply;
    while (!proxy_try_reply(ps, [&](wire_reader& r) { reply = read_socks5_reply(r); }))
        co_await phase_wait_input{};
    // The longest message built here, an unrecognised code of three digits, takes 46 characters
    // and fits.
    char text[64];
    if (const char* failure = socks5_reply_failure(reply, text, sizeof text)) {
        proxy_fail(ps, failure, PROXY_ERR_REPLY);
        co_return 0;
    }
    co_return 1;
}

// Sends the expanded command and treats the first input from the proxy as success, since this
// method has no reply format to check. Nothing is consumed, so those bytes stay in
// `pending_input`.
phase negotiate_telnet_command(proxied_socket* ps)
{
    char* command = format_proxy_command(ps->remote_address, ps->remote_port, &ps->config);
    size_t length = std::strlen(command);
    proxy_send(ps, command, static_cast<int32_t>(length));
    // The expansion may contain the proxy password through %pass, so it is wiped before it is
    // freed.
    memory_wipe(command, length);
    checked_free(command);
    // Whatever the proxy says first, its own greeting included, is the
    // owner's to read.
    co_await phase_wait_input{};
    co_return 1;
}
