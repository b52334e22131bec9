/*
 * Checks that profile values are kept as typed registry values under the application's key, and
 * that a missing or unusable value gives the caller's default. The fixture puts an in-memory
 * registry in place before each test and takes it out afterwards.
 */
#include "framework/profile.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/config/registry.h"

namespace {

struct Profile : ::testing::Test {
    std::unique_ptr<registry_ops> memory = registry_memory_new();
    void SetUp() override { registry_install(memory.get()); }
    void TearDown() override { registry_install(nullptr); }
};

TEST_F(Profile, IntegersAndTextsRoundTripUnderTheApplicationKey)
{
    FwProfile profile("halvorn", "Tolvane");
    EXPECT_EQ(profile.GetInt("Settings", "ApplicationLook", 210), 210);
    ASSERT_TRUE(profile.WriteInt("Settings", "ApplicationLook", 215));
    EXPECT_EQ(profile.GetInt("Settings", "ApplicationLook", 210), 215);
    // A second profile object sees the value, so it lives in the registry and not in the object.
    EXPECT_EQ(FwProfile("halvorn", "Tolvane").GetInt("Settings", "ApplicationLook", 0), 215);
    ASSERT_TRUE(profile.WriteInt("Settings", "Negative", -5));
    // A registry DWORD is unsigned, so the sign has to come back on reading.
    EXPECT_EQ(profile.GetInt("Settings", "Negative", 0), -5);

    ASSERT_TRUE(profile.WriteString("Settings", "HelpSite", "https://help.example"));
    EXPECT_EQ(profile.GetString("Settings", "HelpSite", "none"), "https://help.example");
    registry_key_holder key(registry().open(nullptr, "Software\\halvorn\\Tolvane\\Settings", false));
    EXPECT_TRUE(key);
}

TEST_F(Profile, ValuesOfTheWrongTypeOrSizeGiveTheDefault)
{
    registry_key_holder key(registry().open(nullptr, "Software\\halvorn\\Tolvane\\Settings", true));
    ASSERT_TRUE(key);
    // The length 4 counts the ending null. The type decides, so text that looks like a number is
    // not converted.
    registry().set(key.get(), "ApplicationLook", REGISTRY_TYPE_SZ, "215", 4);
    uint16_t short_value = 7;
    // A DWORD has four bytes; two make the value unusable.
    registry().set(key.get(), "Short", REGISTRY_TYPE_DWORD, &short_value, sizeof short_value);
    uint32_t number = 3;
    registry().set(key.get(), "Text", REGISTRY_TYPE_DWORD, &number, sizeof number);
    FwProfile profile("halvorn", "Tolvane");
    EXPECT_EQ(profile.GetInt("Settings", "ApplicationLook", 210), 210);
    EXPECT_EQ(profile.GetInt("Settings", "Short", 1), 1);
    EXPECT_EQ(profile.GetString("Settings", "Text", "fallback"), "fallback");
}

TEST_F(Profile, WithoutARegistryKeyNothingIsStored)
{
    // A default profile has no key, so writing reports failure and reading still gives the
    // default.
    FwProfile profile;
    EXPECT_FALSE(profile.WriteInt("Settings", "ApplicationLook", 215));
    EXPECT_EQ(profile.GetInt("Settings", "ApplicationLook", 210), 210);
}

}  // namespace
