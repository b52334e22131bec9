// The frame's stored key assignments, read back from any text. What is taken
// must be assignable keys of known commands, each key once, within the
// table limit; written out and read again, the table must come back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/keyboard_model.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Every seventh command is one the frame does not have.
    const FwKeyTableSet::KnownCommand known = [](unsigned command) { return command % 7 != 0; };
    std::vector<fw_key_entry> entries;
    if (!FwKeyTableSet::Parse(text, known, &entries)) {
        fuzz_check(entries.empty());
        return 0;
    }
    fuzz_check(entries.size() <= FW_KEY_TABLE_LIMIT);
    for (size_t i = 0; i < entries.size(); i++) {
        const fw_key_entry& e = entries[i];
        fuzz_check(fw_key_assignable(e.virt, e.key));
        fuzz_check(e.command != 0 && e.command < FW_KEY_COMMAND_LIMIT && known(e.command));
        for (size_t j = 0; j < i; j++)
            fuzz_check(entries[j].virt != e.virt || entries[j].key != e.key);
        fuzz_check(!fw_key_text(e.virt, e.key).empty());
    }
    std::vector<fw_key_entry> again;
    fuzz_check(FwKeyTableSet::Parse(FwKeyTableSet::Format(entries), known, &again));
    fuzz_check(again == entries);
    return 0;
}
