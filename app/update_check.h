// The update check, as far as it decides without the system: the version
// text of the download site against the program's own, and the order of the
// check's steps (fetch the version file, ask, download the new program,
// verify it, install it, record the time).
//
// The check is a resumable phase: it names the step it waits for, the
// caller performs that step (on whatever thread suits it) and reports
// whether it succeeded; the check then names the next one. A failed step
// ends the check with the installed program untouched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/resumable.h"

// A version is one to four decimal numbers joined by dots ("1.2",
// "1.10.3"); missing numbers count as 0, so "1.2" and "1.2.0" are equal.
struct program_version {
    std::array<uint32_t, 4> parts{};
};

// The version file holds a version and nothing else, blanks and line ends
// around it aside; anything longer than this is not a version file.
constexpr size_t UPDATE_VERSION_TEXT_LIMIT = 256;

std::optional<program_version> parse_program_version(std::string_view text);
// Negative, zero or positive as `a` is older than, equal to or newer than `b`.
int compare_program_versions(const program_version& a, const program_version& b);
// True only when `offered` (the version file's text) names a version newer
// than `own`; text that is no version offers nothing.
bool update_is_newer(std::string_view own, std::string_view offered);

enum class update_step {
    none,            // nothing pending: the check has not started or has ended
    fetch_version,   // download the version file and read its text
    ask_user,        // "New Update avaialble. Do you want to update now?"
    fetch_program,   // download the new program into the user's update folder
    verify_program,  // check its signature and its signer; a failure says why
    delete_program,  // remove a download that is not installed
    record_refusal,  // remember the offered version as refused, with the time
    report_refusal,  // tell the user why the download was refused
    start_swap,      // start the step that replaces the program once it has ended
    record_time,     // store the current time under "shell3"
    end_program,     // end the program, so that the swap can run
};

enum class update_outcome {
    pending,
    no_version,       // the version file could not be fetched or read
    up_to_date,       // not newer (equal, older, or no version at all)
    declined,
    download_failed,
    rejected,         // the download failed its signature check
    refused_before,   // the version offered failed it at a recent check
    install_failed,
    installing,       // the program ends and is replaced
};

// A version whose download failed its signature check, and whether that
// was at a check that is still recent (not yet due again): such a version
// is not offered, nor fetched, again until then.
struct update_refusal {
    std::string version;
    bool recent = false;
};

class update_check {
public:
    explicit update_check(std::string own_version, update_refusal refusal = {});
    update_check(const update_check&) = delete;
    update_check& operator=(const update_check&) = delete;

    // Runs up to the first step.
    void start();
    update_step pending() const { return pending_; }
    // The result of the pending step; for fetch_version, `text` is the
    // version file's content, for a failed verify_program why it failed.
    // Ignored while no step is pending.
    void complete(bool succeeded, std::string_view text = {});
    bool done() const { return outcome_ != update_outcome::pending; }
    update_outcome outcome() const { return outcome_; }
    // The version the site offers (the version file's text without the
    // blanks around it), once fetched.
    const std::string& offered_version() const { return offered_; }
    // Why the download was refused, for record_refusal and report_refusal.
    const std::string& refusal_reason() const { return refusal_reason_; }

private:
    phase run();
    phase perform(update_step step);

    std::string own_version_;
    update_refusal refusal_;
    std::string offered_;
    std::string refusal_reason_;
    phase phase_;
    update_step pending_ = update_step::none;
    bool succeeded_ = false;
    std::string text_;
    update_outcome outcome_ = update_outcome::pending;
};
