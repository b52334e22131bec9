/*
 * Opens the TCP sockets that the server listens on and connects with, turning away ports and hosts
 * it can't use before a socket exists.
 */
#include "peer_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int listen_loopback(uint32_t port, int* chosen)
{
    // Checked before the cast to 16 bits, where 65537 would turn into 1.
    if (port > 65535)
        return -1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets a restarted server bind a port whose old connections linger in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // getsockname() puts the real port into `a`, which matters when `port` was 0.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close(s);
        return -1;
    }
    if (chosen)
        *chosen = ntohs(a.sin_port);
    return s;
}

int connect_loopback(const std::string& host, uint32_t port)
{
    in_addr address{};
    if (host == "localhost")
        address.s_addr = htonl(INADDR_LOOPBACK);
    else if (inet_pton(AF_INET, host.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127)
        return -2;
    if (port == 0 || port > 65535)
        return -1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr = address;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}
