/*
 * Visits the command items of a menu and rewrites each one's enabled, checked and radio look from
 * the answer of a command target. walk does the filtering and the recursion, so a visitor receives
 * only real commands. Each comes with the menu that directly owns it, because positions count
 * within that menu and not from the root.
 */
#include "framework/menu_items.h"

#include "framework/framework.h"

namespace {

// Deeper nesting than any menu of ours; a loop in a menu ends here.
const int MENU_DEPTH_LIMIT = 8;

void walk(HMENU menu, bool into_popups, int depth,
          const std::function<void(HMENU, int, unsigned)>& visit)
{
    // The root has depth 0, so menus down to depth 8 are visited.
    if (menu == nullptr || depth > MENU_DEPTH_LIMIT)
        return;
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; i++) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE;
        // An item that cannot be read is skipped like a separator.
        if (!GetMenuItemInfoA(menu, UINT(i), TRUE, &info) || (info.fType & MFT_SEPARATOR))
            continue;
        if (info.hSubMenu) {
            if (into_popups)
                walk(info.hSubMenu, true, depth + 1, visit);
            continue;
        }
        visit(menu, i, info.wID);
    }
}

}  // namespace

void fw_menu_for_each_command(HMENU menu, bool into_popups,
                              const std::function<void(HMENU menu, int position, unsigned command)>& visit)
{
    walk(menu, into_popups, 0, visit);
}

void fw_menu_update_items(HMENU menu, FwCommandTarget& target, bool into_popups)
{
    fw_menu_for_each_command(menu, into_popups, [&](HMENU owner, int position, unsigned command) {
        if (command >= FW_ID_FIRST_MDI_CHILD)
            return;
        FwCmdUI ui;
        ui.id = command;
        target.RouteUpdate(ui);
        // Setting MIIM_FTYPE replaces the whole type, so the present one is read first and only
        // its radio bit is changed.
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE;
        GetMenuItemInfoA(owner, UINT(position), TRUE, &info);
        MENUITEMINFOA update{};
        update.cbSize = sizeof update;
        update.fMask = MIIM_STATE | MIIM_FTYPE;
        update.fType = (info.fType & ~UINT(MFT_RADIOCHECK)) | (ui.radio ? MFT_RADIOCHECK : 0);
        update.fState = (ui.enabled ? MFS_ENABLED : MFS_GRAYED) | (ui.checked ? MFS_CHECKED : MFS_UNCHECKED);
        SetMenuItemInfoA(owner, UINT(position), TRUE, &update);
    });
}
