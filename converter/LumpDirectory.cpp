// The lump directory of a BSP file (see LumpDirectory.h).
#include "converter/LumpDirectory.h"

#include "converter/ConvertError.h"
#include "converter/LittleEndian.h"

#include <cstring>

// Decodes and checks the whole lump table once, in the constructor, so that Text and the header's
// accessors can use plain pointer arithmetic afterwards. The directory keeps only a pointer to the
// file's bytes, which must therefore outlive it.
LumpDirectory::LumpDirectory(const uint8_t* data, size_t size, size_t tableOffset, const char* const* names, int count)
    : data_(data), names_(names), lumps_(size_t(count)) {
    for (int i = 0; i < count; i++) {
        Lump& lump = lumps_[size_t(i)];
        lump.offset = ReadInt(data + tableOffset + size_t(i) * 8);
        lump.length = ReadInt(data + tableOffset + size_t(i) * 8 + 4);
        if (lump.offset < 0)
            throw ConvertError(Name(i) + " starts before the beginning of the file");
        if (lump.length < 0)
            throw ConvertError(Name(i) + " has a negative length");
        // Both fields are 64-bit, so adding two large 32-bit values cannot wrap; a lump ending
        // exactly at size passes.
        if (lump.offset + lump.length > int64_t(size))
            throw ConvertError(Name(i) + " runs past the end of the file");
    }
}

std::string LumpDirectory::Name(int lump) const {
    return "lump " + std::to_string(lump) + " (" + names_[lump] + ")";
}

size_t LumpDirectory::RecordCount(int lump, int recordSize) const {
    int64_t length = Length(lump);
    // An empty lump counts 0 records; 100 bytes of 12-byte records leave 4 over and throw.
    if (length % recordSize != 0)
        throw ConvertError(Name(lump) + " is " + std::to_string(length) + " bytes long, not a whole number of " +
                           std::to_string(recordSize) + "-byte records");
    return size_t(length / recordSize);
}

std::string LumpDirectory::Text(int lump) const {
    const char* text = reinterpret_cast<const char*>(Start(lump));
    size_t length = size_t(Length(lump));
    // The search is bounded by the lump's length, so text without a zero byte is returned whole.
    const void* zero = std::memchr(text, 0, length);
    if (zero)
        length = size_t(static_cast<const char*>(zero) - text);
    return std::string(text, length);
}
