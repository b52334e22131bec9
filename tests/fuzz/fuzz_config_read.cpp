// Loads a saved session whose values come from the input: any name, type and
// content. Loading must never fail, and the record must keep its invariants:
// every text ends inside its field, every list ends with its empty entry and
// every preference list holds each of its values once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/config/cmdline.h"
#include "foundation/config/config.h"
#include "foundation/config/registry.h"
#include "foundation/config/registry_store.h"
#include "foundation/config/settings.h"
#include "tests/fuzz/config_checks.h"

namespace {

// Names worth aiming at; a name byte past the list takes its text from the input.
const char* const names[] = {
    "HostName", "encpw", "Protocol", "PortNumber", "CloseOnExit", "PingInterval", "PingIntervalSecs",
    "TerminalModes", "Environment", "PortForwardings", "Cipher", "KEX", "GSSLibs", "BugDHGEx2",
    "ProxyMethod", "ProxyType", "ProxySOCKSVersion", "ProxyPassword", "Font", "FontIsBold", "FontCharSet",
    "FontHeight", "Colour0", "Colour5", "Wordness0", "Wordness224", "TermWidth", "TermHeight",
    "ScrollbackLines", "SerialDataBits", "NoRemoteQTitle", "RemoteQTitleAction", "BugHMAC2", "BuggyMAC",
    "LogFileName", "LineCodePage", "FontVTMode", "BoldFont", "BoldFontHeight", "SerialLine",
};
const size_t name_count = sizeof names / sizeof names[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<registry_ops> memory = registry_memory_new();
    registry_install(memory.get());
    registry_key key = store_session_open_write("fuzz", nullptr);
    size_t at = 0;
    while (at + 4 <= size) {
        uint32_t type = data[at] % 8;
        size_t pick = data[at + 1];
        size_t length = data[at + 2] | (static_cast<size_t>(data[at + 3] & 0x0F) << 8);
        at += 4;
        if (length > size - at)
            length = size - at;
        std::string name;
        if (pick < name_count) {
            name = names[pick];
        } else {
            size_t n = pick - name_count;
            if (n > length)
                n = length;
            name.assign(reinterpret_cast<const char*>(data + at), n);
            at += n;
            length -= n;
        }
        registry().set(key, name.c_str(), type, data + at, length);
        at += length;
    }
    store_session_close_write(key);

    auto config = std::make_unique<session_config>();
    std::memset(config.get(), 0, sizeof *config);
    session_config_load("fuzz", config.get());
    check_config_record(*config);
    fuzz_check(config->TermWidth >= 1 && config->TermHeight >= 1);
    fuzz_check(config->SerialDataBits >= 5 && config->SerialDataBits <= 9);
    fuzz_check(config->PortNumber >= 0 && config->PortNumber <= 65535);
    fuzz_check(config->CloseOnExit >= 0 && config->CloseOnExit <= 2);
    fuzz_check(config->PingInterval >= 0);

    // What was loaded saves and loads back to the same record (under the
    // same name, which a loaded record takes).
    fuzz_check(std::strcmp(config->SessionName, "fuzz") == 0);
    char* error = session_config_save("fuzz", config.get());
    fuzz_check(error == nullptr);
    auto again = std::make_unique<session_config>();
    std::memset(again.get(), 0, sizeof *again);
    session_config_load("fuzz", again.get());
    fuzz_check(std::memcmp(config.get(), again.get(), sizeof *config) == 0);

    registry_install(nullptr);
    cmdline_reset();
    return 0;
}
