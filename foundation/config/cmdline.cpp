/*
 * Turns words of the session command line into changes to a session_config and to one thread-local
 * state. parse_command_option looks a word up in a table, then counts it, queues it or passes it
 * to apply_option, which does the work; replay_command_options sends the queued words down the
 * same path in mode 0. The state also holds the remembered password, which answer_password_prompt
 * hands over once and then wipes, and the handler that receives command file lines.
 */
#include "foundation/config/cmdline.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/platform_helpers.h"
#include "foundation/config/settings.h"

namespace {

// Both pointers are borrowed: option is a name in the static table, value a word of the split
// command line that must stay alive and writable until the replay.
struct option_pair {
    const char* option;
    char* value;
};

struct cmdline_state {
    std::vector<option_pair> lists[2];
    char* remembered_password = nullptr;
    char* remembered_host = nullptr;  // null: any destination
    // Cleared only by cmdline_reset; remembering another password leaves it set.
    bool password_prompt_answered = false;
    bool session_loaded = false;
    bool save_requested = false;
    char* loaded_session_name = nullptr;
    int32_t engine_flags = ENGINE_FLAG_VERBOSE | ENGINE_FLAG_INTERACTIVE;
    command_file_handler file_handler = nullptr;
};

thread_local cmdline_state state;

// Wipes the password before its memory is freed, then nulls both pointers so that a second call
// frees nothing twice. The null test is there for strlen.
void forget_password()
{
    if (state.remembered_password) {
        memory_wipe(state.remembered_password, std::strlen(state.remembered_password));
        checked_free(state.remembered_password);
    }
    checked_free(state.remembered_host);
    state.remembered_password = nullptr;
    state.remembered_host = nullptr;
}

// Control does not come back from the last call, so the heap text is moved into a std::string and
// freed before it.
[[noreturn]] void fail(const char* format, const char* argument = nullptr)
{
    char* text = argument ? format_string(format, argument) : copy_string(format);
    std::string message(text);
    checked_free(text);
    frontend_command_line_error(message.c_str());
}

// Cuts text that is too long. strncpy writes no NUL when the text fills the space, hence the last
// line. Capacity must be at least 1.
void copy_field(char* field, size_t capacity, const char* text)
{
    std::strncpy(field, text, capacity - 1);
    field[capacity - 1] = '\0';
}

// A TCP port: decimal digits only, 1 to 65535; -1 otherwise.
int32_t parse_port(const char* text)
{
    if (!*text)
        return -1;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return -1;
        value = value * 10 + (*p - '0');
        // Tested after each digit, so value cannot overflow however long the text is: 99999999999
        // stops at its fifth digit.
        if (value > 65535)
            return -1;
    }
    return value >= 1 ? static_cast<int32_t>(value) : -1;
}

// The largest "-cmd" or "-m" file taken: far beyond any script or command
// a person writes, and a bound on what a stray file can cost.
constexpr size_t COMMAND_FILE_MAX = 4 * 1024 * 1024;

// A whole command file; one that cannot be read, or one over the size
// limit, ends the session with the option's error.
std::string read_command_text(const char* name)
{
    std::string bytes;
    switch (file_read_whole(name, COMMAND_FILE_MAX, &bytes)) {
    case file_read_result::read:
        break;
    case file_read_result::too_large:
        fail("command file \"%s\" is larger than 4 MB", name);
    case file_read_result::failed:
        fail("unable to open command file \"%s\"", name);
    }
    return bytes;
}

// Appends one entry to a list of NUL-terminated texts that an empty text ends. With letter L,
// "8080:web:80" becomes "L8080", a TAB and "web:80"; a D entry gets no TAB.
void add_port_forwarding(char letter, const char* value, session_config* config)
{
    char* list = config->PortForwardings;
    const size_t capacity = sizeof config->PortForwardings;
    size_t used = 0;
    while (used < capacity && list[used]) {
        used += std::strlen(list + used) + 1;
    }
    size_t length = std::strlen(value);
    // The 3 extra bytes are the letter, the entry's NUL and the NUL of the new empty entry, so 11
    // characters need 14 bytes. The first test keeps the subtraction from wrapping.
    if (used >= capacity || capacity - used < length + 3)
        fail("out of space for port forwardings");
    char* entry = list + used;
    entry[0] = letter;
    std::memcpy(entry + 1, value, length + 1);
    entry[length + 2] = '\0';
    list[capacity - 2] = '\0';
    list[capacity - 1] = '\0';
    if (letter != 'L' && letter != 'R')
        return;
    // The TAB goes at the last colon but one (or the only colon), counting
    // only colons outside brackets so that [IPv6] addresses stay whole.
    std::vector<size_t> colons;
    int depth = 0;
    for (size_t i = 1; entry[i]; ++i) {
        if (entry[i] == '[')
            ++depth;
        else if (entry[i] == ']' && depth > 0)
            --depth;
        else if (entry[i] == ':' && depth == 0)
            colons.push_back(i);
    }
    // In "L8080:web:80" the colons are at 5 and 9, and the TAB replaces the one at 5. With a
    // listening address in front, "L[::1]:8080:web:80", three colons count and the middle one is
    // replaced.
    if (colons.size() == 1)
        entry[colons[0]] = '\t';
    else if (colons.size() >= 2)
        entry[colons[colons.size() - 2]] = '\t';
}

// Items may come in any order, as each is recognised by its form. "9600,8,n,1,X" sets speed 9600,
// 8 data bits, no parity, 2 half-bits (one stop bit) and XON/XOFF.
void apply_serial_config(const char* value, session_config* config)
{
    if (config->Protocol != PROTOCOL_SERIAL)
        fail("the -sercfg option can only be used with the serial protocol");
    std::string text(value);
    size_t start = 0;
    // The <= lets through the empty item of an empty value or a trailing comma; strtol makes it 0,
    // which is refused as a speed.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string item = text.substr(start, comma - start);
        start = comma + 1;
        if (item == "1") {
            config->SerialStopHalfbits = 2;
        } else if (item == "2") {
            config->SerialStopHalfbits = 4;
        } else if (item == "1.5") {
            config->SerialStopHalfbits = 3;
        } else if (item.size() == 1) {
            char c = item[0];
            // The position in the string is the stored number: e is at 2 for even parity, R at 2
            // for RTS/CTS. Case matters, n being no parity and N no flow control.
            const char* parities = "noems";
            const char* flows = "NXRD";
            if (c >= '5' && c <= '9')
                config->SerialDataBits = c - '0';
            else if (std::strchr(parities, c))
                config->SerialParity = static_cast<int32_t>(std::strchr(parities, c) - parities);
            else if (std::strchr(flows, c))
                config->SerialFlowControl = static_cast<int32_t>(std::strchr(flows, c) - flows);
            else {
                char one[2] = {c, '\0'};
                char* message = format_string("Unrecognised suboption \"-sercfg %c\"", one[0]);
                std::string copy(message);
                checked_free(message);
                frontend_command_line_error(copy.c_str());
            }
        } else {
            long speed = std::strtol(item.c_str(), nullptr, 10);
            if (speed <= 0 || speed > INT32_MAX)
                fail("Unrecognised suboption \"-sercfg %s\"", item.c_str());
            config->SerialSpeed = static_cast<int32_t>(speed);
        }
    }
}

// Gives the array and its heap strings away to scan_command_file_header, so nothing is freed here.
// A file of "a", a blank line and "b" gives three lines; a final line feed adds no fourth.
void read_command_file(const char* name, session_config* config)
{
    std::string text = read_command_text(name);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    char** copies = checked_alloc_array<char*>(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        copies[i] = copy_string(lines[i].c_str());
    scan_command_file_header(copies, static_cast<int32_t>(lines.size()), config);
}

// Since -m waits in list 0 and -t in list 1, a -t on the same command line sets NoPTY back to 0
// wherever it was typed.
void read_remote_command_file(const char* name, session_config* config)
{
    std::string text = read_command_text(name);
    // Read as text: line ends are line feeds, as the remote shell wants them.
    size_t kept = 0;
    // Compacts in place: kept never passes i, so no unread character is overwritten. A carriage
    // return that no line feed follows stays.
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            text[kept++] = text[i];
    text.resize(kept);
    // A second "-m" replaces the first file's command.
    session_config_free_owned(config);
    config->RemoteCommandText = copy_string(text.c_str());
    config->NoPTY = 1;
}

// Without a configuration the password is only remembered. The protocol test relies on list 0
// having been replayed first. The wipe must come last, after both copies have been taken from
// value.
void apply_password(char* value, session_config* config)
{
    if (!config) {
        cmdline_remember_password(value, nullptr);
        return;
    }
    if (config->Protocol != PROTOCOL_SSH)
        fail("the -pw option can only be used with the SSH protocol");
    cmdline_remember_password(value, nullptr);
    copy_field(config->Password, sizeof config->Password, value);
    // The command line must not keep the password.
    memory_wipe(value, std::strlen(value));
}

// Also changes the thread's defaults, which later session loads fall back to. Raw and serial pass
// set_port false: their standard port is 0 and would replace the number already in PortNumber.
void set_protocol(session_config* config, int32_t protocol, bool set_port)
{
    config->Protocol = protocol;
    config_default_protocol() = protocol;
    if (set_port) {
        config->PortNumber = config_standard_port(protocol);
        config_default_port() = config->PortNumber;
    }
}

struct option_row {
    const char* name;
    bool takes_value;
    int list;  // -1: acts at once
};

// List 1 holds options that a protocol option would undo or that test the protocol. For "-P 2222
// -ssh" the replay lets -ssh set port 22 first and -P then set 2222, although -P was typed first.
const option_row options[] = {
    {"-load", true, -1},     {"-ssh", false, 0},       {"-telnet", false, 0},  {"-rlogin", false, 0},
    {"-raw", false, 0},      {"-serial", false, 0},    {"-v", false, -1},      {"-l", true, 0},
    {"-loghost", true, 0},   {"-L", true, 0},          {"-R", true, 0},        {"-D", true, 0},
    {"-nc", true, 0},        {"-cmd", true, 0},        {"-save", true, 0},     {"-m", true, 0},
    {"-P", true, 1},         {"-pw", true, 1},         {"-agent", false, 0},   {"-sorvan", false, 0},
    {"-sorvane", false, 0},  {"-noagent", false, 0},   {"-nosorvan", false, 0}, {"-nosorvane", false, 0},
    {"-A", false, 0},        {"-a", false, 0},         {"-X", false, 0},       {"-x", false, 0},
    {"-t", false, 1},        {"-T", false, 1},         {"-N", false, 0},       {"-C", false, 0},
    {"-1", false, 0},        {"-2", false, 0},         {"-i", true, 0},        {"-4", false, 1},
    {"-ipv4", false, 1},     {"-6", false, 1},         {"-ipv6", false, 1},    {"-sercfg", true, 1},
};

void apply_option(const std::string& o, char* value, session_config* config)
{
    if (o == "-load") {
        session_config_load_defaults(value, config);
        state.session_loaded = true;
        checked_free(state.loaded_session_name);
        state.loaded_session_name = copy_string(value);
    } else if (o == "-ssh") {
        set_protocol(config, PROTOCOL_SSH, true);
    } else if (o == "-telnet") {
        set_protocol(config, PROTOCOL_TELNET, true);
    } else if (o == "-rlogin") {
        set_protocol(config, PROTOCOL_RLOGIN, true);
    } else if (o == "-raw") {
        set_protocol(config, PROTOCOL_RAW, false);
    } else if (o == "-serial") {
        set_protocol(config, PROTOCOL_SERIAL, false);
        // config_destination reads SerialLine for this protocol, so the text in HostName is
        // carried over; HostName must be filled before this runs.
        copy_field(config->SerialLine, sizeof config->SerialLine, config->HostName);
    } else if (o == "-v") {
        state.engine_flags |= ENGINE_FLAG_VERBOSE;
    } else if (o == "-l") {
        copy_field(config->UserName, sizeof config->UserName, value);
    } else if (o == "-loghost") {
        copy_field(config->LogHost, sizeof config->LogHost, value);
    } else if (o == "-L" || o == "-R" || o == "-D") {
        add_port_forwarding(o[1], value, config);
    } else if (o == "-nc") {
        // Splits at the first colon: "web:80" gives NcHost "web" and NcPort 80. A missing colon
        // becomes port -1 and ends in the error below, so colon is not null after it.
        const char* colon = std::strchr(value, ':');
        int32_t port = colon ? parse_port(colon + 1) : -1;
        if (port < 0)
            fail("-nc expects argument of form 'host:port'");
        size_t host_length = static_cast<size_t>(colon - value);
        if (host_length > sizeof config->NcHost - 1)
            host_length = sizeof config->NcHost - 1;
        std::memcpy(config->NcHost, value, host_length);
        config->NcHost[host_length] = '\0';
        config->NcPort = port;
    } else if (o == "-cmd") {
        read_command_file(value, config);
    } else if (o == "-save") {
        copy_field(config->SessionName, sizeof config->SessionName, value);
        state.save_requested = true;
    } else if (o == "-m") {
        read_remote_command_file(value, config);
    } else if (o == "-P") {
        int32_t port = parse_port(value);
        if (port < 0)
            fail("port number \"%s\" is not between 1 and 65535", value);
        config->PortNumber = port;
    } else if (o == "-pw") {
        apply_password(value, config);
    } else if (o == "-agent" || o == "-sorvan" || o == "-sorvane") {
        config->TryAgent = 1;
    } else if (o == "-noagent" || o == "-nosorvan" || o == "-nosorvane") {
        config->TryAgent = 0;
    } else if (o == "-A") {
        config->AgentFwd = 1;
    } else if (o == "-a") {
        config->AgentFwd = 0;
    } else if (o == "-X") {
        config->X11Forward = 1;
    } else if (o == "-x") {
        config->X11Forward = 0;
    } else if (o == "-t") {
        config->NoPTY = 0;
    } else if (o == "-T") {
        config->NoPTY = 1;
    } else if (o == "-N") {
        config->SshNoShell = 1;
    } else if (o == "-C") {
        config->Compression = 1;
    } else if (o == "-1") {
        config->SshProt = 0;
    } else if (o == "-2") {
        config->SshProt = 3;
    } else if (o == "-i") {
        config->PublicKeyFile = file_path_from_text(value);
    } else if (o == "-4" || o == "-ipv4") {
        config->AddressFamily = 1;
    } else if (o == "-6" || o == "-ipv6") {
        config->AddressFamily = 2;
    } else if (o == "-sercfg") {
        apply_serial_config(value, config);
    }
}

}  // namespace

// Names match exactly and by case, so -l and -L are different options. A missing value is reported
// in every mode, even when only counting.
int32_t parse_command_option(const char* option, char* value, int32_t mode, session_config* config)
{
    const option_row* row = nullptr;
    for (const auto& candidate : options)
        if (std::strcmp(candidate.name, option) == 0)
            row = &candidate;
    if (!row)
        return 0;
    if (row->takes_value && !value)
        return -2;
    int32_t used = row->takes_value ? 2 : 1;
    if (mode < 0)
        return used;
    // Rows with list -1 fall through and act now. This comes before the test of config, so
    // queueing needs no configuration.
    if (mode > 0 && row->list >= 0) {
        state.lists[row->list].push_back(option_pair{row->name, row->takes_value ? value : nullptr});
        return used;
    }
    if (!config) {
        // Only the saved password's hand-over comes without a configuration.
        if (std::strcmp(row->name, "-pw") == 0)
            apply_password(value, nullptr);
        return used;
    }
    apply_option(row->name, row->takes_value ? value : nullptr, config);
    return used;
}

// Mode 0 makes entries act instead of being queued again, so the vectors do not grow during the
// walk. Typed order is kept within a list: of two -l options the later one wins.
void replay_command_options(session_config* config)
{
    for (auto& list : state.lists)
        for (size_t i = 0; i < list.size(); ++i)
            parse_command_option(list[i].option, list[i].value, 0, config);
}

// The old text is freed before the new one is copied, so password must not point to the remembered
// text itself. Null is stored as an empty text, which is never offered to a prompt.
void cmdline_remember_password(const char* password, const char* bound_host)
{
    forget_password();
    state.remembered_password = copy_string(password ? password : "");
    state.remembered_host = bound_host ? copy_string(bound_host) : nullptr;
}

// A prompt turned down with -1 leaves the password remembered for a later one. A null config
// counts as an empty destination, which does not match a non-empty bound host.
int32_t answer_password_prompt(prompt_set* prompts, const char* input, int32_t length, const session_config* config)
{
    if (input || !prompts || prompts->count != 1 || prompts->items[0]->echo)
        return -1;
    if (prompts->purpose != PROMPT_PURPOSE_PASSWORD && prompts->purpose != PROMPT_PURPOSE_KEYBOARD_SECRET)
        return -1;
    // Once the password has been sent, a second password prompt means it
    // was refused: the login is given up rather than asked again. A
    // server's second hidden question (a one-time code, or its own retry
    // after a wrong password) is the user's to answer.
    if (state.password_prompt_answered)
        return prompts->purpose == PROMPT_PURPOSE_PASSWORD ? 0 : -1;
    if (!state.remembered_password || !state.remembered_password[0])
        return -1;
    // Lengths are compared first because the loop indexes both strings by the destination's
    // length. Letter case is ignored: "WEB" matches "web", "web1" does not.
    if (state.remembered_host) {
        const char* destination = config ? config_destination(config) : "";
        bool same = false;
        if (std::strlen(destination) == std::strlen(state.remembered_host)) {
            same = true;
            for (size_t i = 0; destination[i]; ++i)
                if (std::tolower(static_cast<unsigned char>(destination[i])) !=
                    std::tolower(static_cast<unsigned char>(state.remembered_host[i])))
                    same = false;
        }
        if (!same)
            return -1;
    }
    prompt_item* item = prompts->items[0];
    // Without this test, the cast and the subtraction in copy_field would turn a size of 0 or less
    // into a huge one.
    if (item->answer_size < 1)
        return -1;
    copy_field(item->answer, static_cast<size_t>(item->answer_size), state.remembered_password);
    // The flag set next, not the missing password, is what makes a second password prompt return
    // 0.
    forget_password();
    state.password_prompt_answered = true;
    return 1;
}

void cmdline_install_command_file_handler(command_file_handler handler)
{
    state.file_handler = handler;
}

// Takes ownership of the array and its strings. A handler gets them in place of the configuration,
// whose runner area then stays as it was.
void scan_command_file_header(char** lines, int32_t count, session_config* config)
{
    if (state.file_handler) {
        state.file_handler(lines, count, config);
        return;
    }
    // The lines of an earlier command file give way to the new ones.
    script_runner& runner = config->script_runner;
    for (int32_t i = 0; i < runner.line_count; i++)
        checked_free(runner.lines[i]);
    checked_free(runner.lines);
    config->script_runner.lines = lines;
    config->script_runner.line_count = count;
    config->script_runner.current_line = 0;
}

bool cmdline_session_loaded()
{
    return state.session_loaded;
}

// Null until a -load has been applied. The text belongs to the state and is freed by the next
// -load or by cmdline_reset.
const char* cmdline_loaded_session_name()
{
    return state.loaded_session_name;
}

bool cmdline_save_requested()
{
    return state.save_requested;
}

int32_t& engine_flags()
{
    return state.engine_flags;
}

// The owned texts are freed first because the assignment only overwrites their pointers. It also
// empties both lists and removes the file handler.
void cmdline_reset()
{
    forget_password();
    checked_free(state.loaded_session_name);
    state = cmdline_state();
}
