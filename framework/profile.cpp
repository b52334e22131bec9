/*
 * Keeps an application's settings as registry values, with a subkey for each section. Each read or
 * write opens its own key from the path that KeyPath builds. Reads give the fallback when the
 * profile is disabled, the key does not open or the value has an unexpected type or size; writes
 * report failure as false.
 */
#include "framework/profile.h"

#include <cstring>

#include "foundation/config/registry.h"

namespace {
// The profile keeps short items; anything larger is not ours.
constexpr size_t PROFILE_VALUE_LIMIT = 4096;
}

FwProfile::FwProfile(std::string registry_key, std::string application)
{
    // An empty registry key leaves base_ empty, and no path is built.
    if (!registry_key.empty())
        base_ = "Software\\" + registry_key + "\\" + application;
}

std::string FwProfile::KeyPath(const char* section) const
{
    if (section == nullptr || *section == '\0')
        return base_;
    return base_ + "\\" + section;
}

int32_t FwProfile::GetInt(const char* section, const char* entry, int32_t fallback) const
{
    if (!enabled())
        return fallback;
    registry_key_holder key(registry().open(nullptr, KeyPath(section).c_str(), false));
    if (!key)
        return fallback;
    registry_value value = registry().query(key.get(), entry, sizeof(uint32_t));
    // The size must be exact, because the copy below takes four bytes.
    if (!value.exists || value.type != REGISTRY_TYPE_DWORD || value.data.size() != sizeof(uint32_t))
        return fallback;
    uint32_t raw;
    memcpy(&raw, value.data.data(), sizeof raw);
    // Negative numbers survive the trip through the unsigned form: -1 is stored as 0xFFFFFFFF and
    // comes back as -1.
    return int32_t(raw);
}

bool FwProfile::WriteInt(const char* section, const char* entry, int32_t value) const
{
    if (!enabled())
        return false;
    registry_key_holder key(registry().open(nullptr, KeyPath(section).c_str(), true));
    uint32_t raw = uint32_t(value);
    return key && registry().set(key.get(), entry, REGISTRY_TYPE_DWORD, &raw, sizeof raw);
}

std::string FwProfile::GetString(const char* section, const char* entry, const char* fallback) const
{
    std::string result = fallback ? fallback : "";
    if (!enabled())
        return result;
    registry_key_holder key(registry().open(nullptr, KeyPath(section).c_str(), false));
    if (!key)
        return result;
    registry_value value = registry().query(key.get(), entry, PROFILE_VALUE_LIMIT);
    if (!value.exists || value.type != REGISTRY_TYPE_SZ || value.too_large)
        return result;
    const char* text = reinterpret_cast<const char*>(value.data.data());
    // A registry string need not end with a null, so the search for one stops at the data's size.
    return std::string(text, strnlen(text, value.data.size()));
}

bool FwProfile::WriteString(const char* section, const char* entry, const std::string& value) const
{
    if (!enabled())
        return false;
    registry_key_holder key(registry().open(nullptr, KeyPath(section).c_str(), true));
    // The extra byte stores the terminating null.
    return key && registry().set(key.get(), entry, REGISTRY_TYPE_SZ, value.c_str(), value.size() + 1);
}

// Accepts decimal digits alone: "012" gives 12, while "-5", " 5" and an empty text give nothing.
std::optional<unsigned> fw_parse_stored_number(std::string_view text, unsigned maximum)
{
    // Six digits reach at most 999999, so the sum below cannot overflow before it is compared with
    // the maximum.
    const size_t digits_limit = 6;
    if (text.empty() || text.size() > digits_limit)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > maximum)
        return std::nullopt;
    return value;
}
