#include "app/script_object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/config/script_runner.h"
#include "foundation/misc.h"

namespace {

// Pumps until `done` holds or `ms` have passed; false at the end of the time,
// when the document went away or when the program is ending. `done` gets the
// block as it is found after each round.
bool wait_until(const script_wait_ops& ops, int64_t ms, const std::function<bool(SessionExchange&)>& done)
{
    const uint64_t deadline = ops.now_ms() + uint64_t(std::max<int64_t>(ms, 0));
    for (;;) {
        SessionExchange* exchange = ops.exchange();
        if (exchange == nullptr)
            return false;
        if (done(*exchange))
            return true;
        const uint64_t now = ops.now_ms();
        if (now >= deadline)
            return false;
        if (!ops.pump(int32_t(std::min<uint64_t>(deadline - now, SCRIPT_POLL_MS))))
            return false;
    }
}

}  // namespace

std::string script_send_line(const std::string& text, const std::string& prompts, script_error* error)
{
    std::string line = text;
    int32_t count = 0;
    size_t start = 0;
    while (start <= prompts.size()) {
        size_t comma = prompts.find(',', start);
        if (comma == std::string::npos)
            comma = prompts.size();
        if (comma > start) {
            if (++count > SCRIPT_MAX_ALTERNATIVES) {
                if (error)
                    error->text = "Send_WaitFor: at most " + std::to_string(SCRIPT_MAX_ALTERNATIVES) +
                                  " prompts can be waited for";
                return std::string();
            }
            line += "[prompt=" + prompts.substr(start, comma - start) + "]";
        }
        start = comma + 1;
    }
    return line;
}

std::optional<int32_t> script_gcd(int32_t a, int32_t b)
{
    uint64_t x = uint64_t(std::llabs(int64_t(a)));
    uint64_t y = uint64_t(std::llabs(int64_t(b)));
    while (y != 0) {
        uint64_t r = x % y;
        x = y;
        y = r;
    }
    if (x > uint64_t(INT32_MAX))
        return std::nullopt;
    return int32_t(x);
}

bool script_timeout_in_range(int32_t seconds)
{
    return seconds >= SCRIPT_TIMEOUT_MIN && seconds <= SCRIPT_TIMEOUT_MAX;
}

std::string script_text_from_last_command(const char* text, const char* last_command)
{
    if (text == nullptr || last_command == nullptr || *last_command == 0)
        return std::string();
    const char* found = nullptr;
    for (const char* at = std::strstr(text, last_command); at != nullptr; at = std::strstr(at + 1, last_command))
        found = at;
    return found ? std::string(found) : std::string();
}

std::string script_source_line(const std::string& text, uint32_t number)
{
    size_t start = 0;
    for (uint32_t i = 0; i < number; i++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

int32_t script_send_and_wait(const script_wait_ops& ops, const std::string& line, int32_t seconds)
{
    if (line.empty())
        return -1;
    const int64_t line_ms = int64_t(seconds >= 1 ? seconds : 0) * 1000;
    // Lines the session thread has not taken yet must not change under it;
    // a session that takes nothing within the line's time ends the call.
    auto budget = [&](const SessionExchange& x) {
        int64_t ms = line_ms > 0 ? line_ms : int64_t(x.default_timeout.load(std::memory_order_acquire)) * 1000;
        return std::max<int64_t>(ms, 0) + SCRIPT_WAIT_GRACE_MS;
    };
    SessionExchange* exchange = ops.exchange();
    if (exchange == nullptr)
        return -1;
    if (!wait_until(ops, budget(*exchange), [](SessionExchange& x) { return session_exchange_lines_taken(x); }))
        return -1;
    exchange = ops.exchange();
    if (exchange == nullptr)
        return -1;
    SessionExchange& x = *exchange;
    // The answer of an earlier exchange must not pass for this one's.
    x.script_result.store(-1, std::memory_order_release);
    x.line_timeout.store(seconds >= 1 ? seconds : 0, std::memory_order_release);
    const char* lines[] = {line.c_str()};
    session_exchange_replace_script_lines(x, lines, 1);
    const uint32_t request = x.script_request.load(std::memory_order_acquire);
    const int64_t wait_ms = budget(x);
    // A session still starting has no window yet: the request goes once it
    // has one (posting is the condition of this wait, so it happens once).
    bool posted = wait_until(ops, wait_ms, [&ops](SessionExchange& block) { return ops.post(block, WM_SCRIPT_RUN); });
    if (!posted) {
        // Nothing will take these lines: they count as taken, so that the
        // next call is not held up by them.
        if (SessionExchange* block = ops.exchange())
            block->script_taken.store(request, std::memory_order_release);
        return -1;
    }
    bool finished = wait_until(ops, wait_ms, [request](SessionExchange& block) {
        return block.script_taken.load(std::memory_order_acquire) == request &&
               block.script_state.load(std::memory_order_acquire) == SCRIPT_STATE_FINISHED;
    });
    if (!finished)
        return -1;
    exchange = ops.exchange();
    return exchange ? exchange->script_result.load(std::memory_order_acquire) : -1;
}

std::string script_get_text(const script_wait_ops& ops)
{
    SessionExchange* exchange = ops.exchange();
    if (exchange == nullptr)
        return std::string();
    exchange->text_copied.store(0, std::memory_order_release);
    // A text an earlier request left behind is not this one's.
    checked_free(session_exchange_take_screen_text(*exchange));
    if (!ops.post(*exchange, WM_SCRIPT_GET_TEXT))
        return std::string();
    if (!wait_until(ops, SCRIPT_TEXT_WAIT_MS,
                    [](SessionExchange& x) { return x.text_copied.load(std::memory_order_acquire) == 1; }))
        return std::string();
    exchange = ops.exchange();
    if (exchange == nullptr)
        return std::string();
    char* text = session_exchange_take_screen_text(*exchange);
    std::string result =
        script_text_from_last_command(text, exchange->last_command_text.load(std::memory_order_acquire));
    checked_free(text);
    return result;
}

bool script_wait_first_prompt(const script_wait_ops& ops, int32_t ms)
{
    return wait_until(ops, ms, [](SessionExchange& x) {
        int32_t status = x.session_status.load(std::memory_order_acquire);
        return status == SESSION_STATUS_PROMPT_SEEN || status == SESSION_STATUS_PROMPT_SHOWN;
    });
}

bool script_run_stack::begin(uint64_t document)
{
    if (document != 0 && busy(document))
        return false;
    runs_.push_back(document);
    return true;
}

void script_run_stack::end()
{
    if (!runs_.empty())
        runs_.pop_back();
}

std::optional<uint64_t> script_run_stack::current() const
{
    if (runs_.empty())
        return std::nullopt;
    return runs_.back();
}

void script_run_stack::rebind(uint64_t document)
{
    if (!runs_.empty())
        runs_.back() = document;
}

bool script_run_stack::busy(uint64_t document) const
{
    return std::find(runs_.begin(), runs_.end(), document) != runs_.end();
}
