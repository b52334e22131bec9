// The Telnet back end's receive side on hostile server bytes: option
// negotiation, subnegotiations (terminal type, speed, environment), the
// CR NUL and IAC rules and Synch. The first byte chooses passive mode
// (bit 0), RFC-style environment codes (bit 1), whether the first piece
// arrives as urgent data (bit 2) and the piece size (bits 3-7); the rest is
// what the server sends. The terminal never gets more bytes than were sent,
// and every reply the client writes is made of whole commands.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "network/backend_connection.h"
#include "network/telnet.h"
#include "network/telnet_internal.h"
#include "tests/unit/network/fake_net.h"

namespace {

void abort_unless(bool condition)
{
    if (!condition)
        std::abort();
}

size_t shown = 0;

const frontend_operations* counting_frontend()
{
    static frontend_operations ops = [] {
        frontend_operations o{};
        o.host_output = [](bool, const char*, int32_t length) {
            shown += static_cast<size_t>(length);
            return 0;
        };
        return o;
    }();
    return &ops;
}

// What the client wrote is a run of data bytes and whole IAC commands.
void check_commands(const std::string& written)
{
    size_t i = 0;
    while (i < written.size()) {
        if (static_cast<unsigned char>(written[i]) != TELNET_IAC) {
            i++;
            continue;
        }
        abort_unless(i + 1 < written.size());
        unsigned char command = static_cast<unsigned char>(written[i + 1]);
        if (command >= TELNET_WILL && command <= TELNET_DONT) {
            abort_unless(i + 2 < written.size());
            i += 3;
        } else if (command == TELNET_SB) {
            size_t end = written.find(std::string{static_cast<char>(TELNET_IAC), static_cast<char>(TELNET_SE)}, i + 2);
            abort_unless(end != std::string::npos);
            i = end + 2;
        } else {
            i += 2;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t flags = data[0];
    std::string server(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t piece = 1 + (flags >> 3);

    fake_sockets_reset();
    net_install_connector(fake_connect);
    frontend_install(counting_frontend());
    shown = 0;
    session_config* config = blank_config();
    config->TermWidth = 80;
    config->TermHeight = 24;
    config->PassiveTelnet = flags & 1;
    config->RFCEnviron = (flags >> 1) & 1;
    SET_TEXT(config->TerminalType, "xterm");
    SET_TEXT(config->TerminalSpeed, "38400,38400");
    SET_TEXT(config->UserName, "fuzz");
    static const char environment[] = "LANG\ten_GB\0DISPLAY\t:0\0";
    std::memcpy(config->Environment, environment, sizeof environment);

    void* instance = nullptr;
    char* real_host = nullptr;
    const char* error = telnet_backend_ops.open(nullptr, &instance, config, "127.0.0.1", -1, &real_host, false, false);
    abort_unless(error == nullptr);
    fake_socket& peer = *fake_sockets().back();
    for (size_t at = 0; at < server.size(); at += piece) {
        int32_t kind = at == 0 && (flags & 4) ? NET_DATA_URGENT : NET_DATA_NORMAL;
        std::string bytes = server.substr(at, piece);
        peer.owner->ops->on_receive(peer.owner, kind, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    abort_unless(shown <= server.size());
    check_commands(peer.written);

    telnet_backend_ops.release(instance);
    checked_free(real_host);
    frontend_install(nullptr);
    net_install_connector(nullptr);
    fake_sockets_reset();
    return 0;
}
