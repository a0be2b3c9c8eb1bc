// Zip reading for .pk3 archives (see Pk3.h): end-of-central-directory record, central directory
// entries, local headers, and members stored or deflated. Every offset and length is checked
// against the file before use.
#include "converter/gamedata/Pk3.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

uint32_t Get16(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

uint32_t Get32(const uint8_t* p) {
    return Get16(p) | (Get16(p + 2) << 16);
}

const uint8_t* Bytes(const std::string& s, size_t at) {
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

constexpr size_t EndRecordSize = 22;
constexpr size_t CentralEntrySize = 46;
constexpr size_t LocalHeaderSize = 30;
// Far beyond any real pk3's directory; a claim above it is damage.
constexpr uint64_t MaxDirectorySize = 256u << 20;

// Frees the inflate state however the read ends.
struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

} // namespace

std::string GamePathKey(const std::string& name) {
    std::string key = name;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        else if (c == '\\')
            c = '/';
    }
    return key;
}

Pk3Archive::FileHandle Pk3Archive::TakeFile() const {
    {
        std::lock_guard<std::mutex> hold(filesLock_);
        if (!files_.empty()) {
            FileHandle file = std::move(files_.back());
            files_.pop_back();
            return file;
        }
    }
    return FileHandle(std::fopen(path_.c_str(), "rb"));
}

void Pk3Archive::GiveBack(FileHandle file) const {
    // A handle a read failed on is closed rather than trusted again.
    if (!file || std::ferror(file.get()))
        return;
    std::lock_guard<std::mutex> hold(filesLock_);
    files_.push_back(std::move(file));
}

bool Pk3Archive::Open(const std::string& path) {
    entries_.clear();
    memory_.clear();
    files_.clear();
    path_ = path;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(file.get());
    if (size < 0)
        return false;
    fileSize_ = uint64_t(size);
    if (!ParseDirectory(file.get()))
        return false;
    // Kept for the first read.
    GiveBack(std::move(file));
    return true;
}

bool Pk3Archive::OpenMemory(std::vector<uint8_t> bytes) {
    entries_.clear();
    files_.clear();
    path_.clear();
    memory_ = std::move(bytes);
    fileSize_ = memory_.size();
    return ParseDirectory(nullptr);
}

bool Pk3Archive::ReadAt(std::FILE* file, uint64_t offset, size_t length, std::string& out) const {
    out.clear();
    if (offset > fileSize_ || length > fileSize_ - offset)
        return false;
    if (path_.empty()) {
        out.assign(reinterpret_cast<const char*>(memory_.data()) + offset, length);
        return true;
    }
    FileHandle opened;
    if (!file) {
        opened.reset(std::fopen(path_.c_str(), "rb"));
        file = opened.get();
    }
    if (!file || offset > uint64_t(LONG_MAX) || std::fseek(file, long(offset), SEEK_SET) != 0)
        return false;
    out.resize(length);
    return length == 0 || std::fread(&out[0], 1, length, file) == length;
}

bool Pk3Archive::ParseDirectory(std::FILE* file) {
    // The end record sits in the last 22 bytes plus at most a 65535-byte comment. Archives
    // rarely have a comment: the last kilobyte is searched first, and only when the record is
    // not there the whole stretch (a suffix of it, searched from the end either way).
    if (fileSize_ < EndRecordSize)
        return false;
    std::string tail;
    size_t end = std::string::npos;
    for (uint64_t stretch : {uint64_t(EndRecordSize + 1024), uint64_t(EndRecordSize + 65535)}) {
        uint64_t tailSize = std::min<uint64_t>(fileSize_, stretch);
        if (!ReadAt(file, fileSize_ - tailSize, size_t(tailSize), tail))
            return false;
        for (size_t i = tail.size() - EndRecordSize + 1; i-- > 0;) {
            if (std::memcmp(tail.data() + i, "PK\5\6", 4) == 0) {
                end = i;
                break;
            }
        }
        if (end != std::string::npos || tailSize == fileSize_)
            break;
    }
    if (end == std::string::npos)
        return false;
    const uint8_t* record = Bytes(tail, end);
    uint64_t count = Get16(record + 10);
    uint64_t directorySize = Get32(record + 12);
    uint64_t directoryOffset = Get32(record + 16);
    if (directorySize > MaxDirectorySize || directoryOffset > fileSize_ ||
        directorySize > fileSize_ - directoryOffset)
        return false;
    std::string directory;
    if (!ReadAt(file, directoryOffset, size_t(directorySize), directory))
        return false;
    entries_.reserve(size_t(count));
    size_t at = 0;
    for (uint64_t i = 0; i < count; i++) {
        if (directory.size() - at < CentralEntrySize || std::memcmp(directory.data() + at, "PK\1\2", 4) != 0)
            break;
        const uint8_t* p = Bytes(directory, at);
        Entry entry;
        entry.method = uint16_t(Get16(p + 10));
        entry.packedSize = Get32(p + 20);
        entry.size = Get32(p + 24);
        size_t nameLength = Get16(p + 28), extraLength = Get16(p + 30), commentLength = Get16(p + 32);
        entry.localHeader = Get32(p + 42);
        size_t entrySize = CentralEntrySize + nameLength + extraLength + commentLength;
        if (directory.size() - at < entrySize)
            break;
        const char* name = directory.data() + at + CentralEntrySize;
        at += entrySize;
        if (nameLength == 0 || name[nameLength - 1] == '/')
            continue;
        std::string key(name, nameLength);
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            else if (c == '\\')
                c = '/';
        }
        entries_.emplace(std::move(key), entry);
    }
    return true;
}

std::vector<std::string> Pk3Archive::Names(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& kv : entries_) {
        if (kv.first.compare(0, prefix.size(), prefix) == 0)
            names.push_back(kv.first);
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t Pk3Archive::Size(const std::string& lowerName) const {
    auto it = entries_.find(lowerName);
    return it == entries_.end() ? 0 : it->second.size;
}

bool Pk3Archive::Read(const std::string& lowerName, size_t maxBytes, std::string& out) const {
    out.clear();
    auto it = entries_.find(lowerName);
    if (it == entries_.end())
        return false;
    const Entry& entry = it->second;
    // One open file for the whole read, of this call's own while it lasts: reads may run on
    // several threads.
    FileHandle file;
    if (!path_.empty()) {
        file = TakeFile();
        if (!file)
            return false;
    }
    bool read = ReadMember(file.get(), entry, maxBytes, out);
    GiveBack(std::move(file));
    return read;
}

bool Pk3Archive::ReadMember(std::FILE* file, const Entry& entry, size_t maxBytes, std::string& out) const {
    std::string local;
    if (!ReadAt(file, entry.localHeader, LocalHeaderSize, local) || std::memcmp(local.data(), "PK\3\4", 4) != 0)
        return false;
    uint64_t dataOffset = entry.localHeader + LocalHeaderSize + Get16(Bytes(local, 26)) + Get16(Bytes(local, 28));
    size_t wanted = size_t(std::min<uint64_t>(maxBytes, entry.size));
    if (entry.method == 0) {
        if (entry.packedSize != entry.size)
            return false;
        return ReadAt(file, dataOffset, wanted, out);
    }
    if (entry.method != 8)
        return false;
    // Inflates piece by piece and stops once enough has come out.
    Inflater inflater;
    if (!inflater.ready)
        return false;
    out.resize(wanted);
    constexpr size_t Piece = 16384;
    uint64_t consumed = 0;
    size_t produced = 0;
    std::string packed;
    bool ended = false;
    while (produced < wanted) {
        if (consumed >= entry.packedSize)
            return false;
        size_t take = size_t(std::min<uint64_t>(Piece, entry.packedSize - consumed));
        if (!ReadAt(file, dataOffset + consumed, take, packed))
            return false;
        consumed += take;
        inflater.stream.next_in = reinterpret_cast<Bytef*>(&packed[0]);
        inflater.stream.avail_in = uInt(take);
        while (inflater.stream.avail_in > 0 && produced < wanted) {
            inflater.stream.next_out = reinterpret_cast<Bytef*>(&out[produced]);
            inflater.stream.avail_out = uInt(std::min<size_t>(wanted - produced, 1u << 30));
            int status = inflate(&inflater.stream, Z_NO_FLUSH);
            produced = size_t(reinterpret_cast<char*>(inflater.stream.next_out) - &out[0]);
            if (status == Z_STREAM_END)
                ended = true;
            else if (status != Z_OK)
                return false;
            if (ended)
                break;
        }
        if (ended)
            break;
    }
    out.resize(produced);
    return true;
}
