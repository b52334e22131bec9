/*
 * Supplies the configuration store with its Win32 services: candidate folders in a fixed order,
 * basic file access and the local clock. An open file travels as an opaque pointer, with null for
 * failure; what store_file_open returns must go back to store_file_close. store_file_replace
 * builds a complete new file beside the target, using store_file_write, and renames it into place
 * only after everything has reached the disk.
 */
#include <windows.h>
#include <sddl.h>

#include <cstdlib>
#include <string>

#include "foundation/config/store_platform.h"

namespace {

typedef HRESULT(WINAPI* get_folder_path_fn)(HWND, int, HANDLE, DWORD, LPSTR);

// Bound once for the process; every thread gets the same address.
get_folder_path_fn folder_path_function()
{
    // A failed lookup is kept as null too and not tried again. The module stays loaded because the
    // returned address points into it.
    static get_folder_path_fn function = [] {
        // The path is at most 259 characters, so the 12 of the file name and the NUL fit in the 32
        // extra bytes.
        char directory[MAX_PATH + 32];
        UINT length = GetSystemDirectoryA(directory, MAX_PATH);
        // For a buffer that is too small the call returns the size it needs, so a large value
        // means that no path was written.
        if (length == 0 || length >= MAX_PATH)
            return get_folder_path_fn(nullptr);
        lstrcatA(directory, "\\shell32.dll");
        // The full path keeps the loader from searching the application's or the current folder.
        HMODULE module = LoadLibraryA(directory);
        if (!module)
            return get_folder_path_fn(nullptr);
        return reinterpret_cast<get_folder_path_fn>(
            reinterpret_cast<void*>(GetProcAddress(module, "SHGetFolderPathA")));
    }();
    return function;
}

// A folder that cannot be resolved is left out, so a position in the list has no fixed meaning.
void add_known_folder(std::vector<std::string>* folders, int code)
{
    get_folder_path_fn function = folder_path_function();
    char path[MAX_PATH + 1];
    if (function && SUCCEEDED(function(nullptr, code, nullptr, 0, path)))
        folders->push_back(path);
}

}  // namespace

// This platform asks the system on each call, so a list passed in has no effect.
void store_seed_folders_set(const std::vector<std::string>&) {}

std::vector<std::string> store_seed_folders()
{
    std::vector<std::string> folders;
    add_known_folder(&folders, 0x1C);  // local application data
    add_known_folder(&folders, 0x1A);  // roaming application data
    // HOMEPATH lacks the drive: "C:" and "\Users\me" join to "C:\Users\me".
    const char* home_path = std::getenv("HOMEPATH");
    if (home_path) {
        const char* home_drive = std::getenv("HOMEDRIVE");
        folders.push_back(std::string(home_drive ? home_drive : "") + home_path);
    }
    char windows[MAX_PATH + 1];
    UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        folders.push_back(windows);
    return folders;
}

void* store_file_open(const char* path, int mode)
{
    HANDLE file;
    // Any mode other than 1 creates the file or empties an existing one.
    if (mode == 1)
        file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    else
        file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

size_t store_file_read(void* file, void* buffer, size_t size)
{
    DWORD got = 0;
    // Zero stands for an error as well as for the end of the file.
    if (!ReadFile(static_cast<HANDLE>(file), buffer, static_cast<DWORD>(size), &got, nullptr))
        return 0;
    return got;
}

bool store_file_write(void* file, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit length, so 0x50000000 bytes go out as 0x40000000 and then
        // 0x10000000.
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        // A successful call that wrote nothing counts as failure, or the loop would never end.
        if (!WriteFile(static_cast<HANDLE>(file), bytes, chunk, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

void store_file_close(void* file)
{
    CloseHandle(static_cast<HANDLE>(file));
}

void store_file_delete(const char* path)
{
    DeleteFileA(path);
}

namespace {

// A security descriptor that lets only the current user open the file,
// whatever the folder would hand down (the Windows folder is readable by all).
PSECURITY_DESCRIPTOR current_user_only_descriptor()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    unsigned char buffer[256];
    DWORD needed = 0;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The SID lies inside buffer, so it must be converted before buffer goes out of scope.
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed)) {
        char* sid_text = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid_text)) {
            // P blocks inherited entries; the single entry allows (A) full file access (FA) to
            // this SID.
            std::string sddl = std::string("D:P(A;;FA;;;") + sid_text + ")";
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                      &descriptor, nullptr))
                descriptor = nullptr;
            LocalFree(sid_text);
        }
    }
    CloseHandle(token);
    return descriptor;
}

}  // namespace

bool store_file_replace(const char* path, const void* data, size_t size)
{
    PSECURITY_DESCRIPTOR descriptor = current_user_only_descriptor();
    if (!descriptor)
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    std::string temporary = std::string(path) + ".new";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA no longer needs the descriptor once it has returned, so one release serves
    // success and failure.
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = store_file_write(file, data, size);
    // The call stands before "&& ok" so that flush and close run even after a failed write. The
    // handle must be closed before the move or delete, because it was opened without sharing.
    ok = FlushFileBuffers(file) && ok;
    ok = CloseHandle(file) && ok;
    // Up to here the old file at path is untouched.
    if (ok && MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileA(temporary.c_str());
    return false;
}

local_time local_time_get()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    local_time result{};
    result.tm_sec = now.wSecond;
    result.tm_min = now.wMinute;
    result.tm_hour = now.wHour;
    result.tm_mday = now.wDay;
    // SYSTEMTIME counts months from 1 and years in full: December 2024 becomes 11 and 124.
    result.tm_mon = now.wMonth - 1;
    result.tm_year = now.wYear < 1900 ? 0 : now.wYear - 1900;
    result.tm_wday = now.wDayOfWeek;
    // SYSTEMTIME has no day of the year; -1 lies outside the valid range.
    result.tm_yday = -1;
    result.tm_isdst = 0;
    return result;
}
