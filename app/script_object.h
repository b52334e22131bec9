// What the automation object "MyObject" decides without windows: the line a
// Send_WaitFor hands to the session's runner, the exchange of that line and
// of the screen text through the session's block, the argument checks, and
// which session document each script run works on.
//
// The waits take the block through a lookup on every round, so that a
// document closed while the script waits ends the call instead of being
// used after it is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/session_exchange.h"

// The runner's own limits on one line.
constexpr int32_t SCRIPT_TIMEOUT_MIN = 1;
constexpr int32_t SCRIPT_TIMEOUT_MAX = 86400;  // a day

// A method's refusal of its arguments, shown to the script as its error.
struct script_error {
    std::string text;
};

// The line of Send_WaitFor: the text, then "[prompt=P]" for each prompt P of
// the comma-separated `prompts` (empty pieces skipped, blanks kept). Empty
// when there is nothing to send. More prompts than the runner tries are
// refused.
std::string script_send_line(const std::string& text, const std::string& prompts, script_error* error);

// The greatest common divisor of the magnitudes (0 for 0 and 0); none when
// it does not fit a 32-bit signed number (the magnitude of -2147483648).
std::optional<int32_t> script_gcd(int32_t a, int32_t b);

bool script_timeout_in_range(int32_t seconds);

// The part of the session's text that begins with the last occurrence of the
// recorded command line; empty when that line is unset or not found.
std::string script_text_from_last_command(const char* text, const char* last_command);

// Line `number` (from 0) of a script's text, without its line end; empty
// past the end.
std::string script_source_line(const std::string& text, uint32_t number);

// How a waiting method reaches its session while it waits.
struct script_wait_ops {
    // The block of the document the call works on, or null once that
    // document is gone. Asked again after every pump round.
    std::function<SessionExchange*()> exchange;
    // Posts a script message to the session window; false when nothing was
    // posted (no window yet).
    std::function<bool(SessionExchange&, uint32_t message)> post;
    // One round of the pump: handles what is waiting for the user interface
    // and sleeps for at most `ms`. False when the program is ending.
    std::function<bool(int32_t ms)> pump;
    // Milliseconds of a steady clock.
    std::function<uint64_t()> now_ms;
};

// How much longer than a line's time-out the call waits for the runner to
// report it, and how often it looks.
constexpr int32_t SCRIPT_WAIT_GRACE_MS = 2000;
constexpr int32_t SCRIPT_POLL_MS = 50;
// How long Get_Text waits for the session's copy of its text.
constexpr int32_t SCRIPT_TEXT_WAIT_MS = 5000;

// Send_WaitFor on the block: waits (pumping) until the previous lines were
// taken, hands over `line` with `seconds` as its time-out (below 1: the
// session's default time-out), and waits for the runner to finish it. The
// index of the matched prompt (0 for the default prompt); -1 on a time-out,
// for an empty line, when nothing could be posted and when the document went
// away. A session without a window yet is waited for, within the same time.
int32_t script_send_and_wait(const script_wait_ops& ops, const std::string& line, int32_t seconds);

// Get_Text on the block: asks the session for its whole text and returns it
// from the recorded command line on; empty on every failure.
std::string script_get_text(const script_wait_ops& ops);

// Waits up to `ms` until the session's first prompt was seen (also once the
// view has noticed it); false at the end of the time or when the document
// went away.
bool script_wait_first_prompt(const script_wait_ops& ops, int32_t ms);

// The script runs of the user-interface thread, innermost last (a run can
// start inside another's wait). Each run is bound to one document, named by
// its serial (0: none yet), and one document serves one run at a time.
class script_run_stack {
public:
    // Starts a run bound to `document`; false (nothing started) when another
    // run is bound to that document.
    bool begin(uint64_t document);
    void end();
    // The document of the innermost run; none without a run.
    std::optional<uint64_t> current() const;
    // Binds the innermost run to another document (its NewConnection).
    void rebind(uint64_t document);
    bool busy(uint64_t document) const;

private:
    std::vector<uint64_t> runs_;
};
