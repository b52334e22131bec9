/*
 * Wraps Windows services for the engine: the user's name, the system version, file reading, text
 * conversion, library loading, the file dialog and message boxes. The user name lookup relies on
 * the library loader, which in turn relies on the system directory cached per thread. The version
 * record and the replaceable lookups are shared by all threads, so they are guarded by a once flag
 * or held in atomics. Text and memory handed out as plain pointers come from the checked
 * allocation helpers.
 */
#include "foundation/platform_helpers_win32.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/help_seam.h"
#include "foundation/misc.h"
#include "foundation/os_version_test_seam_win32.h"
#include "foundation/platform_helpers.h"

namespace {

const int name_user_principal = 8;

// The entry point is the same for every thread; each session thread looks it
// up once and writes the same value.
std::atomic<user_principal_lookup> principal_entry{nullptr};
std::atomic<user_principal_lookup> principal_override{nullptr};

struct helpers_thread_state {
    bool principal_looked_up = false;
    std::string system_directory;  // empty until first read
};

thread_local helpers_thread_state helpers;

user_principal_lookup principal_lookup()
{
    if (user_principal_lookup fake = principal_override.load())
        return fake;
    if (!helpers.principal_looked_up) {
        // Set before the load is tried, so a thread for which it fails does not try again at every
        // call.
        helpers.principal_looked_up = true;
        if (HMODULE secur32 = system_dll_load("secur32.dll"))
            principal_entry.store(
                reinterpret_cast<user_principal_lookup>(
                    reinterpret_cast<void (*)()>(GetProcAddress(secur32, "GetUserNameExA"))));
    }
    return principal_entry.load();
}

char* user_name_from_principal(user_principal_lookup lookup)
{
    // The first call passes no buffer and only asks for the size; the second fills a block of that
    // size. A size of zero or above 0x10000 counts as no name, and the caller falls back to the
    // account name.
    ULONG size = 0;
    lookup(name_user_principal, nullptr, &size);
    if (size == 0 || size > 0x10000)
        return nullptr;
    char* name = static_cast<char*>(checked_alloc(size + 1, 1));
    if (!lookup(name_user_principal, name, &size)) {
        checked_free(name);
        return nullptr;
    }
    name[size] = '\0';  // defensively: the size reported is at most what we gave
    // Keeps only the part before the at sign: "ann@corp" becomes "ann".
    if (char* at = std::strchr(name, '@'))
        *at = '\0';
    return name;
}

const std::string& system_directory()
{
    if (helpers.system_directory.empty()) {
        std::string buffer(512, '\0');
        for (;;) {
            UINT length = GetSystemDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
            // A result below the buffer size is the length without the terminator; a larger one is
            // the size needed, so the buffer grows (512, then 1280) and the call is repeated. A
            // failure returns 0 and leaves the cached text empty, so the next call asks again.
            if (length < buffer.size()) {
                buffer.resize(length);
                break;
            }
            buffer.resize(buffer.size() * 3 / 2 + 512);
        }
        helpers.system_directory = buffer;
    }
    return helpers.system_directory;
}

// The process's current directory, or an empty text when it is longer than a
// file_path holds or cannot be read.
bool current_directory(char (&out)[MAX_PATH])
{
    DWORD length = GetCurrentDirectoryA(MAX_PATH, out);
    // For a path that does not fit, the system returns the size it needs, which is at least
    // MAX_PATH, and 0 means failure. Both give an empty text.
    if (length == 0 || length >= MAX_PATH) {
        out[0] = '\0';
        return false;
    }
    return true;
}

const char* help_topic_for(DWORD context)
{
    switch (context) {
    case HELP_CONTEXT_HOSTKEY_ABSENT:
        return "errors.hostkey.absent:errors-hostkey-absent";
    case HELP_CONTEXT_HOSTKEY_CHANGED:
        return "errors.hostkey.changed:errors-hostkey-wrong";
    case HELP_CONTEXT_CANT_LOAD_KEY:
        return "errors.cantloadkey:errors-cant-load-key";
    case HELP_CONTEXT_CLEANUP:
        return "options.cleanup:using-cleanup";
    case HELP_CONTEXT_PGP_FINGERPRINTS:
        return "pgpfingerprints:pgpkeys";
    default:
        return nullptr;
    }
}

// The system calls this while the message box is still open. A context without a topic opens
// nothing.
void CALLBACK message_box_help_pressed(LPHELPINFO info)
{
    fatal_guard_boundary([&] {
        if (const char* topic = help_topic_for(static_cast<DWORD>(info->dwContextId)))
            help_show(topic);
    });
}

}  // namespace

void user_name_set_principal_lookup(user_principal_lookup lookup)
{
    principal_override.store(lookup);
}

// Prefers the principal name and falls back to the account name when the lookup is absent or gives
// nothing. The caller frees the result with checked_free.
char* user_name_get()
{
    if (user_principal_lookup lookup = principal_lookup())
        if (char* name = user_name_from_principal(lookup))
            return name;

    DWORD size = 256;
    char* name = static_cast<char*>(checked_alloc(size, 1));
    if (!GetUserNameA(name, &size)) {
        checked_free(name);
        return nullptr;
    }
    return name;
}

namespace {

struct os_version_record {
    OSVERSIONINFOA version;
    bool reported;
};

std::atomic<os_version_query> installed_version_query{nullptr};

// Filled once, then only read: a record refilled at every session start
// would be cleared while other sessions read it.
const os_version_record& os_version_filled()
{
    static os_version_record record;
    static std::once_flag filled;
    std::call_once(filled, [] {
        OSVERSIONINFOA v;
        std::memset(&v, 0, sizeof v);
        // GetVersionExA needs the structure size filled in beforehand. If it fails, the version
        // fields keep the zeros set above.
        v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        record.reported = GetVersionExA(&v) != 0;
#pragma GCC diagnostic pop
        record.version = v;
    });
    return record;
}

}  // namespace

const OSVERSIONINFOA& os_version_read()
{
    return os_version_filled().version;
}

// An installed query replaces only this answer; os_version_read still returns the system's own
// record.
bool os_version_reported()
{
    if (const os_version_query query = installed_version_query.load(std::memory_order_acquire))
        return query();
    return os_version_filled().reported;
}

void os_install_version_query(os_version_query query)
{
    installed_version_query.store(query, std::memory_order_release);
}

file_read_result file_read_whole(const wchar_t* path, size_t limit, std::string* text)
{
    text->clear();
    // Sharing only for reading makes the open fail while another handle has the file open for
    // writing, and keeps new writers out until the handle is closed.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file_read_result::failed;
    std::string bytes;
    std::vector<char> buffer(65536);
    file_read_result result = file_read_result::read;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), DWORD(buffer.size()), &got, nullptr)) {
            result = file_read_result::failed;
            break;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0)
            break;
        // At most `limit` bytes are ever held, so the subtraction cannot wrap. A file of exactly
        // `limit` bytes is still accepted.
        if (got > limit - bytes.size()) {
            result = file_read_result::too_large;
            break;
        }
        bytes.append(buffer.data(), got);
    }
    CloseHandle(file);
    if (result == file_read_result::read)
        *text = std::move(bytes);
    return result;
}

file_read_result file_read_whole(const char* path, size_t limit, std::string* text)
{
    text->clear();
    // The length of -1 makes the count include the terminator, so even an empty path gives 1 and
    // zero means the conversion failed.
    int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (n <= 0)
        return file_read_result::failed;
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
    return file_read_whole(wide.c_str(), limit, text);
}

std::string ansi_from_wide(const wchar_t* text, size_t length)
{
    // The length is passed on as an int, so anything larger is refused before the cast.
    if (text == nullptr || length == 0 || length > size_t(INT32_MAX))
        return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text, int(length), out.data(), n, nullptr, nullptr);
    return out;
}

HMODULE system_dll_load(const char* file_name)
{
    // Without the system directory the name would be taken relative to the
    // current drive's root: load nothing rather than whatever lies there.
    if (system_directory().empty())
        return nullptr;
    // With a full path, LoadLibraryA takes the file from that directory instead of searching for
    // the name.
    char* path = concat_strings(system_directory().c_str(), "\\", file_name, nullptr);
    HMODULE module = LoadLibraryA(path);
    checked_free(path);
    return module;
}

BOOL file_dialog_run(char* directory, OPENFILENAMEA* dialog, bool keep_directory, bool save)
{
    char saved[MAX_PATH];
    // If the current directory cannot be saved, there is nothing valid to restore, so the request
    // is dropped.
    if (keep_directory && !current_directory(saved))
        keep_directory = false;

    dialog->lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    dialog->lpstrInitialDir = directory && directory[0] ? directory : nullptr;
    BOOL result = save ? GetSaveFileNameA(dialog) : GetOpenFileNameA(dialog);

    // The dialog can change the process's current directory, which is how the user's last
    // directory is learned. It must be read before the saved one is put back. This also happens
    // after a cancelled dialog, and an unreadable directory is stored as an empty text.
    if (directory) {
        char now[MAX_PATH];
        current_directory(now);
        std::memcpy(directory, now, std::strlen(now) + 1);
    }
    if (keep_directory)
        SetCurrentDirectoryA(saved);
    return result;
}

int message_box_with_help(const char* text, const char* caption, UINT style, DWORD help_context)
{
    MSGBOXPARAMSA box;
    std::memset(&box, 0, sizeof box);
    box.cbSize = sizeof box;
    box.hwndOwner = static_cast<HWND>(frontend_session_window());
    box.hInstance = GetModuleHandleA(nullptr);
    box.lpszText = text;
    box.lpszCaption = caption;
    box.dwStyle = style;
    // Without a context or available help, the box keeps the caller's style and gets no Help
    // button or callback.
    if (help_context != HELP_CONTEXT_NONE && help_available()) {
        box.dwStyle |= MB_HELP;
        box.dwContextHelpId = help_context;
        box.lpfnMsgBoxCallback = message_box_help_pressed;
    }
    int answer = MessageBoxIndirectA(&box);
    // Runs once the box has closed, whatever the answer was; the answer is saved first and
    // returned unchanged.
    frontend_modal_window_closed();
    return answer;
}

void show_fingerprints_box()
{
    message_box_with_help(
        "Tolvane releases are signed with the project's release keys.\n"
        "\n"
        "Their fingerprints are published with every release; check the\n"
        "signature of the file you downloaded against them before you trust it.",
        "PGP fingerprints", MB_ICONINFORMATION, HELP_CONTEXT_PGP_FINGERPRINTS);
}
