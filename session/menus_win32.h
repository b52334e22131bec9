// The session menus: the window's system menu and the context menu carry
// the same session items, the saved sessions and, while the back end
// offers them, its special commands.
#pragma once

#include <windows.h>

#include <cstdint>

#include "foundation/config/registry_store.h"

struct special_menu_entry;

struct session_menus_state {
    // The system menu, then the context menu.
    HMENU session_menus[2] = {};
    HMENU saved_sessions_menu = nullptr;
    HMENU specials_menu = nullptr;
    const special_menu_entry* specials = nullptr;
    int specials_count = 0;
    saved_name_list saved_sessions{};
};
session_menus_state& session_menus();

void session_menus_build();
void session_menus_free();
// Restart Session is offered while no back end runs.
void session_menus_offer_restart(bool offer);
// WM_INITMENUPOPUP: the saved sessions are read again when their submenu
// opens; false for any other menu.
bool session_menus_popup(HMENU menu);
// The back end's special commands, after its list changed.
void session_specials_menu_rebuild();
// Runs the special command that menu code `code` names; nothing for a code
// that names none.
void session_special_command(UINT code);
// The saved session that a submenu code names, or null.
const char* session_menus_saved_session(uintptr_t code);
// Full Screen: checked while full screen, greyed while the size is locked.
void session_menus_check_full_screen(bool on);
void session_menus_enable_full_screen(bool enabled);
HMENU session_context_menu();
