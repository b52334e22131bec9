/*
 * Keeps the memory and the hand-overs of the block that the shell and a session thread share.
 * Replaced texts and script lines are parked on a list per side until the destructor runs, because
 * the other thread may still read them. The screen text and the start password instead pass to
 * whoever takes them. Title and scroll state are copied under a mutex, and a request counter
 * announces new script lines.
 */
#include "session/session_exchange.h"

#include <algorithm>
#include <cstring>

#include "foundation/misc.h"

const char session_builtin_default_prompt[] = "$";

namespace {

std::vector<void*>& retired_list(SessionExchange& exchange, exchange_side side)
{
    return side == exchange_side::ui ? exchange.retired_by_ui : exchange.retired_by_session;
}

void retire(SessionExchange& exchange, exchange_side side, const void* block)
{
    // The built-in prompt is a static array, so it must never reach checked_free.
    if (block != nullptr && block != session_builtin_default_prompt)
        retired_list(exchange, side).push_back(const_cast<void*>(block));
}

void free_script_lines(char** lines, int32_t count)
{
    if (lines == nullptr)
        return;
    for (int32_t i = 0; i < count; i++)
        checked_free(lines[i]);
    checked_free(lines);
}

// Copies at most size - 1 bytes and always terminates.
void copy_bounded(char* destination, size_t size, const char* text)
{
    // The size must be at least 1, or size - 1 would wrap. With 208, a text of 300 characters is
    // cut to 207; null gives an empty text.
    size_t length = text ? strnlen(text, size - 1) : 0;
    if (length)
        memcpy(destination, text, length);
    // Clearing the whole tail adds the terminator and leaves no remains of a longer earlier text.
    memset(destination + length, 0, size - length);
}

}  // namespace

SessionExchange::~SessionExchange()
{
    // Retired blocks and the current ones below do not overlap, because a pointer leaves its field
    // when it is retired; so nothing is freed twice.
    for (std::vector<void*>* list : {&retired_by_ui, &retired_by_session}) {
        for (void* block : *list)
            checked_free(block);
    }
    auto release = [](std::atomic<const char*>& field) {
        const char* text = field.load(std::memory_order_acquire);
        if (text != session_builtin_default_prompt)
            checked_free(const_cast<char*>(text));
    };
    release(default_prompt);
    release(last_command_text);
    release(log_file_name);
    checked_free(screen_text.load(std::memory_order_acquire));
    free_script_lines(script_lines, script_line_count);
    // Wipes and frees a password that no session start has taken.
    session_exchange_set_start_password(*this, nullptr, 0);
}

void session_exchange_replace_text(SessionExchange& exchange, std::atomic<const char*>& field, const char* text,
                                   exchange_side side)
{
    // The copy is complete before the swap, so a reader finds either the old text or the whole new
    // one, and text may even be the field's current value.
    const char* copy = copy_string(text);
    const char* previous = field.exchange(copy, std::memory_order_acq_rel);
    retire(exchange, side, previous);
}

void session_exchange_put_screen_text(SessionExchange& exchange, const char* text)
{
    // Whoever swaps a text out of the field owns it: the shell takes it with
    // an exchange too, so an old text found here was never handed over.
    checked_free(exchange.screen_text.exchange(copy_string(text), std::memory_order_acq_rel));
}

char* session_exchange_take_screen_text(SessionExchange& exchange)
{
    // Leaves null behind, so a second take returns null until another text is put.
    return exchange.screen_text.exchange(nullptr, std::memory_order_acq_rel);
}

void session_exchange_replace_script_lines(SessionExchange& exchange, const char* const* lines, int32_t count)
{
    if (count < 0)
        count = 0;
    char** copy = nullptr;
    if (count > 0) {
        copy = static_cast<char**>(checked_alloc(size_t(count), sizeof(char*)));
        // A null line becomes an empty string, so the runner finds no null entry in the array.
        for (int32_t i = 0; i < count; i++)
            copy[i] = copy_string(lines[i] ? lines[i] : "");
    }
    // The runner may still be walking the previous lines: keep every text of
    // the old array, and the array itself, until the block is freed.
    for (int32_t i = 0; i < exchange.script_line_count; i++)
        retire(exchange, exchange_side::ui, exchange.script_lines[i]);
    retire(exchange, exchange_side::ui, exchange.script_lines);
    exchange.script_lines = copy;
    exchange.script_line_count = count;
    // Counted last, with release ordering: a thread that reads the new number with acquire also
    // sees the new array and count. An empty set counts as a request too.
    exchange.script_request.fetch_add(1, std::memory_order_acq_rel);
}

bool session_exchange_lines_taken(const SessionExchange& exchange)
{
    // Both counters start at 0, so the first set may be handed over at once. With request 3 and
    // taken 2, the third set is still waiting.
    return exchange.script_taken.load(std::memory_order_acquire) ==
           exchange.script_request.load(std::memory_order_acquire);
}

void session_exchange_set_command_line(SessionExchange& exchange, const char* command_line)
{
    copy_bounded(exchange.session_command_line, sizeof exchange.session_command_line, command_line);
}

void session_exchange_set_title(SessionExchange& exchange, const char* title)
{
    std::lock_guard<std::mutex> hold(exchange.view_state_lock);
    copy_bounded(exchange.window_title, sizeof exchange.window_title, title);
}

std::string session_exchange_title(const SessionExchange& exchange)
{
    std::lock_guard<std::mutex> hold(exchange.view_state_lock);
    // The string is built while the lock is held, so a title change cannot mix into it.
    return std::string(exchange.window_title, strnlen(exchange.window_title, sizeof exchange.window_title - 1));
}

void session_exchange_set_scroll(SessionExchange& exchange, const exchange_scroll_info& scroll)
{
    std::lock_guard<std::mutex> hold(exchange.view_state_lock);
    exchange.scroll_info = scroll;
}

exchange_scroll_info session_exchange_scroll(const SessionExchange& exchange)
{
    std::lock_guard<std::mutex> hold(exchange.view_state_lock);
    return exchange.scroll_info;
}

void session_exchange_set_start_password(SessionExchange& exchange, const char* password, int32_t save_password)
{
    if (exchange.start_password) {
        // The wipe needs the terminator to find the length, so it comes before the free.
        memory_wipe(exchange.start_password, strlen(exchange.start_password));
        checked_free(exchange.start_password);
    }
    // An empty password is stored as null, the same as none.
    exchange.start_password = password && *password ? copy_string(password) : nullptr;
    exchange.start_save_password = save_password;
}

char* session_exchange_take_start_password(SessionExchange& exchange)
{
    // Ownership moves without a copy or a wipe; clearing the field keeps the destructor from
    // freeing the caller's text.
    char* password = exchange.start_password;
    exchange.start_password = nullptr;
    return password;
}

text_run_replay text_run_replay_plan(const TextRunSlot& slot)
{
    text_run_replay plan;
    // A count of 1000 is cut to 800 for code page bytes and to 400 for 16-bit units; a negative
    // one draws nothing.
    plan.units = std::clamp(slot.count, int32_t(0), text_run_capacity(slot.kind));
    if (slot.flags & TEXT_RUN_HAS_ADVANCES)
        plan.with_advances = std::min(plan.units, TEXT_RUN_MAX_ADVANCES);
    // Summed in 64 bits, as up to 199 advances could overflow 32. With x 10 and three advances of
    // 8, the rest starts at 34; without advances it starts at x.
    int64_t x = slot.x;
    for (int32_t i = 0; i < plan.with_advances; i++)
        x += slot.advances[i];
    plan.rest_x = int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    return plan;
}
