/*
 * Hands the loop, its timer and its start and stop to the POSIX socket layer, and makes the
 * control-port exchange with a blocking socket of its own, outside that loop.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "tests/unit/ssh/posix_net.h"
#include "tests/unit/ssh/test_loop.h"

void test_loop_start()
{
    posix_net_install();
}

void test_loop_stop()
{
    posix_net_uninstall();
}

bool test_loop_run_until(const std::function<bool()>& done, int timeout_ms)
{
    return posix_net_run_until(done, timeout_ms);
}

void test_loop_arm_timer(uint32_t due_tick)
{
    posix_net_arm_timer(due_tick);
}

void* test_loop_window()
{
    return nullptr;
}

std::string test_tcp_request(int32_t port, const std::string& line)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A reply that never comes fails the caller instead of hanging it.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    // A failed connect or a partial send leaves the answer empty.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        ::send(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
        char c;
        // The line feed ends the answer and is not kept; a close, an error or the timeout returns
        // what has arrived so far.
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
            answer += c;
    }
    ::close(fd);
    return answer;
}
