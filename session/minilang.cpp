#include "session/minilang.h"

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>

#include "session/session_exchange.h"
#include "foundation/config/cmdline.h"
#include "foundation/misc.h"
#include "foundation/timers.h"

namespace {

constexpr int32_t ROW_TEXT_SIZE = SCRIPT_PROMPT_SIZE;  // 511 bytes and the terminator
constexpr char ELSE_PROMPT[] = "_else_";
constexpr char NEXT_JUMP[] = "_next_";

struct script_engine {
    session_config* config = nullptr;
    SessionExchange* exchange = nullptr;
    const script_host* host = nullptr;
    // Every wait has its own number; a deadline carries the number of its
    // wait, so the deadline of a wait that ended does nothing.
    uintptr_t wait_serial = 0;
    bool deadline_armed = false;
    int32_t wait_seconds = 0;
    // The time-out of the lines of this run, taken with them (below 1: the
    // default time-out).
    int32_t run_timeout = 0;
    // The cursor row as the starting step saw it.
    std::string prompt_row;
    // Where the line last typed began: the row's serial and column, and how
    // many columns its text covers. The echo of that text is not a prompt.
    int32_t typed_serial = -1;
    int32_t typed_col = 0;
    int32_t typed_length = 0;
};

thread_local script_engine engine;

script_runner& runner()
{
    return engine.config->script_runner;
}

// A deadline is identified by its context: the address of this byte plus the
// wait's number would not be unique, so the number itself is the context,
// and every context of this module is cancelled through the callback's check.
void drop_deadline()
{
    engine.wait_serial++;
    engine.deadline_armed = false;
}

void arm_deadline(int32_t seconds)
{
    engine.wait_serial++;
    engine.deadline_armed = true;
    engine.wait_seconds = seconds;
    int64_t ms = int64_t(seconds) * 1000;
    if (ms < 0)
        ms = 0;
    if (ms > INT32_MAX)
        ms = INT32_MAX;
    timer_schedule(int32_t(ms), script_timeout_fired, reinterpret_cast<void*>(engine.wait_serial));
}

int32_t wait_length()
{
    int32_t line = engine.run_timeout;
    return line >= 1 ? line : engine.exchange->default_timeout.load();
}

void free_lines(script_runner& r)
{
    if (r.lines) {
        for (int32_t i = 0; i < r.line_count; i++)
            checked_free(r.lines[i]);
        checked_free(r.lines);
    }
    r.lines = nullptr;
    r.line_count = 0;
}

// Decimal number with leading blanks and an optional sign; 0 without digits.
int32_t read_decimal(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' || *text == '\r')
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        if (value > INT32_MAX)
            value = INT32_MAX;
    }
    return int32_t(negative ? -value : value);
}

void copy_cut(char* dest, size_t size, const char* src, size_t length)
{
    if (length >= size)
        length = size - 1;
    std::memcpy(dest, src, length);
    dest[length] = 0;
}

// Labels and the two defaults of every line of the run.
void scan_directives()
{
    script_runner& r = runner();
    for (int32_t i = 0; i < r.line_count; i++) {
        const char* line = r.lines[i];
        if (char* prompt = script_directive_value(line, "[default_prompt=")) {
            session_exchange_replace_text(*engine.exchange, engine.exchange->default_prompt, prompt,
                                          exchange_side::session);
            checked_free(prompt);
        }
        if (char* label = script_directive_value(line, "[label=")) {
            if (r.label_count < SCRIPT_MAX_LABELS) {
                copy_cut(r.label_names[r.label_count], SCRIPT_NAME_SIZE, label, std::strlen(label));
                r.label_lines[r.label_count] = i;
                r.label_count++;
            }
            checked_free(label);
        }
        if (char* timeout = script_directive_value(line, "[default_timeout=")) {
            engine.exchange->default_timeout = read_decimal(timeout);
            checked_free(timeout);
        }
    }
}

void reset_for_run()
{
    script_runner& r = runner();
    r.label_count = 0;
    r.alternative_count = 0;
    r.timed_out = 0;
    drop_deadline();
}

void parse_alternatives()
{
    script_runner& r = runner();
    r.alternative_count = 0;
    const char* full = r.lines[r.current_line];
    std::string line(full, std::min<size_t>(std::strlen(full), SCRIPT_PROMPT_SIZE - 1));
    static const std::string prompt_key = "[prompt=", jump_key = "[jump=";
    size_t p = line.find(prompt_key);
    while (p != std::string::npos && r.alternative_count < SCRIPT_MAX_ALTERNATIVES) {
        size_t e = line.find(']', p);
        if (e == std::string::npos)
            break;
        while (e + 1 < line.size() && line[e + 1] != '[')
            e++;
        // E stops on the prompt's own "]" when a directive follows at once;
        // otherwise on the last character before the next "[" (or of the
        // line), so that a prompt may contain "]".
        size_t start = p + prompt_key.size();
        size_t length = e > start ? e - start : 0;
        copy_cut(r.prompts[r.alternative_count], SCRIPT_PROMPT_SIZE, line.data() + start, length);
        size_t j = line.find(jump_key, e);
        size_t n = line.find(prompt_key, e);
        if (j != std::string::npos && (n == std::string::npos || j < n)) {
            size_t js = j + jump_key.size();
            size_t je = line.find(']', js);
            size_t jl = je == std::string::npos ? line.size() - js : je - js;
            copy_cut(r.jumps[r.alternative_count], SCRIPT_NAME_SIZE, line.data() + js, jl);
        } else {
            copy_cut(r.jumps[r.alternative_count], SCRIPT_NAME_SIZE, NEXT_JUMP, sizeof NEXT_JUMP - 1);
        }
        r.alternative_count++;
        p = n;
    }
}

size_t text_part_length(const char* line)
{
    const char* bracket = std::strchr(line, '[');
    return bracket ? size_t(bracket - line) : std::strlen(line);
}

void send_char(char c)
{
    if (!engine.host->can_type(engine.host->context))
        return;
    engine.host->type_char(engine.host->context, c);
}

void send_line()
{
    script_runner& r = runner();
    const char* line = r.lines[r.current_line];
    if (line[0] == '[')
        return;
    int32_t row = 0, col = 0;
    engine.host->cursor(engine.host->context, &row, &col);
    char scratch[2];
    engine.typed_serial = engine.host->row_text(engine.host->context, 0, scratch, sizeof scratch);
    engine.typed_col = col;
    engine.typed_length = 0;
    size_t length = text_part_length(line);
    for (size_t i = 0; i < length; i++) {
        if (line[i] == '\\') {
            if (i + 1 < length && line[i + 1] == 'n') {
                send_char('\r');
                engine.typed_serial = -1;  // the echo leaves the row
            }
            i++;
            continue;
        }
        send_char(line[i]);
        engine.typed_length++;
    }
    send_char('\r');
    r.timed_out = 0;
    arm_deadline(wait_length());
}

bool end_condition_met(bool starting_row)
{
    const int32_t status = engine.exchange->session_status;
    if (status != SESSION_STATUS_RUNNING && !starting_row)
        return true;
    if (status >= SESSION_STATUS_SETTINGS_SAVED)
        return true;
    if (!engine.host->can_type(engine.host->context))
        return true;
    return runner().timed_out == 1;
}

void set_prompt_line()
{
    script_runner& r = runner();
    std::string text = engine.prompt_row.substr(
        0, std::min<size_t>(engine.prompt_row.size(), size_t(std::max(0, engine.exchange->last_command_column))));
    const char* line = r.lines[r.current_line];
    text.append(line, text_part_length(line));
    if (text.size() > SCRIPT_PROMPT_SIZE - 1)
        text.resize(SCRIPT_PROMPT_SIZE - 1);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    script_trim_blanks(buffer.data());
    session_exchange_replace_text(*engine.exchange, engine.exchange->last_command_text, buffer.data(),
                                  exchange_side::session);
}

void log_timeout()
{
    // The first-prompt watch of every session start waits without a line
    // of its own: its time-out is no script's.
    if (runner().line_count == 0)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "Script: no expected prompt within %d seconds; going on with the next line",
                  int(engine.wait_seconds));
    engine.host->event_log(engine.host->context, text);
}

// Whether `prompt` (null: "_else_", any row) shows in `text`. On the row of
// the echo only a prompt behind the echo counts; what matches everywhere
// (an empty prompt, "_else_") waits for another row.
bool prompt_seen(const char* prompt, const char* text, bool echo_row)
{
    if (!prompt || !*prompt)
        return !echo_row;
    return std::strstr(text, prompt) != nullptr;
}

// The cursor row as the runner reads it, and the part of it that may hold an
// awaited prompt: on the row where the line was just typed, only what stands
// behind its echo.
struct cursor_row_texts {
    char row_text[ROW_TEXT_SIZE];
    char match_text[ROW_TEXT_SIZE];
    int32_t serial = 0;
    bool echo_row = false;
};

void read_cursor_row(bool starting, cursor_row_texts& texts)
{
    texts.serial = engine.host->row_text(engine.host->context, 0, texts.row_text, ROW_TEXT_SIZE);
    texts.echo_row = !starting && engine.typed_serial >= 0 && texts.serial == engine.typed_serial;
    if (texts.echo_row)
        engine.host->row_text(engine.host->context, engine.typed_col + engine.typed_length, texts.match_text,
                              ROW_TEXT_SIZE);
    else
        std::memcpy(texts.match_text, texts.row_text, sizeof texts.row_text);
}

// A line with [prompt=...] alternatives: the first one seen (an "_else_" one
// only when no later one matches) says where the run goes on; at a time-out
// it goes on with the next line. Returns whether the run goes on.
bool take_alternative(const cursor_row_texts& texts)
{
    script_runner& r = runner();
    SessionExchange& x = *engine.exchange;
    bool taken = false;
    for (int32_t j = 0; j < r.alternative_count; j++) {
        const bool is_else = std::strcmp(r.prompts[j], ELSE_PROMPT) == 0;
        if (!prompt_seen(is_else ? nullptr : r.prompts[j], texts.match_text, texts.echo_row))
            continue;
        x.script_result = j;
        if (std::strcmp(r.jumps[j], NEXT_JUMP) == 0) {
            r.current_line++;
            taken = true;
            if (!is_else)
                break;
            continue;
        }
        for (int32_t k = 0; k < r.label_count; k++) {
            if (std::strcmp(r.label_names[k], r.jumps[j]) == 0) {
                r.current_line = r.label_lines[k];
                taken = true;
                if (!is_else)
                    break;
            }
        }
        if (taken)
            break;
    }
    if (!taken && r.timed_out == 1) {
        r.current_line++;
        taken = true;
        x.script_result = -1;
        log_timeout();
    }
    return taken;
}

// A line without alternatives waits for the default prompt (or its
// time-out); the first wait arms the deadline. Returns whether the run goes on.
bool take_default_prompt(const cursor_row_texts& texts, bool starting)
{
    script_runner& r = runner();
    SessionExchange& x = *engine.exchange;
    const char* prompt = x.default_prompt.load();
    if (!prompt)
        prompt = "";
    if (prompt_seen(prompt, texts.match_text, texts.echo_row)) {
        x.script_result = 0;
        if (x.session_status == SESSION_STATUS_RUNNING)
            x.session_status = SESSION_STATUS_PROMPT_SEEN;
        if (!starting)
            r.current_line++;
        return true;
    }
    if (r.timed_out == 1) {
        x.script_result = -1;
        if (x.session_status == SESSION_STATUS_RUNNING)
            x.session_status = SESSION_STATUS_PROMPT_SEEN;
        r.current_line++;
        log_timeout();
        return true;
    }
    if (!engine.deadline_armed) {
        r.timed_out = 0;
        arm_deadline(wait_length());
    }
    return false;
}

// The start of a run: the cursor row becomes the prompt row the typed lines
// are shown against.
void begin_at_prompt(const cursor_row_texts& texts)
{
    script_runner& r = runner();
    SessionExchange& x = *engine.exchange;
    r.state = SCRIPT_RUNNING;
    x.script_state = SCRIPT_STATE_WORKING;
    x.last_command_column = r.cursor_col;
    x.prompt_line_mark = texts.serial;
    engine.prompt_row = texts.row_text;
    session_exchange_replace_text(x, x.last_command_text, texts.row_text, exchange_side::session);
}

// Types the next line of the run (directive lines are passed over), or ends
// the run after its last line once the session allows.
void go_on_with_lines(int32_t serial)
{
    script_runner& r = runner();
    SessionExchange& x = *engine.exchange;
    if (r.current_line >= r.line_count) {
        if (end_condition_met(serial == x.prompt_line_mark)) {
            r.state = SCRIPT_IDLE;
            x.script_state = SCRIPT_STATE_FINISHED;
            drop_deadline();
        }
        return;
    }
    while (r.current_line < r.line_count && r.lines[r.current_line][0] == '[')
        r.current_line++;
    if (r.current_line >= r.line_count)
        return;
    parse_alternatives();
    set_prompt_line();
    send_line();
}

}  // namespace

char* script_directive_value(const char* line, const char* key)
{
    const char* at = std::strstr(line, key);
    if (!at)
        return nullptr;
    const char* close = std::strchr(at, ']');
    if (!close)
        return nullptr;
    const char* start = at + std::strlen(key);
    if (close < start)
        return nullptr;
    size_t length = size_t(close - start);
    if (length > SCRIPT_PROMPT_SIZE - 1)
        length = SCRIPT_PROMPT_SIZE - 1;
    char* value = static_cast<char*>(checked_alloc(length + 1, 1));
    std::memcpy(value, start, length);
    value[length] = 0;
    return value;
}

void script_trim_blanks(char* text)
{
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    size_t start = 0;
    while (text[start] && blank(text[start]))
        start++;
    size_t end = std::strlen(text);
    while (end > start && blank(text[end - 1]))
        end--;
    std::memmove(text, text + start, end - start);
    text[end - start] = 0;
}

void script_engine_attach(session_config* config, SessionExchange* exchange, const script_host* host)
{
    engine.config = config;
    engine.exchange = exchange;
    engine.host = host;
    engine.typed_serial = -1;
    cmdline_install_command_file_handler(script_take_command_file);
    // Lines a command file gave before the runner was bound still need
    // their labels and defaults.
    script_runner& r = runner();
    if (r.line_count > 0 && r.lines) {
        reset_for_run();
        scan_directives();
        r.current_line = 0;
    }
}

void script_engine_detach()
{
    if (engine.config)
        free_lines(runner());
    drop_deadline();
    engine = script_engine{};
    cmdline_install_command_file_handler(nullptr);
}

void script_start()
{
    if (!engine.config)
        return;
    SessionExchange& x = *engine.exchange;
    // Each set of lines is taken once: a second message for lines already
    // taken (the shell handed over new ones before this thread came to the
    // first message) would type them again.
    const uint32_t request = x.script_request.load(std::memory_order_acquire);
    if (request == x.script_taken.load(std::memory_order_relaxed))
        return;
    // The result of an abandoned run must not pass for this one's.
    x.script_result.store(-1, std::memory_order_release);
    x.script_state.store(SCRIPT_STATE_TAKEN, std::memory_order_release);
    x.script_taken.store(request, std::memory_order_release);
    engine.run_timeout = x.line_timeout.load(std::memory_order_acquire);
    reset_for_run();
    script_runner& r = runner();
    free_lines(r);
    int32_t count = x.script_line_count > 0 ? x.script_line_count : 0;
    if (count > 0 && x.script_lines) {
        r.lines = checked_alloc_array<char*>(size_t(count));
        for (int32_t i = 0; i < count; i++)
            r.lines[i] = copy_string(x.script_lines[i] ? x.script_lines[i] : "");
        r.line_count = count;
    }
    scan_directives();
    r.current_line = 0;
    r.state = SCRIPT_STARTING;
}

void script_take_command_file(char** lines, int32_t count, session_config* config)
{
    if (!engine.config || config != engine.config) {
        // Not the bound session: the lines stay with that configuration.
        config->script_runner.lines = lines;
        config->script_runner.line_count = count;
        config->script_runner.current_line = 0;
        return;
    }
    script_runner& r = runner();
    free_lines(r);
    reset_for_run();
    engine.run_timeout = 0;
    r.lines = lines;
    r.line_count = count;
    scan_directives();
    r.current_line = 0;
}

void script_session_starting()
{
    if (!engine.config)
        return;
    if (engine.exchange->session_status < SESSION_STATUS_SETTINGS_SAVED)
        engine.exchange->session_status = SESSION_STATUS_RUNNING;
    runner().state = SCRIPT_STARTING;
}

bool script_runner_busy()
{
    return engine.config && runner().state != SCRIPT_IDLE;
}

void script_runner_step()
{
    if (!engine.config)
        return;
    script_runner& r = runner();
    SessionExchange& x = *engine.exchange;
    const bool starting = r.state == SCRIPT_STARTING;
    int32_t row = 0, col = 0;
    engine.host->cursor(engine.host->context, &row, &col);
    if (!starting && r.timed_out != 1 && row == r.cursor_row && col == r.cursor_col)
        return;
    r.cursor_row = row;
    r.cursor_col = col;

    cursor_row_texts texts;
    read_cursor_row(starting, texts);
    bool taken = false;
    if (!(starting && x.session_status != SESSION_STATUS_RUNNING)) {
        if (r.alternative_count > 0)
            taken = take_alternative(texts);
        else
            taken = take_default_prompt(texts, starting);
    }
    if (starting) {
        begin_at_prompt(texts);
        taken = true;
    }
    if (taken)
        go_on_with_lines(texts.serial);
}

void script_timeout_fired(void* context, uint32_t)
{
    if (!engine.config || runner().state != SCRIPT_RUNNING)
        return;
    if (!engine.deadline_armed || reinterpret_cast<uintptr_t>(context) != engine.wait_serial)
        return;
    engine.deadline_armed = false;
    runner().timed_out = 1;
    script_runner_step();
}
