// Reading another process's tree control from outside: a buffer in that
// process for the messages that carry pointers, and an item's text.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

class remote_buffer {
public:
    explicit remote_buffer(HWND window)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            memory_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    }
    ~remote_buffer()
    {
        if (memory_)
            VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
        if (process_)
            CloseHandle(process_);
    }
    bool ok() const { return memory_ != nullptr; }
    char* at(size_t offset) const { return memory_ + offset; }
    void write(size_t offset, const void* data, size_t size) const
    {
        WriteProcessMemory(process_, memory_ + offset, data, size, nullptr);
    }
    void read(size_t offset, void* data, size_t size) const
    {
        ReadProcessMemory(process_, memory_ + offset, data, size, nullptr);
    }

private:
    HANDLE process_ = nullptr;
    char* memory_ = nullptr;
};

inline std::string remote_tree_text(HWND tree, HTREEITEM item)
{
    remote_buffer remote(tree);
    if (!remote.ok())
        return "";
    TVITEMA info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    info.pszText = remote.at(1024);
    info.cchTextMax = 1024;
    remote.write(0, &info, sizeof info);
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(remote.at(0)));
    char text[1025] = {};
    remote.read(1024, text, 1024);
    return text;
}

