// Windows-only helpers: the operating-system version, loading system
// libraries, the file dialog and message boxes with a Help button.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <cstddef>
#include <string>

#include "foundation/platform_helpers.h"

// The process-wide operating-system version record. The first call fills it;
// every later call (from any thread) returns the same record, which is never
// written again, so readers on other threads never see it half filled.
const OSVERSIONINFOA& os_version_read();
// Whether the system reported its version when the record was filled.
bool os_version_reported();

// file_read_whole (foundation/platform_helpers.h) for a wide path.
file_read_result file_read_whole(const wchar_t* path, size_t limit, std::string* text);

// The text in the system code page; characters it lacks become its default
// character. Empty for an empty or too long input.
std::string ansi_from_wide(const wchar_t* text, size_t length);
inline std::string ansi_from_wide(const std::wstring& text)
{
    return ansi_from_wide(text.data(), text.size());
}

// A library loaded from the Windows system directory, or null.
HMODULE system_dll_load(const char* file_name);

// Runs the open (or, with `save`, the save) file dialog. When `directory` is
// given (260 bytes), the dialog starts there if it is not empty, and the
// directory the user ended in is stored back into it. `keep_directory` puts
// the process's current directory back afterwards.
BOOL file_dialog_run(char* directory, OPENFILENAMEA* dialog, bool keep_directory, bool save);

// Help contexts of message_box_with_help.
enum {
    HELP_CONTEXT_NONE = 0,
    HELP_CONTEXT_HOSTKEY_ABSENT = 1,
    HELP_CONTEXT_HOSTKEY_CHANGED = 2,
    HELP_CONTEXT_CANT_LOAD_KEY = 3,
    HELP_CONTEXT_CLEANUP = 4,
    HELP_CONTEXT_PGP_FINGERPRINTS = 5,
};

// A message box owned by the session window. With a help context and help
// available, it has a Help button that opens the context's topic.
int message_box_with_help(const char* text, const char* caption, UINT style, DWORD help_context);

// The information box of the "-pgpfp" option.
void show_fingerprints_box();

// Test seam: replaces the lookup of the user principal name (GetUserNameExA
// with the principal-name format); null restores the system's.
using user_principal_lookup = BOOLEAN(WINAPI*)(int format, LPSTR buffer, PULONG size);
void user_name_set_principal_lookup(user_principal_lookup lookup);
