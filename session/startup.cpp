/*
 * Turns the program's command line into a startup request plus settings, and prepares or judges
 * those settings before a connection. startup_interpret looks at the first character: three marks
 * select special forms whose rest is a name or handle text, and anything else is split into words
 * and read as options, host and port. The problem functions give back an empty string when they
 * have nothing to report. The host name helper and the saving change the configuration they are
 * given in place.
 */
#include "session/startup.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/config/cmdline.h"
#include "foundation/config/config.h"
#include "foundation/config/registry_store.h"
#include "foundation/config/settings.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/platform_helpers.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Blanks inside the name stay: the rest of "@ my host " becomes "my host".
std::string trimmed_name(const char* rest)
{
    while (is_blank(*rest))
        rest++;
    std::string name(rest);
    while (!name.empty() && is_blank(name.back()))
        name.pop_back();
    return name;
}

void set_host(session_config* config, const std::string& host)
{
    size_t n = std::min(host.size(), sizeof config->HostName - 1);
    std::memcpy(config->HostName, host.data(), n);
    config->HostName[n] = '\0';
}

void take_bare_word(const char* word, session_config* config)
{
    if (std::strncmp(word, "telnet:", 7) == 0) {
        const char* p = word + 7;
        if (p[0] == '/' && p[1] == '/')
            p += 2;
        // After the prefix, example:2323/ gives host example and port 2323; without a colon after
        // the host the port is -1.
        size_t host_length = std::strcspn(p, ":/");
        set_host(config, std::string(p, host_length));
        const char* after = p + host_length;
        config->PortNumber = *after == ':' ? std::atoi(after + 1) : -1;
        config->Protocol = PROTOCOL_TELNET;
        return;
    }
    set_host(config, std::string(word, std::strcspn(word, " \t\r\n")));
}

[[noreturn]] void command_line_error(const char* format, const char* argument)
{
    char* text = format_string(format, argument);
    // Copied so that the formatted text can be freed before the call that does not return.
    std::string copy(text);
    checked_free(text);
    frontend_command_line_error(copy.c_str());
}

}  // namespace

startup_request startup_interpret(const char* line, session_config* config)
{
    startup_request request;
    while (is_blank(*line))
        line++;
    switch (*line) {
    case '@':
        request.form = startup_form::saved_session;
        request.name = trimmed_name(line + 1);
        return request;
    case '#':
        request.form = startup_form::settings_only;
        request.name = trimmed_name(line + 1);
        return request;
    case '&':
        request.form = startup_form::inherited;
        request.handle_text = trimmed_name(line + 1);
        request.allow_launch = true;
        return request;
    default:
        break;
    }

    int count = 0;
    char** words = nullptr;
    command_line_split(line, &count, &words, nullptr);
    // Frees the word list on each return below, as two blocks: words[0] and the array, not word by
    // word.
    struct words_owner {
        char** words;
        ~words_owner()
        {
            if (words) {
                checked_free(words[0]);
                checked_free(words);
            }
        }
    } owner{words};

    for (int i = 0; i < count; i++) {
        char* word = words[i];
        char* next = i + 1 < count ? words[i + 1] : nullptr;
        // A result of 2 means the next word was used up as the argument, 1 that this word was
        // enough, and -2 that an argument is missing; other results fall through to the tests
        // below.
        int32_t used = parse_command_option(word, next, 1, config);
        if (used == -2)
            command_line_error("option \"%s\" requires an argument", word);
        if (used == 2) {
            i++;
            continue;
        }
        if (used == 1)
            continue;
        if (std::strcmp(word, "-cleanup") == 0) {
            request.action = startup_action::cleanup;
            return request;
        }
        if (std::strcmp(word, "-cleanup-during-uninstall") == 0) {
            request.action = startup_action::cleanup_uninstall;
            return request;
        }
        if (std::strcmp(word, "-pgpfp") == 0) {
            request.action = startup_action::show_fingerprints;
            return request;
        }
        // Reached only by words no earlier test took, so a dash here means an unknown option.
        if (word[0] == '-')
            command_line_error("unknown option \"%s\"", word);
        if (request.got_host) {
            // Every bare word after the host is the port.
            parse_command_option("-P", word, 1, config);
            continue;
        }
        take_bare_word(word, config);
        request.got_host = true;
    }
    replay_command_options(config);
    request.allow_launch = cmdline_session_loaded() || request.got_host;
    return request;
}

// An empty result means that the session is launchable or that no cause was found here; the two
// look the same to the caller.
std::string startup_saved_session_problem(const std::string& name, const session_config* config)
{
    if (config_is_launchable(config))
        return std::string();
    const std::string shown = name.empty() ? std::string(default_session_name) : name;
    if (!store_session_exists(name))
        return "There is no saved session called \"" + shown + "\".";
    registry_key key = store_session_open_read(name.c_str());
    const bool long_host = store_text_too_long(key, "HostName", sizeof config->HostName);
    store_session_close_read(key);
    if (long_host)
        return "The saved session \"" + shown + "\" names a host longer than " +
               std::to_string(sizeof config->HostName - 1) + " characters, which cannot be used.";
    return std::string();
}

std::string startup_saved_session_protocol_problem(const std::string& name)
{
    if (!store_session_exists(name))
        return std::string();
    registry_key key = store_session_open_read(name.c_str());
    char text[64] = "";
    const bool too_long = store_text_too_long(key, "Protocol", sizeof text);
    const bool stored = store_read_text(key, "Protocol", text, sizeof text) != nullptr;
    store_session_close_read(key);
    // No stored value, an empty one, default or a known name is no problem; a value too long for
    // text is always one, so text is not consulted then.
    if (!too_long &&
        (!stored || !*text || std::strcmp(text, "default") == 0 || config_protocol_by_name(text) >= 0))
        return std::string();
    std::string value = too_long ? std::string("of more than ") + std::to_string(sizeof text - 1) + " characters"
                                 : "\"" + std::string(text) + "\"";
    // Control characters would disturb the message. The cast keeps bytes above 127, negative where
    // char is signed, from counting as less than 32.
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 32)
            c = '?';
    const std::string shown = name.empty() ? std::string(default_session_name) : name;
    return "The saved session \"" + shown + "\" names the protocol " + value +
           ", which this program does not know. Choose its protocol in the settings.";
}

void startup_save_session(session_config* config, const char* password, bool save_password)
{
    auto saved = std::make_unique<session_config>(*config);
    memory_wipe(saved->Password, sizeof saved->Password);
    // The password goes into the copy only when asked for, when it fits with its terminator and
    // when the session is not the default one.
    if (save_password && password && std::strlen(password) < sizeof saved->Password &&
        !store_names_default_session(config->SessionName))
        std::memcpy(saved->Password, password, std::strlen(password) + 1);
    if (char* error = session_config_save(config->SessionName, saved.get()))
        checked_free(error);
    // The caller's password ends up equal to the one in the copy, so it is wiped when none was to
    // be saved. The wipe comes after the copying above, so password may point into config.
    memory_wipe(config->Password, sizeof config->Password);
    std::memcpy(config->Password, saved->Password, sizeof config->Password);
    memory_wipe(saved->Password, sizeof saved->Password);
}

std::string startup_unknown_protocol_message(int32_t protocol)
{
    return "The session asks for protocol number " + std::to_string(protocol) +
           ", which this program does not support.";
}

void startup_tidy_host_name(session_config* config)
{
    std::string host(config->HostName);
    size_t start = host.find_first_not_of(" \t");
    host = start == std::string::npos ? std::string() : host.substr(start);
    // The last @ divides, so a user name may contain one itself. A user name too long for the
    // field leaves UserName as it was.
    size_t at = host.rfind('@');
    if (!host.empty() && at != std::string::npos) {
        std::string user = host.substr(0, at);
        if (user.size() < sizeof config->UserName) {
            std::memcpy(config->UserName, user.c_str(), user.size() + 1);
        }
        host = host.substr(at + 1);
    }
    // A single colon starts a port, which is dropped; two or more mean an IPv6 address, which
    // stays whole.
    size_t colon = host.find(':');
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos)
        host.resize(colon);
    std::string tidy;
    for (char c : host) {
        if (c != ' ' && c != '\t')
            tidy += c;
    }
    set_host(config, tidy);
}

std::string startup_connected_title(const session_config* config, const char* real_host, const char* appname)
{
    if (config->WinTitle[0] != '\0')
        return config->WinTitle;
    return std::string(real_host ? real_host : "") + " - " + appname;
}
