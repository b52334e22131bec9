// What the public-key algorithms (RSA, DSA) share: the key blobs with the
// type name in front, the private blob and the agent form, key sizes,
// fingerprints, cache texts and signature blobs. A key type describes its
// record and the numbers of each blob form in a key_type; its table
// operations (pubkey_ops) call these functions with it.
//
// Every blob is read through the bounded wire reader, numbers capped at
// WIRE_MPNUM_MAX_BITS. Blobs that are whole messages (a public-key blob) must
// end where their last field does; the private blob of a key file may carry
// padding after its numbers, and the agent form is a run inside a longer
// message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "crypto/bignum.h"
#include "foundation/wire.h"

enum class key_part {
    public_blob,   // after the type name
    private_blob,  // the private numbers of a key file
    agent,         // the agent form: the whole key, no type name
};

// The number slots of a record that one blob form holds, in blob order.
struct key_numbers {
    static constexpr size_t MAX = 6;
    mpnum* slots[MAX] = {};
    size_t count = 0;
    key_numbers(std::initializer_list<mpnum*> list);
};

struct key_type {
    const char* wire_name;
    // RSA blobs read an mpint's bytes as an unsigned value; DSA blobs refuse a
    // negative mpint.
    bool numbers_unsigned;
    void* (*new_record)();
    void (*destroy)(void* key);
    key_numbers (*numbers)(void* key, key_part part);
    // True when the public numbers can be used (no zero modulus, ...).
    bool (*public_usable)(const void* key);
    // The size fingerprints and blob_bits give.
    uint32_t (*bits)(const void* key);
    // Checks a key made from its blobs, with what follows the private
    // numbers; false refuses the key.
    bool (*accept_private)(void* key, wire_reader& rest);
};

// A new zeroed record of a key type, to be freed by its destroy.
void* key_new_zeroed(size_t size);
template <class Record>
void* key_new_record()
{
    return key_new_zeroed(sizeof(Record));
}

// The string holding the type name, exactly.
bool key_read_type_name(wire_reader& r, const key_type& type);

// The numbers of one blob form into the key; false at the first that is
// missing or refused (the reader then failed).
bool key_read_numbers(wire_reader& r, const key_type& type, void* key, key_part part);
void key_write_numbers(wire_writer& w, const key_type& type, const void* key, key_part part);

// A new heap copy of what the writer holds, for the callers of the table
// operations, which free it with checked_free. The writer must be ok.
unsigned char* key_copy_out(const wire_writer& w, size_t* out_length);

// The pubkey_ops operations, for any key type.
void* key_from_public_blob(const key_type& type, const unsigned char* blob, size_t length);
unsigned char* key_public_blob(const key_type& type, const void* key, size_t* out_length);
unsigned char* key_private_blob(const key_type& type, const void* key, size_t* out_length);
void* key_from_blobs(const key_type& type, const unsigned char* public_blob, size_t public_length,
                     const unsigned char* private_blob, size_t private_length);
void* key_from_agent_format(const key_type& type, wire_reader& r);
void key_to_agent_format(const key_type& type, const void* key, wire_writer& w);
int key_blob_bits(const key_type& type, const unsigned char* blob, size_t length);
char* key_fingerprint_text(const key_type& type, const void* key);
// "0x" and each public number in lowercase hex, joined by ",0x".
char* key_cache_text(const key_type& type, const void* key);

// A signature blob: the type name, then the signature value as a string.
unsigned char* key_signature_blob(const key_type& type, wire_bytes value, size_t* out_length);

// "NAME BITS " and the MD5 of the public blob as colon-separated hex pairs.
char* ssh2_key_fingerprint(const char* name, uint32_t bits, const unsigned char* blob, size_t length);
