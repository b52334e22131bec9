#include "framework/data_exchange.h"

#include "foundation/misc.h"

void fw_wipe_string(std::string& text)
{
    if (!text.empty())
        memory_wipe(text.data(), text.size());
    text.clear();
}

// A control is written only when its text differs: setting a text puts
// the caret back at its start, so a handler that writes the members back
// while the user types (the host name copied into the name to save under)
// would otherwise turn each typed character into the first.
void FwDataExchange::Text(int id, std::string& value)
{
    if (saving_)
        value = controls_.GetText(id);
    else if (controls_.GetText(id) != value)
        controls_.SetText(id, value);
}

void FwDataExchange::SecretText(int id, std::string& value)
{
    std::string read = controls_.GetText(id);
    if (saving_) {
        fw_wipe_string(value);
        value.assign(read);
    } else if (read != value) {
        controls_.SetText(id, value);
    }
    fw_wipe_string(read);
}

void FwDataExchange::Check(int id, int& value)
{
    if (saving_) {
        value = controls_.GetCheck(id);
    } else {
        controls_.SetCheck(id, value);
    }
}
