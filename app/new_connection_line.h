// The session command line that the New Connection dialog's values stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The most the document's command-line field holds that the dialog fills.
constexpr size_t NEW_CONNECTION_LINE_LIMIT = 498;

struct new_connection_fields {
    std::string selected_session;  // non-empty: open this saved session
    int32_t protocol_index = -1;   // into the protocol table; outside it: no protocol option
    std::string host;
    std::string port;
    std::string user_name;
    std::string save_as;
};

struct new_connection_protocol {
    const char* list_text;     // as offered in the dialog
    const char* default_port;  // written by a change of protocol
    const char* option;        // the command-line option, without its "-"
};

// The five protocols of the dialog's list, in list order.
const new_connection_protocol* new_connection_protocols(int32_t* count);
// The index of a protocol's list text, or -1.
int32_t new_connection_protocol_index(const std::string& list_text);

// One argument of a session command line, quoted when needed so that the
// session thread's splitter gives back exactly this text as one argument.
std::string command_line_quote_argument(const std::string& text);

// The session command line for the fields, or nothing when it would not fit
// in NEW_CONNECTION_LINE_LIMIT characters: an argument is never cut, since a
// cut quoted argument would run into the next one. The password is never
// part of it.
std::optional<std::string> new_connection_command_line(const new_connection_fields& fields);

// What stops the fields from opening a connection, as the text shown to the
// user, or null when they can be used.
const char* new_connection_problem(const new_connection_fields& fields);
