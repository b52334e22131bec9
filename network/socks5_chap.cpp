// SOCKS 5 CHAP authentication (method 3): the proxy challenges, the client
// answers with HMAC-MD5 of the challenge keyed with the proxy password, so
// the password itself never crosses the wire.
//
// Every message is a version, a count of attributes and the attributes, each
// a type, a one-byte length and its value.
#include <array>
#include <cstring>

#include "crypto/hashes.h"
#include "crypto/hmac.h"
#include "foundation/misc.h"
#include "foundation/wire.h"
#include "network/proxy_internal.h"

namespace {

constexpr uint8_t CHAP_VERSION = 0x01;

enum : uint8_t {
    CHAP_ATTR_STATUS = 0x00,
    CHAP_ATTR_USER = 0x02,
    CHAP_ATTR_CHALLENGE = 0x03,
    CHAP_ATTR_RESPONSE = 0x04,
    CHAP_ATTR_ALGORITHMS = 0x11,
};

constexpr uint8_t CHAP_ALGORITHM_HMAC_MD5 = 0x85;
constexpr uint8_t CHAP_STATUS_SUCCESS = 0x00;
constexpr size_t CHAP_RESPONSE_SIZE = 16;
constexpr size_t CHAP_USER_MAX = 255;
// HMAC-MD5 hashes a key longer than its block first.
constexpr size_t HMAC_MD5_BLOCK = 64;

// A proxy that keeps sending messages without ever deciding is refused
// rather than followed for ever.
constexpr int CHAP_MESSAGE_LIMIT = 16;

struct chap_attribute {
    uint8_t type = 0;
    size_t length = 0;
    std::array<unsigned char, 255> value{};
};

chap_attribute read_attribute(wire_reader& r)
{
    chap_attribute attribute;
    attribute.type = r.get_u8();
    wire_bytes value = r.get_string8();
    attribute.length = value.size();
    if (!value.empty())
        std::memcpy(attribute.value.data(), value.data(), value.size());
    return attribute;
}

void send_hello(proxied_socket* ps, const char* user, size_t user_length)
{
    static const uint8_t algorithms[] = {CHAP_ALGORITHM_HMAC_MD5};
    wire_writer hello;
    hello.put_u8(CHAP_VERSION);
    hello.put_u8(2);
    hello.put_u8(CHAP_ATTR_ALGORITHMS);
    hello.put_string8(algorithms, sizeof algorithms);
    hello.put_u8(CHAP_ATTR_USER);
    // An empty user name goes as a single zero byte: the attribute may not be
    // empty.
    static const char no_user[1] = {0};
    if (user_length == 0)
        hello.put_string8(no_user, 1);
    else
        hello.put_string8(user, user_length);
    proxy_send_message(ps, hello);
}

void send_response(proxied_socket* ps, const chap_attribute& challenge)
{
    unsigned char answer[CHAP_RESPONSE_SIZE];
    socks5_chap_answer(challenge.value.data(), static_cast<int32_t>(challenge.length), ps->config.ProxyPassword,
                       answer);
    wire_writer response;
    response.put_u8(CHAP_VERSION);
    response.put_u8(1);
    response.put_u8(CHAP_ATTR_RESPONSE);
    response.put_string8(answer, sizeof answer);
    proxy_send_message(ps, response);
    memory_wipe(answer, sizeof answer);
}

enum class chap_step { go_on, accepted, refused };

// Acts on one attribute; refused after proxy_fail.
chap_step handle_attribute(proxied_socket* ps, const chap_attribute& attribute)
{
    // Every attribute this exchange reads carries at least one byte; an
    // empty one is malformed, not a reason to read past it.
    if (attribute.length == 0) {
        proxy_fail(ps, "Proxy error: SOCKS proxy sent a malformed CHAP attribute", PROXY_ERR_REPLY);
        return chap_step::refused;
    }
    switch (attribute.type) {
    case CHAP_ATTR_STATUS:
        if (attribute.value[0] != CHAP_STATUS_SUCCESS) {
            proxy_fail(ps, "Proxy error: SOCKS proxy refused CHAP authentication", PROXY_ERR_REPLY);
            return chap_step::refused;
        }
        return chap_step::accepted;
    case CHAP_ATTR_CHALLENGE:
        send_response(ps, attribute);
        return chap_step::go_on;
    case CHAP_ATTR_ALGORITHMS:
        if (attribute.value[0] != CHAP_ALGORITHM_HMAC_MD5) {
            proxy_fail(ps, "Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!",
                       PROXY_ERR_REPLY);
            return chap_step::refused;
        }
        return chap_step::go_on;
    default:
        return chap_step::go_on;
    }
}

}  // namespace

void socks5_chap_answer(const unsigned char* challenge, int32_t challenge_length, const char* password,
                        unsigned char out[16])
{
    size_t password_length = std::strlen(password);
    unsigned char digest[16];
    const unsigned char* key = reinterpret_cast<const unsigned char*>(password);
    size_t key_length = password_length;
    if (password_length > HMAC_MD5_BLOCK) {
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
    if (user_length > CHAP_USER_MAX) {
        proxy_fail(ps, "Proxy error: User name too long for CHAP", PROXY_ERR_REPLY);
        co_return 0;
    }
    send_hello(ps, user, user_length);

    bool accepted = false;
    for (int messages = 0;; messages++) {
        if (messages == CHAP_MESSAGE_LIMIT) {
            proxy_fail(ps, "Proxy error: SOCKS proxy sent too many CHAP messages", PROXY_ERR_REPLY);
            co_return 0;
        }
        uint8_t version = 0, count = 0;
        while (!proxy_try_reply(ps, [&](wire_reader& r) {
            version = r.get_u8();
            count = r.get_u8();
        }))
            co_await phase_wait_input{};
        if (version != CHAP_VERSION) {
            proxy_fail(ps, "Proxy error: SOCKS proxy wants a different CHAP version", PROXY_ERR_REPLY);
            co_return 0;
        }
        if (count == 0) {
            proxy_fail(ps, "Proxy error: SOCKS proxy won't negotiate CHAP with us", PROXY_ERR_REPLY);
            co_return 0;
        }
        for (uint8_t i = 0; i < count; i++) {
            chap_attribute attribute;
            while (!proxy_try_reply(ps, [&](wire_reader& r) { attribute = read_attribute(r); }))
                co_await phase_wait_input{};
            chap_step step = handle_attribute(ps, attribute);
            if (step == chap_step::refused)
                co_return 0;
            accepted = accepted || step == chap_step::accepted;
        }
        if (accepted)
            co_return 1;
    }
}
