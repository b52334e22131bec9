// Readers of the user's private-key files: the binary SSH-1 RSA key file and
// the text key format "Kevra-User-Key-File-2" (and its version 1) holding an
// "ssh-rsa" or "ssh-dss" key. The public part of either is readable without
// the passphrase. Every operation opens, reads and closes its file within
// the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/rsa.h"
#include "crypto/ssh_algorithms.h"

struct user_key_record {
    const pubkey_ops* alg;
    void* data;
    char* comment;
};

// Returned by ssh2_keyfile_load for a wrong passphrase; compare the pointer.
extern user_key_record wrong_passphrase_marker;

enum key_file_kind : int32_t {
    KEYFILE_OPEN_FAILED = 0,
    KEYFILE_UNRECOGNISED = 1,
    KEYFILE_SSH1_RSA = 2,
    KEYFILE_SSH2_NATIVE = 3,
    KEYFILE_SSH2_OPENSSH = 4,
    KEYFILE_SSH2_ENCRYPTED_ARMOR = 5,
};

// Bounds on what a key file may declare: a count past these is a format
// error before anything is allocated for it.
constexpr int32_t keyfile_max_lines = 1024;
constexpr size_t keyfile_max_value = 65536;

key_file_kind keyfile_detect_kind(const char* filename);
const char* keyfile_kind_text(int32_t kind);

// 1 loaded, -1 wrong passphrase, 0 other failure (with the error text).
int loadrsakey(const char* filename, rsa_key_record* key, const char* passphrase, const char** error);
int ssh1_keyfile_encrypted(const char* filename, char** comment);
int ssh1_keyfile_public_blob(const char* filename, unsigned char** blob, size_t* blob_length, char** comment,
                             const char** error);

user_key_record* ssh2_keyfile_load(const char* filename, const char* passphrase, const char** error);
unsigned char* ssh2_keyfile_public_blob(const char* filename, const char** algorithm, size_t* blob_length,
                                        char** comment, const char** error);
int ssh2_keyfile_encrypted(const char* filename, char** comment);
const pubkey_ops* pubkey_ops_for_name(const char* name);
// Releases a loaded key: the key through its algorithm, the comment, the record.
void user_key_free(user_key_record* key);

// Shows the old-format warning when a version-1 file is loaded; the dialog
// layer installs it. Without one the load goes on silently.
void keyfile_install_old_format_warning(void (*warn)());

// Host-key algorithms offered by SSH-2, in order.
struct ssh2_host_key_list_t {
    uint32_t count;
    const pubkey_ops* const* list;
};
extern const ssh2_host_key_list_t ssh2_host_key_list;
