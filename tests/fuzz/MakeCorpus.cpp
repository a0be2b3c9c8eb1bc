// Writes the fuzzer's seed corpus: the valid fixture maps of the converter tests, in both
// supported versions, and a Quake and a Half-Life room, into the folder given on the command line.
#include "tests/unit/converter/FixtureMaps.h"
#include "tests/unit/converter/Q1Builder.h"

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
    // Quake and Half-Life: a sealed room with a pillar and a door, in both versions.
    for (int32_t version : {29, 30}) {
        Q1Builder b(version);
        b.entityText = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"func_door\" \"model\" \"*1\" \"origin\" \"0 0 8\" }";
        int32_t tex = b.TexInfo("wall", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
        std::vector<Plane> inner = BoxPlanes(Vec3(-64, -64, 0), Vec3(64, 64, 64));
        std::vector<Plane> pillar = BoxPlanes(Vec3(-8, -8, 0), Vec3(8, 8, 64));
        b.ConvexFaces(inner, tex, true);
        b.ConvexFaces(pillar, tex, false);
        int32_t room = b.Convex(pillar, [&] { return b.Leaf(-1); }, b.SolidLeaf());
        int32_t walls = b.Convex(inner, [&] { return b.SolidLeaf(); }, room);
        b.Model(b.Convex(BoxPlanes(Vec3(-72, -72, -8), Vec3(72, 72, 72)), [&] { return b.SolidLeaf(); }, walls),
                Vec3(-72, -72, -8), Vec3(72, 72, 72));
        std::vector<Plane> door = BoxPlanes(Vec3(-4, -16, -8), Vec3(4, 16, 8));
        b.ConvexFaces(door, tex, false);
        b.Model(b.Convex(door, [&] { return b.Leaf(-1); }, b.SolidLeaf()), Vec3(-4, -16, -8), Vec3(4, 16, 8));
        std::vector<uint8_t> bytes = b.Build();
        std::string path = folder + "/room-q1-" + std::to_string(version) + ".bsp";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "%s: cannot write the file\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
