// The open-file dialog component: a modal file chooser over GetOpenFileNameW. Its filter is
// held as wide text, so the display names read the same on every system whatever its ANSI
// code page; the chosen path is handed on as an ANSI string, and a path that the ANSI code
// page cannot hold is refused with an error instead of being mangled.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class Application;

class OpenDialog {
public:
    // `filter`: display names and patterns separated by '|'.
    OpenDialog(std::string name, std::wstring filter);

    const std::string& Name() const { return name_; }

    // Shows the chooser modally, owned by the application's window and centred on the monitor
    // of `mainForm`. Empties Files() first; returns true when the user confirmed a choice,
    // which is then Files()[0]. A confirmed path the ANSI code page cannot hold raises
    // Exception and counts as no choice. A cancel changes neither the remembered path nor the
    // filter entry the next showing starts with.
    bool Execute(Application& application, HWND mainForm);

    const std::vector<std::string>& Files() const { return files_; }

    // The filter as the chooser wants it: each '|' becomes a NUL, ended by two NULs.
    static std::wstring FilterForChooser(const std::wstring& filter);

private:
    std::string name_;
    std::wstring filter_;
    std::wstring fileName_;      // last confirmed path, shown in the name box next time
    DWORD filterIndex_ = 1;      // 1-based filter entry the next showing starts with
    std::vector<std::string> files_;
};

// Converts a wide path to the ANSI code page without best-fit substitutions. Raises Exception
// naming the path when a character has no ANSI form.
std::string PathToAnsi(const std::wstring& path);

// The chooser's name box holds this many characters, terminating NUL included.
constexpr DWORD ChooserNameBoxLength = 260;
