// Writes the fuzzer's seed corpus: the valid fixture maps of the converter tests, in both
// Quake III versions, the Quake II ones, and a Quake and a Half-Life room, into the folder given
// on the command line; and, when a second folder is given, the game data fuzzer's seeds there
// (small pk3 archives, a shader script, image heads, a model of each kind).
#include "tests/unit/converter/FixtureMaps.h"
#include "tests/unit/converter/Md3Builder.h"
#include "tests/unit/converter/Pk3Builder.h"
#include "tests/unit/converter/Q1Builder.h"
#include "tests/unit/converter/Q2Builder.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool WriteSeed(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "%s: cannot write the file\n", path.c_str());
        return false;
    }
    return true;
}

// Quake and Half-Life: a sealed room with a pillar and a door.
std::vector<uint8_t> Q1Room(int32_t version) {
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
    return b.Build();
}

// Quake II: a wedge with bevel sides and texture axes only Valve 220 holds.
Q2Builder Q2Wedge() {
    Q2Builder b;
    b.entityText = "{ \"classname\" \"worldspawn\" }";
    b.BeginModel();
    int32_t flat = b.FlatTexInfo("e1u1/a", {0, 0, 1});
    int32_t sheared = b.TexInfo("e1u1/b", {{1, 0, 0}, 2, {1, -1, 0}, 3});
    b.Brush({{{-1, 0, 0}, 0, flat}, {{1, 0, 0}, 64, flat}, {{0, -1, 0}, 0, flat}, {{0, 1, 0}, 32, flat},
             {{0, 0, -1}, 0, flat}, {{0, 0, 1}, 64, flat}, {{1, 0, 1}, 45.254834, sheared},
             {{1, 0, 2}, 57.243340, -1}});
    return b;
}

} // namespace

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
            if (!WriteSeed(folder + "/" + seed.first + "-" + std::to_string(version) + ".bsp", b.Build()))
                return 1;
        }
    }
    // Quake II (IBSP version 38): the room, the full fixture with its brush entities, the wedge.
    const std::pair<const char*, Q2Builder> q2Seeds[] = {
        {"q2-room", Q2RoomFixture()}, {"q2-full", Q2FullFixture()}, {"q2-wedge", Q2Wedge()}};
    for (const auto& seed : q2Seeds) {
        if (!WriteSeed(folder + "/" + seed.first + ".bsp", seed.second.Build()))
            return 1;
    }
    for (int32_t version : {29, 30}) {
        if (!WriteSeed(folder + "/room-q1-" + std::to_string(version) + ".bsp", Q1Room(version)))
            return 1;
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
            {"model.md3", BuildMd3("models/a/b", {{0, 0, 0, 0, 0}, {8, 0, 0, 1, 0}, {0, 8, 2, 0, 1}}, {0, 1, 2})},
            {"model.ase", "*3DSMAX_ASCIIEXPORT 200\n*MATERIAL_LIST {\n *MATERIAL_COUNT 1\n *MATERIAL 0 {\n"
                          "  *MATERIAL_NAME \"textures/a/b\"\n }\n}\n*GEOMOBJECT {\n *MESH {\n  *MESH_NUMVERTEX 3\n"
                          "  *MESH_NUMFACES 1\n  *MESH_VERTEX_LIST {\n   *MESH_VERTEX 0 0 0 0\n"
                          "   *MESH_VERTEX 1 8 0 0\n   *MESH_VERTEX 2 0 8 0\n  }\n  *MESH_FACE_LIST {\n"
                          "   *MESH_FACE 0: A: 0 B: 1 C: 2\n  }\n }\n *MATERIAL_REF 0\n}\n"},
            {"model.obj", "v 0 0 0\nv 8 0 0\nv 0 8 0\nvt 0 0\nvt 1 0\nvn 0 0 1\nusemtl textures/a/b\n"
                          "f 1/1/1 2/2/1 3/1/1\n"},
        };
        for (const auto& seed : seeds) {
            std::vector<uint8_t> bytes(seed.second.begin(), seed.second.end());
            if (!WriteSeed(std::string(argv[2]) + "/" + seed.first, bytes))
                return 1;
        }
    }
    return 0;
}
