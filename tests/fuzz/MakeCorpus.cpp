// Writes the fuzzer's seed corpus: the valid fixture maps of the converter tests, in both
// supported versions, into the folder given on the command line.
#include "tests/unit/converter/FixtureMaps.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: winmap_fuzz_corpus FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    BspBuilder wedge;
    wedge.entityText = "{ \"classname\" \"worldspawn\" }";
    wedge.BeginModel();
    wedge.Brush(WedgeSides("textures/a"));
    const std::pair<const char*, BspBuilder> seeds[] = {
        {"room", RoomFixture()}, {"full", FullFixture()}, {"origin", OriginFixture()}, {"wedge", wedge}};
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
    return 0;
}
