// The New Connection dialog (template 311).
#pragma once

#include <string>

#include "app/new_connection_line.h"
#include "framework/framework.h"

struct saved_name_list;

class New_Connection_dlg : public FwDialog {
public:
    explicit New_Connection_dlg(const saved_name_list* sessions, HWND parent = nullptr);
    ~New_Connection_dlg() override;

    std::string m_host;
    std::string m_port = "22";
    std::string m_userName;
    std::string m_saveAs;
    int32_t m_protocolIndex = -1;
    std::string m_selectedSession;
    int m_savePassword = 0;
    std::string m_password;

    BOOL OnInitDialog() override;
    void DoDataExchange(FwDataExchange& dx) override;

    // The fields that make the command line; the password is not among them.
    new_connection_fields Fields() const;
    // The session command line of the dialog's values (see new_connection_line.h).
    std::optional<std::string> BuildCommandLine() const { return new_connection_command_line(Fields()); }
    // Wipes the password the dialog holds.
    void ForgetPassword();

private:
    const saved_name_list* sessions_;

    void OnProtocolChanged();
    void OnHostChanged();
    void OnConnectClicked();
    void OnConnectSelectedSession();
    int32_t CurrentProtocolIndex() const;
};
