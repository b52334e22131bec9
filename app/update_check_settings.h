// The update check's settings, kept under
// HKEY_CURRENT_USER\Software\Halvorn\Fennick\Update:
//
//   DownloadSite      REG_SZ     the site's address, "http://" or "https://";
//                                the files are at fixed paths below it
//   SignerName        REG_SZ     the signer's name the new program must carry
//   SignerThumbprint  REG_SZ     the signer certificate's SHA-1 thumbprint in
//                                hex (blanks allowed); when set it must match
//   Timeout           REG_DWORD  seconds a download may go without data
//   RefusedVersion    REG_SZ     the last version whose download failed its
//   RefusedAt         REG_SZ     signature check, and when (seconds since
//                                1970, in decimal): written by the check
//
// A value that is missing, of the wrong type or out of range leaves its
// default.
#pragma once

#include <cstdint>
#include <string>

#include "app/update_check.h"
#include "foundation/config/registry_store.h"

#define STORE_UPDATE STORE_ROOT "\\Update"

struct update_settings {
    std::string site = "https://download.tolvane.invalid";
    std::string signer_name = "Halvorn";
    std::string signer_thumbprint;
    uint32_t timeout_seconds = 30;
};

constexpr uint32_t UPDATE_TIMEOUT_LIMIT = 600;

update_settings update_settings_load();

// The shell's stored item with the time of the first start or of the last
// installed update; the schedule reads it (update_schedule.h).
constexpr char UPDATE_TIME_ITEM[] = "shell3";
// Stores `now` (seconds since 1970) under "shell3", in decimal.
void update_record_time(int64_t now);

// The version file's and the new program's download addresses.
std::string update_version_address(const update_settings& settings);
std::string update_program_address(const update_settings& settings);

// Whether a verified signature's signer is the one the settings expect: its
// name exactly, and its thumbprint (compared without regard to case and
// blanks) when one is set.
bool update_signer_accepted(const update_settings& settings, const std::string& name,
                            const std::string& thumbprint);
// Why a signer is not the one expected, for the user ("it is signed by ..."),
// or empty when it is.
std::string update_signer_problem(const update_settings& settings, const std::string& name,
                                  const std::string& thumbprint);

// The version last refused, and whether the check that refused it is still
// recent at `now` (the check is not due again since).
update_refusal update_refusal_load(int64_t now);
void update_refusal_record(const std::string& version, int64_t now);
