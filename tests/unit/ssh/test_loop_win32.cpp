/*
 * Hands the loop, its timer and its window to session_loop, and makes the control-port exchange
 * with a separate blocking socket. The window is created before the network starts and destroyed
 * after it shuts down.
 */
#include "tests/unit/network/session_loop_win32.h"
#include "tests/unit/ssh/test_loop.h"

void test_loop_start()
{
    session_loop::create_window();
    net_startup();
}

void test_loop_stop()
{
    // Serve the loop for another 50 ms while the network and window still exist, so that work left
    // by closing sessions can finish.
    session_loop::run_for(50);
    net_shutdown();
    session_loop::destroy_window();
}

bool test_loop_run_until(const std::function<bool()>& done, int timeout_ms)
{
    return session_loop::run_until(done, static_cast<DWORD>(timeout_ms));
}

void test_loop_arm_timer(uint32_t due_tick)
{
    session_loop::arm_timer(due_tick);
}

void* test_loop_window()
{
    return session_loop::window();
}

std::string test_tcp_request(int32_t port, const std::string& line)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<u_short>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A reply that never comes fails the caller instead of hanging it.
    DWORD limit_ms = 30000;
    // WinSock takes this timeout as a DWORD of milliseconds, not as a timeval.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        send(s, line.data(), static_cast<int>(line.size()), 0) == static_cast<int>(line.size())) {
        char c;
        while (recv(s, &c, 1, 0) == 1 && c != '\n')
            answer += c;
    }
    closesocket(s);
    return answer;
}
