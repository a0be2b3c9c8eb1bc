// A small console program that the launch tests start through the shell. It records what it
// was given, the argument vector as the C run-time split its command line and its working
// directory, into "<its own path>.record", so a test can tell which copy of it ran and how.
// Started as "-bsp2map <path>" it also stands in for the converter: it writes
// "<working directory>\<base name of path>.map". Given "--wait-for <file>" it then waits (at
// most a minute) for that file to appear and writes "<its own path>.done" saying whether it
// did, which shows that its starter went on without waiting for it.
// Each file is written under a temporary name and then renamed, so a reader never sees half.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool WriteWhole(const std::string& path, const std::string& content) {
    std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    ok = std::fclose(file) == 0 && ok;
    return ok && MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string ModulePath() {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return std::string(buffer, length);
}

std::string CurrentDirectory() {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
    return std::string(buffer, length <= MAX_PATH ? length : 0);
}

// The file name of `path` without its last extension.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

int main(int argc, char** argv) {
    std::string self = ModulePath();
    std::string directory = CurrentDirectory();

    if (argc >= 3 && std::string(argv[1]) == "-bsp2map") {
        // The rest of the command line is the BSP path, blanks and all.
        std::string bsp = argv[2];
        for (int i = 3; i < argc; i++) {
            bsp += std::string(" ") + argv[i];
        }
        std::string separator = !directory.empty() && directory.back() == '\\' ? "" : "\\";
        WriteWhole(directory + separator + BaseName(bsp) + ".map", "stand-in map of " + bsp + "\n");
    }

    std::string record = "cwd=" + directory + "\nargc=" + std::to_string(argc) + "\n";
    for (int i = 1; i < argc; i++) {
        record += "arg=" + std::string(argv[i]) + "\n";
    }
    if (!WriteWhole(self + ".record", record)) {
        return 1;
    }

    if (argc >= 3 && std::string(argv[1]) == "--wait-for") {
        bool released = false;
        for (int i = 0; i < 600 && !released; i++) {
            released = FileExists(argv[2]);
            if (!released) {
                Sleep(100);
            }
        }
        WriteWhole(self + ".done", released ? "released\n" : "timed out\n");
    }
    return 0;
}
