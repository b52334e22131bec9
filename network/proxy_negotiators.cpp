// The proxy protocols: HTTP CONNECT, SOCKS 4 and 4A, SOCKS 5 and the
// telnet-style command, each a resumable negotiation over the connection to
// the proxy server.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/misc.h"
#include "network/proxy_internal.h"

namespace {

// The most a proxy may send of its HTTP reply head; beyond it the reply is
// refused instead of held without bound.
constexpr int32_t HTTP_REPLY_LIMIT = 16384;

bool has_credentials(const proxied_socket* ps)
{
    return ps->config.ProxyUsername[0] || ps->config.ProxyPassword[0];
}

std::string pending_text(proxied_socket* ps)
{
    std::string text(static_cast<size_t>(byte_queue_size(&ps->pending_input)), '\0');
    if (!text.empty())
        byte_queue_peek(&ps->pending_input, text.data(), static_cast<int32_t>(text.size()));
    return text;
}

void put_port(std::vector<unsigned char>& out, int32_t port)
{
    out.push_back(static_cast<unsigned char>((port >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(port & 0xFF));
}

void send_and_wipe(proxied_socket* ps, std::vector<unsigned char>& message)
{
    proxy_send(ps, message.data(), static_cast<int32_t>(message.size()));
    memory_wipe(message.data(), message.size());
}

const char* socks5_reply_text(int code)
{
    switch (code) {
    case 1: return "General SOCKS server failure";
    case 2: return "Connection not allowed by ruleset";
    case 3: return "Network unreachable";
    case 4: return "Host unreachable";
    case 5: return "Connection refused";
    case 6: return "TTL expired";
    case 7: return "Command not supported";
    case 8: return "Address type not supported";
    }
    return nullptr;
}

}  // namespace

int32_t http_header_line_end(const char* bytes, int32_t length)
{
    for (int32_t i = 0; i < length; i++) {
        if (bytes[i] != '\n')
            continue;
        if (i < 2)
            return i + 1;
        if (i + 1 >= length)
            return -1;
        if (bytes[i + 1] != ' ' && bytes[i + 1] != '\t')
            return i + 1;
    }
    return -1;
}

phase negotiate_http_connect(proxied_socket* ps)
{
    char destination[512];
    net_address_text(ps->remote_address, destination, sizeof destination);
    // An IPv6 literal needs brackets, or its colons read as the port's.
    std::string host = destination;
    if (net_address_kind(ps->remote_address) == ADDRTYPE_INET6 || host.find(':') != std::string::npos)
        host = "[" + host + "]";
    std::string request = "CONNECT " + host + ":" + std::to_string(ps->remote_port) + " HTTP/1.1\r\nHost: " + host +
                          ":" + std::to_string(ps->remote_port) + "\r\n";
    if (has_credentials(ps)) {
        std::string credentials = std::string(ps->config.ProxyUsername) + ":" + ps->config.ProxyPassword;
        request += "Proxy-Authorization: Basic ";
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
    memory_wipe(request.data(), request.size());

    int32_t consumed = 0;
    bool status_seen = false;
    for (;;) {
        std::string input = pending_text(ps);
        int32_t end = http_header_line_end(input.data(), static_cast<int32_t>(input.size()));
        if (end < 0) {
            if (consumed + static_cast<int32_t>(input.size()) > HTTP_REPLY_LIMIT) {
                proxy_fail(ps, "Proxy error: HTTP response was too long", PROXY_ERR_REPLY);
                co_return 0;
            }
            co_await phase_wait_input{};
            continue;
        }
        std::string line = input.substr(0, static_cast<size_t>(end));
        consumed += end;
        if (consumed > HTTP_REPLY_LIMIT) {
            proxy_fail(ps, "Proxy error: HTTP response was too long", PROXY_ERR_REPLY);
            co_return 0;
        }
        if (!status_seen) {
            int major = 0, minor = 0, position = -1;
            if (std::sscanf(line.c_str(), "HTTP/%i.%i %n", &major, &minor, &position) < 2 || position < 0) {
                proxy_fail(ps, "Proxy error: HTTP response was absent", PROXY_ERR_REPLY);
                co_return 0;
            }
            byte_queue_consume(&ps->pending_input, end);
            if (line[static_cast<size_t>(position)] != '2') {
                while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                    line.pop_back();
                std::string text = "Proxy error: " + line.substr(static_cast<size_t>(position));
                proxy_fail(ps, text.c_str(), PROXY_ERR_REPLY);
                co_return 0;
            }
            status_seen = true;
            continue;
        }
        byte_queue_consume(&ps->pending_input, end);
        // The empty line ends the head; some proxies end it with a lone LF.
        if (line == "\r\n" || line == "\n")
            co_return 1;
    }
}

phase negotiate_socks4(proxied_socket* ps)
{
    int32_t kind = net_address_kind(ps->remote_address);
    if (kind == ADDRTYPE_INET6) {
        proxy_fail(ps, "Proxy error: SOCKS version 4 does not support IPv6", PROXY_ERR_REPLY);
        co_return 0;
    }
    std::vector<unsigned char> request = {4, 1};
    put_port(request, ps->remote_port);
    if (kind == ADDRTYPE_INET4) {
        unsigned char raw[4];
        net_address_copy_raw(ps->remote_address, raw);
        request.insert(request.end(), raw, raw + 4);
    } else {
        request.insert(request.end(), {0, 0, 0, 1});
    }
    const char* user = ps->config.ProxyUsername;
    request.insert(request.end(), user, user + std::strlen(user) + 1);
    if (kind == ADDRTYPE_NAME) {
        char name[512];
        net_address_text(ps->remote_address, name, sizeof name);
        request.insert(request.end(), name, name + std::strlen(name) + 1);
    }
    send_and_wipe(ps, request);

    PROXY_AWAIT_INPUT(ps, 8);
    unsigned char reply[8];
    byte_queue_peek(&ps->pending_input, reply, 8);
    if (reply[0] != 0) {
        proxy_fail(ps, "Proxy error: SOCKS proxy responded with unexpected reply code version", PROXY_ERR_REPLY);
        co_return 0;
    }
    switch (reply[1]) {
    case 90:
        byte_queue_consume(&ps->pending_input, 8);
        co_return 1;
    case 92:
        proxy_fail(ps, "Proxy error: SOCKS server wanted IDENTD on client", PROXY_ERR_REPLY);
        co_return 0;
    case 93:
        proxy_fail(ps, "Proxy error: Username and IDENTD on client don't agree", PROXY_ERR_REPLY);
        co_return 0;
    default:
        proxy_fail(ps, "Proxy error: Error while communicating with proxy", PROXY_ERR_REPLY);
        co_return 0;
    }
}

phase negotiate_socks5(proxied_socket* ps)
{
    unsigned char greeting[8] = {5, 0};
    int32_t count = 0;
    unsigned char* methods = greeting + 2;
    methods[count++] = 0;
    if (has_credentials(ps)) {
        socks5_chap_offer(methods, &count);
        methods[count++] = 2;
    }
    greeting[1] = static_cast<unsigned char>(count);
    proxy_send(ps, greeting, 2 + count);

    PROXY_AWAIT_INPUT(ps, 2);
    unsigned char choice[2];
    byte_queue_peek(&ps->pending_input, choice, 2);
    if (choice[0] != 5) {
        proxy_fail(ps, "Proxy error: SOCKS proxy returned unexpected version", PROXY_ERR_REPLY);
        co_return 0;
    }
    if (choice[1] > 3) {
        proxy_fail(ps, "Proxy error: SOCKS proxy did not accept our authentication", PROXY_ERR_REPLY);
        co_return 0;
    }
    byte_queue_consume(&ps->pending_input, 2);

    switch (choice[1]) {
    case 1:
        proxy_fail(ps, "Proxy error: We don't support GSSAPI authentication", PROXY_ERR_REPLY);
        co_return 0;
    case 2: {
        if (!has_credentials(ps)) {
            proxy_fail(ps, "Proxy error: Server chose username/password authentication but we didn't offer it!",
                       PROXY_ERR_REPLY);
            co_return 0;
        }
        size_t user_length = std::strlen(ps->config.ProxyUsername);
        size_t password_length = std::strlen(ps->config.ProxyPassword);
        if (user_length > 255 || password_length > 255) {
            proxy_fail(ps, "Proxy error: User name or password too long for SOCKS 5", PROXY_ERR_REPLY);
            co_return 0;
        }
        std::vector<unsigned char> login = {1, static_cast<unsigned char>(user_length)};
        login.insert(login.end(), ps->config.ProxyUsername, ps->config.ProxyUsername + user_length);
        login.push_back(static_cast<unsigned char>(password_length));
        login.insert(login.end(), ps->config.ProxyPassword, ps->config.ProxyPassword + password_length);
        send_and_wipe(ps, login);

        PROXY_AWAIT_INPUT(ps, 2);
        unsigned char status[2];
        byte_queue_peek(&ps->pending_input, status, 2);
        if (status[0] != 1) {
            proxy_fail(ps, "Proxy error: SOCKS password subnegotiation contained wrong version number",
                       PROXY_ERR_REPLY);
            co_return 0;
        }
        if (status[1] != 0) {
            proxy_fail(ps, "Proxy error: SOCKS proxy refused password authentication", PROXY_ERR_REPLY);
            co_return 0;
        }
        byte_queue_consume(&ps->pending_input, 2);
        break;
    }
    case 3:
        if (!co_await socks5_chap_exchange(ps))
            co_return 0;
        break;
    }

    std::vector<unsigned char> request = {5, 1, 0};
    switch (net_address_kind(ps->remote_address)) {
    case ADDRTYPE_INET4: {
        unsigned char raw[4];
        net_address_copy_raw(ps->remote_address, raw);
        request.push_back(1);
        request.insert(request.end(), raw, raw + 4);
        break;
    }
    case ADDRTYPE_INET6: {
        unsigned char raw[16];
        net_address_copy_raw(ps->remote_address, raw);
        request.push_back(4);
        request.insert(request.end(), raw, raw + 16);
        break;
    }
    default: {
        char name[512];
        net_address_text(ps->remote_address, name, sizeof name);
        size_t length = std::strlen(name);
        // The request carries the name's length in one byte; a longer name
        // would reach some other host.
        if (length > 255) {
            proxy_fail(ps, "Proxy error: Host name too long for SOCKS 5", PROXY_ERR_REPLY);
            co_return 0;
        }
        request.push_back(3);
        request.push_back(static_cast<unsigned char>(length));
        request.insert(request.end(), name, name + length);
        break;
    }
    }
    put_port(request, ps->remote_port);
    proxy_send(ps, request.data(), static_cast<int32_t>(request.size()));

    PROXY_AWAIT_INPUT(ps, 5);
    unsigned char reply[5];
    byte_queue_peek(&ps->pending_input, reply, 5);
    if (reply[0] != 5) {
        proxy_fail(ps, "Proxy error: SOCKS proxy returned wrong version number", PROXY_ERR_REPLY);
        co_return 0;
    }
    if (reply[1] != 0) {
        char text[64];
        if (const char* reason = socks5_reply_text(reply[1]))
            std::snprintf(text, sizeof text, "Proxy error: %s", reason);
        else
            std::snprintf(text, sizeof text, "Proxy error: Unrecognised SOCKS error code %d", reply[1]);
        proxy_fail(ps, text, PROXY_ERR_REPLY);
        co_return 0;
    }
    int32_t length;
    switch (reply[3]) {
    case 1: length = 10; break;
    case 4: length = 22; break;
    case 3: length = 7 + reply[4]; break;
    default:
        proxy_fail(ps, "Proxy error: SOCKS proxy returned unrecognised address format", PROXY_ERR_REPLY);
        co_return 0;
    }
    PROXY_AWAIT_INPUT(ps, length);
    byte_queue_consume(&ps->pending_input, length);
    co_return 1;
}

phase negotiate_telnet_command(proxied_socket* ps)
{
    char* command = format_proxy_command(ps->remote_address, ps->remote_port, &ps->config);
    size_t length = std::strlen(command);
    proxy_send(ps, command, static_cast<int32_t>(length));
    memory_wipe(command, length);
    checked_free(command);
    // Whatever the proxy says first, its own greeting included, is the
    // owner's to read.
    co_await phase_wait_input{};
    co_return 1;
}
