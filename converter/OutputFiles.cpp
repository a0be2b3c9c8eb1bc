// Writing a conversion's files all or none: temporary files created exclusively, renamed into
// place (companions first, the MAP file last), and everything this run created removed again
// when a step fails. See OutputFiles.h.
#include "converter/OutputFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

const char* const ModelFolderMarker = "winmap-models.txt";

namespace {

std::string SystemError() {
    return std::strerror(errno);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

int ProcessNumber() {
#ifdef _WIN32
    return _getpid();
#else
    return int(getpid());
#endif
}

// What lies at path, without following a link at its end.
enum class Kind { None, File, Folder, Other };

Kind KindOf(const std::string& path) {
#ifdef _WIN32
    struct _stat info;
    if (_stat(path.c_str(), &info) != 0)
        return Kind::None;
    if (info.st_mode & _S_IFDIR)
        return Kind::Folder;
    return (info.st_mode & _S_IFREG) ? Kind::File : Kind::Other;
#else
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return Kind::None;
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    return S_ISREG(info.st_mode) ? Kind::File : Kind::Other;
#endif
}

// Creates path as a new file, failing when anything (a file, a link, a folder) is there.
// Returns a descriptor or -1 with errno set.
int CreateNew(const std::string& path) {
#ifdef _WIN32
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
#endif
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 30);
#ifdef _WIN32
        int n = _write(fd, bytes.data() + done, unsigned(chunk));
#else
        ssize_t n = write(fd, bytes.data() + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool CloseFile(int fd) {
#ifdef _WIN32
    return _close(fd) == 0;
#else
    return close(fd) == 0;
#endif
}

bool MakeFolder(const std::string& path) {
#ifdef _WIN32
    return _mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0755) == 0;
#endif
}

bool RemoveFolder(const std::string& path) {
#ifdef _WIN32
    return _rmdir(path.c_str()) == 0;
#else
    return rmdir(path.c_str()) == 0;
#endif
}

// Removes the files of a folder the converter wrote (it holds no folders), then the folder.
void RemoveModelFolder(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
        for (const std::string& name : names)
            if (KindOf(Join(path, name)) == Kind::File)
                std::remove(Join(path, name).c_str());
    }
    RemoveFolder(path);
}

// Renames a file over an existing one. POSIX rename replaces; the Windows C runtime's does not,
// so there the old file is removed first, and only then.
bool ReplaceFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (KindOf(to) != Kind::File)
        return false;
    std::remove(to.c_str());
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// One run's writing: what it created, so that a failure takes it all back.
class Writing {
public:
    explicit Writing(std::string folder) : folder_(std::move(folder)) {}
    ~Writing() {
        if (done_)
            return;
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
            (*it)();
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

    // A name beside target that nothing has: target.<process>-<n><suffix>.
    std::string FreeName(const std::string& target, const char* suffix) {
        for (;;) {
            std::string name = target + "." + std::to_string(ProcessNumber()) + "-" + std::to_string(counter_++) + suffix;
            if (KindOf(name) == Kind::None || counter_ > 1000)
                return name;
        }
    }

    // Writes bytes into a new file at path; "" or the problem.
    std::string NewFile(const std::string& path, const std::string& bytes, const std::string& shownAs) {
        return NewFile(path, &bytes, &bytes + 1, shownAs);
    }

    // A file whose bytes are the pieces from first to end, one after another.
    std::string NewFile(const std::string& path, const std::string* first, const std::string* end,
                        const std::string& shownAs) {
        errno = 0;
        int fd = CreateNew(path);
        if (fd < 0)
            return shownAs + ": cannot create the file (" + SystemError() + ")";
        undo_.push_back([path]() { std::remove(path.c_str()); });
        bool written = true;
        for (const std::string* piece = first; piece != end && written; piece++)
            written = WriteAll(fd, *piece);
        int writeErrno = errno;
        bool closed = CloseFile(fd);
        if (!written || !closed) {
            errno = written ? errno : writeErrno;
            return shownAs + ": cannot write the file (" + SystemError() + ")";
        }
        return "";
    }

    std::string NewFolder(const std::string& path, const std::string& shownAs) {
        errno = 0;
        if (!MakeFolder(path))
            return shownAs + ": cannot create the folder (" + SystemError() + ")";
        undo_.push_back([path]() { RemoveModelFolder(path); });
        return "";
    }

    // Puts a finished temporary file in place; after this the run no longer removes it.
    std::string PlaceFile(const std::string& from, const std::string& to, const std::string& shownAs) {
        errno = 0;
        if (!ReplaceFile(from, to))
            return shownAs + ": cannot put the finished file in place (" + SystemError() + ")";
        undo_.push_back([to]() { std::remove(to.c_str()); });
        return "";
    }

    // Puts a finished temporary folder in place of an earlier one of the converter's.
    std::string PlaceFolder(const std::string& from, const std::string& to, const std::string& shownAs) {
        std::string old;
        if (KindOf(to) == Kind::Folder) {
            old = FreeName(to, ".old");
            errno = 0;
            if (std::rename(to.c_str(), old.c_str()) != 0)
                return shownAs + ": cannot move the earlier model folder aside (" + SystemError() + ")";
            undo_.push_back([old, to]() { std::rename(old.c_str(), to.c_str()); });
        }
        errno = 0;
        if (std::rename(from.c_str(), to.c_str()) != 0)
            return shownAs + ": cannot put the finished folder in place (" + SystemError() + ")";
        undo_.push_back([to]() { RemoveModelFolder(to); });
        oldFolders_.push_back(old);
        return "";
    }

    // Everything is in place: the earlier folders go, and nothing is taken back.
    void Finish() {
        done_ = true;
        for (const std::string& old : oldFolders_)
            if (!old.empty())
                RemoveModelFolder(old);
    }

private:
    std::string folder_;
    std::vector<std::function<void()>> undo_;
    std::vector<std::string> oldFolders_;
    unsigned counter_ = 0;
    bool done_ = false;
};

bool HasMarker(const std::string& folderPath) {
    return KindOf(Join(folderPath, ModelFolderMarker)) == Kind::File;
}

} // namespace

std::string OutputNameProblem(const std::string& baseName) {
    if (baseName.empty())
        return "the file name gives no name for the MAP file";
    // Windows gives these names to devices, in any case and with any extension.
    std::string stem;
    for (char c : baseName) {
        if (c == '.')
            break;
        stem += char(std::toupper(static_cast<unsigned char>(c)));
    }
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    bool device = false;
    for (const char* d : devices)
        device = device || stem == d;
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        device = true;
    if (device)
        return "the name " + baseName + " is kept for a device on Windows, so no MAP file can be named after it; "
               "rename the BSP file";
    return "";
}

std::string WriteOutputFiles(const std::string& folder, const std::string& baseName,
                             const std::vector<std::string>& mapText, const std::vector<CompanionFile>& companions) {
    // Companion names come from the readers: BASE.ext or BASE/file, nothing that leaves the folder.
    std::vector<const CompanionFile*> files, models;
    for (const CompanionFile& c : companions) {
        const std::string& n = c.name;
        bool inFolder = n.size() > baseName.size() + 1 && n.compare(0, baseName.size(), baseName) == 0 &&
                        n[baseName.size()] == '/';
        bool beside = n.size() > baseName.size() + 1 && n.compare(0, baseName.size(), baseName) == 0 &&
                      n[baseName.size()] == '.' && n.find('/') == std::string::npos;
        std::string leaf = inFolder ? n.substr(baseName.size() + 1) : n;
        bool safe = leaf.find_first_of("/\\:") == std::string::npos && leaf != "." && leaf != ".." &&
                    leaf != ModelFolderMarker;
        if (!(inFolder || beside) || !safe)
            return Join(folder, n) + ": not a name the converter writes beside " + baseName + ".map";
        (inFolder ? models : files).push_back(&c);
    }

    Writing writing(folder);
    std::string problem;
    std::string mapPath = Join(folder, baseName + ".map");
    std::string modelFolder = Join(folder, baseName);
    std::string modelTemp;
    if (!models.empty()) {
        Kind there = KindOf(modelFolder);
        if (there == Kind::File || there == Kind::Other || (there == Kind::Folder && !HasMarker(modelFolder)))
            return modelFolder + ": a " + std::string(there == Kind::Folder ? "folder" : "file") +
                   " of that name that winmap did not write is in the way of the model files; move it away";
        modelTemp = writing.FreeName(modelFolder, ".part");
        if (!(problem = writing.NewFolder(modelTemp, modelFolder)).empty())
            return problem;
        std::string list = "Model files winmap wrote for " + baseName + ".map\n";
        for (const CompanionFile* c : models) {
            std::string leaf = c->name.substr(baseName.size() + 1);
            if (!(problem = writing.NewFile(Join(modelTemp, leaf), c->bytes, Join(folder, c->name))).empty())
                return problem;
            list += leaf + "\n";
        }
        if (!(problem = writing.NewFile(Join(modelTemp, ModelFolderMarker), list,
                                        Join(modelFolder, ModelFolderMarker))).empty())
            return problem;
    }
    std::vector<std::string> fileTemps;
    for (const CompanionFile* c : files) {
        fileTemps.push_back(writing.FreeName(Join(folder, c->name), ".part"));
        if (!(problem = writing.NewFile(fileTemps.back(), c->bytes, Join(folder, c->name))).empty())
            return problem;
    }
    std::string mapTemp = writing.FreeName(mapPath, ".part");
    if (!(problem = writing.NewFile(mapTemp, mapText.data(), mapText.data() + mapText.size(), mapPath)).empty())
        return problem;

    if (!models.empty() && !(problem = writing.PlaceFolder(modelTemp, modelFolder, modelFolder)).empty())
        return problem;
    for (size_t i = 0; i < files.size(); i++) {
        std::string target = Join(folder, files[i]->name);
        if (!(problem = writing.PlaceFile(fileTemps[i], target, target)).empty())
            return problem;
    }
    if (!(problem = writing.PlaceFile(mapTemp, mapPath, mapPath)).empty())
        return problem;
    writing.Finish();
    return "";
}
