// A session log that writes into a string, for what the packet log shows.
#pragma once

#include <string>

#include "foundation/config/config.h"
#include "tests/unit/network/fake_net.h"

#include "terminal/logging.h"

inline std::string log_file_text;

inline const session_log_file_ops memory_log_file = {
    [](const char*, const char*) -> void* { return &log_file_text; },
    [](void*, const void* data, size_t length) {
        log_file_text.append(static_cast<const char*>(data), length);
        return length;
    },
    [](void*) { return 0; },
    [](void*) { return 0; },
};

// A packet log of the configuration into log_file_text (emptied first);
// session_log_set_file_ops(nullptr) after freeing it.
inline session_log* memory_packet_log(session_config c)
{
    log_file_text.clear();
    session_log_set_file_ops(&memory_log_file);
    c.LogType = LOGTYPE_PACKETS;
    c.LogFileClash = LGXF_OVR;
    SET_TEXT(c.LogFileName.path, "packets.log");
    return session_log_new(nullptr, &c);
}
