// A long paste typed into `cat > file` on a real pseudo-terminal: the host
// echoes each line, which releases the next, and the file must hold exactly
// the pasted text.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "display_fixture.h"
#include "terminal/ldisc.h"
#include "terminal/paste.h"

namespace {

// Sends the whole block or reports -1. The loop is needed because a write to a pty may accept only
// part of the data.
int32_t write_to_pty(void* fd, const char* data, int32_t length)
{
    const int master = *static_cast<int*>(fd);
    for (int32_t done = 0; done < length;) {
        ssize_t n = ::write(master, data + done, static_cast<size_t>(length - done));
        if (n <= 0)
            return -1;
        done += static_cast<int32_t>(n);
    }
    return 0;
}

bool no_option(void*, int32_t)
{
    return false;
}

class PastePtyTest : public Term2Test {};

TEST_F(PastePtyTest, LongPasteIntoCatArrivesByteForByte)
{
    platform_set_tick_source(nullptr);  // real time: the paste's hold is measured in it
    make(80, 24, 200);
    char path[] = "/tmp/tv_paste_XXXXXX";
    // mkstemp is used for the unique name. The descriptor is closed at once because the shell in
    // the child opens the path again for its redirection.
    int file_fd = mkstemp(path);
    ASSERT_GE(file_fd, 0);
    close(file_fd);

    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With exec, cat takes the place of the shell, so the process waited for below is the one
        // that writes the file.
        execl("/bin/sh", "sh", "-c", (std::string("exec cat > ") + path).c_str(), static_cast<char*>(nullptr));
        // If the exec fails, the child must leave here, or it would run on through the test as a
        // second copy.
        _exit(127);
    }

    session_backend_ops pty_ops{};
    pty_ops.send_data = write_to_pty;
    pty_ops.line_option = no_option;
    session_config ld_config = cfg;
    // The kernel's side of the pty does the echoing and line editing, as a remote host would, so
    // both are off locally.
    ld_config.LocalEcho = FORCE_OFF;
    ld_config.LocalEdit = FORCE_OFF;
    ld_config.Protocol = PROTOCOL_SSH;
    line_discipline* ld = line_discipline_new(&ld_config, term, &pty_ops, &master, nullptr);

    std::u16string clip;
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        // Line lengths vary, with 0 to 49 equals signs, so line ends fall at changing places in
        // the reads and writes.
        std::string line = "line " + std::to_string(i) + ": the quick brown fox {" + std::string(i % 50, '=') + "}";
        expected += line + "\n";
        // The clipboard has CR LF, the paste sends CR, and the pty's input side turns that into
        // the LF expected in the file.
        clip += std::u16string(line.begin(), line.end()) + u"\r\n";
    }
    draw.paste = clip;
    terminal_paste_clipboard(term);
    // A non-zero length shows that the text was kept for sending line by line and did not go out
    // at once.
    ASSERT_GT(term->paste.length, 0);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool eof_sent = false;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        terminal_paste_step(term);
        if (term->paste.length == 0 && !eof_sent) {
            // Ctrl-D means end of file only at the start of a line. It is sent once, after the
            // paste has emptied its buffer, whose last line ended in a line break.
            write_to_pty(&master, "\x04", 1);
            eof_sent = true;
        }
        pollfd p = {master, POLLIN, 0};
        // The short timeout keeps the paste step running while the host is silent.
        if (poll(&p, 1, 10) > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;  // the child has gone
            terminal_receive(term, 0, buffer, static_cast<int32_t>(n));
        }
    }
    int status = 0;
    // Waiting for cat to exit makes sure that it has written everything before the file is read.
    waitpid(child, &status, 0);
    close(master);
    line_discipline_free(ld);

    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    std::remove(path);
    EXPECT_TRUE(eof_sent);
    EXPECT_EQ(got.str().size(), expected.size());
    EXPECT_EQ(got.str(), expected);
}

}  // namespace
