// The working area of the prompt/label/jump runner. It lives inside every
// session configuration but belongs to the runner: the configuration code
// never saves, loads or resets it, and a copy of a configuration shares the
// line texts with the original (only the session thread's own configuration
// frees them).
#pragma once

#include <cstdint>

enum : int32_t {
    SCRIPT_IDLE = 0,
    SCRIPT_RUNNING = 1,
    SCRIPT_STARTING = 2,
};

enum : int32_t {
    SCRIPT_MAX_ALTERNATIVES = 10,
    SCRIPT_MAX_LABELS = 100,
    SCRIPT_PROMPT_SIZE = 512,
    SCRIPT_NAME_SIZE = 100,
};

struct script_runner {
    char** lines;  // owned by the runner of current_config
    int32_t state;
    int32_t line_count;
    char prompts[SCRIPT_MAX_ALTERNATIVES][SCRIPT_PROMPT_SIZE];
    char jumps[SCRIPT_MAX_ALTERNATIVES][SCRIPT_NAME_SIZE];
    char label_names[SCRIPT_MAX_LABELS][SCRIPT_NAME_SIZE];
    int32_t label_lines[SCRIPT_MAX_LABELS];
    int32_t label_count;
    int32_t alternative_count;
    int32_t timed_out;
    int32_t cursor_col;
    int32_t cursor_row;
    int32_t current_line;
};
