// The session log file (module LOGGING).
//
// One log context per session thread. The file is opened when the first byte
// would go into it, or at once when a reconfiguration asks for logging; every
// opening and every failure is reported in the session's event log. The file
// is reached through a narrow interface so that write, flush and close
// failures can be produced in tests.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "foundation/byte_queue.h"
#include "foundation/config/config.h"
#include "foundation/file_path.h"

enum : int32_t {
    LOG_CLOSED = 0,
    L_OPENING = 1,
    LOG_WRITING = 2,
    LOG_FAILED = 3,
};

enum : int32_t {
    LOG_BLANK_HIDE = 1,  // shown as "XX"
    LOG_BLANK_OMIT = 2,  // left out and counted
};

// What a byte of the session's traffic is. The log takes the byte when its
// type (LogType) is the byte's kind.
enum class log_traffic : int32_t {
    printable = LOGTYPE_ASCII,  // a character the terminal puts on the screen, CR or LF
    raw = LOGTYPE_DEBUG,        // a byte received from the host
};

// What to do with an existing log file (the user's answer, or the setting's);
// the opening of a new file takes LOG_ANSWER_OVERWRITE.
enum : int32_t {
    LOG_ANSWER_DISABLE = 0,
    LOG_ANSWER_APPEND = 1,
    LOG_ANSWER_OVERWRITE = 2,
};

struct log_blank_range {
    int32_t offset;
    int32_t length;
    int32_t kind;
};

struct session_log_file_ops {
    void* (*open)(const char* path, const char* mode);  // null on failure
    size_t (*write)(void* file, const void* data, size_t length);
    int (*flush)(void* file);  // 0 on success
    int (*close)(void* file);  // 0 on success
};

// The calling thread's file operations and clock; null restores the C
// library's files and the local time.
void session_log_set_file_ops(const session_log_file_ops* ops);
void session_log_set_clock(std::tm (*clock)());

struct session_log {
    void* lgfp;
    int32_t state;
    byte_queue queue;
    file_path file_name;
    void* frontend;
    session_config config;
};

session_log* session_log_new(void* frontend, const session_config* config);
void session_log_free(session_log* ctx);
void session_log_write(session_log* ctx, const void* data, int32_t length);
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void session_log_format(session_log* ctx, const char* format, ...);
void session_log_traffic_byte(session_log* ctx, int32_t byte, log_traffic kind);
// Whether the log keeps bytes of that kind (its type is theirs).
bool session_log_takes(const session_log* ctx, log_traffic kind);
void session_log_flush(session_log* ctx);
void session_log_event_line(session_log* ctx, const char* text);
void session_log_dump_packet(session_log* ctx, int32_t outgoing, int32_t type, const char* type_name,
                             const void* data, int32_t length, int32_t blank_count, const log_blank_range* blanks,
                             const uint32_t* sequence);
void session_log_close(session_log* ctx);
void session_log_reconfigure(session_log* ctx, const session_config* config);
void session_log_open(session_log* ctx);
// answer: LOG_ANSWER_*.
void session_log_open_finish(session_log* ctx, int32_t answer);

// What the terminal hands to terminal_set_session_log with a log context.
struct terminal_log_link;
const terminal_log_link* session_log_terminal_link();

// The log file name from its template: &Y &M &D &T &H fields, "&&" one "&".
// Characters of the host text that would name another folder or drive are
// replaced. At most 259 characters.
file_path session_log_expand_name(const char* name_template, const char* host, const std::tm& time);
