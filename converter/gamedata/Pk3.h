// A .pk3 archive (a zip file) of game data: its central directory is read once on opening, and
// single members are read back on request, inflated with zlib, whole or only their first bytes
// (an image's header). Anything malformed makes the archive or the member unreadable; nothing
// in an archive can make the converter fail.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class Pk3Archive {
public:
    Pk3Archive() = default;
    Pk3Archive(const Pk3Archive&) = delete;
    Pk3Archive& operator=(const Pk3Archive&) = delete;

    // False when the file cannot be read or holds no readable zip central directory.
    bool Open(const std::string& path);
    // Reads a whole archive held in memory instead (for the tests and the fuzzer).
    bool OpenMemory(std::vector<uint8_t> bytes);

    // Member names as stored, lower-cased, with '/' between folders, sorted; only those that
    // start with prefix when one is given.
    std::vector<std::string> Names(const std::string& prefix = "") const;
    bool Has(const std::string& lowerName) const { return entries_.count(lowerName) != 0; }

    // The member's first maxBytes bytes (all of it when shorter); false when it is missing,
    // stored in a way this reader does not handle, or damaged. Safe on several threads at once.
    bool Read(const std::string& lowerName, size_t maxBytes, std::string& out) const;
    // The member's size once inflated, as the directory gives it; 0 when missing.
    uint64_t Size(const std::string& lowerName) const;

private:
    struct Entry {
        uint64_t localHeader = 0;
        uint64_t packedSize = 0;
        uint64_t size = 0;
        uint16_t method = 0;
    };

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

    // Reads from file, or from a file opened for this one read when null (or from memory_).
    bool ReadAt(std::FILE* file, uint64_t offset, size_t length, std::string& out) const;
    // An open handle of the archive's file for one read, taken from those earlier reads gave
    // back or newly opened (null when it cannot be opened), and given back after the read:
    // opening a file costs a third of a millisecond under Wine, and a map's lookups read
    // hundreds of members.
    FileHandle TakeFile() const;
    // Read's work once the member is found, through file (null for an archive in memory).
    bool ReadMember(std::FILE* file, const Entry& entry, size_t maxBytes, std::string& out) const;
    void GiveBack(FileHandle file) const;
    // Reads the directory through file (null for an archive in memory).
    bool ParseDirectory(std::FILE* file);

    std::string path_;              // empty when the archive is held in memory
    std::vector<uint8_t> memory_;
    uint64_t fileSize_ = 0;
    std::unordered_map<std::string, Entry> entries_;
    mutable std::mutex filesLock_;
    mutable std::vector<FileHandle> files_;     // open, not in use by a read
};

// Lower-cases ASCII letters and turns '\' into '/'.
std::string GamePathKey(const std::string& name);
