// The protocol half of the Telnet back end: the receive parser, option
// negotiation and the answers to the server's subnegotiation requests.
#include <cstdarg>
#include <cstring>
#include <string>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/backend.h"
#include "foundation/wire.h"
#include "network/telnet.h"
#include "network/telnet_internal.h"
#include "terminal/ldisc.h"

// Separates the server's byte stream into terminal output and commands, and answers the commands.
// telnet_parse_input runs a state machine kept in the instance, so a command may be split between
// received blocks; complete ones go to telnet_process_option or telnet_process_subnegotiation,
// whose answers leave through telnet_write. This table drives negotiation: send and refuse are
// what we say, ack and nak what the server says. SGA and BINARY have one row for each direction. A
// row's position must equal its index field, because telnet_options and option_states are read
// with the same numbers.
const telnet_option telnet_options[TELNET_OPTION_COUNT] = {
    {TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT, TELOPT_NAWS, TELNET_OPT_NAWS, OPTION_REQUESTED},
    {TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT, TELOPT_TSPEED, TELNET_OPT_TSPEED, OPTION_REQUESTED},
    {TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT, TELOPT_TTYPE, TELNET_OPT_TTYPE, OPTION_REQUESTED},
    {TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT, TELOPT_OLD_ENVIRON, TELNET_OPT_OLD_ENVIRON, OPTION_INACTIVE},
    {TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT, TELOPT_NEW_ENVIRON, TELNET_OPT_NEW_ENVIRON, OPTION_REQUESTED},
    {TELNET_DO, TELNET_DONT, TELNET_WILL, TELNET_WONT, TELOPT_ECHO, TELNET_OPT_ECHO, OPTION_REQUESTED},
    {TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT, TELOPT_SGA, TELNET_OPT_SGA_OURS, OPTION_REQUESTED},
    {TELNET_DO, TELNET_DONT, TELNET_WILL, TELNET_WONT, TELOPT_SGA, TELNET_OPT_SGA_SERVER, OPTION_REQUESTED},
    {TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT, TELOPT_BINARY, TELNET_OPT_BINARY_OURS, OPTION_INACTIVE},
    {TELNET_DO, TELNET_DONT, TELNET_WILL, TELNET_WONT, TELOPT_BINARY, TELNET_OPT_BINARY_SERVER, OPTION_INACTIVE},
};

namespace {

// The codes of an environment subnegotiation (RFC 1572).
constexpr int32_t ENV_VAR = 0;
constexpr int32_t ENV_VALUE = 1;

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* line = format_string_va(format, args);
    va_end(args);
    frontend_event_log_add(line);
    checked_free(line);
}

const char* command_name(int32_t command)
{
    switch (command) {
    case TELNET_WILL: return "WILL";
    case TELNET_WONT: return "WONT";
    case TELNET_DO: return "DO";
    case TELNET_DONT: return "DONT";
    default: return "<?" "?>";
    }
}

// Text that goes inside a subnegotiation: a data byte 255 must be doubled or
// the server reads it as a command.
void append_escaped(std::string& out, const char* text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        out += text[i];
        if (static_cast<unsigned char>(text[i]) == TELNET_IAC)
            out += static_cast<char>(TELNET_IAC);
    }
}

void append_escaped(std::string& out, const char* text)
{
    append_escaped(out, text, std::strlen(text));
}

// Opens an answer that sb_finish_and_send must close. The TELNET_SB_IS byte is 0, so an answer has
// to be handled by its length and not as a C string.
std::string sb_start(int32_t option)
{
    return {static_cast<char>(TELNET_IAC), static_cast<char>(TELNET_SB), static_cast<char>(option),
            static_cast<char>(TELNET_SB_IS)};
}

void sb_finish_and_send(telnet_backend* t, std::string& answer)
{
    answer += static_cast<char>(TELNET_IAC);
    answer += static_cast<char>(TELNET_SE);
    telnet_write(t, answer.data(), static_cast<int32_t>(answer.size()));
    // An answer may hold the user name or environment values, so this copy is cleared once
    // telnet_write has taken it.
    memory_wipe(answer.data(), answer.size());
}

void option_changed(telnet_backend* t, const telnet_option& o, bool on)
{
    // Only the server's direction counts here: once the server echoes, local echo goes off, and
    // once it suppresses go-ahead, local editing goes off. The SGA row for our own direction has
    // TELNET_WILL as send and changes neither.
    if (o.option == TELOPT_ECHO && o.send == TELNET_DO)
        t->echoing = !on;
    else if (o.option == TELOPT_SGA && o.send == TELNET_DO)
        t->editing = !on;
    if (t->attached_line_discipline)
        line_discipline_send(t->attached_line_discipline, nullptr, 0, 0);
    // Still 0 in a passive session until its first option change. The state test skips what is
    // already active or requested: a server that opens with WILL ECHO gets DO ECHO, then WILL SGA
    // and DO SGA from this loop.
    if (!t->activated) {
        for (int32_t i : {TELNET_OPT_ECHO, TELNET_OPT_SGA_OURS, TELNET_OPT_SGA_SERVER}) {
            if (t->option_states[i] == OPTION_INACTIVE) {
                t->option_states[i] = OPTION_REQUESTED;
                telnet_send_option(t, telnet_options[i].send, telnet_options[i].option);
            }
        }
        t->activated = 1;
    }
}

// Turns an option off for good, as telnet_process_option refuses later offers of an option in
// OPTION_REALLY_INACTIVE. The refusal is sent now only if we had requested or agreed to the
// option; otherwise the server has nothing to be told.
void withdraw_option(telnet_backend* t, const telnet_option& o)
{
    telnet_option_state& state = t->option_states[o.index];
    if (state == OPTION_REQUESTED || state == OPTION_ACTIVE)
        telnet_send_option(t, o.refuse, o.option);
    state = OPTION_REALLY_INACTIVE;
}

void send_window_size(telnet_backend* t)
{
    // telnet_resize sends nothing unless NAWS is already active, so callers of option_activated
    // must set the new state first.
    telnet_backend_ops.resize(t, t->term_width, t->term_height);
}

void option_activated(telnet_backend* t, const telnet_option& o)
{
    if (o.index == TELNET_OPT_NAWS)
        send_window_size(t);
    // The two environment options exclude each other. If NEW_ENVIRON is accepted while OLD_ENVIRON
    // is still inactive, nothing is sent at this point, but a later DO for the old option gets
    // WONT.
    if (o.index == TELNET_OPT_NEW_ENVIRON)
        withdraw_option(t, telnet_options[TELNET_OPT_OLD_ENVIRON]);
    if (o.index == TELNET_OPT_OLD_ENVIRON)
        withdraw_option(t, telnet_options[TELNET_OPT_NEW_ENVIRON]);
    option_changed(t, o, true);
}

void option_refused(telnet_backend* t, const telnet_option& o)
{
    // OLD_ENVIRON is the fallback, offered only when the server turns down NEW_ENVIRON. If it has
    // already been requested, agreed or withdrawn, it is left alone.
    if (o.index == TELNET_OPT_NEW_ENVIRON && t->option_states[TELNET_OPT_OLD_ENVIRON] == OPTION_INACTIVE) {
        telnet_send_option(t, TELNET_WILL, TELOPT_OLD_ENVIRON);
        t->option_states[TELNET_OPT_OLD_ENVIRON] = OPTION_REQUESTED;
    }
    option_changed(t, o, false);
}

// The subnegotiation's bytes after its option byte.
wire_reader sb_reader(const telnet_backend* t)
{
    return wire_reader(t->sb_buffer, static_cast<size_t>(t->sb_length));
}

// SEND and nothing else: the server asks for a value.
bool sb_is_single_send(const telnet_backend* t)
{
    wire_reader r = sb_reader(t);
    return r.get_u8() == TELNET_SB_SEND && r.expect_end();
}

void answer_terminal_type(telnet_backend* t)
{
    if (!sb_is_single_send(t)) {
        frontend_event_log_add("server:\tSB TTYPE <something weird>\r\n");
        return;
    }
    // A local copy lets the name be upper-cased without changing the configuration, and its last
    // byte is forced to NUL in case the field is full. A setting of xterm is sent as XTERM.
    char type[sizeof t->config.TerminalType];
    std::memcpy(type, t->config.TerminalType, sizeof type);
    type[sizeof type - 1] = '\0';
    for (char* p = type; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    std::string answer = sb_start(TELOPT_TTYPE);
    append_escaped(answer, type);
    frontend_event_log_add("server:\tSB TTYPE SEND");
    log_line("client:\tSB TTYPE IS %s", type);
    sb_finish_and_send(t, answer);
}

void answer_terminal_speed(telnet_backend* t)
{
    if (!sb_is_single_send(t)) {
        frontend_event_log_add("server:\tSB TSPEED <something weird>");
        return;
    }
    // Copied for the forced NUL at the end, since append_escaped measures the text with strlen.
    char speed[sizeof t->config.TerminalSpeed];
    std::memcpy(speed, t->config.TerminalSpeed, sizeof speed);
    speed[sizeof speed - 1] = '\0';
    std::string answer = sb_start(TELOPT_TSPEED);
    append_escaped(answer, speed);
    frontend_event_log_add("server:\tSB TSPEED SEND");
    log_line("client:\tSB TSPEED IS %s", speed);
    sb_finish_and_send(t, answer);
}

void answer_environment(telnet_backend* t)
{
    wire_reader request = sb_reader(t);
    // A request that is empty or does not start with SEND is dropped with no answer and no log
    // line. Reading SEND here also matters for the loop below, because its value 1 equals
    // ENV_VALUE and would be taken for a variable code.
    if (request.get_u8() != TELNET_SB_SEND || request.failed())
        return;
    const char* name = telnet_option_name(t->sb_option);
    log_line("server:\tSB %s SEND", name);

    int32_t var = ENV_VAR;
    int32_t value = ENV_VALUE;
    if (t->sb_option == TELOPT_OLD_ENVIRON) {
        // Servers of the old option disagree on which code is which; the
        // request's own use of them decides, the RFCEnviron setting else.
        if (!t->config.RFCEnviron) {
            var = ENV_VALUE;
            value = ENV_VAR;
        }
        // Looks at every remaining byte, and the last 0 or 1 found decides. A request whose only
        // code is 1 gives var 1 and value 0; one with neither code keeps the choice made from the
        // setting.
        while (request.remaining() > 0) {
            uint8_t code = request.get_u8();
            if (code == ENV_VAR) {
                var = ENV_VAR;
                value = ENV_VALUE;
            } else if (code == ENV_VALUE) {
                var = ENV_VALUE;
                value = ENV_VAR;
            }
        }
    }

    std::string answer = sb_start(t->sb_option);
    int32_t variables = 0;
    const char* list = t->config.Environment;
    const char* list_end = list + sizeof t->config.Environment;
    // The setting is a run of NUL-ended entries, each a name and a value parted by a tab, and an
    // empty entry ends the list. An entry of A, tab, b is sent as var, A, value, b; one without a
    // tab gets an empty value.
    for (const char* entry = list; entry < list_end && *entry;) {
        const char* end = static_cast<const char*>(std::memchr(entry, '\0', static_cast<size_t>(list_end - entry)));
        // An entry that runs to the edge of the array has no NUL, so it ends at list_end. The step
        // at the bottom then puts entry beyond list_end and the loop stops.
        if (!end)
            end = list_end;
        const char* tab = static_cast<const char*>(std::memchr(entry, '\t', static_cast<size_t>(end - entry)));
        answer += static_cast<char>(var);
        append_escaped(answer, entry, static_cast<size_t>((tab ? tab : end) - entry));
        answer += static_cast<char>(value);
        if (tab)
            append_escaped(answer, tab + 1, static_cast<size_t>(end - tab - 1));
        variables++;
        entry = end + 1;
    }
    // Taken before USER is counted, so the log line can tell configured variables from a user name
    // alone.
    bool environment_given = variables > 0;

    char user[100];
    config_remote_user_name(&t->config, user, sizeof user);
    if (user[0]) {
        answer += static_cast<char>(var);
        answer += "USER";
        answer += static_cast<char>(value);
        append_escaped(answer, user);
        variables++;
    }
    // The user name is logged in full, but configured variables show only as <stuff>, which keeps
    // their values out of the event log.
    log_line("client:\tSB %s IS %s%s%s%s", name, user[0] ? "USER=" : "", user, user[0] ? " " : "",
             variables == 0 ? "<nothing>" : environment_given ? "<stuff>" : "");
    // Sent even when there are no variables, so the server's request still gets an answer, with an
    // empty list.
    sb_finish_and_send(t, answer);
    memory_wipe(user, sizeof user);
}

void send_collected_replies(telnet_backend* t)
{
    // Must be cleared before the write below, or telnet_write would append the replies to
    // themselves and nothing would reach the socket.
    t->collecting_replies = false;
    if (t->replies.empty())
        return;
    telnet_write(t, t->replies.data(), static_cast<int32_t>(t->replies.size()));
    // The collected answers can include the user name and environment values, so they are cleared
    // like the single answers.
    memory_wipe(t->replies.data(), t->replies.size());
    t->replies.clear();
}

void sb_append(telnet_backend* t, unsigned char c)
{
    // Tested before the buffer grows, so it stops at 16384 bytes, which is sixteen steps of 1024.
    // The next byte only sets sb_overflow, and telnet_process_subnegotiation then answers nothing.
    if (t->sb_length >= TELNET_SB_LIMIT) {
        t->sb_overflow = 1;
        return;
    }
    // The buffer is kept from one subnegotiation to the next, as only sb_length is reset, so it
    // grows just when a longer one arrives. telnet_release frees it.
    if (t->sb_length >= t->sb_size) {
        t->sb_size += TELNET_SB_GROWTH;
        t->sb_buffer = static_cast<unsigned char*>(checked_realloc(t->sb_buffer, static_cast<size_t>(t->sb_size), 1));
    }
    t->sb_buffer[t->sb_length++] = c;
}

}  // namespace

const char* telnet_option_name(int32_t option)
{
    // A name's position is its option number: entry 24 is TTYPE and entry 31 is NAWS. Adding or
    // removing a name in the middle would mislabel those after it.
    static const char* const names[] = {
        "BINARY", "ECHO", "RCP", "SGA", "NAMS", "STATUS", "TM", "RCTE", "NAOL", "NAOP", "NAOCRD", "NAOHTS",
        "NAOHTD", "NAOFFD", "NAOVTS", "NAOVTD", "NAOLFD", "XASCII", "LOGOUT", "BM", "DET", "SUPDUP",
        "SUPDUPOUTPUT", "SNDLOC", "TTYPE", "EOR", "TUID", "OUTMRK", "TTYLOC", "3270REGIME", "X3PAD", "NAWS",
        "TSPEED", "LFLOW", "LINEMODE", "XDISPLOC", "OLD_ENVIRON", "AUTHENTICATION", "ENCRYPT", "NEW_ENVIRON",
        "TN3270E", "XAUTH", "CHARSET", "RSP", "COM_PORT_OPTION", "SLE", "STARTTLS", "KERMIT", "SEND_URL",
        "FORWARD_X",
    };
    if (option >= 0 && option < static_cast<int32_t>(sizeof names / sizeof names[0]))
        return names[option];
    switch (option) {
    case 138: return "PRAGMA_LOGON";
    case 139: return "SSPI_LOGON";
    case 140: return "PRAGMA_HEARTBEAT";
    case 255: return "EXOPL";
    default: return "<unknown>";
    }
}

void telnet_log_option(telnet_backend* telnet, const char* sender, int32_t command, int32_t option)
{
    log_line("%s:\t%s %s", sender, command_name(command), telnet_option_name(option));
}

// Leaves option_states alone; callers set the state that matches what they send.
void telnet_send_option(telnet_backend* telnet, int32_t command, int32_t option)
{
    unsigned char bytes[3] = {TELNET_IAC, static_cast<unsigned char>(command), static_cast<unsigned char>(option)};
    telnet_write(telnet, bytes, 3);
    telnet_log_option(telnet, "client", command, option);
}

// Looks first for a row whose ack matches, then for one whose nak does. Matching the command as
// well as the option picks the direction: WILL SGA finds the server's row, DO SGA finds ours. A
// message that answers our request, or repeats a state already reached, is not acknowledged, which
// keeps the two sides from confirming each other without end.
void telnet_process_option(telnet_backend* t, int32_t command, int32_t option)
{
    telnet_log_option(t, "server", command, option);
    for (const telnet_option& o : telnet_options) {
        if (o.option != option || o.ack != command)
            continue;
        telnet_option_state& state = t->option_states[o.index];
        switch (state) {
        // This answers our own request. After our WILL NAWS, a DO NAWS makes the option active and
        // sends the window size, with no second WILL.
        case OPTION_REQUESTED:
            state = OPTION_ACTIVE;
            option_activated(t, o);
            break;
        case OPTION_INACTIVE:
            state = OPTION_ACTIVE;
            // Here the server asked first. Our agreement must go out before option_activated,
            // which may send data that depends on it, such as the window size.
            telnet_send_option(t, o.send, option);
            option_activated(t, o);
            break;
        case OPTION_REALLY_INACTIVE:
            telnet_send_option(t, o.refuse, option);
            break;
        case OPTION_ACTIVE:
            break;
        }
        return;
    }
    for (const telnet_option& o : telnet_options) {
        if (o.option != option || o.nak != command)
            continue;
        telnet_option_state& state = t->option_states[o.index];
        // A refusal of an option that is already inactive passes both tests and gets no reply.
        if (state == OPTION_REQUESTED) {
            state = OPTION_INACTIVE;
            option_refused(t, o);
        } else if (state == OPTION_ACTIVE) {
            state = OPTION_INACTIVE;
            telnet_send_option(t, o.refuse, option);
            option_changed(t, o, false);
        }
        return;
    }
    // No row covers this option. WILL and DO must be turned down, while WONT and DONT already
    // describe how things stand and need no answer.
    if (command == TELNET_WILL)
        telnet_send_option(t, TELNET_DONT, option);
    else if (command == TELNET_DO)
        telnet_send_option(t, TELNET_WONT, option);
}

void telnet_process_subnegotiation(telnet_backend* t)
{
    if (t->sb_overflow) {
        log_line("server:\tSB %s <too long, ignored>", telnet_option_name(t->sb_option));
        return;
    }
    switch (t->sb_option) {
    case TELOPT_TTYPE: answer_terminal_type(t); break;
    case TELOPT_TSPEED: answer_terminal_speed(t); break;
    case TELOPT_OLD_ENVIRON:
    case TELOPT_NEW_ENVIRON: answer_environment(t); break;
    default: break;
    }
}

void telnet_parse_input(telnet_backend* t, const char* bytes, int32_t length)
{
    std::string out;
    // From here until send_collected_replies, whatever telnet_write is given lands in replies. A
    // return in between would leave the flag set, and later user data would be held back as well.
    t->collecting_replies = true;
    wire_reader in(bytes, static_cast<size_t>(length));
    while (in.remaining() > 0) {
        uint8_t c = in.get_u8();
        switch (t->receive_state) {
        // The carriage return itself has already been output, so the NUL of a CR NUL pair is
        // dropped. Another byte, such as the LF of CR LF, is treated as at top level.
        case TELNET_SEEN_CR:
            if (c == 0) {
                t->receive_state = TELNET_TOP_LEVEL;
                break;
            }
            [[fallthrough]];
        case TELNET_TOP_LEVEL:
            if (c == TELNET_IAC) {
                t->receive_state = TELNET_SEEN_IAC;
                break;
            }
            // In synch mode data is thrown away while commands are still obeyed. A TELNET_DM ends
            // the mode here when it comes without its IAC, and in TELNET_SEEN_IAC when it follows
            // one.
            if (t->in_synch) {
                if (c == TELNET_DM)
                    t->in_synch = 0;
            } else {
                out += static_cast<char>(c);
            }
            // With the server's BINARY active, a NUL after a carriage return is real data, so the
            // state that would drop it is not entered.
            t->receive_state = c == '\r' && t->option_states[TELNET_OPT_BINARY_SERVER] != OPTION_ACTIVE
                                   ? TELNET_SEEN_CR
                                   : TELNET_TOP_LEVEL;
            break;
        case TELNET_SEEN_IAC:
            // The default for commands that are complete in two bytes, such as NOP or GA, which
            // are skipped. Those that need more bytes set another state below.
            t->receive_state = TELNET_TOP_LEVEL;
            if (c == TELNET_DM)
                t->in_synch = 0;
            else if (c == TELNET_SB)
                t->receive_state = TELNET_SEEN_SB;
            else if (c == TELNET_WILL)
                t->receive_state = TELNET_SEEN_WILL;
            else if (c == TELNET_WONT)
                t->receive_state = TELNET_SEEN_WONT;
            else if (c == TELNET_DO)
                t->receive_state = TELNET_SEEN_DO;
            else if (c == TELNET_DONT)
                t->receive_state = TELNET_SEEN_DONT;
            else if (c == TELNET_IAC)
                out += static_cast<char>(c);
            break;
        case TELNET_SEEN_WILL:
        case TELNET_SEEN_WONT:
        case TELNET_SEEN_DO:
        case TELNET_SEEN_DONT: {
            static const int32_t commands[] = {TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT};
            // Relies on the four states being consecutive and in the array's order: TELNET_SEEN_DO
            // is 4, less 2 gives index 2, which is TELNET_DO.
            int32_t command = commands[t->receive_state - TELNET_SEEN_WILL];
            t->receive_state = TELNET_TOP_LEVEL;
            telnet_process_option(t, command, c);
            break;
        }
        case TELNET_SEEN_SB:
            t->sb_option = c;
            // Length and overflow restart together, so an oversized subnegotiation does not cause
            // the next one to be ignored.
            t->sb_length = 0;
            t->sb_overflow = 0;
            t->receive_state = TELNET_SUBNEGOTIATION;
            break;
        case TELNET_SUBNEGOTIATION:
            if (c == TELNET_IAC)
                t->receive_state = TELNET_SUBNEGOTIATION_IAC;
            else
                sb_append(t, c);
            break;
        case TELNET_SUBNEGOTIATION_IAC:
            // Only SE ends the subnegotiation. Another byte after IAC is stored by itself, so a
            // doubled 255 arrives in the buffer as a single 255.
            if (c == TELNET_SE) {
                t->receive_state = TELNET_TOP_LEVEL;
                telnet_process_subnegotiation(t);
            } else {
                sb_append(t, c);
                t->receive_state = TELNET_SUBNEGOTIATION;
            }
            break;
        }
    }
    // The answers go before the output: what the terminal answers to that
    // must follow them.
    send_collected_replies(t);
    // A block made up only of commands or dropped data leaves nothing to deliver.
    if (!out.empty())
        backend_connection_deliver(t, out.data(), static_cast<int32_t>(out.size()));
}
