/*
 * Reads the update settings from the registry, builds the two download addresses from them, judges
 * a signer against them and keeps the record of a refused version. Each stored setting replaces
 * its default only if it passes its own check, so a damaged entry leaves the others in force.
 * Times are stored as decimal text and handed to the schedule code in that form.
 */
#include "app/update_check_settings.h"

#include "app/update_schedule.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t text_setting_limit = 512;

// Both paths start with a slash; site_base removes the site's trailing ones so that they join with
// exactly one.
const char version_path[] = "/Download/version1.ver";
const char program_path[] = "/Download/Tolvane1.ex_";

bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Keeps `*setting` unless the stored value is a text that `acceptable` takes.
template <typename Check>
void read_text(registry_key key, const char* name, std::string* setting, Check acceptable)
{
    char buffer[text_setting_limit];
    // The order matters: the buffer is uninitialised until the read succeeds, so `acceptable` must
    // not see it before.
    if (store_read_text(key, name, buffer, sizeof buffer) && acceptable(std::string(buffer)))
        *setting = buffer;
}

// Takes only printable ASCII without spaces after a lower-case scheme. The bytes are read as
// unsigned, so those above 0x7F are refused rather than compared as negative numbers.
bool is_site(const std::string& site)
{
    if (!starts_with(site, "http://") && !starts_with(site, "https://"))
        return false;
    for (unsigned char c : site) {
        if (c <= ' ' || c >= 0x7F)
            return false;
    }
    return true;
}

// Drops spaces and lowers the case, so "AB CD" and "abcd" compare equal. Other characters stay: a
// thumbprint written with colons does not match one without.
std::string hex_only(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == ' ')
            continue;
        out += char(std::tolower(c));
    }
    return out;
}

std::string site_base(const update_settings& settings)
{
    std::string base = settings.site;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

}  // namespace

// Without the key the defaults are returned as they are.
update_settings update_settings_load()
{
    update_settings settings;
    registry_key_holder key(registry().open(nullptr, STORE_UPDATE, false));
    if (!key)
        return settings;
    read_text(key.get(), "DownloadSite", &settings.site, is_site);
    auto not_empty = [](const std::string& text) { return !text.empty(); };
    read_text(key.get(), "SignerName", &settings.signer_name, not_empty);
    // A thumbprint that is no thumbprint matches no signer: a mistyped pin
    // refuses every update rather than falling back to the name alone.
    read_text(key.get(), "SignerThumbprint", &settings.signer_thumbprint, not_empty);
    // The sign is tested before the cast; a negative value would otherwise turn into a huge
    // unsigned one.
    int32_t timeout = 0;
    if (store_read_dword(key.get(), "Timeout", &timeout) && timeout > 0 && uint32_t(timeout) <= UPDATE_TIMEOUT_LIMIT)
        settings.timeout_seconds = uint32_t(timeout);
    return settings;
}

void update_record_time(int64_t now)
{
    // Room enough for any 64-bit number, which takes at most 20 characters with its sign.
    char text[32];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(now));
    store_shell_value_write(UPDATE_TIME_ITEM, text);
}

std::string update_version_address(const update_settings& settings)
{
    return site_base(settings) + version_path;
}

std::string update_program_address(const update_settings& settings)
{
    return site_base(settings) + program_path;
}

// Defined through update_signer_problem so that the verdict and the reason given to the user
// cannot disagree.
bool update_signer_accepted(const update_settings& settings, const std::string& name, const std::string& thumbprint)
{
    return update_signer_problem(settings, name, thumbprint).empty();
}

// Returns an empty text for an accepted signer, otherwise a clause that can follow "because". The
// name must match exactly, case included; the thumbprint counts only if one is set, and then in
// addition to the name.
std::string update_signer_problem(const update_settings& settings, const std::string& name,
                                  const std::string& thumbprint)
{
    // Tested first, so an unnamed signer is refused even if the expected name were empty too.
    if (name.empty())
        return "its signer has no name";
    if (name != settings.signer_name)
        return "it is signed by \"" + name + "\", not by \"" + settings.signer_name + "\"";
    if (!settings.signer_thumbprint.empty() && hex_only(thumbprint) != hex_only(settings.signer_thumbprint))
        return "it is signed with a certificate of \"" + name + "\" other than the one expected";
    return std::string();
}

// Both values must be readable, or the result is an empty version that is not recent, which holds
// nothing back. An old refusal still returns its version, but with `recent` false.
update_refusal update_refusal_load(int64_t now)
{
    update_refusal refusal;
    registry_key_holder key(registry().open(nullptr, STORE_UPDATE, false));
    // One more than the longest version text, for the terminating zero.
    char version[UPDATE_VERSION_TEXT_LIMIT + 1];
    char when[32];
    if (!key || !store_read_text(key.get(), "RefusedVersion", version, sizeof version) ||
        !store_read_text(key.get(), "RefusedAt", when, sizeof when))
        return refusal;
    refusal.version = version;
    // A time still to come is no refusal to wait for.
    refusal.recent = update_check_schedule(when, now) == update_schedule::not_due && std::atoll(when) <= now;
    return refusal;
}

// Creates the key if needed. If that fails nothing is recorded, and a later check may offer the
// same version again.
void update_refusal_record(const std::string& version, int64_t now)
{
    registry_key_holder key(registry().open(nullptr, STORE_UPDATE, true));
    if (!key)
        return;
    char when[32];
    snprintf(when, sizeof when, "%lld", static_cast<long long>(now));
    store_write_text(key.get(), "RefusedVersion", version.c_str());
    store_write_text(key.get(), "RefusedAt", when);
}
