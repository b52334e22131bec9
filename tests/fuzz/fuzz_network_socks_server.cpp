// The SOCKS server of a dynamic forwarding on hostile client bytes: the
// bytes reach an accepted connection in pieces, and the SSH side confirms or
// refuses the channel the link asks for.
//
// The first input byte gives the size of the pieces (bits 0-3) and whether
// the channel is confirmed (bit 4). Before the channel's outcome a client
// hears at most the method choice and a refusal, never a grant; a granted
// connection passes on exactly the bytes that followed its request.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/portfwd.h"
#include "tests/unit/network/fake_channel.h"
#include "tests/unit/network/fake_net.h"

namespace {

void abort_unless(bool condition)
{
    if (!condition)
        std::abort();
}

bool is_refusal(const std::string& s)
{
    using namespace std::string_literals;
    static const std::string refusals[] = {
        "\5\xff"s, "\0\x5b\0\0\0\0\0\0"s, "\5\1\0\1\0\0\0\0\0\0"s, "\5\x08\0\1\0\0\0\0\0\0"s,
    };
    for (const std::string& r : refusals)
        if (s == r)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = 1 + (data[0] & 0x0F);
    bool confirm = (data[0] & 0x10) != 0;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    fake_sockets_reset();
    fake_channels().clear();
    net_install_listener_seam(fake_listen, fake_adopt);
    forwarding_services_install(fake_forwarding_services());
    net_socket* listener = nullptr;
    abort_unless(fwd_add_listener(nullptr, -1, nullptr, 1080, fake_ssh(), blank_config(), &listener,
                                  ADDRTYPE_UNSPEC) == nullptr);
    fake_socket* client = accept_on(static_cast<fake_socket*>(listener));
    abort_unless(client != nullptr);

    size_t at = 0;
    for (; at < input.size() && !client->closed && fake_channels().empty(); at += piece)
        client->feed(input.substr(at, piece));

    // What the client heard past the method choice is a refusal, and then
    // the connection is gone.
    std::string heard = client->written;
    if (heard.rfind(std::string("\5\0", 2), 0) == 0)
        heard.erase(0, 2);
    abort_unless(heard.empty() || (is_refusal(heard) && client->closed));
    if (client->closed) {
        abort_unless(fake_channels().empty());
    } else if (!fake_channels().empty()) {
        fake_channel* channel = fake_channels().front().get();
        abort_unless(channel->open_requested && channel->host.size() <= 255);
        if (confirm) {
            fwd_channel_confirmed(client);
            std::string after = input.substr(std::min(at, input.size()));
            if (!after.empty())
                client->feed(after);
            abort_unless(channel->written.size() <= input.size() &&
                         input.compare(input.size() - channel->written.size(), channel->written.size(),
                                       channel->written) == 0);
        }
    }
    if (!client->closed)
        fwd_close(client);
    fwd_remove_listener(listener);
    forwarding_services_install(nullptr);
    net_install_listener_seam(nullptr, nullptr);
    fake_sockets_reset();
    fake_channels().clear();
    return 0;
}
