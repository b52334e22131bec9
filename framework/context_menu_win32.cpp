/*
 * Keeps a list of menu resources by name and shows one on request. The resource is loaded afresh
 * for each showing, its items are updated through the owner, and the choice is sent back to the
 * owner as WM_COMMAND.
 */
#include "framework/context_menu.h"

#include "framework/framework.h"
#include "framework/menu_items.h"


bool FwContextMenuManager::AddMenu(const std::string& name, unsigned menu_id)
{
    HMENU menu = LoadMenuA(fw_app()->m_hInstance, MAKEINTRESOURCEA(menu_id));
    if (menu == nullptr)
        return false;
    // Loaded only to prove that the resource exists.
    DestroyMenu(menu);
    // Each menu id is listed once: adding it again under another name returns true but keeps the
    // first name.
    if (!IsRegistered(menu_id))
        menus_.push_back({name, menu_id});
    return true;
}

bool FwContextMenuManager::IsRegistered(unsigned menu_id) const
{
    for (const Entry& entry : menus_)
        if (entry.menu_id == menu_id)
            return true;
    return false;
}

std::vector<unsigned> FwContextMenuManager::MenusOf(const std::string& name) const
{
    std::vector<unsigned> ids;
    for (const Entry& entry : menus_)
        if (entry.name == name)
            ids.push_back(entry.menu_id);
    return ids;
}

unsigned FwContextMenuManager::ShowPopupMenu(unsigned menu_id, POINT screen_point, FwWnd* owner)
{
    if (owner == nullptr || owner->m_hWnd == nullptr || !IsRegistered(menu_id))
        return 0;
    HMENU menu = LoadMenuA(fw_app()->m_hInstance, MAKEINTRESOURCEA(menu_id));
    if (menu == nullptr)
        return 0;
    unsigned chosen = 0;
    if (HMENU popup = GetSubMenu(menu, 0)) {
        fw_menu_update_items(popup, *owner, true);
        // The owner's window runs the command after the menu has closed, so
        // that what it opens is not under the menu's own loop.
        chosen = unsigned(TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                         screen_point.x, screen_point.y, 0, owner->m_hWnd, nullptr));
    }
    // Destroying the menu frees its pop-up too.
    DestroyMenu(menu);
    // SendMessageA returns only after the command has run, which may have closed the owner's
    // window, so owner is not used afterwards. Zero means the menu was dismissed or could not be
    // shown.
    if (chosen != 0)
        SendMessageA(owner->m_hWnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return chosen;
}

FwContextMenuManager& fw_context_menus()
{
    static FwContextMenuManager manager;
    return manager;
}
