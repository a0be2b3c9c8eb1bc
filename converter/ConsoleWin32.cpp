// Windows: keeps a failure message readable when winmap runs in a console of its own, as it
// does when the front end starts it; a console shared with a shell is left alone.
#include "converter/Console.h"

#include <windows.h>

#include <cstdio>

void KeepFailureReadable() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1)
        return;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode))
        return;
    std::fputs("Press a key to close this window (it closes by itself in 15 seconds).\n", stderr);
    std::fflush(stderr);
    FlushConsoleInputBuffer(input);
    const DWORD deadline = GetTickCount() + 15000;
    for (;;) {
        DWORD left = deadline - GetTickCount();
        if (left == 0 || left > 15000)
            return;
        if (WaitForSingleObject(input, left) != WAIT_OBJECT_0)
            return;
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputA(input, &record, 1, &read) || read == 0)
            return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
    }
}
