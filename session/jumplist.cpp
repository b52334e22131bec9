/*
 * Holds the parts of the jump list that need no shell: the link texts, the splitting of the recent
 * list and the choice of sessions. The description doubles as the key by which a removed link is
 * recognised, so the text shown and the text compared come from the same function.
 */
#include "session/jumplist.h"

#include <algorithm>
#include <cstring>

std::string jumplist_session_description(const std::string& name)
{
    return "Connect to Kevra session '" + name + "'";
}

std::string jumplist_tool_title(const std::string& tool_file)
{
    // "Kevragen.exe" gives "Run Kevragen"; without a dot, find returns npos and the whole name is
    // kept.
    return "Run " + tool_file.substr(0, tool_file.find('.'));
}

std::vector<std::string> jumplist_split_list(const char* multi)
{
    std::vector<std::string> names;
    if (!multi)
        return names;
    // An empty string ends the list: "a\0b\0\0" gives "a" and "b".
    while (*multi) {
        size_t n = std::strlen(multi);
        names.emplace_back(multi, n);
        multi += n + 1;
    }
    return names;
}

std::vector<std::string> jumplist_pick_sessions(const std::vector<std::string>& recent, int32_t slots,
                                                const std::vector<std::string>& removed,
                                                bool (*session_exists)(const std::string& name))
{
    std::vector<std::string> picked;
    // Clamped before the cast, as a negative count would turn into a huge size_t: 40 slots give
    // 30, -1 gives 0.
    const size_t limit = size_t(std::max(0, std::min(slots, JUMPLIST_MAX_SESSIONS)));
    for (const std::string& name : recent) {
        if (picked.size() >= limit)
            break;
        if (!session_exists(name))
            continue;
        const std::string description = jumplist_session_description(name).substr(0, 2047);
        if (std::find(removed.begin(), removed.end(), description) != removed.end())
            continue;
        picked.push_back(name);
    }
    return picked;
}
