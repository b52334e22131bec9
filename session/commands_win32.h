// The session commands of the session window (WM_COMMAND and WM_SYSCOMMAND).
#pragma once

#include <windows.h>

#include <cstdint>

#include "foundation/config/config.h"
#include "session/minilang_terminal.h"

// The prompt/label/jump runner's host on the session's terminal and line
// discipline.
struct session_runner_state {
    script_terminal_binding binding{};
    script_host host{};
};
session_runner_state& session_runner();

// Dialogs this part of the engine opens but others build. Until they are
// installed the event log and About do nothing and a settings change counts
// as cancelled.
struct session_command_dialogs {
    void (*event_log_show)(HWND owner);
    void (*show_about_box)(HWND owner);
    // Runs the reconfiguration dialog on `config`; true for OK, false when
    // cancelled (the dialog restores the configuration itself).
    bool (*run_reconfiguration_dialog)(HWND owner, session_config* config, int32_t settings_info);
};
void session_install_command_dialogs(const session_command_dialogs* dialogs);

// The handler of both messages; ends in the platform's default procedure.
LRESULT session_command_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

// Changing the settings during a session (SESSION_CMD_SETTINGS).
void session_change_settings();

// What a new process of the program is started for.
enum class new_process_kind {
    new_session,    // New Session: the program as the user starts it
    duplicate,      // Duplicate Session: this session's configuration
    saved_session,  // a saved session, by name
};
// False, with the reason in the event log, when the process could not be
// started.
bool session_start_new_process(new_process_kind kind, const char* name);

// The child's side of Duplicate Session: reads, checks and wipes the
// configuration block whose handle text follows the "&" of its command
// line. False when the handle or the block is not a valid one.
bool session_read_inherited_config(const char* handle_text, session_config* config);

// Every message of the session window that this part of the engine handles:
// mouse, sizing, session commands, pasted clipboard data, script runs and
// the screen-text request. Returns true with the procedure's answer in
// `result` when the message was one of them.
bool session_dispatch_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);

// The session thread's start, loop and end for the parts above, for the
// engine to call: after the session window, terminal and line discipline
// exist (binds the prompt/label/jump runner to them and starts it, finds the
// help files, installs the jump list's and the printer's services); after
// every batch of window messages (advances the runner); and at the thread's
// end (frees the runner's lines, removes the help).
void session_tools_start();
void session_tools_after_batch();
void session_tools_end();
