// The agent client: whether the authentication agent program runs in this
// desktop session, and one request carried to it with its reply. Messages
// in both directions are a 4-byte big-endian length and that many bytes;
// none longer than AGENT_MAX_MESSAGE crosses the exchange. The readers of
// the replies the SSH engine asks for live here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/wire.h"

constexpr size_t AGENT_MAX_MESSAGE = 8192;
constexpr uint32_t AGENT_REQUEST_TAG = 0x804E50BA;

// Message numbers of the agent protocol that the engine speaks.
enum : uint8_t {
    SSH_AGENT_FAILURE = 5,
    SSH2_AGENTC_REQUEST_IDENTITIES = 11,
    SSH2_AGENT_IDENTITIES_ANSWER = 12,
    SSH2_AGENTC_SIGN_REQUEST = 13,
    SSH2_AGENT_SIGN_RESPONSE = 14,
};

using agent_callback = void (*)(void* context, unsigned char* reply, int32_t length);

// A top-level window of the agent exists (and, on Windows, belongs to the
// calling user).
bool agent_running();

// Hands the request (a whole message with its length word) to the agent
// and waits for its answer. *reply is a new buffer (checked_free) holding
// the whole reply with its length word, or null with *reply_length 0 when
// the agent is absent, refused or failed. The exchange always completes
// within the call: the result is 1 and the callback is never used.
int32_t agent_exchange(const unsigned char* request, int32_t length, unsigned char** reply, int32_t* reply_length,
                       agent_callback callback, void* context);

// The length a reply's first four bytes give it, with those four bytes; 0
// when that is over AGENT_MAX_MESSAGE.
size_t agent_reply_total_length(const unsigned char first_four[4]);

struct agent_identity {
    wire_bytes blob;
    wire_bytes comment;
};

// The keys of an identities answer, pointing into the reply. False, with
// no keys, when the reply is not such an answer or does not hold every key
// it counts within its stated length.
bool agent_parse_identities(const unsigned char* reply, size_t length, std::vector<agent_identity>* keys);

// The signature blob of a sign response, pointing into the reply; false
// when the reply is not one or is cut short.
bool agent_parse_signature(const unsigned char* reply, size_t length, wire_bytes* signature);

// The body of a whole reply within its stated length: the bytes after the
// length word, or an empty span when the stated length runs past the
// buffer or the maximum.
wire_bytes agent_reply_body(const unsigned char* reply, size_t length);
