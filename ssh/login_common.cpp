/*
 * Feeds packets and typed input to a suspended login phase, one call at a time, and holds the
 * prompting and key file reports such phases share. serve puts the call into the in_ fields,
 * resumes the phase and clears them again; login_ask reads them after it wakes. Input that arrives
 * while the phase runs waits in held_input.
 */
#include "ssh/login_common.h"

#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "ssh/connection.h"
#include "ssh/packet.h"

void login_call::serve(phase& run, const unsigned char* text, int32_t length, packet_record* packet)
{
    if (run.running()) {
        // Packets come only from the intake, which the phase never calls.
        if (packet)
            ssh_fatal("Packet of type %d arrived while the login was busy", packet->type);
        if (text && length > 0)
            held_input.insert(held_input.end(), text, text + length);
        return;
    }
    serve_one(run, text, length, packet);
    while (!held_input.empty() && !run.done()) {
        // Swapped out first, so input arriving during this resume goes to an empty held_input and
        // cannot move the bytes being read. They are wiped afterwards because they may hold a
        // password.
        std::vector<unsigned char> input;
        input.swap(held_input);
        serve_one(run, input.data(), static_cast<int32_t>(input.size()), nullptr);
        memory_wipe(input.data(), input.size());
    }
}

void login_call::serve_one(phase& run, const unsigned char* text, int32_t length, packet_record* packet)
{
    in_packet = packet;
    in_data = text;
    in_length = length;
    // Non-null text of length 0 still counts as input; a negative length does not.
    in_input = text != nullptr && length >= 0;
    struct end_of_call {
        login_call& call;
        ~end_of_call()
        {
            call.in_packet = nullptr;
            call.in_data = nullptr;
            call.in_length = 0;
            call.in_input = false;
        }
    } end{*this};
    run.resume();
}

phase login_ask(ssh_connection* ssh, const login_call& call, prompt_set* prompts)
{
    // Called without input first; a negative outcome asks for more, so prompts settled at once
    // never suspend.
    int32_t outcome = frontend_login_prompts(prompts, nullptr, 0);
    while (outcome < 0) {
        ssh->send_ok = 1;
        co_await phase_wait_input{};
        if (!call.in_input)
            continue;
        outcome = frontend_login_prompts(prompts, call.in_data, call.in_length);
        ssh->send_ok = 0;
    }
    co_return outcome > 0 ? 1 : 0;
}

void login_key_file_unusable(ssh_connection* ssh, const char* file, const char* kind)
{
    ssh_event_log_printf(ssh, "Unable to use this key file (%s)", kind);
    char* line = format_string("Unable to use key file \"%.150s\" (%s)\r\n", file, kind);
    ssh_session_output_text(ssh, line);
    checked_free(line);
}

void login_key_file_unloadable(ssh_connection* ssh, const char* file, const char* error)
{
    // A null error must not reach the %s below.
    const char* why = error ? error : "";
    ssh_event_log_printf(ssh, "Unable to load private key (%s)", why);
    char* line = format_string("Unable to load private key file \"%.150s\" (%s)\r\n", file, why);
    ssh_session_output_text(ssh, line);
    checked_free(line);
}
