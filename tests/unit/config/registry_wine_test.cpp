// The store and the saved-session codec against the system registry (Wine's
// in the tests), with the real per-user protection of secrets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "config_fixture.h"
#include "foundation/config/cmdline.h"
#include "foundation/misc.h"
#include "foundation/config/registry_store.h"
#include "foundation/config/secret_protect.h"
#include "foundation/config/settings.h"

namespace {

// A name with a space, "%", "*" and a leading ".".
const char odd_name[] = ".odd name 100%*";

// The offset of the first byte that differs, or the record's size.
size_t first_difference(const session_config& a, const session_config& b)
{
    const unsigned char* x = reinterpret_cast<const unsigned char*>(&a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(&b);
    size_t i = 0;
    while (i < sizeof a && x[i] == y[i])
        ++i;
    return i;
}

class SystemRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_install(nullptr);
        cmdline_reset();
    }
    void TearDown() override { cmdline_reset(); }
};

TEST_F(SystemRegistry, SavedSessionReadsBackEqualUnderAnOddName)
{
    auto c = every_kind_of_field();
    // Loaded, a session is the one of the name it was loaded as.
    std::strcpy(c->SessionName, odd_name);
    char* error = session_config_save(odd_name, c.get());
    ASSERT_EQ(error, nullptr) << error;
    auto back = std::make_unique<session_config>();
    std::memset(back.get(), 0, sizeof *back);
    session_config_load(odd_name, back.get());
    EXPECT_EQ(first_difference(*c, *back), sizeof *c);
    EXPECT_STREQ(back->Password, "session pw,=\\");
    EXPECT_STREQ(back->ProxyPassword, "proxy pw");

    saved_name_list list{};
    build_session_list(&list);
    bool listed = false;
    for (int i = 0; i < list.count; ++i)
        listed = listed || std::strcmp(list.names[i], odd_name) == 0;
    free_session_list(&list);
    EXPECT_TRUE(listed);

    // The secrets are in the protected form, and it is the system's.
    registry_key key = store_session_open_read(odd_name);
    ASSERT_NE(key, nullptr);
    std::string stored(4096, '\0');
    ASSERT_NE(store_read_text(key, "encpw", &stored[0], stored.size()), nullptr);
    store_session_close_read(key);
    EXPECT_TRUE(secret_is_protected(stored.c_str()));
    EXPECT_EQ(stored.find("session pw"), std::string::npos);
    EXPECT_EQ(stored.find("54455354"), std::string::npos);  // not the native stand-in's tag
}

// Leaves a saved session behind for the shell check of value names and types.
TEST_F(SystemRegistry, WriteSessionForQuery)
{
    auto c = every_kind_of_field();
    ASSERT_EQ(session_config_save("reg query check", c.get()), nullptr);
    ASSERT_EQ(session_config_save(odd_name, c.get()), nullptr);
}

TEST_F(SystemRegistry, DeleteAndHostKeys)
{
    auto c = every_kind_of_field();
    ASSERT_EQ(session_config_save("to delete", c.get()), nullptr);
    EXPECT_EQ(store_recent_add("to delete"), 0);
    store_session_delete("to delete");
    EXPECT_EQ(store_session_open_read("to delete"), nullptr);
    char* recent = store_recent_list();
    for (const char* p = recent; *p; p += std::strlen(p) + 1)
        EXPECT_STRNE(p, "to delete");
    checked_free(recent);

    store_host_key_save("wine host", 2200, "rsa2", "0x10001,0xbeef");
    EXPECT_EQ(store_host_key_check("wine host", 2200, "rsa2", "0x10001,0xbeef"), 0);
    EXPECT_EQ(store_host_key_check("wine host", 2200, "rsa2", "0x10001,0xbeee"), 2);
    EXPECT_EQ(store_host_key_check("wine host", 2201, "rsa2", "0x10001,0xbeef"), 1);
}

TEST_F(SystemRegistry, ProtectionRoundTripsAndRefusesForeignText)
{
    std::string text = secret_protect_text("s3cret");
    ASSERT_TRUE(secret_is_protected(text.c_str()));
    char out[32];
    EXPECT_TRUE(secret_unprotect_text(text.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "s3cret");
    EXPECT_FALSE(secret_unprotect_text("DPAPI:0011", out, sizeof out));
    EXPECT_STREQ(out, "");
    char small[4];
    EXPECT_TRUE(secret_unprotect_text(text.c_str(), small, sizeof small));
    EXPECT_STREQ(small, "s3c");
}

}  // namespace
