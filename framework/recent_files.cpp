/*
 * Keeps a list of paths, newest first, and carries it between the profile and the menu. Load and
 * Add admit a path only if Plausible accepts it and compare paths through same_path, so entries_
 * holds no repeats and stays within capacity_. Changes live in memory until the caller runs Save.
 */
#include "framework/recent_files.h"

#include <algorithm>

namespace {

const char recent_section[] = "Recent File List";
// The system's path limit, terminator included.
constexpr size_t PATH_LIMIT = 260;
// Longer names are shortened in the menu.
constexpr size_t MENU_NAME_LIMIT = 60;

bool same_path(const std::string& a, const std::string& b)
{
    // Paths on the system compare without regard to ASCII case.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::string entry_name(size_t index) { return "File" + std::to_string(index + 1); }

}  // namespace

// A capacity above 16 is cut to 16; with 0, Add refuses each path.
FwRecentFileList::FwRecentFileList(size_t capacity) : capacity_(std::min<size_t>(capacity, 16)) {}

bool FwRecentFileList::Plausible(const std::string& path)
{
    if (path.empty() || path.size() >= PATH_LIMIT)
        return false;
    // The cast matters: where char is signed, a byte above 0x7F is negative and would count as a
    // control character.
    return std::none_of(path.begin(), path.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

void FwRecentFileList::Load(const FwProfile& profile)
{
    entries_.clear();
    for (size_t i = 0; i < capacity_; i++) {
        std::string path = profile.GetString(recent_section, entry_name(i).c_str(), "");
        // A refused slot leaves no gap: with File1 empty and File2 valid, File2's path ends at
        // index 0.
        if (!Plausible(path))
            continue;
        bool listed = std::any_of(entries_.begin(), entries_.end(), [&](const std::string& e) { return same_path(e, path); });
        if (!listed)
            entries_.push_back(path);
    }
}

void FwRecentFileList::Save(const FwProfile& profile) const
{
    // Writes each slot up to the capacity, with empty text past the end of the list, so that paths
    // saved by a longer list do not return at the next Load.
    for (size_t i = 0; i < capacity_; i++)
        profile.WriteString(recent_section, entry_name(i).c_str(), i < entries_.size() ? entries_[i] : std::string());
}

bool FwRecentFileList::Add(const std::string& path)
{
    if (!Plausible(path) || capacity_ == 0)
        return false;
    // The old copy goes first, so a path added again moves to the front in its new spelling.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const std::string& e) { return same_path(e, path); }),
                   entries_.end());
    entries_.insert(entries_.begin(), path);
    if (entries_.size() > capacity_)
        entries_.resize(capacity_);
    return true;
}

void FwRecentFileList::Remove(size_t index)
{
    if (index < entries_.size())
        entries_.erase(entries_.begin() + std::ptrdiff_t(index));
}

std::string FwRecentFileList::MenuText(size_t index, const std::string& path)
{
    std::string name = path;
    if (name.size() > MENU_NAME_LIMIT) {
        // Keep the start of the path (its drive or server) and as much of
        // its end as fits, the file's name whole.
        size_t last = name.find_last_of("\\/");
        std::string file = last == std::string::npos ? name : name.substr(last + 1);
        size_t head = name.find_first_of("\\/", name.compare(0, 2, "\\\\") == 0 ? 2 : 0);
        std::string start = head == std::string::npos || head > 20 ? std::string() : name.substr(0, head + 1);
        if (file.size() + start.size() + 4 > MENU_NAME_LIMIT)
            name = "..." + file.substr(file.size() - (MENU_NAME_LIMIT - 3));
        else
            name = start + "...\\" + file;
    }
    std::string text = "&" + std::to_string(index + 1) + " ";
    for (char c : name) {
        if (c == '&')
            text += '&';
        text += c;
    }
    return text;
}
