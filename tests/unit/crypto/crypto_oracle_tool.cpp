// Test-only driver for the differential test: reads one request a line from
// standard input and prints the result in hex, so that an independent
// implementation can check the engine's algorithms on random inputs.
//
//   <algorithm> <key hex or -> <iv hex or -> <data hex or -> <piece sizes, comma-separated, or ->
//
// Digests and MACs are fed in the given pieces; ciphers are run in the given
// pieces (whole blocks), encrypting, and the result is then decrypted again
// in one call to check the round trip ("roundtrip-failed" otherwise).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hashes.h"
#include "crypto/hmac.h"
#include "crypto/ssh_algorithms.h"
#include "crypto_test_util.h"

namespace {

// Turns the piece list into sizes that cover the data, adding what is left as a last piece. With
// total 10, "3,5" gives 3, 5, 2 and "-" gives a single 10; with total 0, "-" gives no pieces. The
// listed sizes must not add up to more than total, because the callers step through the buffer by
// them.
std::vector<size_t> parse_pieces(const std::string& text, size_t total)
{
    std::vector<size_t> pieces;
    if (text != "-") {
        std::stringstream ss(text);
        std::string item;
        while (std::getline(ss, item, ','))
            pieces.push_back(std::stoul(item));
    }
    size_t used = 0;
    for (size_t p : pieces)
        used += p;
    if (used < total)
        pieces.push_back(total - used);
    return pieces;
}

// Calls feed once for each piece with a pointer and a length. The state being fed lives in the
// caller's lambda, so one walk serves digests and MACs whose feed functions have different
// signatures.
template <class Feed>
void feed_pieces(const bytes& data, const std::vector<size_t>& pieces, Feed&& feed)
{
    size_t pos = 0;
    for (size_t p : pieces) {
        feed(data.data() + pos, p);
        pos += p;
    }
}

// Compares the name with the wire_name of each cipher in the listed families, so a cipher added to
// one of those lists can be requested without a change here. Returns nullptr when nothing matches.
const ssh2_cipher_ops* find_ssh2_cipher(const std::string& name)
{
    for (const ssh2_cipher_family* f : {&aes_cipher_family, &blowfish_cipher_family, &des3_cipher_family,
                                        &des_cipher_family, &arcfour_cipher_family}) {
        for (uint32_t i = 0; i < f->count; i++)
            if (name == f->list[i]->wire_name)
                return f->list[i];
    }
    return nullptr;
}

// SSH-1 ciphers are matched against literal names, so a new one needs a line here.
const ssh1_cipher_ops* find_ssh1_cipher(const std::string& name)
{
    if (name == "ssh1-3des")
        return &ssh1_cipher_3des;
    if (name == "ssh1-blowfish")
        return &ssh1_cipher_blowfish;
    if (name == "ssh1-des")
        return &ssh1_cipher_des;
    return nullptr;
}

// Runs one request and returns its output line. The name is tried as a digest, then a MAC, then an
// SSH-2 cipher, then an SSH-1 cipher. Fields that an algorithm does not use, such as the key of a
// digest, are ignored.
std::string answer(const std::string& alg, const bytes& key, const bytes& iv, const bytes& data,
                   const std::vector<size_t>& pieces)
{
    // 64 bytes holds the longest result written here, that of SHA-512.
    unsigned char out[64];
    if (alg == "md5") {
        md5_state s;
        md5_begin(&s);
        feed_pieces(data, pieces, [&](const unsigned char* p, size_t n) { md5_feed(&s, p, n); });
        // The MD5 finish call takes the output first, unlike the SHA calls, which take the state
        // first.
        md5_finish(out, &s);
        return to_hex(out, 16);
    }
    if (alg == "sha1" || alg == "sha256") {
        const hash_ops& h = alg == "sha1" ? hash_sha1 : hash_sha256;
        void* s = h.begin();
        feed_pieces(data, pieces, [&](const unsigned char* p, size_t n) { h.feed(s, p, n); });
        h.finish(s, out);
        return to_hex(out, h.hlen);
    }
    if (alg == "sha512") {
        sha512_state s;
        sha512_begin(&s);
        feed_pieces(data, pieces, [&](const unsigned char* p, size_t n) { sha512_feed(&s, p, n); });
        sha512_finish(&s, out);
        return to_hex(out, 64);
    }
    if (alg == "hmac-md5") {
        hmac_md5_state* ctx = hmac_md5_new();
        hmac_md5_set_key_bytes(ctx, key.data(), key.size());
        hmac_md5_start(ctx);
        feed_pieces(data, pieces, [&](const unsigned char* p, size_t n) { hmac_md5_feed(ctx, p, n); });
        hmac_md5_finish(ctx, out);
        hmac_md5_free(ctx);
        return to_hex(out, 16);
    }
    if (alg == "hmac-sha1") {
        hmac_sha1_state* ctx = hmac_sha1_new();
        hmac_sha1_set_key_bytes(ctx, key.data(), key.size());
        hmac_sha1_start(ctx);
        feed_pieces(data, pieces, [&](const unsigned char* p, size_t n) { hmac_sha1_feed(ctx, p, n); });
        hmac_sha1_finish(ctx, out);
        hmac_sha1_free(ctx);
        return to_hex(out, 20);
    }
    if (const ssh2_cipher_ops* c = find_ssh2_cipher(alg)) {
        // Ciphers work in place, so a copy is encrypted and data stays intact for the comparison.
        bytes enc = data;
        void* ctx = c->create();
        c->set_key(ctx, key.data());
        c->set_iv(ctx, iv.data());
        size_t pos = 0;
        for (size_t p : pieces) {
            c->encrypt(ctx, enc.data() + pos, p);
            pos += p;
        }
        c->destroy(ctx);
        // A fresh instance decrypts everything in one call, so the round trip holds only if the
        // chaining or counter state was carried correctly from piece to piece above.
        bytes dec = run_cipher(*c, key, iv, enc, false);
        return dec == data ? to_hex(enc) : "roundtrip-failed";
    }
    if (const ssh1_cipher_ops* c = find_ssh1_cipher(alg)) {
        bytes enc = data, dec;
        void* ctx = c->create();
        c->set_session_key(ctx, key.data());
        size_t pos = 0;
        for (size_t p : pieces) {
            c->encrypt(ctx, enc.data() + pos, p);
            pos += p;
        }
        // The SSH-1 round trip stays on the same context and uses the same pieces again. It works
        // only if decryption has its own chaining state, untouched by the encryption before it.
        // The iv field plays no part here.
        dec = enc;
        pos = 0;
        for (size_t p : pieces) {
            c->decrypt(ctx, dec.data() + pos, p);
            pos += p;
        }
        c->destroy(ctx);
        return dec == data ? to_hex(enc) : "roundtrip-failed";
    }
    return "unknown-algorithm";
}

// Fields are split at white space, so an empty value cannot be written as nothing and "-" takes
// its place.
bytes field(const std::string& text) { return text == "-" ? bytes() : from_hex(text); }

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::stringstream ss(line);
        std::string alg, key, iv, data, pieces;
        // A line with fewer than five fields produces no output line at all, so answers match
        // requests one to one only when every request is complete.
        if (!(ss >> alg >> key >> iv >> data >> pieces))
            continue;
        bytes d = field(data);
        std::cout << answer(alg, field(key), field(iv), d, parse_pieces(pieces, d.size())) << '\n';
    }
    return 0;
}
