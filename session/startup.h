// What a session command line asks for, decided before anything is created:
// the line's form ("@name", "#name", "&handle", or options and bare words),
// the options applied over the loaded settings, and the host name tidied up.
// Portable; the Win32 start-up acts on the result.
#pragma once

#include <cstdint>
#include <string>

struct session_config;

enum class startup_form {
    saved_session,   // "@" + name: load it and connect
    settings_only,   // "#" + name: the settings dialog for that session, nothing else
    inherited,       // "&" + handle: a whole configuration from the parent process
    options,         // options and bare words
};

enum class startup_action {
    connect,              // go on (when the configuration names a destination)
    cleanup,              // "-cleanup": the registry clean-up question
    cleanup_uninstall,    // "-cleanup-during-uninstall"
    show_fingerprints,    // "-pgpfp"
};

struct startup_request {
    startup_form form = startup_form::options;
    startup_action action = startup_action::connect;
    std::string name;         // the saved session of "@" and "#"
    std::string handle_text;  // the handle text of "&"
    bool got_host = false;
    bool allow_launch = false;
};

// Classifies the line and, for the options form, walks its words: options go
// to the option parser (queued, then replayed over `config` after the bare
// words), the first bare word names the host (a "telnet:" URL gives the
// protocol and port too), every later one the port. An unknown option or a
// missing value ends the thread through frontend_command_line_error. For
// "@" and "#" only the name is taken; the caller loads the session.
startup_request startup_interpret(const char* line, session_config* config);

// Why the saved session `name` gives nothing to connect to once loaded into
// `config`: it does not exist, or its host name is too long to be kept; empty
// when it is launchable or has simply no host.
std::string startup_saved_session_problem(const std::string& name, const session_config* config);

// Why the saved session `name` cannot be opened as saved: its "Protocol"
// names no protocol of this program (loading has then taken the default
// protocol and port in its place). Empty when the name is known, "default",
// empty or absent.
std::string startup_saved_session_protocol_problem(const std::string& name);

// Saves `config` under its SessionName (the "-save" option). The password
// handed to this start goes with it, protected, only when the user asked for
// that and never into "Default Settings"; otherwise the session is saved
// without a password. The store's error text, if any, is discarded.
// `config` keeps the password as it was stored (or none), so that a later
// save of the running session (Apply) stores the same.
void startup_save_session(session_config* config, const char* password, bool save_password);

// The message for a configuration whose protocol has no back end.
std::string startup_unknown_protocol_message(int32_t protocol);

// Splits "user@" off the host name (into UserName when shorter than 100
// characters), drops a ":port" after a single colon, and removes blanks.
void startup_tidy_host_name(session_config* config);

// The window title of a connected session.
std::string startup_connected_title(const session_config* config, const char* real_host, const char* appname);
