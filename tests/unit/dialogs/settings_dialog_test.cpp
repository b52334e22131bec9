/*
 * Checks how the panels of a layout become the entries of the settings tree. Each entry carries
 * its path, a depth and the text to show, and a panel may come only after its parent. The first
 * test reads the tree of the real dialog, the second a layout made to break that order.
 */
#include <gtest/gtest.h>

#include "dialogs/settings_dialog.h"
#include "foundation/fatal.h"
#include "tests/unit/dialogs/dialogs_fixture.h"

namespace {

class settings_dialog_tree_test : public dialogs_test {};

// The result points into the vector passed in, so it is valid only as long as that vector is
// unchanged. Null means no entry has the path.
const settings_tree_entry* entry_of(const std::vector<settings_tree_entry>& entries, const char* path)
{
    for (const settings_tree_entry& e : entries)
        if (std::strcmp(e.path, path) == 0)
            return &e;
    return nullptr;
}

TEST_F(settings_dialog_tree_test, panels_appear_once_each_under_their_parent)
{
    open_windows(BEFORE_CONNECTING);
    std::vector<settings_tree_entry> entries = settings_tree_entries(layout_);
    ASSERT_FALSE(entries.empty());
    EXPECT_STREQ(entries[0].path, "Session");
    EXPECT_EQ(entries[0].depth, 0);
    struct expected {
        const char* path;
        int32_t depth;
        const char* text;
    } cases[] = {
        {"Session/Logging", 1, "Logging"},
        {"Connection", 0, "Connection"},
        {"Connection/SSH", 1, "SSH"},
        {"Connection/SSH/Kex", 2, "Kex"},
        {"Connection/SSH/X11", 2, "X11"},
        {"Connection/Serial", 1, "Serial"},
        {"Window/Colours", 1, "Colours"},
    };
    // The depth is the number of slashes and the text is the part after the last one:
    // "Connection/SSH/Kex" has depth 2 and shows "Kex".
    for (const expected& e : cases) {
        const settings_tree_entry* found = entry_of(entries, e.path);
        ASSERT_NE(found, nullptr) << e.path;
        EXPECT_EQ(found->depth, e.depth) << e.path;
        EXPECT_EQ(found->text, e.text) << e.path;
    }
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t k = i + 1; k < entries.size(); ++k)
            EXPECT_STRNE(entries[i].path, entries[k].path);
}

TEST(settings_dialog_tree, a_panel_before_its_parent_is_a_programming_error)
{
    dialog_layout* layout = dialog_layout_new();
    // "Window" itself is never added, so this panel has no parent to hang under.
    dialog_layout_get_group(layout, "Window/Colours", "g", nullptr);
    EXPECT_THROW(settings_tree_entries(layout), session_fatal);
    dialog_layout_free(layout);
}

}  // namespace
