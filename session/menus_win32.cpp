/*
 * Builds and updates the items that the window's system menu and the context menu share. Both
 * menus hang the same submenu handles, so one refill of the saved sessions serves both, while a
 * replaced specials popup has to be detached from both before it is destroyed. The codes of saved
 * sessions and special commands are list positions scaled by SESSION_CMD_STEP, and a chosen code
 * is turned back into an index of the list kept in the shared state, so a list and its items must
 * be renewed together. session_menus_build has to run first, as the other functions work on what
 * it made.
 */
#include "session/menus_win32.h"

#include <algorithm>
#include <string>

#include "foundation/backend.h"
#include "foundation/help_seam.h"
#include "foundation/misc.h"
#include "network/net.h"
#include "session/commands.h"
#include "session/engine_win32.h"
#include "session/session_exchange.h"
#include "session/window_win32.h"

namespace {

// The most saved sessions the submenu lists.
constexpr int32_t SAVED_SESSIONS_SHOWN = 1024;

// The position of the first item that `matches`, or -1.
template <class Match>
int menu_position(HMENU menu, Match matches)
{
    // For an invalid menu handle the count is -1, so the loop does not run and the result is -1 as
    // well.
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; i++) {
        if (matches(i))
            return i;
    }
    return -1;
}

int menu_position_of(HMENU menu, UINT id)
{
    return menu_position(menu, [&](int i) { return GetMenuItemID(menu, i) == id; });
}

// A submenu item is found by its handle, because GetMenuItemID gives no usable id for an item that
// opens a submenu.
int menu_position_of_submenu(HMENU menu, HMENU submenu)
{
    return menu_position(menu, [&](int i) { return GetSubMenu(menu, i) == submenu; });
}

void fill_saved_sessions_menu()
{
    session_menus_state& m = session_menus();
    HMENU menu = m.saved_sessions_menu;
    // Removing at position 0 moves the rest up, so the loop empties the menu; the handle itself
    // stays valid for both menus that hang it.
    while (GetMenuItemCount(menu) > 0)
        DeleteMenu(menu, 0, MF_BYPOSITION);
    // Entry 0 of the list is skipped, hence the + 1 on the limit. With a count of 3, names[1] gets
    // SESSION_CMD_SAVED_FIRST and names[2] gets one SESSION_CMD_STEP more; a count of 1 leaves
    // only the greyed placeholder.
    int32_t shown = std::min<int32_t>(m.saved_sessions.count, SAVED_SESSIONS_SHOWN + 1);
    for (int32_t i = 1; i < shown; i++)
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_SAVED_FIRST + SESSION_CMD_STEP * (i - 1), m.saved_sessions.names[i]);
    if (m.saved_sessions.count <= 1)
        AppendMenuA(menu, MF_GRAYED, SESSION_CMD_SAVED_FIRST, "(No sessions)");
}

void append_session_items(HMENU menu, HMENU saved_sessions)
{
    const std::string about = std::string("&About ") + appname;
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_ENABLED, SESSION_CMD_EVENT_LOG, "&Event Log");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_ENABLED, SESSION_CMD_NEW, "Ne&w Session...");
    AppendMenuA(menu, MF_ENABLED, SESSION_CMD_DUPLICATE, "&Duplicate Session");
    AppendMenuA(menu, MF_POPUP | MF_ENABLED, reinterpret_cast<UINT_PTR>(saved_sessions), "Sa&ved Sessions");
    AppendMenuA(menu, MF_ENABLED, SESSION_CMD_SETTINGS, "Chan&ge Settings...");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_ENABLED, SESSION_CMD_COPY_ALL, "C&opy All to Clipboard");
    AppendMenuA(menu, MF_ENABLED, SESSION_CMD_CLEAR_SCROLLBACK, "C&lear Scrollback");
    AppendMenuA(menu, MF_ENABLED, SESSION_CMD_RESET, "Rese&t Terminal");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    // This is only the state at build time; session_menus_enable_full_screen changes it
    // afterwards.
    AppendMenuA(menu, session_core().config.LockSize == RESIZE_DISABLED ? MF_GRAYED : MF_ENABLED, SESSION_CMD_FULL_SCREEN,
                "&Full Screen");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    if (help_available())
        AppendMenuA(menu, MF_ENABLED, SESSION_CMD_HELP, "&Help");
    AppendMenuA(menu, MF_ENABLED, SESSION_CMD_ABOUT, about.c_str());
}

// The popup of the back end's special commands (null when it has none) and
// how many entries its list has.
HMENU make_specials_menu(const special_menu_entry* specials, int* count)
{
    *count = 0;
    if (!specials)
        return nullptr;
    HMENU new_menu = CreatePopupMenu();
    HMENU current = new_menu, parent = nullptr;
    int nesting = 1;
    // The list has no length of its own: the loop runs until the end mark of the outermost level.
    // For command, submenu, command, end, end, the nesting goes 1, 2, 1, 0 and the count becomes
    // 4.
    for (int i = 0; nesting > 0; i++) {
        ENGINE_ASSERT("WINDOW", IDM_SPECIAL_MIN + SESSION_CMD_STEP * i < IDM_SPECIAL_MAX);
        const special_menu_entry& entry = specials[i];
        // The code comes from the position in the whole list, separators and end marks included,
        // so that session_special_command can index the list with it directly.
        UINT code = UINT(IDM_SPECIAL_MIN + SESSION_CMD_STEP * i);
        switch (entry.code) {
        case SPECIAL_MENU_SEPARATOR:
            AppendMenuA(current, MF_SEPARATOR, 0, nullptr);
            break;
        case SPECIAL_MENU_SUBMENU: {
            // One level of submenus is the limit, since only one parent is remembered.
            ENGINE_ASSERT("WINDOW", nesting < 2);
            HMENU sub = CreatePopupMenu();
            AppendMenuA(current, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), entry.label ? entry.label : "");
            parent = current;
            current = sub;
            nesting++;
            break;
        }
        case SPECIAL_MENU_END:
            nesting--;
            if (nesting == 1 && parent)
                current = parent;
            // The count leaves out the final end mark, but includes the marks that close submenus.
            if (nesting == 0)
                *count = i;
            break;
        default:
            AppendMenuA(current, MF_ENABLED, code, entry.label ? entry.label : "");
            break;
        }
    }
    return new_menu;
}

}  // namespace

void session_menus_build()
{
    session_menus_state& m = session_menus();
    HWND window = session_window().window;
    // With FALSE, GetSystemMenu returns the window's own copy of the system menu, which may be
    // modified.
    m.session_menus[0] = GetSystemMenu(window, FALSE);
    m.session_menus[1] = CreatePopupMenu();
    AppendMenuA(m.session_menus[1], MF_ENABLED, SESSION_CMD_PASTE, "&Paste");
    m.saved_sessions_menu = CreateMenu();
    build_session_list(&m.saved_sessions);
    fill_saved_sessions_menu();
    for (HMENU menu : m.session_menus) {
        if (menu)
            append_session_items(menu, m.saved_sessions_menu);
    }
}

void session_menus_free()
{
    session_menus_state& m = session_menus();
    // DestroyMenu also destroys the submenus still attached to the context menu. The system menu
    // is left alone, as it belongs to the window.
    if (m.session_menus[1])
        DestroyMenu(m.session_menus[1]);
    free_session_list(&m.saved_sessions);
}

void session_menus_offer_restart(bool offer)
{
    for (HMENU menu : session_menus().session_menus) {
        if (!menu)
            continue;
        // Any earlier item is deleted first, so that repeated offers do not add a second one, and
        // before the position is looked up, because the deletion can shift it.
        DeleteMenu(menu, SESSION_CMD_RESTART, MF_BYCOMMAND);
        if (offer) {
            int position = menu_position_of(menu, SESSION_CMD_DUPLICATE);
            InsertMenuA(menu, UINT(position), MF_BYPOSITION | MF_ENABLED, SESSION_CMD_RESTART, "&Restart Session");
        }
    }
}

bool session_menus_popup(HMENU menu)
{
    session_menus_state& m = session_menus();
    if (menu != m.saved_sessions_menu)
        return false;
    // The list and the items are renewed in one go; otherwise a code in the submenu could name a
    // different session than its text shows.
    build_session_list(&m.saved_sessions);
    fill_saved_sessions_menu();
    return true;
}

void session_specials_menu_rebuild()
{
    session_menus_state& m = session_menus();
    const session_connection_state& c = session_connection();
    const special_menu_entry* specials = c.backend ? c.backend->special_menu(c.backend_instance) : nullptr;
    int count = 0;
    HMENU new_menu = make_specials_menu(specials, &count);
    for (HMENU menu : m.session_menus) {
        if (!menu)
            continue;
        if (m.specials_menu) {
            int position = menu_position_of_submenu(menu, m.specials_menu);
            // RemoveMenu only detaches the popup. DeleteMenu would destroy it while the other menu
            // still uses it.
            if (position >= 0)
                RemoveMenu(menu, UINT(position), MF_BYPOSITION);
            DeleteMenu(menu, SESSION_CMD_SPECIAL_SEPARATOR, MF_BYCOMMAND);
        }
        if (new_menu) {
            // The popup takes Event Log's place and pushes it down by one, so the separator lands
            // between them: with Event Log at 8, the popup gets 8, the separator 9 and Event Log
            // 10.
            int position = menu_position_of(menu, SESSION_CMD_EVENT_LOG);
            InsertMenuA(menu, UINT(position), MF_BYPOSITION | MF_POPUP | MF_ENABLED,
                        reinterpret_cast<UINT_PTR>(new_menu), "S&pecial Command");
            InsertMenuA(menu, UINT(position + 1), MF_BYPOSITION | MF_SEPARATOR, SESSION_CMD_SPECIAL_SEPARATOR,
                        nullptr);
        }
    }
    if (m.specials_menu)
        DestroyMenu(m.specials_menu);
    // Popup, list and count change together, because a code is checked against the count before
    // the list is read. The list is kept as the back end's own pointer, not copied; without a back
    // end the three become null, null and 0.
    m.specials_menu = new_menu;
    m.specials = specials;
    m.specials_count = count;
}

void session_special_command(UINT code)
{
    const session_menus_state& m = session_menus();
    const session_connection_state& c = session_connection();
    int32_t i = session_special_index(code, m.specials_count);
    if (i >= 0 && c.backend && m.specials) {
        c.backend->special_command(c.backend_instance, m.specials[i].code);
        net_report_pending_errors();
    }
}

const char* session_menus_saved_session(uintptr_t code)
{
    const session_menus_state& m = session_menus();
    int32_t i = session_saved_index(code, m.saved_sessions.count);
    // Index 0 is refused because that entry is not offered in the submenu. The result points into
    // the stored list, so it should be used before the list is read again or freed.
    return i > 0 ? m.saved_sessions.names[i] : nullptr;
}

void session_menus_check_full_screen(bool on)
{
    for (HMENU menu : session_menus().session_menus)
        if (menu)
            CheckMenuItem(menu, SESSION_CMD_FULL_SCREEN, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void session_menus_enable_full_screen(bool enabled)
{
    for (HMENU menu : session_menus().session_menus)
        if (menu)
            EnableMenuItem(menu, SESSION_CMD_FULL_SCREEN, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

HMENU session_context_menu()
{
    return session_menus().session_menus[1];
}
