// A recording front end and scripted sockets for the Telnet and rlogin back
// ends: the test plays the server by feeding bytes to the back end and reads
// what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/prompts.h"
#include "foundation/backend.h"
#include "network/net_test_seam.h"
#include "tests/unit/network/fake_net.h"

// Everything the recording front end saw, plus the scripted reply to a login prompt. Tests set the
// last two fields before feeding the bytes that lead to the prompt.
struct backend_record {
    std::string output;
    std::vector<std::string> log;
    std::vector<std::string> calls;  // "closed", "error:...", "menu", "prompt:<input>"
    int32_t prompt_outcome = -1;     // what login_prompts answers
    std::string prompt_answer;       // copied into the first answer on success
};

// The front-end callbacks are plain function pointers and cannot carry a test object, so they
// reach the record through this single shared instance. SetUp overwrites it to keep tests apart.
inline backend_record& record()
{
    static backend_record r;
    return r;
}

// The table is built once, on the first call, and stays valid for the whole run, so the installed
// pointer cannot dangle. Callbacks not assigned here stay null.
inline const frontend_operations* recording_frontend()
{
    static frontend_operations ops = [] {
        frontend_operations o{};
        // Returning 0 reports an empty terminal backlog.
        o.host_output = [](bool, const char* data, int32_t length) {
            record().output.append(data, static_cast<size_t>(length));
            return 0;
        };
        o.event_log_add = [](const char* text) { record().log.push_back(text); };
        o.connection_closed = [] { record().calls.push_back("closed"); };
        o.connection_error = [](const char* text) { record().calls.push_back(std::string("error:") + text); };
        o.specials_menu_rebuild = [] { record().calls.push_back("menu"); };
        o.login_prompts = [](prompt_set* set, const unsigned char* input, int32_t length) {
            record().calls.push_back("prompt:" + std::string(reinterpret_cast<const char*>(input ? input : (const unsigned char*)""),
                                                             static_cast<size_t>(length)));
            // Only outcome 1 fills in an answer, and only for the first item. snprintf limits it
            // to answer_size including the final zero, so a longer answer is cut.
            if (record().prompt_outcome == 1) {
                const std::string& a = record().prompt_answer;
                std::snprintf(set->items[0]->answer, static_cast<size_t>(set->items[0]->answer_size), "%s", a.c_str());
            }
            return record().prompt_outcome;
        };
        return o;
    }();
    return &ops;
}

// Sets up and tears down one back-end session per test. A test calls open, plays the server with
// feed, and checks sent() and record().
class BackendTest : public testing::Test {
protected:
    session_config* config = blank_config();
    void* instance = nullptr;
    char* real_host = nullptr;
    const session_backend_ops* backend = nullptr;

    // The recording front end and the fake connector must be in place before open, which connects
    // through them.
    void SetUp() override
    {
        record() = backend_record{};
        net_startup();
        frontend_install(recording_frontend());
        net_install_connector(fake_connect);
        config->TermWidth = 80;
        config->TermHeight = 24;
        SET_TEXT(config->TerminalType, "xterm");
        SET_TEXT(config->TerminalSpeed, "38400,38400");
    }
    void TearDown() override
    {
        // The instance is released first, while the front end and fake sockets are still there. A
        // non-null instance implies that open has set backend.
        if (instance)
            backend->release(instance);
        checked_free(real_host);
        net_install_connector(nullptr);
        frontend_install(nullptr);
        fake_sockets_reset();
        net_shutdown();
    }
    // Returns null on success and otherwise the error text. The table is remembered before the
    // call, so TearDown can release the instance whatever the outcome.
    const char* open(const session_backend_ops* ops, int32_t port = -1)
    {
        backend = ops;
        return ops->open(nullptr, &instance, config, "127.0.0.1", port, &real_host, 1, 0);
    }
    // The newest fake socket. It needs a successful open first, as back() on an empty list is
    // undefined.
    fake_socket& server()
    {
        return *fake_sockets().back();
    }
    // What the back end wrote since the last call.
    std::string sent()
    {
        std::string s = server().written;
        server().written.clear();
        return s;
    }
    void feed(const std::string& bytes)
    {
        server().feed(bytes);
    }
    // Compares whole lines, so a part of a logged line does not match.
    bool logged(const std::string& line) const
    {
        for (const std::string& l : record().log)
            if (l == line)
                return true;
        return false;
    }
};

// Builds protocol bytes from numbers: bytes({255, 0, 1}) gives three characters, the zero
// included, where a plain literal would end at the zero.
inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}
