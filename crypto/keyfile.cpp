/*
 * Loads private keys from two kinds of file and answers smaller questions about them: the kind,
 * the comment, the public blob, whether a passphrase is needed. An SSH-1 file is read whole into
 * one buffer, decrypted in place and parsed through a bounded reader. A native SSH-2 file is
 * parsed header by header in a fixed order by read_native; ssh2_keyfile_load then decrypts the
 * private blob, checks the MAC over the plaintext and only after that builds the key. The structs
 * that hold private bytes wipe them when they go.
 */
#include "crypto/keyfile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/aes.h"
#include "crypto/crypto_bytes.h"
#include "crypto/des.h"
#include "crypto/dsa.h"
#include "crypto/hashes.h"
#include "crypto/hmac.h"
#include "crypto/mpnum_wire.h"
#include "foundation/misc.h"
#include "foundation/wire.h"

// Recognised by its address, not its contents: ssh2_keyfile_load returns it for a failed MAC on an
// encrypted file, and user_key_free leaves it alone.
user_key_record wrong_passphrase_marker = {nullptr, nullptr, nullptr};

namespace {

const char ssh1_magic[] = "SSH PRIVATE KEY FILE FORMAT 1.1";
const char native_prefix[] = "Kevra-User-Key-File-";
// Shared with the key generator that writes version-2 files.
const char mac_key_label[] = "kevra-private-key-file-mac-key";
// The label is hashed into the MAC key, so changing its text would make existing files fail their
// MAC.
static_assert(sizeof mac_key_label - 1 == 30);
// The other vendor's armoured, encrypted SSH-2 private key.
const char armor_marker[] = "---- BEGIN SSH2 ENCRYPTED PRIVAT";
// Cut to 32 characters because keyfile_detect_kind compares it with a head of exactly 32 bytes; a
// longer marker could never match.
static_assert(sizeof armor_marker - 1 == 32);

// The most an SSH-1 key file may hold after its magic line. Decryption runs
// on to the end of the last 8-byte block, so the buffer has a block more.
constexpr size_t ssh1_buffer_size = 16384;
constexpr size_t SSH1_CIPHER_BLOCK = 8;
// A file part of at most 16383 bytes is accepted and rounding the encrypted part up adds at most
// 7, so the last block ends inside these 16392 bytes.
constexpr size_t ssh1_buffer_room = ssh1_buffer_size + SSH1_CIPHER_BLOCK;

// The cipher types of an SSH-1 key file.
enum : uint8_t {
    SSH1_CIPHER_NONE = 0,
    SSH1_CIPHER_3DES = 3,
};
// Two random bytes, then the same two again: the check of the passphrase.
constexpr size_t SSH1_CHECK_BYTES = 4;

// The text format: header names of at most 38 characters, base64 lines of
// at most 64 characters (48 bytes), counts of at most 9 digits.
constexpr size_t FIELD_NAME_MAX = 38;
constexpr size_t BASE64_LINE_MAX = 64;
constexpr size_t BASE64_LINE_BYTES = BASE64_LINE_MAX / 4 * 3;
// Nine digits reach 999999999 at most, which fits in int32_t, so read_count can add up digits
// without an overflow check.
constexpr size_t COUNT_DIGITS_MAX = 9;

void (*old_format_warning)() = nullptr;

struct file_closer {
    std::FILE* f;
    ~file_closer()
    {
        if (f)
            std::fclose(f);
    }
};

// Bytes that held secrets are wiped before release.
struct secret_bytes {
    std::vector<unsigned char> v;
    ~secret_bytes()
    {
        if (!v.empty())
            memory_wipe(v.data(), v.size());
    }
};

struct secret_text {
    std::string s;
    ~secret_text()
    {
        if (!s.empty())
            memory_wipe(s.data(), s.size());
    }
};

// ---- the text format ----

bool read_field_name(std::FILE* f, std::string* name)
{
    // Succeeds only at a colon followed by a space, both consumed, which leaves the file at the
    // value. After a false the position is somewhere inside or past the line, so callers give up
    // or seek back.
    name->clear();
    for (;;) {
        int c = std::fgetc(f);
        if (c == EOF || c == '\r' || c == '\n')
            return false;
        if (c == ':')
            return std::fgetc(f) == ' ';
        if (name->size() == FIELD_NAME_MAX)
            return false;
        name->push_back(static_cast<char>(c));
    }
}

// The rest of the line; false only when it exceeds the bound.
bool read_field_value(std::FILE* f, std::string* value)
{
    value->clear();
    for (;;) {
        int c = std::fgetc(f);
        // The last line needs no line break; a read that starts at the end of the file gives an
        // empty value and true.
        if (c == EOF)
            return true;
        if (c == '\r' || c == '\n') {
            // The byte after a break is swallowed if it is a break too, so that CR LF counts as
            // one line end; otherwise it goes back for the next read.
            int next = std::fgetc(f);
            if (next != '\r' && next != '\n' && next != EOF)
                std::ungetc(next, f);
            return true;
        }
        if (value->size() >= keyfile_max_value)
            return false;
        value->push_back(static_cast<char>(c));
    }
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// Four characters into 1 to 3 bytes; 0 when they are not valid base64.
int base64_decode_group(const char* in, unsigned char* out)
{
    int v[4];
    for (int i = 0; i < 4; i++) {
        if (in[i] == '=') {
            if (i < 2)
                return 0;
            // Padding is marked -2, apart from the -1 of a bad character, and may stand in the
            // last two places only.
            v[i] = -2;
        } else {
            v[i] = base64_value(in[i]);
            if (v[i] < 0)
                return 0;
        }
    }
    // Refuses padding followed by a data character, as in AB=C.
    if (v[2] == -2 && v[3] != -2)
        return 0;
    // TWFu has the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes of Man. TWE= stops
    // after two bytes and TQ== after one; the unused places of out are left unwritten.
    uint32_t word = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2] < 0 ? 0 : v[2]) << 6) |
                    uint32_t(v[3] < 0 ? 0 : v[3]);
    out[0] = static_cast<unsigned char>(word >> 16);
    if (v[2] == -2)
        return 1;
    out[1] = static_cast<unsigned char>(word >> 8);
    if (v[3] == -2)
        return 2;
    out[2] = static_cast<unsigned char>(word);
    return 3;
}

namespace {

bool read_base64_block(std::FILE* f, int32_t lines, std::vector<unsigned char>* block)
{
    block->clear();
    // Lines of at most 64 characters give at most 48 bytes each, so this reservation is never
    // outgrown; a reallocation would release an unwiped copy of the key bytes.
    block->reserve(size_t(lines) * BASE64_LINE_BYTES);
    // The lines of an unencrypted file are the private key itself.
    secret_text holder;
    std::string& line = holder.s;
    for (int32_t i = 0; i < lines; i++) {
        if (!read_field_value(f, &line) || line.size() % 4 != 0 || line.size() > BASE64_LINE_MAX)
            return false;
        for (size_t at = 0; at < line.size(); at += 4) {
            unsigned char bytes[3];
            int n = base64_decode_group(line.data() + at, bytes);
            if (n == 0)
                return false;
            block->insert(block->end(), bytes, bytes + n);
        }
    }
    return true;
}

bool read_count(const std::string& text, int32_t* count)
{
    if (text.empty() || text.size() > COUNT_DIGITS_MAX)
        return false;
    int32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n > keyfile_max_lines)
        return false;
    *count = n;
    return true;
}

// On a name mismatch the header is already consumed, so another name cannot be tried: callers
// treat false as the end of the parse.
bool expect_header(std::FILE* f, const char* name, std::string* value)
{
    std::string got;
    return read_field_name(f, &got) && got == name && read_field_value(f, value);
}

// The fields of a text key file, as far as the caller needs them.
struct native_file {
    int version = 0;
    const pubkey_ops* alg = nullptr;
    std::string algorithm, encryption, comment;
    std::vector<unsigned char> public_blob;
    secret_bytes private_blob;
    std::string mac_name, mac_value;
};

// In file order; read_native returns at the chosen point, and the fields after it keep their
// defaults.
enum read_stop { stop_after_comment, stop_after_public, stop_at_end };

// nullptr on success, else the error text.
const char* read_native(std::FILE* f, native_file* k, read_stop stop, bool check_encryption)
{
    std::string name;
    if (!read_field_name(f, &name))
        return "not a Kevra SSH-2 private key";
    if (name == "Kevra-User-Key-File-2")
        k->version = 2;
    else if (name == "Kevra-User-Key-File-1")
        k->version = 1;
    else
        return "not a Kevra SSH-2 private key";
    if (!read_field_value(f, &k->algorithm))
        return "file format error";
    k->alg = pubkey_ops_for_name(k->algorithm.c_str());
    if (!k->alg)
        return "file format error";
    if (!expect_header(f, "Encryption", &k->encryption))
        return "file format error";
    // Skipped for ssh2_keyfile_public_blob, which reads just the plain public part and so can
    // serve a file whose encryption is not known here.
    if (check_encryption && k->encryption != "aes256-cbc" && k->encryption != "none")
        return "file format error";
    if (!expect_header(f, "Comment", &k->comment))
        return "file format error";
    if (stop == stop_after_comment)
        return nullptr;
    std::string count_text;
    int32_t count;
    if (!expect_header(f, "Public-Lines", &count_text) || !read_count(count_text, &count) ||
        !read_base64_block(f, count, &k->public_blob))
        return "file format error";
    if (stop == stop_after_public)
        return nullptr;
    if (!expect_header(f, "Private-Lines", &count_text) || !read_count(count_text, &count) ||
        !read_base64_block(f, count, &k->private_blob.v))
        return "file format error";
    if (!read_field_name(f, &k->mac_name))
        return "file format error";
    // The plain hash is accepted for version 1 alone; a version 2 file must carry the keyed MAC.
    if (k->mac_name != "Private-MAC" && !(k->version == 1 && k->mac_name == "Private-Hash"))
        return "file format error";
    if (!read_field_value(f, &k->mac_value))
        return "file format error";
    return nullptr;
}

// Two SHA-1 digests, of a 32-bit counter 0 and 1 and the passphrase: the
// first 32 of their 40 bytes are the AES-256 key.
constexpr size_t PASSPHRASE_KEY_SIZE = 40;

void passphrase_cipher_key(const char* passphrase, unsigned char key[PASSPHRASE_KEY_SIZE])
{
    size_t length = std::strlen(passphrase);
    // Two rounds: the counter bytes 00000000 lead to key bytes 0 to 19, and 00000001 to bytes 20
    // to 39. The passphrase goes in without its terminating zero.
    for (uint32_t i = 0; i < PASSPHRASE_KEY_SIZE / 20; i++) {
        sha1_state s;
        unsigned char counter[4];
        crypto_store_be32(counter, i);
        sha1_begin(&s);
        sha1_feed(&s, counter, 4);
        sha1_feed(&s, passphrase, length);
        sha1_finish(&s, key + 20 * i);
        memory_wipe(&s, sizeof s);
    }
}

// High nibble first, in lowercase: 0xA7 gives a7. The MAC is compared as text with the file's
// value, so the case matters.
std::string hex_text(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// ---- the SSH-1 format ----

struct ssh1_file {
    unsigned char* buffer = nullptr;
    size_t length = 0;
    size_t at = 0;  // where the check bytes begin
    int cipher = SSH1_CIPHER_NONE;
    ~ssh1_file()
    {
        if (buffer) {
            // Wipes the full room, not just length, because decryption can write up to 7 bytes
            // past length.
            memory_wipe(buffer, ssh1_buffer_room);
            checked_free(buffer);
        }
    }
    // A view that ends at length, so the rounding bytes of the last block are not parsed; it is
    // valid while the struct lives.
    wire_bytes data() const { return {buffer, length}; }
};

// The file after its magic line, whole, into the buffer; nullptr or the
// error text.
const char* ssh1_read_file(const char* filename, ssh1_file* sf)
{
    std::FILE* f = std::fopen(filename, "rb");
    if (!f)
        return "can't open file";
    file_closer closer{f};
    char line[64];
    if (!std::fgets(line, sizeof line, f) || std::strcmp(line, "SSH PRIVATE KEY FILE FORMAT 1.1\n") != 0)
        return "not an SSH-1 RSA file";
    sf->buffer = static_cast<unsigned char*>(checked_alloc(ssh1_buffer_room, 1));
    // Gives the tail of a short last block a defined value, since decryption reads past length
    // there.
    std::memset(sf->buffer, 0, ssh1_buffer_room);
    sf->length = std::fread(sf->buffer, 1, ssh1_buffer_size, f);
    // A full buffer could mean the file goes on, so exactly 16384 bytes are refused too.
    if (std::ferror(f) || sf->length >= ssh1_buffer_size)
        return "error reading file";
    return nullptr;
}

// A new string holding the text.
char* copy_text(wire_bytes text)
{
    auto* copy = static_cast<char*>(checked_alloc(text.size() + 1, 1));
    if (!text.empty())
        std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Reads the file up to the comment: the zero byte that ends the magic, the
// cipher type, four reserved zero bytes, the public key (modulus first) and
// the comment. nullptr or the error text.
const char* ssh1_read(const char* filename, ssh1_file* sf, rsa_key_record* key, char** comment)
{
    if (const char* error = ssh1_read_file(filename, sf))
        return error;
    wire_reader r(sf->data());
    uint8_t magic_end = r.get_u8();
    sf->cipher = r.get_u8();
    uint32_t reserved = r.get_u32();
    if (r.failed() || magic_end != 0 || (sf->cipher != SSH1_CIPHER_NONE && sf->cipher != SSH1_CIPHER_3DES) ||
        reserved != 0)
        return "file format error";
    if (!rsa_read_ssh1_pubkey(r, key, rsa_ssh1_order::modulus_first, nullptr))
        return "file format error";
    wire_bytes text = r.get_string(r.remaining());
    if (r.failed())
        return "file format error";
    if (key) {
        checked_free(key->comment);
        key->comment = copy_text(text);
    }
    // Reached only after the earlier checks passed, so on an error *comment is left untouched.
    if (comment)
        *comment = copy_text(text);
    sf->at = r.position();
    return nullptr;
}

// The private part after the check bytes: d, iqmp, q and p. What follows
// them is padding to the cipher's block.
bool ssh1_read_private(wire_reader& r, rsa_key_record* key)
{
    if (!rsa_read_ssh1_private_exponent(r, key))
        return false;
    // Each old number is destroyed before its slot is reused. Failure is looked at once, after the
    // loop, since the reader keeps its failed state.
    for (mpnum* part : {&key->iqmp, &key->q, &key->p}) {
        mpnum_destroy(*part);
        *part = wire_get_mpnum_ssh1(r, WIRE_MPNUM_MAX_BITS);
    }
    return r.ok();
}

} // namespace

key_file_kind keyfile_detect_kind(const char* filename)
{
    std::FILE* f = std::fopen(filename, "rb");
    if (!f)
        return KEYFILE_OPEN_FAILED;
    // As a text-mode read: a CR LF pair counts as one LF.
    char head[32];
    // One byte is read ahead so that a CR can be joined with a following LF; a lone CR is kept.
    size_t n = 0;
    int c = std::fgetc(f);
    while (n < sizeof head && c != EOF) {
        int next = std::fgetc(f);
        if (c == '\r' && next == '\n') {
            c = next;
            next = std::fgetc(f);
        }
        head[n++] = static_cast<char>(c);
        c = next;
    }
    std::fclose(f);
    if (n < sizeof head)
        return KEYFILE_UNRECOGNISED;
    std::string_view start(head, sizeof head);
    // The magic has 31 characters, so index 31 is the last byte of the head and must be the line
    // end; a version text of 1.10 would not pass.
    if (start.substr(0, sizeof ssh1_magic - 1) == ssh1_magic && head[sizeof ssh1_magic - 1] == '\n')
        return KEYFILE_SSH1_RSA;
    if (start.starts_with(native_prefix))
        return KEYFILE_SSH2_NATIVE;
    if (start.starts_with("-----BEGIN "))
        return KEYFILE_SSH2_OPENSSH;
    if (start.starts_with(armor_marker))
        return KEYFILE_SSH2_ENCRYPTED_ARMOR;
    return KEYFILE_UNRECOGNISED;
}

const char* keyfile_kind_text(int32_t kind)
{
    switch (kind) {
    case KEYFILE_OPEN_FAILED:
        return "unable to open file";
    case KEYFILE_UNRECOGNISED:
        return "not a private key";
    case KEYFILE_SSH1_RSA:
        return "SSH-1 private key";
    case KEYFILE_SSH2_NATIVE:
        return "Kevra SSH-2 private key";
    case KEYFILE_SSH2_OPENSSH:
        return "OpenSSH SSH-2 private key";
    case KEYFILE_SSH2_ENCRYPTED_ARMOR:
        return "SSH-2 private key in another vendor's encrypted format";
    default:
        return "INTERNAL ERROR";
    }
}

// Returns 1 for a loaded key, 0 for an error and -1 for a failed check of the passphrase. After a
// failure the key is cleared and *error holds the text; on success *error is not written. error
// must not be null.
int loadrsakey(const char* filename, rsa_key_record* key, const char* passphrase, const char** error)
{
    ssh1_file sf;
    auto fail = [&](const char* text, int result) {
        *error = text;
        rsa_key_clear(key);
        return result;
    };
    if (const char* e = ssh1_read(filename, &sf, key, nullptr))
        return fail(e, 0);
    if (sf.cipher == SSH1_CIPHER_3DES) {
        if (!passphrase)
            return fail("file format error", 0);
        unsigned char digest[16];
        md5_oneshot(passphrase, std::strlen(passphrase), digest);
        // Rounds up to whole blocks: with length 300 and at 201, 99 bytes remain and 104 are
        // decrypted.
        size_t span = (sf.length - sf.at + SSH1_CIPHER_BLOCK - 1) / SSH1_CIPHER_BLOCK * SSH1_CIPHER_BLOCK;
        des3_keyfile_decrypt(digest, sf.buffer + sf.at, span);
        memory_wipe(digest, sizeof digest);
    }
    wire_reader r(sf.data());
    r.skip(sf.at);
    wire_bytes check = r.get_bytes(SSH1_CHECK_BYTES);
    // The test compares 16 bits, so about 1 in 65536 wrong passphrases gets through it; the parse
    // and rsa_verify stand behind it.
    if (r.failed() || check[0] != check[2] || check[1] != check[3])
        return fail("wrong passphrase", -1);
    if (!ssh1_read_private(r, key))
        return fail("file format error", 0);
    if (!rsa_verify(key))
        return fail("rsa_verify failed", 0);
    return 1;
}

// Gives 0 for a file that cannot be parsed as well as for an unencrypted one.
int ssh1_keyfile_encrypted(const char* filename, char** comment)
{
    ssh1_file sf;
    rsa_key_record key = {};
    const char* e = ssh1_read(filename, &sf, &key, comment);
    rsa_key_clear(&key);
    return !e && sf.cipher == 3;
}

// Needs no passphrase, because the public numbers come before the encrypted part. On failure *blob
// is not written; error may be null.
int ssh1_keyfile_public_blob(const char* filename, unsigned char** blob, size_t* blob_length, char** comment,
                             const char** error)
{
    ssh1_file sf;
    rsa_key_record key = {};
    const char* e = ssh1_read(filename, &sf, &key, comment);
    if (e) {
        if (error)
            *error = e;
        rsa_key_clear(&key);
        return 0;
    }
    *blob = rsa_make_ssh1_blob(&key, blob_length);
    rsa_key_clear(&key);
    return 1;
}

namespace {

// The whole file, with the old-format warning for a version-1 one; nullptr
// or the error text.
const char* read_whole_native_file(const char* filename, native_file* k)
{
    std::FILE* f = std::fopen(filename, "rb");
    if (!f)
        return "can't open file";
    file_closer closer{f};
    std::string first;
    long start = std::ftell(f);
    // This looks at the first header ahead of the real parse, so the warning is given even when
    // the file later fails to load.
    if (read_field_name(f, &first) && first == "Kevra-User-Key-File-1" && old_format_warning)
        old_format_warning();
    // read_native expects the first header, which the look above consumed.
    std::fseek(f, start, SEEK_SET);
    return read_native(f, k, stop_at_end, true);
}

constexpr size_t AES_BLOCK = 16;
constexpr size_t SHA1_SIZE = 20;

// Decrypts the private blob in place; false when it cannot be.
bool decrypt_private_blob(native_file* k, const char* passphrase)
{
    std::vector<unsigned char>& priv = k->private_blob.v;
    // An empty blob passes the size test; one of 40 bytes does not, as it would end in half a
    // block.
    if (!passphrase || priv.size() % AES_BLOCK != 0)
        return false;
    unsigned char key[PASSPHRASE_KEY_SIZE];
    passphrase_cipher_key(passphrase, key);
    aes256_keyfile_decrypt(key, priv.data(), priv.size());
    memory_wipe(key, sizeof key);
    return true;
}

// What the MAC covers: the private blob in version 1; in version 2 the
// algorithm, encryption, comment, public blob and private blob as strings.
void write_covered_data(const native_file& k, wire_writer& covered)
{
    const std::vector<unsigned char>& priv = k.private_blob.v;
    if (k.version == 1) {
        covered.put_bytes(priv.data(), priv.size());
        return;
    }
    // Each string carries its length, so text moved from one field to the next changes the covered
    // bytes. The order is part of the format.
    covered.put_string(k.algorithm);
    covered.put_string(k.encryption);
    covered.put_string(k.comment);
    covered.put_string(k.public_blob.data(), k.public_blob.size());
    covered.put_string(priv.data(), priv.size());
}

// The Private-MAC (HMAC-SHA1 keyed with the label and, for an encrypted
// file, the passphrase) or the old Private-Hash (plain SHA-1), in hex.
std::string file_mac(const native_file& k, const wire_writer& covered, const char* passphrase)
{
    unsigned char result[SHA1_SIZE];
    // Chosen by the header name and not by version: a version 1 file may carry Private-MAC, which
    // is then taken over its private blob alone.
    if (k.mac_name == "Private-MAC") {
        secret_text keydata;
        keydata.s = mac_key_label;
        // For an unencrypted file passphrase is null and the MAC key is the SHA-1 of the
        // 30-character label alone.
        if (passphrase)
            keydata.s += passphrase;
        unsigned char mac_key[SHA1_SIZE];
        sha1_oneshot(keydata.s.data(), keydata.s.size(), mac_key);
        hmac_sha1_oneshot(mac_key, SHA1_SIZE, covered.data(), covered.size(), result);
        memory_wipe(mac_key, sizeof mac_key);
    } else {
        sha1_oneshot(covered.data(), covered.size(), result);
    }
    return hex_text(result, SHA1_SIZE);
}

// The record owns the key data and a copy of the comment until user_key_free, which destroys the
// data through the same alg.
user_key_record* make_user_key(const native_file& k, const char** error)
{
    const std::vector<unsigned char>& priv = k.private_blob.v;
    void* data = k.alg->createkey(k.public_blob.data(), k.public_blob.size(), priv.data(), priv.size());
    if (!data) {
        *error = "createkey failed";
        return nullptr;
    }
    auto* record = static_cast<user_key_record*>(checked_alloc(1, sizeof(user_key_record)));
    record->alg = k.alg;
    record->data = data;
    record->comment = copy_string(k.comment.c_str());
    return record;
}

} // namespace

// The caller has to compare the result with &wrong_passphrase_marker as well as nullptr before
// using it, because the marker's alg and data are null.
user_key_record* ssh2_keyfile_load(const char* filename, const char* passphrase, const char** error)
{
    const char* dummy;
    if (!error)
        error = &dummy;
    native_file k;
    *error = read_whole_native_file(filename, &k);
    if (*error)
        return nullptr;
    bool encrypted = k.encryption == "aes256-cbc";
    // Decryption has to come before the MAC, which is taken over the plaintext. A wrong passphrase
    // is not noticed here; it yields wrong bytes that the MAC then rejects.
    if (encrypted && !decrypt_private_blob(&k, passphrase)) {
        *error = "file format error";
        return nullptr;
    }
    // The writer wipes its copy of the private blob when it goes.
    wire_writer covered;
    write_covered_data(k, covered);
    if (!covered.ok()) {
        *error = "file format error";
        return nullptr;
    }
    if (file_mac(k, covered, encrypted ? passphrase : nullptr) != k.mac_value) {
        *error = encrypted ? "wrong passphrase" : "MAC failed";
        // A damaged encrypted file gets the marker too, since the MAC cannot tell damage from a
        // wrong passphrase.
        return encrypted ? &wrong_passphrase_marker : nullptr;
    }
    return make_user_key(k, error);
}

// Reading stops before the private part, so neither a passphrase nor the MAC comes into play.
unsigned char* ssh2_keyfile_public_blob(const char* filename, const char** algorithm, size_t* blob_length,
                                        char** comment, const char** error)
{
    const char* dummy;
    if (!error)
        error = &dummy;
    std::FILE* f = std::fopen(filename, "rb");
    if (!f) {
        *error = "can't open file";
        return nullptr;
    }
    file_closer closer{f};
    native_file k;
    *error = read_native(f, &k, stop_after_public, false);
    if (*error)
        return nullptr;
    auto* blob = static_cast<unsigned char*>(checked_alloc(k.public_blob.size() ? k.public_blob.size() : 1, 1));
    if (!k.public_blob.empty())
        std::memcpy(blob, k.public_blob.data(), k.public_blob.size());
    // The name belongs to the static table and is not to be freed, unlike the blob and the
    // comment, which are new copies.
    if (algorithm)
        *algorithm = k.alg->wire_name;
    if (blob_length)
        *blob_length = k.public_blob.size();
    if (comment)
        *comment = copy_string(k.comment.c_str());
    return blob;
}

int ssh2_keyfile_encrypted(const char* filename, char** comment)
{
    std::FILE* f = std::fopen(filename, "rb");
    if (!f)
        return 0;
    file_closer closer{f};
    std::string name, value;
    if (!read_field_name(f, &name) || (name != "Kevra-User-Key-File-2" && name != "Kevra-User-Key-File-1"))
        return 0;
    if (!read_field_value(f, &value) || !expect_header(f, "Encryption", &value))
        return 0;
    // Kept aside, because the comment is read into the same value next.
    std::string encryption = value;
    if (!expect_header(f, "Comment", &value))
        return 1;
    if (comment)
        *comment = copy_string(value.c_str());
    return encryption == "aes256-cbc";
}

const pubkey_ops* pubkey_ops_for_name(const char* name)
{
    if (std::strcmp(name, "ssh-rsa") == 0)
        return &pubkey_ssh_rsa;
    if (std::strcmp(name, "ssh-dss") == 0)
        return &pubkey_ssh_dss;
    return nullptr;
}

void user_key_free(user_key_record* key)
{
    // The marker is a static object with no alg, so going on would call through a null pointer.
    if (!key || key == &wrong_passphrase_marker)
        return;
    key->alg->destroy(key->data);
    checked_free(key->comment);
    checked_free(key);
}

void keyfile_install_old_format_warning(void (*warn)())
{
    old_format_warning = warn;
}

namespace {
// Two entries, matching the count below; an algorithm added here has to be known to
// pubkey_ops_for_name too if key files are to load it.
const pubkey_ops* const host_key_algorithms[] = {&pubkey_ssh_rsa, &pubkey_ssh_dss};
}
const ssh2_host_key_list_t ssh2_host_key_list = {2, host_key_algorithms};
