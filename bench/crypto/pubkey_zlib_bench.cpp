// Modular exponentiation, a group-14 Diffie-Hellman exchange, RSA-2048
// signing, and deflate and inflate, each next to OpenSSL's library or zlib
// in the same run, with the ratio of the two.
//   pubkey_zlib_bench        (build with the bench preset: optimised)
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "paired.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Both rates are divided by scale, 1 for operations and 1e6 for megabytes. The ratio is printed as
// it comes: it is the median of the per-trial ratios, not the quotient of the two rates.
void report(const char* what, const char* unit, double scale, const paired_figures& f, const char* peer)
{
    std::printf("%-34s ours %10.2f %s   %-7s %10.2f %s   ours/%s %.2f\n", what, f.ours / scale, unit, peer,
                f.theirs / scale, unit, peer, f.ratio);
    std::fflush(stdout);
}

// One operation, counted as one unit.
std::function<double()> once(const std::function<void()>& op)
{
    return [op] {
        op();
        return 1.0;
    };
}

std::vector<unsigned char> random_bytes(size_t n, std::mt19937& rng)
{
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// Both libraries get the same modulus, base and exponent, read from the same big-endian bytes. The
// size should be a multiple of 8, as it is cut to whole bytes.
void bench_modexp(int bits, std::mt19937& rng)
{
    auto m = random_bytes(bits / 8, rng), b = random_bytes(bits / 8, rng), e = random_bytes(bits / 8, rng);
    // The top bit gives the modulus its full length, the low bit makes it odd, which Montgomery
    // multiplication needs, and clearing the base's top bit keeps the base below the modulus.
    m[0] |= 0x80;
    m.back() |= 1;
    b[0] &= 0x7F;
    mpnum_owner mm(mpnum_from_be_bytes(m.data(), m.size())), bb(mpnum_from_be_bytes(b.data(), b.size())),
        ee(mpnum_from_be_bytes(e.data(), e.size()));
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* om = BN_bin2bn(m.data(), static_cast<int>(m.size()), nullptr);
    BIGNUM* ob = BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
    BIGNUM* oe = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    BIGNUM* r = BN_new();
    paired_figures f = paired_rates(once([&] { mpnum_destroy(mpnum_modexp(bb, ee, mm)); }),
                                    once([&] { BN_mod_exp(r, ob, oe, om, ctx); }));
    char label[64];
    std::snprintf(label, sizeof label, "modexp %d-bit (full exponent)", bits);
    report(label, "op/s", 1, f, "OpenSSL");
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
    auto ours = once([] {
        // Both states are made and freed inside the timed operation. The public values come before
        // either shared secret, since each secret is computed from the other side's state.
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
    auto theirs = once([&] {
        BIGNUM *xa = BN_new(), *xb = BN_new(), *ea = BN_new(), *eb = BN_new(), *k = BN_new();
        // BN_RAND_TOP_ONE sets the highest bit, so each exponent is exactly 321 bits long.
        BN_rand(xa, 321, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_rand(xb, 321, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(ea, g, xa, p, ctx);
        BN_mod_exp(eb, g, xb, p, ctx);
        BN_mod_exp(k, eb, xa, p, ctx);
        BN_mod_exp(k, ea, xb, p, ctx);
        for (BIGNUM* n : {xa, xb, ea, eb, k}) BN_clear_free(n);
    });
    report("DH group14 exchange (both sides)", "op/s", 1, paired_rates(ours, theirs), "OpenSSL");
    BN_free(p);
    BN_free(g);
    BN_CTX_free(ctx);
}

void bench_rsa_sign()
{
    std::string dir = TV_CRYPTO_KEY_DIR;
    const char* error = nullptr;
    user_key_record* key = ssh2_keyfile_load((dir + "/rsa-v2-plain.key").c_str(), nullptr, &error);
    // The loader has two ways to give no usable key: null, and the address of a marker object that
    // must not be used as a key.
    if (!key || key == &wrong_passphrase_marker) {
        std::printf("rsa sign: cannot load the test key (%s)\n", error ? error : "");
        return;
    }
    const unsigned char data[] = "session identifier and the rest of the signed data";
    // The signature is allocated for each call and freed inside the timing. sizeof data counts the
    // closing NUL, which both sides sign.
    auto ours = once([&] {
        size_t n;
        checked_free(key->alg->make_signature(key->data, data, sizeof data, &n));
    });
    std::FILE* f = std::fopen((dir + "/rsa2048.pem").c_str(), "r");
    EVP_PKEY* pkey = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    auto theirs = once([&] {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        unsigned char sig[512];
        // On the way in this is the room in sig, on the way out the 256 bytes an RSA-2048
        // signature takes, so it is set again for every call.
        size_t n = sizeof sig;
        EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, pkey);
        EVP_DigestSign(md, sig, &n, data, sizeof data);
        EVP_MD_CTX_free(md);
    });
    report("RSA-2048 sign (SHA-1, PKCS#1)", "op/s", 1, paired_rates(ours, theirs), "OpenSSL");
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
    // The loop stops at or past n bytes, so the surplus is cut off and the last word may be
    // incomplete.
    out.resize(n);
    return out;
}

void bench_zlib(std::mt19937& rng)
{
    const size_t packet = 4096, total = 1 << 20;
    auto data = traffic(total, rng);
    size_t ours_size = 0, zlib_size = 0;
    // One call compresses the whole stream with a fresh compressor: later packets can refer back
    // to earlier ones, but nothing carries over to the next call.
    auto ours_deflate = [&] {
        void* c = zlib_compressor_new();
        // Reset so that the size printed later is that of one stream, not the sum over all calls.
        ours_size = 0;
        for (size_t i = 0; i < total; i += packet) {
            unsigned char* out;
            size_t n;
            zlib_compress_packet(c, data.data() + i, packet, &out, &n);
            ours_size += n;
            checked_free(out);
        }
        zlib_compressor_free(c);
        return double(total);
    };
    // 9216 bytes for a packet of 4096, so a single deflate call takes in all input and completes
    // the flush; nothing here loops for more output.
    std::vector<unsigned char> buffer(2 * packet + 1024);
    std::vector<std::vector<unsigned char>> packets;
    // zlib's stream cut into the same packets, each flushed as a peer does.
    auto zlib_packets = [&](int flush, bool keep) {
        z_stream z = {};
        zlib_size = 0;
        deflateInit(&z, Z_DEFAULT_COMPRESSION);
        for (size_t i = 0; i < total; i += packet) {
            // Output starts at the front of the buffer for each packet, so next_out minus the
            // front is the packet's compressed size. zlib keeps its history elsewhere.
            z.next_in = data.data() + i;
            z.avail_in = packet;
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            zlib_size += z.next_out - buffer.data();
            // The copies are appended, so this may be asked for once only: a second pass would put
            // a second zlib header in mid-stream.
            if (keep)
                packets.emplace_back(buffer.data(), z.next_out);
        }
        deflateEnd(&z);
    };
    report("deflate, 4 KB packets", "MB/s", 1e6, paired_rates(ours_deflate, [&] {
               zlib_packets(Z_PARTIAL_FLUSH, false);
               return double(total);
           }),
           "zlib");
    std::printf("%-34s ours %zu bytes, zlib (default level) %zu bytes\n", "  compressed size", ours_size, zlib_size);
    zlib_packets(Z_SYNC_FLUSH, true);
    // Starts a new decompressor for each pass, as the first packet carries the zlib header and
    // later ones depend on the output before them.
    auto ours_inflate = [&] {
        void* d = zlib_decompressor_new();
        for (const auto& p : packets) {
            unsigned char* out;
            size_t n;
            zlib_decompress_packet(d, p.data(), p.size(), &out, &n);
            checked_free(out);
        }
        zlib_decompressor_free(d);
        return double(total);
    };
    // Twice the 4096 bytes a packet expands to, so inflate does not run out of room and one call
    // takes the whole packet.
    std::vector<unsigned char> plain(packet * 2);
    auto zlib_inflate = [&] {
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
        return double(total);
    };
    report("inflate, zlib-made 4 KB packets", "MB/s", 1e6, paired_rates(ours_inflate, zlib_inflate), "zlib");
}

} // namespace

// Takes whole names, not prefixes: "rs" runs nothing.
bool selected(const char* name, int argc, char** argv)
{
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

int main(int argc, char** argv)
{
    // The fixed seed repeats the data from run to run. The benches share the generator, so the
    // zlib text also depends on whether modexp ran before it.
    std::mt19937 rng(2026);
    entropy_pool_acquire();
    const char* cap = std::getenv("OPENSSL_ia32cap");
    std::printf("%s, OPENSSL_ia32cap=%s; medians of paired trials\n", OpenSSL_version(OPENSSL_VERSION),
                cap ? cap : "(unset)");
    if (selected("modexp", argc, argv)) {
        bench_modexp(2048, rng);
        bench_modexp(4096, rng);
    }
    if (selected("dh", argc, argv))
        bench_dh_group14();
    if (selected("rsa", argc, argv))
        bench_rsa_sign();
    if (selected("zlib", argc, argv))
        bench_zlib(rng);
    entropy_pool_release();
    return 0;
}
