// The application's profile: small settings of the shell itself (window
// layout, the chosen look) under HKEY_CURRENT_USER\Software\<key>\<app>.
#pragma once

#include <cstdint>
#include <string>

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
