// The update check on Windows: the check of update_check.h driven on the UI
// thread, its downloads and its signature check on a worker thread, and the
// swap of update_check_swap.h started through the command processor.
//
// Every file of the check lives in the user's own update folder, never in
// the program's folder: the version file, the downloaded program, the swap
// script and its log.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// UTF-8 and the system's wide text.
std::wstring update_wide_text(const std::string& text);
std::string update_utf8_text(const std::wstring& text);

// The user's update folder (made when missing), with its trailing backslash,
// in UTF-8; empty when the system names none.
std::string update_check_folder();

// Starts the check and returns at once. `local_path` (UTF-8) is where the
// version file goes; the new program and the swap script go into the same
// folder. The question is asked on the calling (UI) thread; an update that
// is being installed ends the program by closing its main window.
void update_check_start(const std::string& own_version, const char* version_address, const char* program_address,
                        const char* local_path);

// Fetches `url` (http or https) into the file at `path`, replacing it. False,
// with the file removed, on any failure: no connection, a status other than
// 200, more than `limit` bytes, fewer than the length the server stated, or
// no data for `timeout_ms`.
bool update_download(const std::wstring& url, const std::wstring& path, uint64_t limit, uint32_t timeout_ms);

// What the signature check found in a file.
struct update_signature {
    // A valid signature over the whole file, its chain ending at a root the
    // user's system trusts.
    bool valid = false;
    std::string signer_name;  // the signer certificate's simple name, UTF-8
    std::string thumbprint;   // its SHA-1 thumbprint, lower-case hex
    // Why it is not valid, for the user ("it carries no signature").
    std::string problem;
};
update_signature update_verify_signature(const std::wstring& path);

// Writes the swap script for `program` and `replacement` into `folder`
// ("update.bat", its output into "update.log") and starts it. Returns the
// writer of the script's input pipe, which the caller leaves open until its
// process ends; null when nothing was started (a path the script cannot
// hold, a file that cannot be written, no command processor).
HANDLE update_swap_start(const std::wstring& program, const std::wstring& replacement, const std::wstring& folder);
