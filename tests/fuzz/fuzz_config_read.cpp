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

void abort_unless(bool condition)
{
    if (!condition)
        std::abort();
}

template <size_t N>
void check_text(const char (&field)[N])
{
    abort_unless(std::memchr(field, '\0', N) != nullptr);
}

template <size_t N>
void check_list(const char (&field)[N])
{
    size_t at = 0;
    while (at < N && field[at]) {
        const void* end = std::memchr(field + at, '\0', N - at);
        abort_unless(end != nullptr);
        at = static_cast<const char*>(end) - field + 1;
    }
    abort_unless(at < N);
}

void check_preferences(const int32_t* values, int32_t size)
{
    for (int32_t v = 0; v < size; ++v) {
        int seen = 0;
        for (int32_t i = 0; i < size; ++i)
            seen += values[i] == v;
        abort_unless(seen == 1);
    }
}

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
    check_text(config->HostName);
    check_text(config->TerminalType);
    check_text(config->Password);
    check_text(config->ProxyPassword);
    check_text(config->LineCodePage);
    check_text(config->Font.name);
    check_text(config->LogFileName.path);
    check_list(config->TerminalModes);
    check_list(config->Environment);
    check_list(config->PortForwardings);
    check_preferences(config->Cipher, CIPHER_COUNT);
    check_preferences(config->KEX, KEX_COUNT);
    check_preferences(config->GSSLibs, GSSLIB_COUNT);
    abort_unless(config->TermWidth >= 1 && config->TermHeight >= 1);
    abort_unless(config->SerialDataBits >= 5 && config->SerialDataBits <= 9);
    abort_unless(config->PortNumber >= 0 && config->PortNumber <= 65535);
    abort_unless(config->CloseOnExit >= 0 && config->CloseOnExit <= 2);
    abort_unless(config->PingInterval >= 0);

    // What was loaded saves and loads back to the same record.
    char* error = session_config_save("again", config.get());
    abort_unless(error == nullptr);
    auto again = std::make_unique<session_config>();
    std::memset(again.get(), 0, sizeof *again);
    session_config_load("again", again.get());
    abort_unless(std::memcmp(config.get(), again.get(), sizeof *config) == 0);

    registry_install(nullptr);
    cmdline_reset();
    return 0;
}
