// Writes the fuzzer's seed corpus: the valid fixture maps of the converter tests, in both
// Quake III versions, and the Quake II ones, into the folder given on the command line.
#include "tests/unit/converter/FixtureMaps.h"
#include "tests/unit/converter/Q2Builder.h"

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
    // Quake II (IBSP version 38): the room, the full fixture with its brush entities, and a
    // wedge with bevel sides and texture axes only Valve 220 holds.
    Q2Builder q2Wedge;
    q2Wedge.entityText = "{ \"classname\" \"worldspawn\" }";
    q2Wedge.BeginModel();
    int32_t flat = q2Wedge.FlatTexInfo("e1u1/a", {0, 0, 1});
    int32_t sheared = q2Wedge.TexInfo("e1u1/b", {{1, 0, 0}, 2, {1, -1, 0}, 3});
    q2Wedge.Brush({{{-1, 0, 0}, 0, flat}, {{1, 0, 0}, 64, flat}, {{0, -1, 0}, 0, flat}, {{0, 1, 0}, 32, flat},
                   {{0, 0, -1}, 0, flat}, {{0, 0, 1}, 64, flat}, {{1, 0, 1}, 45.254834, sheared},
                   {{1, 0, 2}, 57.243340, -1}});
    const std::pair<const char*, Q2Builder> q2Seeds[] = {
        {"q2-room", Q2RoomFixture()}, {"q2-full", Q2FullFixture()}, {"q2-wedge", q2Wedge}};
    for (const auto& seed : q2Seeds) {
        std::vector<uint8_t> bytes = seed.second.Build();
        std::string path = folder + "/" + seed.first + ".bsp";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "%s: cannot write the file\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
