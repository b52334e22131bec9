// The stand-in agent of the Windows tests: a hidden top-level window of
// class and title "Sorvane" that answers each WM_COPYDATA request through
// the mapping it names, from the keys (native or SSH-1 key files) loaded at
// start.
//
//   test_agent.exe MODE KEYFILE [PASSPHRASE] [KEYFILE [PASSPHRASE]] ...
//
// MODE is normal, truncated, overlong, nosign or silent. A key file followed by an
// argument that is not a file is taken with that passphrase. The window
// closes on WM_CLOSE.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "network/agent.h"
#include "tests/agent/test_agent_core.h"

namespace {

LRESULT answer_request(LPARAM lparam)
{
    auto* message = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (message->dwData != AGENT_REQUEST_TAG || message->cbData == 0 || !message->lpData)
        return 0;
    std::string name(static_cast<const char*>(message->lpData), message->cbData);
    name.resize(std::strlen(name.c_str()));
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    if (!mapping)
        return 0;
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, AGENT_MAX_MESSAGE));
    LRESULT result = 0;
    if (view) {
        uint32_t length = wire_load_u32(view);
        if (length <= AGENT_MAX_MESSAGE - 4) {
            std::vector<unsigned char> reply = test_agent_answer({view, 4 + size_t{length}});
            if (!reply.empty() && reply.size() <= AGENT_MAX_MESSAGE) {
                std::memcpy(view, reply.data(), reply.size());
                result = 1;
            }
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return result;
}

LRESULT CALLBACK agent_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_COPYDATA:
        return answer_request(lparam);
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

bool is_file(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    test_agent_set_mode(test_agent_mode_from_text(argv[1]));
    for (int i = 2; i < argc; i++) {
        const char* passphrase = i + 1 < argc && !is_file(argv[i + 1]) ? argv[i + 1] : nullptr;
        if (!test_agent_add_key(argv[i], passphrase))
            return 3;
        if (passphrase)
            i++;
    }
    test_agent_set_mode(test_agent_mode_from_text(argv[1]));

    WNDCLASSA window_class{};
    window_class.lpfnWndProc = agent_window_proc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "Sorvane";
    if (!RegisterClassA(&window_class))
        return 4;
    HWND window = CreateWindowA("Sorvane", "Sorvane", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                window_class.hInstance, nullptr);
    if (!window)
        return 5;
    // Clients find the agent by its window, which is there from now on.
    printf("ready\n");
    fflush(stdout);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    test_agent_clear();
    return 0;
}
