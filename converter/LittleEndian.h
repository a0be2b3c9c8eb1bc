// Reading the little-endian numbers of compiled map files from a byte pointer, the same on any
// host; every reader checks that the bytes lie inside the file before it calls these.
#pragma once

#include <cstdint>
#include <cstring>

inline int32_t ReadInt(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    int32_t result;
    std::memcpy(&result, &v, sizeof result);
    return result;
}

inline float ReadFloat(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    float result;
    std::memcpy(&result, &v, sizeof result);
    return result;
}

// A signed 16-bit number, widened.
inline int32_t ReadShort(const uint8_t* p) {
    return int32_t(int16_t(uint16_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8))));
}

// An unsigned 16-bit number, widened.
inline int32_t ReadUShort(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8));
}
