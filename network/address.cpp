// The portable half of host-name lookup: records that need no lookup, the
// old-path address array, and the local-name tests. The platform's address
// list is reached through address_platform.h.
#include <cstdio>
#include <cstring>

#include "foundation/misc.h"
#include "network/address_platform.h"
#include "network/net.h"

namespace {

// Zeroing leaves the pointers null and the resolved flag clear, so a record counts as an
// unresolved name until a lookup fills it in. The caller owns the one reference it starts with.
net_address* new_address()
{
    auto* address = static_cast<net_address*>(checked_alloc(1, sizeof(net_address)));
    std::memset(address, 0, sizeof *address);
    address->refcount = 1;
    return address;
}

void copy_host_name(net_address* address, const char* host)
{
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand. A
    // null host becomes an empty name.
    std::strncpy(address->hostname, host ? host : "", sizeof address->hostname - 1);
    address->hostname[sizeof address->hostname - 1] = '\0';
}

}  // namespace

// Gives net_resolve, which cannot reach new_address, a blank record to fill.
net_address* net_address_new_empty()
{
    return new_address();
}

net_address* net_address_unresolved(const char* host)
{
    net_address* address = new_address();
    copy_host_name(address, host);
    return address;
}

// The failure is carried inside a normal record, not as a null pointer: callers find it through
// net_address_error and must still release the record. The path is not used.
net_address* net_address_unix(const char* path)
{
    net_address* address = new_address();
    address->error = "unix sockets not supported on this platform";
    return address;
}

net_address* net_address_add_ref(net_address* address)
{
    address->refcount++;
    return address;
}

void net_address_release(net_address* address)
{
    // Null is accepted. Only the release that brings the count to zero frees the list, the address
    // array and the record, so each net_address_add_ref needs its own release.
    if (!address || --address->refcount > 0)
        return;
    if (address->ai)
        net_platform_free_list(address->ai);
    checked_free(address->addresses);
    checked_free(address);
}

const char* net_address_error(const net_address* address)
{
    return address->error;
}

net_address_step net_address_first(const net_address* address)
{
    return net_address_step{address->ai, 0};
}

// Moves along the platform list when the step holds an entry, otherwise along the address array.
// At the end it returns false and leaves the step on the last address: with three addresses
// curraddr goes 0, 1, 2 and stays at 2.
bool net_address_next(const net_address* address, net_address_step* step)
{
    if (step->ai) {
        void* next = net_platform_list_next(step->ai);
        if (!next)
            return false;
        step->ai = next;
        return true;
    }
    if (step->curraddr + 1 < address->naddresses) {
        step->curraddr++;
        return true;
    }
    return false;
}

void net_address_text(const net_address* address, char* buffer, int32_t size)
{
    // A size of zero or less leaves no room even for the terminator, and size - 1 below would fall
    // outside the buffer.
    if (size <= 0)
        return;
    buffer[0] = '\0';
    if (address->ai) {
        if (!net_platform_list_text(address->ai, buffer, size)) {
            const char* fallback = address->hostname[0] ? address->hostname : "<unknown>";
            std::strncpy(buffer, fallback, size - 1);
        }
    } else if (address->resolved && address->naddresses > 0) {
        uint32_t a = address->addresses[0];
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
        std::strncpy(buffer, text, size - 1);
    } else {
        std::strncpy(buffer, address->hostname, size - 1);
    }
    buffer[size - 1] = '\0';
}

int32_t net_address_kind(const net_address* address)
{
    if (!address->resolved)
        return ADDRTYPE_NAME;
    if (!address->ai)
        return ADDRTYPE_INET4;
    return net_platform_list_kind(address->ai);
}

// Writes the bytes in network order. The buffer needs 16 bytes when the current list entry is IPv6
// and 4 otherwise, so callers ask net_address_kind first. With neither list nor array the result
// is 0.0.0.0.
void net_address_copy_raw(const net_address* address, unsigned char* buffer)
{
    if (address->ai) {
        net_platform_list_raw(address->ai, buffer);
        return;
    }
    uint32_t a = address->naddresses > 0 ? address->addresses[0] : 0;
    buffer[0] = static_cast<unsigned char>(a >> 24);
    buffer[1] = static_cast<unsigned char>(a >> 16);
    buffer[2] = static_cast<unsigned char>(a >> 8);
    buffer[3] = static_cast<unsigned char>(a);
}

bool net_address_is_local(const net_address* address)
{
    int32_t kind = net_address_kind(address);
    if (kind == ADDRTYPE_INET4) {
        unsigned char raw[4];
        net_address_copy_raw(address, raw);
        uint32_t network_order;
        // Copying the bytes unchanged keeps them in network order inside the integer, which is the
        // form net_ipv4_is_local takes.
        std::memcpy(&network_order, raw, 4);
        return net_ipv4_is_local(network_order);
    }
    if (kind == ADDRTYPE_INET6) {
        unsigned char raw[NET_IPV6_ADDRESS_SIZE];
        net_address_copy_raw(address, raw);
        return std::memcmp(raw, net_ipv6_loopback, sizeof raw) == 0;
    }
    return false;
}

// Accepts exactly four decimal parts of one to three digits and nothing after them. *address is
// written only on success.
bool net_parse_ipv4_literal(const char* text, uint32_t* address)
{
    uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (*p != '.')
                return false;
            p++;
        }
        if (*p < '0' || *p > '9')
            return false;
        uint32_t n = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + static_cast<uint32_t>(*p - '0');
            // Testing after each digit stops the number long before it could overflow; 256 fails
            // at its third digit and 0001 at its fourth.
            if (++digits > 3 || n > 255)
                return false;
            p++;
        }
        value = (value << 8) | n;
    }
    if (*p != '\0')
        return false;
    *address = value;
    return true;
}

bool net_host_is_local(const char* host)
{
    // A name that merely starts like a loopback address ("127.evil.com") is
    // somebody else's host; only literals inside 127/8 are this machine.
    if (std::strcmp(host, "localhost") == 0 || std::strcmp(host, "::1") == 0)
        return true;
    uint32_t address;
    return net_parse_ipv4_literal(host, &address) && net_ipv4_is_loopback(address);
}
