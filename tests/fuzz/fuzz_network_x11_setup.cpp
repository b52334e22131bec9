// The X11 proxy on a hostile client's connection set-up, arriving from the
// channel in pieces. The fake authorisation is fixed here (16 bytes of 0x11),
// so seeds can hold the right cookie.
//
// The first input byte gives the size of the pieces (bits 0-3) and the
// fake authorisation's kind (bit 4: XDM). The display sees nothing but a
// rewritten set-up carrying its real cookie; the client hears nothing but
// a well-formed refusal, after which the channel is closed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/misc.h"
#include "network/x11fwd.h"
#include "tests/unit/network/fake_channel.h"
#include "tests/unit/network/fake_net.h"

namespace {

void abort_unless(bool condition)
{
    if (!condition)
        std::abort();
}

const char real_cookie[] = "the-display's-own-cookie";

void check_refusal(const std::string& r)
{
    abort_unless(r.size() >= 8 && r[0] == 0);
    size_t reason = static_cast<unsigned char>(r[1]);
    // The length is in the client's byte order, whichever that was.
    size_t units_msb = static_cast<unsigned char>(r[6]) << 8 | static_cast<unsigned char>(r[7]);
    size_t units_lsb = static_cast<unsigned char>(r[7]) << 8 | static_cast<unsigned char>(r[6]);
    abort_unless(r.size() == 8 + 4 * units_msb || r.size() == 8 + 4 * units_lsb);
    abort_unless(reason <= r.size() - 8 && r.compare(8, 19, "Fennick X11 proxy: ") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = 1 + (data[0] & 0x0F);
    int32_t kind = (data[0] & 0x10) ? X11_XDM : X11_MAGIC_COOKIE;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    fake_sockets_reset();
    fake_channels().clear();
    net_install_connector(fake_connect);
    forwarding_services_install(fake_forwarding_services());
    session_config* config = blank_config();
    x11_display_info* disp = x11_display_setup("127.0.0.1:0", kind, config);
    abort_unless(disp != nullptr);
    std::memset(disp->remoteauthdata, 0x11, static_cast<size_t>(disp->remoteauthdatalen));
    if (kind == X11_XDM)
        disp->remoteauthdata[8] = 0;
    disp->localauthproto = X11_MAGIC_COOKIE;
    disp->localauthdatalen = static_cast<int32_t>(std::strlen(real_cookie));
    disp->localauthdata = static_cast<unsigned char*>(checked_alloc(std::strlen(real_cookie), 1));
    std::memcpy(disp->localauthdata, real_cookie, std::strlen(real_cookie));

    fake_channel* channel = server_opened_channel();
    net_socket* socket = nullptr;
    abort_unless(x11_connection_new(&socket, disp, as_record(channel), "10.1.2.3", 4242, config) == nullptr);
    auto* display = static_cast<fake_socket*>(socket);
    for (size_t at = 0; at < input.size() && !display->closed; at += piece) {
        std::string part = input.substr(at, piece);
        x11_client_data(socket, part.data(), static_cast<int32_t>(part.size()));
    }

    if (!channel->written.empty()) {
        check_refusal(channel->written);
        abort_unless(channel->closed && display->closed && display->written.empty());
    }
    if (!display->written.empty()) {
        abort_unless(display->written.size() >= 12 + 20 + 24);
        abort_unless(display->written.compare(12, 18, "MIT-MAGIC-COOKIE-1") == 0);
        abort_unless(display->written.compare(32, 24, real_cookie) == 0);
    }
    if (!display->closed)
        x11_connection_close(socket);
    x11_display_free(disp);
    forwarding_services_install(nullptr);
    net_install_connector(nullptr);
    fake_sockets_reset();
    fake_channels().clear();
    return 0;
}
