// What the engine tests need of the platform: a session-thread loop that
// serves real sockets and the timer queue (POSIX sockets natively, WinSock
// and a hidden window under Wine), and a short TCP exchange with the test
// peer's control port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

void test_loop_start();
void test_loop_stop();
bool test_loop_run_until(const std::function<bool()>& done, int timeout_ms);
void test_loop_arm_timer(uint32_t due_tick);
void* test_loop_window();

// Sends one line to 127.0.0.1:port and returns the first line of the answer
// (empty when there is none).
std::string test_tcp_request(int32_t port, const std::string& line);
