#include "network/keepalive.h"

#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "foundation/timers.h"

namespace {

constexpr int64_t KEEPALIVE_LONGEST_WAIT = 0x3FFFFFFF;

void keepalive_schedule(keepalive_timer* timer);

void keepalive_expired(void* context, uint32_t now)
{
    auto* timer = static_cast<keepalive_timer*>(context);
    // A timer of a superseded schedule comes due before next_due: it pings
    // nothing.
    if (!timer->pending || static_cast<int32_t>(now - timer->next_due) < 0)
        return;
    timer->backend->special_command(timer->backend_instance, SPECIAL_PING);
    timer->pending = 0;
    keepalive_schedule(timer);
}

void keepalive_schedule(keepalive_timer* timer)
{
    if (timer->interval <= 0) {
        timer->pending = 0;
        return;
    }
    // The timer queue keeps every due tick within 2^31 ms; a longer saved
    // interval waits as long as it can instead of wrapping to the past.
    int64_t ticks = static_cast<int64_t>(timer->interval) * 1000;
    if (ticks > KEEPALIVE_LONGEST_WAIT)
        ticks = KEEPALIVE_LONGEST_WAIT;
    uint32_t due = timer_schedule(static_cast<int32_t>(ticks), keepalive_expired, timer);
    if (!timer->pending || static_cast<int32_t>(due - timer->next_due) < 0) {
        timer->next_due = due;
        timer->pending = 1;
    }
}

}  // namespace

keepalive_timer* keepalive_new(const session_config* config, const session_backend_ops* backend, void* instance)
{
    auto* timer = static_cast<keepalive_timer*>(checked_alloc(1, sizeof(keepalive_timer)));
    timer->interval = config->PingInterval;
    timer->pending = 0;
    timer->next_due = 0;
    timer->backend = backend;
    timer->backend_instance = instance;
    keepalive_schedule(timer);
    return timer;
}

void keepalive_apply_config(keepalive_timer* timer, const session_config* old_config,
                            const session_config* new_config)
{
    if (old_config->PingInterval == new_config->PingInterval)
        return;
    timer->interval = new_config->PingInterval;
    keepalive_schedule(timer);
}

void keepalive_free(keepalive_timer* timer)
{
    timer_cancel_context(timer);
    checked_free(timer);
}
