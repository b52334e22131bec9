// The server's side of the keys for the scripted engine tests and the fuzz
// targets: the engine's reading keys installed, and a second copy of the
// same algorithms keyed alike, which seals packets as the server would.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/ssh_algorithms.h"
#include "ssh/connection.h"
#include "ssh/packet_reader.h"

struct server_side_keys {
    const ssh2_cipher_ops* cipher = nullptr;
    void* cipher_ctx = nullptr;
    const mac_ops* mac = nullptr;
    void* mac_ctx = nullptr;
    uint32_t sequence = 0;

    server_side_keys() = default;
    server_side_keys(const server_side_keys&) = delete;
    server_side_keys& operator=(const server_side_keys&) = delete;
    ~server_side_keys()
    {
        if (cipher) {
            cipher->destroy(cipher_ctx);
            mac->destroy(mac_ctx);
        }
    }

    void install(ssh_connection* ssh, const ssh2_cipher_ops* with_cipher, const mac_ops* with_mac,
                 const unsigned char (&key)[32])
    {
        cipher = with_cipher;
        mac = with_mac;
        for (void** ctx : {&ssh->sc_cipher_ctx, &cipher_ctx}) {
            *ctx = cipher->create();
            cipher->set_key(*ctx, key);
            cipher->set_iv(*ctx, key);
        }
        for (void** ctx : {&ssh->sc_mac_ctx, &mac_ctx}) {
            *ctx = mac->create();
            mac->set_key(*ctx, key);
        }
        ssh->sccipher = cipher;
        ssh->scmac = mac;
        sequence = ssh->reader_st->incoming_sequence;
    }

    // A whole packet in the clear (from its length word), with its MAC and
    // encrypted; without keys only its number is counted.
    std::string seal(const std::string& plain)
    {
        if (!cipher) {
            sequence++;
            return plain;
        }
        std::string packet = plain;
        packet.resize(plain.size() + mac->len);
        auto* bytes = reinterpret_cast<unsigned char*>(packet.data());
        mac->sign_packet(mac_ctx, bytes, plain.size(), sequence++);
        cipher->encrypt(cipher_ctx, bytes, plain.size());
        return packet;
    }
};
