// One connection: transport, version exchange, keys and authentication.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "peer.h"

peer_connection::peer_connection(int fd, const peer_options& o, int number, const rsa_numbers& host,
                                 const rsa_numbers& server)
    : fd_(fd), o_(o), number_(number), host_(host), server_(server)
{
    if (!o_.log_file.empty())
        log_ = std::fopen(o_.log_file.c_str(), "a");
}

peer_connection::~peer_connection()
{
    if (log_)
        std::fclose(log_);
}

void peer_connection::log(const char* format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    FILE* out = log_ ? log_ : stderr;
    std::fprintf(out, "%d %s\n", number_, line);
    std::fflush(out);
}

void peer_connection::run()
{
    try {
        version_exchange();
        key_exchange();
        authenticate();
        prepare_session();
        interactive();
        log("end: session over");
    } catch (const peer_end& end) {
        log("end: %s", end.why.c_str());
    } catch (const std::exception& e) {
        log("end: error: %s", e.what());
    }
    for (auto& [id, c] : channels_)
        log("channel %u left with close bits %d", id, c.close_bits);
    close(fd_);
}

void peer_connection::send_raw(const bytes& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw peer_end{"client gone while sending"};
        done += static_cast<size_t>(n);
    }
}

void peer_connection::send(int type, const out_fields& f)
{
    send_raw(framing_.frame(type, f.b));
}

bool peer_connection::pump(int timeout_ms)
{
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready == 0)
        throw peer_end{"client silent"};
    uint8_t chunk[16384];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    framing_.feed(chunk, static_cast<size_t>(n));
    return true;
}

void peer_connection::log_received(const packet& p)
{
    if (p.type == 32) {
        in_fields in(p.payload);
        std::string s = in.str();
        log("recv IGNORE len=%zu", s.size());
    } else {
        log("recv %s size=%zu", message_name(p.type), p.payload.size());
    }
}

// The next packet that is not IGNORE or DEBUG.
packet peer_connection::recv()
{
    for (;;) {
        packet p;
        while (!framing_.next(&p)) {
            if (!framing_.error().empty())
                throw peer_end{framing_.error()};
            if (!pump(60000))
                throw peer_end{"client closed"};
        }
        log_received(p);
        if (p.type == 1) {
            in_fields in(p.payload);
            throw peer_end{"client disconnected: " + in.str()};
        }
        if (p.type != 32 && p.type != 36)
            return p;
    }
}

void peer_connection::wait_for_close()
{
    time_t deadline = std::time(nullptr) + 30;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            uint8_t chunk[4096];
            if (read(fd_, chunk, sizeof chunk) <= 0)
                throw peer_end{"client closed"};
        }
        if (std::time(nullptr) > deadline)
            throw peer_end{"client still connected after 30 s"};
    }
}

void peer_connection::maybe_hostile(const char* phase)
{
    if (o_.hostile.empty() || o_.hostile_at != phase)
        return;
    log("hostile: %s at %s", o_.hostile.c_str(), phase);
    send_raw(hostile_bytes(o_.hostile, framing_));
    wait_for_close();
}

void peer_connection::version_exchange()
{
    std::string ours = "SSH-" + o_.version + "-" + o_.software + "\n";
    send_raw(bytes(ours.begin(), ours.end()));
    std::string line;
    for (;;) {
        uint8_t c;
        ssize_t n = read(fd_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw peer_end{"client closed before its version line"};
        if (c == '\n')
            break;
        if (c != '\r')
            line.push_back(static_cast<char>(c));
        if (line.size() > 255)
            throw peer_end{"client version line too long"};
    }
    log("client-version: %s", line.c_str());
    if (line.rfind("SSH-1.", 0) != 0) {
        log("client does not speak SSH-1; version line only");
        wait_for_close();
    }
}

void peer_connection::key_exchange()
{
    maybe_hostile("start");
    bytes cookie(8);
    peer_random(cookie.data(), cookie.size());
    out_fields keys;
    keys.raw(cookie);
    keys.u32(static_cast<uint32_t>(server_.bits())).mp(server_.e.get()).mp(server_.n.get());
    keys.u32(static_cast<uint32_t>(host_.bits())).mp(host_.e.get()).mp(host_.n.get());
    keys.u32(o_.protoflags).u32(o_.ciphers).u32(o_.auths);
    send(2, keys);

    bytes id_input = bn_bytes(host_.n.get());
    bytes server_n = bn_bytes(server_.n.get());
    id_input.insert(id_input.end(), server_n.begin(), server_n.end());
    id_input.insert(id_input.end(), cookie.begin(), cookie.end());
    session_id_ = peer_md5(id_input);

    packet p = recv();
    if (p.type != 3)
        throw peer_end{std::string("expected SESSION_KEY, got ") + message_name(p.type)};
    in_fields in(p.payload);
    int cipher = static_cast<int>(in.u8());
    bytes their_cookie = in.raw(8);
    size_t bits_at = in.at;
    bignum encrypted = in.mp();
    uint32_t stated_bits = in.bad ? 0 : (uint32_t{p.payload[bits_at]} << 8 | p.payload[bits_at + 1]);
    client_flags_ = in.u32();
    if (in.bad)
        throw peer_end{"SESSION_KEY malformed"};
    log("session-key: cipher=%s bits=%u flags=%u", cipher_name(cipher), stated_bits, client_flags_);
    if (their_cookie != cookie)
        throw peer_end{"SESSION_KEY cookie differs"};
    if (cipher < 0 || cipher > 31 || !(o_.ciphers & (1u << cipher)))
        throw peer_end{"client chose a cipher not offered"};

    // The client encrypted with the shorter key first (the host key on a tie).
    bool host_first = host_.byte_count() <= server_.byte_count();
    const rsa_numbers& first = host_first ? host_ : server_;
    const rsa_numbers& second = host_first ? server_ : host_;
    bytes outer, inner, key;
    if (!pkcs1_type2_unpad(rsa_private_op(second, bn_bytes(encrypted.get(), second.byte_count())), &outer))
        throw peer_end{"session key: outer padding wrong"};
    if (!pkcs1_type2_unpad(rsa_private_op(first, outer), &key) || key.size() != 32)
        throw peer_end{"session key: inner padding wrong or not 32 bytes"};
    for (size_t i = 0; i < 16; i++)
        key[i] ^= session_id_[i];
    cipher_ = make_session_cipher(cipher, key.data());
    std::fill(key.begin(), key.end(), 0);
    framing_.cipher = cipher_.get();
    maybe_hostile("encrypted");
    send(14);
}

void peer_connection::authenticate()
{
    packet p = recv();
    if (p.type != 4)
        throw peer_end{std::string("expected USER, got ") + message_name(p.type)};
    in_fields in(p.payload);
    user_ = in.str();
    log("user: %s", user_.c_str());
    if (o_.no_auth) {
        send(14);
        log("auth: none needed");
        return;
    }
    send(15);
    bool user_ok = o_.user.empty() || o_.user == user_;
    for (;;) {
        p = recv();
        bool accepted = false;
        switch (p.type) {
        case 6:
            accepted = auth_rsa(p) && user_ok;
            break;
        case 9: {
            in_fields f(p.payload);
            std::string password = f.str();
            accepted = user_ok && !o_.refuse.count("password") && (o_.auths & 0x8) && !o_.password.empty() &&
                       password == o_.password;
            log("auth-password: len=%zu %s", password.size(), accepted ? "accepted" : "refused");
            std::fill(password.begin(), password.end(), '\0');
            break;
        }
        case 39:
        case 70:
            accepted = auth_challenge(p, p.type == 39) && user_ok;
            break;
        default:
            log("auth: %s not served", message_name(p.type));
        }
        send(accepted ? 14 : 15);
        if (accepted) {
            log("auth: success");
            return;
        }
    }
}

bool peer_connection::auth_rsa(const packet& p)
{
    in_fields in(p.payload);
    bignum modulus = in.mp();
    const rsa_numbers* key = nullptr;
    std::vector<rsa_numbers> known;
    for (const std::string& path : o_.rsa_keys) {
        rsa_numbers k;
        std::string error;
        if (!rsa_load(path, &k, &error)) {
            log("auth-rsa: %s", error.c_str());
            continue;
        }
        known.push_back(std::move(k));
    }
    for (const rsa_numbers& k : known)
        if (BN_cmp(k.n.get(), modulus.get()) == 0)
            key = &k;
    log("auth-rsa: bits=%d %s", BN_num_bits(modulus.get()), key ? "known key" : "unknown key");
    if (!key || o_.refuse.count("rsa") || !(o_.auths & 0x4))
        return false;
    bytes challenge(32);
    peer_random(challenge.data(), challenge.size());
    bytes encrypted = rsa_public_op(*key, pkcs1_type2_pad(*key, challenge));
    bignum c(BN_bin2bn(encrypted.data(), static_cast<int>(encrypted.size()), nullptr));
    send(7, out_fields().mp(c.get()));
    packet reply = recv();
    if (reply.type != 8) {
        log("auth-rsa: expected a response, got %s", message_name(reply.type));
        return false;
    }
    challenge.insert(challenge.end(), session_id_.begin(), session_id_.end());
    bool right = reply.payload == peer_md5(challenge);
    log("auth-rsa-response: %s", right ? "right" : "wrong");
    return right;
}

// TIS (39, 40, 41) or CryptoCard (70, 71, 72).
bool peer_connection::auth_challenge(const packet& p, bool tis)
{
    const char* name = tis ? "tis" : "ccard";
    uint32_t bit = tis ? 0x20 : 0x10000;
    if (o_.refuse.count(name) || !(o_.auths & bit)) {
        log("auth-%s: declined", name);
        return false;
    }
    send(tis ? 40 : 71, out_fields().str(tis ? o_.tis_challenge : o_.ccard_challenge));
    log("auth-%s: challenge sent", name);
    packet reply = recv();
    if (reply.type != (tis ? 41 : 72)) {
        log("auth-%s: expected a response, got %s", name, message_name(reply.type));
        return false;
    }
    in_fields in(reply.payload);
    std::string answer = in.str();
    const std::string& expected = tis ? o_.tis_response : o_.ccard_response;
    bool right = !expected.empty() && answer == expected;
    log("auth-%s-response: len=%zu %s", name, answer.size(), right ? "right" : "wrong");
    return right;
}
