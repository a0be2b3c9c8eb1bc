// The command line: argument check, reading the BSP file (a regular file only), converting, and
// writing the MAP file and its companions into the output folder, all or none (OutputFiles).
#include "converter/Winmap.h"

#include "converter/ConvertError.h"
#include "converter/Formats.h"
#include "converter/OutputFiles.h"
#include "converter/Parallel.h"
#include "converter/gamedata/GameData.h"
#include "converter/gamedata/Paths.h"
#include "converter/map/MapWriter.h"
#include "converter/q1/Q1Bsp.h"
#include "converter/q1/Q1Decompile.h"
#include "converter/q2/Q2Bsp.h"
#include "converter/q2/Q2Decompile.h"
#include "converter/q3/Q3Bsp.h"
#include "converter/q3/Q3Decompile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define WINMAP_MAP_INPUT 1
#else
#include <sys/stat.h>
#endif

namespace {

using ShaderSizes = std::unordered_map<std::string, FoundTextureSize>;

// The largest BSP file read; the format's own offsets stop at 2 GB, real maps at tens of MB.
constexpr long MaxBspSize = 1L << 30;

const char* const usageText =
    "usage: winmap -bsp2map PATH\n"
    "  Converts the BSP file at PATH (IBSP version 46 or 47, Quake II version 38, Quake version\n"
    "  29, BSP2 and 2PSB, Half-Life version 30) into an editable MAP file.\n"
    "  The MAP file is written into the current folder, named after the BSP file:\n"
    "  D:\\levels\\arena.bsp gives arena.map, with arena.wad beside it when the map carries\n"
    "  its textures (Quake, Half-Life) and a folder arena of model files when a Quake III\n"
    "  map's models are not in the game data.\n"
    "  -game DIR (any number of times) names a game folder to look for the textures'\n"
    "  sizes in (its .pk3 archives, textures and scripts folders) before the BSP file's\n"
    "  own folder and its parents.\n";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::string SystemError() {
    return std::strerror(errno);
}

// The input file's bytes: on POSIX systems a read-only mapping, so that only the parts the
// reader looks at are read at all (light and visibility data are most of a map); elsewhere, and
// wherever mapping fails, a copy read whole. Only a regular file is read: a folder, a device
// (CON on Windows) or a pipe is refused before anything is read from it, so that none can block.
class InputBytes {
public:
    explicit InputBytes(const std::string& path) {
#ifdef WINMAP_MAP_INPUT
        // Opened without waiting, which a pipe would otherwise do until a writer comes.
        errno = 0;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            throw ConvertError("cannot open the file (" + SystemError() + ")");
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat info;
        if (::fstat(fd, &info) != 0)
            throw ConvertError("cannot read the file (" + SystemError() + ")");
        if (!S_ISREG(info.st_mode))
            throw ConvertError(NotRegular(S_ISDIR(info.st_mode)));
        if (info.st_size > MaxBspSize)
            throw ConvertError("the file is larger than 1 GB, more than any map of this format");
        if (info.st_size > 0) {
            void* p = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                mapped_ = p;
                mappedSize_ = size_t(info.st_size);
                return;
            }
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        copy_.resize(size_t(info.st_size));
        size_t done = 0;
        while (done < copy_.size()) {
            ssize_t n = ::read(fd, copy_.data() + done, copy_.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw ConvertError("cannot read the file (" + SystemError() + ")");
            done += size_t(n);
        }
#else
        // The C runtime refuses to open a folder with "permission denied"; say what it is.
        struct _stat before;
        if (_stat(path.c_str(), &before) == 0 && (before.st_mode & _S_IFDIR))
            throw ConvertError(NotRegular(true));
        errno = 0;
        FileHandle file(std::fopen(path.c_str(), "rb"));
        if (!file)
            throw ConvertError("cannot open the file (" + SystemError() + ")");
        struct _stat info;
        if (_fstat(_fileno(file.get()), &info) != 0)
            throw ConvertError("cannot read the file (" + SystemError() + ")");
        if (!(info.st_mode & _S_IFREG))
            throw ConvertError(NotRegular((info.st_mode & _S_IFDIR) != 0));
        if (info.st_size > MaxBspSize)
            throw ConvertError("the file is larger than 1 GB, more than any map of this format");
        copy_.resize(size_t(info.st_size));
        if (!copy_.empty() && std::fread(copy_.data(), 1, copy_.size(), file.get()) != copy_.size())
            throw ConvertError("cannot read the file (" + SystemError() + ")");
#endif
    }
    ~InputBytes() {
#ifdef WINMAP_MAP_INPUT
        if (mapped_)
            ::munmap(mapped_, mappedSize_);
#endif
    }
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;

    const unsigned char* Data() const { return mapped_ ? static_cast<const unsigned char*>(mapped_) : copy_.data(); }
    // Once the reader has copied what it needs, the bytes' memory is given back: a mapping's
    // pages are dropped (they would be read again from the file if touched), a copy is freed.
    void Release() {
#ifdef WINMAP_MAP_INPUT
        if (mapped_) {
            ::madvise(mapped_, mappedSize_, MADV_DONTNEED);
            return;
        }
#endif
        std::vector<unsigned char>().swap(copy_);
    }
    size_t Size() const { return mapped_ ? mappedSize_ : copy_.size(); }

private:
    static std::string NotRegular(bool folder) {
        return folder ? "this is a folder, not a BSP file" : "this is not a regular file (a device or a pipe), so it is not read";
    }

    void* mapped_ = nullptr;
    size_t mappedSize_ = 0;
    std::vector<unsigned char> copy_;
};

std::string DisplayPath(const std::string& path) {
    std::string absolute;
    return AbsolutePath(path, absolute) ? absolute : path;
}

} // namespace

std::string BaseName(const std::string& path) {
    // A drive letter ends a folder part too: "C:name.bsp" is name.bsp in drive C's current folder.
    size_t slash = path.find_last_of("\\/:");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

Map DecompileFile(const unsigned char* data, size_t size, DecompileReport& report, GameData* gameData,
                  const std::function<void()>& inputRead, const std::string& baseName) {
    switch (DetectFamily(data, size)) {
    case BspFamily::Quake3: {
        BspFile bsp = ReadBsp(data, size);
        if (inputRead)
            inputRead();
        report.format = "IBSP version " + std::to_string(bsp.version);
        if (!gameData)
            return DecompileBsp(bsp, report, {}, baseName);
        // The sizes of every shader the map names are looked up beside the brush rebuild
        // (archive directories, shader scripts and image headers are read meanwhile).
        std::vector<std::string> shaders;
        for (const BspShader& shader : bsp.shaders)
            shaders.push_back(shader.name);
        std::sort(shaders.begin(), shaders.end());
        shaders.erase(std::unique(shaders.begin(), shaders.end()), shaders.end());
        Beside<ShaderSizes> lookup([gameData, shaders]() {
            std::vector<FoundTextureSize> sizes = gameData->TextureSizes(shaders);
            ShaderSizes found;
            for (size_t i = 0; i < shaders.size(); i++)
                found.emplace(shaders[i], sizes[i]);
            return found;
        });
        // Models are converted side by side, so the lookup may be asked from several threads.
        std::mutex lookupLock;
        GameDataModels models(*gameData, [&]() { std::lock_guard<std::mutex> hold(lookupLock); lookup.Get(); });
        return DecompileBsp(bsp, report, [&](const std::string& shader, int& width, int& height) {
            std::lock_guard<std::mutex> hold(lookupLock);
            const ShaderSizes& found = lookup.Get();
            auto it = found.find(shader);
            if (it == found.end())
                return gameData->TextureSize(shader, width, height);
            width = it->second.width;
            height = it->second.height;
            return it->second.known;
        }, baseName, &models);
    }
    case BspFamily::Quake2: {
        Q2Bsp bsp = ReadQ2Bsp(data, size);
        if (inputRead)
            inputRead();
        report.format = "IBSP version 38 (Quake II)";
        return DecompileQ2Bsp(bsp, report);
    }
    case BspFamily::Quake:
    case BspFamily::HalfLife: {
        Q1File bsp = ReadQ1Bsp(data, size);
        if (inputRead)
            inputRead();
        return DecompileQ1(bsp, report, baseName);
    }
    }
    throw ConvertError("not a BSP file");
}

namespace {

// ConvertBsp, the text in pieces (see WriteMapPieces), the converted map left in map (its
// companions moved out) for the caller to free.
std::vector<std::string> ConvertInto(Map& map, const unsigned char* data, size_t size, std::string* account, GameData* gameData,
                        const std::function<void()>& inputRead, std::vector<CompanionFile>* companions,
                        const std::string& baseName) {
    DecompileReport report;
    map = DecompileFile(data, size, report, gameData, inputRead, baseName);
    std::vector<std::string> text = WriteMapPieces(map);
    if (companions)
        *companions = std::move(map.companions);
    if (account) {
        std::string& a = *account;
        a = "  format:   " + report.format + "\n";
        a += "  entities: " + std::to_string(map.entities.size()) + "\n";
        a += "  brushes:  " + std::to_string(report.brushes) + " (" + std::to_string(report.droppedSides) +
             " bevel sides dropped)\n";
        a += "  patches:  " + std::to_string(report.patches) + "\n";
        if (!map.syntaxReason.empty())
            a += "  syntax:   " + map.syntaxReason + "\n";
        for (const std::string& note : report.notes)
            a += "  " + note + "\n";
        if (!report.emptyBrushes.empty()) {
            a += "  not written, nothing left after dropping bevels: " +
                 std::to_string(report.emptyBrushes.size()) + " brushes (";
            for (size_t i = 0; i < report.emptyBrushes.size() && i < 10; i++)
                a += (i ? ", " : "") + report.emptyBrushes[i];
            a += report.emptyBrushes.size() > 10 ? ", ...)\n" : ")\n";
        }
    }
    return text;
}

} // namespace

std::string ConvertBsp(const unsigned char* data, size_t size, std::string* account, GameData* gameData,
                       const std::function<void()>& inputRead, std::vector<CompanionFile>* companions,
                       const std::string& baseName) {
    Map map;
    return JoinPieces(ConvertInto(map, data, size, account, gameData, inputRead, companions, baseName));
}

int RunWinmap(const std::vector<std::string>& args, const std::string& outputFolder,
              std::string& out, std::string& err) {
    std::string bspPath, problem;
    bool haveBsp = false;
    std::vector<std::string> gameFolders;
    for (size_t i = 0; i < args.size() && problem.empty(); i++) {
        const std::string& arg = args[i];
        if (arg == "-bsp2map" || arg == "-game") {
            if (i + 1 >= args.size())
                problem = arg == "-game" ? "-game needs the path of a game folder" : "-bsp2map needs the path of a BSP file";
            else if (arg == "-game")
                gameFolders.push_back(args[++i]);
            else if (haveBsp)
                problem = "too many arguments";
            else {
                bspPath = args[++i];
                haveBsp = true;
            }
        } else {
            problem = haveBsp ? "too many arguments" : "unknown option " + arg;
        }
    }
    if (problem.empty() && !haveBsp && !args.empty())
        problem = "-bsp2map needs the path of a BSP file";
    if (!problem.empty() || !haveBsp) {
        if (!problem.empty())
            err += "winmap: " + problem + "\n";
        err += usageText;
        return 2;
    }
    std::string baseName = BaseName(bspPath);
    std::string mapName = baseName + ".map";
    std::string mapPath = outputFolder.empty() ? mapName : outputFolder + "/" + mapName;
    std::string nameProblem = OutputNameProblem(baseName);
    if (!nameProblem.empty()) {
        err += bspPath + ": " + nameProblem + "\n";
        return 1;
    }

    std::vector<std::string> text;
    std::string account;
    std::vector<CompanionFile> companions;
    // What the conversion leaves behind (the map's brushes, the game data's tables, the input's
    // mapping) is freed on a thread of its own while the files are written.
    Map leftMap;
    std::unique_ptr<GameData> leftGameData;
    std::unique_ptr<InputBytes> leftInput;
    try {
        leftInput.reset(new InputBytes(bspPath));
        InputBytes& data = *leftInput;
        leftGameData.reset(new GameData());
        GameData& gameData = *leftGameData;
        for (const std::string& folder : GameData::FoldersForMap(bspPath, gameFolders))
            gameData.AddFolder(folder);
        text = ConvertInto(leftMap, data.Data(), data.Size(), &account, &gameData, [&data]() { data.Release(); },
                           &companions, baseName);
    } catch (const ConvertError& e) {
        err += bspPath + ": " + e.Message() + "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        err += bspPath + ": not enough memory to convert it\n";
        return 1;
    }

    std::thread freeing;
    if (ParallelThreads() > 1) {
        try {
            freeing = std::thread([&leftMap, &leftGameData, &leftInput]() {
                leftMap = Map();
                leftGameData.reset();
                leftInput.reset();
            });
        } catch (...) {
            // No thread: freed on the way out instead.
        }
    }
    problem = WriteOutputFiles(outputFolder, baseName, text, companions);
    if (freeing.joinable())
        freeing.join();
    if (!problem.empty()) {
        err += problem + "\n";
        return 1;
    }
    out += "winmap: converted " + bspPath + "\n" + account + "  written:  " + DisplayPath(mapPath) + "\n";
    bool modelFolder = false;
    for (const CompanionFile& c : companions) {
        if (c.name.compare(0, baseName.size() + 1, baseName + "/") == 0)
            modelFolder = true;
        else
            out += "  written:  " + DisplayPath(outputFolder.empty() ? c.name : outputFolder + "/" + c.name) + "\n";
    }
    if (modelFolder)
        out += "  written:  " + DisplayPath(outputFolder.empty() ? baseName : outputFolder + "/" + baseName) +
               " (model files)\n";
    return 0;
}
