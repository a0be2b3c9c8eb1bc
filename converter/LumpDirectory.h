// The lump directory of a BSP file held in memory, as every family's header gives it: a table of
// (offset, length) pairs, one a lump. Each lump's place is checked against the file when the
// table is read; then a lump's records are counted (its length must be a whole number of them)
// and found, and a lump's bytes read as text. Errors name the lump: "lump 8 (brushes) runs past
// the end of the file".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LumpDirectory {
public:
    LumpDirectory() = default;
    // Reads count table entries from tableOffset (the caller has checked the file holds them);
    // names[i] names lump i and must outlive the directory. Throws ConvertError for the first
    // lump that starts before the file, has a negative length or runs past its end.
    LumpDirectory(const uint8_t* data, size_t size, size_t tableOffset, const char* const* names, int count);

    // "lump 8 (brushes)"
    std::string Name(int lump) const;
    int64_t Offset(int lump) const { return lumps_[size_t(lump)].offset; }
    int64_t Length(int lump) const { return lumps_[size_t(lump)].length; }
    const uint8_t* Start(int lump) const { return data_ + Offset(lump); }

    // The number of recordSize-byte records in the lump; throws ConvertError when its length is
    // not a whole number of them.
    size_t RecordCount(int lump, int recordSize) const;
    const uint8_t* Record(int lump, int recordSize, size_t index) const {
        return Start(lump) + int64_t(index) * recordSize;
    }
    // The lump's bytes up to the first zero byte (the entity text).
    std::string Text(int lump) const;

private:
    struct Lump {
        int64_t offset = 0;
        int64_t length = 0;
    };

    const uint8_t* data_ = nullptr;
    const char* const* names_ = nullptr;
    std::vector<Lump> lumps_;
};
