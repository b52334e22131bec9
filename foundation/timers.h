// The timer queue of a session thread.
//
// Engine modules ask for a callback after a number of milliseconds; the queue
// keeps the pending callbacks ordered by due tick and asks the front end
// (frontend_schedule_wakeup) to arm its one window timer for the earliest.
// When that timer fires, the session window calls timer_run_due. Ticks are
// the 32-bit wrapping millisecond count of platform_tick_count(); every
// comparison is made on differences, so the wrap does no harm while all due
// ticks lie within 2^31 ms of each other.
//
// The queue belongs to the calling thread and comes into being on first use.
#pragma once

#include <cstdint>

using timer_callback = void (*)(void* context, uint32_t due_tick);

// Queues `callback(context, due)` for `ticks` ms from now and returns the due
// tick, which is always after the queue's notion of now: a callback never runs
// inside timer_schedule. Scheduling the same callback and context for the
// same tick again queues nothing new.
uint32_t timer_schedule(int32_t ticks, timer_callback callback, void* context);

// Runs every callback that is due. `expected_tick` is the tick the window
// timer was armed for; a timer firing within 20 ms of it counts as on time.
// Returns 1 and the next due tick when entries remain, 0 when the queue is
// empty. The caller kills its window timer before and re-arms it after.
int timer_run_due(uint32_t expected_tick, uint32_t* next_due);

// Drops every queued entry of `context` at once: none of them runs, whatever
// is scheduled later, so the context's memory may be freed or reused.
void timer_cancel_context(void* context);
