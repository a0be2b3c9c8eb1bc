// Image headers (see ImageHeader.h): TGA's 18-byte header, PNG's IHDR chunk, and the JPEG
// segments up to the first start-of-frame marker.
#include "converter/gamedata/ImageHeader.h"

#include <cstdint>

namespace {

uint32_t Byte(const std::string& s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

bool Plausible(uint32_t width, uint32_t height) {
    return width > 0 && height > 0 && width <= 65535 && height <= 65535;
}

} // namespace

ImageSizeResult ImageSize(const std::string& head, const std::string& extension, int& width, int& height) {
    uint32_t w = 0, h = 0;
    if (extension == "tga") {
        if (head.size() < 18)
            return ImageSizeResult::Unreadable;
        w = Byte(head, 12) | (Byte(head, 13) << 8);
        h = Byte(head, 14) | (Byte(head, 15) << 8);
    } else if (extension == "png") {
        if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0)
            return ImageSizeResult::Unreadable;
        w = (Byte(head, 16) << 24) | (Byte(head, 17) << 16) | (Byte(head, 18) << 8) | Byte(head, 19);
        h = (Byte(head, 20) << 24) | (Byte(head, 21) << 16) | (Byte(head, 22) << 8) | Byte(head, 23);
    } else if (extension == "jpg") {
        if (head.size() < 2 || Byte(head, 0) != 0xFF || Byte(head, 1) != 0xD8)
            return ImageSizeResult::Unreadable;
        size_t at = 2;
        for (;;) {
            // Markers may be padded with extra 0xFF bytes.
            while (at < head.size() && Byte(head, at) == 0xFF && at + 1 < head.size() && Byte(head, at + 1) == 0xFF)
                at++;
            if (at + 4 > head.size())
                return ImageSizeResult::NeedMore;
            if (Byte(head, at) != 0xFF)
                return ImageSizeResult::Unreadable;
            uint32_t marker = Byte(head, at + 1);
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;    // a marker without a length
                continue;
            }
            uint32_t length = (Byte(head, at + 2) << 8) | Byte(head, at + 3);
            bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                if (at + 9 > head.size())
                    return ImageSizeResult::NeedMore;
                h = (Byte(head, at + 5) << 8) | Byte(head, at + 6);
                w = (Byte(head, at + 7) << 8) | Byte(head, at + 8);
                break;
            }
            if (marker == 0xD9 || marker == 0xDA || length < 2)
                return ImageSizeResult::Unreadable;  // image data or the end before any frame
            at += 2 + length;
        }
    } else {
        return ImageSizeResult::Unreadable;
    }
    if (!Plausible(w, h))
        return ImageSizeResult::Unreadable;
    width = int(w);
    height = int(h);
    return ImageSizeResult::Found;
}
