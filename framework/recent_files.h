// The recent-file list: the last documents opened, newest first, kept in
// the profile ("Recent File List", "File1" ...) and shown in the File menu.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/profile.h"

class FwFrameExtension;

class FwRecentFileList {
public:
    explicit FwRecentFileList(size_t capacity);

    // Replaces the list with the stored entries; entries that are not
    // plausible paths, and repeats, are dropped.
    void Load(const FwProfile& profile);
    void Save(const FwProfile& profile) const;
    // Puts `path` first (moving it when already listed); false when it is
    // not a plausible path.
    bool Add(const std::string& path);
    void Remove(size_t index);

    size_t capacity() const { return capacity_; }
    const std::vector<std::string>& entries() const { return entries_; }

    // A path the list may hold: not empty, shorter than the system's path
    // limit, and without control characters.
    static bool Plausible(const std::string& path);
    // "&1 C:\Sessions\host.vrd", long paths shortened in the middle and
    // ampersands doubled so that they show.
    static std::string MenuText(size_t index, const std::string& path);

private:
    size_t capacity_;
    std::vector<std::string> entries_;
};

// The first command of the list's menu items; the list uses as many after it
// as it holds entries.
constexpr unsigned FW_ID_FILE_MRU_FIRST = 57616;

// The File menu's part of the list (Windows only): the items 57616... show
// the entries, or one greyed item while the list is empty, each time the
// menu opens; choosing one calls `open` with its path.
std::unique_ptr<FwFrameExtension> fw_recent_file_menu_create(FwRecentFileList& list,
                                                             std::function<void(const std::string& path)> open);
