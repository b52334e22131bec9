// Throughput of the engine's ciphers, digests and MACs on 16 KB buffers,
// each next to the same algorithm in OpenSSL's library, the two timed in
// turns in the same run (paired.h). OPENSSL_ia32cap in the environment
// selects OpenSSL's code paths, TOLVANE_CRYPTO_MASK the engine's, and
// TOLVANE_CRYPTO_PORTABLE=1 forces the engine's portable code (see
// crypto_bench.sh). Arguments, if any, are name prefixes: only the rows that
// start with one of them are run.
//   crypto_bench [prefix ...]
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/cpu_features.h"
#include "crypto/hashes.h"
#include "crypto/hmac.h"
#include "crypto/ssh_algorithms.h"
#include "paired.h"

namespace {

// Builds a table of rows, each pairing an engine operation with an OpenSSL one as closures over
// the same global buffer and key, then times the rows picked on the command line and prints both
// rates and their ratio. Contexts are keyed while the table is built, so key and buffer must be
// filled first, and key setup stays out of the timings. The cipher closures work in place and keep
// their chaining state, so one call's output is the next call's input.
constexpr size_t buffer_size = 16384;
unsigned char buffer[buffer_size];
unsigned char key[64], iv[16];

// One buffer's worth of work, counted in bytes.
std::function<double()> bytes_of(const std::function<void()>& one_buffer)
{
    // Captures the function by value, since the closure outlives the reference passed in. The
    // returned byte count is what turns the paired rates into bytes per second.
    return [one_buffer] {
        one_buffer();
        return double(buffer_size);
    };
}

bool selected(const std::string& name, int argc, char** argv)
{
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; i++) {
        // Compares only as much of the name as the argument is long: "aes128" picks the CTR row
        // and both CBC rows, while "sha1" does not pick "hmac-sha1". A name shorter than the
        // argument does not match.
        if (name.compare(0, std::strlen(argv[i]), argv[i]) == 0)
            return true;
    }
    return false;
}

// The descriptor is captured by reference and the context by pointer, so both must outlive the
// closure.
std::function<void()> engine_cipher(const ssh2_cipher_ops& c, bool encrypt)
{
    void* ctx = c.create();
    c.set_key(ctx, key);
    c.set_iv(ctx, iv);
    return [&c, ctx, encrypt] { (encrypt ? c.encrypt : c.decrypt)(ctx, buffer, buffer_size); };
}

// Gives an empty function if no loaded provider has the cipher; main tests for that before timing
// the row.
std::function<void()> openssl_cipher(const char* name, bool encrypt)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher)
        return nullptr;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0);
    // With padding on, a decrypting update would hold back its last block for a final call that is
    // not made here. With it off, 16384 bytes go in and 16384 come out in place.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return [ctx] {
        int out_len = 0;
        EVP_CipherUpdate(ctx, buffer, &out_len, buffer, buffer_size);
    };
}

std::function<void()> openssl_digest(const char* name)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    return [md, ctx] {
        unsigned char out[64];
        unsigned int n;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, buffer, buffer_size);
        EVP_DigestFinal_ex(ctx, out, &n);
    };
}

std::function<void()> openssl_hmac(const char* digest, size_t key_len)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(digest), 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, key, key_len, params);
    return [ctx] {
        unsigned char out[64];
        size_t n;
        // A null key restarts the MAC with the key set above, so keying is not timed, as in the
        // engine's rows.
        EVP_MAC_init(ctx, nullptr, 0, nullptr);
        EVP_MAC_update(ctx, buffer, buffer_size);
        EVP_MAC_final(ctx, out, &n, sizeof out);
    };
}

struct row {
    std::string name;
    std::function<void()> ours;
    std::function<void()> theirs;
    std::string theirs_name;
};

} // namespace

int main(int argc, char** argv)
{
    // Loading any provider by hand stops OpenSSL loading the default one by itself, so both are
    // named. The legacy one supplies single DES, Blowfish and RC4; without it those fetches fail
    // and their rows print as not available. Both calls come before the table, which does the
    // fetching.
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
    for (size_t i = 0; i < sizeof key; i++)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    for (size_t i = 0; i < sizeof buffer; i++)
        buffer[i] = static_cast<unsigned char>(i);

    hmac_md5_state* md5mac = hmac_md5_new();
    hmac_md5_set_key16(md5mac, key);
    hmac_sha1_state* sha1mac = hmac_sha1_new();
    hmac_sha1_set_key20(sha1mac, key);

    std::vector<row> rows = {
        {"aes128-ctr", engine_cipher(cipher_aes128_ctr, true), openssl_cipher("AES-128-CTR", true), "AES-128-CTR"},
        {"aes192-ctr", engine_cipher(cipher_aes192_ctr, true), openssl_cipher("AES-192-CTR", true), "AES-192-CTR"},
        {"aes256-ctr", engine_cipher(cipher_aes256_ctr, true), openssl_cipher("AES-256-CTR", true), "AES-256-CTR"},
        {"aes128-cbc enc", engine_cipher(cipher_aes128_cbc, true), openssl_cipher("AES-128-CBC", true), "AES-128-CBC"},
        {"aes128-cbc dec", engine_cipher(cipher_aes128_cbc, false), openssl_cipher("AES-128-CBC", false), "AES-128-CBC"},
        {"aes256-cbc enc", engine_cipher(cipher_aes256_cbc, true), openssl_cipher("AES-256-CBC", true), "AES-256-CBC"},
        {"aes256-cbc dec", engine_cipher(cipher_aes256_cbc, false), openssl_cipher("AES-256-CBC", false), "AES-256-CBC"},
        {"3des-cbc enc", engine_cipher(cipher_3des_cbc, true), openssl_cipher("DES-EDE3-CBC", true), "DES-EDE3-CBC"},
        {"3des-cbc dec", engine_cipher(cipher_3des_cbc, false), openssl_cipher("DES-EDE3-CBC", false), "DES-EDE3-CBC"},
        // OpenSSL has no triple-DES or Blowfish counter mode: ECB is the same work.
        {"3des-ctr", engine_cipher(cipher_3des_ctr, true), openssl_cipher("DES-EDE3-ECB", true), "DES-EDE3-ECB"},
        {"des-cbc enc", engine_cipher(cipher_des_cbc, true), openssl_cipher("DES-CBC", true), "DES-CBC"},
        {"blowfish-cbc enc", engine_cipher(cipher_blowfish_cbc, true), openssl_cipher("BF-CBC", true), "BF-CBC"},
        {"blowfish-cbc dec", engine_cipher(cipher_blowfish_cbc, false), openssl_cipher("BF-CBC", false), "BF-CBC"},
        {"blowfish-ctr", engine_cipher(cipher_blowfish_ctr, true), openssl_cipher("BF-ECB", true), "BF-ECB"},
        {"arcfour128", engine_cipher(cipher_arcfour128, true), openssl_cipher("RC4", true), "RC4"},
        {"md5",
         [] {
             unsigned char out[16];
             md5_oneshot(buffer, buffer_size, out);
         },
         openssl_digest("MD5"), "MD5"},
        {"sha1",
         [] {
             unsigned char out[20];
             sha1_oneshot(buffer, buffer_size, out);
         },
         openssl_digest("SHA1"), "SHA1"},
        {"sha256",
         [] {
             unsigned char out[32];
             sha256_oneshot(buffer, buffer_size, out);
         },
         openssl_digest("SHA256"), "SHA256"},
        {"sha512",
         [] {
             unsigned char out[64];
             sha512_oneshot(buffer, buffer_size, out);
         },
         openssl_digest("SHA512"), "SHA512"},
        {"hmac-md5",
         [md5mac] {
             unsigned char out[16];
             hmac_md5_oneshot(md5mac, buffer, buffer_size, out);
         },
         openssl_hmac("MD5", 16), "HMAC-MD5"},
        {"hmac-sha1",
         [sha1mac] {
             unsigned char out[20];
             // The state was keyed before the table was built; start, feed and finish run in this
             // order for every buffer without setting the key again.
             hmac_sha1_start(sha1mac);
             hmac_sha1_feed(sha1mac, buffer, buffer_size);
             hmac_sha1_finish(sha1mac, out);
         },
         openssl_hmac("SHA1", 20), "HMAC-SHA1"},
    };

    const char* cap = getenv("OPENSSL_ia32cap");
    printf("OpenSSL %s, OPENSSL_ia32cap=%s; ours: AES instructions %s, AES on SSSE3 %s, SHA instructions %s, "
           "SHA on AVX2 %s; %zu-byte buffers\n",
           OpenSSL_version(OPENSSL_VERSION), cap ? cap : "(unset)", crypto_use_aes_instructions() ? "on" : "off",
           crypto_use_ssse3_instructions() ? "on" : "off", crypto_use_sha_instructions() ? "on" : "off",
           crypto_use_avx2_instructions() ? "on" : "off", buffer_size);
    printf("%-18s %10s %10s %8s  %s\n", "algorithm", "ours MB/s", "OpenSSL", "ratio", "OpenSSL algorithm");
    printf("%-18s %10s %10s %8s\n", "", "(median)", "(median)", "(median)");
    for (const row& r : rows) {
        if (!selected(r.name, argc, argv))
            continue;
        if (!r.theirs) {
            printf("%-18s %10s %10s %8s  %s (not available)\n", r.name.c_str(), "-", "-", "-", r.theirs_name.c_str());
            continue;
        }
        // Rates come back in bytes per second and are shown in units of 1e6: 1000 buffers in
        // 0.03125 s are 16384000 bytes, or 524.3 MB/s. The ratio is the median over the trials, so
        // it can differ from the quotient of the two columns.
        paired_figures f = paired_rates(bytes_of(r.ours), bytes_of(r.theirs));
        printf("%-18s %10.1f %10.1f %8.2f  %s\n", r.name.c_str(), f.ours / 1e6, f.theirs / 1e6, f.ratio,
               r.theirs_name.c_str());
        // A row takes about 0.9 s (15 trials, two sides, 0.03 s each), so it is flushed to show
        // progress even through a pipe.
        fflush(stdout);
    }
    // Freed only after the loop, as the HMAC closures hold these pointers.
    hmac_md5_free(md5mac);
    hmac_sha1_free(sha1mac);
    return 0;
}
