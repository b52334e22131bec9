// What the port-forwarding links and the X11 connections need of the SSH
// engine, which owns their channels: the five channel operations and the
// application's name for the X11 refusals.
//
// The links hold an SSH channel (and, for listeners, the SSH connection that
// makes channels) only as an opaque pointer and reach it through this table.
// The SSH engine installs it for its session thread; tests install a fake.
#pragma once

#include <cstdint>

#include "network/net.h"

struct channel_record;
struct ssh_connection;

struct forwarding_services {
    // A new channel for a local connection, bound to its socket and not yet
    // open; the caller follows it with ssh_channel_request_open.
    channel_record* (*ssh_channel_new_socket)(ssh_connection* ssh, net_socket* socket);
    // Asks the server to connect the channel to host:port; the answer comes
    // back as fwd_channel_confirmed or fwd_close.
    void (*ssh_channel_request_open)(channel_record* channel, const char* host, int32_t port,
                                     const char* originator);
    // Local data for the server; the result is what the channel still
    // buffers (a positive result asks the caller to stop reading).
    int32_t (*ssh_channel_write)(channel_record* channel, const void* bytes, int32_t length);
    // The local socket's unsent backlog fell to `backlog` bytes.
    void (*ssh_channel_local_drained)(channel_record* channel, int32_t backlog);
    // The local side has closed.
    void (*ssh_channel_close)(channel_record* channel);
    // The application's name, which X11 refusals begin with.
    const char* appname;
};

// Installs the calling thread's table (null removes it); it must outlive its
// use on the thread.
void forwarding_services_install(const forwarding_services* services);
// The calling thread's table; using forwarding without one is a programming
// error.
const forwarding_services& forwarding_services_current();
