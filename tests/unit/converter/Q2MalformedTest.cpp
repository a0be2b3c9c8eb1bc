// Malformed Quake II files: each one is rejected with one line naming the file and its first
// problem, a non-zero exit, and nothing left in the output folder but the input.
#include "tests/unit/converter/Fixtures.h"
#include "tests/unit/converter/Q2Builder.h"

#include "converter/Winmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>

namespace {

// One row of the table: spoilTables edits the builder before Build, spoilBytes edits the bytes
// Build gave. Table edits suit bad indexes and counts inside lumps; byte edits suit a cut file or
// a bad lump directory. The message is matched whole, after the file's path, not searched for as a
// part of the output.
struct Case {
    const char* name;
    std::function<void(Q2Builder&)> spoilTables;
    std::function<void(std::vector<uint8_t>&)> spoilBytes;
    const char* message;
};

// The test calls both steps of each row, and calling an empty std::function throws, so a row that
// needs only one step fills the other with one of these two.
void NoTables(Q2Builder&) {}
void NoBytes(std::vector<uint8_t>&) {}

// Adds a brush of that many sides, all on one plane, to the world.
void AddManySidedBrush(Q2Builder& b, size_t sides) {
    b.Brush(std::vector<Q2FixtureSide>(sides, Q2FixtureSide{{1, 0, 0}, 8, -1}));
    // The tree was already laid out by SpoiledFixture, so it is laid out again to take in the new
    // brush. One case calls this function twice, which makes a third layout.
    b.LayOutTree();
}

// The fixture every case spoils: the room, a door and a door with an origin (3 models, 8
// brushes, 48 brush sides, 96 planes, 47 texinfos, 6 nodes, 7 leafs, 11 leaf brushes).
Q2Builder SpoiledFixture() {
    Q2Builder b = Q2FullFixture();
    // Laid out before the case's own edits, so that an edit to a node, leaf or leaf brush is made
    // on the finished tree and is not replaced by it.
    b.LayOutTree();
    return b;
}

} // namespace

// Messages for ranges give the first and last record used, the last being first + count - 1. Brush
// 7 starts at side 42, so a count of 7 ends at 48, one past the last valid side, 47. Brush 0 has 6
// sides: starting at INT_MAX it ends at 2147483652, which does not fit in 32 bits, so that sum has
// to be done in a wider type.
TEST(Quake2Malformed, EachFileIsRejectedWithItsFirstProblem) {
    // NaN compares false with every number, so a check that asks only whether a value is too small
    // or too large lets it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A negative node child c means leaf -1 - c, so -50 is leaf 49. The fixture's entities are
    // numbered 0 to 2, which makes an appended one entity 3. The two brushes of 1024 sides each
    // keep to the limit for one brush, so only their sum can be refused.
    const Case cases[] = {
        {"header cut short", NoTables, [](std::vector<uint8_t>& f) { f.resize(100); }, "the file ends inside its header"},
        {"file cut inside its last lump", NoTables,
         [](std::vector<uint8_t>& f) { f.resize(size_t(Q2LumpOffset(f, Q2LumpEntities) + 10)); },
         "lump 0 (entities) runs past the end of the file"},
        {"lump longer than the file", NoTables,
         [](std::vector<uint8_t>& f) { Q2SetLump(f, Q2LumpBrushes, Q2LumpOffset(f, Q2LumpBrushes), INT_MAX); },
         "lump 14 (brushes) runs past the end of the file"},
        {"negative lump offset", NoTables, [](std::vector<uint8_t>& f) { Q2SetLump(f, Q2LumpPlanes, -20, 20); },
         "lump 1 (planes) starts before the beginning of the file"},
        {"negative lump length", NoTables, [](std::vector<uint8_t>& f) { Q2SetLump(f, Q2LumpModels, 160, -48); },
         "lump 13 (models) has a negative length"},
        {"partial brush side", NoTables,
         [](std::vector<uint8_t>& f) {
             // 48 sides of 4 bytes make 192 bytes; two less leaves 190, which is 47 records and a
             // half.
             Q2SetLump(f, Q2LumpBrushSides, Q2LumpOffset(f, Q2LumpBrushSides), Q2LumpLength(f, Q2LumpBrushSides) - 2);
         },
         "lump 15 (brush sides) is 190 bytes long, not a whole number of 4-byte records"},
        {"partial texinfo", NoTables,
         [](std::vector<uint8_t>& f) {
             // 47 records of 76 bytes make 3572 bytes; four less gives the 3568 of the message.
             Q2SetLump(f, Q2LumpTexInfo, Q2LumpOffset(f, Q2LumpTexInfo), Q2LumpLength(f, Q2LumpTexInfo) - 4);
         },
         "lump 5 (texture information) is 3568 bytes long, not a whole number of 76-byte records"},
        {"no models", [](Q2Builder& b) { b.models.clear(); }, NoBytes, "the file has no models, not even the world"},
        {"brush sides past the table", [](Q2Builder& b) { b.brushes[7].sideCount = 7; }, NoBytes,
         "brush 7 refers to brush sides 42 to 48, but the file has 48 brush sides"},
        {"negative side count", [](Q2Builder& b) { b.brushes[0].sideCount = -1; }, NoBytes,
         "brush 0 has a negative brush sides count (-1)"},
        {"side count overflowing", [](Q2Builder& b) { b.brushes[0].firstSide = INT_MAX; }, NoBytes,
         "brush 0 refers to brush sides 2147483647 to 2147483652, but the file has 48 brush sides"},
        {"brush with too many sides", [](Q2Builder& b) { AddManySidedBrush(b, 1025); }, NoBytes,
         "brush 8 has 1025 sides, more than the 1024 this converter handles"},
        {"brushes too complex together", [](Q2Builder& b) { AddManySidedBrush(b, 1024); AddManySidedBrush(b, 1024); },
         NoBytes, "its brushes have more sides than this converter can handle in reasonable time"},
        {"two brushes share a side", [](Q2Builder& b) { b.brushes[1].firstSide = 3; }, NoBytes,
         "brush 1 uses brush side 3, which brush 0 uses too"},
        {"side plane out of range", [](Q2Builder& b) { b.sides[9].plane = 1000; }, NoBytes,
         "brush side 9 refers to planes 1000, but the file has 96 planes"},
        {"side texinfo out of range", [](Q2Builder& b) { b.sides[4].texInfo = 47; }, NoBytes,
         "brush side 4 refers to texture infos 47, but the file has 47 texture infos"},
        {"side texinfo below -1", [](Q2Builder& b) { b.sides[4].texInfo = -2; }, NoBytes,
         "brush side 4 refers to texture infos -2, but the file has 47 texture infos"},
        {"plane that is not a number", [nan](Q2Builder& b) { b.planes[size_t(b.sides[2].plane)].normal[1] = nan; },
         NoBytes, "plane 4 is not a valid plane (it holds numbers out of range)"},
        {"plane without direction", [](Q2Builder& b) { b.planes[size_t(b.sides[2].plane)].normal[1] = 0; }, NoBytes,
         "plane 4 is not a valid plane (its normal is not of unit length)"},
        {"texinfo shift out of range", [inf](Q2Builder& b) { b.texInfos[size_t(b.sides[3].texInfo)].vecs[1][3] = inf; },
         NoBytes, "texture information 3 holds numbers out of range"},
        {"node child past the nodes", [](Q2Builder& b) { b.nodes[1].children[1] = 99; }, NoBytes,
         "node 1 refers to nodes 99, but the file has 6 nodes"},
        {"node child past the leafs", [](Q2Builder& b) { b.nodes[0].children[0] = -50; }, NoBytes,
         "node 0 refers to leafs 49, but the file has 7 leafs"},
        {"leaf brushes past the table", [](Q2Builder& b) { b.leafs[1].leafBrushCount = 50; }, NoBytes,
         "leaf 1 refers to leaf brushes 0 to 49, but the file has 11 leaf brushes"},
        {"leaf brush past the brushes", [](Q2Builder& b) { b.leafBrushes[0] = 500; }, NoBytes,
         "leaf brush 0 refers to brushes 500, but the file has 8 brushes"},
        {"head node past the nodes", [](Q2Builder& b) { b.models[2].headNode = 6; }, NoBytes,
         "model 2 refers to nodes 6, but the file has 6 nodes"},
        {"nodes in a loop", [](Q2Builder& b) { b.nodes[1].children[1] = 0; }, NoBytes,
         "node 0 is reached twice in model 0; its nodes do not form a tree"},
        {"two models share a node", [](Q2Builder& b) { b.models[1].headNode = 1; }, NoBytes,
         "node 1 is in model 0 and in model 1"},
        {"two models share a brush", [](Q2Builder& b) { b.leafBrushes[7] = 0; }, NoBytes,
         "brush 0 is in model 0 and in model 1"},
        {"entity names a missing model", [](Q2Builder& b) { b.entityText += "{ \"classname\" \"func_wall\" \"model\" \"*9\" }"; },
         NoBytes, "entity 3 refers to model *9, but the file has 3 models"},
        {"entity text not closed", [](Q2Builder& b) { b.entityText += "{ \"classname\" \"light\" "; }, NoBytes,
         "lump 0 (entities): entity 3 is not closed"},
        {"no worldspawn", [](Q2Builder& b) { b.entityText = "{ \"classname\" \"light\" }"; }, NoBytes,
         "lump 0 (entities) has no worldspawn entity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, so one row's damage cannot show up in the next.
        Q2Builder b = SpoiledFixture();
        c.spoilTables(b);
        std::vector<uint8_t> bytes = b.Build();
        // Has to follow Build: the lump offsets and lengths that these edits read and change exist
        // only in the finished bytes.
        c.spoilBytes(bytes);
        // Made inside the loop, so the listing at the end of the row sees just what this run left
        // behind.
        TempFolder folder;
        std::string bsp = folder.File("q2dm1.bsp");
        WriteBytes(bsp, bytes);
        std::string out, err;
        EXPECT_EQ(RunWinmap({"-bsp2map", bsp}, folder.Path(), out, err), 1);
        // Equality, not a search: a second problem reported, or another line of output, fails the
        // row too.
        EXPECT_EQ(err, bsp + ": " + c.message + "\n");
        EXPECT_EQ(out, "");
        // A map file begun before the problem was found would show up here beside the input.
        EXPECT_EQ(folder.Files(), std::vector<std::string>{"q2dm1.bsp"});
    }
}

// Guards the table above: if the unspoiled fixture were itself refused, rows could fail or pass
// for a reason other than their own edit. The counts checked here are the ones the expected
// messages quote, so a changed fixture shows up here first.
TEST(Quake2Malformed, TheSpoiledFixtureIsValidAsBuilt) {
    Q2Builder b = SpoiledFixture();
    EXPECT_EQ(b.brushes.size(), 8u);
    EXPECT_EQ(b.sides.size(), 48u);
    EXPECT_EQ(b.planes.size(), 96u);
    EXPECT_EQ(b.texInfos.size(), 47u);
    EXPECT_EQ(b.nodes.size(), 6u);
    EXPECT_EQ(b.leafs.size(), 7u);
    EXPECT_EQ(b.leafBrushes.size(), 11u);
    std::vector<uint8_t> bytes = b.Build();
    std::string account;
    std::string text = ConvertBsp(bytes.data(), bytes.size(), &account);
    std::vector<ParsedEntity> map;
    std::string error;
    ASSERT_TRUE(ParseMapText(text, map, error)) << error;
    // Stops the test here on a wrong count, since the lines below index entities 0 to 2.
    ASSERT_EQ(map.size(), 3u);
    // The world keeps 6 brushes and the two doors one each, which accounts for all 8 in the file.
    EXPECT_EQ(map[0].brushes.size(), 6u);
    EXPECT_EQ(map[1].brushes.size(), 1u);
    EXPECT_EQ(map[2].brushes.size(), 1u);
}
