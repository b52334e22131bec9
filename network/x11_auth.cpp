// The parts of X11 forwarding that need no socket: display texts, the X
// authority file, the set-up's lengths and the check of the fake
// authorisation. Every byte from the file and the client is read through the
// bounded wire reader.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/crypto_bytes.h"
#include "crypto/des.h"
#include "foundation/misc.h"
#include "network/x11fwd.h"

const char* const x11_auth_names[3] = {"", "MIT-MAGIC-COOKIE-1", "XDM-AUTHORIZATION-1"};

namespace {

// Display numbers whose TCP port (X11_BASE_PORT + number) exists.
constexpr int32_t X11_DISPLAY_NUMBER_MAX = 65535 - X11_BASE_PORT;

// Families of X authority entries.
enum : uint16_t {
    XAUTH_FAMILY_INTERNET = 0,
    XAUTH_FAMILY_INTERNET6 = 6,
    XAUTH_FAMILY_LOCAL = 256,
};
// Each field of an entry has a 16-bit length.
constexpr size_t XAUTH_FIELD_MAX = 65535;
// Authority files hold a few entries; a larger file is read this far.
constexpr size_t XAUTH_FILE_MAX = size_t{4} << 20;

// An XDM-AUTHORIZATION-1 token: once decrypted, the check value (8 bytes),
// the originator's IPv4 address (4) and port (2), a time stamp (4) and six
// zero bytes.
constexpr int32_t XDM_TOKEN_SIZE = 24;
constexpr size_t XDM_CHECK_SIZE = 8;
constexpr size_t XDM_KEY_OFFSET = 9;
constexpr size_t XDM_ZERO_TAIL = 6;

// Leading decimal digits, at most `limit`; an empty run is 0, and false only
// for a value above the limit.
bool parse_digits(const char*& p, int32_t limit, int32_t* value)
{
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > limit)
            return false;
    }
    *value = static_cast<int32_t>(v);
    return true;
}

// ---- X authority file ---------------------------------------------------------------------

struct authority_entry {
    uint16_t family;
    wire_bytes address;
    wire_bytes number;
    wire_bytes name;
    wire_bytes data;
};

bool bytes_equal_text(wire_bytes bytes, const char* text)
{
    size_t n = std::strlen(text);
    return bytes.size() == n && std::memcmp(bytes.data(), text, n) == 0;
}

// The display number of an entry: decimal digits only.
bool entry_number_is(wire_bytes number, int32_t display_number)
{
    if (number.empty())
        return false;
    int64_t v = 0;
    for (unsigned char c : number) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > X11_DISPLAY_NUMBER_MAX)
            return false;
    }
    return v == display_number;
}

// The real authorisation kind an entry offers, or X11_NO_AUTH when it is of
// no use. Only MIT-MAGIC-COOKIE-1 data can be passed on: an XDM entry would
// need tokens made for each connection, and its name alone with no data is
// no authorisation at all.
int32_t usable_kind(const authority_entry& e)
{
    if (bytes_equal_text(e.name, x11_auth_names[X11_MAGIC_COOKIE]) &&
        e.data.size() <= static_cast<size_t>(X11_LOCAL_COOKIE_MAX))
        return X11_MAGIC_COOKIE;
    return X11_NO_AUTH;
}

bool address_matches(const x11_display_info* disp, const authority_entry& e, int32_t kind, size_t size)
{
    if (disp->unix_domain || !disp->address || net_address_kind(disp->address) != kind || e.address.size() != size)
        return false;
    unsigned char raw[NET_IPV6_ADDRESS_SIZE];
    net_address_copy_raw(disp->address, raw);
    return std::memcmp(raw, e.address.data(), size) == 0;
}

void take_local_auth(x11_display_info* disp, int32_t kind, wire_bytes data)
{
    if (disp->localauthdata) {
        memory_wipe(disp->localauthdata, static_cast<size_t>(disp->localauthdatalen));
        checked_free(disp->localauthdata);
    }
    disp->localauthproto = kind;
    disp->localauthdata = static_cast<unsigned char*>(checked_alloc(data.size(), 1));
    std::memcpy(disp->localauthdata, data.data(), data.size());
    disp->localauthdatalen = static_cast<int32_t>(data.size());
}

}  // namespace

bool x11_parse_display(const char* text, x11_display_name* out)
{
    *out = x11_display_name{};
    if (text[0] == '/') {
        out->unix_domain = true;
        out->socket_path = text;
        return true;
    }
    const char* colon = std::strrchr(text, ':');
    if (!colon)
        return false;
    const char* p = colon + 1;
    if (!parse_digits(p, X11_DISPLAY_NUMBER_MAX, &out->number))
        return false;
    if (*p == '.') {
        p++;
        if (!parse_digits(p, INT32_MAX / 10, &out->screen))
            return false;
    }
    std::string before(text, static_cast<size_t>(colon - text));
    size_t slash = before.find('/');
    if (slash != std::string::npos) {
        std::string protocol = before.substr(0, slash);
        out->unix_domain = protocol == "local" || protocol == "unix";
        before.erase(0, slash + 1);
    }
    out->host = before;
    if (out->host.empty() && !out->unix_domain)
        out->host = "localhost";
    return true;
}

void x11_authority_scan(x11_display_info* disp, wire_bytes file, const char* local_host)
{
    if (disp->display_number < 0)
        return;
    bool local_display = !disp->unix_domain && disp->address && net_address_is_local(disp->address);
    wire_reader r(file);
    for (;;) {
        authority_entry e;
        e.family = r.get_u16();
        e.address = r.get_string16(XAUTH_FIELD_MAX);
        e.number = r.get_string16(XAUTH_FIELD_MAX);
        e.name = r.get_string16(XAUTH_FIELD_MAX);
        e.data = r.get_string16(XAUTH_FIELD_MAX);
        if (r.failed())
            return;
        int32_t kind = usable_kind(e);
        if (kind == X11_NO_AUTH || !entry_number_is(e.number, disp->display_number))
            continue;
        bool matched = false;
        bool final = false;
        if (e.family == XAUTH_FAMILY_INTERNET) {
            matched = address_matches(disp, e, ADDRTYPE_INET4, NET_IPV4_ADDRESS_SIZE);
            final = !local_display;
        } else if (e.family == XAUTH_FAMILY_INTERNET6) {
            matched = address_matches(disp, e, ADDRTYPE_INET6, NET_IPV6_ADDRESS_SIZE);
            final = !local_display;
        } else if (e.family == XAUTH_FAMILY_LOCAL) {
            // For a local display a Local entry of this host wins over an
            // address entry found before it.
            matched = (disp->unix_domain || local_display) && local_host && bytes_equal_text(e.address, local_host);
            final = true;
        }
        if (!matched)
            continue;
        take_local_auth(disp, kind, e.data);
        if (final)
            return;
    }
}

void x11_authfile_read(x11_display_info* disp, const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return;
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    size_t n;
    while (bytes.size() < XAUTH_FILE_MAX && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + std::min(n, XAUTH_FILE_MAX - bytes.size()));
    std::fclose(file);
    memory_wipe(chunk, sizeof chunk);
    char* host = net_local_host_name();
    x11_authority_scan(disp, wire_bytes(bytes.data(), bytes.size()), host);
    checked_free(host);
    // The file holds the cookies of every display.
    memory_wipe(bytes.data(), bytes.size());
}

void x11_setup_lengths(const unsigned char first_packet[12], int32_t* name_length, int32_t* data_length)
{
    wire_reader r(first_packet, 12);
    bool msb_first = r.get_u8() == 'B';
    r.skip(5);
    auto get = [&] {
        uint8_t a = r.get_u8();
        uint8_t b = r.get_u8();
        return msb_first ? (a << 8 | b) : (b << 8 | a);
    };
    *name_length = get();
    *data_length = get();
}

namespace {

int compare_xdm_seen(const void* key, const void* element)
{
    auto* a = static_cast<const xdm_seen_entry*>(key);
    auto* b = static_cast<const xdm_seen_entry*>(element);
    if (a->time != b->time)
        return a->time < b->time ? -1 : 1;
    return std::memcmp(a->address_and_port, b->address_and_port, sizeof a->address_and_port);
}

const char* check_xdm_token(uint32_t peer_address, int32_t peer_port, x11_display_info* disp,
                            const unsigned char* data, int64_t now)
{
    unsigned char token[XDM_TOKEN_SIZE];
    std::memcpy(token, data, sizeof token);
    xdm_auth_decrypt(disp->remoteauthdata + XDM_KEY_OFFSET, token, sizeof token);
    wire_reader r(token, sizeof token);
    wire_bytes check = r.get_bytes(XDM_CHECK_SIZE);
    wire_bytes address_and_port = r.get_bytes(6);
    uint32_t time_stamp = r.get_u32();
    wire_bytes tail = r.get_bytes(XDM_ZERO_TAIL);
    wire_reader origin(address_and_port);
    uint32_t address = origin.get_u32();
    uint16_t port = origin.get_u16();
    bool tail_zero = true;
    for (unsigned char c : tail)
        tail_zero = tail_zero && c == 0;
    bool good = crypto_constant_time_equal(check.data(), disp->remoteauthdata, XDM_CHECK_SIZE) &&
                address == peer_address && port == peer_port && tail_zero;
    xdm_seen_entry seen{};
    seen.time = time_stamp;
    std::memcpy(seen.address_and_port, address_and_port.data(), sizeof seen.address_and_port);
    memory_wipe(token, sizeof token);
    if (!good)
        return "XDM-AUTHORIZATION-1 data failed check";
    int64_t offset = static_cast<int64_t>(time_stamp) - now;
    if (offset > XDM_TIME_WINDOW || offset < -XDM_TIME_WINDOW)
        return "XDM-AUTHORIZATION-1 time stamp was too far out";
    if (find234(disp->xdmseen, &seen, nullptr))
        return "XDM-AUTHORIZATION-1 data replayed";
    auto* entry = new xdm_seen_entry(seen);
    insert234(disp->xdmseen, entry);
    // Tokens older than the window can no longer be accepted, so they need
    // no remembering.
    while (auto* oldest = static_cast<xdm_seen_entry*>(item234(disp->xdmseen, 0))) {
        if (static_cast<int64_t>(oldest->time) + XDM_TIME_WINDOW >= static_cast<int64_t>(time_stamp))
            break;
        removeat234(disp->xdmseen, 0);
        delete oldest;
    }
    return nullptr;
}

}  // namespace

counted_tree* x11_xdm_seen_new()
{
    return create234(compare_xdm_seen);
}

void x11_xdm_seen_free(counted_tree* seen)
{
    if (!seen)
        return;
    while (auto* entry = static_cast<xdm_seen_entry*>(removeat234(seen, 0)))
        delete entry;
    destroy234(seen);
}

const char* x11_auth_check(uint32_t peer_address, int32_t peer_port, x11_display_info* disp, const char* protocol,
                           const unsigned char* data, int32_t length, int64_t now)
{
    if (std::strcmp(protocol, disp->remoteauthprotoname) != 0)
        return "wrong authorisation protocol attempted";
    if (disp->remoteauthproto == X11_MAGIC_COOKIE) {
        if (length != disp->remoteauthdatalen)
            return "MIT-MAGIC-COOKIE-1 data was wrong length";
        if (!crypto_constant_time_equal(data, disp->remoteauthdata, static_cast<size_t>(length)))
            return "MIT-MAGIC-COOKIE-1 data did not match";
        return nullptr;
    }
    if (length != XDM_TOKEN_SIZE)
        return "XDM-AUTHORIZATION-1 data was wrong length";
    if (peer_port == -1)
        return "cannot do XDM-AUTHORIZATION-1 without remote address data";
    return check_xdm_token(peer_address, peer_port, disp, data, now);
}
