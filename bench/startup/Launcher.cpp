// Start-up benchmark driver, run under Wine: starts a program, measures the time until its
// window of the given class is the active window and answers a message (so a handler that
// runs at activation has finished), reads the program's peak memory, then closes it.
//   launcher PROGRAM WINDOW_CLASS
// Prints: startup_ms=<float> peak_working_set_kb=<n> peak_private_kb=<n>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
    DWORD processId;
    const char* windowClass;
    HWND found;
};

BOOL CALLBACK FindWindowOf(HWND hwnd, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    char name[128] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    if (processId == search->processId && std::string(name) == search->windowClass) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: launcher PROGRAM WINDOW_CLASS\n");
        return 2;
    }
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    std::string commandLine = std::string("\"") + argv[1] + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    Search search = {process.dwProcessId, argv[2], nullptr};
    bool ready = false;
    for (int i = 0; i < 30000 && !ready; i++) {
        search.found = nullptr;
        EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            GUITHREADINFO thread = {};
            thread.cbSize = sizeof(thread);
            DWORD threadId = GetWindowThreadProcessId(search.found, nullptr);
            DWORD_PTR answer = 0;
            ready = GetGUIThreadInfo(threadId, &thread) && thread.hwndActive == search.found &&
                    SendMessageTimeoutA(search.found, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &answer);
        }
        if (!ready) {
            Sleep(1);
        }
    }
    QueryPerformanceCounter(&now);
    if (!ready) {
        std::fprintf(stderr, "no active %s window within 30 s\n", argv[2]);
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    double milliseconds = 1000.0 * (now.QuadPart - start.QuadPart) / frequency.QuadPart;
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof(memory);
    GetProcessMemoryInfo(process.hProcess, &memory, sizeof(memory));
    PostMessageA(search.found, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("startup_ms=%.1f peak_working_set_kb=%lu peak_private_kb=%lu\n", milliseconds,
                static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024),
                static_cast<unsigned long>(memory.PeakPagefileUsage / 1024));
    return 0;
}
