// Writes the fuzzer's seed corpus: the valid fixture maps of the converter tests, in both
// supported versions, into the folder given on the command line; and, when a second folder is
// given, the game data fuzzer's seeds there (small pk3 archives, a shader script, image heads).
#include "tests/unit/converter/FixtureMaps.h"
#include "tests/unit/converter/Pk3Builder.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: winmap_fuzz_corpus FOLDER [GAME_DATA_FOLDER]\n");
        return 2;
    }
    std::string folder = argv[1];
    BspBuilder wedge;
    wedge.entityText = "{ \"classname\" \"worldspawn\" }";
    wedge.BeginModel();
    wedge.Brush(WedgeSides("textures/a"));
    const std::pair<const char*, BspBuilder> seeds[] = {
        {"room", RoomFixture()}, {"full", FullFixture()}, {"origin", OriginFixture()}, {"wedge", wedge},
        {"drawn", DrawnFixture()}};
    for (const auto& seed : seeds) {
        for (int32_t version : {46, 47}) {
            BspBuilder b = seed.second;
            b.version = version;
            std::vector<uint8_t> bytes = b.Build();
            std::string path = folder + "/" + seed.first + "-" + std::to_string(version) + ".bsp";
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "%s: cannot write the file\n", path.c_str());
                return 1;
            }
        }
    }
    if (argc == 3) {
        const std::string script = "textures/a/b\n{\n qer_editorimage textures/a/c.tga\n q3map_textureSize 64 32\n"
                                   " {\n  map textures/a/d.jpg\n }\n}\n";
        const std::pair<const char*, std::string> seeds[] = {
            {"archive.pk3", [&] {
                 std::vector<uint8_t> bytes = BuildPk3({{"scripts/a.shader", script, true},
                                                        {"textures/a/c.tga", TgaHeader(64, 32), false},
                                                        {"textures/a/d.jpg", JpegHeader(128, 64), true}});
                 return std::string(bytes.begin(), bytes.end());
             }()},
            {"script.shader", script},
            {"image.tga", TgaHeader(256, 128)},
            {"image.png", PngHeader(16, 512)},
            {"image.jpg", JpegHeader(640, 480, 100)},
        };
        for (const auto& seed : seeds) {
            std::string path = std::string(argv[2]) + "/" + seed.first;
            std::ofstream out(path, std::ios::binary);
            out.write(seed.second.data(), std::streamsize(seed.second.size()));
            if (!out) {
                std::fprintf(stderr, "%s: cannot write the file\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
