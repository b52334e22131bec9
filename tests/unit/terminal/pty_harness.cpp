/*
 * Runs a program on a pseudo-terminal and joins it to a terminal_state, so that tests can type to
 * it and read its screen. The constructor starts the child, installs a frontend that handles host
 * resizes, and attaches a link that writes replies to the pty. Output reaches the terminal only
 * through pump, which settle and wait_for_text call in a loop, so replies and resizes happen
 * inside it. The destructor undoes the links before it ends the child and closes the pty.
 */
#include "pty_harness.h"

#include "screen_text.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// The session whose window the host is resizing (one per thread).
thread_local pty_session* resizing = nullptr;

void write_all(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n <= 0)
            return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

pty_session::pty_session(terminal_state* term, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment)
    : term_(term)
{
    // The pty gets the terminal's size before the child starts, so the program finds the right
    // size on its first look.
    winsize size{};
    size.ws_row = static_cast<unsigned short>(term->rows);
    size.ws_col = static_cast<unsigned short>(term->cols);
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
        // putenv keeps the pointer and makes no copy. The strings stay valid until execvp replaces
        // the process.
        for (const auto& e : environment)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Without a child nothing is installed or attached, and the destructor uses the same test to
    // know what to undo.
    if (child_ < 0)
        return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The session works on a copy of the installed frontend and replaces one callback, so the
    // others go on as before. The old pointer is kept to be put back later.
    previous_frontend_ = frontend_installed();
    if (previous_frontend_)
        frontend_ = *previous_frontend_;
    resizing = this;
    // The callback is given no context pointer, so it finds its session through the thread's
    // resizing variable.
    frontend_.accept_host_resize = [](int32_t cols, int32_t rows) {
        if (resizing)
            resizing->apply_host_resize(cols, rows);
    };
    frontend_install(&frontend_);
    // Replies to the host go back down the pty, as typed text would.
    link_.send = [](void* fd, const char* data, int32_t length, bool) {
        if (length > 0)
            write_all(*static_cast<int*>(fd), data, static_cast<size_t>(length));
    };
    link_.send_codepage = [](void* fd, int32_t, const char* data, int32_t length, bool) {
        write_all(*static_cast<int*>(fd), data, static_cast<size_t>(length));
    };
    // The terminal is handed the addresses of two members, so the session must stay at one place
    // in memory while attached.
    terminal_attach_line_discipline(term_, &master_, &link_);
}

pty_session::~pty_session()
{
    terminal_attach_line_discipline(term_, nullptr, nullptr);
    if (child_ > 0) {
        frontend_install(previous_frontend_);
        resizing = nullptr;
    }
    if (child_ > 0) {
        kill(child_, SIGKILL);
        // The killed child is also waited for, or it would remain as a zombie until the test
        // program ends.
        waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
}

void pty_session::send(const std::string& keys)
{
    write_all(master_, keys.data(), keys.size());
}

// Returns false only when the pty has ended or failed. A timeout, or a read that finds nothing
// after all, counts as still running.
bool pty_session::pump(int wait_ms)
{
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return true;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof(buffer));
    if (n > 0) {
        terminal_receive(term_, 0, buffer, static_cast<int32_t>(n));
        return true;
    }
    return n < 0 && errno == EAGAIN;
}

void pty_session::apply_host_resize(int32_t cols, int32_t rows)
{
    // As a window does: the terminal takes the new size at once, in the
    // middle of the output that asked for it, and the program is told.
    terminal_resize(term_, rows, cols, term_->screens.savelines);
    winsize size{};
    // The size is read back from the terminal after the resize, so the program is told what the
    // terminal really has. The ioctl also makes the kernel send SIGWINCH to the foreground
    // program.
    size.ws_row = static_cast<unsigned short>(term_->rows);
    size.ws_col = static_cast<unsigned short>(term_->cols);
    ioctl(master_, TIOCSWINSZ, &size);
}

// Each piece of output starts the quiet period anew. True means that the program fell silent or
// that the limit ran out, and false that the pty ended.
bool pty_session::settle(int quiet_ms, int limit_ms)
{
    long long end = now_ms() + limit_ms;
    while (now_ms() < end) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, quiet_ms) <= 0)
            return true;
        if (!pump(0))
            return false;
    }
    return true;
}

bool pty_session::wait_for_text(const std::string& text, int limit_ms)
{
    long long end = now_ms() + limit_ms;
    while (now_ms() < end) {
        // The screen is searched before any waiting, so text that is already there is found at
        // once. Waiting in slices of 50 ms lets the limit be checked in between.
        if (screen().find(text) != std::string::npos)
            return true;
        if (!pump(50))
            return screen().find(text) != std::string::npos;
    }
    return false;
}

std::string pty_session::row(int32_t r) const
{
    screen_line* line = terminal_line_at(term_, r, 0, false);
    std::string text;
    for (int32_t i = 0; i < line->cols; ++i) {
        append_cell_text(text, line->cells[i].chr, false);
        // Combining characters hang in a chain behind their base cell and must be added right
        // after it to keep the text in order.
        for (const screen_cell* cc = screen_cell_next_combining(&line->cells[i]); cc;
             cc = screen_cell_next_combining(cc))
            append_cell_text(text, cc->chr, false);
    }
    screen_line_release(line);
    // Blank cells to the right are cut off, so a row compares equal to its visible text. Spaces
    // that the program printed at the end go too.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string pty_session::screen() const
{
    std::string all;
    for (int32_t r = 0; r < term_->rows; ++r)
        all += row(r) + "\n";
    return all;
}
