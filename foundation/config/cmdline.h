// The options of the session command line.
//
// The session start-up hands every word that begins an option, with the word
// after it, to parse_command_option in mode 1: the option waits in one of two
// lists until the saved session it may override has been loaded, and
// replay_command_options then applies list 0 (options that choose the
// protocol) before list 1 (options that depend on it). A failing option ends
// the session thread through frontend_command_line_error. All state is per
// session thread.
#pragma once

#include <cstdint>

#include "foundation/config/config.h"
#include "foundation/prompts.h"

// 0: not an option of this parser; 1 or 2: words used; -2: the option needs
// a value and none was given. Mode < 0 only counts, mode 0 applies now, mode
// > 0 queues (only "-load" and "-v" act at once). `value` is a word of the
// split command line: "-pw" overwrites it once it has been used.
int32_t parse_command_option(const char* option, char* value, int32_t mode, session_config* config);
void replay_command_options(session_config* config);

// The password hook of the login prompts: 1 answered, 0 give up, -1 not
// answered here. Only a single non-echoing prompt of password
// authentication (PROMPT_PURPOSE_PASSWORD) or of keyboard-interactive
// (PROMPT_PURPOSE_KEYBOARD_SECRET) before anything was typed is answered,
// once, and a password remembered for a host only while the configuration
// still connects to that host.
int32_t answer_password_prompt(prompt_set* prompts, const char* input, int32_t length, const session_config* config);

// Remembers a password for the first password prompt; `bound_host` null
// means any destination. An earlier remembered password is wiped.
void cmdline_remember_password(const char* password, const char* bound_host);

// The command file of "-cmd" is handed, as heap lines that the handler takes
// over, to the runner. The runner installs its handler once it is bound to a
// session (null removes it); until then the lines replace those in the
// configuration's runner area, where the runner finds them.
typedef void (*command_file_handler)(char** lines, int32_t count, session_config* config);
void cmdline_install_command_file_handler(command_file_handler handler);
void scan_command_file_header(char** lines, int32_t count, session_config* config);

// What the start-up reads after the options were seen.
bool cmdline_session_loaded();
const char* cmdline_loaded_session_name();
// Whether "-save" asked the start-up to save the session under SessionName
// (a session loaded by name has that name too, and is not saved again).
bool cmdline_save_requested();
// The session engine's flags.
enum : int32_t {
    ENGINE_FLAG_VERBOSE = 1,      // connection messages in the terminal too ("-v")
    ENGINE_FLAG_INTERACTIVE = 4,  // a user is there to answer
};
int32_t& engine_flags();

// A fresh thread state (tests; the session thread starts with one).
void cmdline_reset();
