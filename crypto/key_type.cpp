/*
 * Builds key records from wire blobs and writes them back, for whichever algorithm a key_type
 * describes. A read makes a new record, fills the slots the type lists for that blob form, then
 * runs the type's own check; a record that fails is destroyed and nullptr returned. A write puts
 * the same slots in the same order into a wire_writer, and key_copy_out gives the caller a heap
 * copy. Fingerprints and cache texts come from the public form.
 */
#include "crypto/key_type.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/hashes.h"
#include "crypto/mpnum_wire.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

constexpr size_t MD5_DIGEST_SIZE = 16;

// For writing and texts the slots are only read; the table takes a record
// it may fill.
key_numbers numbers_of(const key_type& type, const void* key, key_part part)
{
    return type.numbers(const_cast<void*>(key), part);
}

// Lets a failed read free the partly filled key and return nullptr in one statement; slots not
// reached are still as new_record left them.
void* refuse(const key_type& type, void* key)
{
    type.destroy(key);
    return nullptr;
}

}  // namespace

key_numbers::key_numbers(std::initializer_list<mpnum*> list)
{
    ENGINE_ASSERT("KEY", list.size() <= MAX);
    for (mpnum* slot : list)
        slots[count++] = slot;
}

void* key_new_zeroed(size_t size)
{
    void* record = checked_alloc(1, size);
    std::memset(record, 0, size);
    return record;
}

bool key_read_type_name(wire_reader& r, const key_type& type)
{
    wire_bytes name = r.get_string(std::strlen(type.wire_name));
    return r.ok() && wire_bytes_equal(name, type.wire_name);
}

bool key_read_numbers(wire_reader& r, const key_type& type, void* key, key_part part)
{
    key_numbers numbers = type.numbers(key, part);
    // Stops after the first bad number. Earlier slots stay filled, so the caller has to destroy
    // the key on false. A slot is overwritten without freeing its old value, so it must be empty
    // on entry.
    for (size_t i = 0; i < numbers.count && r.ok(); i++)
        *numbers.slots[i] = type.numbers_unsigned ? wire_get_unsigned_mpnum(r, WIRE_MPNUM_MAX_BITS)
                                          : wire_get_mpnum(r, WIRE_MPNUM_MAX_BITS);
    return r.ok();
}

void key_write_numbers(wire_writer& w, const key_type& type, const void* key, key_part part)
{
    key_numbers numbers = numbers_of(type, key, part);
    for (size_t i = 0; i < numbers.count; i++)
        wire_put_mpnum(w, *numbers.slots[i]);
}

unsigned char* key_copy_out(const wire_writer& w, size_t* out_length)
{
    ENGINE_ASSERT("KEY", w.ok());
    // An empty writer still gets a one-byte buffer, with length 0 reported and nothing copied.
    auto* copy = static_cast<unsigned char*>(checked_alloc(w.size() ? w.size() : 1, 1));
    if (w.size())
        std::memcpy(copy, w.data(), w.size());
    *out_length = w.size();
    return copy;
}

void* key_from_public_blob(const key_type& type, const unsigned char* blob, size_t length)
{
    wire_reader r(blob, length);
    if (!key_read_type_name(r, type))
        return nullptr;
    void* key = type.new_record();
    // The order matters: public_usable sees the key only after each number was read and the blob
    // ended with the last of them.
    if (!key_read_numbers(r, type, key, key_part::public_blob) || !r.expect_end() || !type.public_usable(key))
        return refuse(type, key);
    return key;
}

unsigned char* key_public_blob(const key_type& type, const void* key, size_t* out_length)
{
    wire_writer w;
    w.put_string(std::string_view(type.wire_name));
    key_write_numbers(w, type, key, key_part::public_blob);
    return key_copy_out(w, out_length);
}

unsigned char* key_private_blob(const key_type& type, const void* key, size_t* out_length)
{
    wire_writer w;
    key_write_numbers(w, type, key, key_part::private_blob);
    return key_copy_out(w, out_length);
}

void* key_from_blobs(const key_type& type, const unsigned char* public_blob, size_t public_length,
                     const unsigned char* private_blob, size_t private_length)
{
    void* key = key_from_public_blob(type, public_blob, public_length);
    if (!key)
        return nullptr;
    wire_reader r(private_blob, private_length);
    // There is no expect_end here, because accept_private is handed the reader with whatever
    // follows the numbers.
    if (!key_read_numbers(r, type, key, key_part::private_blob) || !type.accept_private(key, r))
        return refuse(type, key);
    return key;
}

void* key_from_agent_format(const key_type& type, wire_reader& r)
{
    // The reader belongs to the caller and is left just after the last number, so later fields of
    // the message can be read next.
    void* key = type.new_record();
    if (!key_read_numbers(r, type, key, key_part::agent) || !type.public_usable(key))
        return refuse(type, key);
    return key;
}

void key_to_agent_format(const key_type& type, const void* key, wire_writer& w)
{
    key_write_numbers(w, type, key, key_part::agent);
}

int key_blob_bits(const key_type& type, const unsigned char* blob, size_t length)
{
    // Builds a whole key, so a blob that key_from_public_blob refuses gives -1 and no size.
    void* key = key_from_public_blob(type, blob, length);
    if (!key)
        return -1;
    int bits = static_cast<int>(type.bits(key));
    type.destroy(key);
    return bits;
}

char* key_fingerprint_text(const key_type& type, const void* key)
{
    size_t length;
    unsigned char* blob = key_public_blob(type, key, &length);
    char* text = ssh2_key_fingerprint(type.wire_name, type.bits(key), blob, length);
    checked_free(blob);
    return text;
}

char* key_cache_text(const key_type& type, const void* key)
{
    key_numbers numbers = numbers_of(type, key, key_part::public_blob);
    std::string text;
    for (size_t i = 0; i < numbers.count; i++) {
        char* hex = mpnum_hex_text(*numbers.slots[i]);
        // Numbers with the hex texts 23 and ab give 0x23,0xab.
        text += i == 0 ? "0x" : ",0x";
        text += hex;
        checked_free(hex);
    }
    return copy_string(text.c_str());
}

unsigned char* key_signature_blob(const key_type& type, wire_bytes value, size_t* out_length)
{
    wire_writer w;
    w.put_string(std::string_view(type.wire_name));
    w.put_string(value);
    return key_copy_out(w, out_length);
}

char* ssh2_key_fingerprint(const char* name, uint32_t bits, const unsigned char* blob, size_t length)
{
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_oneshot(blob, length, digest);
    char text[160];
    int at = std::snprintf(text, sizeof text, "%s %u ", name, bits);
    // The 16 pairs and 15 colons take 47 characters; with two spaces, up to 10 digits of bits and
    // the final zero, 100 are left for the name. The name must fit, because snprintf returns the
    // untruncated length and at relies on it.
    for (size_t i = 0; i < MD5_DIGEST_SIZE; i++)
        at += std::snprintf(text + at, sizeof text - at, "%s%02x", i ? ":" : "", digest[i]);
    return copy_string(text);
}
