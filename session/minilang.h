// The prompt/label/jump runner of a session: it types the lines of a run
// (from "-cmd" command files, the automation object's requests and the
// session start-up) and watches the terminal's cursor row for the prompts
// each line expects, with a time-out per wait.
//
// The runner works only through the host table below (cursor, row text,
// typing, event log), so it runs unchanged against the real terminal
// (minilang_terminal.cpp) and against the test's fake screen.
#pragma once

#include <cstdint>

#include "foundation/config/config.h"

struct SessionExchange;

struct script_host {
    void* context;
    void (*cursor)(void* context, int32_t* row, int32_t* col);
    // The text of the cursor row (screen, not scrollback) from column
    // `from_col` on, decoded to UTF-8 and NUL-ended in `out` (room for
    // `size` bytes, cut there). Returns the row's line serial.
    int32_t (*row_text)(void* context, int32_t from_col, char* out, int32_t size);
    // Whether typed text can go anywhere (the session has a line discipline).
    bool (*can_type)(void* context);
    // Types one character (a carriage return as the Return key).
    void (*type_char)(void* context, char c);
    void (*event_log)(void* context, const char* text);
};

// Binds the calling thread's runner to its configuration (whose runner area
// it uses), the session's exchange block and its host. Installs the "-cmd"
// handler of the command-line parser for the thread.
void script_engine_attach(session_config* config, SessionExchange* exchange, const script_host* host);
// Frees the runner's lines and forgets the binding (the session thread's end).
void script_engine_detach();

// The handler of WM_SCRIPT_RUN: takes a new run from the exchange block.
void script_start();
// The lines of a "-cmd" file (heap lines, taken over) become the run.
void script_take_command_file(char** lines, int32_t count, session_config* config);
// Session start: the status becomes RUNNING (below 20) and the runner starts.
void script_session_starting();
// The session loop calls this after every batch of messages while the
// runner is not idle.
void script_runner_step();
bool script_runner_busy();
// The deadline of a wait (the timer queue's callback).
void script_timeout_fired(void* context, uint32_t due_tick);

// Helpers with their own contracts (tested directly).
// The value of directive `key` ("[label=") in `line`, a heap copy, or null.
char* script_directive_value(const char* line, const char* key);
void script_trim_blanks(char* text);
