// RSA, DSA and Diffie-Hellman against outside oracles: keys from openssl,
// fingerprints from ssh-keygen, signatures made and checked by openssl, and
// the published DSA example of FIPS 186-2.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "crypto/dh.h"
#include "crypto/dsa.h"
#include "crypto/hashes.h"
#include "crypto/keyfile.h"
#include "crypto/mpnum_wire.h"
#include "crypto/random_pool.h"
#include "crypto/rsa.h"
#include "foundation/misc.h"
#include "tests/unit/crypto/test_support.h"
#include "tests/unit/test_temp.h"

namespace {

using bytes = std::vector<unsigned char>;

// Every fixture is addressed through here, both key files and the openssl and ssh-keygen outputs
// they are compared with, so a moved key directory is changed in one place.
std::string key_path(const std::string& name)
{
    return test_data_path("keys/" + name);
}

// Owns a key read from disk for the length of one test and frees it in the destructor. It must not
// be copied, since both copies would free the same record. Pointers taken from key->data, such as
// rk in the RSA tests, are borrowed and end with this object.
struct loaded_key {
    user_key_record* key = nullptr;
    explicit loaded_key(const std::string& name, const char* passphrase = nullptr)
    {
        const char* error = nullptr;
        key = ssh2_keyfile_load(key_path(name).c_str(), passphrase, &error);
        // A constructor cannot return a failure, so a bad load is recorded here and the test goes
        // on. That is why callers follow with ASSERT_TRUE on key before they use it.
        EXPECT_TRUE(key && key != &wrong_passphrase_marker) << name << ": " << (error ? error : "");
    }
    ~loaded_key() { user_key_free(key); }
};

// getline drops the newline, so the result can be joined to a prefix and compared exactly. A file
// that does not open gives an empty string, which then shows up as a mismatch.
std::string first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Builds the SSH signature blob, two strings that each carry a 4-byte big-endian length. With a
// 7-letter name such as "ssh-rsa" the value starts at byte 4 + 7 + 4 = 15, the offset that the
// tests below use to reach inside a signature.
bytes blob_string(const char* name, const bytes& value)
{
    bytes out;
    auto put = [&](const unsigned char* p, size_t n) {
        unsigned char len[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        out.insert(out.end(), len, len + 4);
        out.insert(out.end(), p, p + n);
    };
    put(reinterpret_cast<const unsigned char*>(name), std::strlen(name));
    put(value.data(), value.size());
    return out;
}

// Frees a buffer that the crypto code allocated, even when a failed ASSERT leaves the test early.
// The length comes back through an out parameter of the same call, so tests build this with n = 0
// and set n afterwards; get() gives an empty vector until then.
struct owned_buffer {
    unsigned char* p;
    size_t n;
    bytes get() const { return bytes(p, p + n); }
    ~owned_buffer() { checked_free(p); }
};

// The text is copied before it is freed. A null result turns into "(null)", so a failed call
// appears as a readable mismatch instead of a crash in std::string.
std::string text_and_free(char* text)
{
    std::string s = text ? text : "(null)";
    checked_free(text);
    return s;
}

// Read once and shared by the tests as a const reference. A test that needs altered data takes its
// own copy first, because a change here would reach the tests that run later.
const bytes& message()
{
    static bytes m = read_file_bytes(key_path("message.txt"));
    return m;
}

#ifndef _WIN32
void write_temp_file(const std::string& path, const bytes& content)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    if (!f)
        return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// openssl's answer when asked to check a signature over the message, or over
// `data` where it is given.
std::string openssl_verify(const char* public_pem, const bytes& signature, const char* tag,
                           const bytes* data = nullptr)
{
    // The tag goes into the file names, so the RSA and DSA tests do not overwrite each other's
    // files. Repeated calls with one tag reuse the same files.
    std::string sig_path = (test_temp_dir() / (std::string("crypto_") + tag + ".sig")).string();
    write_temp_file(sig_path, signature);
    std::string data_path = key_path("message.txt");
    if (data) {
        data_path = (test_temp_dir() / (std::string("crypto_") + tag + ".data")).string();
        write_temp_file(data_path, *data);
    }
    // stderr is merged into the pipe, so when openssl refuses its input the error text is what
    // comes back and appears in the failed comparison.
    std::string cmd = "openssl dgst -sha1 -verify " + key_path(public_pem) + " -signature " + sig_path + " " +
                      data_path + " 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    char answer[128] = {};
    // Just the first line is kept, with its newline, which is why callers compare with "Verified
    // OK\n". If the pipe does not open or prints nothing the answer is the empty string, and the
    // comparison fails.
    if (!p || !std::fgets(answer, sizeof answer, p))
        answer[0] = 0;
    if (p)
        pclose(p);
    return answer;
}
#endif

TEST(Rsa, FingerprintsMatchSshKeygen)
{
    // The md5 file holds the fingerprint alone; prefix supplies the algorithm name and bit count
    // that our fingerprint text puts before it.
    struct fingerprint_case { const char *file, *md5, *prefix; };
    const fingerprint_case cases[] = {
        {"rsa-v2-plain.key", "rsa2048.md5", "ssh-rsa 2048 "},
        {"rsa-v1-mac.key", "rsa1024.md5", "ssh-rsa 1024 "},
        {"dsa-v2-plain.key", "dsa1024.md5", "ssh-dss 1024 "},
    };
    for (const auto& c : cases) {
        loaded_key k(c.file);
        ASSERT_TRUE(k.key);
        EXPECT_EQ(text_and_free(k.key->alg->fingerprint(k.key->data)), c.prefix + first_line(key_path(c.md5)))
            << c.file;
    }
}

TEST(Rsa, OpensslSignatureVerifiesAndTamperingFails)
{
    loaded_key k("rsa-v2-plain.key");
    ASSERT_TRUE(k.key);
    bytes sig = read_file_bytes(key_path("rsa2048.openssl.sig"));
    bytes blob = blob_string("ssh-rsa", sig);
    EXPECT_EQ(ssh_rsa_check_signature(k.key->data, blob.data(), blob.size(), message().data(), message().size()), 1);

    // A leading zero byte on s changes nothing.
    bytes padded = sig;
    // The value becomes 257 bytes for a 256-byte modulus but is the same number, so the check has
    // to compare numbers and not byte lengths.
    padded.insert(padded.begin(), 0);
    bytes blob0 = blob_string("ssh-rsa", padded);
    EXPECT_EQ(ssh_rsa_check_signature(k.key->data, blob0.data(), blob0.size(), message().data(), message().size()), 1);

    bytes other = message();
    // One flipped bit in the message changes its hash, while the signature stays the valid one
    // from above.
    other.back() ^= 1;
    EXPECT_EQ(ssh_rsa_check_signature(k.key->data, blob.data(), blob.size(), other.data(), other.size()), 0);
    bytes bad = sig;
    bad[100] ^= 0x40;
    bytes blob2 = blob_string("ssh-rsa", bad);
    EXPECT_EQ(ssh_rsa_check_signature(k.key->data, blob2.data(), blob2.size(), message().data(), message().size()), 0);
    // The signature bytes are right and the name is not, so this fails on the name alone.
    bytes wrong_name = blob_string("ssh-dss", sig);
    EXPECT_EQ(ssh_rsa_check_signature(k.key->data, wrong_name.data(), wrong_name.size(), message().data(),
                                      message().size()), 0);

    // s + n has the same residue as s but is not a signature value.
    auto* rk = static_cast<rsa_key_record*>(k.key->data);
    mpnum_ptr s(mpnum_from_be_bytes(sig.data(), sig.size()));
    mpnum_ptr big(mpnum_add(s.get(), rk->modulus));
    // The sum can need one bit more than the modulus: up to 2049 bits, and (2049 + 7) / 8 = 257
    // bytes. Sizing from the bit length keeps the top byte; a fixed 256 could cut it off and turn
    // the test into one of a different number.
    bytes big_bytes((mpnum_bit_length(big.get()) + 7) / 8);
    mpnum_write_be_fixed(big_bytes.data(), big_bytes.size(), big.get());
    bytes blob3 = blob_string("ssh-rsa", big_bytes);
    // Raising s + n to the public exponent modulo n gives the same padded block as s does. The
    // refusal therefore has to come from a range check on the value, not from the arithmetic.
    EXPECT_EQ(ssh_rsa_check_signature(k.key->data, blob3.data(), blob3.size(), message().data(), message().size()), 0);
}

// The padding of ssh-rsa signatures has no random part, so signing the same message twice must
// give the same bytes. The random pool is not acquired here for that reason.
TEST(Rsa, OurSignaturesAreDeterministicAndVerify)
{
    loaded_key k("rsa-v2-plain.key");
    ASSERT_TRUE(k.key);
    size_t n1, n2;
    owned_buffer s1{ssh_rsa_make_signature(k.key->data, message().data(), message().size(), &n1), 0};
    owned_buffer s2{ssh_rsa_make_signature(k.key->data, message().data(), message().size(), &n2), 0};
    s1.n = n1;
    s2.n = n2;
    ASSERT_TRUE(s1.p && s2.p);
    EXPECT_EQ(s1.get(), s2.get());
    // 15 bytes of framing (4 + 7 + 4) and a value of 2048 / 8 = 256 bytes.
    EXPECT_EQ(n1, 15u + 256u);
    EXPECT_EQ(ssh_rsa_check_signature(k.key->data, s1.p, n1, message().data(), message().size()), 1);
}

// The value keeps the modulus's length when it starts with a zero byte (a
// server that wants exactly that length refused such a log-in). The messages
// are fixed, so the one that gives a leading zero is always the same.
TEST(Rsa, SignatureValueIsAsLongAsTheModulus)
{
    loaded_key k("rsa-v2-plain.key");
    ASSERT_TRUE(k.key);
    bytes leading_zero;
    // About one value in 256 starts with a zero byte, so 4000 tries are ample. The loop stops at
    // the first hit, since leading_zero is then no longer empty.
    for (int i = 0; i < 4000 && leading_zero.empty(); i++) {
        bytes data = message();
        // The counter is added as two bytes, low byte first, so every try signs a different
        // message: i = 300 appends 44 and then 1.
        data.push_back(static_cast<unsigned char>(i));
        data.push_back(static_cast<unsigned char>(i >> 8));
        size_t n = 0;
        owned_buffer sig{ssh_rsa_make_signature(k.key->data, data.data(), data.size(), &n), 0};
        sig.n = n;
        // Checked on every try, not just on the hit, and before byte 15 is read below, so the
        // index is known to lie inside the buffer.
        ASSERT_EQ(n, 15u + 256u) << i;
        // Byte 15 is the first byte of the value, right after the framing.
        if (sig.p[15] != 0)
            continue;
        EXPECT_EQ(ssh_rsa_check_signature(k.key->data, sig.p, n, data.data(), data.size()), 1);
        leading_zero = data;
#ifndef _WIN32
        // openssl takes the value as it stands.
        bytes raw(sig.p + 15, sig.p + n);
        EXPECT_EQ(openssl_verify("rsa2048.pub.pem", raw, "rsa", &data), "Verified OK\n");
#endif
    }
    // data has at least the two counter bytes, so an empty leading_zero can only mean that no try
    // gave a zero byte. Without this line the test would pass without having tested anything.
    EXPECT_FALSE(leading_zero.empty());
}

TEST(Rsa, KeyChecksAndBlobParsing)
{
    loaded_key k("rsa-v2-plain.key");
    ASSERT_TRUE(k.key);
    auto* rk = static_cast<rsa_key_record*>(k.key->data);
    // iqmp is the inverse of q modulo p, so it depends on which prime comes first. This
    // establishes the order that the swapped copy below has to be brought back to.
    EXPECT_GT(mpnum_compare(rk->p, rk->q), 0);

    // Swapped primes: the check puts the larger first with a fresh iqmp.
    rsa_key_record copy = {};
    // Each number is cloned, so rsa_key_clear on the copy frees its own numbers and leaves the
    // loaded key whole.
    copy.modulus = mpnum_clone(rk->modulus);
    copy.exponent = mpnum_clone(rk->exponent);
    copy.private_exponent = mpnum_clone(rk->private_exponent);
    copy.p = mpnum_clone(rk->q);
    copy.q = mpnum_clone(rk->p);
    // A placeholder of 1 is wrong for this pair of primes. The comparison after rsa_verify can
    // pass only if that call replaces it.
    copy.iqmp = mpnum_clone(mpnum_one);
    EXPECT_EQ(rsa_verify(&copy), 1);
    EXPECT_EQ(mpnum_compare(copy.iqmp, rk->iqmp), 0);
    // Flips bit 3 of the private exponent: mask 8 is bit 3, read from the element that holds the
    // low bits, and its opposite is written back. The exponent moves by 8, so it no longer matches
    // the public one and the second rsa_verify must return 0.
    mpnum_put_bit(copy.private_exponent, 3, !(copy.private_exponent[1] & 8));
    EXPECT_EQ(rsa_verify(&copy), 0);
    rsa_key_clear(&copy);

    size_t length;
    owned_buffer pub{ssh_rsa_public_blob(rk, &length), 0};
    pub.n = length;
    EXPECT_EQ(ssh_rsa_blob_bits(pub.p, pub.n), 2048);
    // Three places to break off: one byte short of the end, inside the numbers, and at 11 = 4 + 7,
    // directly after the name, where no number follows at all.
    for (size_t cut : {pub.n - 1, size_t(20), size_t(11)})
        EXPECT_EQ(ssh_rsa_from_public_blob(pub.p, cut), nullptr) << cut;
    bytes renamed = pub.get();
    // Index 3 is the low byte of the name's length. Going from 7 to 6 shortens the name and also
    // leaves the final "a" to be read as part of the next length.
    renamed[3] = 6;  // "ssh-rs"
    EXPECT_EQ(ssh_rsa_from_public_blob(renamed.data(), renamed.size()), nullptr);
    // A zero modulus is refused before any arithmetic.
    const unsigned char zero_n[] = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0, 0, 1, 3, 0, 0, 0, 0};
    EXPECT_EQ(ssh_rsa_from_public_blob(zero_n, sizeof zero_n), nullptr);

    // Zero-initialised, so the fields not set here are null when the record is cleared. release()
    // hands each number to the record, and rsa_key_clear frees it.
    rsa_key_record small = {};
    small.exponent = mp_hex("10001").release();
    small.modulus = mp_hex("c5").release();
    // The exponent comes first and the modulus second, both in hex. A change in the order or the
    // format would stop matching strings of this form stored earlier.
    EXPECT_EQ(text_and_free(ssh_rsa_cache_string(&small)), "0x10001,0xc5");
    rsa_key_clear(&small);

    // A key too short for the padding does not sign.
    rsa_key_record tiny = {};
    // The modulus is a single byte (0xc5 is 197), while the SHA-1 digest alone takes 20 bytes
    // before any padding. The signer has to notice this and return null.
    tiny.modulus = mp_hex("c5").release();
    size_t out;
    EXPECT_EQ(ssh_rsa_make_signature(&tiny, message().data(), message().size(), &out), nullptr);
    rsa_key_clear(&tiny);
}

TEST(Rsa, OaepCiphertextDecryptsWithOpenssl)
{
    loaded_key k("rsa-v2-plain.key");
    ASSERT_TRUE(k.key);
    auto* rk = static_cast<rsa_key_record*>(k.key->data);
    // OAEP mixes a random seed into each encryption, so the pool has to be in use before the first
    // call; it is released once the last encryption is done.
    entropy_pool_acquire();
    const bytes secret = {0, 0, 0, 5, 1, 2, 3, 4, 5};
    for (const hash_ops* hash : {&hash_sha1, &hash_sha256}) {
        bytes out(256);
        ASSERT_EQ(rsa_kex_oaep_encrypt(hash, secret.data(), secret.size(), out.data(), out.size(), rk), 1);
        // OAEP holds at most 256 - 2 * hlen - 2 bytes under this key: 214 with SHA-1 and 190 with
        // SHA-256. These sizes, 215 and 191, are one byte over, so the limit is tested at its
        // edge.
        bytes too_long(256 - 2 * hash->hlen - 1);
        EXPECT_EQ(rsa_kex_oaep_encrypt(hash, too_long.data(), too_long.size(), out.data(), out.size(), rk), 0);
#ifndef _WIN32
        // Encrypted again so that out certainly holds the ciphertext of secret, whatever the
        // refused call above did to the buffer.
        ASSERT_EQ(rsa_kex_oaep_encrypt(hash, secret.data(), secret.size(), out.data(), out.size(), rk), 1);
        std::string path = (test_temp_dir() / "crypto_oaep.bin").string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
        std::string md = hash == &hash_sha1 ? "sha1" : "sha256";
        // od and tr turn the decrypted bytes into one unbroken line of hex, here 18 digits for 9
        // bytes. That survives the text pipe although secret starts with zero bytes.
        std::string cmd = "openssl pkeyutl -decrypt -inkey " + key_path("rsa2048.pem") +
                          " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:" + md + " -in " + path +
                          " | od -An -tx1 | tr -d ' \\n'";
        std::FILE* p = popen(cmd.c_str(), "r");
        char answer[256] = {};
        ASSERT_TRUE(std::fgets(answer, sizeof answer, p));
        pclose(p);
        EXPECT_EQ(std::string(answer), hex_from_bytes(secret)) << md;
#endif
    }
    entropy_pool_release();

    // Transient keys below 1024 bits are refused for key exchange.
    size_t length;
    owned_buffer pub{ssh_rsa_public_blob(rk, &length), 0};
    pub.n = length;
    rsa_key_record* kex = rsa_kex_key_from_blob(pub.p, pub.n);
    ASSERT_TRUE(kex);
    EXPECT_EQ(rsa_kex_modulus_bits(kex), 2048u);
    rsa_kex_key_free(kex);
    rsa_key_record small = {};
    small.exponent = mp_hex("10001").release();
    small.modulus = mp_hex("ffffffffffffffffffffffffffffffff").release();
    // length is used a second time here. That is fine because pub.n already took its own copy of
    // the first value.
    owned_buffer small_blob{ssh_rsa_public_blob(&small, &length), 0};
    small_blob.n = length;
    // The blob is well formed and the modulus is the one thing wrong with it, so the null result
    // comes from the size limit.
    EXPECT_EQ(rsa_kex_key_from_blob(small_blob.p, small_blob.n), nullptr);
    rsa_key_clear(&small);
}

TEST(Rsa, Ssh1SessionKeyPaddingBounds)
{
    entropy_pool_acquire();
    rsa_key_record key = {};
    const char* error = nullptr;
    ASSERT_EQ(loadrsakey(key_path("rsa-ssh1-plain.key").c_str(), &key, nullptr, &error), 1) << error;
    // The buffer size and the 124 and 125 limits below all follow from this 128-byte modulus, so
    // the test stops if the key file is of another size.
    ASSERT_EQ(key.bytes, 128);
    bytes buffer(128, 0);
    // The values 1 to 124 let the end of the test tell where each message byte landed.
    for (int i = 0; i < 124; i++) buffer[i] = static_cast<unsigned char>(i + 1);
    // The padding needs 00, 02, at least one nonzero random byte and a 00, so 128 - 4 = 124 is the
    // longest message. With 125 there is no room for the random byte. The refused call must leave
    // the buffer as it was, since the next line encrypts the same bytes.
    EXPECT_EQ(rsa_pad_type2_encrypt(buffer.data(), 125, &key), 0);
    // The buffer is used both ways: the message stands at its front on entry, and all 128 bytes
    // are ciphertext on return.
    EXPECT_EQ(rsa_pad_type2_encrypt(buffer.data(), 124, &key), 1);
    mpnum_ptr c(mpnum_from_be_bytes(buffer.data(), buffer.size()));
    mpnum_ptr m(rsa_private_decrypt(c.get(), &key));
    bytes block(128);
    // The padded block starts with a zero byte, which a number does not keep. Writing it at a
    // fixed width of 128 brings that byte back, so the indexes below are right.
    mpnum_write_be_fixed(block.data(), block.size(), m.get());
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    EXPECT_NE(block[2], 0);
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(block[4], 1);
    // The last of the 124 message bytes, number 124, ends at index 4 + 123 = 127, so the message
    // fills the block up to its end.
    EXPECT_EQ(block[127], 124);
    rsa_key_clear(&key);
    entropy_pool_release();
}

// Turns openssl's DER signature into the 40 raw bytes that the DSA check accepts, r and then s, 20
// bytes each. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
bytes der_to_raw(const bytes& der)
{
    // SEQUENCE { INTEGER r, INTEGER s }, short lengths.
    bytes raw(40, 0);
    // Skips the SEQUENCE tag and its single length byte. One length byte is enough, as two
    // integers of at most 21 bytes with their headers come to 46, below 128.
    size_t at = 2;
    for (int part = 0; part < 2; part++) {
        EXPECT_EQ(der[at], 0x02);
        size_t n = der[at + 1];
        const unsigned char* v = der.data() + at + 2;
        // DER puts a zero byte before a number whose top bit is set, so a 20-byte value can arrive
        // as 21 bytes. This drops the extra one.
        while (n > 20) { v++; n--; }
        // Shorter numbers are moved to the right: one of 19 bytes starts at offset 1 and leaves a
        // zero in front.
        std::memcpy(raw.data() + 20 * part + (20 - n), v, n);
        // The length is read from der again because n may have been reduced above; stepping by n
        // would then land inside the number.
        at += 2 + der[at + 1];
    }
    return raw;
}

TEST(Dsa, PublishedExampleAndOpensslSignatureVerify)
{
    // This record is filled by hand and not through loaded_key, so its four numbers are freed
    // explicitly once the last check with it is done.
    dsa_key_record k = {};
    k.p = mp_hex("8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac32ab7aac49693dfbf83724c2ec0736ee31c80291").release();
    k.q = mp_hex("c773218c737ec8ee993b4f2ded30f48edace915f").release();
    k.g = mp_hex("626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e71cb9de5fa24babf58e5b79521925c9cc42e9f6f464b088cc572af53e6d78802").release();
    k.y = mp_hex("19131871d75b1612a819f29d78d1b0d7346f7aa77bb62a859bfd6c5675da9d212d3a36ef1672ef660b8c7c255cc0ec74858fba33f44c06699630a76b030ee333").release();
    // The raw form, r followed by s, with no name or lengths around it. The check accepts this as
    // well as the framed blob built further down.
    bytes rs = bytes_from_hex("8bac1ab66410435cb7181f95b16ab97c92b341c0" "41e2345f1f56df2458f426d155b4ba2db6dcd8c8");
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(ssh_dss_check_signature(&k, rs.data(), rs.size(), abc, 3), 1);
    bytes blob = blob_string("ssh-dss", rs);
    EXPECT_EQ(blob.size(), 55u);
    EXPECT_EQ(ssh_dss_check_signature(&k, blob.data(), blob.size(), abc, 3), 1);
    // At 56 bytes this cannot be the 40-byte raw form. The byte after the signature is tolerated
    // here, while the RSA check refuses one.
    bytes blob41 = blob;
    blob41.push_back(0);
    EXPECT_EQ(ssh_dss_check_signature(&k, blob41.data(), blob41.size(), abc, 3), 1);  // parsed as a blob
    // The first 20 bytes hold the name (11), a length word that announces 40 (4) and just 5 bytes
    // of the value, so reading the value has to fail.
    EXPECT_EQ(ssh_dss_check_signature(&k, blob.data(), 20, abc, 3), 0);
    bytes rsa_named = blob_string("ssh-rsa", rs);
    EXPECT_EQ(ssh_dss_check_signature(&k, rsa_named.data(), rsa_named.size(), abc, 3), 0);

    // r and s outside 1..q-1.
    bytes q_bytes = bytes_from_hex("c773218c737ec8ee993b4f2ded30f48edace915f");
    struct bad { const char* name; bytes value; };
    // Each variant spoils one half and keeps the other valid, so a refusal can be traced to the
    // half that was changed. Bytes 0 to 19 are r and 20 to 39 are s.
    bytes zero_s = rs, q_s = rs, zero_r = rs, q_r = rs;
    std::fill(zero_s.begin() + 20, zero_s.end(), 0);
    // q is the smallest value above the permitted range and is zero modulo q, so a check that
    // reduced it first or tested for plain zero alone would miss it.
    std::copy(q_bytes.begin(), q_bytes.end(), q_s.begin() + 20);
    std::fill(zero_r.begin(), zero_r.begin() + 20, 0);
    std::copy(q_bytes.begin(), q_bytes.end(), q_r.begin());
    for (const bad& b : {bad{"s = 0", zero_s}, bad{"s = q", q_s}, bad{"r = 0", zero_r}, bad{"r = q", q_r}})
        EXPECT_EQ(ssh_dss_check_signature(&k, b.value.data(), b.value.size(), abc, 3), 0) << b.name;
    for (mpnum n : {k.p, k.q, k.g, k.y})
        mpnum_destroy(n);

    loaded_key key("dsa-v2-plain.key");
    ASSERT_TRUE(key.key);
    bytes raw = der_to_raw(read_file_bytes(key_path("dsa1024.openssl.der")));
    EXPECT_EQ(ssh_dss_check_signature(key.key->data, raw.data(), raw.size(), message().data(), message().size()), 1);
}

// DSA needs a fresh secret number for each signature, and equal output for equal input shows that
// it is derived from the inputs and not drawn at random. The pool is not acquired here.
TEST(Dsa, OurSignaturesAreDeterministicAndVerify)
{
    loaded_key k("dsa-v2-plain.key");
    ASSERT_TRUE(k.key);
    size_t n1, n2;
    owned_buffer s1{ssh_dss_make_signature(k.key->data, message().data(), message().size(), &n1), 0};
    owned_buffer s2{ssh_dss_make_signature(k.key->data, message().data(), message().size(), &n2), 0};
    s1.n = n1;
    s2.n = n2;
    // 15 bytes of framing plus 40 for r and s. This is an ASSERT because the code below reads at
    // fixed offsets up to byte 54.
    ASSERT_EQ(n1, 55u);
    EXPECT_EQ(s1.get(), s2.get());
    EXPECT_EQ(ssh_dss_check_signature(k.key->data, s1.p, n1, message().data(), message().size()), 1);
#ifndef _WIN32
    // DER form for openssl.
    auto integer = [](const unsigned char* v) {
        // Makes a minimal DER integer. Leading zeros go unless the next byte has its top bit set,
        // since that number would then read as negative: 00 00 85 becomes 00 85, and a value that
        // starts with 85 gains a zero.
        bytes out(v, v + 20);
        while (out.size() > 1 && out[0] == 0 && !(out[1] & 0x80)) out.erase(out.begin());
        if (out[0] & 0x80) out.insert(out.begin(), 0);
        // Both header bytes are inserted at the front, so the length goes in first and the tag
        // second, which leaves tag, length, value.
        out.insert(out.begin(), static_cast<unsigned char>(out.size()));
        out.insert(out.begin(), 0x02);
        return out;
    };
    // r fills bytes 15 to 34 of the blob and s fills 35 to 54.
    bytes r = integer(s1.p + 15), s = integer(s1.p + 35);
    // One length byte will do: each integer is at most 2 + 21 = 23 bytes, so the sum stays at 46
    // or less.
    bytes der = {0x30, static_cast<unsigned char>(r.size() + s.size())};
    der.insert(der.end(), r.begin(), r.end());
    der.insert(der.end(), s.begin(), s.end());
    EXPECT_EQ(openssl_verify("dsa1024.pub.pem", der, "dsa"), "Verified OK\n");
#endif
}

TEST(Dsa, BlobsRefuseNegativeAndZeroNumbers)
{
    loaded_key k("dsa-v2-plain.key");
    ASSERT_TRUE(k.key);
    size_t length;
    owned_buffer pub{ssh_dss_public_blob(k.key->data, &length), 0};
    pub.n = length;
    EXPECT_EQ(ssh_dss_blob_bits(pub.p, pub.n), 1024);
    bytes blob = pub.get();
    // p is the first mpint after the name: drop its leading zero byte.
    ASSERT_EQ(blob[15], 0);
    // The first 11 bytes are the name with its length; the length of p follows in bytes 11 to 14
    // and p itself from byte 15.
    bytes negative(blob.begin(), blob.begin() + 11);
    uint32_t plen = (blob[11] << 24) | (blob[12] << 16) | (blob[13] << 8) | blob[14];
    // The length has to shrink along with the data, or the blob would be refused for bad framing
    // instead of for its sign. A 1024-bit p goes from 129 bytes to 128.
    unsigned char len[4] = {0, 0, static_cast<unsigned char>((plen - 1) >> 8), static_cast<unsigned char>(plen - 1)};
    negative.insert(negative.end(), len, len + 4);
    // Starts at 16 and so leaves out the zero at 15. The first byte of p now has its top bit set,
    // which an SSH mpint takes as a minus sign.
    negative.insert(negative.end(), blob.begin() + 16, blob.end());
    EXPECT_EQ(ssh_dss_from_public_blob(negative.data(), negative.size()), nullptr);
    // p has length 0, the mpint form of zero, and q, g and y are the small values 7, 2 and 3, so
    // the zero is what sets this blob apart.
    const unsigned char zero_p[] = {0, 0, 0, 7, 's', 's', 'h', '-', 'd', 's', 's', 0, 0, 0, 0,
                                    0, 0, 0, 1, 7, 0, 0, 0, 1, 2, 0, 0, 0, 1, 3};
    EXPECT_EQ(ssh_dss_from_public_blob(zero_p, sizeof zero_p), nullptr);
}

// Both algorithms: the agent form and the key-file blobs carry the whole key.
TEST(PublicKeys, AgentFormAndBlobsRoundTrip)
{
    for (const char* file : {"rsa-v2-plain.key", "dsa-v2-plain.key"}) {
        SCOPED_TRACE(file);
        loaded_key k(file);
        ASSERT_TRUE(k.key);
        const pubkey_ops* alg = k.key->alg;
        wire_writer agent;
        alg->to_agent_format(k.key->data, agent);
        ASSERT_TRUE(agent.ok());
        wire_reader whole(agent.bytes());
        void* copy = alg->from_agent_format(whole);
        ASSERT_TRUE(copy);
        // The reader must stand exactly at the end, which shows that reading takes in everything
        // that writing produced.
        EXPECT_TRUE(whole.expect_end());
        size_t n1, n2;
        owned_buffer b1{alg->public_blob(k.key->data, &n1), 0}, b2{alg->public_blob(copy, &n2), 0};
        b1.n = n1;
        b2.n = n2;
        EXPECT_EQ(b1.get(), b2.get());
        alg->destroy(copy);
        // One byte short, so the last field breaks off. Checking the error kind as well as the
        // null result shows that the reader noticed the missing byte and that no later key check
        // refused it.
        wire_reader cut(agent.data(), agent.size() - 1);
        EXPECT_EQ(alg->from_agent_format(cut), nullptr);
        EXPECT_EQ(cut.error(), wire_error::truncated);

        size_t np;
        owned_buffer priv{alg->private_blob(k.key->data, &np), 0};
        priv.n = np;
        // The public and private blobs are passed separately, as a key file stores them, and are
        // joined into one key here.
        void* made = alg->createkey(b1.p, b1.n, priv.p, priv.n);
        EXPECT_TRUE(made);
        alg->destroy(made);
        bytes broken = priv.get();
        // One bit changes and every length stays as it was, provided the middle lies within a
        // number. The refusal then depends on createkey checking the private half against the
        // public one.
        broken[broken.size() / 2] ^= 0x10;
        EXPECT_EQ(alg->createkey(b1.p, b1.n, broken.data(), broken.size()), nullptr);
    }
}

// A public blob is a whole message: bytes after its last number, or a
// number past the size cap, refuse it; so does a trailing byte after an RSA
// signature.
TEST(PublicKeys, BlobsEndWithTheirLastNumberAndNumbersAreCapped)
{
    for (const char* file : {"rsa-v2-plain.key", "dsa-v2-plain.key"}) {
        SCOPED_TRACE(file);
        loaded_key k(file);
        ASSERT_TRUE(k.key);
        const pubkey_ops* alg = k.key->alg;
        size_t n;
        owned_buffer pub{alg->public_blob(k.key->data, &n), 0};
        pub.n = n;
        bytes trailing = pub.get();
        trailing.push_back(0);
        EXPECT_EQ(alg->from_public_blob(trailing.data(), trailing.size()), nullptr);
        EXPECT_EQ(alg->blob_bits(trailing.data(), trailing.size()), -1);

        wire_writer huge;
        huge.put_string(std::string_view(alg->wire_name));
        // A power of two has one bit more than its exponent, so this number is WIRE_MPNUM_MAX_BITS
        // + 1 bits long, the smallest that is over the cap.
        mpnum_ptr big(mpnum_power_of_two(WIRE_MPNUM_MAX_BITS));
        // Four numbers are what a DSA blob holds and more than an RSA blob holds, so neither type
        // runs out of data before it meets the oversized ones.
        for (int i = 0; i < 4; i++)
            wire_put_mpnum(huge, big.get());
        EXPECT_EQ(alg->from_public_blob(huge.data(), huge.size()), nullptr);
    }

    loaded_key k("rsa-v2-plain.key");
    ASSERT_TRUE(k.key);
    size_t n;
    owned_buffer sig{ssh_rsa_make_signature(k.key->data, message().data(), message().size(), &n), 0};
    sig.n = n;
    bytes longer = sig.get();
    longer.push_back(0);
    EXPECT_EQ(ssh_rsa_check_signature(k.key->data, longer.data(), longer.size(), message().data(), message().size()),
              0);
}

TEST(Dsa, PrivateBlobCheckStringMustMatchTheGroup)
{
    loaded_key k("dsa-v2-plain.key");
    ASSERT_TRUE(k.key);
    auto* dk = static_cast<dsa_key_record*>(k.key->data);
    size_t np, nb;
    owned_buffer priv{ssh_dss_private_blob(dk, &np), 0}, pub{ssh_dss_public_blob(dk, &nb), 0};
    priv.n = np;
    pub.n = nb;
    // The check string: SHA-1 of the mpints p, q and g.
    wire_writer group;
    // The order p, q, g is part of what is hashed; any other order gives a different digest and
    // the key would be refused.
    for (const_mpnum n : {const_mpnum(dk->p), const_mpnum(dk->q), const_mpnum(dk->g)})
        wire_put_mpnum(group, n);
    unsigned char digest[20];
    sha1_oneshot(group.data(), group.size(), digest);
    bytes with_check = priv.get();
    bytes check = blob_string("", bytes(digest, digest + 20));
    with_check.insert(with_check.end(), check.begin() + 4, check.end());
    void* ok = ssh_dss_from_blobs(pub.p, pub.n, with_check.data(), with_check.size());
    EXPECT_TRUE(ok);
    ssh_dss_destroy(ok);
    // The last byte belongs to the digest, so the private number itself is untouched and the
    // mismatch with the group is the sole reason for refusal.
    with_check.back() ^= 1;
    EXPECT_EQ(ssh_dss_from_blobs(pub.p, pub.n, with_check.data(), with_check.size()), nullptr);
}

TEST(DiffieHellman, GroupsExponentsAndPeerValues)
{
    entropy_pool_acquire();
    dh_exchange_state* g1 = dh_state_for_group(&kex_dh_group1_sha1);
    EXPECT_EQ(mpnum_bit_length(g1->p), 1024u);
    // q is (p - 1) / 2, one bit shorter than p. The mask has the same length as q with all bits
    // set, 2^1023 - 1, as the next lines confirm.
    EXPECT_EQ(mpnum_bit_length(g1->q), 1023u);
    EXPECT_EQ(mpnum_bit_length(g1->qmask), 1023u);
    mpnum_ptr want_mask(mpnum_power_of_two(1023));
    mpnum_decrement(want_mask.get());
    EXPECT_EQ(mpnum_compare(g1->qmask, want_mask.get()), 0);
    EXPECT_EQ(mp_to_hex(g1->g), "2");
    dh_state_free(g1);

    dh_exchange_state* a = dh_state_for_group(&kex_dh_group14_sha1);
    dh_exchange_state* b = dh_state_for_group(&kex_dh_group14_sha1);
    EXPECT_EQ(mpnum_bit_length(a->p), 2048u);
    for (int i = 0; i < 3; i++) {
        dh_make_public_value(a, 320);
        // A request for 320 bits gives an exponent of exactly 321, so its top bit is set on
        // purpose. It is repeated because a purely random top bit would be right about half the
        // time.
        EXPECT_EQ(mpnum_bit_length(a->x), 321u);
    }
    // With 0 no length is asked for, and the exponent is bounded by q instead.
    dh_make_public_value(b, 0);
    EXPECT_LT(mpnum_compare(b->x, b->q), 0);
    // Both sides need their public values before this point. Each combines its own x with the
    // other's e, so a short exponent on one side and a full one on the other must still agree.
    mpnum_ptr ka(dh_compute_shared(a, b->e)), kb(dh_compute_shared(b, a->e));
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(mpnum_compare(ka.get(), kb.get()), 0);

    // Values that would force a known secret are refused.
    mpnum_ptr p_minus_1(mpnum_clone(a->p));
    mpnum_decrement(p_minus_1.get());
    for (const_mpnum f : {const_mpnum(mpnum_zero), const_mpnum(mpnum_one), const_mpnum(p_minus_1.get()),
                          const_mpnum(a->p)})
        EXPECT_EQ(dh_compute_shared(a, f), nullptr);
    dh_state_free(a);
    dh_state_free(b);

    // Group exchange: the server's group is checked before use.
    mpnum_ptr prime(mpnum_from_be_bytes(dh_group14_prime, 256));
    mpnum_ptr two(mp_hex("2"));
    dh_exchange_state* ok = dh_state_for_params(prime.get(), two.get());
    ASSERT_TRUE(ok);
    dh_state_free(ok);
    // The first bad prime is odd but far too short. The second, 2^2047, has a full 2048 bits but
    // is even. Each fails for one reason, with the generator 2 kept valid.
    mpnum_ptr small(mp_hex("ffffffffffffffffffffffffffffffc5"));
    mpnum_ptr even(mpnum_power_of_two(2047));
    EXPECT_EQ(dh_state_for_params(small.get(), two.get()), nullptr);
    EXPECT_EQ(dh_state_for_params(even.get(), two.get()), nullptr);
    // The generators 1 and p - 1 are tried with the good prime: powers of the first are always 1,
    // and powers of the second are 1 or p - 1.
    EXPECT_EQ(dh_state_for_params(prime.get(), mpnum_one), nullptr);
    EXPECT_EQ(dh_state_for_params(prime.get(), p_minus_1.get()), nullptr);
    EXPECT_EQ(dh_state_for_params(nullptr, two.get()), nullptr);
    entropy_pool_release();
}

} // namespace
