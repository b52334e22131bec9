// A stand-in local proxy command for the tests under Wine, where a Unix
// program started from a Windows one does not get the pipes it is given:
// connects to 127.0.0.1 at the port given and relays its standard input and
// output to that connection until either side ends.
#include <winsock2.h>

#include <windows.h>

#include <cstdlib>

namespace {

SOCKET connection = INVALID_SOCKET;

DWORD WINAPI input_to_socket(void*)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    DWORD n;
    while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0)
        if (send(connection, buffer, static_cast<int>(n), 0) <= 0)
            break;
    shutdown(connection, SD_SEND);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
    address.sin_addr.s_addr = inet_addr(argv[1]);
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 1;
    CloseHandle(CreateThread(nullptr, 0, input_to_socket, nullptr, 0, nullptr));
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[4096];
    int n;
    DWORD written;
    while ((n = recv(connection, buffer, sizeof buffer, 0)) > 0)
        if (!WriteFile(out, buffer, static_cast<DWORD>(n), &written, nullptr))
            break;
    closesocket(connection);
    return 0;
}
