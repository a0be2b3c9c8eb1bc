// SystemFunction: a function of a Windows system library looked up when it is first needed,
// instead of being imported when the program loads. The file chooser's and the shell's
// libraries (comdlg32, shell32 and what they pull in) take about as long to load under Wine
// as the rest of the program's start together, and the window needs neither until a click.
#pragma once

#include <windows.h>

// The address of `name` in the library file `library` of the system folder, loading the
// library on the first call; nullptr when either is missing. The library is taken by its full
// path in the system folder, never from the program's folder, and stays loaded for the rest
// of the run as an import would.
template <typename Function>
Function SystemFunction(const char* library, const char* name) {
    HMODULE module = GetModuleHandleA(library);
    if (module == nullptr) {
        char path[MAX_PATH] = {};
        UINT length = GetSystemDirectoryA(path, MAX_PATH);
        size_t nameLength = lstrlenA(library);
        if (length == 0 || length + 1 + nameLength >= MAX_PATH) {
            return nullptr;
        }
        path[length] = '\\';
        CopyMemory(path + length + 1, library, nameLength + 1);
        module = LoadLibraryA(path);
    }
    if (module == nullptr) {
        return nullptr;
    }
    // GetProcAddress returns every function as one generic type; the caller names the real one.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
