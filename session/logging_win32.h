// The session log: made with the terminal and linked to it and to the event
// log, switched on and off and renamed by the automation's requests, closed
// before the terminal goes.
#pragma once

struct session_log;

struct session_logging_state {
    session_log* log = nullptr;
};
session_logging_state& session_logging();

// After the terminal exists: the log, linked to the terminal and the event log.
void session_logging_open();
// Writes out what the log holds.
void session_logging_flush();
// Unlinks and frees the log (before the terminal goes).
void session_logging_close();

// The automation's requests: logging on and off, and the log file's name
// from the exchange block.
void start_session_logging();
void stop_session_logging();
void session_apply_log_file_name();
