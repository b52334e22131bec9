// Exchange of values between a dialog's controls and its members.
//
// One DoDataExchange routine names every bound control once; run with
// `saving` true it reads the controls into the members, with false it writes
// the members into the controls. The controls are reached through a narrow
// interface so the exchange works on a real dialog and on a test fake.
#pragma once

#include <string>

class FwControlAccess {
public:
    virtual ~FwControlAccess() = default;
    virtual std::string GetText(int id) = 0;
    virtual void SetText(int id, const std::string& text) = 0;
    virtual int GetCheck(int id) = 0;
    virtual void SetCheck(int id, int state) = 0;
};

class FwDataExchange {
public:
    FwDataExchange(FwControlAccess& controls, bool saving) : controls_(controls), saving_(saving) {}
    bool saving() const { return saving_; }

    void Text(int id, std::string& value);
    // The text of a hidden-character field: the copy that travels through
    // the exchange is wiped once it has reached the member.
    void SecretText(int id, std::string& value);
    void Check(int id, int& value);

private:
    FwControlAccess& controls_;
    bool saving_;
};

// Wipes a string's characters before it is emptied.
void fw_wipe_string(std::string& text);
