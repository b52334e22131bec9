// Login prompts handed from a back end to the front end, with their answers.
#pragma once

#include <cstdint>

// The front end is found through the calling thread's state; the handle that
// engine modules pass along is always null.
typedef void* frontend_handle;

struct prompt_item {
    char* prompt;         // owned
    int32_t echo;         // 1: the answer may be shown while typed
    char* answer;         // owned, NUL-terminated by the answering routine
    int32_t answer_size;  // the answer holds at most answer_size - 1 characters
};

struct prompt_set {
    int32_t for_server;
    char* title;
    int32_t title_wanted;
    char* instruction;
    int32_t instruction_wanted;
    int32_t count;
    prompt_item** items;
    frontend_handle frontend;
    // The answering routine's progress, a block of checked_alloc: the
    // routine frees it once it is done, the set when the answer is left
    // unfinished (the connection ended, the phase gave up).
    void* answer_state;
    // What the prompts are for; a remembered password answers only the
    // password of password authentication and a server's keyboard-interactive
    // request of one hidden prompt (its password), never a passphrase.
    int32_t purpose;
};

enum : int32_t {
    PROMPT_PURPOSE_OTHER = 0,
    PROMPT_PURPOSE_PASSWORD = 1,
    // A keyboard-interactive request of exactly one hidden prompt.
    PROMPT_PURPOSE_KEYBOARD_SECRET = 2,
};

prompt_set* prompt_set_new(frontend_handle frontend);
// The set takes ownership of `prompt` (a heap string from the MISC helpers).
void prompt_set_add(prompt_set* set, char* prompt, int32_t echo, int32_t answer_size);
// Zeroes every answer buffer before releasing it.
void prompt_set_free(prompt_set* set);
