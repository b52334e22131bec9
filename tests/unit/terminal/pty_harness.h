// Runs a real program in a pseudo-terminal and feeds what it draws to a
// terminal, which answers the program's queries through the same pty (native
// builds only). A host's request for another size is granted as a window
// would: the terminal and the pty take it at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/frontend.h"
#include "terminal/terminal.h"

class pty_session {
public:
    // Starts argv[0] with the given environment additions on a pty of the
    // terminal's size. The child is stopped (by its pid) when this ends.
    pty_session(terminal_state* term, const std::vector<std::string>& argv,
                const std::vector<std::string>& environment = {});
    ~pty_session();
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;

    bool started() const { return child_ > 0; }
    // Types bytes at the program, as the keyboard would.
    void send(const std::string& keys);
    // Feeds the program's output to the terminal until it has been quiet for
    // `quiet_ms` (or `limit_ms` passed). False when the program ended.
    bool settle(int quiet_ms = 150, int limit_ms = 5000);
    // Feeds output until the screen's text contains `text` or `limit_ms` passed.
    bool wait_for_text(const std::string& text, int limit_ms = 5000);
    // The screen as lines of text (paged characters by their low byte).
    std::string screen() const;
    std::string row(int32_t r) const;
    void apply_host_resize(int32_t cols, int32_t rows);

private:
    bool pump(int wait_ms);

    terminal_state* term_;
    frontend_operations frontend_{};
    const frontend_operations* previous_frontend_ = nullptr;
    int master_ = -1;
    pid_t child_ = -1;
    terminal_ldisc_link link_;
};
