// A fresh in-memory registry for each test, so that the portable codec and
// store run the same way natively and under Wine without touching the
// system's registry.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/cmdline.h"
#include "foundation/config.h"
#include "foundation/registry.h"
#include "foundation/registry_store.h"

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
