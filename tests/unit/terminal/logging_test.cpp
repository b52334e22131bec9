#include "terminal/logging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/frontend.h"
#include "terminal/terminal.h"
#include "tests/unit/test_temp.h"

namespace {

namespace fs = std::filesystem;

// tm_year counts from 1900 and tm_mon from 0, so these values are 5 March 2024, 07:08:09, the time
// in HEADER.
std::tm fixed_time()
{
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    return t;
}

// An array and not a pointer, so sizeof HEADER - 1 is the length of the text without its
// terminator.
const char HEADER[] = "=~=~=~=~=~=~=~=~=~=~=~= Kevra log 2024.03.05 07:08:09 =~=~=~=~=~=~=~=~=~=~=~=\r\n";

// The session's event log: records entries and copies them into the packet
// log, as the event-log owner does.
struct recording_frontend {
    static inline std::vector<std::string> events;
    static inline session_log* log = nullptr;
    // What the question returns: 0 declines, -1 leaves it open. SetUp does not reset it, so a test
    // that uses LGXF_ASK sets it first.
    static inline int32_t answer = 0;
    static void event(const char* text)
    {
        events.push_back(text);
        session_log_event_line(log, text);
    }
    // The callback is dropped, so after -1 the test has to deliver the answer itself through
    // session_log_open_finish.
    static int32_t ask(const char*, void (*)(void*, int32_t), void*) { return answer; }
};

// Binary mode keeps CR LF as written, which the comparisons depend on. A file that cannot be
// opened reads as an empty string.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogTest : public ::testing::Test {
protected:
    // By default a test gets a printable log that overwrites an existing file without asking. The
    // folder carries the test's name, which keeps the files of different tests apart, and it must
    // be set before set_name builds a path from it.
    void SetUp() override
    {
        ops.event_log_add = recording_frontend::event;
        ops.ask_log_file_action = recording_frontend::ask;
        frontend_install(&ops);
        recording_frontend::events.clear();
        session_log_set_clock(fixed_time);
        dir = test_temp_dir() / ("tv_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        std::memset(&config, 0, sizeof config);
        config.LogType = LOGTYPE_ASCII;
        config.LogFileClash = LGXF_OVR;
        set_name("session.log");
        std::strcpy(config.HostName, "example");
    }
    void TearDown() override
    {
        // The log goes first, while the file operations that opened its file and the front end
        // that takes its events are still installed.
        session_log_free(log);
        recording_frontend::log = nullptr;
        session_log_set_file_ops(nullptr);
        session_log_set_clock(nullptr);
        frontend_install(nullptr);
        // With an error code, a folder that cannot be removed does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void set_name(const std::string& name) { config.LogFileName = file_path_from_text((dir / name).string().c_str()); }
    // The new log is also given to the recording front end, because an event reaches the packet
    // log only through that pointer. An earlier log must be freed first, as the pointer to it is
    // overwritten.
    session_log* make()
    {
        log = session_log_new(nullptr, &config);
        recording_frontend::log = log;
        return log;
    }
    // Closing first brings buffered bytes to the disk. The log is closed afterwards, so a test
    // reads the contents when it has finished writing.
    std::string contents(const char* name = "session.log")
    {
        session_log_close(log);
        return read_file(dir / name);
    }
    std::string golden(const char* name) { return read_file(fs::path(GOLDEN_DIR) / name); }

    frontend_operations ops{};
    fs::path dir;
    session_config config;
    session_log* log = nullptr;
};

// Field letters work in either case. A doubled & gives one, an unknown field stays as it is and a
// lone & at the end disappears. Slash, backslash and colon become underscores in the host only:
// the slash in "logs/&H.log" still names a folder.
TEST(LogFileName, ExpandsFields)
{
    struct {
        const char* templ;
        const char* host;
        const char* expected;
    } cases[] = {
        {"log-&Y-&M-&D.txt", "h", "log-2024-03-05.txt"},
        {"&y&m&d-&t", "h", "20240305-070809"},
        {"&H.log", "example.org", "example.org.log"},
        {"a&&b", "h", "a&b"},
        {"a&xb", "h", "a&xb"},
        {"end&", "h", "end"},
        // The host names a file, never a folder or drive.
        {"logs/&H.log", "../../etc/passwd", "logs/.._.._etc_passwd.log"},
        {"&h", "C:\\x:y", "C__x_y"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(file_path_text(session_log_expand_name(c.templ, c.host, fixed_time())), c.expected) << c.templ;
    // The result holds at most 259 characters, whether the template or the host is too long. For
    // "ab&H" that leaves 257 of the host's 300 characters.
    std::string long_template(300, 'x');
    EXPECT_EQ(std::strlen(file_path_text(session_log_expand_name(long_template.c_str(), "", fixed_time()))), 259u);
    std::string long_host(300, 'h');
    EXPECT_EQ(std::strlen(file_path_text(session_log_expand_name("ab&H", long_host.c_str(), fixed_time()))), 259u);
}

TEST_F(LogTest, NoLoggingTouchesNoFile)
{
    config.LogType = LOGTYPE_NONE;
    make();
    session_log_write(log, "abc", 3);
    session_log_traffic_byte(log, 'x', log_traffic::printable);
    EXPECT_EQ(log->state, LOG_CLOSED);
    EXPECT_FALSE(fs::exists(dir / "session.log"));
    EXPECT_TRUE(recording_frontend::events.empty());
}

// The exact comparison also shows that the opening event is not copied into a printable log,
// although the front end offers it.
TEST_F(LogTest, PrintableLogStartsWithTheHeaderAndKeepsItsKind)
{
    make();
    for (char c : std::string("ab\r\n"))
        session_log_traffic_byte(log, c, log_traffic::printable);
    session_log_traffic_byte(log, 0x1B, log_traffic::raw);  // raw output is not this kind
    EXPECT_EQ(contents(), std::string(HEADER) + "ab\r\n");
    ASSERT_EQ(recording_frontend::events.size(), 1u);
    EXPECT_EQ(recording_frontend::events[0],
              "Writing new session log (ASCII mode) to file: " + (dir / "session.log").string());
}

TEST_F(LogTest, ExistingFileIsOverwrittenOrAppendedToAsConfigured)
{
    {
        std::ofstream(dir / "session.log", std::ios::binary) << "old\r\n";
    }
    make();
    session_log_write(log, "new", 3);
    EXPECT_EQ(contents(), std::string(HEADER) + "new");
    // Freed before make() replaces the pointer. The file stays, and the second log appends its own
    // header and text to it.
    session_log_free(log);

    config.LogFileClash = LGXF_APN;
    make();
    session_log_write(log, "more", 4);
    EXPECT_EQ(contents(), std::string(HEADER) + "new" + HEADER + "more");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves out
    // the path that follows.
    EXPECT_EQ(recording_frontend::events.back().rfind("Appending session log (ASCII mode)", 0), 0u);
}

// Declining leaves the old file untouched, drops the write and puts the log in the failed state
// with an event that says so.
TEST_F(LogTest, DecliningTheQuestionDisablesTheLog)
{
    {
        std::ofstream(dir / "session.log", std::ios::binary) << "old";
    }
    config.LogFileClash = LGXF_ASK;
    recording_frontend::answer = 0;
    make();
    session_log_write(log, "dropped", 7);
    EXPECT_EQ(log->state, LOG_FAILED);
    EXPECT_EQ(read_file(dir / "session.log"), "old");
    EXPECT_EQ(recording_frontend::events.back().rfind("Disabled writing session log (ASCII mode)", 0), 0u);
}

// While the question is open the log holds back what it is given. The answer opens the file,
// writes the header and then the held bytes in their order.
TEST_F(LogTest, BytesWrittenWhileTheQuestionIsOpenArriveAfterTheAnswer)
{
    {
        std::ofstream(dir / "session.log", std::ios::binary) << "old";
    }
    config.LogFileClash = LGXF_ASK;
    recording_frontend::answer = -1;
    make();
    session_log_write(log, "first ", 6);
    session_log_write(log, "second", 6);
    EXPECT_EQ(log->state, L_OPENING);
    session_log_open_finish(log, LOG_ANSWER_OVERWRITE);
    EXPECT_EQ(contents(), std::string(HEADER) + "first second");
}

// The folders in the name do not exist, so opening fails; the write returns normally and the
// failure shows only in the state and the event.
TEST_F(LogTest, UnopenableFileIsReportedAndTheSessionGoesOn)
{
    set_name("no/such/folder/x.log");
    make();
    session_log_write(log, "x", 1);
    EXPECT_EQ(log->state, LOG_FAILED);
    EXPECT_EQ(recording_frontend::events.back().rfind("Error writing session log (ASCII mode)", 0), 0u);
}

TEST_F(LogTest, ReconfigurationRestartsOnlyForNameOrKind)
{
    make();
    session_log_write(log, "a", 1);
    // The handle is kept to show below that the same file stays open: a changed flush or clash
    // setting must not restart the log, or the header would be written twice.
    void* file = log->lgfp;
    session_config changed = config;
    changed.LogFlush = 1;
    changed.LogFileClash = LGXF_APN;
    session_log_reconfigure(log, &changed);
    EXPECT_EQ(log->lgfp, file);
    EXPECT_EQ(log->state, LOG_WRITING);

    changed.LogType = LOGTYPE_NONE;
    session_log_reconfigure(log, &changed);
    EXPECT_EQ(log->state, LOG_CLOSED);
    // Read directly, since switching the kind to none has already closed the file.
    EXPECT_EQ(read_file(dir / "session.log"), std::string(HEADER) + "a");
}

TEST_F(LogTest, PacketKindsCopyEventsAndDumpPackets)
{
    config.LogType = LOGTYPE_PACKETS;
    make();
    session_log_open(log);  // what a reconfiguration asking for a log does
    std::vector<unsigned char> packet(20);
    // The bytes are the letters A to P followed by 0x10 to 0x13, so the dump has to show both
    // printable and control bytes.
    for (int i = 0; i < 20; ++i)
        packet[i] = static_cast<unsigned char>(i < 16 ? 'A' + i : i);
    // Passed by address because a null pointer, as in the next call, means that there is no
    // sequence number.
    uint32_t sequence = 0x1f;
    session_log_dump_packet(log, 1, 94, "SSH2_MSG_CHANNEL_DATA", packet.data(), 20, 0, nullptr, &sequence);
    session_log_dump_packet(log, 0, 0, nullptr, packet.data(), 20, 0, nullptr, nullptr);  // raw: kind 4 only
    session_log_traffic_byte(log, 'x', log_traffic::raw);
    recording_frontend::event("Server version: SSH-2.0-test");
    std::string expected = golden("packets.log");
    std::string logged = contents();
    const std::string event_prefix = "Event Log: Writing new session log (SSH packets mode) to file: ";
    // The first logged event holds the temporary path, which differs between runs. It is therefore
    // checked by its prefix, and only what follows that line is compared with the golden file.
    ASSERT_EQ(logged.substr(0, sizeof HEADER - 1), HEADER);
    // The search starts behind the header, which ends in a CR LF of its own; the + 2 further down
    // skips the one found here.
    size_t line_end = logged.find("\r\n", sizeof HEADER - 1);
    EXPECT_EQ(logged.substr(sizeof HEADER - 1, event_prefix.size()), event_prefix);
    EXPECT_EQ(logged.substr(line_end + 2), expected);
}

TEST_F(LogTest, RawDataKindDumpsWithHiddenAndOmittedBytes)
{
    config.LogType = LOGTYPE_SSHRAW;
    make();
    std::vector<unsigned char> data(40);
    for (int i = 0; i < 40; ++i)
        data[i] = static_cast<unsigned char>(0x30 + i);
    // Ranges are given in ascending order. The second dump below gets only the range that starts
    // at byte 10, although its packet has three bytes, so a range past the end must do no harm.
    log_blank_range blanks[] = {{2, 3, LOG_BLANK_HIDE}, {10, 20, LOG_BLANK_OMIT}};
    session_log_dump_packet(log, 0, 20, "SSH2_MSG_KEXINIT", data.data(), 40, 2, blanks, nullptr);
    session_log_dump_packet(log, 1, 0, nullptr, data.data(), 3, 1, blanks + 1, nullptr);
    std::string logged = contents();
    size_t events_end = logged.find("\r\n", sizeof HEADER - 1);
    EXPECT_EQ(logged.substr(events_end + 2), golden("sshraw.log"));
}

// The same output goes to both kinds. The printable log drops the escape sequence and keeps
// "ab\r\nc", while the debug log takes every byte as received.
TEST_F(LogTest, TerminalOutputReachesTheLogOfItsKind)
{
    config.TermWidth = 20;
    config.TermHeight = 5;
    config.AutoWrapMode = 1;
    config.ANSIColour = 1;
    for (int32_t type : {LOGTYPE_ASCII, LOGTYPE_DEBUG}) {
        session_log_free(log);
        config.LogType = type;
        make();
        terminal_state* term = terminal_new(&config, nullptr, nullptr);
        terminal_resize(term, 5, 20, 10);
        terminal_set_session_log(term, log, session_log_terminal_link());
        const std::string output = "ab\r\n\033[1mc";
        terminal_receive(term, 0, output.data(), static_cast<int32_t>(output.size()));
        // The terminal is linked to the log, so it is freed before the log is closed and, in the
        // next round, freed.
        terminal_free(term);
        EXPECT_EQ(contents(), std::string(HEADER) + (type == LOGTYPE_ASCII ? "ab\r\nc" : output)) << type;
    }
}

// Logging started and stopped on the log alone (as the script commands do,
// the terminal's own settings untouched) takes exactly the text written
// while it runs, whichever writer the terminal chose for it.
TEST_F(LogTest, LoggingTurnedOnAndOffMidStreamTakesTheTextBetween)
{
    config.TermWidth = 20;
    config.TermHeight = 5;
    config.AutoWrapMode = 1;
    // The terminal gets its own copy with logging off. Only the log's config changes below, so the
    // terminal is never told that logging has started or stopped.
    session_config terminal_config = config;
    terminal_config.LogType = LOGTYPE_NONE;
    config.LogType = LOGTYPE_NONE;
    make();
    terminal_state* term = terminal_new(&terminal_config, nullptr, nullptr);
    terminal_resize(term, 5, 20, 10);
    terminal_set_session_log(term, log, session_log_terminal_link());
    auto receive = [&](const std::string& text) {
        terminal_receive(term, 0, text.data(), static_cast<int32_t>(text.size()));
    };
    receive("before\r\n");
    config.LogType = LOGTYPE_ASCII;
    session_log_reconfigure(log, &config);
    receive("logged text\r\n");
    config.LogType = LOGTYPE_NONE;
    session_log_reconfigure(log, &config);
    receive("after\r\n");
    terminal_free(term);
    EXPECT_EQ(contents(), std::string(HEADER) + "logged text\r\n");
}

// A file whose buffered bytes fail to reach the disk on flush or close.
struct failing_file {
    static inline int flushes = 0, closes = 0;
    static inline bool fail_flush = true, fail_close = true;
    // Opening for reading fails, so the file seems not to exist yet. Any other mode returns the
    // address of a counter, which serves only as a handle that is not null.
    static void* open(const char*, const char* mode) { return std::strchr(mode, 'r') ? nullptr : &flushes; }
    // Reports full success, so an error can come up only at flush or close.
    static size_t write(void*, const void*, size_t length) { return length; }
    static int flush(void*) { return ++flushes, fail_flush ? -1 : 0; }
    static int close(void*) { return ++closes, fail_close ? -1 : 0; }
};
const session_log_file_ops failing_ops = {failing_file::open, failing_file::write, failing_file::flush,
                                          failing_file::close};

// A successful write proves nothing yet: the state stays LOG_WRITING until the flush fails. Later
// writes and flushes on the failed log must not report the error again, hence the count of one.
TEST_F(LogTest, FailureAtFlushOrCloseMarksTheLogFailed)
{
    session_log_set_file_ops(&failing_ops);
    failing_file::fail_flush = true;
    make();
    session_log_write(log, "abc", 3);
    EXPECT_EQ(log->state, LOG_WRITING);
    session_log_flush(log);
    EXPECT_EQ(log->state, LOG_FAILED);
    EXPECT_EQ(recording_frontend::events.back(), "Disabled writing session log due to error while writing");
    session_log_write(log, "more", 4);
    session_log_flush(log);
    EXPECT_EQ(std::count(recording_frontend::events.begin(), recording_frontend::events.end(),
                         std::string("Disabled writing session log due to error while writing")),
              1);

    session_log_free(log);
    // Flushing now works, which leaves the close as the step that fails for the second log.
    failing_file::fail_flush = false;
    make();
    session_log_write(log, "abc", 3);
    session_log_close(log);
    EXPECT_EQ(log->state, LOG_FAILED);
    EXPECT_EQ(recording_frontend::events.back(), "Disabled writing session log due to error while writing");
}

// Linux provides /dev/full, where every write to the device fails for lack of space. The bytes
// wait in a buffer first, so the test flushes before it checks the state. The device already
// exists, and LGXF_OVR from SetUp avoids the question about it.
TEST_F(LogTest, FullDeviceGivesTheFailedState)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    config.LogFileName = file_path_from_text("/dev/full");
    make();
    session_log_write(log, "abc", 3);
    session_log_flush(log);
    EXPECT_EQ(log->state, LOG_FAILED);
    EXPECT_EQ(recording_frontend::events.back(), "Disabled writing session log due to error while writing");
}

}  // namespace
