// What every session configuration must keep, whatever was read into it:
// every text ends inside its field, every packed list ends with its empty
// entry inside its field, and every preference list holds each of its
// values once. For the fuzz targets of the configuration's readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/config/config.h"
#include "tests/fuzz/fuzz_check.h"

template <size_t N>
void check_text(const char (&field)[N])
{
    fuzz_check(std::memchr(field, '\0', N) != nullptr);
}

template <size_t N>
void check_list(const char (&field)[N])
{
    size_t at = 0;
    while (at < N && field[at]) {
        const void* end = std::memchr(field + at, '\0', N - at);
        fuzz_check(end != nullptr);
        at = static_cast<const char*>(end) - field + 1;
    }
    fuzz_check(at < N);
}

inline void check_preferences(const int32_t* values, int32_t size)
{
    for (int32_t v = 0; v < size; ++v) {
        int seen = 0;
        for (int32_t i = 0; i < size; ++i)
            seen += values[i] == v;
        fuzz_check(seen == 1);
    }
}

inline void check_config_record(const session_config& config)
{
    check_text(config.HostName);
    check_text(config.UserName);
    check_text(config.LogHost);
    check_text(config.TerminalType);
    check_text(config.Password);
    check_text(config.ProxyPassword);
    check_text(config.LineCodePage);
    check_text(config.SessionName);
    check_text(config.SerialLine);
    check_text(config.NcHost);
    check_text(config.Font.name);
    check_text(config.LogFileName.path);
    check_text(config.PublicKeyFile.path);
    check_list(config.TerminalModes);
    check_list(config.Environment);
    check_list(config.PortForwardings);
    check_preferences(config.Cipher, CIPHER_COUNT);
    check_preferences(config.KEX, KEX_COUNT);
    check_preferences(config.GSSLibs, GSSLIB_COUNT);
}
