// The identification-line exchange: the server's line is read byte by byte
// (lines before it are skipped), its protocol version checked, the version
// spoken chosen from it and the "SshProt" setting, our own line sent, and
// the known faults of the server's software noted.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/resumable.h"

struct ssh_connection;

// The identification line may hold at most this many bytes with its CR LF;
// at most this many bytes may come before it.
constexpr size_t SSH_MAX_VERSION_LINE = 255;
constexpr size_t SSH_MAX_PRE_VERSION_BYTES = 65536;

struct version_state {
    std::string line;            // from "SSH-"
    std::string remote_version;  // between "SSH-" and the next '-': digits.digits
    size_t skipped = 0;          // bytes of the lines before the identification line
    int32_t proto1 = 0;          // the server speaks SSH-1
    int32_t proto2 = 0;          // the server speaks SSH-2
};

// The exchange as a resumable phase over the connection's input; it ends
// once the identification line has been dealt with.
phase ssh_version_exchange(ssh_connection* ssh);

// Our software version, fixed when the program is built.
const char* ssh_software_version();

// Replaces '-' and ' ' after the protocol version of an identification line
// by '_'.
void ssh_clean_version_text(std::string& line);
// -1, 0 or 1: "1.99" < "2.0", "1.5" = "1.5".
int ssh_compare_versions(const char* a, const char* b);
// The bug flags of a server identification line under the ten settings.
void ssh_detect_server_bugs(ssh_connection* ssh, const std::string& line);
