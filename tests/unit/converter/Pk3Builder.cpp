// Zip writing for the tests' .pk3 archives (see Pk3Builder.h).
#include "tests/unit/converter/Pk3Builder.h"

#include <zlib.h>

#include <stdexcept>

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutBytes(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

std::string Deflate(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

} // namespace

std::vector<uint8_t> BuildPk3(const std::vector<Pk3Member>& members) {
    std::vector<uint8_t> out, directory;
    for (const Pk3Member& m : members) {
        std::string packed = m.deflate ? Deflate(m.data) : m.data;
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), uInt(m.data.size())));
        uint32_t offset = uint32_t(out.size());
        uint32_t method = m.deflate ? 8 : 0;
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, 0);
        Put16(out, method);
        Put32(out, 0);      // time and date
        Put32(out, crc);
        Put32(out, uint32_t(packed.size()));
        Put32(out, uint32_t(m.data.size()));
        Put16(out, uint32_t(m.name.size()));
        Put16(out, 0);
        PutBytes(out, m.name);
        PutBytes(out, packed);

        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 20);
        Put16(directory, 0);
        Put16(directory, method);
        Put32(directory, 0);
        Put32(directory, crc);
        Put32(directory, uint32_t(packed.size()));
        Put32(directory, uint32_t(m.data.size()));
        Put16(directory, uint32_t(m.name.size()));
        Put16(directory, 0);    // extra
        Put16(directory, 0);    // comment
        Put16(directory, 0);    // disk
        Put16(directory, 0);    // internal attributes
        Put32(directory, 0);    // external attributes
        Put32(directory, offset);
        PutBytes(directory, m.name);
    }
    uint32_t directoryOffset = uint32_t(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint32_t(members.size()));
    Put16(out, uint32_t(members.size()));
    Put32(out, uint32_t(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

std::string TgaHeader(int width, int height) {
    std::string h(18, '\0');
    h[2] = 2;   // uncompressed true colour
    h[12] = char(width & 0xFF);
    h[13] = char(width >> 8);
    h[14] = char(height & 0xFF);
    h[15] = char(height >> 8);
    h[16] = 32;
    return h + std::string(64, '\x7f');
}

std::string PngHeader(int width, int height) {
    std::string h("\x89PNG\r\n\x1a\n", 8);
    h += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (int v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            h += char((v >> shift) & 0xFF);
    }
    h += std::string("\x08\x06\0\0\0", 5);
    return h;
}

std::string JpegHeader(int width, int height, size_t padding) {
    std::string h("\xFF\xD8", 2);
    size_t length = padding + 2;
    h += "\xFF\xE0";
    h += char((length >> 8) & 0xFF);
    h += char(length & 0xFF);
    h += std::string(padding, 'J');
    h += std::string("\xFF\xC0\x00\x11\x08", 5);
    h += char((height >> 8) & 0xFF);
    h += char(height & 0xFF);
    h += char((width >> 8) & 0xFF);
    h += char(width & 0xFF);
    h += std::string(12, '\x01');
    return h;
}
