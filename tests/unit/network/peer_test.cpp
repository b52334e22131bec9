// The Telnet, rlogin and serial back ends and the local proxy command on real
// WinSock, pipes and COM ports under Wine, against the real peers that
// tests/peers/telnet_peers.sh starts on the loopback interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "network/proxy.h"
#include "network/proxy_command.h"
#include "network/raw.h"
#include "network/rlogin.h"
#include "network/serial.h"
#include "network/telnet.h"
#include "tests/unit/network/session_loop_win32.h"

#include <tlhelp32.h>

namespace {

// Holds what the back end told the front end: host output as one string, event log lines, and the
// closed and error notices in the order they came.
struct peer_record {
    std::string output;
    std::vector<std::string> log;
    std::vector<std::string> calls;
};

// Global because the front end's callbacks carry no context pointer. SetUp replaces it, so nothing
// passes from one test to the next.
peer_record record;

const frontend_operations* peer_frontend()
{
    // Built on the first call and kept for the life of the program, so the installed pointer stays
    // valid. The lambdas capture nothing, which lets them convert to plain function pointers, and
    // operations not set here stay null.
    static frontend_operations ops = [] {
        frontend_operations o{};
        o.session_window = []() -> void* { return session_loop::window(); };
        o.schedule_wakeup = session_loop::arm_timer;
        o.host_output = [](bool, const char* data, int32_t length) {
            record.output.append(data, static_cast<size_t>(length));
            return 0;
        };
        o.event_log_add = [](const char* text) { record.log.push_back(text); };
        o.connection_closed = [] { record.calls.push_back("closed"); };
        o.connection_error = [](const char* text) { record.calls.push_back(std::string("error:") + text); };
        return o;
    }();
    return &ops;
}

const char* peer(const char* name)
{
    return std::getenv(name);
}

// Declares the variable in the caller's scope and skips the test when the environment lacks it.
// GTEST_SKIP returns from the enclosing function, so this belongs in the test body itself; in a
// helper just the helper would return.
#define REQUIRE_PEER(variable, name)                                                                            \
    const char* variable = peer(name);                                                                         \
    if (!variable)                                                                                             \
    GTEST_SKIP() << name << " is not set: run through tests/peers/telnet_peers.sh"

// Clears the field first and copies at most size - 1 bytes, so the text stays terminated. "abcd"
// put in a field of 4 is cut to "abc".
void set_text(char* field, size_t size, const std::string& value)
{
    std::memset(field, 0, size);
    std::memcpy(field, value.data(), value.size() < size ? value.size() : size - 1);
}
// Takes the size from the field's type, so the field has to be an array; a pointer would give the
// size of the pointer.
#define SET_TEXT(field, value) set_text(field, sizeof(field), value)

// Holds one back end session at a time. A test fills in config, calls open, then drives the
// session through type, expect_output and the back end's own operations, while the waits run the
// event loop on this same thread.
class PeerTest : public testing::Test {
protected:
    session_config config{};
    const session_backend_ops* backend = nullptr;
    void* instance = nullptr;
    char* real_host = nullptr;

    // The window and the front end are in place before the network layer starts, and the tests
    // open a session after that. Values set here are defaults a test may change before open.
    void SetUp() override
    {
        record = peer_record{};
        session_loop::create_window();
        frontend_install(peer_frontend());
        net_startup();
        proxy_command_install();
        config.ProxyDNS = AUTO;
        config.TermWidth = 80;
        config.TermHeight = 24;
        SET_TEXT(config.TerminalType, "xterm");
        SET_TEXT(config.TerminalSpeed, "38400,38400");
    }
    // The session is released while the network layer and the window still exist, and the loop
    // then runs for a moment to serve events the release left behind. After a skipped test the
    // instance is null and there is nothing to release.
    void TearDown() override
    {
        if (instance)
            backend->release(instance);
        checked_free(real_host);
        session_loop::run_for(100);
        net_shutdown();
        frontend_install(nullptr);
        session_loop::destroy_window();
    }
    // Returns null on success and the error text otherwise. It keeps the operations table, because
    // type, the special commands and TearDown reach the session through it.
    const char* open(const session_backend_ops* ops, int32_t port)
    {
        backend = ops;
        return ops->open(nullptr, &instance, &config, "127.0.0.1", port, &real_host, 1, 0);
    }
    void type(const std::string& text)
    {
        backend->send_data(instance, text.data(), static_cast<int32_t>(text.size()));
    }
    // Waits for the text in the output after `from`; returns where it ends.
    size_t expect_output(const std::string& text, size_t from = 0, DWORD timeout_ms = 15000)
    {
        // Searching from an offset keeps an earlier, equal piece of output, such as the last
        // prompt, from satisfying the wait.
        bool seen = session_loop::run_until([&] { return record.output.find(text, from) != std::string::npos; },
                                            timeout_ms);
        EXPECT_TRUE(seen) << "waiting for \"" << text << "\"; output so far:\n" << record.output;
        // Returning the end of the match lets calls be chained: "login:" found at offset 10 gives
        // 16 as the next start. After a timeout the end of the output is returned, so later waits
        // do not match old text.
        return seen ? record.output.find(text, from) + text.size() : record.output.size();
    }
    // Compares whole lines, so a line that merely contains the text does not count.
    bool logged(const std::string& line) const
    {
        for (const std::string& l : record.log)
            if (l == line)
                return true;
        return false;
    }
    // Leaves the session at a shell that has proved it runs commands. With wait_for_login false
    // the user name is not typed, for a protocol that has sent it already.
    void log_in(const char* user, const char* password, bool wait_for_login)
    {
        size_t at = 0;
        if (wait_for_login) {
            at = expect_output("login:");
            type(std::string(user) + "\r");
        }
        // Leaving out the first letter accepts both "Password:" and "password:".
        at = expect_output("assword:", at);
        type(std::string(password) + "\r");
        // Typing ahead before the shell starts would be lost with the
        // login's own input.
        at = expect_output("$ ", at, 20000);
        // The terminal echoes the typed line, which holds the sum unevaluated. "READY42" can
        // therefore come just from the shell having run the command, not from the echo.
        type("echo READY$((40+2))\r");
        expect_output("READY42", at, 20000);
    }
    // Asks the peer's terminal for its size. stty prints rows before columns, so a width of 80 and
    // a height of 24 read "24 80", the reverse of the order resize takes them in.
    void expect_size(const char* size)
    {
        size_t at = record.output.size();
        type("stty size; echo SIZE$((1+1))\r");
        at = expect_output("SIZE2", at);
        // Searches backwards from the marker, since stty's answer is printed before it. A failure
        // shows the output from 200 characters before the marker, or all of it when there are
        // fewer.
        EXPECT_NE(record.output.rfind(size, at), std::string::npos) << record.output.substr(at > 200 ? at - 200 : 0);
    }
};

TEST_F(PeerTest, TelnetLoginFollowsResizesAndCarriesInterrupts)
{
    REQUIRE_PEER(port, "TV_NET2_TELNET_PORT");
    REQUIRE_PEER(user, "TV_NET2_USER");
    REQUIRE_PEER(password, "TV_NET2_PASSWORD");
    ASSERT_EQ(open(&telnet_backend_ops, std::atoi(port)), nullptr);
    log_in(user, password, true);
    EXPECT_TRUE(logged("server:\tDO NAWS"));
    // The type was configured in lower case, and the Telnet back end sends it in capitals.
    EXPECT_TRUE(logged("client:\tSB TTYPE IS XTERM"));

    expect_size("24 80");
    backend->resize(instance, 100, 30);
    expect_size("30 100");

    // Ctrl+C typed as data, and the interrupt as a Telnet command, both stop
    // a sleep in the peer's shell.
    size_t at = record.output.size();
    type("sleep 30; echo SLEPT\r");
    // Gives the shell time to start the sleep; an interrupt that came sooner would not test
    // stopping it.
    session_loop::run_for(700);
    type("\x03");
    type("echo AFTER$((2+3))\r");
    // The wait is 5 seconds against a sleep of 30, so the marker can arrive in time just if the
    // sleep was cut short.
    at = expect_output("AFTER5", at, 5000);
    type("sleep 30; echo SLEPT\r");
    session_loop::run_for(700);
    backend->special_command(instance, SPECIAL_INTERRUPT_PROCESS);
    type("echo AFTER$((3+4))\r");
    expect_output("AFTER7", at, 5000);
    // The echoed command line also contains SLEPT, but after a space. A line break right before it
    // would mean the shell had printed it.
    EXPECT_EQ(record.output.find("\nSLEPT"), std::string::npos) << "neither sleep ran to its end";

    backend->special_command(instance, SPECIAL_ARE_YOU_THERE);
    expect_output("[Yes]", at, 5000);

    type("exit\r");
    // The exit status is read after the close has been reported; 0 is expected then.
    ASSERT_TRUE(session_loop::run_until([] { return !record.calls.empty(); }));
    EXPECT_EQ(record.calls[0], "closed");
    EXPECT_EQ(backend->exit_status(instance), 0);
}

TEST_F(PeerTest, RloginLoginFollowsResizes)
{
    REQUIRE_PEER(port, "TV_NET2_RLOGIN_PORT");
    REQUIRE_PEER(user, "TV_NET2_USER");
    REQUIRE_PEER(password, "TV_NET2_PASSWORD");
    // rlogin passes both names when it connects, so the login goes straight to the password and
    // log_in is told not to wait for a login prompt.
    SET_TEXT(config.UserName, user);
    SET_TEXT(config.LocalUserName, "tolvane-local");
    ASSERT_EQ(open(&rlogin_backend_ops, std::atoi(port)), nullptr);
    log_in(user, password, false);
    expect_size("24 80");
    backend->resize(instance, 120, 40);
    expect_size("40 120");
}

TEST_F(PeerTest, SerialLineCarriesBytesBothWaysAndSendsBreaks)
{
    REQUIRE_PEER(line, "TV_NET2_SERIAL");
    REQUIRE_PEER(other, "TV_NET2_SERIAL_PEER");
    SET_TEXT(config.SerialLine, line);
    config.SerialSpeed = 9600;
    config.SerialDataBits = 8;
    // Stop bits are counted in halves: 5 would be 2.5 bits, which is refused, and the 2 used below
    // is one stop bit.
    config.SerialStopHalfbits = 5;
    EXPECT_STREQ(open(&serial_backend_ops, 0), "Invalid number of stop bits (need 1, 1.5 or 2)");
    // A failed open can leave an instance behind, so it is released before the next try. Setting
    // it to null keeps TearDown from releasing it again.
    backend->release(instance);
    instance = nullptr;

    config.SerialStopHalfbits = 2;
    ASSERT_EQ(open(&serial_backend_ops, 0), nullptr) << "the failed open closed the device again";
    EXPECT_STREQ(real_host, line);
    EXPECT_TRUE(logged("Configuring baud rate 9600"));
    EXPECT_TRUE(logged("Configuring 8 data bits"));
    // A serial line has no process to end, and -1 is the answer while the session is open.
    EXPECT_EQ(backend->exit_status(instance), -1);

    // The device prefix lets CreateFile open a port of any number; a bare name works for COM1 to
    // COM9 alone.
    std::string path = std::string("\\\\.\\") + other;
    HANDLE far_end = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(far_end, INVALID_HANDLE_VALUE);
    // The far end is read on the thread that also serves the session. These limits make ReadFile
    // return after about 200 ms without data, or after a gap of 50 ms between bytes, so that the
    // loop below gets its turns.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutConstant = 200;
    SetCommTimeouts(far_end, &timeouts);

    type("ping over the line");
    std::string got;
    DWORD start = GetTickCount();
    // The text is 18 bytes long and may arrive in several reads. Unsigned subtraction keeps the
    // elapsed time right even when the tick count wraps around.
    while (got.size() < 18 && GetTickCount() - start < 5000) {
        session_loop::turn(10);
        char buffer[64];
        DWORD n = 0;
        if (ReadFile(far_end, buffer, sizeof buffer, &n, nullptr))
            got.append(buffer, n);
    }
    EXPECT_EQ(got, "ping over the line");

    DWORD written;
    ASSERT_TRUE(WriteFile(far_end, "pong", 4, &written, nullptr));
    expect_output("pong", 0, 5000);

    backend->special_command(instance, SPECIAL_BREAK);
    // The second request comes while the first break is still on, and has to extend it rather than
    // add a break of its own.
    session_loop::run_for(200);
    DWORD second = GetTickCount();
    backend->special_command(instance, SPECIAL_BREAK);
    ASSERT_TRUE(session_loop::run_until([this] { return logged("Finished serial break"); }, 3000));
    // Measured from the second request, which shows that it moved the end of the break. An end
    // still timed from the first request would come about 200 ms sooner.
    EXPECT_GE(GetTickCount() - second, 390u);
    // A second end, left over from the first request, would have shown itself by now; the count
    // below expects one end for two starts.
    session_loop::run_for(300);
    EXPECT_EQ(std::count(record.log.begin(), record.log.end(), "Finished serial break"), 1);
    EXPECT_EQ(std::count(record.log.begin(), record.log.end(), "Starting serial break at user request"), 2);
    CloseHandle(far_end);
}

// The command is our own relay program beside the test: under Wine a Unix
// program such as socat, started from a Windows one, does not get the pipes
// it is given.
class ProxyCommandTest : public PeerTest {
protected:
    // Full path of the relay program, with single backslashes.
    std::string helper;

    // Adds to the base set-up a proxy command that starts the relay with the host and port of the
    // session.
    void SetUp() override
    {
        PeerTest::SetUp();
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, sizeof path);
        helper = path;
        // Keeps the test program's directory with its final backslash and puts the relay's file
        // name after it. Without a backslash in the path, npos + 1 wraps to 0 and the name stands
        // alone.
        helper = helper.substr(0, helper.find_last_of('\\') + 1) + RELAY_HELPER;
        config.ProxyMethod = PROXY_CMD;
        config.ProxyLocalhost = 1;
        // A recognisable text that the command does not use, so that a test can look for it in the
        // event log.
        SET_TEXT(config.ProxyPassword, "never-shown");
        // The command text has backslash escapes of its own.
        std::string escaped;
        // Doubles each backslash, so C:\t\relay becomes C:\\t\\relay in the command and is read
        // back as the path.
        for (char c : helper)
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        SET_TEXT(config.ProxyTelnetCommand, escaped + " %host %port");
    }
    // Counts processes by file name, ignoring case, across the whole system. A relay started by
    // another test run at the same time would be counted too.
    int running_helpers() const
    {
        int count = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32 entry{};
        // Process32First fails unless the structure's size has been filled in.
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
            count += _stricmp(entry.szExeFile, RELAY_HELPER) == 0;
        CloseHandle(snapshot);
        return count;
    }
};

TEST_F(ProxyCommandTest, RawSessionGoesThroughTheCommand)
{
    REQUIRE_PEER(port, "TV_NET2_ECHO_PORT");
    ASSERT_EQ(open(&raw_backend_ops, std::atoi(port)), nullptr);
    type("through the pipe\n");
    expect_output("through the pipe\n", 0, 10000);
    for (const std::string& line : record.log)
        EXPECT_EQ(line.find("never-shown"), std::string::npos) << line;
    // With an empty log the search above would pass without having looked at anything.
    EXPECT_FALSE(record.log.empty());

    // Closing the session ends the command.
    EXPECT_EQ(running_helpers(), 1);
    backend->release(instance);
    instance = nullptr;
    // The process goes some time after the release, so its end is polled for rather than checked
    // once.
    EXPECT_TRUE(session_loop::run_until([this] { return running_helpers() == 0; }, 5000));
}

TEST_F(ProxyCommandTest, TelnetSessionGoesThroughTheCommand)
{
    REQUIRE_PEER(port, "TV_NET2_TELNET_PORT");
    ASSERT_EQ(open(&telnet_backend_ops, std::atoi(port)), nullptr);
    expect_output("login:", 0, 15000);
}

TEST_F(ProxyCommandTest, PeerThatHangsUpClosesTheConnectionWithoutAnError)
{
    REQUIRE_PEER(port, "TV_NET2_BYE_PORT");
    ASSERT_EQ(open(&raw_backend_ops, std::atoi(port)), nullptr);
    ASSERT_TRUE(session_loop::run_until([] { return !record.calls.empty(); }));
    EXPECT_EQ(record.output, "bye");
    // Comparing the whole list rules out an error notice before or after the close, and a second
    // close.
    EXPECT_EQ(record.calls, std::vector<std::string>{"closed"});
}

TEST_F(ProxyCommandTest, CommandThatCannotStartFailsTheOpen)
{
    REQUIRE_PEER(port, "TV_NET2_ECHO_PORT");
    SET_TEXT(config.ProxyTelnetCommand, "Z:\\no\\such\\program %host %port");
    EXPECT_STREQ(open(&raw_backend_ops, std::atoi(port)), "Unable to start proxy command");
}

}  // namespace
