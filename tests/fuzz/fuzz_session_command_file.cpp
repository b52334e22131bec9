// A prompt/label/jump command file of any shape through the runner, against
// a fake terminal row that the input writes: labels, jumps (to labels that
// may not exist, back to themselves), prompts with or without their closing
// bracket, defaults and time-outs. The runner must keep its counts and texts
// inside their fields and its labels on its lines.
//
// Input: the command file up to the first NUL byte (lines split at
// newlines, as a "-cmd" file is read); then what happens on the screen, a
// byte each: 1 the runner looks (a batch of messages ended), 2 thirty
// seconds pass, 3 a new row, 4 the host echoes the line typed last, 5 the
// line discipline comes or goes; any other byte is host output on the row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "session/minilang.h"
#include "session/session_exchange.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Longer rows gain nothing: the runner reads at most SCRIPT_PROMPT_SIZE bytes.
constexpr size_t ROW_LIMIT = 2 * SCRIPT_PROMPT_SIZE;

uint32_t fake_now = 1000;
uint32_t fake_clock()
{
    return fake_now;
}


struct fake_row {
    std::string text;
    int32_t serial = 1;
    bool can_type = true;
    std::string typing, typed_last;
};

script_host host_of(fake_row& row)
{
    script_host h{};
    h.context = &row;
    h.cursor = [](void* c, int32_t* r, int32_t* col) {
        *r = static_cast<fake_row*>(c)->serial;
        *col = int32_t(static_cast<fake_row*>(c)->text.size());
    };
    h.row_text = [](void* c, int32_t from, char* out, int32_t size) {
        const fake_row& row = *static_cast<fake_row*>(c);
        fuzz_check(size > 0 && from >= 0);
        std::string part = size_t(from) < row.text.size() ? row.text.substr(size_t(from)) : "";
        part.resize(std::min(part.size(), size_t(size - 1)));
        std::memcpy(out, part.c_str(), part.size() + 1);
        return row.serial;
    };
    h.can_type = [](void* c) { return static_cast<fake_row*>(c)->can_type; };
    h.type_char = [](void* c, char ch) {
        fake_row& row = *static_cast<fake_row*>(c);
        if (ch == '\r') {
            row.typed_last = row.typing;
            row.typing.clear();
        } else if (row.typing.size() < ROW_LIMIT) {
            row.typing += ch;
        }
    };
    h.event_log = [](void*, const char* text) { fuzz_check(std::strlen(text) < 200); };
    return h;
}

template <size_t N>
void check_text(const char (&field)[N])
{
    fuzz_check(std::memchr(field, '\0', N) != nullptr);
}

void check_runner(const script_runner& r, const SessionExchange& x)
{
    // Past the last line the runner only waits for the run's end.
    fuzz_check(r.current_line >= 0 && r.line_count >= 0);
    fuzz_check(r.label_count >= 0 && r.label_count <= SCRIPT_MAX_LABELS);
    fuzz_check(r.alternative_count >= 0 && r.alternative_count <= SCRIPT_MAX_ALTERNATIVES);
    for (int32_t i = 0; i < r.label_count; i++) {
        check_text(r.label_names[i]);
        fuzz_check(r.label_lines[i] >= 0 && r.label_lines[i] < r.line_count);
    }
    for (int32_t i = 0; i < r.alternative_count; i++) {
        check_text(r.prompts[i]);
        check_text(r.jumps[i]);
    }
    if (const char* text = x.last_command_text.load())
        fuzz_check(std::strlen(text) < SCRIPT_PROMPT_SIZE);
    if (const char* text = x.default_prompt.load())
        fuzz_check(std::strlen(text) < SCRIPT_PROMPT_SIZE);
}

// The lines of a command file, as the command line's reader splits them.
char** split_lines(const uint8_t* data, size_t size, int32_t* count)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != '\n')
            end++;
        std::string line(reinterpret_cast<const char*>(data) + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    char** heap = checked_alloc_array<char*>(lines.size() + 1);
    for (size_t i = 0; i < lines.size(); i++)
        heap[i] = copy_string(lines[i].c_str());
    *count = int32_t(lines.size());
    return heap;
}

void pass_time(uint32_t ms)
{
    fake_now += ms;
    uint32_t next = 0;
    timer_run_due(fake_now, &next);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform_set_tick_source(fake_clock);
    auto config = std::make_unique<session_config>();
    // The block is large (its draw queue); one stays for every input and is
    // made anew in place.
    alignas(SessionExchange) static unsigned char block[sizeof(SessionExchange)];
    SessionExchange* exchange = new (block) SessionExchange();
    exchange->session_status = SESSION_STATUS_RUNNING;
    fake_row row;
    const script_host host = host_of(row);
    script_engine_attach(config.get(), exchange, &host);

    const uint8_t* end_of_file = static_cast<const uint8_t*>(size ? std::memchr(data, 0, size) : nullptr);
    const size_t file_size = end_of_file ? size_t(end_of_file - data) : size;
    int32_t count = 0;
    char** lines = split_lines(data, file_size, &count);
    script_take_command_file(lines, count, config.get());
    script_session_starting();
    script_runner_step();
    check_runner(config->script_runner, *exchange);

    for (size_t at = file_size + 1; at < size; at++) {
        const uint8_t event = data[at];
        switch (event) {
        case 1:
            script_runner_step();
            break;
        case 2:
            pass_time(30000);
            break;
        case 3:
            row.text.clear();
            row.serial++;
            break;
        case 4:
            row.text = row.typed_last;
            row.serial++;
            break;
        case 5:
            row.can_type = !row.can_type;
            break;
        default:
            if (row.text.size() < ROW_LIMIT)
                row.text += char(event);
            break;
        }
        check_runner(config->script_runner, *exchange);
    }
    script_runner_step();
    check_runner(config->script_runner, *exchange);
    script_engine_detach();
    // Deadlines still queued (up to 2^31 ms ahead) fire into the detached
    // runner and do nothing; three steps keep every difference in range.
    for (int i = 0; i < 3; i++)
        pass_time(0x40000000);
    platform_set_tick_source(nullptr);
    exchange->~SessionExchange();
    return 0;
}
