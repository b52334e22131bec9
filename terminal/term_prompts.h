// Login prompts answered inside the terminal window: the prompt texts are
// shown as local text and the user's keystrokes fill the answers.
#pragma once

#include <cstdint>

struct terminal_state;
struct prompt_set;

// 1 every prompt answered, 0 the user aborted, -1 more input needed. Call
// first without input, then with each batch of typed bytes while it
// returns -1.
int32_t terminal_prompt_input(terminal_state* term, prompt_set* set, const unsigned char* input, int32_t length);
