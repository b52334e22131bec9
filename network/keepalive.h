// Keep-alives: a back end's answer to SPECIAL_PING sent every PingInterval
// seconds so that an idle connection is not dropped on the way.
#pragma once

#include <cstdint>

#include "foundation/backend.h"

struct session_config;

struct keepalive_timer {
    int32_t interval;  // seconds; 0 = off
    int32_t pending;
    uint32_t next_due;
    const session_backend_ops* backend;
    void* backend_instance;
};

keepalive_timer* keepalive_new(const session_config* config, const session_backend_ops* backend, void* instance);
void keepalive_apply_config(keepalive_timer* timer, const session_config* old_config,
                            const session_config* new_config);
void keepalive_free(keepalive_timer* timer);
