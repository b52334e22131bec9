#include "framework/data_exchange.h"

#include "foundation/misc.h"

void fw_wipe_string(std::string& text)
{
    if (!text.empty())
        memory_wipe(text.data(), text.size());
    text.clear();
}

void FwDataExchange::Text(int id, std::string& value)
{
    if (saving_)
        value = controls_.GetText(id);
    else
        controls_.SetText(id, value);
}

void FwDataExchange::SecretText(int id, std::string& value)
{
    if (saving_) {
        std::string read = controls_.GetText(id);
        fw_wipe_string(value);
        value.assign(read);
        fw_wipe_string(read);
    } else {
        controls_.SetText(id, value);
    }
}

void FwDataExchange::Check(int id, int& value)
{
    if (saving_) {
        value = controls_.GetCheck(id);
    } else {
        controls_.SetCheck(id, value);
    }
}
