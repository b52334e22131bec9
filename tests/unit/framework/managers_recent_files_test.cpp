/*
 * Checks the list of recently opened files: adding, storing in a profile, filtering what is read
 * back and building menu text. Add puts a path at the front and drops the oldest beyond the limit,
 * Save writes the entries as File1, File2 and so on, and Load rebuilds the list from them, leaving
 * out unusable ones. The fixture installs an in-memory registry first, so no real settings are
 * touched.
 */
#include "framework/recent_files.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/config/registry.h"

namespace {

struct RecentFiles : ::testing::Test {
    std::unique_ptr<registry_ops> memory = registry_memory_new();
    FwProfile profile{"halvorn", "Tolvane"};
    void SetUp() override { registry_install(memory.get()); }
    void TearDown() override { registry_install(nullptr); }
};

TEST_F(RecentFiles, NewestFirstAtMostFourAndKeptInTheProfile)
{
    FwRecentFileList list(4);
    for (const char* path : {"C:\\a.vrd", "C:\\b.vrd", "C:\\c.vrd", "C:\\d.vrd", "C:\\e.vrd"})
        ASSERT_TRUE(list.Add(path));
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"C:\\e.vrd", "C:\\d.vrd", "C:\\c.vrd", "C:\\b.vrd"}));
    // Opening a listed file again moves it up rather than listing it twice.
    list.Add("c:\\C.VRD");
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"c:\\C.VRD", "C:\\e.vrd", "C:\\d.vrd", "C:\\b.vrd"}));
    list.Save(profile);
    EXPECT_EQ(profile.GetString("Recent File List", "File1", ""), "c:\\C.VRD");
    EXPECT_EQ(profile.GetString("Recent File List", "File4", ""), "C:\\b.vrd");

    FwRecentFileList again(4);
    again.Load(profile);
    EXPECT_EQ(again.entries(), list.entries());

    again.Remove(0);
    // Position 9 is past the end and changes nothing, so only the first entry goes.
    again.Remove(9);
    again.Save(profile);
    FwRecentFileList third(4);
    third.Load(profile);
    EXPECT_EQ(third.entries(), (std::vector<std::string>{"C:\\e.vrd", "C:\\d.vrd", "C:\\b.vrd"}));
}

TEST_F(RecentFiles, StoredEntriesThatAreNoPathsAreDropped)
{
    registry_key_holder key(registry().open(nullptr, "Software\\halvorn\\Tolvane\\Recent File List", true));
    ASSERT_TRUE(key);
    uint32_t number = 7;
    registry().set(key.get(), "File1", REGISTRY_TYPE_DWORD, &number, sizeof number);  // wrong type
    profile.WriteString("Recent File List", "File2", "C:\\one.vrd");
    profile.WriteString("Recent File List", "File3", "C:\\line\nbreak.vrd");
    profile.WriteString("Recent File List", "File4", "C:\\ONE.vrd");               // a repeat
    profile.WriteString("Recent File List", "File5", "C:\\fifth.vrd");             // beyond the list
    FwRecentFileList list(4);
    list.Load(profile);
    // Unusable values do not end the reading: File1 and File3 are skipped and File2 still becomes
    // the first entry.
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"C:\\one.vrd"}));

    // 260 characters is one too many, as the MAX_PATH of Windows, also 260, counts the ending
    // null. The explicit length 6 keeps the embedded null in the string, which would otherwise end
    // before it.
    const std::string cases[] = {"", std::string(260, 'a'), "C:\\tab\there", std::string("C:\\\x7f"),
                                 std::string("C:\\a\0b", 6), "C:\\esc\x1b[2J"};
    for (const std::string& bad : cases) {
        EXPECT_FALSE(FwRecentFileList::Plausible(bad)) << bad;
        EXPECT_FALSE(list.Add(bad));
    }
    EXPECT_TRUE(FwRecentFileList::Plausible(std::string(259, 'a')));
    EXPECT_TRUE(FwRecentFileList::Plausible("\\\\server\\share\\h\xc3\xa9.vrd"));
    EXPECT_EQ(list.entries().size(), 1u);
}

TEST(RecentFileMenuText, NumberedShortenedAndWithAmpersandsShown)
{
    EXPECT_EQ(FwRecentFileList::MenuText(0, "C:\\s\\host.vrd"), "&1 C:\\s\\host.vrd");
    EXPECT_EQ(FwRecentFileList::MenuText(3, "C:\\R&D\\a&b.vrd"), "&4 C:\\R&&D\\a&&b.vrd");
    std::string deep = "C:\\" + std::string(80, 'x') + "\\sessions\\host.vrd";
    EXPECT_EQ(FwRecentFileList::MenuText(1, deep), "&2 C:\\...\\host.vrd");
    std::string long_name = "C:\\" + std::string(100, 'n') + ".vrd";
    std::string text = FwRecentFileList::MenuText(0, long_name);
    // Three characters for the number and its space, and 60 for the path. The 107-character path
    // has no folder to drop, so its end is kept.
    EXPECT_EQ(text.size(), 3u + 60u);
    EXPECT_EQ(text.substr(text.size() - 8), "nnnn.vrd");
}

}  // namespace
