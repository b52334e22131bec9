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

// The thread's entry points (installed as the registry store's hooks).
void jumplist_add_session(const char* name);
void jumplist_remove_session(const char* name);
void jumplist_clear();
void jumplist_rebuild();
void jumplist_install();
