/*
 * Turns the dialog's fields into one session command line and reports why fields cannot be used. A
 * saved session takes precedence and gives "@" plus its name; otherwise options come first and the
 * host last. The protocol table serves the dialog's list, the default ports and the option text
 * alike.
 */
#include "app/new_connection_line.h"

#include "session/commands.h"

namespace {

// Row order is the meaning of protocol_index, so moving a row changes what an index selects.
const new_connection_protocol protocols[] = {
    {"ssh2", "22", "ssh"},
    {"telnet", "23", "telnet"},
    {"ssh1", "22", "ssh -1"},
    {"raw", "", "raw"},
    {"rlogin", "", "rlogin"},
};

}  // namespace

const new_connection_protocol* new_connection_protocols(int32_t* count)
{
    *count = int32_t(sizeof protocols / sizeof protocols[0]);
    return protocols;
}

int32_t new_connection_protocol_index(const std::string& list_text)
{
    for (int32_t i = 0; i < int32_t(sizeof protocols / sizeof protocols[0]); i++) {
        if (list_text == protocols[i].list_text)
            return i;
    }
    return -1;
}

std::string command_line_quote_argument(const std::string& text)
{
    // Empty text goes on to be quoted as well, since unquoted it would leave no argument at all.
    if (!text.empty() && text.find_first_of(" \t\"") == std::string::npos)
        return text;
    return command_line_quote(text);
}

std::optional<std::string> new_connection_command_line(const new_connection_fields& fields)
{
    std::string line;
    if (!fields.selected_session.empty()) {
        // The rest of an "@" line is the session's name as it stands.
        line = "@" + fields.selected_session;
    } else {
        int32_t count;
        const new_connection_protocol* table = new_connection_protocols(&count);
        // Index 2, port "22", user "ann", no save name and host "box" give "-ssh -1 -P 22 -l ann
        // box". An index outside the table just omits the protocol option.
        if (fields.protocol_index >= 0 && fields.protocol_index < count)
            line = std::string("-") + table[fields.protocol_index].option + " ";
        line += "-P " + command_line_quote_argument(fields.port) + " ";
        if (!fields.user_name.empty())
            line += "-l " + command_line_quote_argument(fields.user_name) + " ";
        if (!fields.save_as.empty())
            line += "-save " + command_line_quote_argument(fields.save_as) + " ";
        line += command_line_quote_argument(fields.host);
    }
    // The limit applies to the finished line, quotes and "@" included: 498 characters pass, 499
    // give nothing.
    if (line.size() > NEW_CONNECTION_LINE_LIMIT)
        return std::nullopt;
    return line;
}

const char* new_connection_problem(const new_connection_fields& fields)
{
    if (fields.selected_session.empty()) {
        if (fields.host.empty() || fields.port.empty())
            return "You need to provide valid values for Host name and port!!";
        // A bare word that begins with "-" is taken for an option, quoted or not.
        if (fields.host[0] == '-')
            return "A host name cannot begin with \"-\".";
    }
    // Saved sessions skip the host and port checks but not this one, as a long name can also
    // exceed the limit.
    if (!new_connection_command_line(fields))
        return "The connection details are too long for one session.";
    return nullptr;
}
