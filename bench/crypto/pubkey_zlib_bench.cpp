// Modular exponentiation, a group-14 Diffie-Hellman exchange, RSA-2048
// signing, and deflate and inflate, each next to OpenSSL's library or zlib
// in the same run, with the ratio of the two.
//   pubkey_zlib_bench        (build with the bench preset: optimised)
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/deflate.h"
#include "crypto/dh.h"
#include "crypto/inflate.h"
#include "crypto/keyfile.h"
#include "crypto/random_pool.h"
#include "crypto/rsa.h"
#include "foundation/misc.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Operations per second: the best of several trials, since other work on
// the machine only ever slows a trial down.
double per_second(const std::function<void()>& op, double trial_seconds = 0.2)
{
    op();
    double best = 0;
    for (int trial = 0; trial < 5; trial++) {
        size_t count = 0;
        auto start = clock_type::now();
        double elapsed;
        do {
            op();
            count++;
            elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
        } while (elapsed < trial_seconds);
        best = std::max(best, count / elapsed);
    }
    return best;
}

void report(const char* what, const char* unit, double ours, double theirs, const char* peer)
{
    std::printf("%-34s ours %10.2f %s   %-7s %10.2f %s   ours/%s %.2f\n", what, ours, unit, peer, theirs, unit, peer,
                ours / theirs);
}

std::vector<unsigned char> random_bytes(size_t n, std::mt19937& rng)
{
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

void bench_modexp(int bits, std::mt19937& rng)
{
    auto m = random_bytes(bits / 8, rng), b = random_bytes(bits / 8, rng), e = random_bytes(bits / 8, rng);
    m[0] |= 0x80;
    m.back() |= 1;
    b[0] &= 0x7F;
    mpnum_owner mm(mpnum_from_be_bytes(m.data(), m.size())), bb(mpnum_from_be_bytes(b.data(), b.size())),
        ee(mpnum_from_be_bytes(e.data(), e.size()));
    double ours = per_second([&] { mpnum_destroy(mpnum_modexp(bb, ee, mm)); });
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* om = BN_bin2bn(m.data(), static_cast<int>(m.size()), nullptr);
    BIGNUM* ob = BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
    BIGNUM* oe = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    BIGNUM* r = BN_new();
    double theirs = per_second([&] { BN_mod_exp(r, ob, oe, om, ctx); });
    char label[64];
    std::snprintf(label, sizeof label, "modexp %d-bit (full exponent)", bits);
    report(label, "op/s", ours, theirs, "OpenSSL");
    BN_free(om);
    BN_free(ob);
    BN_free(oe);
    BN_free(r);
    BN_CTX_free(ctx);
}

void bench_dh_group14()
{
    // Both sides of one exchange with the 320-bit exponents the engine asks
    // for with AES-256 and SHA-1: two public values and two shared secrets.
    double ours = per_second([] {
        dh_exchange_state* a = dh_state_for_group(&kex_dh_group14_sha1);
        dh_exchange_state* b = dh_state_for_group(&kex_dh_group14_sha1);
        dh_make_public_value(a, 320);
        dh_make_public_value(b, 320);
        mpnum_destroy(dh_compute_shared(a, b->e));
        mpnum_destroy(dh_compute_shared(b, a->e));
        dh_state_free(a);
        dh_state_free(b);
    });
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p = BN_bin2bn(dh_group14_prime, 256, nullptr);
    BIGNUM* g = BN_new();
    BN_set_word(g, 2);
    double theirs = per_second([&] {
        BIGNUM *xa = BN_new(), *xb = BN_new(), *ea = BN_new(), *eb = BN_new(), *k = BN_new();
        BN_rand(xa, 321, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_rand(xb, 321, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(ea, g, xa, p, ctx);
        BN_mod_exp(eb, g, xb, p, ctx);
        BN_mod_exp(k, eb, xa, p, ctx);
        BN_mod_exp(k, ea, xb, p, ctx);
        for (BIGNUM* n : {xa, xb, ea, eb, k}) BN_clear_free(n);
    });
    report("DH group14 exchange (both sides)", "op/s", ours, theirs, "OpenSSL");
    BN_free(p);
    BN_free(g);
    BN_CTX_free(ctx);
}

void bench_rsa_sign()
{
    std::string dir = TV_CRYPTO_KEY_DIR;
    const char* error = nullptr;
    user_key_record* key = ssh2_keyfile_load((dir + "/rsa-v2-plain.key").c_str(), nullptr, &error);
    if (!key || key == &wrong_passphrase_marker) {
        std::printf("rsa sign: cannot load the test key (%s)\n", error ? error : "");
        return;
    }
    const unsigned char data[] = "session identifier and the rest of the signed data";
    double ours = per_second([&] {
        size_t n;
        checked_free(key->alg->make_signature(key->data, data, sizeof data, &n));
    });
    std::FILE* f = std::fopen((dir + "/rsa2048.pem").c_str(), "r");
    EVP_PKEY* pkey = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    double theirs = per_second([&] {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        unsigned char sig[512];
        size_t n = sizeof sig;
        EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, pkey);
        EVP_DigestSign(md, sig, &n, data, sizeof data);
        EVP_MD_CTX_free(md);
    });
    report("RSA-2048 sign (SHA-1, PKCS#1)", "op/s", ours, theirs, "OpenSSL");
    EVP_PKEY_free(pkey);
    user_key_free(key);
}

// Terminal-like traffic: lines of text with repeats, cut into SSH packets.
std::vector<unsigned char> traffic(size_t n, std::mt19937& rng)
{
    static const char* words[] = {"drwxr-xr-x", "root", "4096", "Dec", "15", "20:24", "bin", "lib", "usr",
                                  "-rw-r--r--", "1", "user", "README.md", "CMakeLists.txt", "\r\n", "$ ", "ls -la"};
    std::vector<unsigned char> out;
    while (out.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(' ');
    }
    out.resize(n);
    return out;
}

void bench_zlib(std::mt19937& rng)
{
    const size_t packet = 4096, total = 1 << 20;
    auto data = traffic(total, rng);
    double ours_deflate = per_second([&] {
        void* c = zlib_compressor_new();
        for (size_t i = 0; i < total; i += packet) {
            unsigned char* out;
            size_t n;
            zlib_compress_packet(c, data.data() + i, packet, &out, &n);
            checked_free(out);
        }
        zlib_compressor_free(c);
    }) * total / 1e6;
    std::vector<unsigned char> buffer(2 * packet + 1024);
    std::vector<std::vector<unsigned char>> packets;
    // zlib's stream cut into the same packets, each flushed as a peer does.
    auto zlib_packets = [&](int flush, bool keep) {
        z_stream z = {};
        deflateInit(&z, Z_DEFAULT_COMPRESSION);
        for (size_t i = 0; i < total; i += packet) {
            z.next_in = data.data() + i;
            z.avail_in = packet;
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            if (keep)
                packets.emplace_back(buffer.data(), z.next_out);
        }
        deflateEnd(&z);
    };
    double zlib_deflate = per_second([&] { zlib_packets(Z_PARTIAL_FLUSH, false); }) * total / 1e6;
    report("deflate, 4 KB packets", "MB/s", ours_deflate, zlib_deflate, "zlib");
    zlib_packets(Z_SYNC_FLUSH, true);
    double ours_inflate = per_second([&] {
        void* d = zlib_decompressor_new();
        for (const auto& p : packets) {
            unsigned char* out;
            size_t n;
            zlib_decompress_packet(d, p.data(), p.size(), &out, &n);
            checked_free(out);
        }
        zlib_decompressor_free(d);
    }) * total / 1e6;
    std::vector<unsigned char> plain(packet * 2);
    double zlib_inflate = per_second([&] {
        z_stream z = {};
        inflateInit(&z);
        for (const auto& p : packets) {
            z.next_in = const_cast<unsigned char*>(p.data());
            z.avail_in = static_cast<uInt>(p.size());
            z.next_out = plain.data();
            z.avail_out = static_cast<uInt>(plain.size());
            inflate(&z, Z_SYNC_FLUSH);
        }
        inflateEnd(&z);
    }) * total / 1e6;
    report("inflate, zlib-made 4 KB packets", "MB/s", ours_inflate, zlib_inflate, "zlib");
}

} // namespace

int main()
{
    std::mt19937 rng(2026);
    entropy_pool_acquire();
    bench_modexp(2048, rng);
    bench_modexp(4096, rng);
    bench_dh_group14();
    bench_rsa_sign();
    bench_zlib(rng);
    entropy_pool_release();
    return 0;
}
