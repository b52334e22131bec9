// Real TCP sockets for the native engine tests: a connector for the network
// layer's test seam over POSIX sockets (loopback only), and a loop that
// delivers their events and the timer queue's callbacks on the test thread,
// as the session loop does under Windows.
#pragma once

#include <cstdint>
#include <functional>

// Installs the connector on the calling thread (and the timer hook of the
// test's front end, which calls posix_net_arm_timer).
void posix_net_install();
void posix_net_uninstall();
void posix_net_arm_timer(uint32_t due_tick);

// Serves socket events and due timers until `done` holds or the time runs
// out; returns whether `done` held.
bool posix_net_run_until(const std::function<bool()>& done, int timeout_ms);
void posix_net_run_for(int milliseconds);
