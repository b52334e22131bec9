// Saved secrets (the session password, the proxy password) are kept only in
// the current user's protected form: the platform's per-user data protection
// (CryptProtectData on Windows), written as text "DPAPI:" followed by the
// protected bytes in hexadecimal. A native fake stands in for the tests.
#pragma once

#include <cstddef>
#include <string>

// The stored text for a secret; the empty secret is the empty text. When the
// platform cannot protect it, the result is empty as well, so that nothing is
// ever stored in the clear.
std::string secret_protect_text(const char* secret);

// Whether a stored text is in the protected form.
bool secret_is_protected(const char* text);

// Turns a protected text back into the secret, cut to capacity - 1 bytes and
// terminated. False (and an empty `out`) for any other text or when the
// platform refuses it, for example for another user's data.
bool secret_unprotect_text(const char* text, char* out, size_t capacity);
