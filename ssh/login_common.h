// What the login phases of both protocol versions share: the call a phase
// is serving, the prompts answered in the terminal, and the reports of a
// key file that cannot be used.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/prompts.h"
#include "foundation/resumable.h"

struct ssh_connection;
struct packet_record;

// The call being served: a packet, user input, or neither.
struct login_call {
    packet_record* in_packet = nullptr;
    const unsigned char* in_data = nullptr;
    int32_t in_length = 0;
    bool in_input = false;
    // Input that came while the phase ran (the terminal answering a query in
    // text the phase showed); it is served once the phase waits again.
    std::vector<unsigned char> held_input;

    // Resumes `run` with this call in hand, and clears it again afterwards,
    // also when the phase ends the connection; then serves the input held
    // meanwhile. A call while `run` runs only holds its input.
    void serve(phase& run, const unsigned char* text, int32_t length, packet_record* packet);

private:
    void serve_one(phase& run, const unsigned char* text, int32_t length, packet_record* packet);
};

// Answers `prompts` in the terminal; 1 answered, 0 the user gave up.
// Packets that come meanwhile are dropped.
phase login_ask(ssh_connection* ssh, const login_call& call, prompt_set* prompts);

// The event-log line and the terminal line for a key file of the wrong
// kind (`kind` names it), and for one that would not load.
void login_key_file_unusable(ssh_connection* ssh, const char* file, const char* kind);
void login_key_file_unloadable(ssh_connection* ssh, const char* file, const char* error);
