/*
 * Turns the user's settings into ordered preferences, offers them in our KEXINIT and picks the
 * algorithms both sides share from the server's. kex_build_preferences runs first;
 * kex_build_kexinit flattens its result into comma-separated names, and kex_negotiate walks the
 * same lists in the same order. Both must therefore get the same preferences and the same
 * userauth_succeeded value, or we could settle on something we did not offer. Our order decides,
 * not the server's. No state is kept between calls, and a slot without a common name ends in
 * ssh_fatal.
 */
#include "ssh/kex_negotiate.h"

#include "crypto/deflate.h"
#include "crypto/dh.h"
#include "crypto/dsa.h"
#include "crypto/rsa.h"
#include "foundation/config/config.h"
#include "ssh/connection.h"

namespace {

// Longest name list taken from a server KEXINIT.
constexpr size_t KEX_MAX_NAME_LIST = 16384;

// An unknown code gives null, which preference_list drops, so a stray setting shortens the list
// instead of adding a null that would read as the warning marker.
const kex_method_family* kex_family_for(int32_t code)
{
    switch (code) {
    case KEX_DHGROUP1: return &kex_family_dh_group1;
    case KEX_DHGROUP14: return &kex_family_dh_group14;
    case KEX_DHGEX: return &kex_family_dh_gex;
    case KEX_RSA: return &kex_family_rsa;
    }
    return nullptr;
}

const ssh2_cipher_family* cipher_family_for(int32_t code, bool single_des)
{
    switch (code) {
    case CIPHER_3DES: return &des3_cipher_family;
    case CIPHER_BLOWFISH: return &blowfish_cipher_family;
    case CIPHER_AES: return &aes_cipher_family;
    // Null keeps single DES out of the list, and so out of both the offer and the choice, unless
    // SSH2DES is set.
    case CIPHER_DES: return single_des ? &des_cipher_family : nullptr;
    case CIPHER_ARCFOUR: return &arcfour_cipher_family;
    }
    return nullptr;
}

// Maps the codes of one preference setting; the warning marker becomes a
// null entry unless it stands last.
template <class Family, class Lookup>
std::vector<const Family*> preference_list(const int32_t* codes, int count, int32_t warn_code, Lookup lookup)
{
    std::vector<const Family*> list;
    for (int i = 0; i < count; i++) {
        if (codes[i] == warn_code) {
            // Codes {AES, WARN, 3DES} give {aes, null, des3}, while {AES, 3DES, WARN} gives just
            // two entries: nothing stands behind a last marker to warn about.
            if (i < count - 1)
                list.push_back(nullptr);
        } else if (const Family* family = lookup(codes[i])) {
            list.push_back(family);
        }
    }
    return list;
}

// In order of preference, which no setting changes; the first entry is also our host key guess in
// kex_negotiate.
const pubkey_ops* const host_key_list[] = {&pubkey_ssh_rsa, &pubkey_ssh_dss};

void append_name(std::string& list, const char* name)
{
    if (!list.empty())
        list += ',';
    list += name;
}

std::string compression_offer(const kex_preferences& prefs, bool userauth_succeeded)
{
    std::string list;
    auto add = [&](const compressor_ops* comp) {
        append_name(list, comp->wire_name);
        // The delayed name goes out only after user authentication; choose_compression applies the
        // same condition when it accepts one.
        if (userauth_succeeded && comp->delayed_wire_name)
            append_name(list, comp->delayed_wire_name);
    };
    add(prefs.comp_pref);
    for (uint32_t i = 0; i < ssh2_compressor_list.count; i++)
        if (ssh2_compressor_list.list[i] != prefs.comp_pref)
            add(ssh2_compressor_list.list[i]);
    return list;
}

std::string list_text(wire_bytes list)
{
    return std::string(reinterpret_cast<const char*>(list.data()), list.size());
}

// The first family member the server lists, walking the families in order;
// passing the marker makes the choice a warned one.
template <class Family, class Item>
const Item* choose_from_families(const std::vector<const Family*>& families, wire_bytes list, bool& warn)
{
    warn = false;
    for (const Family* family : families) {
        // With {aes, null, des3}, a server listing just a 3DES name passes the marker and gets
        // warn = true; one that also lists an AES name returns before it with warn = false. If
        // nothing matches, warn may be true beside a null result.
        if (!family) {
            warn = true;
            continue;
        }
        for (uint32_t i = 0; i < family->count; i++)
            if (name_list_contains(family->list[i]->wire_name, list))
                return family->list[i];
    }
    return nullptr;
}

const compressor_ops* choose_compression(const kex_preferences& prefs, wire_bytes list, bool userauth_succeeded,
                                         bool& delayed_seen)
{
    // Testing the preferred method again as a list entry changes no result. Entries 0 and 1 are
    // read without a look at count, so the list must hold two.
    const compressor_ops* order[] = {prefs.comp_pref, ssh2_compressor_list.list[0], ssh2_compressor_list.list[1]};
    for (const compressor_ops* comp : order) {
        if (name_list_contains(comp->wire_name, list))
            return comp;
        if (comp->delayed_wire_name && name_list_contains(comp->delayed_wire_name, list)) {
            if (userauth_succeeded)
                return comp;
            // Too early to take it, so the search goes on. The flag is set but not cleared here,
            // which lets one variable gather both directions.
            delayed_seen = true;
        }
    }
    return nullptr;
}

const mac_ops* choose_mac(const ssh2_mac_list_t* macs, wire_bytes list)
{
    for (uint32_t i = 0; i < macs->count; i++)
        if (name_list_contains(macs->list[i]->wire_name, list))
            return macs->list[i];
    return nullptr;
}

struct server_lists {
    wire_bytes kex, hostkey, cscipher, sccipher, csmac, scmac, cscomp, sccomp;
    bool guess_follows = false;
    bool ok = false;
};

server_lists read_server_lists(wire_bytes payload)
{
    server_lists s;
    wire_reader r(payload);
    r.get_u8();   // message type
    r.skip(16);   // cookie
    // This is the order on the wire; swapping the two entries of a pair would silently exchange
    // the client-to-server and server-to-client choices.
    wire_bytes* lists[] = {&s.kex, &s.hostkey, &s.cscipher, &s.sccipher, &s.csmac, &s.scmac, &s.cscomp, &s.sccomp};
    for (wire_bytes* list : lists)
        *list = r.get_string(KEX_MAX_NAME_LIST);
    r.get_string(KEX_MAX_NAME_LIST);  // languages
    r.get_string(KEX_MAX_NAME_LIST);
    s.guess_follows = r.get_bool();
    s.ok = r.ok();
    return s;
}

}  // namespace

bool name_list_contains(std::string_view name, wire_bytes list)
{
    size_t start = 0;
    // For "a,b" the items start at 0 and 2, then start becomes 4 and ends the loop. The <= also
    // looks at the empty item after a trailing comma, or in an empty list, so an empty name would
    // match there.
    while (start <= list.size()) {
        size_t end = start;
        while (end < list.size() && list[end] != ',')
            end++;
        if (wire_bytes_equal(list.subspan(start, end - start), name))
            return true;
        start = end + 1;
    }
    return false;
}

bool name_list_first_is(std::string_view name, wire_bytes list)
{
    size_t end = 0;
    while (end < list.size() && list[end] != ',')
        end++;
    return wire_bytes_equal(list.subspan(0, end), name);
}

kex_preferences kex_build_preferences(const session_config& config, bool hmac_bug)
{
    kex_preferences prefs;
    prefs.kex = preference_list<kex_method_family>(config.KEX, KEX_COUNT, KEX_WARN, kex_family_for);
    bool single_des = config.SSH2DES != 0;
    prefs.ciphers = preference_list<ssh2_cipher_family>(config.Cipher, CIPHER_COUNT, CIPHER_WARN,
                                                        [&](int32_t code) { return cipher_family_for(code, single_des); });
    prefs.macs = hmac_bug ? &ssh2_hmac_bug_mac_list : &ssh2_mac_list;
    // The setting only decides which method comes first; compression_offer still lists the others
    // after it.
    prefs.comp_pref = config.Compression ? &compressor_zlib : &compressor_none;
    return prefs;
}

std::vector<unsigned char> kex_build_kexinit(const kex_preferences& prefs, bool userauth_succeeded,
                                             const unsigned char cookie[16])
{
    std::string kex, hostkey, ciphers, macs;
    // The family test in the inner loop skips the warning marker, so the server does not learn
    // where it stands.
    for (const kex_method_family* family : prefs.kex)
        for (uint32_t i = 0; family && i < family->count; i++)
            append_name(kex, family->list[i]->wire_name);
    for (const pubkey_ops* key : host_key_list)
        append_name(hostkey, key->wire_name);
    for (const ssh2_cipher_family* family : prefs.ciphers)
        for (uint32_t i = 0; family && i < family->count; i++)
            append_name(ciphers, family->list[i]->wire_name);
    for (uint32_t i = 0; i < prefs.macs->count; i++)
        append_name(macs, prefs.macs->list[i]->wire_name);
    std::string comp = compression_offer(prefs, userauth_succeeded);

    wire_writer w;
    w.put_u8(SSH2_MSG_KEXINIT);
    w.put_bytes(cookie, 16);
    // Ciphers, MACs and compression appear twice because both directions get the same offer. The
    // sequence must match the one in read_server_lists.
    for (const std::string* list : {&kex, &hostkey, &ciphers, &ciphers, &macs, &macs, &comp, &comp})
        w.put_string(*list);
    w.put_string(std::string_view());
    w.put_string(std::string_view());
    // No guessed key exchange packet follows ours, so the server has nothing to discard.
    w.put_bool(false);
    w.put_u32(0);
    return std::vector<unsigned char>(w.data(), w.data() + w.size());
}

kex_choice kex_negotiate(const kex_preferences& prefs, wire_bytes server_kexinit, bool userauth_succeeded)
{
    server_lists s = read_server_lists(server_kexinit);
    if (!s.ok)
        ssh_fatal("Server's key exchange packet is malformed");
    kex_choice c;

    c.kex = choose_from_families<kex_method_family, kex_method_info>(prefs.kex, s.kex, c.warn_kex);
    if (!c.kex)
        ssh_fatal("Couldn't agree a key exchange algorithm (available: %s)", list_text(s.kex).c_str());
    // Our guess is the first method of the first real family, past a leading marker. A guess is
    // right only if both sides put the same kex method and host key type first: a method standing
    // second in the server's list can still be chosen, but guess_ok is false.
    const kex_method_info* guess = nullptr;
    for (const kex_method_family* family : prefs.kex)
        if (family && !guess)
            guess = family->list[0];
    c.guess_ok = guess && name_list_first_is(guess->wire_name, s.kex);

    for (const pubkey_ops* key : host_key_list)
        if (!c.hostkey && name_list_contains(key->wire_name, s.hostkey))
            c.hostkey = key;
    if (!c.hostkey)
        ssh_fatal("Couldn't agree a host key algorithm (available: %s)", list_text(s.hostkey).c_str());
    c.guess_ok = c.guess_ok && name_list_first_is(host_key_list[0]->wire_name, s.hostkey);

    // The directions are settled separately, so they may end with different ciphers and different
    // warnings.
    c.cscipher = choose_from_families<ssh2_cipher_family, ssh2_cipher_ops>(prefs.ciphers, s.cscipher, c.warn_cscipher);
    if (!c.cscipher)
        ssh_fatal("Couldn't agree a client-to-server cipher (available: %s)", list_text(s.cscipher).c_str());
    c.sccipher = choose_from_families<ssh2_cipher_family, ssh2_cipher_ops>(prefs.ciphers, s.sccipher, c.warn_sccipher);
    if (!c.sccipher)
        ssh_fatal("Couldn't agree a server-to-client cipher (available: %s)", list_text(s.sccipher).c_str());

    c.csmac = choose_mac(prefs.macs, s.csmac);
    if (!c.csmac)
        ssh_fatal("Couldn't agree a client-to-server MAC algorithm (available: %s)", list_text(s.csmac).c_str());
    c.scmac = choose_mac(prefs.macs, s.scmac);
    if (!c.scmac)
        ssh_fatal("Couldn't agree a server-to-client MAC algorithm (available: %s)", list_text(s.scmac).c_str());

    c.cscomp = choose_compression(prefs, s.cscomp, userauth_succeeded, c.delayed_comp_seen);
    if (!c.cscomp)
        ssh_fatal("Couldn't agree a client-to-server compression method (available: %s)",
                  list_text(s.cscomp).c_str());
    c.sccomp = choose_compression(prefs, s.sccomp, userauth_succeeded, c.delayed_comp_seen);
    if (!c.sccomp)
        ssh_fatal("Couldn't agree a server-to-client compression method (available: %s)",
                  list_text(s.sccomp).c_str());

    // Passed on beside guess_ok: with guess_follows true and guess_ok false, the SSH protocol has
    // the server's next packet ignored.
    c.guess_follows = s.guess_follows;
    return c;
}
