// The session commands' decisions that need no window: which action a
// command code selects, the saved-session and special-command numbers, what
// a settings change needs redone, the new process's command line and the
// configuration record handed to a duplicated session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/config/config.h"
#include "session/sizing.h"

enum class session_command {
    none, event_log, new_session, duplicate, saved_session, restart, settings, clear_scrollback, reset, help,
    about, copy_all, full_screen, paste, mouse_menu, key_menu,
};

// The action of a WM_COMMAND / WM_SYSCOMMAND code (its low four bits cleared).
session_command session_command_of(uint32_t code);

// Entry of the saved-session list that a submenu code (in lParam of
// SESSION_CMD_SAVED_SESSION) names, or -1 when it names none of `count`.
int32_t session_saved_index(uintptr_t code, int32_t count);
// Entry of the specials list a code IDM_SPECIAL_MIN-IDM_SPECIAL_MAX names, or -1.
int32_t session_special_index(uint32_t code, int32_t count);

// One argument quoted so that the C runtime's splitting gives it back whole.
std::string command_line_quote(const std::string& argument);

// What a changed configuration needs: the terminal resized, and the
// re-layout (new fonts when the fonts or sizes changed).
bool settings_need_terminal_resize(const session_config& before, const session_config& after, bool zoomed);
relayout_mode settings_relayout_mode(const session_config& before, const session_config& after);

// The configuration of Duplicate Session travels in a block of this size:
// a header that names the record's size and layout version, then the record.
size_t duplicate_block_size();
void duplicate_pack(const session_config& config, void* block);
// Copies the record out of a block of `size` bytes when the header matches;
// the block is wiped in both cases (it may hold the saved password).
// Pointers of the copy are cleared: they belonged to the parent; its values
// are held to the bounds of a loaded session.
bool duplicate_unpack(void* block, size_t size, session_config* config);
