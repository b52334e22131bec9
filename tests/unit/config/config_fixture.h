// A fresh in-memory registry for each test, so that the portable codec and
// store run the same way natively and under Wine without touching the
// system's registry.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/config/cmdline.h"
#include "foundation/config/config.h"
#include "foundation/config/registry.h"
#include "foundation/config/registry_store.h"

#include "foundation/config/settings.h"

class memory_registry_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_ = registry_memory_new();
        registry_install(memory_.get());
        cmdline_reset();
        config_default_protocol() = PROTOCOL_SSH;
        config_default_port() = 22;
    }
    void TearDown() override
    {
        registry_install(nullptr);
        cmdline_reset();
    }

public:
    // Opens (creating) a session key for planting raw values.
    registry_key plant(const char* session)
    {
        return store_session_open_write(session, nullptr);
    }
    void plant_text(registry_key key, const char* name, const char* text) { store_write_text(key, name, text); }
    void plant_int(registry_key key, const char* name, int32_t value) { store_write_int(key, name, value); }

protected:

    std::unique_ptr<registry_ops> memory_;
};

inline std::unique_ptr<session_config> new_config()
{
    auto config = std::make_unique<session_config>();
    *config = session_config{};
    return config;
}

// The entries of a list field as "key=value" texts joined by "|".
inline std::string list_entries(const char* list, size_t capacity)
{
    std::string out;
    size_t at = 0;
    while (at < capacity && list[at]) {
        std::string entry(list + at);
        for (char& c : entry)
            if (c == '\t')
                c = '=';
        if (!out.empty())
            out += "|";
        out += entry;
        at += std::strlen(list + at) + 1;
    }
    return out;
}

// Sets a list field to exactly these bytes, the rest of the field cleared.
template <size_t N>
void set_list(char (&field)[N], const char* bytes, size_t length)
{
    std::memset(field, 0, N);
    std::memcpy(field, bytes, length);
}

// A configuration with a value other than its default in every kind of
// field: texts, numbers, lists, preference lists, fonts, files, colours,
// word classes, port forwardings and both secrets.
inline std::unique_ptr<session_config> every_kind_of_field()
{
    auto c = std::make_unique<session_config>();
    std::memset(c.get(), 0, sizeof *c);
    session_config_defaults(c.get());
    std::strcpy(c->HostName, "wine.example");
    c->Protocol = PROTOCOL_TELNET;
    c->PortNumber = 2323;
    c->PingInterval = 125;
    c->CloseOnExit = FORCE_ON;
    c->ProxyMethod = PROXY_SOCKS4;
    std::strcpy(c->ProxyPassword, "proxy pw");
    std::strcpy(c->Password, "session pw,=\\");
    set_list(c->TerminalModes, "ERASE\t^?\0INTR\tA\0", 17);
    set_list(c->Environment, "LANG\tC.UTF-8\0X\ta,b=c\\d\0", 24);
    set_list(c->PortForwardings, "L8080\tlocalhost:80\0R2222\t[::1]:22\0D1080\0", 41);
    int32_t cipher[6] = {CIPHER_BLOWFISH, CIPHER_AES, CIPHER_WARN, CIPHER_3DES, CIPHER_DES, CIPHER_ARCFOUR};
    std::memcpy(c->Cipher, cipher, sizeof cipher);
    int32_t kex[5] = {KEX_DHGROUP14, KEX_RSA, KEX_WARN, KEX_DHGEX, KEX_DHGROUP1};
    std::memcpy(c->KEX, kex, sizeof kex);
    int32_t gss[3] = {GSSLIB_SSPI, GSSLIB_CUSTOM, GSSLIB_GSSAPI32};
    std::memcpy(c->GSSLibs, gss, sizeof gss);
    c->Font = font_setting{"Consolas", 1, 12, 0};
    c->BoldFont = font_setting{"Bold face", 1, 11, 238};
    c->PublicKeyFile = file_path_from_text("C:\\keys\\id.ppk");
    c->Colour[2][0] = 10;
    c->Colour[2][1] = 20;
    c->Colour[2][2] = 30;
    for (int i = 0; i < 256; ++i)
        c->Wordness[i] = static_cast<int16_t>(i % 5);
    c->BugRekey2 = FORCE_OFF;
    c->TermHeight = 50;
    std::strcpy(c->LineCodePage, "UTF-8");
    c->WideBoldFont = font_setting{"Wide", 0, 9, 1};
    c->LogFileName = file_path_from_text("C:\\logs\\&H-&Y&M&D.log");
    c->ProxyDNS = FORCE_OFF;
    c->ProxyPort = 3128;
    std::strcpy(c->ProxyUsername, "proxyuser");
    c->Wordness[0] = 7;
    c->Wordness[255] = -3;
    c->BugHMAC2 = FORCE_ON;
    c->LogFileClash = LGXF_OVR;
    c->SerialDataBits = 7;
    c->TermWidth = 132;
    c->UTF8Override = 0;
    c->ShadowBoldOffset = 3;
    std::strcpy(c->WindowClass, "Class");
    std::strcpy(c->SessionName, "saved as");
    return c;
}
