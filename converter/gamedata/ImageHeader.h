// The size in pixels of a TGA, JPEG or PNG image, read from the first bytes of the file only.
#pragma once

#include <cstddef>
#include <string>

// How many bytes of a file of this kind to read first; JPEG may need more (see ImageSize).
constexpr size_t ImageHeaderBytes = 4096;

enum class ImageSizeResult { Found, NeedMore, Unreadable };

// The size from the file's first bytes; NeedMore when a JPEG's frame header lies further on.
// extension: "tga", "jpg" or "png".
ImageSizeResult ImageSize(const std::string& head, const std::string& extension, int& width, int& height);
