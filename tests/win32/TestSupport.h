// Helpers shared by the Win32 tests under Wine: a scratch folder that removes itself, small
// whole-file read/write helpers, an owned handle, and waiting for a file that another process
// writes. Everything goes through the ANSI Win32 calls, as the code under test does.
#pragma once

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace test {

inline bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool WriteAll(const std::string& path, const std::string& content) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && ok;
}

// The whole content of `path`, or "<missing>" when it cannot be opened.
inline std::string ReadAll(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "<missing>";
    }
    std::string content;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        content.append(buffer, got);
    }
    std::fclose(file);
    return content;
}

// `size` bytes that differ from block to block, so a misplaced or repeated chunk shows.
inline std::string Pattern(size_t size, unsigned seed = 1) {
    std::string content(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        state = state * 1103515245u + 12345u;
        content[i] = static_cast<char>(state >> 16);
    }
    return content;
}

inline std::string CurrentDirectory() {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
    return std::string(buffer, length <= MAX_PATH ? length : 0);
}

// The folder holding this test binary (and the helper programs built beside it).
inline std::string BinFolder() {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string path(buffer, length);
    return path.substr(0, path.find_last_of('\\'));
}

// Polls for `path` for up to `seconds`; the other process writes it under a temporary name
// and renames it, so once it exists it is complete.
inline bool WaitForFile(const std::string& path, int seconds = 30) {
    for (int i = 0; i < seconds * 20; i++) {
        if (Exists(path)) {
            return true;
        }
        Sleep(50);
    }
    return Exists(path);
}

inline std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// What the recorder program (Recorder.cpp) wrote: its working directory and its arguments
// after argv[0].
struct Record {
    std::string directory;
    std::vector<std::string> arguments;
};

inline Record ParseRecord(const std::string& text) {
    Record record;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (line.rfind("cwd=", 0) == 0) {
            record.directory = line.substr(4);
        } else if (line.rfind("arg=", 0) == 0) {
            record.arguments.push_back(line.substr(4));
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return record;
}

// Removes `path` and, when it is a folder, everything in it.
inline void RemoveTree(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            if (name != "." && name != "..") {
                RemoveTree(path + "\\" + name);
            }
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

// RemoveTree, retried for a few seconds while something still holds the files: a program a
// test started may not have exited yet, and its image and working directory stay in use.
inline void RemoveTreeWhenFree(const std::string& path) {
    for (int i = 0; i < 100; i++) {
        RemoveTree(path);
        if (!Exists(path)) {
            return;
        }
        Sleep(50);
    }
}

// A fresh folder under the temporary folder, removed with its content at the end of scope.
class TempFolder {
public:
    explicit TempFolder(const std::string& name) {
        char buffer[MAX_PATH + 1] = {};
        GetTempPathA(MAX_PATH, buffer);
        static int counter = 0;
        path_ = std::string(buffer) + "tolvane-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++counter) + "-" + name;
        RemoveTree(path_);
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TempFolder() { RemoveTreeWhenFree(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// Makes `folder` the current directory until the end of scope.
class CurrentDirectoryScope {
public:
    explicit CurrentDirectoryScope(const std::string& folder) : previous_(CurrentDirectory()) {
        SetCurrentDirectoryA(folder.c_str());
    }
    ~CurrentDirectoryScope() { SetCurrentDirectoryA(previous_.c_str()); }
    CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
    CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

private:
    std::string previous_;
};

// Removes the listed files at the end of scope (for what a test puts into c:\windows).
class RemoveAtEnd {
public:
    explicit RemoveAtEnd(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    ~RemoveAtEnd() {
        for (const std::string& path : paths_) {
            RemoveTreeWhenFree(path);
        }
    }
    RemoveAtEnd(const RemoveAtEnd&) = delete;
    RemoveAtEnd& operator=(const RemoveAtEnd&) = delete;

private:
    std::vector<std::string> paths_;
};

// A file handle a test holds open to provoke sharing failures; closed at the end of scope.
class HeldFile {
public:
    HeldFile(const std::string& path, DWORD access, DWORD share)
        : handle_(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (IsValid()) {
            CloseHandle(handle_);
        }
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// True when nobody else holds `path` open: it can be opened with no sharing at all.
inline bool IsFree(const std::string& path) {
    HeldFile file(path, GENERIC_READ | GENERIC_WRITE, 0);
    return file.IsValid();
}

} // namespace test
