// SOCKS 5 CHAP authentication (method 3): the proxy challenges, the client
// answers with HMAC-MD5 of the challenge keyed with the proxy password, so
// the password itself never crosses the wire.
#include <cstring>
#include <vector>

#include "crypto/hashes.h"
#include "crypto/hmac.h"
#include "foundation/misc.h"
#include "network/proxy_internal.h"

namespace {

enum : unsigned char {
    CHAP_ATTR_STATUS = 0x00,
    CHAP_ATTR_USER = 0x02,
    CHAP_ATTR_CHALLENGE = 0x03,
    CHAP_ATTR_RESPONSE = 0x04,
    CHAP_ATTR_ALGORITHMS = 0x11,
    CHAP_ALGORITHM_HMAC_MD5 = 0x85,
};

// A proxy that keeps sending messages without ever deciding is refused
// rather than followed for ever.
constexpr int CHAP_MESSAGE_LIMIT = 16;

}  // namespace

void socks5_chap_offer(unsigned char* methods, int32_t* length)
{
    methods[(*length)++] = 3;
}

void socks5_chap_answer(const unsigned char* challenge, int32_t challenge_length, const char* password,
                        unsigned char out[16])
{
    size_t password_length = std::strlen(password);
    unsigned char digest[16];
    const unsigned char* key = reinterpret_cast<const unsigned char*>(password);
    size_t key_length = password_length;
    if (password_length > 64) {
        md5_oneshot(password, password_length, digest);
        key = digest;
        key_length = sizeof digest;
    }
    hmac_md5_state* hmac = hmac_md5_new();
    hmac_md5_set_key_bytes(hmac, key, key_length);
    hmac_md5_oneshot(hmac, challenge, static_cast<size_t>(challenge_length), out);
    hmac_md5_free(hmac);
    memory_wipe(digest, sizeof digest);
}

phase socks5_chap_exchange(proxied_socket* ps)
{
    const char* user = ps->config.ProxyUsername;
    if (!user[0] && !ps->config.ProxyPassword[0]) {
        proxy_fail(ps, "Proxy error: Server chose CHAP authentication but we didn't offer it!", PROXY_ERR_REPLY);
        co_return 0;
    }
    size_t user_length = std::strlen(user);
    if (user_length > 255) {
        proxy_fail(ps, "Proxy error: User name too long for CHAP", PROXY_ERR_REPLY);
        co_return 0;
    }
    std::vector<unsigned char> hello = {0x01, 0x02, CHAP_ATTR_ALGORITHMS, 0x01, CHAP_ALGORITHM_HMAC_MD5,
                                        CHAP_ATTR_USER};
    if (user_length == 0) {
        hello.insert(hello.end(), {1, 0});
    } else {
        hello.push_back(static_cast<unsigned char>(user_length));
        hello.insert(hello.end(), user, user + user_length);
    }
    proxy_send(ps, hello.data(), static_cast<int32_t>(hello.size()));

    bool accepted = false;
    for (int messages = 0;; messages++) {
        if (messages == CHAP_MESSAGE_LIMIT) {
            proxy_fail(ps, "Proxy error: SOCKS proxy sent too many CHAP messages", PROXY_ERR_REPLY);
            co_return 0;
        }
        PROXY_AWAIT_INPUT(ps, 2);
        unsigned char header[2];
        byte_queue_peek(&ps->pending_input, header, 2);
        byte_queue_consume(&ps->pending_input, 2);
        if (header[0] != 1) {
            proxy_fail(ps, "Proxy error: SOCKS proxy wants a different CHAP version", PROXY_ERR_REPLY);
            co_return 0;
        }
        if (header[1] == 0) {
            proxy_fail(ps, "Proxy error: SOCKS proxy won't negotiate CHAP with us", PROXY_ERR_REPLY);
            co_return 0;
        }
        for (int attribute = 0; attribute < header[1]; attribute++) {
            PROXY_AWAIT_INPUT(ps, 2);
            unsigned char kind[2];
            byte_queue_peek(&ps->pending_input, kind, 2);
            byte_queue_consume(&ps->pending_input, 2);
            // Every attribute this exchange reads carries at least one byte;
            // an empty one is malformed, not a reason to read past it.
            if (kind[1] == 0) {
                proxy_fail(ps, "Proxy error: SOCKS proxy sent a malformed CHAP attribute", PROXY_ERR_REPLY);
                co_return 0;
            }
            PROXY_AWAIT_INPUT(ps, kind[1]);
            unsigned char data[255];
            byte_queue_peek(&ps->pending_input, data, kind[1]);
            byte_queue_consume(&ps->pending_input, kind[1]);
            switch (kind[0]) {
            case CHAP_ATTR_STATUS:
                if (data[0] != 0) {
                    proxy_fail(ps, "Proxy error: SOCKS proxy refused CHAP authentication", PROXY_ERR_REPLY);
                    co_return 0;
                }
                accepted = true;
                break;
            case CHAP_ATTR_CHALLENGE: {
                unsigned char response[20] = {0x01, 0x01, CHAP_ATTR_RESPONSE, 0x10};
                socks5_chap_answer(data, kind[1], ps->config.ProxyPassword, response + 4);
                proxy_send(ps, response, sizeof response);
                break;
            }
            case CHAP_ATTR_ALGORITHMS:
                if (data[0] != CHAP_ALGORITHM_HMAC_MD5) {
                    proxy_fail(ps, "Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!",
                               PROXY_ERR_REPLY);
                    co_return 0;
                }
                break;
            default:
                break;
            }
        }
        if (accepted)
            co_return 1;
    }
}
