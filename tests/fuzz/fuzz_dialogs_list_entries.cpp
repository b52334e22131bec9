// The list editors over terminal-mode, environment and forwarding lists whose
// entries come from the input (as a saved session may hold them): every row
// is shown and removed in turn, and an entry is added to each list. The
// editors must neither trip an assertion of the dialog nor break a list:
// each ends inside its field with every byte after it zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dialogs/headless_dialog.h"
#include "dialogs/settings_tree.h"
#include "foundation/backend.h"
#include "foundation/config/config.h"

namespace {

void abort_unless(bool condition)
{
    if (!condition)
        std::abort();
}

// Fills a list field from the input, kept to the form every reader leaves:
// a NUL within the field after each entry and an empty entry at the end.
template <size_t N>
void plant(char (&field)[N], const uint8_t*& data, size_t& size)
{
    size_t n = size < N - 2 ? size : N - 2;
    std::memset(field, 0, N);
    if (n > 0)
        std::memcpy(field, data, n);
    size_t end = 0;
    while (end < N - 1 && field[end])
        end += std::strlen(field + end) + 1;
    std::memset(field + end, 0, N - end);
    data += n;
    size -= n;
}

template <size_t N>
void check_list(const char (&field)[N])
{
    size_t at = 0;
    while (at < N && field[at]) {
        const void* end = std::memchr(field + at, '\0', N - at);
        abort_unless(end != nullptr);
        at = static_cast<const char*>(end) - field + 1;
    }
    abort_unless(at < N);
    for (; at < N; ++at)
        abort_unless(field[at] == 0);
}

// Removes rows from the top; a row whose entry cannot be taken apart stays,
// and the next one is tried.
void remove_every_row(headless_dialog& dialog, const char* path)
{
    dialog.show_panel(path);
    dialog_control* list = dialog.find(path, nullptr, CTRL_LISTBOX);
    dialog_control* remove = dialog.find(path, "Remove", CTRL_PUSHBUTTON);
    size_t row = 0;
    while (row < dialog.item_texts(list).size()) {
        size_t rows = dialog.item_texts(list).size();
        dialog.select_rows(list, {static_cast<int32_t>(row)});
        dialog.click(remove);
        if (dialog.item_texts(list).size() == rows)
            ++row;
    }
}

void add_one(headless_dialog& dialog, const char* path, const char* box, const char* text)
{
    dialog.show_panel(path);
    if (dialog_control* edit = dialog.find(path, box, CTRL_EDITBOX))
        dialog.type(edit, text);
    dialog.click(dialog.find(path, "Add", CTRL_PUSHBUTTON));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static session_backend_ops ssh{};
    ssh.protocol_name = "ssh";
    ssh.protocol_code = PROTOCOL_SSH;
    ssh.standard_port = 22;
    const session_backend_ops* tables[BACKEND_COUNT] = {&ssh, nullptr, nullptr, nullptr, nullptr};
    backends_set_available(tables);

    auto config = std::make_unique<session_config>();
    std::memset(config.get(), 0, sizeof *config);
    session_config_defaults(config.get());
    size_t third = size / 3;
    size_t rest = third;
    plant(config->TerminalModes, data, rest);
    rest = third;
    plant(config->Environment, data, rest);
    rest = size - 2 * third;
    plant(config->PortForwardings, data, rest);

    dialog_layout* layout = dialog_layout_new();
    build_settings_tree(layout, 0, PROTOCOL_SSH, 0);
    {
        headless_dialog dialog(layout, config.get());
        remove_every_row(dialog, "Connection/SSH/TTY");
        remove_every_row(dialog, "Connection/Data");
        remove_every_row(dialog, "Connection/SSH/Tunnels");
        add_one(dialog, "Connection/SSH/TTY", nullptr, "^C");
        add_one(dialog, "Connection/Data", "Variable", "NAME");
        add_one(dialog, "Connection/SSH/Tunnels", "Source port", "1080");
    }
    dialog_layout_free(layout);
    check_list(config->TerminalModes);
    check_list(config->Environment);
    check_list(config->PortForwardings);
    return 0;
}
