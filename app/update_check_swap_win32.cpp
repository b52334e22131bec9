#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "app/update_check_swap.h"
#include "app/update_check_win32.h"

namespace {

// The command processor reads a script in the console's code page; a name
// that code page cannot hold exactly is refused rather than approximated.
std::optional<std::string> in_console_code_page(const std::wstring& text)
{
    UINT code_page = GetOEMCP();
    BOOL approximated = FALSE;
    int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.c_str(), int(text.size()), nullptr, 0,
                                   nullptr, &approximated);
    if (size <= 0 || approximated)
        return std::nullopt;
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.c_str(), int(text.size()), out.data(), size, nullptr,
                        &approximated);
    if (approximated)
        return std::nullopt;
    return out;
}

bool write_file(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    return CloseHandle(file) && ok;
}

// The handles the script starts with: its input (the pipe's reader) and its
// output (the log). The pipe's writer stays with this process alone.
struct script_handles {
    HANDLE input = nullptr;
    HANDLE output = INVALID_HANDLE_VALUE;
    HANDLE writer = nullptr;

    bool open(const std::wstring& log_path)
    {
        HANDLE reader = nullptr;
        if (!CreatePipe(&reader, &writer, nullptr, 0))
            return false;
        // Only the reader is made inheritable, so no other child of this
        // process can hold the writer and delay the script's start.
        BOOL duplicated = DuplicateHandle(GetCurrentProcess(), reader, GetCurrentProcess(), &input, 0, TRUE,
                                          DUPLICATE_SAME_ACCESS);
        CloseHandle(reader);
        if (!duplicated) {
            input = nullptr;
            return false;
        }
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        output = CreateFileW(log_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        return output != INVALID_HANDLE_VALUE;
    }
    // Closes what the child has taken over; the writer stays unless the
    // start failed.
    void close_child_ends()
    {
        if (input)
            CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
        input = nullptr;
        output = INVALID_HANDLE_VALUE;
    }
};

bool start_command_processor(const std::wstring& folder, script_handles& handles)
{
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    std::wstring processor = std::wstring(system) + L"\\cmd.exe";
    // No AutoRun commands, no delayed expansion: the script means what it
    // says. It is found in the folder it starts in.
    std::wstring line = L"cmd.exe /D /V:OFF /C update.bat";

    HANDLE inherited[] = {handles.input, handles.output};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                            sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.input;
    startup.StartupInfo.hStdOutput = handles.output;
    startup.StartupInfo.hStdError = handles.output;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    bool ok = listed && CreateProcessW(processor.c_str(), line.data(), nullptr, nullptr, TRUE,
                                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(),
                                       &startup.StartupInfo, &started);
    DeleteProcThreadAttributeList(attributes);
    if (!ok)
        return false;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

}  // namespace

HANDLE update_swap_start(const std::wstring& program, const std::wstring& replacement, const std::wstring& folder)
{
    std::optional<std::string> program_name = in_console_code_page(program);
    std::optional<std::string> replacement_name = in_console_code_page(replacement);
    if (!program_name || !replacement_name)
        return nullptr;
    std::optional<std::string> script = update_swap_script({*program_name, *replacement_name});
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'\\')
        base += L'\\';
    if (!script || !write_file(base + L"update.bat", *script))
        return nullptr;
    script_handles handles;
    bool started = handles.open(base + L"update.log") && start_command_processor(base, handles);
    handles.close_child_ends();
    if (!started) {
        if (handles.writer)
            CloseHandle(handles.writer);
        return nullptr;
    }
    return handles.writer;
}
