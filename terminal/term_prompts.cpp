// Login prompts in the terminal (see term_prompts.h).
#include "terminal/term_prompts.h"

#include <cstring>

#include "foundation/misc.h"
#include "foundation/prompts.h"
#include "terminal/ldisc.h"
#include "terminal/terminal.h"

namespace {

// Carries the dialogue from one call to the next, on the heap behind set->answer_state. `current`
// indexes the prompt being answered, `shown` tells whether its text is already out, and `typed` is
// both the byte count of its answer and the index where the next byte goes.
struct prompt_progress {
    int32_t current;
    int32_t shown;
    int32_t typed;
};

// Goes straight to the interpreter, because terminal_show_local_text would drop the backspaces and
// carriage returns passed here.
void show(terminal_state* term, const char* text)
{
    terminal_receive(term, 0, text, static_cast<int32_t>(std::strlen(text)));
}

// The text must not be empty, since its last character is read at n - 1; the caller tests for that
// first.
void show_local_line(terminal_state* term, const char* text)
{
    size_t n = std::strlen(text);
    terminal_show_local_text(term, text, static_cast<int32_t>(n));
    if (text[n - 1] != '\n')
        terminal_show_local_text(term, "\n", 1);
}

void wipe_answers(prompt_set* set)
{
    for (int32_t i = 0; i < set->count; ++i) {
        prompt_item* item = set->items[i];
        if (item->answer && item->answer_size > 0)
            memory_wipe(item->answer, static_cast<size_t>(item->answer_size));
    }
}

// A null answer_state is what makes the next terminal_prompt_input call start again from the
// title.
void drop_progress(prompt_set* set)
{
    checked_free(set->answer_state);
    set->answer_state = nullptr;
}

bool is_control(unsigned char c)
{
    return c < 32 || c == 127 || (c >= 128 && c < 160);
}

}  // namespace

int32_t terminal_prompt_input(terminal_state* term, prompt_set* set, const unsigned char* input, int32_t length)
{
    auto* progress = static_cast<prompt_progress*>(set->answer_state);
    if (!progress) {
        progress = checked_alloc_array<prompt_progress>(1);
        *progress = prompt_progress{};
        set->answer_state = progress;
        if (set->title_wanted && set->title && set->title[0])
            show_local_line(term, set->title);
        if (set->instruction_wanted && set->instruction && set->instruction[0])
            show_local_line(term, set->instruction);
        // Answers left in the buffers from before are wiped before the first prompt appears.
        wipe_answers(set);
    }
    int32_t used = 0;
    // `used` runs on across prompts, so one batch can answer several: "ann\rpw\r" completes two.
    // Bytes after the last answer are ignored, and an empty set returns 1 at once.
    while (progress->current < set->count) {
        prompt_item* item = set->items[progress->current];
        if (!progress->shown) {
            terminal_show_local_text(term, item->prompt, static_cast<int32_t>(std::strlen(item->prompt)));
            progress->shown = 1;
            progress->typed = 0;
        }
        // The first call has no input and stops here, with the prompt on screen.
        if (!input)
            return -1;
        bool finished = false;
        while (used < length && !finished) {
            unsigned char c = input[used++];
            switch (c) {
            case control_code('C'):
            case control_code('D'):
                show(term, "\r\n");
                // Whatever was typed so far may be a password: it goes now.
                wipe_answers(set);
                drop_progress(set);
                return 0;
            case '\b':
            case 0x7F:  // DEL
                if (progress->typed > 0) {
                    item->answer[--progress->typed] = '\0';
                    if (item->echo)
                        show(term, "\b \b");
                }
                break;
            case '\n':
            case '\r':
                show(term, "\r\n");
                item->answer[progress->typed] = '\0';
                item->answer[item->answer_size - 1] = '\0';
                ++progress->current;
                progress->shown = 0;
                finished = true;
                break;
            case control_code('U'):
            case 0x1B:  // ESC
                while (progress->typed > 0) {
                    item->answer[--progress->typed] = '\0';
                    if (item->echo)
                        show(term, "\b \b");
                }
                break;
            default:
                // Only echoed prompts refuse control bytes, which would otherwise reach the
                // interpreter as output; a hidden answer takes them as typed.
                if (item->echo && is_control(c))
                    break;
                // One byte stays reserved for the terminator: with answer_size 8, seven bytes are
                // stored and an eighth is dropped without echo.
                if (progress->typed < item->answer_size - 1) {
                    item->answer[progress->typed++] = static_cast<char>(c);
                    if (item->echo)
                        terminal_receive(term, 0, reinterpret_cast<const char*>(&c), 1);
                }
                break;
            }
        }
        // The batch ended in mid-answer; `typed` and the partial answer wait for the next call.
        if (!finished)
            return -1;
    }
    drop_progress(set);
    return 1;
}
