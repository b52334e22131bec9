// Host-name lookup on WinSock: getaddrinfo where the system has it, else the
// old gethostbyname; printing through WSAAddressToStringA.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "network/address_platform.h"
#include "network/winsock_win32.h"

namespace {

constexpr int MAX_LOCAL_INTERFACES = 16;
// A canonical name is cut to this many characters; a host name longer than
// the buffer limit is not looked for.
constexpr size_t CANONICAL_NAME_MAX = 8191;
// Reached from the starting 256 bytes after eight doublings.
constexpr size_t HOST_NAME_BUFFER_MAX = 65536;

struct interface_state {
    INTERFACE_INFO entries[MAX_LOCAL_INTERFACES];
    int count = 0;
};

// Each thread keeps its own copy, so net_ipv4_is_local needs no lock. Once it holds an entry it is
// not fetched again, and interfaces added later go unnoticed by that thread.
thread_local interface_state local_interface_list;

ADDRINFOA* as_ai(void* entry)
{
    return static_cast<ADDRINFOA*>(entry);
}

}  // namespace

void net_platform_free_list(void* list)
{
    if (winsock().p_freeaddrinfo)
        winsock().p_freeaddrinfo(as_ai(list));
}

void* net_platform_list_next(void* entry)
{
    return as_ai(entry)->ai_next;
}

bool net_platform_list_text(void* entry, char* buffer, int32_t size)
{
    ADDRINFOA* ai = as_ai(entry);
    // Without the entry point nothing can be printed here, and net_address_text uses the host name
    // instead.
    if (!winsock().p_WSAAddressToStringA)
        return false;
    DWORD length = static_cast<DWORD>(size);
    return winsock().p_WSAAddressToStringA(ai->ai_addr, static_cast<DWORD>(ai->ai_addrlen), nullptr, buffer,
                                           &length) == 0;
}

int32_t net_platform_list_kind(void* entry)
{
    int family = as_ai(entry)->ai_family;
    return family == AF_INET ? ADDRTYPE_INET4 : family == AF_INET6 ? ADDRTYPE_INET6 : ADDRTYPE_NAME;
}

void net_platform_list_raw(void* entry, unsigned char* buffer)
{
    ADDRINFOA* ai = as_ai(entry);
    if (ai->ai_family == AF_INET6)
        std::memcpy(buffer, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
    else
        std::memcpy(buffer, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
}

// Tries three routes in turn: a numeric IPv4 address, getaddrinfo, then gethostbyname. Each sets
// resolved on success or leaves a code in error, and the common ending turns that code into text.
// The caller gets a record and a copied canonical name in either case.
net_address* net_resolve(const char* host, char** canonical_name, int32_t address_family)
{
    const winsock_entry_points& ws = winsock();
    net_address* address = net_address_new_empty();
    std::string canonical;
    int family = address_family == ADDRTYPE_INET4 ? AF_INET : address_family == ADDRTYPE_INET6 ? AF_INET6
                                                                                             : AF_UNSPEC;
    unsigned long v4 = ws.p_inet_addr(host);
    int error = 0;
    if (v4 != INADDR_NONE) {
        address->addresses = checked_alloc_array<uint32_t>(1);
        address->addresses[0] = ws.p_ntohl(v4);
        address->naddresses = 1;
        address->resolved = 1;
        canonical = host;
    } else if (ws.p_getaddrinfo) {
        ADDRINFOA hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = family;
        ADDRINFOA* list = nullptr;
        error = ws.p_getaddrinfo(host, nullptr, &hints, &list);
        if (error == 0 && list) {
            address->ai = list;
            address->resolved = 1;
            canonical = list->ai_canonname ? list->ai_canonname : host;
        } else if (error == 0) {
            // A lookup that succeeds with an empty list still needs a code, or the ending would
            // have no fitting message to choose.
            error = WSAHOST_NOT_FOUND;
        }
    } else {
        // The hostent belongs to WinSock and may be overwritten by the thread's next call, so the
        // addresses and the name are copied out. This route gives IPv4 addresses and does not use
        // the requested family.
        hostent* entry = ws.p_gethostbyname(host);
        if (entry) {
            int n = 0;
            while (entry->h_addr_list[n])
                n++;
            // Asks for at least one element, so the allocation is never of size zero.
            address->addresses = checked_alloc_array<uint32_t>(static_cast<size_t>(n > 0 ? n : 1));
            for (int i = 0; i < n; i++) {
                uint32_t a;
                // The list holds plain byte pointers, so the four bytes are copied rather than
                // read as an integer. ntohl then gives the host order that net_address_text and
                // net_address_copy_raw expect.
                std::memcpy(&a, entry->h_addr_list[i], 4);
                address->addresses[i] = ws.p_ntohl(a);
            }
            address->naddresses = n;
            address->resolved = 1;
            canonical = entry->h_name ? entry->h_name : "";
            // A host entry without addresses is turned back into a failure; the array stays with
            // the record and goes at its release.
            if (n == 0) {
                address->resolved = 0;
                error = WSAHOST_NOT_FOUND;
            }
        } else {
            error = ws.p_WSAGetLastError();
        }
    }
    // Clearing the name makes *canonical_name an empty string on failure. The common codes get
    // fixed texts; the system's own wording is used only if getaddrinfo was the route taken.
    if (!address->resolved) {
        canonical.clear();
        if (error == WSAENETDOWN)
            address->error = "Network is down";
        else if (error == WSAHOST_NOT_FOUND)
            address->error = "Host does not exist";
        else if (error == WSATRY_AGAIN)
            address->error = "Host not found";
        else if (ws.p_getaddrinfo && ws.p_gai_strerror)
            address->error = ws.p_gai_strerror(error);
        else
            address->error = "gethostbyname: unknown error";
    }
    if (canonical.size() > CANONICAL_NAME_MAX)
        canonical.resize(CANONICAL_NAME_MAX);
    *canonical_name = copy_string(canonical.c_str());
    return address;
}

// Answers loopback addresses at once, then compares with the machine's own interface addresses,
// fetched on first need. Both sides of that comparison are in network order.
bool net_ipv4_is_local(uint32_t address_network_order)
{
    const winsock_entry_points& ws = winsock();
    if (net_ipv4_is_loopback(ws.p_ntohl(address_network_order)))
        return true;
    interface_state& list = local_interface_list;
    // A zero count means nothing is cached yet, so a failed fetch is tried again, and logged
    // again, on the next call that gets this far.
    if (list.count == 0) {
        bool fetched = false;
        if (ws.p_WSAIoctl) {
            // The ioctl needs a socket to act on; this one sends nothing and is closed straight
            // after.
            SOCKET probe = ws.p_socket(AF_INET, SOCK_DGRAM, 0);
            if (probe != INVALID_SOCKET) {
                DWORD length = 0;
                if (ws.p_WSAIoctl(probe, SIO_GET_INTERFACE_LIST, nullptr, 0, list.entries, sizeof list.entries,
                                  &length, nullptr, nullptr) == 0) {
                    // The system reports the bytes it wrote, so dividing by the entry size gives
                    // the number of filled entries.
                    list.count = static_cast<int>(length / sizeof(INTERFACE_INFO));
                    fetched = true;
                }
                ws.p_closesocket(probe);
            }
        }
        if (!fetched)
            frontend_event_log_add("Unable to get list of local IP addresses");
    }
    for (int i = 0; i < list.count; i++) {
        const sockaddr_in& a = list.entries[i].iiAddress.AddressIn;
        if (a.sin_family == AF_INET && a.sin_addr.s_addr == address_network_order)
            return true;
    }
    return false;
}

int32_t net_service_port(const char* name)
{
    servent* entry = winsock().p_getservbyname(name, nullptr);
    return entry ? winsock().p_ntohs(static_cast<u_short>(entry->s_port)) : 0;
}

// Grows the buffer in two cases: WinSock reports WSAEFAULT, or the name fills the buffer and may
// have been cut. Any other error gives null, as does WSAEFAULT once the buffer has reached its
// limit.
char* net_local_host_name()
{
    std::vector<char> buffer(256);
    for (;;) {
        if (winsock().p_gethostname(buffer.data(), static_cast<int>(buffer.size())) != 0) {
            // WinSock says WSAEFAULT where a longer name does not fit.
            if (winsock().p_WSAGetLastError() != WSAEFAULT || buffer.size() >= HOST_NAME_BUFFER_MAX)
                return nullptr;
            buffer.resize(buffer.size() * 2);
            continue;
        }
        buffer.back() = '\0';
        if (std::strlen(buffer.data()) < buffer.size() - 1)
            return copy_string(buffer.data());
        buffer.resize(buffer.size() * 2);
    }
}
