/*
 * Builds the tree as a flat list in which an item names its parent by index, and maps kinds of
 * item to menus and names to command lines. It touches no windows; CFileView turns the list into
 * tree items in the same order.
 */
#include "app/file_view_tree.h"

#include "app/new_connection_line.h"

namespace {

void add_names(std::vector<file_view_item>& items, const saved_name_list& list, file_view_item_kind kind,
               int parent)
{
    // Starts at 1 to leave out entry 0; a list with a count of 0 or 1 adds nothing.
    for (int32_t i = 1; i < list.count; ++i)
        items.push_back({list.names[i], kind, 1, parent, false});
}

}  // namespace

std::vector<file_view_item> file_view_tree_items(const saved_name_list& sessions, const saved_name_list& scripts)
{
    std::vector<file_view_item> items;
    items.push_back({"Root", file_view_item_kind::root, 0, -1, true});
    items.push_back({"Saved Sessions", file_view_item_kind::sessions_folder, 0, 0, false});
    add_names(items, sessions, file_view_item_kind::session, 1);
    // The index depends on the sessions before it: with a session count of 3, two names take
    // indexes 2 and 3 and this folder gets 4.
    int scripts_folder = int(items.size());
    items.push_back({"Scripts", file_view_item_kind::scripts_folder, 0, 0, false});
    add_names(items, scripts, file_view_item_kind::script, scripts_folder);
    return items;
}

unsigned file_view_menu_for(file_view_item_kind kind)
{
    switch (kind) {
    case file_view_item_kind::session:
        return 174;
    case file_view_item_kind::sessions_folder:
        return 317;
    case file_view_item_kind::script:
        return 315;
    case file_view_item_kind::scripts_folder:
        return 318;
    case file_view_item_kind::root:
        break;
    }
    return 0;
}

std::string file_view_session_line(char prefix, const std::string& name)
{
    // A shorter name is kept whole, and the prefix is not counted in the limit.
    return prefix + name.substr(0, NEW_CONNECTION_LINE_LIMIT);
}
