// The back-end interface: the table of operations through which the session
// engine drives one session's protocol (raw, Telnet, rlogin, SSH, serial),
// the special-command codes shared by all of them, and the per-thread list
// of available back ends.
#pragma once

#include <cstdint>

struct session_config;

enum : int32_t {
    SPECIAL_ARE_YOU_THERE = 0,
    SPECIAL_BREAK = 1,
    SPECIAL_SYNCH = 2,
    SPECIAL_ERASE_CHAR = 3,
    SPECIAL_ERASE_LINE = 4,
    SPECIAL_GO_AHEAD = 5,
    SPECIAL_NOP = 6,
    SPECIAL_ABORT_PROCESS = 7,
    SPECIAL_ABORT_OUTPUT = 8,
    SPECIAL_INTERRUPT_PROCESS = 9,
    SPECIAL_SUSPEND_PROCESS = 10,
    SPECIAL_END_OF_RECORD = 11,
    SPECIAL_END_OF_FILE = 12,
    SPECIAL_LOCAL_ECHO = 13,
    SPECIAL_REMOTE_ECHO = 14,
    SPECIAL_PING = 15,
    SPECIAL_END_OF_LINE = 16,
    SPECIAL_REKEY = 17,
    SPECIAL_SIGNAL_ABRT = 18,
    SPECIAL_SIGNAL_ALRM = 19,
    SPECIAL_SIGNAL_FPE = 20,
    SPECIAL_SIGNAL_HUP = 21,
    SPECIAL_SIGNAL_ILL = 22,
    SPECIAL_SIGNAL_INT = 23,
    SPECIAL_SIGNAL_KILL = 24,
    SPECIAL_SIGNAL_PIPE = 25,
    SPECIAL_SIGNAL_QUIT = 26,
    SPECIAL_SIGNAL_SEGV = 27,
    SPECIAL_SIGNAL_TERM = 28,
    SPECIAL_SIGNAL_USR1 = 29,
    SPECIAL_SIGNAL_USR2 = 30,
    SPECIAL_MENU_SEPARATOR = 31,
    SPECIAL_MENU_SUBMENU = 32,
    SPECIAL_MENU_END = 33,
};

enum : int32_t {
    LINE_OPTION_EDIT = 0,
    LINE_OPTION_ECHO = 1,
};

struct special_menu_entry {
    const char* label;  // null for a separator or an end entry
    int32_t code;
};

struct line_discipline;
struct session_log;

struct session_backend_ops {
    const char* (*open)(void* frontend_handle, void** instance, const session_config* config, const char* host,
                        int32_t port, char** real_host, int32_t nodelay, int32_t keepalive);
    void (*release)(void* instance);
    void (*apply_config)(void* instance, const session_config* config);
    int32_t (*send_data)(void* instance, const char* bytes, int32_t length);
    int32_t (*queued_bytes)(void* instance);
    void (*resize)(void* instance, int32_t columns, int32_t rows);
    void (*special_command)(void* instance, int32_t code);
    const special_menu_entry* (*special_menu)(void* instance);
    int32_t (*is_connected)(void* instance);
    int32_t (*exit_status)(void* instance);
    int32_t (*ready_to_send)(void* instance);
    int32_t (*line_option)(void* instance, int32_t option);
    void (*attach_line_discipline)(void* instance, line_discipline* ldisc);
    void (*attach_log_context)(void* instance, session_log* log);
    void (*output_drained)(void* instance, int32_t terminal_backlog);
    int32_t (*settings_info)(void* instance);

    const char* protocol_name;
    int32_t protocol_code;
    int32_t standard_port;
};

extern const special_menu_entry telnet_special_menu_table[];
extern const special_menu_entry serial_special_menu_table[];

constexpr int32_t BACKEND_COUNT = 5;

// A back end stops reading its socket while the terminal's backlog of
// unprocessed output is above this many bytes.
constexpr int32_t TERMINAL_BACKLOG_LIMIT = 4096;

// The calling session thread's list: ssh, telnet, rlogin, raw, serial, then
// null. The session start-up fills it before anything looks a protocol up;
// a null table (a back end not built into this program) is left out.
const session_backend_ops** available_backends();
void backends_set_available(const session_backend_ops* const tables[BACKEND_COUNT]);

const session_backend_ops* find_backend_by_name(const char* name);
const session_backend_ops* find_backend_by_protocol(int32_t protocol);
