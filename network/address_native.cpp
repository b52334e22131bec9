// Host-name lookup for the native build, on the C library's resolver.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "foundation/misc.h"
#include "network/address_platform.h"

void net_platform_free_list(void* list)
{
    freeaddrinfo(static_cast<addrinfo*>(list));
}

void* net_platform_list_next(void* entry)
{
    return static_cast<addrinfo*>(entry)->ai_next;
}

// An entry that is not IPv6 is read with the IPv4 layout. inet_ntop fails for other families or a
// buffer too small for the text, and net_address_text then falls back on the host name.
bool net_platform_list_text(void* entry, char* buffer, int32_t size)
{
    auto* ai = static_cast<addrinfo*>(entry);
    const void* raw = ai->ai_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr);
    return inet_ntop(ai->ai_family, raw, buffer, static_cast<socklen_t>(size)) != nullptr;
}

int32_t net_platform_list_kind(void* entry)
{
    int family = static_cast<addrinfo*>(entry)->ai_family;
    return family == AF_INET ? ADDRTYPE_INET4 : family == AF_INET6 ? ADDRTYPE_INET6 : ADDRTYPE_NAME;
}

void net_platform_list_raw(void* entry, unsigned char* buffer)
{
    auto* ai = static_cast<addrinfo*>(entry);
    if (ai->ai_family == AF_INET6)
        std::memcpy(buffer, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
    else
        std::memcpy(buffer, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
}

// Returns a record whether or not the lookup works; failure shows in its error field.
// *canonical_name is set to a fresh copy on each path, and is empty on failure. An IPv4 literal
// skips the resolver, and the requested family plays no part in it.
net_address* net_resolve(const char* host, char** canonical_name, int32_t address_family)
{
    net_address* address = net_address_new_empty();
    uint32_t v4;
    if (net_parse_ipv4_literal(host, &v4)) {
        address->addresses = checked_alloc_array<uint32_t>(1);
        address->addresses[0] = v4;
        address->naddresses = 1;
        address->resolved = 1;
        *canonical_name = copy_string(host);
        return address;
    }
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = address_family == ADDRTYPE_INET4 ? AF_INET : address_family == ADDRTYPE_INET6 ? AF_INET6
                                                                                                  : AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type, and a walk
    // over the list would meet it repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) {
        address->error = "Host does not exist";
        *canonical_name = copy_string("");
        return address;
    }
    // The record now owns the list, and its last release frees it through net_platform_free_list.
    address->ai = list;
    address->resolved = 1;
    *canonical_name = copy_string(list->ai_canonname ? list->ai_canonname : host);
    return address;
}

// Here just the loopback range counts as local; the addresses of the machine's own interfaces are
// not looked up.
bool net_ipv4_is_local(uint32_t address_network_order)
{
    return net_ipv4_is_loopback(ntohl(address_network_order));
}

int32_t net_service_port(const char* name)
{
    // A null protocol matches the service under any protocol. The port comes in network order,
    // hence ntohs, and an unknown name gives 0.
    servent* entry = getservbyname(name, nullptr);
    return entry ? ntohs(static_cast<uint16_t>(entry->s_port)) : 0;
}

char* net_local_host_name()
{
    std::vector<char> buffer(256);
    for (;;) {
        if (gethostname(buffer.data(), buffer.size()) != 0)
            return nullptr;
        buffer.back() = '\0';
        // gethostname may cut a long name without saying so. A string that fills the buffer, 255
        // characters in 256 bytes, might be cut, so the call is repeated with twice the room.
        if (std::strlen(buffer.data()) < buffer.size() - 1)
            return copy_string(buffer.data());
        buffer.resize(buffer.size() * 2);
    }
}
