// Builds small zip archives (.pk3) for the tests: members stored or deflated with zlib, laid
// out as a zip tool would (local headers, central directory, end record).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Pk3Member {
    std::string name;
    std::string data;
    bool deflate = true;
};

std::vector<uint8_t> BuildPk3(const std::vector<Pk3Member>& members);

// The first bytes of a TGA image of this size (enough for its header).
std::string TgaHeader(int width, int height);
// A PNG signature and IHDR chunk of this size.
std::string PngHeader(int width, int height);
// A JPEG start: SOI, an APP0 segment of padding bytes, then a baseline frame header.
std::string JpegHeader(int width, int height, size_t padding = 16);
