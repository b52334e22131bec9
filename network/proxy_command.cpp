/*
 * Builds the command line for a local proxy program and connects open_connection to the code that
 * runs it. proxy_command_install registers the connector for the calling thread; for method 5 the
 * connector hands the address on to proxy_command_start. The Windows half then asks
 * proxy_command_line for the text before it creates a pipe or process, so a refused command starts
 * nothing.
 */
#include "network/proxy_command.h"

#include <cstring>

#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "network/proxy.h"

namespace {

// Accepts ASCII letters, digits and the characters of `extra`; an empty text passes. The loop
// stops at the terminator, so strchr is not asked for a zero byte, which it would find in any
// string.
bool name_is_plain(const char* text, const char* extra)
{
    for (const char* p = text; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr(extra, c) != nullptr;
        if (!ok)
            return false;
    }
    return true;
}

// Whether the command text substitutes the value that `change` alters: the
// command's own expansion is run with and without the change.
template <typename Change>
bool command_uses(const net_address* address, int32_t port, const session_config* config, Change change)
{
    // The change works on a heap copy, so the caller's configuration stays as it was. The copy and
    // both expansions can hold the proxy password and are wiped before they are freed.
    auto* altered = new session_config(*config);
    const net_address* altered_address = address;
    net_address* substitute = change(*altered, altered_address);
    char* plain = format_proxy_command(address, port, config);
    char* other = format_proxy_command(altered_address, port, altered);
    bool differs = std::strcmp(plain, other) != 0;
    memory_wipe(plain, std::strlen(plain));
    memory_wipe(other, std::strlen(other));
    checked_free(plain);
    checked_free(other);
    if (substitute)
        net_address_release(substitute);
    memory_wipe(altered, sizeof *altered);
    delete altered;
    return differs;
}

}  // namespace

char* proxy_command_line(const net_address* address, int32_t port, const session_config* config,
                         const char** error)
{
    *error = nullptr;
    // An empty password is not tested, as it has nothing to reveal. The replacement must differ
    // from the current value or the two expansions would match: "x" becomes "y", anything else
    // becomes "x".
    if (config->ProxyPassword[0] &&
        command_uses(address, port, config, [](session_config& c, const net_address*&) -> net_address* {
            std::strcpy(c.ProxyPassword, c.ProxyPassword[0] == 'x' ? "y" : "x");
            return nullptr;
        })) {
        *error = "Proxy error: the proxy password is not put on a local proxy command line";
        return nullptr;
    }
    char host[512];
    net_address_text(address, host, sizeof host);
    // Odd characters matter only when the command uses the name: "a b" is refused with %host in
    // the command, but passes without it.
    if (!name_is_plain(host, ".-_:[]") &&
        command_uses(address, port, config, [](session_config&, const net_address*& a) -> net_address* {
            net_address* other = net_address_unresolved("x");
            a = other;
            return other;
        })) {
        *error = "Proxy error: the host name holds characters a local proxy command cannot take";
        return nullptr;
    }
    if (!name_is_plain(config->ProxyHost, ".-_:[]") &&
        command_uses(address, port, config, [](session_config& c, const net_address*&) -> net_address* {
            std::strcpy(c.ProxyHost, c.ProxyHost[0] == 'x' ? "y" : "x");
            return nullptr;
        })) {
        *error = "Proxy error: the proxy host name holds characters a local proxy command cannot take";
        return nullptr;
    }
    if (!name_is_plain(config->ProxyUsername, ".-_@\\") &&
        command_uses(address, port, config, [](session_config& c, const net_address*&) -> net_address* {
            std::strcpy(c.ProxyUsername, c.ProxyUsername[0] == 'x' ? "y" : "x");
            return nullptr;
        })) {
        *error = "Proxy error: the proxy user name holds characters a local proxy command cannot take";
        return nullptr;
    }
    return format_proxy_command(address, port, config);
}

net_socket* proxy_command_connect(net_address* address, const char*, int32_t port, bool, bool, bool, bool,
                                  net_owner* owner, const session_config* config)
{
    // Null tells the caller that this connector does not handle the method, and the address
    // reference stays with the caller.
    if (config->ProxyMethod != PROXY_CMD)
        return nullptr;
    return proxy_command_start(address, port, owner, config);
}

void proxy_command_install()
{
    proxy_install_command_connector(proxy_command_connect);
}
