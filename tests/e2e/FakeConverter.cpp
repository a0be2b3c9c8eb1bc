// The e2e tests' stand-in for the converter, installed as tolvane.dat: started as
// "winmap.exe -bsp2map <path>", it writes <base name of path>.map into its working directory,
// holding the raw command line it was given, so a test can check what reached it. The file is
// written under a temporary name and renamed, so once it exists it is complete.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "-bsp2map") {
        std::fprintf(stderr, "usage: winmap -bsp2map <file.bsp>\n");
        return 2;
    }
    // The path may reach us split at its blanks when it was not quoted; join it again.
    std::string path = argv[2];
    for (int i = 3; i < argc; i++) {
        path += " ";
        path += argv[i];
    }
    std::string name = path.substr(path.find_last_of("\\/:") == std::string::npos
                                       ? 0
                                       : path.find_last_of("\\/:") + 1);
    size_t dot = name.find_last_of('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    FILE* log = std::fopen("tolvane-e2e-launches.log", "ab");
    if (log != nullptr) {
        std::fprintf(log, "%s\n", path.c_str());
        std::fclose(log);
    }
    if (base.compare(0, 5, "nomap") == 0) {
        return 1;
    }
    std::string temporary = base + ".map.part";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", temporary.c_str());
        return 1;
    }
    std::fprintf(out, "// stand-in map of %s\n// command line: %s\n", path.c_str(),
                 GetCommandLineA());
    std::fclose(out);
    std::string final = base + ".map";
    if (!MoveFileExA(temporary.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::fprintf(stderr, "cannot rename %s\n", temporary.c_str());
        return 1;
    }
    return 0;
}
