// Tells the family of a compiled map from its first eight bytes (see Formats.h).
#include "converter/Formats.h"

#include "converter/ConvertError.h"
#include "converter/LittleEndian.h"

#include <cstring>
#include <string>

BspFamily DetectFamily(const uint8_t* data, size_t size) {
    if (size < 8) {
        if (size >= 4 && std::memcmp(data, "IBSP", 4) == 0)
            throw ConvertError("the file ends inside its header");
        throw ConvertError("not a BSP file");
    }
    int32_t first = ReadInt(data);
    int32_t version = ReadInt(data + 4);
    if (std::memcmp(data, "IBSP", 4) == 0) {
        if (version == 46 || version == 47)
            return BspFamily::Quake3;
        if (version == 38)
            return BspFamily::Quake2;
        throw ConvertError("BSP version " + std::to_string(version) + " is not supported yet");
    }
    // Quake and Half-Life files start with their version number instead of a magic.
    if (first == 29)
        return BspFamily::Quake;
    if (first == 30)
        return BspFamily::HalfLife;
    static const char* const otherMagics[] = {"VBSP", "RBSP", "FBSP"};
    for (const char* magic : otherMagics) {
        if (std::memcmp(data, magic, 4) == 0)
            throw ConvertError(std::string(magic) + " version " + std::to_string(version) + " is not supported yet");
    }
    throw ConvertError("not a BSP file");
}
