// Reading another process's tree control from outside: a buffer in that
// process for the messages that carry pointers, an item's text, and every
// item with its path.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

// A 4096-byte block inside the process that owns a window. Windows does not translate pointers in
// tree control messages between processes, so the structures they point to must lie in the tree's
// own memory.
class remote_buffer {
public:
    // If the process cannot be opened or the allocation fails, memory_ stays null. Callers must
    // test ok() before they use the block.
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
    // The address is meaningful only in the other process: pass it in messages, do not dereference
    // it here.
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

// The rectangle of the item's text, in the tree's client coordinates.
inline RECT remote_tree_item_rect(HWND tree, HTREEITEM item)
{
    RECT rect{};
    remote_buffer remote(tree);
    if (!remote.ok())
        return rect;
    // TVM_GETITEMRECT reads the item handle from the start of the same RECT it then fills; TRUE
    // asks for the text's rectangle only.
    remote.write(0, &item, sizeof item);
    SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(remote.at(0)));
    remote.read(0, &rect, sizeof rect);
    return rect;
}

inline std::string remote_tree_text(HWND tree, HTREEITEM item)
{
    remote_buffer remote(tree);
    if (!remote.ok())
        return "";
    TVITEMA info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    // The block is split in two: the structure at offset 0, the text from 1024 to 2047. The
    // structure holds pointers, so both processes need the same pointer size.
    info.pszText = remote.at(1024);
    info.cchTextMax = 1024;
    remote.write(0, &info, sizeof info);
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(remote.at(0)));
    // The one byte beyond the 1024 read stays zero and ends the text even when the tree filled its
    // buffer.
    char text[1025] = {};
    remote.read(1024, text, 1024);
    return text;
}

struct remote_tree_entry {
    HTREEITEM item;
    std::string path;  // the texts from the root down, joined by "/"
};

// Appends first, its later siblings and all their descendants, each parent before its children.
// Start with the root item and an empty parent: a child "b" of root "a" gets the path "a/b".
inline void remote_tree_collect(HWND tree, HTREEITEM first, const std::string& parent,
                                std::vector<remote_tree_entry>& out)
{
    for (HTREEITEM item = first; item; item = TreeView_GetNextSibling(tree, item)) {
        std::string path = parent.empty() ? remote_tree_text(tree, item) : parent + "/" + remote_tree_text(tree, item);
        out.push_back({item, path});
        remote_tree_collect(tree, TreeView_GetChild(tree, item), path, out);
    }
}
