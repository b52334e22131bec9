// The WinSock entry points, bound at run time from "ws2_32.dll" (else
// "wsock32.dll"); shared by the network layer's Win32 files.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#define WINSOCK_ENTRY_POINTS(X)                                                                                     \
    X(WSAAsyncSelect) X(WSAGetLastError) X(WSAStartup) X(WSACleanup) X(closesocket) X(ntohl) X(htonl) X(htons)      \
    X(ntohs) X(gethostname) X(gethostbyname) X(getservbyname) X(inet_addr) X(inet_ntoa) X(connect) X(bind)         \
    X(setsockopt) X(socket) X(listen) X(send) X(ioctlsocket) X(accept) X(recv) X(WSAIoctl) X(getaddrinfo)          \
    X(freeaddrinfo) X(gai_strerror) X(WSAAddressToStringA) X(WSASend)

struct winsock_entry_points {
#define WINSOCK_FIELD(name) decltype(&::name) p_##name;
    WINSOCK_ENTRY_POINTS(WINSOCK_FIELD)
#undef WINSOCK_FIELD
};

// The calling thread's binding (each session thread binds the same
// addresses at its start-up).
const winsock_entry_points& winsock();

bool net_try_winsock_version(int major, int minor);

// The TCP layer's part of start-up and shut-down.
void tcp_socket_set_create();
void tcp_socket_set_close_all();
