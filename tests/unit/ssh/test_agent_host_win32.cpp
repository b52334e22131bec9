/*
 * Runs the test agent as a separate process, remembered in one file-wide record whose null process
 * handle means that no agent runs. Starting first stops an earlier agent, then passes mode and
 * keys on the command line and polls until the agent's window exists.
 */
#include <windows.h>

#include "tests/unit/ssh/test_agent_host.h"

namespace {

PROCESS_INFORMATION agent_process{};

std::string program_directory()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

}  // namespace

bool test_agent_host_start(const std::string& mode, const test_agent_keys& keys)
{
    test_agent_host_stop();
    std::string command = quoted(TEST_AGENT_EXE) + " " + mode;
    for (const auto& [path, passphrase] : keys) {
        command += " " + quoted(test_host_path(path));
        if (!passphrase.empty())
            command += " " + quoted(passphrase);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &agent_process))
        return false;
    // Up to 200 waits of 50 ms, about 10 seconds; an agent that exits early ends the loop at once.
    for (int i = 0; i < 200; i++) {
        if (FindWindowA("Sorvane", "Sorvane"))
            return true;
        if (WaitForSingleObject(agent_process.hProcess, 50) == WAIT_OBJECT_0)
            break;
    }
    test_agent_host_stop();
    return false;
}

void test_agent_host_stop()
{
    if (!agent_process.hProcess)
        return;
    if (HWND window = FindWindowA("Sorvane", "Sorvane"))
        PostMessageA(window, WM_CLOSE, 0, 0);
    // The close message is only posted, so the process gets 5 seconds to leave before it is
    // killed.
    if (WaitForSingleObject(agent_process.hProcess, 5000) != WAIT_OBJECT_0)
        TerminateProcess(agent_process.hProcess, 1);
    CloseHandle(agent_process.hProcess);
    CloseHandle(agent_process.hThread);
    agent_process = PROCESS_INFORMATION{};
}

std::string test_host_path(const std::string& path)
{
    // Wine maps Z: to the Unix root by default: "/tmp/k" becomes "Z:/tmp/k".
    return path.size() > 0 && path[0] == '/' ? "Z:" + path : path;
}
