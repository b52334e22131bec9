// The application's profile: small settings of the shell itself (window
// layout, the chosen look) under HKEY_CURRENT_USER\Software\<key>\<app>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class FwProfile {
public:
    FwProfile() = default;
    FwProfile(std::string registry_key, std::string application);

    bool enabled() const { return !base_.empty(); }
    int32_t GetInt(const char* section, const char* entry, int32_t fallback) const;
    bool WriteInt(const char* section, const char* entry, int32_t value) const;
    std::string GetString(const char* section, const char* entry, const char* fallback) const;
    bool WriteString(const char* section, const char* entry, const std::string& value) const;

private:
    std::string base_;  // "Software\<key>\<app>"
    std::string KeyPath(const char* section) const;
};

// A decimal number of a stored text (digits only, at most six of them) that
// is not above `maximum`; nothing otherwise.
std::optional<unsigned> fw_parse_stored_number(std::string_view text, unsigned maximum);
