// The descriptor tables through which the SSH engine reaches every cipher,
// MAC, hash, key-exchange method, public-key algorithm and compressor.
//
// A descriptor is a process-wide constant record of operations followed by
// constant attributes. The working state an instance creates (a context, a
// hash state, a key) is an opaque handle owned by the session thread that
// created it, passed back first to the instance's other operations.
#pragma once

#include <cstddef>
#include <cstdint>

class wire_reader;
class wire_writer;

inline constexpr uint32_t CIPHER_FLAG_CBC = 1;

struct ssh2_cipher_ops {
    void* (*create)();
    void (*destroy)(void* ctx);
    void (*set_iv)(void* ctx, const unsigned char* iv);
    // Keys the context; the schedule of a DES instance clears the chaining
    // value, so set_key comes before set_iv.
    void (*set_key)(void* ctx, const unsigned char* key);
    void (*encrypt)(void* ctx, unsigned char* data, size_t length);
    void (*decrypt)(void* ctx, unsigned char* data, size_t length);
    const char* wire_name;
    uint32_t blksize;
    uint32_t keylen;  // key strength in bits
    uint32_t flags;
    const char* display_name;
    // Decryption from `in` to `out` (places not overlapping) in one pass,
    // where the cipher has it (null otherwise).
    void (*decrypt_into)(void* ctx, const unsigned char* in, unsigned char* out, size_t length);
};

struct ssh1_cipher_ops {
    void* (*create)();
    void (*destroy)(void* ctx);
    void (*set_session_key)(void* ctx, const unsigned char* key);  // 32 bytes
    void (*encrypt)(void* ctx, unsigned char* data, size_t length);
    void (*decrypt)(void* ctx, unsigned char* data, size_t length);
    uint32_t blksize;
    const char* display_name;
};

struct hash_ops {
    void* (*begin)();
    void (*feed)(void* state, const void* data, size_t length);
    void (*finish)(void* state, unsigned char* out);  // frees the state
    uint32_t hlen;
    const char* display_name;
};

struct mac_ops {
    void* (*create)();
    void (*destroy)(void* ctx);
    void (*set_key)(void* ctx, const unsigned char* key);
    // The MAC covers the sequence number (4 bytes, big-endian) and the data,
    // and is written right after the data.
    void (*sign_packet)(void* ctx, unsigned char* data, size_t length, uint32_t sequence);
    int (*check_packet)(void* ctx, const unsigned char* data, size_t length, uint32_t sequence);
    // Streaming form: the caller feeds the sequence-number bytes itself.
    void (*start)(void* ctx);
    void (*feed)(void* ctx, const void* data, size_t length);
    void (*finish)(void* ctx, unsigned char* out);
    int (*finish_compare)(void* ctx, const unsigned char* expected);
    const char* wire_name;
    uint32_t len;
    const char* display_name;
    // Two packets at once, numbered `sequence` and the one after, where the
    // MAC can hash them in step (null otherwise): the MACs are written after
    // each, and a check gives bit 0 for a right MAC on the first and bit 1
    // for one on the second.
    void (*sign_packet_pair)(void* ctx, unsigned char* a, size_t a_length, unsigned char* b, size_t b_length,
                             uint32_t sequence);
    int (*check_packet_pair)(void* ctx, const unsigned char* a, size_t a_length, const unsigned char* b,
                             size_t b_length, uint32_t sequence);
};

enum kex_kind : uint32_t {
    KEX_KIND_DH = 0,
    KEX_KIND_RSA = 1,
};

struct kex_method_info {
    const char* wire_name;
    const char* group_name;  // fixed groups only, else null
    kex_kind kind;
    const unsigned char* prime_bytes;
    const unsigned char* generator_bytes;
    uint32_t prime_len;
    uint32_t generator_len;
    const hash_ops* hash;
};

struct kex_method_family {
    uint32_t count;
    const kex_method_info* const* list;
};

struct pubkey_ops {
    void* (*from_public_blob)(const unsigned char* blob, size_t length);
    void (*destroy)(void* key);
    char* (*cache_string)(void* key);
    unsigned char* (*public_blob)(void* key, size_t* out_length);
    unsigned char* (*private_blob)(void* key, size_t* out_length);
    void* (*createkey)(const unsigned char* public_blob, size_t public_length, const unsigned char* private_blob,
                       size_t private_length);
    // The whole key as the agent protocol carries it, read from where the
    // reader stands (a failed read leaves the reader failed) or written.
    void* (*from_agent_format)(wire_reader& r);
    void (*to_agent_format)(void* key, wire_writer& w);
    int (*blob_bits)(const unsigned char* blob, size_t length);
    char* (*fingerprint)(void* key);
    int (*check_signature)(void* key, const unsigned char* signature, size_t signature_length,
                           const unsigned char* data, size_t data_length);
    unsigned char* (*make_signature)(void* key, const unsigned char* data, size_t length, size_t* out_length);
    const char* wire_name;
    const char* cache_type;
};

struct compressor_ops {
    const char* wire_name;
    const char* delayed_wire_name;
    void* (*compress_create)();
    void (*compress_destroy)(void* ctx);
    // 1 with a new heap buffer in *out that the caller frees; 0 leaves the
    // data as they are.
    int (*compress)(void* ctx, const unsigned char* data, size_t length, unsigned char** out, size_t* out_length);
    void* (*decompress_create)();
    void (*decompress_destroy)(void* ctx);
    int (*decompress)(void* ctx, const unsigned char* data, size_t length, unsigned char** out,
                      size_t* out_length);
    int (*suspend_compression)(void* ctx);
    const char* display_name;
};

struct ssh2_cipher_family {
    uint32_t count;
    const ssh2_cipher_ops* const* list;
};

struct ssh2_mac_list_t {
    uint32_t count;
    const mac_ops* const* list;
};

struct ssh2_compressor_list_t {
    uint32_t count;
    const compressor_ops* const* list;
};

// SSH-2 ciphers.
extern const ssh2_cipher_ops cipher_aes128_ctr, cipher_aes192_ctr, cipher_aes256_ctr;
extern const ssh2_cipher_ops cipher_aes128_cbc, cipher_aes192_cbc, cipher_aes256_cbc, cipher_aes256_cbc_alt;
extern const ssh2_cipher_ops cipher_arcfour128, cipher_arcfour256;
extern const ssh2_cipher_ops cipher_blowfish_cbc, cipher_blowfish_ctr;
extern const ssh2_cipher_ops cipher_3des_cbc, cipher_3des_ctr;
extern const ssh2_cipher_ops cipher_des_cbc, cipher_des_cbc_alt;

// Each family is chosen by one word of the "Cipher" setting; its members
// are listed in preference order.
extern const ssh2_cipher_family aes_cipher_family;
extern const ssh2_cipher_family blowfish_cipher_family;
extern const ssh2_cipher_family des3_cipher_family;
extern const ssh2_cipher_family des_cipher_family;  // only when "SSH2DES" allows single DES
extern const ssh2_cipher_family arcfour_cipher_family;

// SSH-1 ciphers.
extern const ssh1_cipher_ops ssh1_cipher_blowfish, ssh1_cipher_3des, ssh1_cipher_des;

// Hashes.
extern const hash_ops hash_sha1, hash_sha256;

// MACs.
extern const mac_ops mac_hmac_md5, mac_hmac_sha1, mac_hmac_sha1_96;
extern const mac_ops mac_hmac_sha1_compat, mac_hmac_sha1_96_compat;

// MACs offered by SSH-2, in order; the second list is for servers treated as
// having the HMAC key bug.
extern const ssh2_mac_list_t ssh2_mac_list;
extern const ssh2_mac_list_t ssh2_hmac_bug_mac_list;

// No compression: no context, and the payload is left as it is.
extern const compressor_ops compressor_none;
