// The X authority file reader on hostile file contents, for a TCP display on
// this machine (the first input byte is its display number) and for a
// socket display. Whatever the file holds, the real authorisation found is
// a MIT-MAGIC-COOKIE-1 of at most 64 bytes, or none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/x11fwd.h"
#include "tests/unit/network/fake_net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    for (const char* kind : {"127.0.0.1", "10.0.0.1", "unix/"}) {
        std::string display = std::string(kind) + ":" + std::to_string(data[0]);
        x11_display_info* disp = x11_display_setup(display.c_str(), X11_MAGIC_COOKIE, blank_config());
        if (!disp)
            std::abort();
        x11_authority_scan(disp, wire_bytes(data + 1, size - 1), "fuzz-host");
        bool sane = (disp->localauthproto == X11_NO_AUTH && !disp->localauthdata) ||
                    (disp->localauthproto == X11_MAGIC_COOKIE && disp->localauthdatalen <= X11_LOCAL_COOKIE_MAX);
        x11_display_free(disp);
        if (!sane)
            std::abort();
    }
    return 0;
}
