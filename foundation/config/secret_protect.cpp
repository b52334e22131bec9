/*
 * Turns a secret into printable text for the registry and back. The platform functions declared
 * below do the encryption on raw bytes; the code here adds the prefix, the hexadecimal form, the
 * length checks and the wiping of decrypted bytes. Failure in either direction ends in an empty
 * text.
 */
#include "foundation/config/secret_protect.h"

#include <cstring>
#include <vector>

#include "foundation/misc.h"

// The platform's protection (secret_protect_win32.cpp / secret_protect_native.cpp).
bool platform_protect_bytes(const unsigned char* data, size_t length, std::vector<unsigned char>* blob);
bool platform_unprotect_bytes(const std::vector<unsigned char>& blob, std::vector<unsigned char>* plain);

namespace {

const char protected_prefix[] = "DPAPI:";
const size_t prefix_length = sizeof protected_prefix - 1;
// A protected blob of a 255-byte password is well under this.
const size_t max_blob_hex = 16384;

}  // namespace

std::string secret_protect_text(const char* secret)
{
    if (!secret || !*secret)
        return std::string();
    std::vector<unsigned char> blob;
    if (!platform_protect_bytes(reinterpret_cast<const unsigned char*>(secret), std::strlen(secret), &blob))
        return std::string();
    static const char digits[] = "0123456789ABCDEF";
    std::string text(protected_prefix);
    text.reserve(prefix_length + blob.size() * 2);
    // High half first: the byte 0x4A becomes "4A".
    for (unsigned char byte : blob) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

bool secret_is_protected(const char* text)
{
    return text && std::strncmp(text, protected_prefix, prefix_length) == 0;
}

bool secret_unprotect_text(const char* text, char* out, size_t capacity)
{
    if (capacity == 0)
        return false;
    // Emptied before the checks, so that each later failure leaves a terminated empty text.
    out[0] = '\0';
    if (!secret_is_protected(text))
        return false;
    const char* hex = text + prefix_length;
    size_t length = std::strlen(hex);
    // An odd number of digits cannot be whole bytes, and the upper bound limits what is allocated
    // for a damaged value.
    if (length == 0 || length % 2 != 0 || length > max_blob_hex)
        return false;
    std::vector<unsigned char> blob(length / 2);
    if (!hex_to_bytes(std::string_view(hex, length), blob))
        return false;
    std::vector<unsigned char> plain;
    bool ok = platform_unprotect_bytes(blob, &plain);
    if (ok) {
        // One byte is held back for the terminator.
        size_t n = plain.size() < capacity - 1 ? plain.size() : capacity - 1;
        // A NUL inside the secret ends it, as it would in the field.
        size_t used = 0;
        while (used < n && plain[used] != 0)
            ++used;
        std::memcpy(out, plain.data(), used);
        out[used] = '\0';
    }
    // The vector would release its memory with the secret still in it. This runs after a refusal
    // too, in case some bytes were delivered.
    if (!plain.empty())
        memory_wipe(plain.data(), plain.size());
    return ok;
}
