// Session command lines of any shape through the option parser: the options
// are queued as the start-up queues them and then replayed over the
// configuration, over a saved session that "-load" may name. A bad option
// ends in the one command-line error; anything else must leave the record
// with its invariants and with a port that is one.
//
// Input: byte 0 the protocol the configuration starts with (mod 5); then
// the words of the line, separated by NUL bytes. The file that "-cmd" and
// "-m" read holds the text of the word that names it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/cmdline.h"
#include "foundation/config/config.h"
#include "foundation/config/registry.h"
#include "foundation/config/registry_store.h"
#include "foundation/config/settings.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "tests/fuzz/config_checks.h"

namespace {

const std::string& scratch_file()
{
    static const std::string path = "/tmp/fuzz_config_command_line." + std::to_string(getpid());
    return path;
}

// The word becomes the file's text, and the word the file's name.
void write_scratch_file(std::vector<char>& word)
{
    if (std::FILE* file = std::fopen(scratch_file().c_str(), "wb")) {
        std::fwrite(word.data(), 1, word.size() - 1, file);
        std::fclose(file);
    }
    word.assign(scratch_file().begin(), scratch_file().end());
    word.push_back('\0');
}

// What the command files left in the runner's area belongs to the record.
void free_runner_lines(session_config& config)
{
    for (int32_t i = 0; i < config.script_runner.line_count; i++)
        checked_free(config.script_runner.lines[i]);
    checked_free(config.script_runner.lines);
    config.script_runner.lines = nullptr;
    config.script_runner.line_count = 0;
}

void parse_words(std::vector<std::vector<char>>& words, session_config* config)
{
    for (size_t i = 0; i < words.size(); i++) {
        char* option = words[i].data();
        if (option[0] != '-')
            continue;  // a bare word: the host or the port, not the parser's
        char* value = i + 1 < words.size() ? words[i + 1].data() : nullptr;
        if (value && (std::strcmp(option, "-cmd") == 0 || std::strcmp(option, "-m") == 0)) {
            write_scratch_file(words[i + 1]);
            value = words[i + 1].data();
            option = words[i].data();
        }
        int32_t used = parse_command_option(option, value, 1, config);
        if (used <= 0)
            return;  // unknown, or a value missing: the start-up's error
        i += size_t(used - 1);
    }
    replay_command_options(config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::unique_ptr<registry_ops> memory = registry_memory_new();
    registry_install(memory.get());
    cmdline_reset();
    auto saved = std::make_unique<session_config>();
    session_config_load_defaults(nullptr, saved.get());
    std::strcpy(saved->HostName, "saved.example");
    if (char* error = session_config_save("saved", saved.get()))
        checked_free(error);

    std::vector<std::vector<char>> words;
    size_t start = 1;
    while (start <= size) {
        size_t end = start;
        while (end < size && data[end] != 0)
            end++;
        if (end > start || end < size) {
            words.emplace_back(data + start, data + end);
            words.back().push_back('\0');
        }
        start = end + 1;
    }

    auto config = std::make_unique<session_config>();
    session_config_load_defaults(nullptr, config.get());
    config->Protocol = data[0] % 5;
    try {
        parse_words(words, config.get());
        check_config_record(*config);
        fuzz_check(config->PortNumber >= 0 && config->PortNumber <= 65535);
        fuzz_check(config->NcPort >= 0 && config->NcPort <= 65535);
        fuzz_check(config->SerialDataBits >= 5 && config->SerialDataBits <= 9);
        fuzz_check(config->SerialSpeed > 0);
    } catch (const session_fatal& fatal) {
        fuzz_check(fatal.kind() == fatal_kind::command_line);
    }
    free_runner_lines(*config);
    session_config_free_owned(config.get());
    session_config_free_owned(saved.get());
    cmdline_reset();
    registry_install(nullptr);
    std::remove(scratch_file().c_str());
    return 0;
}
