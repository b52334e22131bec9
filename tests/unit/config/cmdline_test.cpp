/*
 * Drives the command-line parser against an in-memory registry and checks the settings, error
 * texts and password answers that result. The fixture's run feeds the words one by one and then
 * replays the options that had to wait for the rest of the line. The parser keeps state outside
 * the config, such as a remembered password, which is why the prompt tests can ask for it after
 * run has returned. Each run and each SetUp clears that state, but only SetUp replaces the config
 * and the registry.
 */
#include "foundation/config/cmdline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "config_fixture.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/prompts.h"
#include "foundation/config/settings.h"
#include "tests/unit/test_temp.h"

namespace {

// What the session start-up does with its words: options go to the parser
// in mode 1, a "@name" loads that session, any other word is the host; then
// the waiting options are replayed.
class CommandLine : public memory_registry_test {
protected:
    // Tests also call this midway to start over. The base part installs an empty registry and
    // resets the parser and the default protocol and port. The old config is dropped, so memory
    // that options attached to it has to be released before the call.
    void SetUp() override
    {
        memory_registry_test::SetUp();
        config = new_config();
        session_config_defaults(config.get());
    }

    // Returns the text of the fatal error that ended the run, or an empty string if there was
    // none. An unknown option gives 0 from the parser and is passed over here, so an empty result
    // does not prove that each word was recognised.
    std::string run(std::vector<std::string> words)
    {
        // A new session thread: nothing waits from an earlier command line.
        cmdline_reset();
        // Each word gets its own writable, zero-terminated buffer, because the parser may
        // overwrite a word in place. The buffers are members so that a test can still inspect them
        // after run.
        storage = words;
        buffers.clear();
        for (auto& w : storage)
            buffers.emplace_back(w.begin(), w.end()), buffers.back().push_back('\0');
        // A fatal error inside the lambda ends it at once: later words and the replay are skipped,
        // and the text arrives in outcome.
        fatal_outcome outcome = fatal_run_session([&] {
            for (size_t i = 0; i < buffers.size(); ++i) {
                char* word = buffers[i].data();
                // The last word has a null successor, which is how the parser learns that an
                // argument is missing.
                char* next = i + 1 < buffers.size() ? buffers[i + 1].data() : nullptr;
                if (word[0] == '-') {
                    int32_t used = parse_command_option(word, next, 1, config.get());
                    if (used == -2) {
                        // The text is copied so that the allocation can be freed before the error
                        // is raised; the call ends the run, and code after it would not be
                        // reached.
                        char* text = format_string("option \"%s\" requires an argument", word);
                        std::string copy(text);
                        checked_free(text);
                        frontend_command_line_error(copy.c_str());
                    }
                    // The option has also used the next word. Without this step the 2222 of "-P
                    // 2222" would be read as a host name.
                    if (used == 2)
                        ++i;
                } else if (word[0] == '@') {
                    session_config_load_defaults(word + 1, config.get());
                } else {
                    std::strncpy(config->HostName, word, sizeof config->HostName - 1);
                }
            }
            // Runs after all words, so waiting options act on the loaded session and on the
            // protocol finally chosen.
            replay_command_options(config.get());
        });
        return outcome.ended_by_fatal ? outcome.text : std::string();
    }

    // Starts from the defaults, lets edit change them and stores the result in the registry
    // installed at that moment. The save returns nullptr on success. A failed ASSERT leaves only
    // this helper, not the calling test.
    void save_session(const char* name, std::function<void(session_config&)> edit)
    {
        auto c = new_config();
        session_config_defaults(c.get());
        edit(*c);
        ASSERT_EQ(session_config_save(name, c.get()), nullptr);
    }

    std::unique_ptr<session_config> config;
    std::vector<std::string> storage;
    std::vector<std::vector<char>> buffers;
};

// Binary mode keeps line ends exactly as given, which the CR LF cases depend on. The stream closes
// on return, so the content is complete before the parser opens the file. Callers remove the file
// themselves.
std::string write_temp_file(const std::string& name, const std::string& content)
{
    auto path = test_temp_dir() / name;
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path.string();
}

TEST_F(CommandLine, TableOfCommandLines)
{
    // An empty error means the run must succeed, after which check looks at the config; rows that
    // expect an error have no check.
    struct row {
        std::vector<std::string> words;
        std::string error;
        std::function<void(const session_config&)> check;
    };
    const row cases[] = {
        {{"-P", "2222", "-ssh", "host"}, "", [](const session_config& c) {
             EXPECT_EQ(c.Protocol, PROTOCOL_SSH);
             EXPECT_EQ(c.PortNumber, 2222);
             EXPECT_STREQ(c.HostName, "host");
         }},
        {{"-telnet", "h"}, "", [](const session_config& c) {
             EXPECT_EQ(c.Protocol, PROTOCOL_TELNET);
             EXPECT_EQ(c.PortNumber, 23);
             // The option also changes the default port kept outside the config, which later rows
             // would inherit without a new SetUp.
             EXPECT_EQ(config_default_port(), 23);
         }},
        {{"-raw", "-P", "7", "h"}, "", [](const session_config& c) {
             EXPECT_EQ(c.Protocol, PROTOCOL_RAW);
             EXPECT_EQ(c.PortNumber, 7);
         }},
        {{"-serial", "COM3"}, "", [](const session_config& c) {
             EXPECT_EQ(c.Protocol, PROTOCOL_SERIAL);
             EXPECT_STREQ(c.SerialLine, "COM3");
         }},
        {{"-serial", "COM3", "-sercfg", "19200,7,e,2,X"}, "", [](const session_config& c) {
             EXPECT_EQ(c.SerialSpeed, 19200);
             EXPECT_EQ(c.SerialDataBits, 7);
             EXPECT_EQ(c.SerialParity, 2);
             // Stop bits are stored as halves: "2" becomes 4, and "1.5" in the next row becomes 3.
             EXPECT_EQ(c.SerialStopHalfbits, 4);
             EXPECT_EQ(c.SerialFlowControl, 1);
         }},
        {{"-serial", "-sercfg", "9600,8,n,1.5,N"}, "", [](const session_config& c) {
             EXPECT_EQ(c.SerialStopHalfbits, 3);
             EXPECT_EQ(c.SerialFlowControl, 0);
         }},
        {{"-serial", "-sercfg", "3"}, "Unrecognised suboption \"-sercfg 3\"", nullptr},
        {{"-serial", "-sercfg", "fast"}, "Unrecognised suboption \"-sercfg fast\"", nullptr},
        {{"-sercfg", "9600"}, "the -sercfg option can only be used with the serial protocol", nullptr},
        {{"-l", "user", "-loghost", "logical", "-A", "-X", "-T", "-N", "-C", "-2", "-6", "-noagent", "-i", "k.key"},
         "", [](const session_config& c) {
             EXPECT_STREQ(c.UserName, "user");
             EXPECT_STREQ(c.LogHost, "logical");
             EXPECT_EQ(c.AgentFwd, 1);
             EXPECT_EQ(c.X11Forward, 1);
             EXPECT_EQ(c.NoPTY, 1);
             EXPECT_EQ(c.SshNoShell, 1);
             EXPECT_EQ(c.Compression, 1);
             EXPECT_EQ(c.SshProt, 3);
             EXPECT_EQ(c.AddressFamily, 2);
             EXPECT_EQ(c.TryAgent, 0);
             EXPECT_STREQ(c.PublicKeyFile.path, "k.key");
         }},
        {{"-l", std::string(150, 'u')}, "", [](const session_config& c) {
             // A name that is too long is cut to 99 characters, not refused.
             EXPECT_EQ(std::strlen(c.UserName), 99u);
         }},
        {{"-L", "8080:server:80", "-L", "127.0.0.1:8081:[::1]:22", "-R", "[::1]:9000:h:1", "-D", "1080",
          "-L", "nocolon"},
         "", [](const session_config& c) {
             // The source part ends up before the "=" and the destination after it. Colons inside
             // square brackets do not separate, so "[::1]:9000:h:1" splits into "[::1]:9000" and
             // "h:1". A value without a destination, such as "1080" or "nocolon", is kept whole.
             EXPECT_EQ(list_entries(c.PortForwardings, sizeof c.PortForwardings),
                       "L8080=server:80|L127.0.0.1:8081=[::1]:22|R[::1]:9000=h:1|D1080|Lnocolon");
         }},
        {{"-nc", "target:2200"}, "", [](const session_config& c) {
             EXPECT_STREQ(c.NcHost, "target");
             EXPECT_EQ(c.NcPort, 2200);
         }},
        {{"-nc", "target"}, "-nc expects argument of form 'host:port'", nullptr},
        {{"-nc", "target:99999"}, "-nc expects argument of form 'host:port'", nullptr},
        {{"-P", "0"}, "port number \"0\" is not between 1 and 65535", nullptr},
        {{"-P", "65536"}, "port number \"65536\" is not between 1 and 65535", nullptr},
        {{"-P"}, "option \"-P\" requires an argument", nullptr},
        {{"-telnet", "-pw", "x"}, "the -pw option can only be used with the SSH protocol", nullptr},
        {{"-cmd", "/nonexistent/file"}, "unable to open command file \"/nonexistent/file\"", nullptr},
        {{"-m", "/nonexistent/file"}, "unable to open command file \"/nonexistent/file\"", nullptr},
        {{"-save", "as name", "-v"}, "", [](const session_config& c) {
             EXPECT_STREQ(c.SessionName, "as name");
             // Verbosity is a bit in the engine's flags, not a field of the config.
             EXPECT_EQ(engine_flags() & 1, 1);
         }},
    };
    for (const row& r : cases) {
        std::string joined;
        for (const auto& w : r.words)
            joined += w + " ";
        SCOPED_TRACE(joined);
        // The test framework calls SetUp once per test, not per row; without this call, settings
        // and the default port of one row would leak into the next.
        SetUp();
        EXPECT_EQ(run(r.words), r.error);
        if (r.check && r.error.empty())
            r.check(*config);
    }
}

TEST_F(CommandLine, UnknownWordsAndCountingMode)
{
    // 0 means the word is not a known option. Names are matched with case, so "-ssH" is unknown as
    // well.
    EXPECT_EQ(parse_command_option("-bogus", nullptr, 0, config.get()), 0);
    EXPECT_EQ(parse_command_option("-ssH", nullptr, 0, config.get()), 0);
    char value[] = "5";
    // Mode -1 only reports how many words the option takes, 2 for "-P" and 1 for "-C". The port
    // staying 22 and compression staying 0 show that nothing is applied.
    EXPECT_EQ(parse_command_option("-P", value, -1, config.get()), 2);
    EXPECT_EQ(config->PortNumber, 22);
    EXPECT_EQ(parse_command_option("-C", nullptr, -1, config.get()), 1);
    EXPECT_EQ(config->Compression, 0);
}

TEST_F(CommandLine, PortForwardingsRunOutOfSpaceCleanly)
{
    // One entry takes 'D', 500 digits and a zero, 502 bytes. Two fill 1004 of the 1024 bytes, so a
    // third cannot fit.
    std::string value(500, '9');
    EXPECT_EQ(run({"-D", value, "-D", value}), "");
    // This run keeps the config of the one before, so the list already holds two entries.
    EXPECT_EQ(run({"-D", value}), "out of space for port forwardings");
    // The refused entry must leave the earlier ones whole.
    EXPECT_EQ(list_entries(config->PortForwardings, 1024), "D" + value + "|D" + value);
}

TEST_F(CommandLine, PasswordWorksOnlyForSshAndLeavesTheCommandLine)
{
    save_session("tel", [](session_config& c) {
        c.Protocol = PROTOCOL_TELNET;
        std::strcpy(c.HostName, "h");
    });
    // The protocol that counts is the one of the loaded session, telnet here.
    EXPECT_EQ(run({"@tel", "-pw", "secret"}), "the -pw option can only be used with the SSH protocol");
    SetUp();
    // "-ssh" comes after "-pw" and still makes it valid, because the password option is judged in
    // the replay.
    EXPECT_EQ(run({"@tel", "-pw", "secret", "-ssh"}), "");
    EXPECT_STREQ(config->Password, "secret");
    // Word 2 is the password itself. All six bytes must be zero, hence the comparison by length
    // and not as a C string.
    EXPECT_EQ(std::string(buffers[2].data(), 6), std::string(6, '\0'));
}

TEST_F(CommandLine, CommandFilesBecomeRunnerLinesAndRemoteCommands)
{
    std::string cmd = write_temp_file("tv-cmd-test.txt", "first\r\n\nlast");
    EXPECT_EQ(run({"-cmd", cmd}), "");
    // CR LF ends a line just as LF does, an empty line is kept, and the last line counts even
    // without a line end: three in all.
    ASSERT_EQ(config->script_runner.line_count, 3);
    EXPECT_STREQ(config->script_runner.lines[0], "first");
    EXPECT_STREQ(config->script_runner.lines[1], "");
    EXPECT_STREQ(config->script_runner.lines[2], "last");
    // The lines and the array holding them are separate allocations, so each line is freed before
    // the array.
    for (int i = 0; i < 3; ++i)
        checked_free(config->script_runner.lines[i]);
    checked_free(config->script_runner.lines);

    std::string empty = write_temp_file("tv-cmd-empty.txt", "");
    SetUp();
    EXPECT_EQ(run({"-cmd", empty}), "");
    EXPECT_EQ(config->script_runner.line_count, 0);
    checked_free(config->script_runner.lines);

    // A second command file replaces the first, whose lines are freed.
    SetUp();
    EXPECT_EQ(run({"-cmd", cmd, "-cmd", empty}), "");
    EXPECT_EQ(config->script_runner.line_count, 0);
    checked_free(config->script_runner.lines);

    std::string remote = write_temp_file("tv-remote-test.txt", "uname -a\nid\n");
    SetUp();
    EXPECT_EQ(run({"-m", remote}), "");
    EXPECT_STREQ(config->RemoteCommandText, "uname -a\nid\n");
    // A remote command file also turns the terminal request off.
    EXPECT_EQ(config->NoPTY, 1);
    // Frees the command text the config owns; it has to happen before SetUp drops the config.
    session_config_free_owned(config.get());
    // A second remote command file replaces the first, which is freed.
    SetUp();
    EXPECT_EQ(run({"-m", cmd, "-m", remote}), "");
    EXPECT_STREQ(config->RemoteCommandText, "uname -a\nid\n");
    session_config_free_owned(config.get());
    // Read as text: a file written with CR LF gives line feeds.
    std::string crlf = write_temp_file("tv-remote-crlf.txt", "uname -a\r\nid\r\n");
    SetUp();
    EXPECT_EQ(run({"-m", crlf}), "");
    EXPECT_STREQ(config->RemoteCommandText, "uname -a\nid\n");
    session_config_free_owned(config.get());
    // A file beyond the limit is refused, not read into memory whole.
    std::string huge = write_temp_file("tv-cmd-huge.txt", std::string(4 * 1024 * 1024 + 1, 'x'));
    // The file is one byte over 4 * 1024 * 1024, so this pins the limit for both options.
    for (const char* option : {"-cmd", "-m"}) {
        SetUp();
        EXPECT_EQ(run({option, huge}), "command file \"" + huge + "\" is larger than 4 MB");
    }
    // Removed only now, since several runs above read the same files again.
    for (const auto& path : {cmd, empty, remote, crlf, huge})
        std::filesystem::remove(path);
}

// Builds a set with a single prompt. The caller owns it and releases it with prompt_set_free,
// after adding further prompts if it needs them.
prompt_set* one_prompt(int32_t echo, int32_t purpose)
{
    prompt_set* set = prompt_set_new(nullptr);
    prompt_set_add(set, copy_string("Password: "), echo, 100);
    set->purpose = purpose;
    return set;
}

TEST_F(CommandLine, RememberedPasswordAnswersOnlyTheFirstPasswordPrompt)
{
    EXPECT_EQ(run({"-ssh", "host", "-pw", "pw1"}), "");
    prompt_set* passphrase = one_prompt(0, PROMPT_PURPOSE_OTHER);
    // -1 leaves the question to the user. This and the next three cases each break one condition:
    // the purpose, hidden input, a single prompt, and no typed input yet. None of them may use up
    // the password, or the answer further down would fail.
    EXPECT_EQ(answer_password_prompt(passphrase, nullptr, 0, config.get()), -1);
    prompt_set* echoing = one_prompt(1, PROMPT_PURPOSE_PASSWORD);
    EXPECT_EQ(answer_password_prompt(echoing, nullptr, 0, config.get()), -1);
    prompt_set* two = one_prompt(0, PROMPT_PURPOSE_PASSWORD);
    prompt_set_add(two, copy_string("Again: "), 0, 100);
    EXPECT_EQ(answer_password_prompt(two, nullptr, 0, config.get()), -1);
    prompt_set* typed = one_prompt(0, PROMPT_PURPOSE_PASSWORD);
    EXPECT_EQ(answer_password_prompt(typed, "a", 1, config.get()), -1);

    prompt_set* password = one_prompt(0, PROMPT_PURPOSE_PASSWORD);
    EXPECT_EQ(answer_password_prompt(password, nullptr, 0, config.get()), 1);
    EXPECT_STREQ(password->items[0]->answer, "pw1");
    prompt_set* again = one_prompt(0, PROMPT_PURPOSE_PASSWORD);
    // The password is spent, so a repeated password prompt gets 0, which gives up instead of
    // sending the same answer again.
    EXPECT_EQ(answer_password_prompt(again, nullptr, 0, config.get()), 0);
    for (prompt_set* set : {passphrase, echoing, two, typed, password, again})
        prompt_set_free(set);
}

// A server's keyboard-interactive request of one hidden prompt (the
// password question of PAM) takes the remembered password once; a second
// such question is asked of the user, a later password prompt gives up.
TEST_F(CommandLine, RememberedPasswordAnswersTheFirstKeyboardInteractivePasswordOnce)
{
    EXPECT_EQ(run({"-ssh", "host", "-pw", "pw2"}), "");
    prompt_set* first = one_prompt(0, PROMPT_PURPOSE_KEYBOARD_SECRET);
    EXPECT_EQ(answer_password_prompt(first, nullptr, 0, config.get()), 1);
    EXPECT_STREQ(first->items[0]->answer, "pw2");
    prompt_set* code = one_prompt(0, PROMPT_PURPOSE_KEYBOARD_SECRET);
    // Both purposes draw on the same single use; only the reply afterwards differs, -1 here and 0
    // for the password prompt below.
    EXPECT_EQ(answer_password_prompt(code, nullptr, 0, config.get()), -1);
    prompt_set* password = one_prompt(0, PROMPT_PURPOSE_PASSWORD);
    EXPECT_EQ(answer_password_prompt(password, nullptr, 0, config.get()), 0);
    for (prompt_set* set : {first, code, password})
        prompt_set_free(set);
}

TEST_F(CommandLine, SavedPasswordStaysWithItsOwnHost)
{
    // The empty name stands for the default settings, which the load with a null name reads back.
    save_session("", [](session_config& c) {
        std::strcpy(c.HostName, "default-host");
        std::strcpy(c.Password, "default-pw");
    });
    session_config_load_defaults(nullptr, config.get());
    prompt_set* set = one_prompt(0, PROMPT_PURPOSE_PASSWORD);
    // The command line names another host: the saved password is not sent.
    std::strcpy(config->HostName, "elsewhere");
    EXPECT_EQ(answer_password_prompt(set, nullptr, 0, config.get()), -1);
    // The same set serves again, as -1 left it unanswered. The host rule holds for
    // keyboard-interactive questions too.
    set->purpose = PROMPT_PURPOSE_KEYBOARD_SECRET;
    EXPECT_EQ(answer_password_prompt(set, nullptr, 0, config.get()), -1);
    // Host names are compared without regard to case, so this counts as the saved host.
    std::strcpy(config->HostName, "DEFAULT-host");
    EXPECT_EQ(answer_password_prompt(set, nullptr, 0, config.get()), 1);
    EXPECT_STREQ(set->items[0]->answer, "default-pw");
    prompt_set_free(set);

    SetUp();
    // With no saved password there is nothing to send, and the prompt goes to the user although
    // the host was not changed.
    save_session("", [](session_config& c) { c.Password[0] = '\0'; });
    session_config_load_defaults(nullptr, config.get());
    set = one_prompt(0, PROMPT_PURPOSE_PASSWORD);
    EXPECT_EQ(answer_password_prompt(set, nullptr, 0, config.get()), -1);
    prompt_set_free(set);
}

}  // namespace
