/*
 * Carries out the registry operations with the ANSI Win32 calls. Keys travel as registry_key
 * values that are plain HKEYs cast back and forth, and a null one stands for a failed open. The
 * other operations accept that null and answer as if nothing were stored, so a caller can open a
 * key and use it without a test in between. The object holds no data of its own, and one shared
 * instance serves the whole process.
 */
#include <windows.h>

#include "foundation/config/registry.h"

namespace {

HKEY to_hkey(registry_key key)
{
    return reinterpret_cast<HKEY>(key);
}

class win32_registry final : public registry_ops {
public:
    registry_key open(registry_key parent, const char* path, bool create) override
    {
        // A null parent means a path directly under HKEY_CURRENT_USER.
        HKEY base = parent ? to_hkey(parent) : HKEY_CURRENT_USER;
        HKEY result = nullptr;
        LONG status;
        if (create)
            status = RegCreateKeyExA(base, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                     nullptr, &result, nullptr);
        else
            status = RegOpenKeyExA(base, path, 0, KEY_READ | KEY_WRITE, &result);
        // A key the user may read but not write still opens this way, and later writes to it fail.
        // With create set there is no such second try.
        if (status != ERROR_SUCCESS && !create)
            status = RegOpenKeyExA(base, path, 0, KEY_READ, &result);
        return status == ERROR_SUCCESS ? reinterpret_cast<registry_key>(result) : nullptr;
    }

    void close(registry_key key) override
    {
        if (key)
            RegCloseKey(to_hkey(key));
    }

    registry_value query(registry_key key, const char* name, size_t limit) override
    {
        registry_value result;
        if (!key)
            return result;
        DWORD type = 0;
        DWORD size = 0;
        // With no buffer given, the call reports just the type and size.
        if (RegQueryValueExA(to_hkey(key), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return result;
        result.exists = true;
        result.type = type;
        // The value may change between the two calls: read into the size
        // learned first and accept only what fits the caller's limit.
        for (int attempt = 0; attempt < 4; ++attempt) {
            // The value is reported as existing but too large, with no data, so the caller can
            // tell it from a missing one.
            if (size > limit) {
                result.too_large = true;
                return result;
            }
            result.data.assign(size, 0);
            // Goes in as the room available and comes back as the bytes delivered; the resize
            // below trims a value that shrank.
            DWORD got = size;
            LONG status = RegQueryValueExA(to_hkey(key), name, nullptr, &type, result.data.data(), &got);
            if (status == ERROR_SUCCESS) {
                result.type = type;
                result.data.resize(got);
                return result;
            }
            if (status != ERROR_MORE_DATA) {
                result = registry_value();
                return result;
            }
            // The value grew between the calls. If 10 bytes became 40, the next round checks 40
            // against the limit and reads again.
            size = got;
        }
        // Still growing after four rounds: reported as missing.
        result = registry_value();
        return result;
    }

    bool set(registry_key key, const char* name, uint32_t type, const void* data, size_t size) override
    {
        if (!key || size > 0x7FFFFFFF)
            return false;
        return RegSetValueExA(to_hkey(key), name, 0, type, static_cast<const BYTE*>(data),
                              static_cast<DWORD>(size)) == ERROR_SUCCESS;
    }

    bool delete_value(registry_key key, const char* name) override
    {
        return key && RegDeleteValueA(to_hkey(key), name) == ERROR_SUCCESS;
    }

    bool enum_subkey(registry_key key, uint32_t index, std::string* name) override
    {
        if (!key)
            return false;
        // Registry key names are at most 255 characters.
        char buffer[512];
        // Counts the terminator on the way in but not on the way out.
        DWORD length = sizeof buffer;
        if (RegEnumKeyExA(to_hkey(key), index, buffer, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return false;
        name->assign(buffer, length);
        return true;
    }

    bool delete_subkey(registry_key key, const char* name) override
    {
        // RegDeleteKeyA refuses a key that still has subkeys, so those must be deleted first.
        return key && RegDeleteKeyA(to_hkey(key), name) == ERROR_SUCCESS;
    }
};

}  // namespace

registry_ops& registry_platform_default()
{
    static win32_registry system_registry;
    return system_registry;
}
