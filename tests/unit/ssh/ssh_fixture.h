// A recording front end, scripted security alerts and SSH connections for
// the engine tests. A test opens one or more connections (each a back-end
// instance of the engine), lets the loop of test_loop.h serve them, and
// reads what the engine logged, showed and asked.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/alerts.h"
#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/config/cmdline.h"
#include "foundation/config/settings.h"
#include "foundation/prompts.h"
#include "ssh/connection.h"
#include "ssh/ssh.h"
#include "tests/unit/network/fake_net.h"
#include "tests/unit/ssh/test_loop.h"

// Under Wine the host-key store is the prefix's registry, which outlives a
// run: each run asks about host names of its own.
inline std::string fresh_host(const char* name)
{
    static const long long run = std::chrono::system_clock::now().time_since_epoch().count();
    return std::string(name) + "-" + std::to_string(run);
}

struct alert_seen {
    alert_kind kind;
    std::string text;
    std::string caption;
};

// What the engine did, for every connection of the test together.
struct ssh_record {
    std::vector<std::string> log;
    std::string output;
    std::vector<std::string> errors;
    int32_t closed = 0;
    int32_t menu_rebuilds = 0;
    std::vector<alert_seen> alerts;
    std::deque<int32_t> answers;           // the next alert answers; empty: ALERT_YES
    alert_answered_fn pending_callback = nullptr;  // of an alert answered ALERT_PENDING
    void* pending_context = nullptr;
    // Login prompts: every title, instruction and prompt shown, and the
    // answers to give, in order; a prompt with no answer left is refused.
    std::vector<std::string> prompts;
    std::deque<std::string> prompt_answers;
    int32_t prompts_pending = 0;  // answer later, through the terminal's input
    // Called as each piece of output arrives, for a test that watches the
    // engine's state as it goes rather than at the loop's turns, which a
    // busy machine can make few.
    std::function<void()> on_output;
};

inline ssh_record& record()
{
    static ssh_record r;
    return r;
}

// Answers a prompt set from the scripted answers.
inline int32_t scripted_prompts(prompt_set* set, const unsigned char* input, int32_t)
{
    ssh_record& r = record();
    if (!input) {
        if (set->title_wanted && set->title)
            r.prompts.push_back(std::string("title:") + set->title);
        if (set->instruction_wanted && set->instruction)
            r.prompts.push_back(std::string("instruction:") + set->instruction);
        for (int32_t i = 0; i < set->count; i++)
            r.prompts.push_back(set->items[i]->prompt);
        if (r.prompts_pending)
            return -1;
    }
    for (int32_t i = 0; i < set->count; i++) {
        if (r.prompt_answers.empty())
            return 0;
        std::string answer = r.prompt_answers.front();
        r.prompt_answers.pop_front();
        std::strncpy(set->items[i]->answer, answer.c_str(), static_cast<size_t>(set->items[i]->answer_size - 1));
        set->items[i]->answer[set->items[i]->answer_size - 1] = '\0';
    }
    return 1;
}

inline const frontend_operations* recording_frontend()
{
    static frontend_operations ops = [] {
        frontend_operations o{};
        o.schedule_wakeup = test_loop_arm_timer;
        o.session_window = [] { return test_loop_window(); };
        o.host_output = [](bool, const char* data, int32_t length) {
            record().output.append(data, static_cast<size_t>(length));
            if (record().on_output)
                record().on_output();
            return 0;
        };
        o.event_log_add = [](const char* text) { record().log.push_back(text); };
        o.connection_closed = [] { record().closed++; };
        o.connection_error = [](const char* text) { record().errors.push_back(text); };
        o.specials_menu_rebuild = [] { record().menu_rebuilds++; };
        o.login_prompts = scripted_prompts;
        o.pty_mode_text = [](const char* mode) -> char* {
            return std::strcmp(mode, "ERASE") == 0 ? copy_string("^?") : nullptr;
        };
        return o;
    }();
    return &ops;
}

inline int32_t scripted_alert(const alert_request& request, alert_answered_fn answered, void* context)
{
    ssh_record& r = record();
    r.alerts.push_back({request.kind, request.text, request.caption});
    int32_t answer = ALERT_YES;
    if (!r.answers.empty()) {
        answer = r.answers.front();
        r.answers.pop_front();
    }
    if (answer == ALERT_PENDING) {
        r.pending_callback = answered;
        r.pending_context = context;
    }
    return answer;
}

// One SSH connection through the back-end table.
class ssh_session {
public:
    session_config config{};
    void* instance = nullptr;
    char* real_host = nullptr;
    size_t log_start = 0;  // this connection's lines begin here (connections opened one after another)

    ssh_session()
    {
        session_config_load_defaults(nullptr, &config);
        config.Protocol = PROTOCOL_SSH;
        config.TermWidth = 80;
        config.TermHeight = 24;
        config.SshProt = 3;
    }
    ~ssh_session() { release(); }
    ssh_session(const ssh_session&) = delete;
    ssh_session& operator=(const ssh_session&) = delete;

    const char* open(int32_t port, const char* host = "127.0.0.1")
    {
        log_start = record().log.size();
        return ssh_backend_ops.open(nullptr, &instance, &config, host, port, &real_host, 1, 0);
    }
    void release()
    {
        if (instance)
            ssh_backend_ops.release(instance);
        instance = nullptr;
        checked_free(real_host);
        real_host = nullptr;
    }
    ssh_connection* conn() const { return static_cast<ssh_connection*>(instance); }
    bool closed() const { return !instance || conn()->state == CONN_STATE_CLOSED; }
    void special(int32_t code) { ssh_backend_ops.special_command(instance, code); }
};

inline int count_lines(const std::string& prefix, size_t from = 0)
{
    int n = 0;
    const std::vector<std::string>& log = record().log;
    for (size_t i = from; i < log.size(); i++)
        if (log[i].compare(0, prefix.size(), prefix) == 0)
            n++;
    return n;
}

inline bool logged(const std::string& prefix, size_t from = 0)
{
    return count_lines(prefix, from) > 0;
}

// The first line from `from` on that begins with the prefix, or "".
inline std::string line_with(const std::string& prefix, size_t from = 0)
{
    const std::vector<std::string>& log = record().log;
    for (size_t i = from; i < log.size(); i++)
        if (log[i].compare(0, prefix.size(), prefix) == 0)
            return log[i];
    return "";
}

// Waits until `count` lines from `from` on begin with the prefix; an error
// shown meanwhile ends the wait.
inline bool wait_for_lines(const std::string& prefix, int count, size_t from = 0, int timeout_ms = 20000)
{
    size_t errors = record().errors.size();
    test_loop_run_until([&] { return count_lines(prefix, from) >= count || record().errors.size() > errors; },
                        timeout_ms);
    return count_lines(prefix, from) >= count;
}

// Waits for an error box after those already shown.
inline bool wait_for_error(int timeout_ms = 20000)
{
    size_t errors = record().errors.size();
    return test_loop_run_until([&] { return record().errors.size() > errors; }, timeout_ms);
}

inline std::string all_log()
{
    std::string text;
    for (const std::string& line : record().log)
        text += line + "\n";
    return text;
}

// A connection over a scripted socket: the test plays the server, feeding
// bytes and reading what the engine wrote.
class ScriptedSshTest : public testing::Test {
protected:
    void SetUp() override
    {
        record() = ssh_record{};
        engine_flags() = 5;
        frontend_install(recording_frontend());
        alerts_set_box(scripted_alert);
        net_startup();
        net_install_connector(fake_connect);
    }
    void TearDown() override
    {
        s.release();
        net_install_connector(nullptr);
        fake_sockets_reset();
        net_shutdown();
        alerts_set_box(nullptr);
        frontend_install(nullptr);
    }
    void open()
    {
        ASSERT_EQ(s.open(22), nullptr);
    }
    ssh_connection* conn() { return s.conn(); }
    fake_socket& server() { return *fake_sockets().back(); }
    void feed(const std::string& bytes) { server().feed(bytes); }
    std::string sent()
    {
        std::string bytes = server().written;
        server().written.clear();
        return bytes;
    }
    ssh_session s;
};

// Waits until the session's terminal output holds the text (from `from`
// on); an error shown meanwhile ends the wait.
inline bool wait_for_output(const std::string& text, size_t from = 0, int timeout_ms = 20000)
{
    size_t errors = record().errors.size();
    auto seen = [&] { return record().output.find(text, from) != std::string::npos; };
    test_loop_run_until([&] { return seen() || record().errors.size() > errors; }, timeout_ms);
    return seen();
}

// Types a line into the session's shell and waits for the text it should
// print.
inline bool shell_line(ssh_session& s, const std::string& line, const std::string& expect)
{
    size_t from = record().output.size();
    std::string typed = line + "\r";
    ssh_backend_ops.send_data(s.instance, typed.data(), static_cast<int32_t>(typed.size()));
    return wait_for_output(expect, from);
}

inline bool session_ended(ssh_session& s)
{
    return test_loop_run_until([&] { return !ssh_backend_ops.is_connected(s.instance); }, 20000);
}

class SshTest : public testing::Test {
protected:
    void SetUp() override
    {
        record() = ssh_record{};
        engine_flags() = 5;
        frontend_install(recording_frontend());
        alerts_set_box(scripted_alert);
        test_loop_start();
    }
    void TearDown() override
    {
        sessions.clear();
        test_loop_stop();
        alerts_set_box(nullptr);
        frontend_install(nullptr);
    }
    ssh_session& session()
    {
        sessions.push_back(std::make_unique<ssh_session>());
        return *sessions.back();
    }
    std::vector<std::unique_ptr<ssh_session>> sessions;
};
