// The first phase of an SSH-1 connection: the server's public keys, the
// host-key check, the cipher and the session key, the user name, then the
// authentication methods in order (the agent's RSA keys, the key file, TIS,
// CryptoCard, the password hidden among IGNORE packets of nearby lengths).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "foundation/prompts.h"
#include "foundation/resumable.h"
#include "ssh/login_common.h"

struct ssh_connection;
struct packet_record;

// SSH-1 cipher numbers and authentication-method bits.
enum : int32_t {
    SSH1_CIPHER_DES = 2,
    SSH1_CIPHER_3DES = 3,
    SSH1_CIPHER_BLOWFISH = 6,
};
enum : uint32_t {
    SSH1_AUTH_RSA_MASK = 1u << 2,
    SSH1_AUTH_PASSWORD_MASK = 1u << 3,
    SSH1_AUTH_TIS_MASK = 1u << 5,
    SSH1_AUTH_CCARD_MASK = 1u << 16,
};
// Messages of the SSH-1 agent protocol.
enum : uint8_t {
    SSH1_AGENTC_REQUEST_RSA_IDENTITIES = 1,
    SSH1_AGENT_RSA_IDENTITIES_ANSWER = 2,
    SSH1_AGENTC_RSA_CHALLENGE = 3,
    SSH1_AGENT_RSA_RESPONSE = 4,
};

constexpr int32_t SSH1_ANSWER_SIZE = 100;

struct ssh1_login_state : login_call {
    phase run;

    // The last packet the phase took, kept until it takes the next.
    std::vector<unsigned char> reply_payload;
    int32_t reply_type = 0;

    unsigned char cookie[8] = {};
    rsa_key_record server_key{};
    rsa_key_record host_key{};
    std::vector<unsigned char> server_key_modulus;
    std::vector<unsigned char> host_key_modulus;
    uint32_t supported_ciphers = 0;
    uint32_t supported_auths = 0;
    unsigned char session_id[16] = {};
    int32_t cipher_type = 0;
    int32_t dialog_answer = -1;

    char username[SSH1_ANSWER_SIZE] = {};
    int32_t tried_publickey = 0;
    int32_t tried_agent = 0;
    int32_t tis_refused = 0;
    int32_t ccard_refused = 0;
    std::vector<unsigned char> publickey_blob;  // empty without a usable key file
    std::string publickey_comment;
    int32_t publickey_encrypted = 0;
    int32_t response_type = 0;

    prompt_set* prompts = nullptr;

    ~ssh1_login_state();
};

// 1 once the server accepted the user, else 0 (waiting, or the connection
// ended).
int32_t ssh1_login(ssh_connection* ssh, const unsigned char* text, int32_t length, packet_record* packet);

// The camouflage lengths around a password of n bytes: every IGNORE string
// length from the first to the last, the password among them.
void ssh1_camouflage_range(size_t n, size_t* bottom, size_t* top);
