// What the tree pane of saved sessions and scripts shows and offers, without
// windows: the items of the tree built from the two name lists, the pop-up
// menu each kind of item gets, and the command lines its commands start.
#pragma once

#include <string>
#include <vector>

#include "foundation/config/registry_store.h"

enum class file_view_item_kind { root, sessions_folder, session, scripts_folder, script };

struct file_view_item {
    std::string text;
    file_view_item_kind kind;
    int image;   // 0 folders, 1 names
    int parent;  // index of the parent item, -1 for the root
    bool bold;
};

// The whole tree in insertion order (each parent before its children): the
// root, "Saved Sessions" with the saved sessions, "Scripts" with the
// scripts. Entry 0 of each list ("Default Settings") is never shown.
std::vector<file_view_item> file_view_tree_items(const saved_name_list& sessions, const saved_name_list& scripts);

// The pop-up menu resource of an item, 0 for none. Chosen by what the item
// is, so a script or session whose name is a folder's text gets its own menu.
unsigned file_view_menu_for(file_view_item_kind kind);

// The command line that opens a saved session ('@') or its settings ('#');
// the name is cut to what the document's command-line field takes.
std::string file_view_session_line(char prefix, const std::string& name);
