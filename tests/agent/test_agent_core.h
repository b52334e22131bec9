// What the test agent answers, shared by the stand-in agent program of the
// Windows tests and by the agent the native tests install in-process: the
// key list and signatures of keys loaded from native key files, or one of
// the faulty replies the client must survive.
#pragma once

#include <string>
#include <vector>

#include "foundation/wire.h"

enum class test_agent_mode {
    normal,
    truncated_list,  // a key list counts one key more than it holds
    overlong_reply,  // every reply's length word claims more than the exchange carries
    refuse_signing,  // key lists as usual, every signature and RSA challenge refused
    silent_challenge,  // key lists as usual, no reply at all to an RSA challenge
};

test_agent_mode test_agent_mode_from_text(const std::string& text);

// Loads a native or SSH-1 key file (unencrypted, or with the passphrase);
// false when it cannot be loaded.
bool test_agent_add_key(const char* path, const char* passphrase);
void test_agent_clear();
void test_agent_set_mode(test_agent_mode mode);
int test_agent_requests();  // requests answered so far

// The whole reply message (length word first) to one request; empty for
// none at all.
std::vector<unsigned char> test_agent_answer(wire_bytes request);
