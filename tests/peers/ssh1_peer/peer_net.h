// Sockets of the peer, on the loopback network only.
#pragma once

#include <cstdint>
#include <string>

// A listening socket on 127.0.0.1:port (0 picks one, written to *chosen);
// -1 when it cannot listen.
int listen_loopback(uint32_t port, int* chosen = nullptr);
// A connection to host:port, where host is "localhost" or an address of
// 127.0.0.0/8; -2 for any other host, -1 when the connection fails.
int connect_loopback(const std::string& host, uint32_t port);
