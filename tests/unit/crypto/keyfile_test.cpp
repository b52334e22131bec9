// Private-key files: a table of fixtures, each file written by
// tools/write_test_keyfile.py from an openssl key (or edited from one here),
// with the exact result and text each gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "crypto/dsa.h"
#include "crypto/keyfile.h"
#include "foundation/misc.h"
#include "tests/unit/crypto/test_support.h"
#include "tests/unit/test_temp.h"

namespace {

using bytes = std::vector<unsigned char>;

std::string key_path(const std::string& name)
{
    return test_data_path("keys/" + name);
}

// Builds the string from a byte range, so NUL bytes in the binary SSH-1 files are kept.
std::string read_text(const std::string& name)
{
    bytes b = read_file_bytes(key_path(name));
    return std::string(b.begin(), b.end());
}

// Writes the content byte for byte: binary mode leaves line ends alone, and the explicit size
// carries NUL bytes through. The name decides the path, so two cases with the same name would
// overwrite each other's file.
std::string write_temp(const std::string& name, const std::string& content)
{
    std::string path = (test_temp_dir() / ("crypto_" + name)).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
}

// Changes the first match only. A missing match fails the test, since otherwise a case could run
// on an unedited file and give a misleading result.
std::string replace(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Lives outside the tests because the callback that raises it captures nothing.
int old_format_warnings = 0;

// Mirrors the three results of ssh2_keyfile_load: a key record, the address of
// wrong_passphrase_marker, or null.
enum class outcome { loaded, wrong_passphrase, failed };

struct load_case {
    const char* name;
    // A function rather than a path, so that temporary files are made inside the loop, where a
    // failed edit is reported under the name of its case.
    std::function<std::string()> file;  // path of the file to load
    // Null means that no passphrase is given.
    const char* passphrase;
    outcome want;
    const char* text;     // error text, or the comment when loaded
    int warnings;
};

std::string fixture(const char* name)
{
    return key_path(name);
}

// Leaves the fixture itself untouched and writes the changed copy under the name in tag.
std::string edited(const char* base, const char* tag, const std::string& from, const std::string& to)
{
    return write_temp(tag, replace(read_text(base), from, to));
}

TEST(KeyFile, Ssh2FilesGiveTheExactResultAndText)
{
    keyfile_install_old_format_warning([] { old_format_warnings++; });
    std::string rsa = read_text("rsa-v2-plain.key");
    // The 16 skipped characters are "Public-Lines: 6" and its newline; what follows is one full
    // base64 line of 64 characters. The cases below make it 65 or 63 long or put a bad character
    // in it.
    std::string first_public_line = rsa.substr(rsa.find("Public-Lines: 6\n") + 16, 64);
    // Version 2 covers the comment with its MAC and version 1 does not, so the same kind of edit
    // fails in one and loads in the other. A mismatch is reported by whether the file is
    // encrypted: "MAC failed" for a plain file, "wrong passphrase" for an encrypted one, where a
    // bad passphrase and a changed file give the same result. The edit for the count past the end
    // puts a 9 before the existing digits, so a count of 8 would become 98.
    const load_case cases[] = {
        {"rsa plain", [] { return fixture("rsa-v2-plain.key"); }, nullptr, outcome::loaded, "rsa plain key", 0},
        {"rsa encrypted", [] { return fixture("rsa-v2-enc.key"); }, "correct horse", outcome::loaded, "rsa secret key", 0},
        {"rsa wrong passphrase", [] { return fixture("rsa-v2-enc.key"); }, "correct horsE", outcome::wrong_passphrase, "wrong passphrase", 0},
        {"encrypted without passphrase", [] { return fixture("rsa-v2-enc.key"); }, nullptr, outcome::failed, "file format error", 0},
        {"dsa plain", [] { return fixture("dsa-v2-plain.key"); }, nullptr, outcome::loaded, "dsa plain key", 0},
        {"dsa encrypted", [] { return fixture("dsa-v2-enc.key"); }, "battery staple", outcome::loaded, "dsa secret key", 0},
        {"dsa wrong passphrase", [] { return fixture("dsa-v2-enc.key"); }, "battery", outcome::wrong_passphrase, "wrong passphrase", 0},
        {"version 1 with MAC", [] { return fixture("rsa-v1-mac.key"); }, nullptr, outcome::loaded, "old format", 1},
        {"version 1 with hash", [] { return fixture("rsa-v1-hash.key"); }, "old pass", outcome::loaded, "old hash", 1},
        {"version 1 comment is not covered",
         [] { return edited("rsa-v1-mac.key", "v1c.key", "Comment: old format", "Comment: edited"); }, nullptr,
         outcome::loaded, "edited", 1},
        {"edited comment breaks the MAC",
         [] { return edited("rsa-v2-plain.key", "v2c.key", "Comment: rsa plain key", "Comment: rsa plain kex"); },
         nullptr, outcome::failed, "MAC failed", 0},
        {"edited comment of an encrypted file",
         [] { return edited("rsa-v2-enc.key", "v2ce.key", "Comment: rsa secret key", "Comment: other"); },
         "correct horse", outcome::wrong_passphrase, "wrong passphrase", 0},
        {"broken MAC digit",
         [] { std::string t = read_text("rsa-v2-plain.key"); t[t.size() - 2] = t[t.size() - 2] == '0' ? '1' : '0';
              // The line above swaps the digit before the file's last character for another valid
              // hex digit. The format therefore stays correct and the failure comes from the MAC
              // comparison.
              return write_temp("mac.key", t); }, nullptr, outcome::failed, "MAC failed", 0},
        {"upper-case MAC",
         [] { std::string t = read_text("rsa-v2-plain.key"); size_t at = t.find("Private-MAC: ") + 13;
              // Starts 13 characters after the match, just past "Private-MAC: ", so the field name
              // keeps its case and is still recognised. The digits then mean the same number, yet
              // the load must refuse them: the case of the MAC text matters.
              for (size_t i = at; i < t.size(); i++) t[i] = static_cast<char>(std::toupper(t[i]));
              return write_temp("upper.key", t); }, nullptr, outcome::failed, "MAC failed", 0},
        {"CRLF line ends", [] { return write_temp("crlf.key", crlf(read_text("rsa-v2-enc.key"))); }, "correct horse",
         outcome::loaded, "rsa secret key", 0},
        {"base64 line of 65 characters",
         [first_public_line] { return edited("rsa-v2-plain.key", "b65.key", first_public_line, first_public_line + "A"); },
         nullptr, outcome::failed, "file format error", 0},
        {"base64 line not a multiple of 4",
         [first_public_line] { return edited("rsa-v2-plain.key", "b63.key", first_public_line, first_public_line.substr(0, 63)); },
         nullptr, outcome::failed, "file format error", 0},
        {"bad base64 character",
         [first_public_line] { return edited("rsa-v2-plain.key", "bch.key", first_public_line, "*" + first_public_line.substr(1)); },
         nullptr, outcome::failed, "file format error", 0},
        {"huge line count", [] { return edited("rsa-v2-plain.key", "huge.key", "Public-Lines: 6", "Public-Lines: 99999999"); },
         nullptr, outcome::failed, "file format error", 0},
        {"negative line count", [] { return edited("rsa-v2-plain.key", "neg.key", "Public-Lines: 6", "Public-Lines: -6"); },
         nullptr, outcome::failed, "file format error", 0},
        {"count past the end of the file",
         [] { return edited("rsa-v2-plain.key", "past.key", "Private-Lines: ", "Private-Lines: 9"); },
         nullptr, outcome::failed, "file format error", 0},
        {"colon without a space", [] { return edited("rsa-v2-plain.key", "colon.key", "Comment: ", "Comment:"); },
         nullptr, outcome::failed, "file format error", 0},
        {"Private-Hash in version 2", [] { return edited("rsa-v2-plain.key", "hash2.key", "Private-MAC", "Private-Hash"); },
         nullptr, outcome::failed, "file format error", 0},
        {"unknown cipher", [] { return edited("rsa-v2-plain.key", "cipher.key", "Encryption: none", "Encryption: des"); },
         nullptr, outcome::failed, "file format error", 0},
        {"unknown algorithm", [] { return edited("rsa-v2-plain.key", "alg.key", ": ssh-rsa", ": ssh-ed25519"); },
         nullptr, outcome::failed, "file format error", 0},
        {"OpenSSH file", [] { return fixture("openssh-new.key"); }, nullptr, outcome::failed,
         "not a Kevra SSH-2 private key", 0},
        {"PEM file", [] { return fixture("rsa2048.pem"); }, nullptr, outcome::failed, "not a Kevra SSH-2 private key", 0},
        {"SSH-1 file", [] { return fixture("rsa-ssh1-plain.key"); }, nullptr, outcome::failed,
         "not a Kevra SSH-2 private key", 0},
        {"missing file", [] { return fixture("no-such.key"); }, nullptr, outcome::failed, "can't open file", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case because the count is compared exactly: one warning for a version 1
        // file and none otherwise, even when the load fails.
        old_format_warnings = 0;
        std::string path = c.file();
        // Starts as a non-null text so that the loaded branch can prove that a successful load
        // sets the error to null.
        const char* error = "unset";
        user_key_record* key = ssh2_keyfile_load(path.c_str(), c.passphrase, &error);
        EXPECT_EQ(old_format_warnings, c.warnings);
        switch (c.want) {
        case outcome::loaded:
            // The marker is not null either, so a plain null test would let a wrong passphrase
            // through to the read of key->comment.
            ASSERT_TRUE(key && key != &wrong_passphrase_marker) << (error ? error : "");
            EXPECT_EQ(error, nullptr);
            EXPECT_STREQ(key->comment, c.text);
            // Only a real record is released; the marker is a shared object that must not be
            // freed.
            user_key_free(key);
            break;
        case outcome::wrong_passphrase:
            EXPECT_EQ(key, &wrong_passphrase_marker);
            EXPECT_STREQ(error, c.text);
            break;
        case outcome::failed:
            EXPECT_EQ(key, nullptr);
            EXPECT_STREQ(error, c.text);
            break;
        }
    }
    // Takes the counter out again so that other tests do not run with it installed.
    keyfile_install_old_format_warning(nullptr);
}

// No call here is given a passphrase, so the algorithm, public blob and comment of an encrypted
// file must all be readable from its unencrypted part.
TEST(KeyFile, PublicPartsAndEncryptionAreReadWithoutThePassphrase)
{
    const char* algorithm = nullptr;
    size_t length = 0;
    char* comment = nullptr;
    const char* error = nullptr;
    unsigned char* blob = ssh2_keyfile_public_blob(key_path("dsa-v2-enc.key").c_str(), &algorithm, &length, &comment, &error);
    ASSERT_TRUE(blob) << error;
    EXPECT_STREQ(algorithm, "ssh-dss");
    EXPECT_STREQ(comment, "dsa secret key");
    EXPECT_EQ(ssh_dss_blob_bits(blob, length), 1024);
    // The blob and the comment belong to the caller and are released here; the algorithm name is
    // not.
    checked_free(blob);
    checked_free(comment);
    // The outputs for algorithm, length and comment may be null when the caller does not want
    // them.
    EXPECT_EQ(ssh2_keyfile_public_blob(key_path("openssh-new.key").c_str(), nullptr, nullptr, nullptr, &error), nullptr);
    EXPECT_STREQ(error, "not a Kevra SSH-2 private key");

    // Cleared because it still holds the address that was just freed.
    comment = nullptr;
    EXPECT_EQ(ssh2_keyfile_encrypted(key_path("rsa-v2-enc.key").c_str(), &comment), 1);
    EXPECT_STREQ(comment, "rsa secret key");
    checked_free(comment);
    EXPECT_EQ(ssh2_keyfile_encrypted(key_path("rsa-v2-plain.key").c_str(), nullptr), 0);
    // Zero also covers a file that is not in the native format, so it does not by itself mean that
    // a key can be loaded without a passphrase.
    EXPECT_EQ(ssh2_keyfile_encrypted(key_path("openssh-new.key").c_str(), nullptr), 0);
    // The Encryption line of this copy still says none, but with the Comment line gone the
    // expected answer is 1. A caller therefore cannot take 1 as proof that the private part is
    // encrypted.
    std::string no_comment = write_temp("nocomment.key", replace(read_text("rsa-v2-plain.key"), "Comment: rsa plain key\n", ""));
    EXPECT_EQ(ssh2_keyfile_encrypted(no_comment.c_str(), nullptr), 1);
}

TEST(KeyFile, KindDetectionAndTexts)
{
    struct kind_case { std::string path; key_file_kind want; };
    // Detection must accept CRLF line ends and both native versions, and gives PEM and new-style
    // OpenSSH files the same kind. The short file holds the 31 characters of the SSH-1 magic line
    // without what follows them, which is not enough to be recognised.
    const kind_case cases[] = {
        {key_path("rsa-ssh1-plain.key"), KEYFILE_SSH1_RSA},
        {key_path("rsa-v2-plain.key"), KEYFILE_SSH2_NATIVE},
        {write_temp("crlfkind.key", crlf(read_text("rsa-v1-mac.key"))), KEYFILE_SSH2_NATIVE},
        {key_path("openssh-new.key"), KEYFILE_SSH2_OPENSSH},
        {key_path("rsa2048.pem"), KEYFILE_SSH2_OPENSSH},
        {key_path("armored.key"), KEYFILE_SSH2_ENCRYPTED_ARMOR},
        {key_path("message.txt"), KEYFILE_UNRECOGNISED},
        {write_temp("short.key", "SSH PRIVATE KEY FILE FORMAT 1.1"), KEYFILE_UNRECOGNISED},
        {key_path("no-such.key"), KEYFILE_OPEN_FAILED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyfile_detect_kind(c.path.c_str()), c.want) << c.path;
    EXPECT_STREQ(keyfile_kind_text(KEYFILE_OPEN_FAILED), "unable to open file");
    EXPECT_STREQ(keyfile_kind_text(KEYFILE_UNRECOGNISED), "not a private key");
    EXPECT_STREQ(keyfile_kind_text(KEYFILE_SSH1_RSA), "SSH-1 private key");
    EXPECT_STREQ(keyfile_kind_text(KEYFILE_SSH2_NATIVE), "Kevra SSH-2 private key");
    EXPECT_STREQ(keyfile_kind_text(KEYFILE_SSH2_OPENSSH), "OpenSSH SSH-2 private key");
    // A value that is none of the kinds must still give a text rather than null.
    EXPECT_STREQ(keyfile_kind_text(9), "INTERNAL ERROR");
}

TEST(KeyFile, Ssh1FilesGiveTheExactResultAndText)
{
    std::string plain = read_text("rsa-ssh1-plain.key");
    // In want, 1 is a loaded key, -1 a wrong passphrase and 0 any other failure; text is the
    // comment for 1 and the error text otherwise.
    struct ssh1_case { const char* name; std::string path; const char* passphrase; int want; const char* text; };
    std::string broken_check = plain;
    // The comment "ssh1 plain" is 10 characters long, so this is the first byte after it, where
    // the check bytes lie. Flipping one bit makes them disagree, which is reported as a wrong
    // passphrase even though the file is not encrypted.
    size_t check_at = plain.find("ssh1 plain") + 10;
    broken_check[check_at] = static_cast<char>(broken_check[check_at] ^ 1);
    // A comment one byte longer moves the encrypted part off the 8-byte grid
    // of the file's end: decrypting the last, partial block of a file that
    // fills the buffer runs past its end.
    std::string longer_comment = replace(read_text("rsa-ssh1-enc.key"), std::string("\0\0\0\x0bssh1 secret", 15),
                                         std::string("\0\0\0\x0cssh1 secret!", 16));
    // Pads with zeros until 16,383 bytes follow the 32-byte magic line, the most that still loads.
    // A file of 932 bytes has 900 after that line and would get 15,483 zeros.
    std::string filled = longer_comment + std::string(16383 - (longer_comment.size() - 32), '\0');
    // The two padded plain files stand on either side of the size limit: 16,383 bytes after the
    // magic line load and 16,384 do not. Strings with NUL bytes in them are given an explicit
    // length, because a string built from the bare literal would end at the first NUL. The cipher
    // edit finds the newline of the magic line and changes the second byte after it from 0 to 1.
    const ssh1_case cases[] = {
        {"plain", key_path("rsa-ssh1-plain.key"), nullptr, 1, "ssh1 plain"},
        {"encrypted", key_path("rsa-ssh1-enc.key"), "one pass", 1, "ssh1 secret"},
        {"wrong passphrase", key_path("rsa-ssh1-enc.key"), "two pass", -1, "wrong passphrase"},
        {"broken check bytes", write_temp("check.key", broken_check), nullptr, -1, "wrong passphrase"},
        {"smaller prime first", key_path("rsa-ssh1-swapped.key"), nullptr, 1, "ssh1 swapped"},
        {"not SSH-1", key_path("rsa-v2-plain.key"), nullptr, 0, "not an SSH-1 RSA file"},
        {"truncated", write_temp("trunc.key", plain.substr(0, plain.size() - 40)), nullptr, 0, "file format error"},
        {"bad cipher type", write_temp("ctype.key", replace(plain, std::string("\n\0\0", 3), std::string("\n\0\1", 3))),
         nullptr, 0, "file format error"},
        {"16,384 bytes after the magic line",
         write_temp("full.key", plain + std::string(16384 - (plain.size() - 32), '\0')), nullptr, 0, "error reading file"},
        {"16,383 bytes after the magic line",
         write_temp("almost.key", plain + std::string(16383 - (plain.size() - 32), '\0')), nullptr, 1, "ssh1 plain"},
        {"encrypted, its last block partial at the end of a full buffer", write_temp("filled.key", filled),
         "one pass", 1, "ssh1 secret!"},
        {"missing", key_path("no-such.key"), nullptr, 0, "can't open file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed first because rsa_key_clear below also runs after a failed load, when fields may
        // not have been filled.
        rsa_key_record key = {};
        const char* error = nullptr;
        int got = loadrsakey(c.path.c_str(), &key, c.passphrase, &error);
        EXPECT_EQ(got, c.want);
        if (got == 1) {
            EXPECT_STREQ(key.comment, c.text);
            // The larger prime must end up in p, even for the file that stores the smaller one
            // first.
            EXPECT_GT(mpnum_compare(key.p, key.q), 0);
            // iqmp must be the inverse of q modulo p, so swapping the primes means computing it
            // again. With 7 and 11 stored in that order the inverse is 2, as 2 * 11 mod 7 is 1;
            // after the swap 2 * 7 mod 11 is 3, and the right value is 8, as 56 mod 11 is 1.
            mpnum_ptr check(mpnum_modmul(key.iqmp, key.q, key.p));
            EXPECT_EQ(mp_to_hex(check.get()), "1");
        } else {
            EXPECT_STREQ(error, c.text);
        }
        rsa_key_clear(&key);
    }
    char* comment = nullptr;
    EXPECT_EQ(ssh1_keyfile_encrypted(key_path("rsa-ssh1-enc.key").c_str(), &comment), 1);
    EXPECT_STREQ(comment, "ssh1 secret");
    checked_free(comment);
    EXPECT_EQ(ssh1_keyfile_encrypted(key_path("rsa-ssh1-plain.key").c_str(), nullptr), 0);
    // A file that cannot be opened gives 0 as well, the same answer as for an unencrypted key.
    EXPECT_EQ(ssh1_keyfile_encrypted(key_path("no-such.key").c_str(), nullptr), 0);
    unsigned char* blob = nullptr;
    size_t length = 0;
    ASSERT_EQ(ssh1_keyfile_public_blob(key_path("rsa-ssh1-enc.key").c_str(), &blob, &length, nullptr, nullptr), 1);
    // The blob opens with the modulus size as four big-endian bytes, 00 00 04 00, so the third
    // byte is 4.
    EXPECT_EQ(blob[2], 0x04);  // 1024 bits
    rsa_key_record pub = {};
    // Parsing must use up the blob exactly, with nothing left over.
    EXPECT_EQ(rsa_parse_ssh1_pubkey(blob, length, &pub, nullptr, 0), static_cast<long>(length));
    EXPECT_EQ(mpnum_bit_length(pub.modulus), 1024u);
    rsa_key_clear(&pub);
    checked_free(blob);
}

} // namespace

// Declared outside the unnamed namespace on purpose: inside it, this would name a different
// function, local to these tests, and would not link to the real one.
int base64_decode_group(const char* in, unsigned char* out);

// The result is the number of bytes decoded, with 0 for a bad group. "QUI=" has the values 16, 20
// and 8, or 010000 010100 001000 in bits, which gives 0x41 and 0x42 with two bits left over.
// Padding is accepted at the end only, so "Q=I=" and "QU=J" fail.
TEST(KeyFile, Base64Groups)
{
    struct group_case { const char* in; int n; const char* hex; };
    const group_case cases[] = {
        {"QUJD", 3, "414243"}, {"QUI=", 2, "4142"}, {"QQ==", 1, "41"},
        {"Q=I=", 0, ""}, {"=QUJ", 0, ""}, {"QU=J", 0, ""}, {"QU*D", 0, ""},
    };
    for (const auto& c : cases) {
        unsigned char out[3];
        int n = base64_decode_group(c.in, out);
        EXPECT_EQ(n, c.n) << c.in;
        // After a failure the output array may be unset, so it is not looked at.
        if (n) {
            EXPECT_EQ(hex_from_bytes(out, n), c.hex) << c.in;
        }
    }
}
