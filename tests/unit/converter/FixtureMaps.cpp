// Fixture maps for the converter tests and the fuzzer's corpus.
#include "tests/unit/converter/FixtureMaps.h"

#include <cmath>

// Builds small maps in memory whose planes and texture coordinates can be worked out by hand.
// Brushes and patches join the model opened by the last BeginModel, so the order of calls decides
// which entity owns them. The maps with a brush entity extend this room, then open model 1, which
// "*1" in their entity text names.
BspBuilder RoomFixture() {
    BspBuilder b;
    b.entityText = "{\n\"classname\" \"worldspawn\"\n\"message\" \"a room\"\n}\n";
    b.BeginModel();
    b.Box({-256, -256, -16}, {256, 256, 0});
    b.Box({-256, -256, 256}, {256, 256, 272});
    b.Box({-272, -256, 0}, {-256, 256, 256});
    b.Box({256, -256, 0}, {272, 256, 256});
    b.Box({-256, -272, 0}, {256, -256, 256});
    b.Box({-256, 256, 0}, {256, 272, 256}, "textures/base/trim");
    return b;
}

std::vector<FixtureSide> WedgeSides(const std::string& shader) {
    // Distances are measured along the unit normal even where the normal given is longer: the
    // slope x + z <= 64 lies 64 / sqrt(2), about 45.25, from the origin.
    return {{{-1, 0, 0}, 0, shader}, {{0, -1, 0}, 0, shader}, {{0, 1, 0}, 32, shader},
            {{0, 0, -1}, 0, shader}, {{1, 0, 1}, 64 / std::sqrt(2.0), shader}};
}

std::vector<FixtureSide> HexPrismSides(const std::string& shader) {
    std::vector<FixtureSide> sides = {{{0, 0, -1}, 0, shader}, {{0, 0, 1}, 48, shader}};
    for (int i = 0; i < 6; i++) {
        // The sides at 15 and 75 degrees meet at 45 degrees, 40.3 / cos(30) = 46.53 from the axis,
        // which is near (32.9, 32.9).
        double angle = (15 + 60 * i) * 3.14159265358979323846 / 180;
        sides.push_back({{std::cos(angle), std::sin(angle), 0}, 40.3, shader});
    }
    return sides;
}

// A valid file with a brush entity and a patch, which the cases below spoil one way each.
BspBuilder FullFixture() {
    BspBuilder b = RoomFixture();
    b.entityText += "{ \"classname\" \"func_door\" \"model\" \"*1\" }\n";
    b.Patch("textures/curve", 3, 3,
            {{0, 0, 0, 0, 0}, {8, 0, 0, 1, 0}, {16, 0, 0, 2, 0}, {0, 8, 4, 0, 1}, {8, 8, 4, 1, 1},
             {16, 8, 4, 2, 1}, {0, 16, 0, 0, 2}, {8, 16, 0, 1, 2}, {16, 16, 0, 2, 2}});
    b.BeginModel();
    b.Box({0, 0, 0}, {32, 32, 32});
    return b;
}

BspBuilder OriginFixture() {
    BspBuilder b = RoomFixture();
    b.entityText += "{ \"classname\" \"func_rotating\" \"origin\" \"64 32 16\" \"model\" \"*1\" }\n";
    b.BeginModel();
    std::vector<FixtureSide> sides = WedgeSides("textures/a");
    // This side touches the wedge only along the edge x = 64, z = 0; the next lies 0.03 inside the
    // slope and would take over its face.
    sides.push_back({{1, 0, 0}, 64, "noshader"});
    sides.push_back({{1, 0, 1}, 64 / std::sqrt(2.0) - 0.03, "noshader"});
    b.Brush(sides);
    b.Brush(HexPrismSides("textures/b"));
    b.Patch("textures/curve", 3, 3,
            {{0, 0, 0, 0, 0}, {8, 0, 0, 1, 0}, {16, 0, 0, 2, 0}, {0, 8, 4, 0, 1}, {8, 8, 4, 1, 1},
             {16, 8, 4, 2, 1}, {0, 16, 0, 0, 2}, {8, 16, 0, 1, 2}, {16, 16, 0, 2, 2}});
    return b;
}

BspBuilder DrawnFixture() {
    BspBuilder b;
    b.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    b.BeginModel();
    b.Box({0, 0, 0}, {64, 64, 64}, "textures/a");
    // Top: s = x / 32 + 0.25, t = -y / 32; +x wall (rotated 90): s = z / 64, t = y / 64;
    // -x wall: s = y / 32, t = -z / 32, its second half shifted by whole textures.
    b.Face("textures/a", {0, 0, 1},
           {{{0, 0, 64}, 0.25, 0}, {{64, 0, 64}, 2.25, 0}, {{64, 64, 64}, 2.25, -2}, {{0, 64, 64}, 0.25, -2},
            {{64, 0, 0}, 0, 0}, {{64, 64, 0}, 0, 1}, {{64, 64, 64}, 1, 1}, {{64, 0, 64}, 1, 0}},
           {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
    // The last four vertices belong to the +x wall but got the top's normal from Face. Counting
    // back from the end works only before another Face adds vertices.
    for (size_t v = b.vertices.size() - 4; v < b.vertices.size(); v++) {
        b.vertices[v].normal[0] = 1;
        b.vertices[v].normal[2] = 0;
    }
    b.Face("textures/a", {-1, 0, 0}, {{{0, 0, 0}, 0, 0}, {{0, 64, 0}, 2, 0}, {{0, 64, 64}, 2, -2}}, {0, 1, 2});
    b.Face("textures/a", {-1, 0, 0}, {{{0, 0, 0}, 3, 1}, {{0, 64, 64}, 5, -1}, {{0, 0, 64}, 3, -1}}, {0, 1, 2});
    return b;
}
