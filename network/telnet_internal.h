// The Telnet back end's instance and its protocol half, shared by the
// back-end operations, the receive parser and the tests.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/config/config.h"
#include "network/backend_connection.h"
#include "network/net.h"

struct keepalive_timer;
struct line_discipline;

enum : unsigned char {
    TELNET_IAC = 255,
    TELNET_DONT = 254,
    TELNET_DO = 253,
    TELNET_WONT = 252,
    TELNET_WILL = 251,
    TELNET_SB = 250,
    TELNET_GA = 249,
    TELNET_EL = 248,
    TELNET_EC = 247,
    TELNET_AYT = 246,
    TELNET_AO = 245,
    TELNET_IP = 244,
    TELNET_BRK = 243,
    TELNET_DM = 242,
    TELNET_NOP = 241,
    TELNET_SE = 240,
    TELNET_EOR = 239,
    TELNET_ABORT = 238,
    TELNET_SUSP = 237,
    TELNET_EOF = 236,
    TELNET_SB_IS = 0,
    TELNET_SB_SEND = 1,
};

enum : int32_t {
    TELOPT_BINARY = 0,
    TELOPT_ECHO = 1,
    TELOPT_SGA = 3,
    TELOPT_TTYPE = 24,
    TELOPT_NAWS = 31,
    TELOPT_TSPEED = 32,
    TELOPT_OLD_ENVIRON = 36,
    TELOPT_NEW_ENVIRON = 39,
};

enum telnet_option_state : int32_t {
    OPTION_REQUESTED = 0,
    OPTION_ACTIVE = 1,
    OPTION_INACTIVE = 2,
    OPTION_REALLY_INACTIVE = 3,
};

enum telnet_receive_state : int32_t {
    TELNET_TOP_LEVEL = 0,
    TELNET_SEEN_IAC = 1,
    TELNET_SEEN_WILL = 2,
    TELNET_SEEN_WONT = 3,
    TELNET_SEEN_DO = 4,
    TELNET_SEEN_DONT = 5,
    TELNET_SEEN_SB = 6,
    TELNET_SUBNEGOTIATION = 7,
    TELNET_SUBNEGOTIATION_IAC = 8,
    TELNET_SEEN_CR = 9,
};

struct telnet_option {
    int32_t send;
    int32_t refuse;
    int32_t ack;
    int32_t nak;
    int32_t option;
    int32_t index;
    telnet_option_state initial;
};

constexpr int32_t TELNET_OPTION_COUNT = 10;
extern const telnet_option telnet_options[TELNET_OPTION_COUNT];

// Indexes into telnet_options and option_states.
enum : int32_t {
    TELNET_OPT_NAWS = 0,
    TELNET_OPT_TSPEED = 1,
    TELNET_OPT_TTYPE = 2,
    TELNET_OPT_OLD_ENVIRON = 3,
    TELNET_OPT_NEW_ENVIRON = 4,
    TELNET_OPT_ECHO = 5,
    TELNET_OPT_SGA_OURS = 6,
    TELNET_OPT_SGA_SERVER = 7,
    TELNET_OPT_BINARY_OURS = 8,
    TELNET_OPT_BINARY_SERVER = 9,
};

// The Telnet port (RFC 854).
constexpr int32_t TELNET_STANDARD_PORT = 23;

// A server's subnegotiation larger than this is not one any option of ours
// needs; the excess is dropped and the whole subnegotiation ignored.
constexpr int32_t TELNET_SB_LIMIT = 16384;
constexpr int32_t TELNET_SB_GROWTH = 1024;

struct telnet_backend : backend_connection {
    line_discipline* attached_line_discipline;
    int32_t term_width;
    int32_t term_height;
    telnet_option_state option_states[TELNET_OPTION_COUNT];
    int32_t echoing;
    int32_t editing;
    int32_t activated;
    int32_t in_synch;
    int32_t sb_option;
    int32_t sb_length;
    unsigned char* sb_buffer;
    int32_t sb_size;
    int32_t sb_overflow;
    telnet_receive_state receive_state;
    session_config config;
    keepalive_timer* keepalive;
    // While a received block is parsed, the answers it causes are collected
    // here and written at its end in one piece: a server that floods option
    // negotiation costs one socket write per block, not one per option.
    std::string replies;
    bool collecting_replies;
};

void telnet_parse_input(telnet_backend* telnet, const char* bytes, int32_t length);
void telnet_send_option(telnet_backend* telnet, int32_t command, int32_t option);
void telnet_log_option(telnet_backend* telnet, const char* sender, int32_t command, int32_t option);
const char* telnet_option_name(int32_t option);
void telnet_process_option(telnet_backend* telnet, int32_t command, int32_t option);
void telnet_process_subnegotiation(telnet_backend* telnet);
// Writes bytes to the socket and keeps the backlog it reports (or, while a
// received block is parsed, adds them to its replies).
void telnet_write(telnet_backend* telnet, const void* bytes, int32_t length);
