// The recent-file list's items in the frame's menus.
#include "framework/recent_files.h"

#include <windows.h>

#include "framework/command_target.h"
#include "framework/frame_extension.h"

namespace {

// Choosing an item runs the handlers bound in the constructor, while UpdateMenu rebuilds the items
// from the list. The list is held by reference and must outlive this object.
class RecentFileMenu : public FwFrameExtension, public FwCommandTarget {
public:
    RecentFileMenu(FwRecentFileList& list, std::function<void(const std::string&)> open)
        : list_(list), open_(std::move(open))
    {
        // This bound is inclusive: capacity 4 binds 57616 to 57619. Capacity 0 still binds the
        // first id, whose handler then finds no entry.
        unsigned last = FW_ID_FILE_MRU_FIRST + unsigned(list.capacity() ? list.capacity() - 1 : 0);
        OnCommandRange(FW_ID_FILE_MRU_FIRST, last, [this](unsigned id) {
            size_t index = id - FW_ID_FILE_MRU_FIRST;
            if (index >= list_.entries().size() || !open_)
                return;
            // Opening puts the entry first and so changes the list.
            std::string path = list_.entries()[index];
            open_(path);
        });
        OnUpdateRange(FW_ID_FILE_MRU_FIRST, last, [this](FwCmdUI& ui) {
            ui.enabled = ui.id - FW_ID_FILE_MRU_FIRST < list_.entries().size();
        });
    }

    void UpdateMenu(HMENU menu) override
    {
        // Here the bound is exclusive, one past the last id.
        unsigned last = FW_ID_FILE_MRU_FIRST + unsigned(list_.capacity());
        int position = -1;
        // Going from the last item to the first keeps deletions from shifting the items still to
        // be visited, and leaves position at the topmost deleted one, where the new items go in.
        for (int i = GetMenuItemCount(menu) - 1; i >= 0; i--) {
            UINT id = GetMenuItemID(menu, i);
            if (id < FW_ID_FILE_MRU_FIRST || id >= last)
                continue;
            if (id == FW_ID_FILE_MRU_FIRST)
                RememberPlaceholder(menu, i);
            DeleteMenu(menu, UINT(i), MF_BYPOSITION);
            position = i;
        }
        if (position < 0)
            return;
        const auto& entries = list_.entries();
        // The greyed item carries the first id, so the next opening finds the place again.
        if (entries.empty()) {
            InsertMenuA(menu, UINT(position), MF_BYPOSITION | MF_STRING | MF_GRAYED, FW_ID_FILE_MRU_FIRST,
                        placeholder_.c_str());
            return;
        }
        for (size_t i = 0; i < entries.size(); i++) {
            std::string text = FwRecentFileList::MenuText(i, entries[i]);
            InsertMenuA(menu, UINT(position) + UINT(i), MF_BYPOSITION | MF_STRING | MF_ENABLED,
                        FW_ID_FILE_MRU_FIRST + i, text.c_str());
        }
    }

private:
    FwRecentFileList& list_;
    std::function<void(const std::string&)> open_;
    std::string placeholder_ = "Recent File";

    // The resource's text of the item stands while the list is empty.
    void RememberPlaceholder(HMENU menu, int position)
    {
        char text[128] = "";
        GetMenuStringA(menu, UINT(position), text, sizeof text, MF_BYPOSITION);
        // A text that starts with "&1 " is the first entry's label from an earlier opening, so it
        // must not become the placeholder.
        if (text[0] != '\0' && std::string(text).compare(0, 3, "&1 ") != 0)
            placeholder_ = text;
    }
};

}  // namespace

std::unique_ptr<FwFrameExtension> fw_recent_file_menu_create(FwRecentFileList& list,
                                                             std::function<void(const std::string& path)> open)
{
    return std::make_unique<RecentFileMenu>(list, std::move(open));
}
