#include "foundation/timers.h"

#include <cstdint>

#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/platform.h"
#include "foundation/tree234.h"

namespace {

struct timer_entry {
    timer_callback callback;
    void* context;
    uint32_t due;
};

// Cancelling removes a context's entries from the queue at once, found through
// a second index ordered by context. (Merely forgetting the context and
// dropping its entries when they reach the front would let a later schedule
// for the same address revive them.)
struct timer_state {
    bool ready = false;
    uint32_t timer_now = 0;
    counted_tree* timer_queue = nullptr;       // ordered by due tick
    counted_tree* timer_by_context = nullptr;  // the same entries, by context

    ~timer_state()
    {
        if (!ready)
            return;
        while (void* e = removeat234(timer_queue, 0))
            checked_free(e);
        destroy234(timer_queue);
        destroy234(timer_by_context);
    }
};

thread_local timer_state timers;

uintptr_t callback_address(timer_callback f)
{
    return reinterpret_cast<uintptr_t>(f);
}

uintptr_t context_address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

template <class T>
int order(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

int timer_compare(const void* key, const void* element)
{
    const auto* a = static_cast<const timer_entry*>(key);
    const auto* b = static_cast<const timer_entry*>(element);
    int32_t da = static_cast<int32_t>(a->due - timers.timer_now);
    int32_t db = static_cast<int32_t>(b->due - timers.timer_now);
    if (int c = order(da, db))
        return c;
    if (int c = order(callback_address(a->callback), callback_address(b->callback)))
        return c;
    return order(context_address(a->context), context_address(b->context));
}

int timer_context_compare(const void* key, const void* element)
{
    const auto* a = static_cast<const timer_entry*>(key);
    const auto* b = static_cast<const timer_entry*>(element);
    if (int c = order(context_address(a->context), context_address(b->context)))
        return c;
    if (int c = order(callback_address(a->callback), callback_address(b->callback)))
        return c;
    return order(a->due, b->due);
}

// The key is the address of a context pointer (which may itself be null); it
// sorts before every entry of that context.
int context_first_compare(const void* key, const void* element)
{
    const void* context = *static_cast<void* const*>(key);
    const auto* b = static_cast<const timer_entry*>(element);
    return context_address(context) <= context_address(b->context) ? -1 : 1;
}

void timer_state_init()
{
    if (timers.ready)
        return;
    timers.timer_now = platform_tick_count();
    timers.timer_queue = create234(timer_compare);
    timers.timer_by_context = create234(timer_context_compare);
    timers.ready = true;
}

}  // namespace

uint32_t timer_schedule(int32_t ticks, timer_callback callback, void* context)
{
    timer_state_init();
    uint32_t due = platform_tick_count() + static_cast<uint32_t>(ticks);
    if (static_cast<int32_t>(due - timers.timer_now) < 1)
        due = timers.timer_now + 1;

    auto* entry = checked_alloc_array<timer_entry>(1);
    *entry = {callback, context, due};
    if (insert234(timers.timer_queue, entry) != entry) {
        checked_free(entry);
        return due;
    }
    insert234(timers.timer_by_context, entry);
    if (item234(timers.timer_queue, 0) == entry)
        frontend_schedule_wakeup(due);
    return due;
}

int timer_run_due(uint32_t expected_tick, uint32_t* next_due)
{
    timer_state_init();
    uint32_t now = platform_tick_count();
    int32_t late = static_cast<int32_t>(now - expected_tick);
    timers.timer_now = late >= -20 && late <= 20 ? expected_tick : now;

    for (;;) {
        auto* first = static_cast<timer_entry*>(item234(timers.timer_queue, 0));
        if (!first)
            return 0;
        if (static_cast<int32_t>(first->due - timers.timer_now) > 0) {
            *next_due = first->due;
            return 1;
        }
        removeat234(timers.timer_queue, 0);
        remove234(timers.timer_by_context, first);
        timer_entry run = *first;
        checked_free(first);
        // The callback may schedule and cancel; the entry is already gone.
        run.callback(run.context, run.due);
    }
}

void timer_cancel_context(void* context)
{
    timer_state_init();
    for (;;) {
        int index = 0;
        auto* e = static_cast<timer_entry*>(
            lookup234(timers.timer_by_context, &context, context_first_compare, REL234_AT_LEAST, &index));
        if (!e || e->context != context)
            return;
        removeat234(timers.timer_by_context, index);
        remove234(timers.timer_queue, e);
        checked_free(e);
    }
}
