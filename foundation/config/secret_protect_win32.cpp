/*
 * Protects bytes with the Windows data protection calls, tied to the current user. Both directions
 * forbid prompts, so a call that would need one fails instead, and both copy the system's buffer
 * into a vector before releasing it.
 */
#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "foundation/misc.h"

bool platform_protect_bytes(const unsigned char* data, size_t length, std::vector<unsigned char>* blob)
{
    // Keeps the cast to DWORD below exact.
    if (length > 0xFFFFFF)
        return false;
    DATA_BLOB in{static_cast<DWORD>(length), const_cast<BYTE*>(data)};
    DATA_BLOB out{0, nullptr};
    if (!CryptProtectData(&in, L"Tolvane", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    blob->assign(out.pbData, out.pbData + out.cbData);
    // The system allocated this buffer, and LocalFree is its matching release.
    LocalFree(out.pbData);
    return true;
}

bool platform_unprotect_bytes(const std::vector<unsigned char>& blob, std::vector<unsigned char>* plain)
{
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    plain->assign(out.pbData, out.pbData + out.cbData);
    // This buffer holds the decrypted secret, so it is wiped before it goes back to the heap.
    if (out.cbData)
        memory_wipe(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}
