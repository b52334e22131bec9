// One SSH connection over a scripted socket for the fuzz targets of the SSH
// engine: nothing reaches the network, every alert is cancelled, and the
// connection is released after each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "dialogs/alerts.h"
#include "foundation/config/settings.h"
#include "foundation/misc.h"
#include "ssh/connection.h"
#include "ssh/ssh.h"
#include "tests/unit/network/fake_net.h"

inline int32_t fuzz_cancel_alert(const alert_request&, alert_answered_fn, void*)
{
    return ALERT_CANCEL;
}

struct fuzz_connection {
    session_config config{};
    void* instance = nullptr;
    char* real_host = nullptr;

    // `adjust` changes the settings before the connection opens.
    explicit fuzz_connection(int32_t ssh_prot, const std::function<void(session_config&)>& adjust = {})
    {
        alerts_set_box(fuzz_cancel_alert);
        net_install_connector(fake_connect);
        session_config_load_defaults(nullptr, &config);
        config.SshProt = ssh_prot;
        if (adjust)
            adjust(config);
        ssh_backend_ops.open(nullptr, &instance, &config, "127.0.0.1", 22, &real_host, 1, 0);
    }
    ~fuzz_connection()
    {
        ssh_backend_ops.release(instance);
        checked_free(real_host);
        fake_sockets_reset();
        net_install_connector(nullptr);
    }
    ssh_connection* conn() const { return static_cast<ssh_connection*>(instance); }
    bool open() const { return conn()->state != CONN_STATE_CLOSED; }
    void feed(const uint8_t* data, size_t size)
    {
        if (open())
            fake_sockets().back()->feed(std::string(reinterpret_cast<const char*>(data), size));
    }
};

// The driver of the packet reader targets: the identification line, then the
// first input byte picks the keys in force (its two low bits, for `install`)
// and the size of the deliveries the rest of the input is cut into.
template <class install_fn>
void fuzz_packet_stream(int32_t ssh_prot, std::string_view line, const uint8_t* data, size_t size,
                        install_fn install)
{
    if (size == 0)
        return;
    size_t cut = 1 + (data[0] >> 2) * 64;
    fuzz_connection c(ssh_prot);
    c.feed(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    install(c.conn(), data[0] & 3);
    for (size_t i = 1; i < size && c.open(); i += cut)
        c.feed(data + i, size - i < cut ? size - i : cut);
}
