/*
 * Builds and releases sets of login prompts. A new set starts empty, each added prompt gets its
 * own record and answer buffer, and freeing the set releases everything it points to, so title,
 * instruction and answer state must be null or blocks of the checked helpers.
 */
#include "foundation/prompts.h"

#include "foundation/fatal.h"
#include "foundation/misc.h"

prompt_set* prompt_set_new(frontend_handle frontend)
{
    prompt_set* set = checked_alloc_array<prompt_set>(1);
    set->for_server = 1;
    set->title = nullptr;
    set->title_wanted = 0;
    set->instruction = nullptr;
    set->instruction_wanted = 0;
    set->count = 0;
    set->items = nullptr;
    set->frontend = frontend;
    set->answer_state = nullptr;
    set->purpose = PROMPT_PURPOSE_OTHER;
    return set;
}

void prompt_set_add(prompt_set* set, char* prompt, int32_t echo, int32_t answer_size)
{
    // The answer needs room for at least its terminator.
    ENGINE_ASSERT("MISC", answer_size >= 1);
    prompt_item* item = checked_alloc_array<prompt_item>(1);
    item->prompt = prompt;
    item->echo = echo;
    item->answer = checked_alloc_array<char>(static_cast<size_t>(answer_size));
    item->answer_size = answer_size;
    // Growing from a null array works for the first prompt. The count rises only after the new
    // slot exists.
    set->items = static_cast<prompt_item**>(
        checked_realloc(set->items, static_cast<size_t>(set->count) + 1, sizeof(prompt_item*)));
    set->items[set->count++] = item;
}

void prompt_set_free(prompt_set* set)
{
    if (!set)
        return;
    for (int32_t i = 0; i < set->count; ++i) {
        prompt_item* item = set->items[i];
        // The wipe covers the whole buffer, so answer_size must still be the allocated size.
        memory_wipe(item->answer, static_cast<size_t>(item->answer_size));
        checked_free(item->answer);
        checked_free(item->prompt);
        checked_free(item);
    }
    checked_free(set->items);
    checked_free(set->answer_state);
    checked_free(set->title);
    checked_free(set->instruction);
    checked_free(set);
}
