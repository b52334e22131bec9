// The SSH-2 receive path: a stream of full-size packets decrypted, its MACs
// checked and each packet unpacked, through the engine's packet reader, next
// to the same work done with OpenSSL's library in the same run (test-only:
// the product does not link it). Packets carry 16 KB of channel data, the
// most a server sends us, or 4 KB, what a server reads at a time from the
// terminal of a remote command.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/ssh_algorithms.h"
#include "foundation/config/settings.h"
#include "foundation/misc.h"
#include "network/net_test_seam.h"
#include "ssh/connection.h"
#include "ssh/packet.h"
#include "ssh/packet_reader.h"
#include "ssh/ssh.h"
#include "tests/unit/network/fake_net.h"

namespace {

size_t payload_size = 16384;
constexpr int packets_per_stream = 64;
unsigned char key[32], iv[16], mac_key[20];

struct algorithm {
    const char* name;
    const ssh2_cipher_ops* cipher;
    const char* openssl_name;
};

// A connection after its identification line, keyed to read the stream.
struct reader_connection {
    session_config config{};
    void* instance = nullptr;
    char* real_host = nullptr;

    explicit reader_connection(const ssh2_cipher_ops* cipher)
    {
        net_install_connector(fake_connect);
        session_config_load_defaults(nullptr, &config);
        ssh_backend_ops.open(nullptr, &instance, &config, "127.0.0.1", 22, &real_host, 1, 0);
        fake_sockets().back()->feed("SSH-2.0-bench\r\n");
        ssh_connection* ssh = conn();
        ssh->sccipher = cipher;
        ssh->sc_cipher_ctx = cipher->create();
        cipher->set_key(ssh->sc_cipher_ctx, key);
        cipher->set_iv(ssh->sc_cipher_ctx, iv);
        ssh->scmac = &mac_hmac_sha1;
        ssh->sc_mac_ctx = mac_hmac_sha1.create();
        mac_hmac_sha1.set_key(ssh->sc_mac_ctx, mac_key);
    }
    ~reader_connection()
    {
        ssh_backend_ops.release(instance);
        checked_free(real_host);
        fake_sockets_reset();
    }
    ssh_connection* conn() { return static_cast<ssh_connection*>(instance); }
};

// The stream a server would send: channel-data packets, padded, MACed and
// encrypted with OpenSSL, so that neither side's writer is measured.
std::string make_stream(const algorithm& a, uint32_t first_sequence)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_get_cipherbyname(a.openssl_name), nullptr, key, iv);
    std::string stream;
    for (int n = 0; n < packets_per_stream; n++) {
        unsigned char data_length[4];
        wire_store_u32(data_length, static_cast<uint32_t>(payload_size));
        std::string payload = "\x5e" + std::string(4, '\0') + std::string(reinterpret_cast<char*>(data_length), 4);
        payload += std::string(payload_size, static_cast<char>('a' + n % 26));
        size_t pad = 16 - (5 + payload.size()) % 16;
        if (pad < 4)
            pad += 16;
        std::string packet(4, '\0');
        uint32_t length = static_cast<uint32_t>(1 + payload.size() + pad);
        for (int i = 0; i < 4; i++)
            packet[static_cast<size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
        packet += static_cast<char>(pad);
        packet += payload + std::string(pad, '\x11');
        unsigned char seq[4];
        wire_store_u32(seq, first_sequence + static_cast<uint32_t>(n));
        unsigned char mac[20];
        unsigned int mac_length = 0;
        std::string signed_part = std::string(reinterpret_cast<char*>(seq), 4) + packet;
        HMAC(EVP_sha1(), mac_key, 20, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
             mac, &mac_length);
        std::string encrypted(packet.size(), '\0');
        int out = 0;
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(encrypted.data()), &out,
                          reinterpret_cast<const unsigned char*>(packet.data()), static_cast<int>(packet.size()));
        stream += encrypted + std::string(reinterpret_cast<char*>(mac), 20);
    }
    EVP_CIPHER_CTX_free(ctx);
    return stream;
}

// The best of several trials of reading whole streams, in MB/s of payload.
double megabytes_per_second(const std::function<void()>& one_stream)
{
    using clock = std::chrono::steady_clock;
    one_stream();
    double best = 0;
    for (int trial = 0; trial < 7; trial++) {
        int rounds = 0;
        auto start = clock::now();
        double elapsed = 0;
        do {
            one_stream();
            rounds++;
            elapsed = std::chrono::duration<double>(clock::now() - start).count();
        } while (elapsed < 0.2);
        best = std::max(best, rounds * double(packets_per_stream) * payload_size / elapsed / 1e6);
    }
    return best;
}

// The engine: the stream arrives in 64 KB reads, as the socket hands them on.
double engine_rate(const algorithm& a)
{
    reader_connection reader(a.cipher);
    ssh_connection* ssh = reader.conn();
    const std::string stream = make_stream(a, 0);
    size_t checksum = 0;
    auto one_stream = [&] {
        // Every stream starts from the same keys and sequence number.
        a.cipher->set_key(ssh->sc_cipher_ctx, key);
        a.cipher->set_iv(ssh->sc_cipher_ctx, iv);
        ssh->reader_st->incoming_sequence = 0;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.data());
        for (size_t at = 0; at < stream.size(); at += 65536) {
            ssh->input = {bytes + at, std::min<size_t>(65536, stream.size() - at)};
            while (ssh->input.length) {
                packet_record* packet = ssh2_read_packet(ssh);
                if (!packet)
                    break;
                checksum += packet->payload_bytes().size();
                packet_record_free(packet);
            }
        }
    };
    double rate = megabytes_per_second(one_stream);
    if (checksum == 0)
        std::printf("(no packets read)\n");
    return rate;
}

// The same work through OpenSSL: decrypt the first block, read the length,
// decrypt the rest, check the MAC, copy the payload out.
double openssl_rate(const algorithm& a)
{
    const std::string stream = make_stream(a, 0);
    std::vector<unsigned char> packet(payload_size + 64), payload(payload_size + 64);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac_ctx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA1"), 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(mac_ctx, mac_key, 20, params);
    auto one_stream = [&] {
        uint32_t sequence = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(ctx, EVP_get_cipherbyname(a.openssl_name), nullptr, key, iv);
        const unsigned char* in = reinterpret_cast<const unsigned char*>(stream.data());
        for (int n = 0; n < packets_per_stream; n++) {
            int out = 0;
            EVP_DecryptUpdate(ctx, packet.data(), &out, in, 16);
            uint32_t length = wire_load_u32(packet.data());
            EVP_DecryptUpdate(ctx, packet.data() + 16, &out, in + 16, static_cast<int>(length + 4 - 16));
            unsigned char seq[4], computed[20];
            wire_store_u32(seq, sequence++);
            size_t mac_length = 0;
            EVP_MAC_init(mac_ctx, nullptr, 0, nullptr);
            EVP_MAC_update(mac_ctx, seq, 4);
            EVP_MAC_update(mac_ctx, packet.data(), length + 4);
            EVP_MAC_final(mac_ctx, computed, &mac_length, sizeof computed);
            if (CRYPTO_memcmp(computed, in + length + 4, 20) != 0)
                std::printf("(bad MAC)\n");
            std::memcpy(payload.data(), packet.data() + 5, length - packet[4] - 1);
            in += length + 4 + 20;
        }
        EVP_CIPHER_CTX_free(ctx);
    };
    double rate = megabytes_per_second(one_stream);
    EVP_MAC_CTX_free(mac_ctx);
    EVP_MAC_free(mac);
    return rate;
}

}  // namespace

int main()
{
    for (size_t i = 0; i < sizeof key; i++)
        key[i] = static_cast<unsigned char>(i * 5 + 3);
    for (size_t i = 0; i < sizeof iv; i++)
        iv[i] = static_cast<unsigned char>(i * 11 + 1);
    for (size_t i = 0; i < sizeof mac_key; i++)
        mac_key[i] = static_cast<unsigned char>(i * 3 + 7);
    const algorithm rows[] = {
        {"aes128-ctr/hmac-sha1", &cipher_aes128_ctr, "AES-128-CTR"},
        {"aes256-ctr/hmac-sha1", &cipher_aes256_ctr, "AES-256-CTR"},
    };
    std::printf("%-24s %8s %12s %12s %8s\n", "receive path", "data", "engine MB/s", "OpenSSL MB/s", "ratio");
    for (size_t size : {16384, 4096}) {
        payload_size = size;
        for (const algorithm& a : rows) {
            double ours = engine_rate(a);
            double theirs = openssl_rate(a);
            std::printf("%-24s %8zu %12.1f %12.1f %8.2f\n", a.name, size, ours, theirs, ours / theirs);
        }
    }
    return 0;
}
