/*
 * Checks the store that keeps sessions, host keys, the recent list, scripts, shell values and the
 * random seed file. The tests write through the store's functions or plant older and broken data
 * directly through registry(), then read it back through the store. Keys and lists that the store
 * hands out belong to the caller, who closes or frees them with the matching call. Sessions and
 * the recent list depend on each other: deleting a session takes its name off the list, and adding
 * a name drops others whose session is gone.
 */
#include "foundation/config/registry_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "config_fixture.h"
#include "foundation/misc.h"
#include "foundation/config/settings.h"
#include "foundation/config/store_platform.h"
#include "tests/unit/test_temp.h"

namespace {

class Store : public memory_registry_test {
protected:
    // Saves a session with just a host name. The assertion leaves only this helper when it fails,
    // not the test that called it. The null argument means that no error text is wanted.
    void make_session(const char* name)
    {
        registry_key key = store_session_open_write(name, nullptr);
        ASSERT_NE(key, nullptr);
        store_write_text(key, "HostName", "h");
        store_session_close_write(key);
    }
    // Walks the zero-ended strings until it meets the empty one that closes the list. The names
    // are copied before the block is freed, so the result does not point into it.
    std::vector<std::string> recent()
    {
        std::vector<std::string> names;
        char* list = store_recent_list();
        for (const char* p = list; *p; p += std::strlen(p) + 1)
            names.emplace_back(p);
        checked_free(list);
        return names;
    }
    std::vector<std::string> session_list()
    {
        saved_name_list list{};
        build_session_list(&list);
        // The names are copied first, because free_session_list releases them and sets the pointer
        // to null.
        std::vector<std::string> names(list.names, list.names + list.count);
        free_session_list(&list);
        EXPECT_EQ(list.names, nullptr);
        return names;
    }
};

TEST_F(Store, NameEscapeRoundTrips)
{
    struct row {
        const char* name;
        const char* escaped;
    };
    // Spaces, percent signs, wildcards, backslashes and bytes outside printable ASCII turn into a
    // percent sign and two hex digits. A dot is escaped only at the start of a name, so "a.b"
    // stays as it is.
    const row cases[] = {
        {"my host", "my%20host"},
        {".profile", "%2Eprofile"},
        {"a.b", "a.b"},
        {"100%*?\\", "100%25%2A%3F%5C"},
        {"caf\xE9\x7F\x01", "caf%E9%7F%01"},
    };
    for (const row& r : cases) {
        EXPECT_EQ(store_escape_name(r.name), r.escaped);
        char back[64];
        store_unescape_name(r.escaped, back, sizeof back);
        EXPECT_STREQ(back, r.name);
    }
    char small[4];
    // A result too long for the buffer is cut to leave room for the zero: three characters in four
    // bytes.
    store_unescape_name("abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc");
    // "%4" lacks its second hex digit, so it is no escape and is copied unchanged.
    store_unescape_name("x%4", small, sizeof small);
    EXPECT_STREQ(small, "x%4");
}

TEST_F(Store, SessionListIsSortedWithDefaultSettingsFirstAndOnce)
{
    // The default entry is listed even when no session has been saved.
    EXPECT_EQ(session_list(), (std::vector<std::string>{"Default Settings"}));
    for (const char* name : {"b", "a", "C", "Default Settings", ".x", "with space"})
        make_session(name);
    // The order goes by character code, so the dot comes before "C" and capitals before small
    // letters. "Default Settings" stands outside that order and is not repeated, although it was
    // saved as well.
    EXPECT_EQ(session_list(), (std::vector<std::string>{"Default Settings", ".x", "C", "a", "b", "with space"}));
    // The empty name and "Default Settings" are the same key.
    registry_key a = store_session_open_read("");
    registry_key b = store_session_open_read(default_session_name);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    store_session_close_read(a);
    store_session_close_read(b);
}

TEST_F(Store, OpenWriteReportsTheKeyItCouldNotCreate)
{
    // A registry in which no key can be opened or created. The other operations report failure or
    // nothing found, so no call can succeed by another route.
    class refusing : public registry_ops {
    public:
        registry_key open(registry_key, const char*, bool) override { return nullptr; }
        void close(registry_key) override {}
        registry_value query(registry_key, const char*, size_t) override { return {}; }
        bool set(registry_key, const char*, uint32_t, const void*, size_t) override { return false; }
        bool delete_value(registry_key, const char*) override { return false; }
        bool enum_subkey(registry_key, uint32_t, std::string*) override { return false; }
        bool delete_subkey(registry_key, const char*) override { return false; }
    } none;
    registry_install(&none);
    char* error = nullptr;
    EXPECT_EQ(store_session_open_write("x", &error), nullptr);
    ASSERT_NE(error, nullptr);
    // The message names the Sessions key and not "x", because the parent has to be created first
    // and that already fails.
    EXPECT_STREQ(error, "Unable to create registry key\nHKEY_CURRENT_USER\\Software\\Halvorn\\Fennick\\Sessions");
    checked_free(error);
    session_config c{};
    // Saving passes the failure on as an allocated text that the caller frees. Null would mean
    // success.
    error = session_config_save("x", &c);
    ASSERT_NE(error, nullptr);
    checked_free(error);
}

// The answers are 0 for a key that matches, 1 when none is stored under that name, and 2 when the
// stored one differs.
TEST_F(Store, HostKeyAnswers)
{
    EXPECT_EQ(store_host_key_check("my host", 22, "rsa2", "0x23,0xabc"), 1);  // no SshHostKeys key
    store_host_key_save("my host", 22, "rsa2", "0x23,0xabc");
    // Key type, port and escaped host together form the name. Another port is therefore an unknown
    // key, answer 1, and not a changed one, answer 2.
    EXPECT_EQ(store_host_key_value_name("my host", 22, "rsa2"), "rsa2@22:my%20host");
    EXPECT_EQ(store_host_key_check("my host", 22, "rsa2", "0x23,0xabc"), 0);
    EXPECT_EQ(store_host_key_check("my host", 22, "rsa2", "0x23,0xabd"), 2);
    EXPECT_EQ(store_host_key_check("my host", 22, "rsa2", "0x23,0xab"), 2);    // stored is longer
    EXPECT_EQ(store_host_key_check("my host", 22, "rsa2", "0x23,0xabcd"), 2);  // stored is shorter
    EXPECT_EQ(store_host_key_check("my host", 2222, "rsa2", "0x23,0xabc"), 1);
    EXPECT_EQ(store_host_key_check("other", 22, "rsa2", "0x23,0xabc"), 1);
}

TEST_F(Store, OlderRsaHostKeyIsConvertedWhenItMatches)
{
    store_host_key_save("seed", 1, "x", "y");  // creates SshHostKeys
    registry_key keys = registry().open(nullptr, STORE_HOST_KEYS, false);
    // exponent 0x23; modulus 0x1234abcd as words abcd, 1234.
    store_write_text(keys, "old%20host", "0023/abcd1234");
    registry().close(keys);
    // The offered modulus differs in its last digit. The second check gives the same answer, which
    // shows that a mismatch doesn't convert or replace anything.
    EXPECT_EQ(store_host_key_check("old host", 22, "rsa", "0x23,0x1234abce"), 2);
    EXPECT_EQ(store_host_key_check("old host", 22, "rsa", "0x23,0x1234abce"), 2);  // nothing stored
    EXPECT_EQ(store_host_key_check("old host", 22, "rsa", "0x23,0x1234abcd"), 0);
    keys = registry().open(nullptr, STORE_HOST_KEYS, false);
    char buffer[64];
    // The match has written the key under its new name and in the new form, with the leading zeros
    // of 0023 gone. Later checks can then find it without the older value.
    EXPECT_STREQ(store_read_text(keys, "rsa@22:old%20host", buffer, sizeof buffer), "0x23,0x1234abcd");
    registry().close(keys);
}

TEST_F(Store, RecentListKeepsOrderAndDropsDeletedSessions)
{
    for (const char* name : {"one", "two", "three"}) {
        make_session(name);
        ASSERT_EQ(store_recent_add(name), 0);
    }
    EXPECT_EQ(recent(), (std::vector<std::string>{"three", "two", "one"}));
    // Adding a name that is already listed moves it to the front and leaves no second copy.
    store_recent_add("one");
    EXPECT_EQ(recent(), (std::vector<std::string>{"one", "three", "two"}));
    store_session_delete("three");
    EXPECT_EQ(recent(), (std::vector<std::string>{"one", "two"}));
    // A session deleted behind the store's back drops out at the next update.
    registry_key sessions = registry().open(nullptr, STORE_SESSIONS, false);
    // Deleting the key directly leaves the list untouched, so "two" is still in it until the next
    // add looks for each session.
    registry().delete_subkey(sessions, "two");
    registry().close(sessions);
    store_recent_add("one");
    EXPECT_EQ(recent(), (std::vector<std::string>{"one"}));
}

TEST_F(Store, RecentListOfTheWrongTypeStartsAgain)
{
    make_session("s");
    registry_key key = registry().open(nullptr, STORE_JUMPLIST, true);
    // A plain string stands where a list of strings is expected. Adding a name treats it as an
    // empty list and replaces it.
    store_write_text(key, "Recent sessions", "not a list");
    registry().close(key);
    EXPECT_EQ(store_recent_add("s"), 0);
    EXPECT_EQ(recent(), (std::vector<std::string>{"s"}));
    key = registry().open(nullptr, STORE_JUMPLIST, true);
    // Two bytes with neither the zero that ends a string nor the one that ends the list. Reading
    // must stay within the stored length, and it gives an empty list.
    const char unterminated[] = {'a', 'b'};
    registry().set(key, "Recent sessions", REGISTRY_TYPE_MULTI_SZ, unterminated, 2);
    registry().close(key);
    EXPECT_EQ(recent(), (std::vector<std::string>{}));
}

TEST_F(Store, ScriptsAndShellValues)
{
    store_script_save("my script.vbs", "C:\\scripts\\my script.vbs");
    saved_name_list list{};
    build_script_list(&list);
    // Entry 0 is present even without scripts, so one saved script makes a count of 2 and is found
    // at index 1.
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.names[1], "my script.vbs");
    store_script_delete("my script.vbs");
    build_script_list(&list);
    EXPECT_EQ(list.count, 1);
    free_script_list(&list);

    // A value never written comes back as an allocated empty string and not as null, so it has to
    // be freed like any other.
    char* never = store_shell_value_read("shell3");
    EXPECT_STREQ(never, "");
    checked_free(never);
    store_shell_value_write("shell3", "1700000000");
    char* value = store_shell_value_read("shell3");
    EXPECT_STREQ(value, "1700000000");
    checked_free(value);
    // A text of 40 characters is more than the reader accepts. It is then dropped whole and not
    // cut short.
    store_shell_value_write("long", std::string(40, 'x').c_str());
    value = store_shell_value_read("long");
    EXPECT_STREQ(value, "");
    checked_free(value);
}

TEST_F(Store, ScriptNamesUseOneKeyFormForSaveLookupAndDelete)
{
    // These names hold characters that are escaped in key names. If saving, looking up and
    // deleting did not form the key alike, a script would be saved but not found, or would stay
    // behind after its delete.
    const char* const names[] = {"plain.vbs", "my script.vbs", "100%.vbs", "a*b?.vbs", "dir\\x.vbs"};
    auto listed = [] {
        saved_name_list list{};
        build_script_list(&list);
        // Starts at index 1 to leave out the fixed first entry, so the size is the number of
        // scripts alone.
        std::vector<std::string> out(list.names + 1, list.names + list.count);
        free_script_list(&list);
        return out;
    };
    for (const char* name : names)
        store_script_save(name, (std::string("C:\\s\\") + name).c_str());
    EXPECT_EQ(listed().size(), std::size(names));
    for (const char* name : names) {
        std::string path;
        ASSERT_TRUE(store_script_path(name, &path)) << name;
        EXPECT_EQ(path, std::string("C:\\s\\") + name);
    }
    // Asking for a script that is not there creates nothing.
    std::string path;
    EXPECT_FALSE(store_script_path("missing.vbs", &path));
    EXPECT_EQ(listed().size(), std::size(names));
    for (const char* name : names)
        store_script_delete(name);
    EXPECT_TRUE(listed().empty());
    for (const char* name : names)
        EXPECT_FALSE(store_script_path(name, &path)) << name;
}

TEST_F(Store, SeedFileGoesToTheFirstUsableFolderAndRemoveAllClearsEverything)
{
    namespace fs = std::filesystem;
    fs::path base = test_temp_dir() / ("tv-seed-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(base / "local");
    fs::create_directories(base / "roaming");
    // The first folder does not exist, so the seed must go to the second one, although the third
    // could be used too.
    store_seed_folders_set({(base / "missing" / "deeper").string(), (base / "local").string(),
                            (base / "roaming").string()});
    // The name is joined with a backslash on every platform. Elsewhere than on Windows that is an
    // ordinary character, so the file lies in base under the name "local\KEVRA.RND".
    std::string local = (base / "local").string() + "\\KEVRA.RND";
#ifdef _WIN32
    // The Win32 store asks the system for its folders; use the root value.
    registry_key root = registry().open(nullptr, STORE_ROOT, true);
    store_write_text(root, "RandSeedFile", local.c_str());
    registry().close(root);
#endif
    seed_file_write("0123456789", 10);
    ASSERT_TRUE(fs::exists(local));
    seed_file_write("abcdefghij", 10);  // replaces the old seed whole
    EXPECT_FALSE(fs::exists(local + ".new"));
#ifndef _WIN32
    // Only the user may read the seed.
    EXPECT_EQ(fs::status(local).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    std::string read;
    // The callback appends what it is given, so the result is right whether the seed arrives in
    // one piece or in several. The string travels as the context pointer, because the lambda
    // captures nothing.
    seed_file_read([](void* context, const void* data, size_t length) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), length);
    }, &read);
    EXPECT_EQ(read, "abcdefghij");

    make_session("s");
    store_host_key_save("h", 22, "rsa2", "k");
    // A neighbour under the same parent, made so that the parent is not empty when the store's own
    // tree goes.
    registry_key other = registry().open(nullptr, "Software\\Halvorn\\Other", true);
    registry().close(other);
    store_remove_all();
    EXPECT_FALSE(fs::exists(local));
    // Opening without permission to create returns null when the key is gone, so this shows that
    // the whole root was removed.
    EXPECT_EQ(registry().open(nullptr, STORE_ROOT, false), nullptr);
    registry_key maker = registry().open(nullptr, "Software\\Halvorn", false);
    EXPECT_NE(maker, nullptr);  // kept: it still has another subkey
    registry().close(maker);
    fs::remove_all(base);
}

// Two session threads saving and deleting sessions while the recent list is
// updated never lose a session that still exists from the list.
TEST_F(Store, ConcurrentSavesAndRecentUpdatesStayConsistent)
{
    auto config = new_config();
    session_config_defaults(config.get());
    std::strcpy(config->HostName, "h");
    // Both threads read the same config and neither changes it. The prefixes keep their session
    // names apart, so what they share is the recent list and the keys above the sessions.
    auto worker = [&](const char* prefix) {
        for (int i = 0; i < 20; ++i) {
            // Four names are used in turn, so a deleted session comes back: a0 is deleted at i = 0
            // and saved again at i = 4.
            std::string name = std::string(prefix) + std::to_string(i % 4);
            EXPECT_EQ(session_config_save(name.c_str(), config.get()), nullptr);
            store_recent_add(name.c_str());
            if (i % 3 == 0)
                store_session_delete(name.c_str());
        }
    };
    std::thread a(worker, "a");
    std::thread b(worker, "b");
    a.join();
    b.join();
    // The check runs from the list to the sessions: once both threads have ended, each name still
    // listed must open as a session.
    for (const std::string& name : recent()) {
        registry_key key = store_session_open_read(name.c_str());
        EXPECT_NE(key, nullptr) << name;
        store_session_close_read(key);
    }
}

}  // namespace
