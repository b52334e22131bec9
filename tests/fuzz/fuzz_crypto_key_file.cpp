// Every private-key file reader on a hostile file: kind detection, the SSH-1
// binary format and the text format (both versions), each with and without
// a passphrase. Every reader must answer within its contract: a loaded key
// is a consistent one, a refusal has its text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/keyfile.h"
#include "crypto/rsa.h"
#include "foundation/misc.h"

namespace {

void abort_unless(bool condition)
{
    if (!condition)
        std::abort();
}

// The passphrases of the seed files, so that seeds reach the decrypted part.
const char* const passphrases[] = {nullptr, "one pass", "old pass", "correct horse", "battery staple"};

const std::string& file_path()
{
    static const std::string path = "/tmp/tolvane-fuzz-key-" + std::to_string(getpid());
    return path;
}

void read_ssh1(const char* path)
{
    for (const char* passphrase : passphrases) {
        rsa_key_record key = {};
        const char* error = nullptr;
        int result = loadrsakey(path, &key, passphrase, &error);
        abort_unless(result == 1 || ((result == 0 || result == -1) && error));
        if (result == 1)
            abort_unless(rsa_verify(&key) == 1);
        rsa_key_clear(&key);
    }
    char* comment = nullptr;
    ssh1_keyfile_encrypted(path, &comment);
    checked_free(comment);
    unsigned char* blob = nullptr;
    size_t length = 0;
    const char* error = nullptr;
    if (ssh1_keyfile_public_blob(path, &blob, &length, nullptr, &error)) {
        abort_unless(rsa_parse_ssh1_pubkey(blob, length, nullptr, nullptr, 0) == static_cast<long>(length));
        checked_free(blob);
    }
}

void read_ssh2(const char* path)
{
    for (const char* passphrase : passphrases) {
        const char* error = nullptr;
        user_key_record* key = ssh2_keyfile_load(path, passphrase, &error);
        if (key && key != &wrong_passphrase_marker) {
            abort_unless(error == nullptr && key->alg && key->data && key->comment);
            checked_free(key->alg->fingerprint(key->data));
        } else {
            abort_unless(error != nullptr);
        }
        user_key_free(key);
    }
    const char* algorithm = nullptr;
    size_t length = 0;
    char* comment = nullptr;
    const char* error = nullptr;
    unsigned char* blob = ssh2_keyfile_public_blob(path, &algorithm, &length, &comment, &error);
    abort_unless(blob ? algorithm != nullptr : error != nullptr);
    checked_free(blob);
    checked_free(comment);
    comment = nullptr;
    ssh2_keyfile_encrypted(path, &comment);
    checked_free(comment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = file_path().c_str();
    std::FILE* f = std::fopen(path, "wb");
    abort_unless(f != nullptr);
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    key_file_kind kind = keyfile_detect_kind(path);
    abort_unless(kind >= KEYFILE_OPEN_FAILED && kind <= KEYFILE_SSH2_ENCRYPTED_ARMOR);
    read_ssh1(path);
    read_ssh2(path);
    std::remove(path);
    return 0;
}
