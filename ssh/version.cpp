// The input intake and the identification-line exchange.
#include "ssh/ssh1_packet.h"
#include "ssh/ssh1_packet_reader.h"
#include "ssh/version.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/byte_queue.h"
#include "foundation/fatal.h"
#include "foundation/frontend.h"
#include "foundation/wildcard.h"
#include "network/keepalive.h"
#include "ssh/connection.h"
#include "ssh/dispatch.h"
#include "ssh/kex.h"
#include "ssh/packet.h"
#include "ssh/packet_reader.h"
#include "terminal/logging.h"

namespace {

// ---- Server faults -------------------------------------------------------------

struct bug_rule {
    uint32_t flag;
    // A pointer to a member, so that one loop can read each rule's own setting from the
    // configuration.
    int32_t session_config::*setting;
    const char* log_line;
    // Asked only when the setting is AUTO. It gets the software part of the server's line, which
    // may be empty.
    bool (*automatic)(const char* software);
};

bool is_one_of(const char* software, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (std::strcmp(software, name) == 0)
            return true;
    return false;
}

// Only a result of exactly 1 counts as a match; any other value from wildcard_match counts as
// none.
bool matches_any(const char* software, std::initializer_list<const char*> patterns)
{
    for (const char* pattern : patterns)
        if (wildcard_match(pattern, software) == 1)
            return true;
    return false;
}

// A bare version number followed by this name would fit patterns such as 2.0.*, so the HMAC and
// key-derivation rules use this test to leave it out.
bool not_vshell(const char* software)
{
    return wildcard_match("* VShell", software) != 1;
}

// The rules are independent, and several can apply to one server, as their flags are combined. The
// test of the last one is always false, so only FORCE_ON turns that flag on.
const bug_rule bug_rules[] = {
    {BUG_SSH1_IGNORE, &session_config::BugIgnore1, "We believe remote version has SSH-1 ignore bug",
     [](const char* s) {
         return is_one_of(s, {"1.2.18", "1.2.19", "1.2.20", "1.2.21", "1.2.22", "Cisco-1.25", "OSU_1.4alpha3",
                              "OSU_1.5alpha4"});
     }},
    {BUG_SSH1_PLAIN_PASSWORD, &session_config::BugPlainPW1, "We believe remote version needs a plain SSH-1 password",
     [](const char* s) { return is_one_of(s, {"Cisco-1.25", "OSU_1.4alpha3"}); }},
    {BUG_SSH1_NO_RSA, &session_config::BugRSA1, "We believe remote version can't handle SSH-1 RSA authentication",
     [](const char* s) { return is_one_of(s, {"Cisco-1.25"}); }},
    {BUG_SSH2_HMAC, &session_config::BugHMAC2, "We believe remote version has SSH-2 HMAC bug",
     [](const char* s) {
         return not_vshell(s) && matches_any(s, {"2.1.0*", "2.0.*", "2.2.0*", "2.3.0*", "2.1 *"});
     }},
    {BUG_SSH2_DERIVE_KEY, &session_config::BugDeriveKey2, "We believe remote version has SSH-2 key-derivation bug",
     [](const char* s) { return not_vshell(s) && matches_any(s, {"2.0.0*", "2.0.10*"}); }},
    {BUG_SSH2_RSA_PADDING, &session_config::BugRSAPad2, "We believe remote version has SSH-2 RSA padding bug",
     [](const char* s) { return matches_any(s, {"OpenSSH_2.[5-9]*", "OpenSSH_3.[0-2]*"}); }},
    {BUG_SSH2_PK_SESSION_ID, &session_config::BugPKSessID2,
     "We believe remote version has SSH-2 public-key-session-ID bug",
     [](const char* s) { return matches_any(s, {"OpenSSH_2.[0-2]*"}); }},
    {BUG_SSH2_REKEY, &session_config::BugRekey2, "We believe remote version has SSH-2 rekey bug",
     [](const char* s) {
         return matches_any(s, {"DigiSSH_2.0", "OpenSSH_2.[0-4]*", "OpenSSH_2.5.[0-3]*", "Sun_SSH_1.0",
                                "Sun_SSH_1.0.1", "WeOnlyDo-*"});
     }},
    {BUG_SSH2_MAX_PACKET, &session_config::BugMaxPkt2, "We believe remote version ignores SSH-2 maximum packet size",
     [](const char* s) { return matches_any(s, {"1.36_sshlib GlobalSCAPE", "1.36 sshlib: GlobalScape"}); }},
    {BUG_SSH2_IGNORE, &session_config::BugIgnore2, "We believe remote version has SSH-2 ignore bug",
     [](const char*) { return false; }},
};

// ---- The exchange ----------------------------------------------------------------

int read_decimal(const char*& text)
{
    // Moves the caller's pointer past the digits, so that the next read can start after the dot.
    // Once the value reaches 100000000 further digits are skipped, not added, so it is at most
    // 999999999 and cannot overflow an int. No digit at all gives 0.
    int value = 0;
    while (*text >= '0' && *text <= '9') {
        if (value < 100000000)
            value = value * 10 + (*text - '0');
        text++;
    }
    return value;
}

// The input must not be empty; ssh_version_exchange checks that before each call. The view itself
// moves, so what is left in it afterwards is what ssh_data_intake passes on.
unsigned char next_input_byte(ssh_connection* ssh)
{
    unsigned char c = *ssh->input.data;
    ssh->input.data++;
    ssh->input.length--;
    return c;
}

bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The protocol version runs from "SSH-" to the next '-' (or the end of the
// line). Anything but digits.digits is refused: read as a number it would
// be 0, which looks like SSH-1.
void take_protocol_version(version_state& vs)
{
    // In "SSH-2.0-name" this dash is at 7, so the 7 - 4 = 3 characters from position 4 on give
    // "2.0".
    size_t dash = vs.line.find('-', 4);
    std::string_view version = std::string_view(vs.line).substr(4, dash == std::string::npos ? dash : dash - 4);
    size_t dot = version.find('.');
    if (dot == std::string_view::npos || !is_digits(version.substr(0, dot)) || !is_digits(version.substr(dot + 1)))
        ssh_fatal("Server's protocol version \"%s\" is not of the form digits.digits (version line \"%s\")",
                  ssh_safe_text(version).c_str(), ssh_safe_text(vs.line).c_str());
    vs.remote_version = version;
}

void choose_protocol(ssh_connection* ssh, version_state& vs)
{
    // 1.99 is below 2.0 but not below 1.99, so it sets both flags: such a server speaks either
    // protocol. 1.5 sets only proto1, and 2.0 only proto2.
    vs.proto1 = ssh_compare_versions(vs.remote_version.c_str(), "2.0") < 0;
    vs.proto2 = ssh_compare_versions(vs.remote_version.c_str(), "1.99") >= 0;
    int32_t wanted = ssh->config.SshProt;
    if (wanted == 0 && !vs.proto1)
        ssh_fatal("SSH protocol version 1 required by user but not provided by server");
    if (wanted == 3 && !vs.proto2)
        ssh_fatal("SSH protocol version 2 required by user but not provided by server");
    // Settings 0 and 3 have been enforced above. With a server that speaks both protocols, setting
    // 1 takes version 1 and setting 2 takes version 2; with a server that speaks one, they give
    // way to it.
    ssh->version = (!vs.proto2 || (wanted < 2 && vs.proto1)) ? 1 : 2;
    ssh_event_log_printf(ssh, "Using SSH protocol version %d", ssh->version);
}

void start_protocol(ssh_connection* ssh, version_state& vs)
{
    if (ssh->config.SshProt != 3)
        ssh_send_version(ssh, vs.remote_version.c_str());
    if (ssh->version == 1) {
        ssh->protocol_entry = ssh1_protocol_entry;
        ssh1_install_dispatch(ssh);
        ssh->ssh1_reader_st = std::make_unique<ssh1_reader_state>();
        ssh->packet_reader = ssh1_read_packet;
    } else {
        // The line has lost its CR and LF by now, which is the form SSH-2 hashes in the key
        // exchange. It is stored before the transport starts.
        ssh->server_version_text = vs.line;
        ssh->protocol_entry = ssh2_protocol_entry;
        ssh2_install_dispatch(ssh);
        ssh->packet_reader = ssh2_read_packet;
        // Started without a packet, and only once the dispatch and the packet reader are in place
        // for the server's replies.
        ssh2_transport(ssh, nullptr, -1, nullptr);
    }
    frontend_specials_menu_rebuild();
    ssh->state = CONN_STATE_BEFORE_SIZE;
    ssh->keepalive = keepalive_new(&ssh->config, &ssh_backend_ops, ssh);
}

}  // namespace

// The compile date and time bring spaces into the text, and it has a dash of its own;
// ssh_clean_version_text replaces both before the line is sent.
const char* ssh_software_version()
{
    static const char text[] = "Kevra-Local: " __DATE__ " " __TIME__;
    return text;
}

// The line must start with "SSH-" and have a second dash, or an assertion fails. Only the text
// after that dash changes: "SSH-2.0-a-b c" becomes "SSH-2.0-a_b_c". A line ending is left as it
// is.
void ssh_clean_version_text(std::string& line)
{
    ENGINE_ASSERT("ssh_clean_version_text", line.compare(0, 4, "SSH-") == 0);
    size_t dash = line.find('-', 4);
    ENGINE_ASSERT("ssh_clean_version_text", dash != std::string::npos);
    for (size_t i = dash + 1; i < line.size(); i++)
        if (line[i] == '-' || line[i] == ' ')
            line[i] = '_';
}

// Compares the major and then the minor parts as numbers, not as text: 1.10 is above 1.5. A
// missing minor part reads as 0, so 2 equals 2.0, and anything after the minor part is ignored.
int ssh_compare_versions(const char* a, const char* b)
{
    int da = read_decimal(a), db = read_decimal(b);
    if (da != db)
        return da < db ? -1 : 1;
    if (*a == '.')
        a++;
    if (*b == '.')
        b++;
    da = read_decimal(a);
    db = read_decimal(b);
    return da < db ? -1 : da > db ? 1 : 0;
}

void ssh_detect_server_bugs(ssh_connection* ssh, const std::string& line)
{
    // The software version follows "SSH-", the protocol version and a '-'.
    size_t dash = line.find('-', 4);
    std::string software = dash == std::string::npos ? std::string() : line.substr(dash + 1);
    ssh->remote_bugs = 0;
    for (const bug_rule& rule : bug_rules) {
        // FORCE_ON sets the flag whatever the server calls itself, AUTO leaves it to the rule's
        // test, and any other setting keeps it clear.
        int32_t setting = ssh->config.*rule.setting;
        if (setting == FORCE_ON || (setting == AUTO && rule.automatic(software.c_str()))) {
            ssh->remote_bugs |= rule.flag;
            ssh_event_log(ssh, rule.log_line);
        }
    }
}

phase ssh_version_exchange(ssh_connection* ssh)
{
    version_state& vs = *ssh->version_st;
    static const char prefix[] = "SSH-";
    size_t matched = 0;
    bool skipping = false;
    while (matched < 4) {
        // The coroutine waits here when the bytes run out. ssh_data_intake sets new input before
        // it resumes, and the progress is kept in matched, skipping and vs, so the line may arrive
        // in pieces of any size.
        if (!ssh->input.length) {
            co_await phase_wait_input{};
            continue;
        }
        unsigned char c = next_input_byte(ssh);
        if (!skipping && c == static_cast<unsigned char>(prefix[matched])) {
            matched++;
            continue;
        }
        // Counts the byte that did not match and the ones matched before it: "SSX" adds 2 + 1 = 3.
        // Those bytes are not looked at again, since "SSH-" counts only at the start of a line.
        vs.skipped += matched + 1;
        matched = 0;
        if (vs.skipped > SSH_MAX_PRE_VERSION_BYTES)
            ssh_fatal("Server sent no version line in its first %u bytes", unsigned(SSH_MAX_PRE_VERSION_BYTES));
        // After a line feed matching can begin anew; any other byte means the rest of this line is
        // passed over.
        skipping = c != '\n';
    }

    // The line ends at its line feed, wherever that comes; what follows is
    // the first packet's.
    vs.line = prefix;
    for (;;) {
        if (!ssh->input.length) {
            co_await phase_wait_input{};
            continue;
        }
        unsigned char c = next_input_byte(ssh);
        vs.line.push_back(static_cast<char>(c));
        if (vs.line.size() > SSH_MAX_VERSION_LINE)
            ssh_fatal("Server's version line is longer than %u bytes", unsigned(SSH_MAX_VERSION_LINE));
        if (c == '\n')
            break;
    }

    ssh->reader_st->incoming_sequence = 0;
    // The loop ended on a line feed, so the search always finds a place to cut, at the first CR or
    // LF.
    vs.line.resize(vs.line.find_first_of("\r\n"));
    ssh_event_log_printf(ssh, "Server version: %s", vs.line.c_str());
    take_protocol_version(vs);
    // The order matters: take_protocol_version has checked the text that choose_protocol compares,
    // and the bug flags and the version must be set before start_protocol sets up the packet
    // layer.
    ssh_detect_server_bugs(ssh, vs.line);
    choose_protocol(ssh, vs);
    start_protocol(ssh, vs);
    co_return 0;
}

void ssh_send_version(ssh_connection* ssh, const char* remote_version)
{
    std::string line;
    if (ssh->version == 1) {
        // The lower of 1.5 and the server's version, written from its
        // numbers: none of the server's text goes back.
        int major = 1, minor = 5;
        // A server with 1.3 is answered with 1.3, while 1.99 or a null version keeps 1.5.
        // take_protocol_version has made sure that a single dot follows the major digits.
        if (remote_version && ssh_compare_versions(remote_version, "1.5") < 0) {
            const char* text = remote_version;
            major = read_decimal(text);
            text++;  // the '.'
            minor = read_decimal(text);
        }
        line = "SSH-" + std::to_string(major) + "." + std::to_string(minor) + "-" + ssh_software_version() + "\n";
    } else {
        line = std::string("SSH-2.0-") + ssh_software_version() + "\r\n";
    }
    // Cleaned before it is stored and logged, so the text kept is the text the server receives.
    ssh_clean_version_text(line);
    std::string shown = line.substr(0, line.find_first_of("\r\n"));
    if (ssh->version != 1)
        ssh->our_version_text = shown;
    ssh_event_log_printf(ssh, "We claim version: %s", shown.c_str());
    ssh_socket_write(ssh, line.data(), line.size());
}

// ---- The intake -------------------------------------------------------------------

namespace {

// Runs the packet reader over the bytes, handing each complete packet to
// the protocol entry, until they run out or the connection is frozen or
// closed. Returns the bytes consumed.
size_t ssh_process_bytes(ssh_connection* ssh, const unsigned char* bytes, size_t length)
{
    ssh->input = {bytes, length};
    // packet_ahead lets the loop run with no input left, when the reader already holds a packet.
    // The frozen flag and the state are tested again before each packet, as handling the last one
    // can change them.
    while ((ssh->input.length || ssh->packet_ahead) && !ssh->frozen && ssh->state != CONN_STATE_CLOSED) {
        std::unique_ptr<packet_record> packet(ssh->packet_reader(ssh));
        if (!packet)
            break;
        // The packet is only lent to the protocol entry; it is freed at the end of this pass.
        ssh->protocol_entry(ssh, nullptr, 0, packet.get());
    }
    size_t consumed = length - ssh->input.length;
    // The bytes belong to the caller, so no view of them is kept after this call.
    ssh->input = {};
    return consumed;
}

}  // namespace

void ssh_replay_frozen_data(ssh_connection* ssh)
{
    // A packet the reader holds comes before the bytes queued.
    if (ssh->packet_ahead && !ssh->frozen && ssh->state != CONN_STATE_CLOSED)
        ssh_process_bytes(ssh, nullptr, 0);
    while (!ssh->frozen && ssh->state != CONN_STATE_CLOSED && byte_queue_size(&ssh->queued_incoming_data) > 0) {
        const unsigned char* bytes = nullptr;
        int32_t length = 0;
        byte_queue_first_block(&ssh->queued_incoming_data, &bytes, &length);
        size_t consumed = ssh_process_bytes(ssh, bytes, static_cast<size_t>(length));
        byte_queue_consume(&ssh->queued_incoming_data, static_cast<int32_t>(consumed));
        // A partly used block means that processing stopped, so the loop must not hand over the
        // rest at once. If 60 of 100 bytes were used, the other 40 stay at the front of the queue.
        if (consumed < static_cast<size_t>(length))
            break;
    }
}

// Keeps the bytes in the order they came: the version exchange takes its share first, then come
// bytes held since a freeze, then the new ones.
void ssh_data_intake(ssh_connection* ssh, const unsigned char* bytes, size_t length)
{
    if (ssh->log_context)
        session_log_dump_packet(ssh->log_context, 0, -1, nullptr, bytes, static_cast<int32_t>(length), 0, nullptr,
                                nullptr);
    if (!ssh->version_phase.done()) {
        ssh->input = {bytes, length};
        ssh->version_phase.resume();
        // What follows the version line in the same read belongs to the first packet, so it goes
        // on to the loop below.
        bytes = ssh->input.data;
        length = ssh->input.length;
        ssh->input = {};
        if (!ssh->version_phase.done())
            return;
    }
    while (ssh->state != CONN_STATE_CLOSED) {
        bool queued = byte_queue_size(&ssh->queued_incoming_data) > 0 || ssh->packet_ahead;
        if (!queued && length == 0)
            return;
        // If the connection froze after 120 of 300 bytes, the other 180 are queued here on the
        // next pass, behind any that were already waiting.
        if (ssh->frozen) {
            byte_queue_add(&ssh->queued_incoming_data, bytes, static_cast<int32_t>(length));
            return;
        }
        // Older bytes have to be used up before the new ones. The loop then tests everything
        // again, as replaying can freeze or close the connection.
        if (queued) {
            ssh_replay_frozen_data(ssh);
            if (byte_queue_size(&ssh->queued_incoming_data) > 0 && !ssh->frozen)
                return;  // closed while replaying
            continue;
        }
        size_t consumed = ssh_process_bytes(ssh, bytes, length);
        bytes += consumed;
        length -= consumed;
        // Bytes left over after a freeze need another pass to be queued. Left over without one,
        // they mean that the connection closed or the reader gave no packet, and the intake ends.
        if (length && !ssh->frozen)
            return;
    }
}
