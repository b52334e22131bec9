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

// What exit_status answers while the session still runs, and for a session
// that ended without an exit code of its own.
constexpr int32_t BACKEND_STILL_RUNNING = -1;
constexpr int32_t BACKEND_EXIT_UNCLEAN = 0x7FFFFFFF;

// The defaults of the operations a back end may leave out: nothing to apply,
// queue, resize, send or attach; no special commands; connected and ready to
// send; no line option; still running; no settings information.
void backend_default_apply_config(void* instance, const session_config* config);
int32_t backend_default_queued_bytes(void* instance);
void backend_default_resize(void* instance, int32_t columns, int32_t rows);
void backend_default_special_command(void* instance, int32_t code);
const special_menu_entry* backend_default_special_menu(void* instance);
bool backend_default_is_connected(void* instance);
int32_t backend_default_exit_status(void* instance);
bool backend_default_ready_to_send(void* instance);
bool backend_default_line_option(void* instance, int32_t option);
void backend_default_attach_line_discipline(void* instance, line_discipline* ldisc);
void backend_default_attach_log_context(void* instance, session_log* log);
void backend_default_output_drained(void* instance, int32_t terminal_backlog);
int32_t backend_default_settings_info(void* instance);

// A back end's table names (with designated initialisers) only what differs
// from the defaults; open, release and send_data have none and every back end
// gives them.
struct session_backend_ops {
    const char* (*open)(void* frontend_handle, void** instance, const session_config* config, const char* host,
                        int32_t port, char** real_host, bool nodelay, bool keepalive) = nullptr;
    void (*release)(void* instance) = nullptr;
    void (*apply_config)(void* instance, const session_config* config) = backend_default_apply_config;
    int32_t (*send_data)(void* instance, const char* bytes, int32_t length) = nullptr;
    int32_t (*queued_bytes)(void* instance) = backend_default_queued_bytes;
    void (*resize)(void* instance, int32_t columns, int32_t rows) = backend_default_resize;
    void (*special_command)(void* instance, int32_t code) = backend_default_special_command;
    const special_menu_entry* (*special_menu)(void* instance) = backend_default_special_menu;
    bool (*is_connected)(void* instance) = backend_default_is_connected;
    int32_t (*exit_status)(void* instance) = backend_default_exit_status;
    bool (*ready_to_send)(void* instance) = backend_default_ready_to_send;
    bool (*line_option)(void* instance, int32_t option) = backend_default_line_option;
    void (*attach_line_discipline)(void* instance, line_discipline* ldisc) = backend_default_attach_line_discipline;
    void (*attach_log_context)(void* instance, session_log* log) = backend_default_attach_log_context;
    void (*output_drained)(void* instance, int32_t terminal_backlog) = backend_default_output_drained;
    int32_t (*settings_info)(void* instance) = backend_default_settings_info;

    const char* protocol_name = nullptr;
    int32_t protocol_code = 0;
    int32_t standard_port = 0;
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
