// Stands for the program in the swap tests: notes in "started.txt" beside
// itself which file was started (its last byte, which the tests set), and
// ends.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    std::wstring own(path, length);
    char mark = '?';
    HANDLE self = CreateFileW(own.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (self != INVALID_HANDLE_VALUE) {
        DWORD got = 0;
        SetFilePointer(self, -1, nullptr, FILE_END);
        ReadFile(self, &mark, 1, &got, nullptr);
        CloseHandle(self);
    }
    std::wstring note = own.substr(0, own.find_last_of(L'\\') + 1) + L"started.txt";
    HANDLE out = CreateFileW(note.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(out, &mark, 1, &written, nullptr);
    CloseHandle(out);
    return 0;
}
