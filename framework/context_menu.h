// The context-menu manager: pop-up menus of the program's resources
// registered under names ("Edit", "Explorer"), opened at a point with their
// items enabled and checked through the owner's command chain; the chosen
// command goes to the owner.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class FwWnd;

class FwContextMenuManager {
public:
    // Registers pop-up menu resource `menu_id` (its first pop-up is shown)
    // under `name`; false when the program has no such menu.
    bool AddMenu(const std::string& name, unsigned menu_id);
    bool IsRegistered(unsigned menu_id) const;
    // The menus registered under `name`, in the order they were added.
    std::vector<unsigned> MenusOf(const std::string& name) const;

    // Opens the menu at `screen_point` for `owner`; returns the chosen
    // command after sending it to the owner, 0 when nothing was chosen or the
    // menu is not registered.
    unsigned ShowPopupMenu(unsigned menu_id, POINT screen_point, FwWnd* owner);

private:
    struct Entry {
        std::string name;
        unsigned menu_id;
    };
    std::vector<Entry> menus_;
};

// The application's one manager.
FwContextMenuManager& fw_context_menus();
