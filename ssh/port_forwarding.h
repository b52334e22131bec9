// Port forwarding on the SSH side: the configured "PortForwardings" list
// turned into local listeners and remote forwarding requests, kept in step
// with the configuration while connected (new entries started, unchanged
// ones kept, removed ones cancelled), the server's answers to remote
// requests, and the table of channel operations through which the
// forwarding links and X11 connections of the network layer reach the
// connection's channels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ssh_connection;
struct session_config;
struct net_socket;
struct remote_forward;

enum : int32_t {
    FWD_DESTROY = 0,  // not in the newest configuration
    FWD_KEEP = 1,     // unchanged
    FWD_CREATE = 2,   // new
};

struct configured_forward {
    int32_t status = FWD_CREATE;
    int32_t type = 'L';  // 'L' local, 'R' remote, 'D' dynamic (SOCKS)
    int32_t source_port = 0;
    int32_t dest_port = -1;  // -1 for 'D'
    std::optional<std::string> source_address;
    std::optional<std::string> dest_host;
    std::string source_port_name;  // the service name that named the port, else empty
    std::string dest_port_name;
    remote_forward* remote = nullptr;
    int32_t address_family = 0;  // 0 any, 1 IPv4, 2 IPv6
    net_socket* listener = nullptr;
};

struct remote_forward {
    uint32_t source_port = 0;
    uint32_t dest_port = 0;
    char dest_host[256] = {};
    std::string source_description;
    configured_forward* configured = nullptr;
    // The server has not answered the request yet; a record cancelled
    // meanwhile is freed when the answer arrives.
    bool reply_pending = false;
    bool cancelled = false;
};

// One entry of the list read: the parts as written, before any service
// name is looked up. False when the entry has no usable source.
struct forward_entry_text {
    int32_t address_family = 0;
    int32_t type = 'L';
    std::optional<std::string> source_address;
    std::string source_port;
    std::string dest_host;
    std::string dest_port;
};
bool parse_forward_entry(const char* entry, forward_entry_text* out);

// Brings the connection's forwardings in line with the configuration's
// list: at the session start-up and whenever the configuration changes.
void ssh_setup_forwards(ssh_connection* ssh, const session_config* config);
// Every listener closed and every configured entry freed (the
// connection's end).
void ssh_free_forwards(ssh_connection* ssh);
// Every remote forwarding record freed, those still waiting for the
// server's answer too (the connection's release).
void ssh_free_remote_forwards(ssh_connection* ssh);
// The remote forwarding the server's "forwarded-tcpip" open names by the
// port it listened on; null when we asked for none there.
remote_forward* ssh_find_remote_forward(ssh_connection* ssh, uint32_t listening_port);
// The SSH-1 form: the server's open names the destination we asked for.
remote_forward* ssh_find_remote_forward_to(ssh_connection* ssh, const char* host, uint32_t port);

// Installs the channel operations for the calling thread's forwarding
// links and X11 connections.
void ssh_install_forwarding_services();
