/*
 * Checks how accelerator keys are named, judged assignable, edited and stored. The name and
 * assignability tests call free functions on flag and key pairs, while the table tests run an
 * FwKeyTableSet over a profile backed by an in-memory registry. A table starts from the resource
 * entries, changes go to the profile as they are made, and a second set built over the same
 * profile stands in for a restart.
 */
#include "framework/keyboard_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/config/registry.h"

namespace {

const uint8_t CTRL = FW_KEY_VIRTKEY | FW_KEY_CONTROL;
const uint8_t CTRL_SHIFT = FW_KEY_VIRTKEY | FW_KEY_CONTROL | FW_KEY_SHIFT;

TEST(KeyNames, ModifiersThenTheKey)
{
    // Function keys count from 0x70, so 0x75 is F6 and 0x87 is F24, and keypad digits count from
    // 0x60. A virtual key without a name falls back to its hexadecimal code, as 0xE7 does. With no
    // virtual-key flag the value is a character, and an unprintable one is shown by number.
    const struct {
        uint8_t virt;
        uint16_t key;
        const char* name;
    } cases[] = {
        {CTRL_SHIFT, 'N', "Ctrl+Shift+N"},
        {FW_KEY_VIRTKEY | FW_KEY_ALT, 0x08, "Alt+Backspace"},
        {FW_KEY_VIRTKEY, 0x75, "F6"},
        {FW_KEY_VIRTKEY | FW_KEY_SHIFT, 0x75, "Shift+F6"},
        {FW_KEY_VIRTKEY | FW_KEY_SHIFT, 0x2E, "Shift+Delete"},
        {CTRL, 0x2D, "Ctrl+Insert"},
        {CTRL, '7', "Ctrl+7"},
        {FW_KEY_VIRTKEY, 0x87, "F24"},
        {FW_KEY_VIRTKEY, 0x63, "Num 3"},
        {CTRL, 0xBA, "Ctrl+;"},
        {FW_KEY_VIRTKEY, 0xE7, "Key E7"},
        {0, 'a', "a"},
        {0, 0x07, "#7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw_key_text(c.virt, c.key), c.name) << c.name;
}

TEST(KeyNames, MenuTextTakesTheCurrentKeyAfterItsTab)
{
    EXPECT_EQ(fw_menu_text_with_key("&New\tCtrl+N", "Ctrl+Shift+N"), "&New\tCtrl+Shift+N");
    EXPECT_EQ(fw_menu_text_with_key("&Close", "F4"), "&Close\tF4");
    EXPECT_EQ(fw_menu_text_with_key("&New\tCtrl+N", ""), "&New");
    EXPECT_EQ(fw_menu_text_with_key("&Close", ""), "&Close");
}

TEST(KeyNames, OnlyRealKeysWithModifierFlagsAreAssignable)
{
    EXPECT_TRUE(fw_key_assignable(CTRL, 'N'));
    EXPECT_TRUE(fw_key_assignable(FW_KEY_VIRTKEY, 0x70));
    EXPECT_FALSE(fw_key_assignable(FW_KEY_CONTROL, 'N'));      // a character entry
    EXPECT_FALSE(fw_key_assignable(CTRL | 0x80, 'N'));         // a flag tables do not have
    EXPECT_FALSE(fw_key_assignable(FW_KEY_VIRTKEY, 0x10));     // Shift itself
    EXPECT_FALSE(fw_key_assignable(FW_KEY_VIRTKEY, 0xA3));     // right Ctrl
    EXPECT_FALSE(fw_key_assignable(FW_KEY_VIRTKEY, 0x01));     // a mouse button
    // Virtual-key codes run from 1 to 254, so these miss the range at both ends.
    EXPECT_FALSE(fw_key_assignable(FW_KEY_VIRTKEY, 0));
    EXPECT_FALSE(fw_key_assignable(FW_KEY_VIRTKEY, 0xFF));
    EXPECT_FALSE(fw_key_assignable(FW_KEY_VIRTKEY, 0x1234));
}

struct KeyTables : ::testing::Test {
    // The fixture owns the store and only lends it to registry_install, so TearDown takes it out
    // again before this pointer is destroyed.
    std::unique_ptr<registry_ops> memory = registry_memory_new();
    FwProfile profile{"halvorn", "Tolvane"};
    std::vector<fw_key_entry> resource{{CTRL, 'N', 57600}, {CTRL, 'O', 57601}, {FW_KEY_VIRTKEY, 0x75, 57680}};
    // 57680 is not known here although the resource binds F6 to it, which lets the tests see that
    // a resource's own command is accepted when a stored table is read.
    static bool known(unsigned command) { return command == 57600 || command == 57601 || command == 32791; }

    void SetUp() override { registry_install(memory.get()); }
    void TearDown() override { registry_install(nullptr); }

    void Store(const std::string& text)
    {
        ASSERT_TRUE(profile.WriteString("Workspace\\Keyboard", "Table128", text));
    }
    std::vector<fw_key_entry> Reloaded()
    {
        FwKeyTableSet set(&profile, known);
        set.AddTable(128, resource);
        return set.Entries(128);
    }
};

TEST_F(KeyTables, AssignmentReplacesTheKeyAndSurvivesARestartUntilReset)
{
    FwKeyTableSet set(&profile, known);
    set.AddTable(128, resource);
    ASSERT_TRUE(set.Assign(128, {CTRL, 'N', 32791}));
    // Ctrl+N went to 32791 in the step before, so this adds an entry and makes Ctrl+Shift+N the
    // only key of 57600: three entries become four.
    ASSERT_TRUE(set.Assign(128, {CTRL_SHIFT, 'N', 57600}));
    EXPECT_EQ(set.FirstKey(128, 57600)->virt, CTRL_SHIFT);
    EXPECT_EQ(set.FirstKey(128, 32791)->key, 'N');

    std::vector<fw_key_entry> after = Reloaded();
    EXPECT_EQ(after, set.Entries(128));
    EXPECT_EQ(after.size(), 4u);  // Ctrl+N now runs 32791 only

    ASSERT_TRUE(set.Remove(128, FW_KEY_VIRTKEY, 0x75));
    EXPECT_FALSE(set.Remove(128, FW_KEY_VIRTKEY, 0x75));
    EXPECT_EQ(set.FirstKey(128, 57680), nullptr);

    set.ResetAll();
    EXPECT_EQ(set.Entries(128), resource);
    EXPECT_EQ(Reloaded(), resource);
}

TEST_F(KeyTables, RefusesWhatATableCannotHold)
{
    FwKeyTableSet set(&profile, known);
    set.AddTable(128, resource);
    EXPECT_FALSE(set.Assign(130, {CTRL, 'K', 57600}));          // no such table
    EXPECT_FALSE(set.Assign(128, {FW_KEY_VIRTKEY, 0x11, 57600}));  // Ctrl alone
    EXPECT_FALSE(set.Assign(128, {CTRL, 'K', 0}));
    EXPECT_FALSE(set.Assign(128, {CTRL, 'K', 0xFF00}));
    EXPECT_EQ(set.Entries(128), resource);
    // Eight modifier sets times 36 digits and letters give 288 different keys, more than the
    // limit, so Assign starts to refuse partway and the sum counts the successes. The shift by 2
    // turns 2 into 8, the Control flag.
    size_t assigned = 0;
    for (uint8_t mods = 0; mods < 8; mods++)
        for (uint16_t key = 0x30; key <= 0x5A; key++)
            if (key <= 0x39 || key >= 0x41)
                assigned += set.Assign(128, {uint8_t(FW_KEY_VIRTKEY | mods << 2), key, 57601});
    // Ctrl+N and Ctrl+O were replaced in place before the table was full.
    EXPECT_EQ(assigned, FW_KEY_TABLE_LIMIT - resource.size() + 2);
    EXPECT_EQ(set.Entries(128).size(), FW_KEY_TABLE_LIMIT);
    EXPECT_FALSE(set.Assign(128, {FW_KEY_VIRTKEY, 0x2D, 57601}));
}

TEST_F(KeyTables, StoredTablesAreReadBackBounded)
{
    const fw_key_entry ctrl_k{CTRL, 'K', 57600};
    // Each entry is flags:key:command in decimal, so 9:75:57600 is Ctrl+K. A text without the v1
    // mark falls back to the resource, while a marked one replaces it even when no entry is left.
    // Bad entries are skipped singly: 9:75:99 does not claim Ctrl+K, so the next entry still gets
    // it, but of two good ones the first wins. 4294967297 is 2^32 + 1 and would become 1 if cut to
    // 32 bits.
    const struct {
        const char* stored;
        std::vector<fw_key_entry> expected;
    } cases[] = {
        {"", resource},                                     // not changed
        {"garbage", resource},                              // not a stored table
        {"v2 9:75:57600", resource},                        // a later form we do not know
        {"v1", {}},                                         // every key removed
        {"v1 9:75:57600", {ctrl_k}},
        {"v1   9:75:57600  ", {ctrl_k}},
        {"v1 9:75:99 9:75:57600", {ctrl_k}},                // unknown command
        {"v1 9:75:0 9:75:65280", {}},                       // no command, window-list range
        {"v1 9:17:57600 9:255:57600 9:0:57600", {}},        // Ctrl alone, out of range, none
        {"v1 8:75:57600 137:75:57600", {}},                 // no virtual key; a stray flag
        {"v1 9:75:57600 9:75:57601", {ctrl_k}},             // the same key twice
        {"v1 9:75 9::57600 :: x 9:75:57600:1 -9:75:57600 9:75:5760x", {}},
        {"v1 999999999999999999999:75:57600 9:99999999:57600 9:75:4294967297", {}},
        {"v1 0009:00075:057600", {ctrl_k}},
        {"v1 9:75:57680", {{CTRL, 'K', 57680}}},            // the resource's own command
    };
    for (const auto& c : cases) {
        Store(c.stored);
        EXPECT_EQ(Reloaded(), c.expected) << c.stored;
    }
}

TEST_F(KeyTables, TooManyStoredEntriesAreCutAtTheLimit)
{
    std::vector<fw_key_entry> many;
    for (uint8_t mods = 0; mods < 8; mods++)
        for (uint16_t key = 0x30; key <= 0x5A; key++)
            if (key <= 0x39 || key >= 0x41)
                many.push_back({uint8_t(FW_KEY_VIRTKEY | mods << 2), key, 57601});
    ASSERT_GT(many.size(), FW_KEY_TABLE_LIMIT);
    std::vector<fw_key_entry> read;
    ASSERT_TRUE(FwKeyTableSet::Parse(FwKeyTableSet::Format(many), known, &read));
    ASSERT_EQ(read.size(), FW_KEY_TABLE_LIMIT);
    // The list read back is the shorter one, so this compares its entries in order and shows that
    // the tail is what gets cut.
    EXPECT_TRUE(std::equal(read.begin(), read.end(), many.begin()));
}

}  // namespace
