// The taskbar jump list of recent sessions and the sibling tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t JUMPLIST_MAX_SESSIONS = 30;

std::string jumplist_session_description(const std::string& name);
// "Run" and the tool's name up to its first ".".
std::string jumplist_tool_title(const std::string& tool_file);
// The names of a REG_MULTI_SZ recent list, most recent first.
std::vector<std::string> jumplist_split_list(const char* multi);

// Which recent sessions get a link: in order, at most min(slots, 30), leaving
// out those whose link cannot be made and those the user removed (matched by
// description; they use no slot).
std::vector<std::string> jumplist_pick_sessions(const std::vector<std::string>& recent, int32_t slots,
                                                const std::vector<std::string>& removed_descriptions,
                                                bool (*session_exists)(const std::string& name));

// One link of the jump list: what the shell starts and how it shows it.
struct jumplist_link {
    std::string path, arguments, description, title;
};

// What the program hands to the shell at each rebuild.
struct jumplist_contents {
    std::vector<jumplist_link> sessions;  // the "Recent Sessions" category
    std::vector<jumplist_link> tasks;
};

// The shell's destination list. `rebuild` opens a new list, fills it with
// what `contents` gives for the slots the shell offers and the descriptions
// of the links the user removed, and commits it; `clear` deletes the list.
struct jumplist_shell {
    void (*rebuild)(jumplist_contents (*contents)(int32_t slots, const std::vector<std::string>& removed));
    void (*clear)();
};
// Null: the shell's own list. Tests record what would reach it instead.
void jumplist_install_shell(const jumplist_shell* shell);

// The thread's entry points (installed as the registry store's hooks).
void jumplist_add_session(const char* name);
void jumplist_remove_session(const char* name);
void jumplist_clear();
void jumplist_rebuild();
void jumplist_install();
