// Key-exchange negotiation: our preference lists from the settings, the ten
// name lists of our KEXINIT, and the choice of every algorithm from the
// server's KEXINIT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ssh_algorithms.h"
#include "foundation/wire.h"

struct session_config;

struct kex_preferences {
    std::vector<const kex_method_family*> kex;       // a null entry is the warning marker
    std::vector<const ssh2_cipher_family*> ciphers;  // likewise
    const ssh2_mac_list_t* macs = nullptr;
    const compressor_ops* comp_pref = nullptr;
};

struct kex_choice {
    const kex_method_info* kex = nullptr;
    const pubkey_ops* hostkey = nullptr;
    const ssh2_cipher_ops* cscipher = nullptr;
    const ssh2_cipher_ops* sccipher = nullptr;
    const mac_ops* csmac = nullptr;
    const mac_ops* scmac = nullptr;
    const compressor_ops* cscomp = nullptr;
    const compressor_ops* sccomp = nullptr;
    bool warn_kex = false;  // the choice lies past the warning marker
    bool warn_cscipher = false;
    bool warn_sccipher = false;
    bool guess_ok = false;           // the server's guessed kex packet would be right
    bool guess_follows = false;      // the server sent a guessed kex packet
    bool delayed_comp_seen = false;  // the server offers delayed compression we cannot take yet
};

// The lists from "KEX", "Cipher", "SSH2DES" and "Compression"; the MACs by
// whether the server has the HMAC bug.
kex_preferences kex_build_preferences(const session_config& config, bool hmac_bug);

// The payload of our KEXINIT (type byte on), with the given cookie.
std::vector<unsigned char> kex_build_kexinit(const kex_preferences& prefs, bool userauth_succeeded,
                                             const unsigned char cookie[16]);

// Chooses from the server's KEXINIT payload (type byte on). An algorithm we
// cannot agree on is fatal.
kex_choice kex_negotiate(const kex_preferences& prefs, wire_bytes server_kexinit, bool userauth_succeeded);

// 1 when an item of the comma-separated list equals the name exactly.
bool name_list_contains(std::string_view name, wire_bytes list);
bool name_list_first_is(std::string_view name, wire_bytes list);
