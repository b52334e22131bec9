/*
 * Checks the item list built from session and script names, the menu tied to each item kind, the
 * reading and writing of script files, and the name cut from a path. The tree tests wrap plain
 * vectors as name lists and compare the flat result, where a parent is an index into that same
 * result. The file tests work on disk, in a directory made before each test and removed after it.
 */
#include "app/file_view_tree.h"
#include "app/script_file.h"
#include "tests/unit/test_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

// The returned list borrows the vector's storage, so the vector must outlive it and stay unchanged
// meanwhile. A second call on the same vector would insert the leading entry again.
saved_name_list make_list(std::vector<const char*>& names)
{
    // This comes before size() and data() are read, since inserting can move the storage. The
    // entry never shows in the tree: two sessions make a list of three but only two rows.
    names.insert(names.begin(), "Default Settings");
    return saved_name_list{int32_t(names.size()), names.data(), nullptr};
}

TEST(FileViewTree, EmptyListsShowOnlyTheFolders)
{
    std::vector<const char*> none1, none2;
    auto items = file_view_tree_items(make_list(none1), make_list(none2));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "Root");
    EXPECT_TRUE(items[0].bold);
    EXPECT_EQ(items[1].text, "Saved Sessions");
    EXPECT_EQ(items[2].text, "Scripts");
    EXPECT_EQ(items[2].parent, 0);
}

TEST(FileViewTree, NamesGoUnderTheirFolderAndMenusFollowTheKindNotTheText)
{
    std::vector<const char*> sessions{"Scripts", "web"};
    std::vector<const char*> scripts{"Saved Sessions", "login.vbs"};
    auto items = file_view_tree_items(make_list(sessions), make_list(scripts));
    ASSERT_EQ(items.size(), 7u);
    struct row {
        const char* text;
        file_view_item_kind kind;
        int parent;
        unsigned menu;
    };
    // Parents shift with the sessions: two of them take rows 2 and 3, so the scripts folder lands
    // at 4 and its scripts name 4 as parent.
    const row expected[] = {
        {"Root", file_view_item_kind::root, -1, 0},
        {"Saved Sessions", file_view_item_kind::sessions_folder, 0, 317},
        {"Scripts", file_view_item_kind::session, 1, 174},
        {"web", file_view_item_kind::session, 1, 174},
        {"Scripts", file_view_item_kind::scripts_folder, 0, 318},
        {"Saved Sessions", file_view_item_kind::script, 4, 315},
        {"login.vbs", file_view_item_kind::script, 4, 315},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].text, expected[i].text) << i;
        EXPECT_EQ(items[i].kind, expected[i].kind) << i;
        EXPECT_EQ(items[i].parent, expected[i].parent) << i;
        EXPECT_EQ(file_view_menu_for(items[i].kind), expected[i].menu) << i;
        EXPECT_EQ(items[i].image, i == 0 || i == 1 || i == 4 ? 0 : 1) << i;
    }
}

TEST(FileViewTree, SessionLinesAreCutToTheDocumentField)
{
    EXPECT_EQ(file_view_session_line('@', "web"), "@web");
    // One prefix character plus 498 leaves 499 in all; the other 102 are dropped.
    EXPECT_EQ(file_view_session_line('#', std::string(600, 'x')), "#" + std::string(498, 'x'));
}

class ScriptFile : public ::testing::Test {
protected:
    std::filesystem::path dir = test_temp_dir() /
                                ("tolvane-script-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(ScriptFile, RoundTripsBytesExactly)
{
    // Lone line feeds and bytes above 0x7F would not survive newline translation or a character
    // set conversion.
    std::string text = "Dim a\r\nMyObject.HelpAbout\r\n' caf\xE9 \x80\x81\xFF\r\nlone\nline\r\n";
    std::string path = (dir / "s.vbs").string();
    ASSERT_TRUE(write_script_text(path, text));
    std::string back;
    ASSERT_TRUE(read_script_text(path, &back));
    EXPECT_EQ(back, text);
    ASSERT_TRUE(write_script_text(path, "x"));
    ASSERT_TRUE(read_script_text(path, &back));
    EXPECT_EQ(back, "x");  // truncated, not overlaid
}

TEST_F(ScriptFile, FailuresAreReported)
{
    // Starts filled, so the check below proves that a failed read clears the output.
    std::string back = "stale";
    EXPECT_FALSE(read_script_text((dir / "none.vbs").string(), &back));
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(write_script_text((dir / "no" / "such" / "x.vbs").string(), "x"));
    std::string big = (dir / "big.vbs").string();
    // The limit binds reading only: one byte over it is written, then refused whole.
    ASSERT_TRUE(write_script_text(big, std::string(SCRIPT_FILE_MAX + 1, 'a')));
    EXPECT_FALSE(read_script_text(big, &back));
    EXPECT_TRUE(back.empty());
}

TEST(ScriptName, IsThePartAfterTheLastBackslash)
{
    EXPECT_EQ(script_name_from_path("C:\\a\\b\\run me.vbs"), "run me.vbs");
    EXPECT_EQ(script_name_from_path("plain.vbs"), "plain.vbs");
    EXPECT_EQ(script_name_from_path("C:\\a\\"), "");
}

}  // namespace
