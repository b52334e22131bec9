/*
 * Turns start-up command lines into a request and a filled session config, then checks the steps
 * around a start: tidying the host name, choosing the title, explaining a saved session that
 * cannot be used, and saving one. The first character of the line selects a saved session, its
 * settings or an inherited handle; anything else is parsed as options and bare words. Tests that
 * load or save sessions install a registry held in memory and must uninstall it before it is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/config/cmdline.h"
#include "foundation/config/config.h"
#include "foundation/fatal.h"
#include "foundation/config/registry.h"
#include "foundation/config/registry_store.h"
#include "foundation/config/settings.h"
#include "session/startup.h"

namespace {

// Option parsing keeps state outside the config, so both are reset before each test. Within a test
// the config is shared: a second interpret call writes over what the first one left.
struct startup_fixture : ::testing::Test {
    session_config config{};
    void SetUp() override
    {
        cmdline_reset();
        session_config_defaults(&config);
    }
    startup_request interpret(const char* line) { return startup_interpret(line, &config); }
};

TEST_F(startup_fixture, FormsByFirstCharacter)
{
    // Blanks before the marker, after it and at the end are dropped, while those inside the name
    // stay, since session names may contain spaces. A marker alone gives an empty name and not an
    // error.
    startup_request saved = interpret("  @my session \t ");
    EXPECT_EQ(saved.form, startup_form::saved_session);
    EXPECT_EQ(saved.name, "my session");
    EXPECT_EQ(interpret("@  \tspaced ").name, "spaced");
    EXPECT_EQ(interpret("#  other").name, "other");
    EXPECT_EQ(interpret("@").name, "");
    startup_request settings = interpret("#other");
    EXPECT_EQ(settings.form, startup_form::settings_only);
    EXPECT_EQ(settings.name, "other");
    // The handle stays text at this stage. The launch is allowed although no host is known yet.
    startup_request inherited = interpret("&00000000000001A4");
    EXPECT_EQ(inherited.form, startup_form::inherited);
    EXPECT_EQ(inherited.handle_text, "00000000000001A4");
    EXPECT_TRUE(inherited.allow_launch);
}

TEST_F(startup_fixture, OptionsAndBareWords)
{
    // The first bare word is the host. The number after -P belongs to the option and is not
    // counted as a bare word.
    startup_request r = interpret("-raw -P 2222 host.example");
    EXPECT_EQ(r.form, startup_form::options);
    EXPECT_TRUE(r.got_host);
    EXPECT_TRUE(r.allow_launch);
    EXPECT_STREQ(config.HostName, "host.example");
    EXPECT_EQ(config.Protocol, PROTOCOL_RAW);
    EXPECT_EQ(config.PortNumber, 2222);
}

TEST_F(startup_fixture, LaterBareWordsSetThePort)
{
    // Once there is a host, each further bare word is taken as the port and the last one wins, so
    // 3000 replaces 2000.
    interpret("-telnet first 2000 3000");
    EXPECT_STREQ(config.HostName, "first");
    EXPECT_EQ(config.PortNumber, 3000);
}

TEST_F(startup_fixture, TelnetUrls)
{
    interpret("telnet://box.example:2323/");
    EXPECT_STREQ(config.HostName, "box.example");
    EXPECT_EQ(config.Protocol, PROTOCOL_TELNET);
    EXPECT_EQ(config.PortNumber, 2323);
    // The call before left port 2323 in the same config. A URL without a port has to overwrite it
    // with -1, or the old port would stick.
    interpret("telnet:plain");
    EXPECT_STREQ(config.HostName, "plain");
    EXPECT_EQ(config.PortNumber, -1);
}

TEST_F(startup_fixture, NothingToConnectTo)
{
    startup_request r = interpret("");
    EXPECT_FALSE(r.got_host);
    EXPECT_FALSE(r.allow_launch);
}

TEST_F(startup_fixture, CommandLineErrors)
{
    struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"-nosuchoption host", "unknown option \"-nosuchoption\""},
        {"host -P", "option \"-P\" requires an argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The case before ended in an exception in the middle of its line, so the parser's state
        // is cleared again.
        cmdline_reset();
        try {
            interpret(c.line);
            // Reached only when interpret returns normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const session_fatal& e) {
            EXPECT_EQ(e.kind(), fatal_kind::command_line);
            EXPECT_EQ(e.text(), c.text);
        }
    }
}

TEST_F(startup_fixture, SpecialActions)
{
    EXPECT_EQ(interpret("-cleanup").action, startup_action::cleanup);
    // This option begins with the whole of "-cleanup", so matching by prefix would choose the
    // wrong action.
    EXPECT_EQ(interpret("-cleanup-during-uninstall").action, startup_action::cleanup_uninstall);
    EXPECT_EQ(interpret("-pgpfp").action, startup_action::show_fingerprints);
}

TEST_F(startup_fixture, HostNameTidying)
{
    // The last @ ends the user name, so "a@b@host" gives user "a@b". A single colon starts a port,
    // which is cut off, but several mean an IPv6 address that stays whole. Blanks go wherever they
    // stand.
    struct {
        const char* host;
        const char* want_host;
        const char* want_user;
    } cases[] = {
        {"  user@host.example:2222", "host.example", "user"},
        {"a@b@host", "host", "a@b"},
        {"fe80::1", "fe80::1", ""},
        {"ho st\t.example", "host.example", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        session_config_defaults(&config);
        // Emptied so that an empty want_user means that tidying set no name, whatever the defaults
        // put here.
        config.UserName[0] = '\0';
        std::strcpy(config.HostName, c.host);
        startup_tidy_host_name(&config);
        EXPECT_STREQ(config.HostName, c.want_host);
        EXPECT_STREQ(config.UserName, c.want_user);
    }
    // A user part of 100 characters or more is dropped but keeps UserName.
    std::strcpy(config.UserName, "kept");
    // One hundred characters is the shortest user part that is dropped. The host behind the @ is
    // still used.
    std::string host = std::string(100, 'u') + "@h";
    std::strcpy(config.HostName, host.c_str());
    startup_tidy_host_name(&config);
    EXPECT_STREQ(config.HostName, "h");
    EXPECT_STREQ(config.UserName, "kept");
}

TEST_F(startup_fixture, ConnectedTitle)
{
    // An empty title setting gives the host and the program's name; any other title is used as it
    // is, without the host.
    config.WinTitle[0] = '\0';
    EXPECT_EQ(startup_connected_title(&config, "10.1.2.3", "Fennick"), "10.1.2.3 - Fennick");
    std::strcpy(config.WinTitle, "Mine");
    EXPECT_EQ(startup_connected_title(&config, "10.1.2.3", "Fennick"), "Mine");
}

// A saved session that gives nothing to connect to says why: it is missing,
// or its host is too long to be kept; one that simply has no host leaves the
// explaining to the settings dialog.
TEST_F(startup_fixture, SavedSessionProblemsSayWhatIsWrong)
{
    std::unique_ptr<registry_ops> memory = registry_memory_new();
    // Only a plain pointer is installed while the unique_ptr stays the owner, so
    // registry_install(nullptr) at the end has to run before memory goes out of scope.
    registry_install(memory.get());
    registry_key key = store_session_open_write("long host", nullptr);
    // 600 characters is beyond the 511 that a host name may have, so the stored value exists but
    // cannot be loaded whole.
    store_write_text(key, "HostName", std::string(600, 'h').c_str());
    store_session_close_write(key);
    key = store_session_open_write("no host", nullptr);
    store_write_text(key, "Protocol", "telnet");
    store_session_close_write(key);
    key = store_session_open_write("fine", nullptr);
    store_write_text(key, "HostName", "box");
    store_session_close_write(key);

    // The session is loaded first because the check looks at the config as well as the name. Each
    // load also replaces what the case before left there.
    auto problem = [&](const char* name) {
        session_config_load(name, &config);
        return startup_saved_session_problem(name, &config);
    };
    EXPECT_EQ(problem("absent"), "There is no saved session called \"absent\".");
    EXPECT_EQ(problem("long host"),
              "The saved session \"long host\" names a host longer than 511 characters, which cannot be used.");
    EXPECT_EQ(problem("no host"), "");
    EXPECT_EQ(problem("fine"), "");
    registry_install(nullptr);
}

// A saved "Protocol" that names no protocol loads as the default one; the
// start names the value it did not know (cut off when it is overlong, its
// control characters shown as "?").
TEST_F(startup_fixture, SavedSessionWithAnUnknownProtocolSaysWhichValue)
{
    std::unique_ptr<registry_ops> memory = registry_memory_new();
    registry_install(memory.get());
    struct row {
        const char* stored;  // null: no value
        const char* problem;
    };
    // The long name has 64 characters, one more than the 63 that are shown, so the message gives
    // its length instead of its text. An empty value, "default" and no value at all are no
    // problem.
    const row rows[] = {
        {"sshx", "The saved session \"s\" names the protocol \"sshx\", which this program does not know. "
                 "Choose its protocol in the settings."},
        {"ssh\x01", "The saved session \"s\" names the protocol \"ssh?\", which this program does not know. "
                    "Choose its protocol in the settings."},
        {"a-name-longer-than-any-protocol-name-could-ever-be-and-some-more",
         "The saved session \"s\" names the protocol of more than 63 characters, which this program does not "
         "know. Choose its protocol in the settings."},
        {"telnet", ""},
        {"default", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.stored ? r.stored : "(none)");
        // Without the delete, the row that stores no protocol would still find the value written
        // by the row before it.
        store_session_delete("s");
        registry_key key = store_session_open_write("s", nullptr);
        store_write_text(key, "HostName", "box");
        if (r.stored)
            store_write_text(key, "Protocol", r.stored);
        store_session_close_write(key);
        session_config_load("s", &config);
        EXPECT_EQ(startup_saved_session_protocol_problem("s"), r.problem);
    }
    // A session that does not exist is no protocol problem; startup_saved_session_problem reports
    // that case.
    EXPECT_EQ(startup_saved_session_protocol_problem("absent"), "");
    registry_install(nullptr);
}

// "-save" keeps the password handed to the start only when the user asked
// for it, protected, and never in "Default Settings".
TEST_F(startup_fixture, SavedSessionKeepsThePasswordOnlyWhenAsked)
{
    std::unique_ptr<registry_ops> memory = registry_memory_new();
    registry_install(memory.get());
    struct row {
        const char* name;
        bool save_password;
        const char* expected;
    };
    // The two spellings of the default session's name show that it is recognised regardless of
    // case, and that it keeps no password even when saving one was asked for.
    for (const row& r : {row{"kept", true, "s3cret"}, row{"not asked", false, ""},
                         row{"Default Settings", true, ""}, row{"default SETTINGS", true, ""}}) {
        SCOPED_TRACE(r.name);
        session_config_defaults(&config);
        std::strcpy(config.HostName, "box");
        // A third value, neither the one handed over nor empty, shows that the save really
        // replaces the password in the config.
        std::strcpy(config.Password, "loaded");
        std::strcpy(config.SessionName, r.name);
        startup_save_session(&config, "s3cret", r.save_password);
        // What a later Apply of the running session would store again.
        EXPECT_STREQ(config.Password, r.expected);
        registry_key key = store_session_open_read(r.name);
        char stored[4096] = "";
        store_read_text(key, "encpw", stored, sizeof stored);
        store_session_close_read(key);
        // Holds for every row: where the password is kept, the stored form must not contain its
        // plain text, and where it is not, the buffer stays without it.
        EXPECT_EQ(std::strstr(stored, "s3cret"), nullptr);
        // Loading undoes the protection, so the kept password comes back unchanged, and the other
        // sessions load an empty one.
        session_config_load(r.name, &config);
        EXPECT_STREQ(config.Password, r.expected);
    }
    registry_install(nullptr);
}

}  // namespace
