// Makes the hostile BSP files of the hostile-file benchmark (bench/hostile/run.sh): a real map
// whose entity text gets more entities or one entity with a key copied many times, and Quake III
// rooms carrying patches of control grids editors do not take.
//   winmap_hostile_files entities IN OUT COUNT TEXT      COUNT copies of TEXT after the entities
//   winmap_hostile_files keys IN OUT COUNT KEY VALUE [CLASSNAME]
//                                        COUNT copies of "KEY" "VALUE" in the first entity, or in
//                                        a new entity of that classname
//   winmap_hostile_files patches OUT WIDTH HEIGHT COUNT [TRIANGLES]
//                                        a room with COUNT patches of that grid, all in one place,
//                                        and TRIANGLES triangles of their shader on them
// TEXT may hold \n for a line break. Any family's file is taken: Quake and Half-Life (the lump
// directory at byte 4), Quake II and Quake III (IBSP, at byte 8); lump 0 is the entity text in
// each. The new entity text goes at the end of the file and lump 0 is pointed at it.
#include "tests/unit/converter/BspBuilder.h"
#include "tests/unit/converter/FixtureMaps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        throw std::runtime_error(path + ": cannot be opened");
    Bytes bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    if (std::ferror(f.get()))
        throw std::runtime_error(path + ": cannot be read");
    return bytes;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        throw std::runtime_error(path + ": cannot be written");
}

uint32_t GetInt(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void SetInt(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Where lump 0's (offset, length) pair lies in the file's header.
size_t EntityLumpEntry(const Bytes& file, const std::string& path) {
    if (file.size() >= 16 && std::memcmp(file.data(), "IBSP", 4) == 0)
        return 8;
    if (file.size() >= 12) {
        uint32_t version = GetInt(file, 0);
        if (version == 29 || version == 30 || std::memcmp(file.data(), "BSP2", 4) == 0)
            return 4;
    }
    throw std::runtime_error(path + ": not a Quake, Half-Life, Quake II or Quake III map");
}

std::string EntityText(const Bytes& file, size_t entry, const std::string& path) {
    uint32_t offset = GetInt(file, entry), length = GetInt(file, entry + 4);
    if (offset > file.size() || length > file.size() - offset)
        throw std::runtime_error(path + ": its entity lump runs past the end of the file");
    std::string text(reinterpret_cast<const char*>(file.data()) + offset, length);
    size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

// The file with its entity text replaced by text, laid after the old bytes.
Bytes WithEntityText(Bytes file, size_t entry, const std::string& text) {
    while (file.size() % 4 != 0)
        file.push_back(0);
    size_t offset = file.size();
    file.insert(file.end(), text.begin(), text.end());
    file.push_back(0);
    SetInt(file, entry, uint32_t(offset));
    SetInt(file, entry + 4, uint32_t(text.size() + 1));
    return file;
}

std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            i++;
        } else {
            out += text[i];
        }
    }
    return out;
}

size_t Count(const char* text) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text || *end != 0 || n > 100000000)
        throw std::runtime_error(std::string("not a count: ") + text);
    return size_t(n);
}

void AddEntities(const std::string& in, const std::string& out, size_t count, const std::string& entity) {
    Bytes file = ReadFile(in);
    size_t entry = EntityLumpEntry(file, in);
    std::string text = EntityText(file, entry, in);
    std::string one = Unescaped(entity);
    text.reserve(text.size() + one.size() * count);
    for (size_t i = 0; i < count; i++)
        text += one;
    WriteFile(out, WithEntityText(std::move(file), entry, text));
}

void AddKeys(const std::string& in, const std::string& out, size_t count, const std::string& key,
             const std::string& value, const std::string& classname) {
    Bytes file = ReadFile(in);
    size_t entry = EntityLumpEntry(file, in);
    std::string text = EntityText(file, entry, in);
    std::string pair = "\"" + key + "\" \"" + value + "\"\n";
    std::string copies;
    copies.reserve(pair.size() * count);
    for (size_t i = 0; i < count; i++)
        copies += pair;
    if (classname.empty()) {
        size_t open = text.find('{');
        if (open == std::string::npos)
            throw std::runtime_error(in + ": its entity text holds no entity");
        text.insert(open + 1, "\n" + copies);
    } else {
        text += "{\n\"classname\" \"" + classname + "\"\n" + copies + "}\n";
    }
    WriteFile(out, WithEntityText(std::move(file), entry, text));
}

void AddPatches(const std::string& out, int32_t width, int32_t height, size_t count, size_t triangles) {
    BspBuilder b = RoomFixture();
    std::vector<std::vector<double>> points;
    for (int32_t row = 0; row < height; row++) {
        for (int32_t column = 0; column < width; column++)
            points.push_back({column * 0.25, row * 0.25, 16, column / 8.0, row / 8.0});
    }
    for (size_t i = 0; i < count; i++)
        b.Patch("textures/curve", width, height, points);
    // Triangles of the patches' shader on their surface, as a compiler drawing patches as
    // triangles too would leave them, all where every patch lies.
    if (triangles > 0) {
        std::vector<FixtureVertex> vertices;
        std::vector<int32_t> indexes;
        for (size_t t = 0; t < triangles; t++) {
            double x = double(t % 7) * 0.25, y = double(t / 7 % 7) * 0.25;
            for (FixtureVec p : {FixtureVec{x, y, 16}, FixtureVec{x + 0.25, y, 16}, FixtureVec{x, y + 0.25, 16}}) {
                indexes.push_back(int32_t(vertices.size()));
                vertices.push_back({p, p.x / 2, p.y / 2});
            }
        }
        b.Face("textures/curve", {0, 0, 1}, vertices, indexes);
        b.surfaces.back().type = BspSurfaceTriangles;
    }
    WriteFile(out, b.Build());
}

int Usage() {
    std::fprintf(stderr, "usage: winmap_hostile_files entities IN OUT COUNT TEXT\n"
                         "       winmap_hostile_files keys IN OUT COUNT KEY VALUE [CLASSNAME]\n"
                         "       winmap_hostile_files patches OUT WIDTH HEIGHT COUNT [TRIANGLES]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string command = argc > 1 ? argv[1] : "";
        if (command == "entities" && argc == 6) {
            AddEntities(argv[2], argv[3], Count(argv[4]), argv[5]);
        } else if (command == "keys" && (argc == 7 || argc == 8)) {
            AddKeys(argv[2], argv[3], Count(argv[4]), argv[5], argv[6], argc == 8 ? argv[7] : "");
        } else if (command == "patches" && (argc == 6 || argc == 7)) {
            AddPatches(argv[2], int32_t(Count(argv[3])), int32_t(Count(argv[4])), Count(argv[5]), argc == 7 ? Count(argv[6]) : 0);
        } else {
            return Usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "winmap_hostile_files: %s\n", e.what());
        return 1;
    }
    return 0;
}
