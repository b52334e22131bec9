/*
 * Looks up protocols and derives what a session needs from its session_config, such as its
 * destination and login name. The protocol lookups walk one table of saved name, number and
 * standard port, so a protocol without a row there is unknown to them all. The default protocol
 * and port are kept per thread, while the user name source is shared by all threads.
 */
#include "foundation/config/config.h"

#include <atomic>
#include <cstring>

#include "foundation/misc.h"
#include "foundation/platform_helpers.h"
#include "foundation/config/settings.h"

namespace {

// Null selects user_name_get. Atomic, as one thread may install a source while another reads it.
std::atomic<config_user_name_source> user_name_source{nullptr};

struct config_thread_state {
    int32_t default_protocol = PROTOCOL_SSH;
    int32_t default_port = 22;
};

thread_local config_thread_state config_state;

struct protocol_row {
    const char* name;
    int32_t protocol;
    int32_t standard_port;
};

// In the order the session thread lists its back ends.
const protocol_row protocols[] = {
    {"ssh", PROTOCOL_SSH, 22},     {"telnet", PROTOCOL_TELNET, 23}, {"rlogin", PROTOCOL_RLOGIN, 513},
    {"raw", PROTOCOL_RAW, 0},      {"serial", PROTOCOL_SERIAL, 0},
};

}  // namespace

int32_t& config_default_protocol()
{
    return config_state.default_protocol;
}

int32_t& config_default_port()
{
    return config_state.default_port;
}

const char* config_protocol_name(int32_t protocol)
{
    for (const auto& row : protocols)
        if (row.protocol == protocol)
            return row.name;
    return nullptr;
}

int32_t config_protocol_by_name(const char* name)
{
    if (!name)
        return -1;
    for (const auto& row : protocols)
        if (std::strcmp(row.name, name) == 0)
            return row.protocol;
    return -1;
}

// 0 also stands for a number that is not in the table.
int32_t config_standard_port(int32_t protocol)
{
    for (const auto& row : protocols)
        if (row.protocol == protocol)
            return row.standard_port;
    return 0;
}

// Port 0 with SSH gives 22; port 70000 with raw gives fallback, which is returned unchecked.
int32_t config_checked_port(int32_t protocol, int32_t port, int32_t fallback)
{
    if (port >= 1 && port <= CONFIG_PORT_MAX)
        return port;
    int32_t standard = config_standard_port(protocol);
    return standard ? standard : fallback;
}

bool config_font_height_valid(int32_t height)
{
    return height >= CONFIG_FONT_HEIGHT_MIN && height <= CONFIG_FONT_HEIGHT_MAX;
}

void session_config_defaults(session_config* config)
{
    session_config_read(nullptr, config);
}

bool config_is_launchable(const session_config* config)
{
    return config_destination(config)[0] != '\0';
}

const char* config_destination(const session_config* config)
{
    return config->Protocol == PROTOCOL_SERIAL ? config->SerialLine : config->HostName;
}

// The source's text is freed here, so an installed source must return memory that checked_free
// accepts, or null for no name. With size 1 only the NUL fits and the result is false.
bool config_remote_user_name(const session_config* config, char* buffer, int32_t size)
{
    if (size <= 0)
        return false;
    buffer[0] = '\0';
    if (config->UserName[0]) {
        std::strncpy(buffer, config->UserName, static_cast<size_t>(size) - 1);
        buffer[size - 1] = '\0';
    } else if (config->UserNameFromEnvironment == 1) {
        config_user_name_source source = user_name_source.load();
        if (char* name = source ? source() : user_name_get()) {
            std::strncpy(buffer, name, static_cast<size_t>(size) - 1);
            buffer[size - 1] = '\0';
            checked_free(name);
        }
    }
    return buffer[0] != '\0';
}

// The pointers are nulled so that a second call does not free the same memory again.
void session_config_free_owned(session_config* config)
{
    checked_free(config->RemoteCommandText);
    checked_free(config->FallbackCommandText);
    config->RemoteCommandText = nullptr;
    config->FallbackCommandText = nullptr;
}

void config_install_user_name_source(config_user_name_source source)
{
    user_name_source.store(source);
}
