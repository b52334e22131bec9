// The front-end operations: the session-engine services that the terminal,
// the line discipline, the back ends and the timer queue call.
//
// The session engine installs one table per session thread; tests install a
// recording one. Every operation finds its state through the calling thread,
// so the front-end handle that engine modules pass around is always null.
// With no table (or no entry) installed, an operation does nothing.
#pragma once

#include <cstdint>

struct frontend_operations {
    // Re-arms the session's one window timer for the given tick.
    void (*schedule_wakeup)(uint32_t due_tick);
};

// Installs the calling thread's table (null removes it). The table must
// outlive its use on the thread.
void frontend_install(const frontend_operations* ops);
const frontend_operations* frontend_installed();

void frontend_schedule_wakeup(uint32_t due_tick);
