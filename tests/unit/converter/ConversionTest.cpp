// Converts fixture maps and reads the MAP text back: brush planes round-trip, whole-numbered
// points where the corners are whole, brush entities with and without an origin, bevel sides
// dropped, empty brushes reported, patches written in the order a compiler reads them, and
// nothing read of the file once its reader has let its bytes go.
#include "tests/unit/converter/Fixtures.h"
#include "tests/unit/converter/Q2Builder.h"

#include "converter/Geometry.h"

#include "converter/Winmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <cmath>
#include <cstdio>

namespace {

// A world of the given brushes alone.
BspBuilder WorldOf(const std::vector<std::vector<FixtureSide>>& brushes) {
    BspBuilder b;
    b.entityText = "{ \"classname\" \"worldspawn\" }";
    b.BeginModel();
    for (const std::vector<FixtureSide>& sides : brushes)
        b.Brush(sides);
    return b;
}

// Converts a world of one brush of these sides into brush, which must come back with their planes.
void ConvertOneBrush(const std::vector<FixtureSide>& sides, ParsedBrush& brush) {
    std::vector<ParsedEntity> map = ConvertAndParse(WorldOf({sides}));
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[0].brushes.size(), 1u);
    ExpectBrushPlanes(map[0].brushes[0], sides);
    brush = map[0].brushes[0];
}

bool AllPointsWhole(const ParsedBrush& brush) {
    for (const ParsedSide& side : brush.sides) {
        for (const ParsedPoint& p : side.points) {
            for (double v : p.v) {
                if (v != std::round(v))
                    return false;
            }
        }
    }
    return true;
}

using Keys = std::vector<std::pair<std::string, std::string>>;

// Checks that each written side bounds a face in the planes its points give, as an editor
// reading the file computes them: none may enclose nothing.
void ExpectEverySideBoundsAFaceAsWritten(const ParsedBrush& brush) {
    std::vector<Plane> planes;
    for (const ParsedSide& side : brush.sides) {
        Vec3 p[3];
        for (int k = 0; k < 3; k++)
            p[k] = Vec3(side.points[k].v[0], side.points[k].v[1], side.points[k].v[2]);
        planes.push_back(PlaneFromPoints(p[0], p[1], p[2]));
    }
    std::vector<Winding> faces = BrushFaces(planes, std::vector<bool>(planes.size(), true));
    for (size_t i = 0; i < faces.size(); i++)
        EXPECT_GE(WindingWidth(faces[i]), 0.001) << "side " << i << " (" << brush.sides[i].texture << ")";
}

} // namespace

TEST(Conversion, RoomOfBoxesComesBackWithItsPlanesAndTextures) {
    BspBuilder room = RoomFixture();
    std::vector<ParsedEntity> map = ConvertAndParse(room);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].keys, (Keys{{"classname", "worldspawn"}, {"message", "a room"}}));
    ASSERT_EQ(map[0].brushes.size(), 6u);
    const FixtureVec boxes[6][2] = {{{-256, -256, -16}, {256, 256, 0}}, {{-256, -256, 256}, {256, 256, 272}},
                                    {{-272, -256, 0}, {-256, 256, 256}}, {{256, -256, 0}, {272, 256, 256}},
                                    {{-256, -272, 0}, {256, -256, 256}}, {{-256, 256, 0}, {256, 272, 256}}};
    for (size_t i = 0; i < 6; i++) {
        SCOPED_TRACE("brush " + std::to_string(i));
        const ParsedBrush& brush = map[0].brushes[i];
        ExpectBrushPlanes(brush, BoxSides(boxes[i][0], boxes[i][1], ""));
        EXPECT_TRUE(AllPointsWhole(brush));
        for (const ParsedSide& side : brush.sides) {
            EXPECT_EQ(side.texture, i == 5 ? "base/trim" : "base/wall");
            EXPECT_EQ(side.rest, (std::vector<double>{0, 0, 0, 0.5, 0.5, 0, 0, 0}));
        }
    }
}

TEST(Conversion, SlantedBrushesRoundTrip) {
    struct Case {
        const char* name;
        std::vector<FixtureSide> sides;
        bool wholeCorners;
    };
    std::vector<FixtureSide> pyramid = {{{0, 0, -1}, 0, "textures/a"},   {{2, 0, 1}, 128 / std::sqrt(5.0), "textures/a"},
                                        {{-2, 0, 1}, 128 / std::sqrt(5.0), "textures/a"},
                                        {{0, 2, 1}, 128 / std::sqrt(5.0), "textures/a"},
                                        {{0, -2, 1}, 128 / std::sqrt(5.0), "textures/a"}};
    const Case cases[] = {
        {"wedge", WedgeSides("textures/a"), true},
        {"pyramid", pyramid, true},
        {"hexagonal prism", HexPrismSides("textures/a"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedBrush brush;
        ConvertOneBrush(c.sides, brush);
        if (c.wholeCorners) {
            EXPECT_TRUE(AllPointsWhole(brush));
        }
    }
}

TEST(Conversion, AxialSidesGetWholePointsWhereTheirCornersAreNot) {
    // The slope x + 2z <= 63 puts corners at z = 31.5; only the slope itself needs fractions.
    std::vector<FixtureSide> sides = {{{-1, 0, 0}, 0, "textures/a"}, {{0, -1, 0}, 0, "textures/a"},
                                      {{0, 1, 0}, 32, "textures/a"}, {{0, 0, -1}, 0, "textures/a"},
                                      {{1, 0, 2}, 63 / std::sqrt(5.0), "textures/a"}};
    std::vector<ParsedEntity> map = ConvertAndParse(WorldOf({sides}));
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[0].brushes.size(), 1u);
    ExpectBrushPlanes(map[0].brushes[0], sides);
    ParsedBrush axial = map[0].brushes[0];
    axial.sides.pop_back();
    EXPECT_TRUE(AllPointsWhole(axial));
}

TEST(Conversion, BrushEntityStoredAroundItsOriginIsWrittenAtItsWorldPlace) {
    BspBuilder b;
    b.entityText =
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"classname\" \"func_rotating\" \"origin\" \"64 32 16\" \"model\" \"*1\" \"speed\" \"30\" }\n"
        "{ \"classname\" \"func_door\" \"model\" \"*2\" \"angle\" \"90\" }\n"
        "{ \"classname\" \"misc_model\" \"model\" \"models/tree.md3\" }\n";
    b.BeginModel();
    b.Box({0, 0, -16}, {64, 64, 0});
    b.BeginModel();
    // Stored relative to the origin: the world box is (48 16 0) to (80 48 32).
    b.Box({-16, -16, -16}, {16, 16, 16});
    b.Brush(WedgeSides("textures/a"));
    b.Patch("textures/curve", 3, 3,
            {{0, 0, 0, 0, 0}, {8, 0, 0, 1, 0}, {16, 0, 0, 2, 0}, {0, 8, 4, 0, 1}, {8, 8, 4, 1, 1},
             {16, 8, 4, 2, 1}, {0, 16, 0, 0, 2}, {8, 16, 0, 1, 2}, {16, 16, 0, 2, 2}});
    b.BeginModel();
    b.Box({128, 0, 0}, {136, 64, 96});

    std::vector<ParsedEntity> map = ConvertAndParse(b);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[1].keys, (Keys{{"classname", "func_rotating"}, {"origin", "64 32 16"}, {"speed", "30"}}));
    // Its brushes, then the origin brush a compiler takes the origin from again.
    ASSERT_EQ(map[1].brushes.size(), 3u);
    ExpectBrushPlanes(map[1].brushes[0], BoxSides({48, 16, 0}, {80, 48, 32}, ""));
    ExpectBrushPlanes(map[1].brushes[1], WedgeSides(""), {64, 32, 16});
    EXPECT_TRUE(AllPointsWhole(map[1].brushes[0]));
    ExpectBrushPlanes(map[1].brushes[2], BoxSides({56, 24, 8}, {72, 40, 24}, ""));
    for (const ParsedSide& side : map[1].brushes[2].sides)
        EXPECT_EQ(side.texture, "common/origin");
    ASSERT_EQ(map[1].patches.size(), 1u);
    const ParsedPatch& patch = map[1].patches[0];
    ASSERT_EQ(patch.points.size(), 9u);
    // Column 1, row 1 is the raised middle point.
    EXPECT_EQ(patch.points[4], (std::array<double, 5>{72, 40, 20, 1, 1}));

    // Without an origin the brushes stay where the file has them.
    EXPECT_EQ(map[2].keys, (Keys{{"classname", "func_door"}, {"angle", "90"}}));
    ASSERT_EQ(map[2].brushes.size(), 1u);
    ExpectBrushPlanes(map[2].brushes[0], BoxSides({128, 0, 0}, {136, 64, 96}, ""));

    // A model key that names no brush model is an ordinary key.
    EXPECT_EQ(map[3].keys, (Keys{{"classname", "misc_model"}, {"model", "models/tree.md3"}}));
    EXPECT_TRUE(map[3].brushes.empty());
}

TEST(Conversion, BrushEntityPlacedByItsBoundsAgainstItsOrigin) {
    // A compiler stores a model around (0 0 0) when the source had an origin brush, and in place
    // when it had only an "origin" key: the model's bounds tell which.
    struct Case {
        const char* name;
        FixtureVec mins, maxs;      // the box as stored, also the model's bounds
        const char* origin;
        FixtureVec worldMins, worldMaxs;
        bool originBrush;
    };
    const Case cases[] = {
        {"around zero", {-16, -16, -16}, {16, 16, 16}, "64 32 16", {48, 16, 0}, {80, 48, 32}, true},
        {"in place, origin key only", {96, 0, -100}, {128, 32, -64}, "0 0 -82", {96, 0, -100}, {128, 32, -64}, false},
        {"in place, holding its origin", {96, 0, 0}, {160, 64, 64}, "128 32 32", {96, 0, 0}, {160, 64, 64}, false},
        {"around zero, holding both", {-64, -64, -64}, {64, 64, 64}, "8 0 0", {-56, -64, -64}, {72, 64, 64}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspBuilder b;
        b.entityText = std::string("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"func_rotating\" \"origin\" \"") +
                       c.origin + "\" \"model\" \"*1\" }\n";
        b.BeginModel();
        b.Box({0, 0, -16}, {64, 64, 0});
        b.BeginModel();
        b.Box(c.mins, c.maxs);
        b.models.back().mins[0] = float(c.mins.x);
        b.models.back().mins[1] = float(c.mins.y);
        b.models.back().mins[2] = float(c.mins.z);
        b.models.back().maxs[0] = float(c.maxs.x);
        b.models.back().maxs[1] = float(c.maxs.y);
        b.models.back().maxs[2] = float(c.maxs.z);
        std::vector<ParsedEntity> map = ConvertAndParse(b);
        ASSERT_EQ(map.size(), 2u);
        ASSERT_EQ(map[1].brushes.size(), c.originBrush ? 2u : 1u);
        ExpectBrushPlanes(map[1].brushes[0], BoxSides(c.worldMins, c.worldMaxs, ""));
        EXPECT_TRUE(AllPointsWhole(map[1].brushes[0]));
        if (c.originBrush) {
            Vec3 origin;
            std::sscanf(c.origin, "%lf %lf %lf", &origin.x, &origin.y, &origin.z);
            ExpectBrushPlanes(map[1].brushes[1],
                              BoxSides({origin.x - 8, origin.y - 8, origin.z - 8}, {origin.x + 8, origin.y + 8, origin.z + 8}, ""));
            for (const ParsedSide& side : map[1].brushes[1].sides)
                EXPECT_EQ(side.texture, "common/origin");
        }
    }
}

TEST(Conversion, ThinSlantedBrushesKeepTheirShapeAsWritten) {
    // A wedge 4,096 units long, 0.015 to 0.03 thick, its top and bottom tilted by a few
    // millionths: every corner lies within 0.05 of z = 0, and whole-numbered points there would
    // give both the plane z = 0 (normal within 1e-5, distance 0 at the origin), flattening it.
    const double top = 6e-6, bottom = top - 0.03 / 8192;
    const std::vector<FixtureSide> wedge = {{{-top, 0, 1}, 0, "textures/a"},  {{bottom, 0, -1}, 0, "textures/a"},
                                            {{-1, 0, 0}, -4096, "textures/a"}, {{1, 0, 0}, 8192, "textures/a"},
                                            {{0, -1, 0}, 0, "textures/a"},     {{0, 1, 0}, 64, "textures/a"}};
    // Two faces of a box's top bent by 5e-4 radians: editors take them for one plane and drop
    // one, so the smaller is left out (it lies within 0.04 of the other's plane).
    const double slope = 0.2, bend = 5e-4;
    std::vector<FixtureSide> bent = BoxSides({0, 0, -128}, {256, 256, 64}, "textures/a");
    bent.pop_back();
    // Both through (100 0 84): the first bounds the top below x = 100, the second above.
    for (double s : {slope, slope - bend})
        bent.push_back({{-s, 0, 1}, (84 - 100 * s) / std::sqrt(1 + s * s), "textures/a"});
    std::string account;
    std::vector<ParsedEntity> map = ConvertAndParse(WorldOf({wedge, bent}), &account);
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[0].brushes.size(), 2u) << account;
    ExpectBrushPlanes(map[0].brushes[0], wedge);
    ExpectEverySideBoundsAFaceAsWritten(map[0].brushes[0]);
    // Its thickness as written at x = 8192 (the planes the points give, which whole numbers
    // would make one).
    ParsedPlane p = SidePlane(map[0].brushes[0].sides[0]), q = SidePlane(map[0].brushes[0].sides[1]);
    double topZ = (p.dist - p.normal[0] * 8192) / p.normal[2];
    double bottomZ = (q.dist - q.normal[0] * 8192) / q.normal[2];
    EXPECT_NEAR(topZ - bottomZ, 0.03, 0.003);
    const ParsedBrush& written = map[0].brushes[1];
    // The box's five sides and the larger face of the bent top.
    ASSERT_EQ(written.sides.size(), 6u);
    EXPECT_NEAR(SidePlane(written.sides[5]).normal[0], -(slope - bend) / std::sqrt(1 + (slope - bend) * (slope - bend)), 1e-6);
    ExpectEverySideBoundsAFaceAsWritten(written);
    // No two written normals within 1e-3 of each other in every component.
    for (size_t i = 0; i < written.sides.size(); i++) {
        for (size_t j = i + 1; j < written.sides.size(); j++) {
            ParsedPlane p = SidePlane(written.sides[i]), q = SidePlane(written.sides[j]);
            bool near = true;
            for (int k = 0; k < 3; k++)
                near = near && std::fabs(p.normal[k] - q.normal[k]) < 1e-3;
            EXPECT_FALSE(near) << "sides " << i << " and " << j;
        }
    }
}

TEST(Conversion, TheFirstEntityIsTheWorldWhateverItsClassname) {
    struct Case {
        const char* name;
        const char* firstEntity;
        Keys firstKeys;
    };
    // A map made only to start a server may begin with another entity; the game still takes
    // the first one as the world. A later worldspawn is an ordinary entity without brushes.
    const Case cases[] = {
        {"player start first", "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 24\" }",
         {{"classname", "info_player_deathmatch"}, {"origin", "0 0 24"}}},
        {"no classname", "{ \"message\" \"server\" }", {{"message", "server"}}},
        {"worldspawn first", "{ \"classname\" \"worldspawn\" }", {{"classname", "worldspawn"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspBuilder b = RoomFixture();
        b.entityText = std::string(c.firstEntity) + "\n{ \"classname\" \"worldspawn\" \"message\" \"late\" }\n";
        std::vector<ParsedEntity> map = ConvertAndParse(b);
        ASSERT_EQ(map.size(), 2u);
        EXPECT_EQ(map[0].keys, c.firstKeys);
        ASSERT_EQ(map[0].brushes.size(), 6u);
        ExpectBrushPlanes(map[0].brushes[0], BoxSides({-256, -256, -16}, {256, 256, 0}, ""));
        EXPECT_EQ(map[1].keys, (Keys{{"classname", "worldspawn"}, {"message", "late"}}));
        EXPECT_TRUE(map[1].brushes.empty());
    }
}

TEST(Conversion, BevelSidesAreDropped) {
    const double slope = 64 / std::sqrt(2.0);
    const double quarter = 3.14159265358979323846 / 4;
    struct Case {
        const char* name;
        std::vector<FixtureSide> bevels;
    };
    const Case cases[] = {
        // Axial planes that touch the wedge only along an edge.
        {"axial bevels at edges", {{{1, 0, 0}, 64, "noshader"}, {{0, 0, 1}, 64, "noshader"}}},
        // The compiler's edge bevel, a few hundredths inside the slope: it would cut the slope's face away.
        {"bevel just inside the slope", {{{1, 0, 1}, slope - 0.03, "noshader"}}},
        // Tilted against the slope so that it cuts a sliver off one end of it.
        {"tilted bevel cutting a sliver", {{{1, 0.0005, 1}, slope + 0.001, "noshader"}}},
        // The same plane once more, and one just outside the brush.
        {"repeated plane", {{{1, 0, 1}, slope, "noshader"}, {{1, 0, 1}, slope + 0.04, "noshader"}}},
        // An edge bevel between the slope and the y = 32 side, a few hundredths inside the edge.
        {"edge bevel cutting a sliver", {{{0.5, std::sqrt(0.5), 0.5}, 32 * std::sqrt(0.5) + 32 - 0.03, "noshader"}}},
        // Bevels that bound a face of their own, which the brush does not need to stay closed.
        {"bevel a little inside the slope", {{{1, 0, 1}, slope - 0.08, "noshader"}}},
        {"bevel tilted across the slope", {{{std::cos(quarter + 0.002), 0, std::sin(quarter + 0.002)},
                                            32 * (std::cos(quarter + 0.002) + std::sin(quarter + 0.002)) - 0.02,
                                            "noshader"}}},
        {"edge bevel half a unit deep", {{{0.5, std::sqrt(0.5), 0.5}, 32 * std::sqrt(0.5) + 32 - 0.5, "noshader"}}},
        {"corner bevel", {{{1, 1, 1}, (64 + 32) / std::sqrt(3.0) - 1, "noshader"}}},
        // A bevel carrying a real shader is judged by its geometry alone.
        {"bevel with a shader", {{{1, 0, 0}, 64, "textures/a"}, {{0, 1, -1}, 32 / std::sqrt(2.0), "textures/a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FixtureSide> sides = WedgeSides("textures/a");
        sides.insert(sides.end(), c.bevels.begin(), c.bevels.end());
        std::vector<ParsedEntity> map = ConvertAndParse(WorldOf({sides}));
        ASSERT_EQ(map.size(), 1u);
        ASSERT_EQ(map[0].brushes.size(), 1u);
        ExpectBrushPlanes(map[0].brushes[0], WedgeSides(""));
        for (const ParsedSide& side : map[0].brushes[0].sides)
            EXPECT_EQ(side.texture, "a");
    }
}

TEST(Conversion, CompilerSidesStayWhereTheBrushNeedsThemToBeClosed) {
    // The box's top and a bevel on a bottom edge carry no shader; without the top the box is
    // open upwards, so the top stays while the bevel goes. Named "noshader" the top would be
    // drawn by a compile with a missing image: on a solid box it is caulk, which draws nothing;
    // a box of water keeps the name, as caulk would make it solid.
    std::vector<FixtureSide> sides = BoxSides({0, 0, 0}, {64, 64, 64}, "textures/a");
    sides[5].shader = "noshader";
    std::vector<FixtureSide> bevelled = sides;
    bevelled.push_back({{1, 0, -1}, 64 / std::sqrt(2.0) - 0.5, "noshader"});
    for (int32_t contents : {1, 32}) {
        BspBuilder bsp = WorldOf({bevelled});
        bsp.shaders[size_t(bsp.Shader("textures/a"))].contentFlags = contents;
        std::string account;
        std::vector<ParsedEntity> map = ConvertAndParse(bsp, &account);
        ASSERT_EQ(map.size(), 1u);
        ASSERT_EQ(map[0].brushes.size(), 1u);
        ExpectBrushPlanes(map[0].brushes[0], sides);
        EXPECT_EQ(map[0].brushes[0].sides[5].texture, contents == 1 ? "common/caulk" : "noshader");
        EXPECT_EQ(account.find("sides the compiler added that close a solid brush, written as common/caulk: 1") !=
                      std::string::npos,
                  contents == 1)
            << account;
    }
}

TEST(Conversion, CompilerSidesStayWhereLeavingThemOutWouldStretchTheBrush) {
    struct Case {
        const char* name;
        std::vector<FixtureSide> sides;
    };
    // A slab two units thick under a slanted top, its bottom tilted 2e-5 from the top: the two
    // meet 100,000 units beyond the compiler's side at x = 64, which a brush without it would
    // reach out to.
    const double a = 0.01, b = a + 2e-5;
    const std::vector<FixtureSide> slab = {{{0, -1, 0}, 0, "textures/a"},
                                           {{0, 1, 0}, 64, "textures/a"},
                                           {{-a, 0, 1}, 2 / std::sqrt(1 + a * a), "textures/a"},
                                           {{b, 0, -1}, 0, "textures/a"},
                                           {{-1, 0, 0}, 0, "noshader"},
                                           {{1, 0, 0}, 64, "noshader"}};
    // A prism two units long on a triangle 0.05 high and 200 wide: its end at x = 0, the
    // compiler's, is a face thinner than a bevel's may be, and without it the prism is open.
    const std::vector<FixtureSide> sliver = {{{0, 0, -1}, 0, "textures/a"},
                                             {{0, 1, 0}, 200, "textures/a"},
                                             {{0, -0.05, 200}, 0, "textures/a"},
                                             {{1, 0, 0}, 2, "textures/a"},
                                             {{-1, 0, 0}, 0, "noshader"}};
    const Case cases[] = {{"slab held in by the compiler's side", slab}, {"sliver prism closed by a thin end", sliver}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedBrush brush;
        ConvertOneBrush(c.sides, brush);
    }
}

TEST(Conversion, OwnSidesStayEvenWhenNearlyParallelOrThin) {
    const double degree = 3.14159265358979323846 / 180;
    // A box whose +x side is broken a degree off beyond y = 32: two faces, each 32 by 64.
    std::vector<FixtureSide> broken = BoxSides({0, 0, 0}, {64, 64, 64}, "textures/a");
    broken.push_back({{std::cos(degree), std::sin(degree), 0}, 64 * std::cos(degree) + 32 * std::sin(degree), "textures/a"});
    // A slab five thousandths thick: its four edge faces are that narrow.
    std::vector<FixtureSide> slab = BoxSides({0, 0, 0}, {64, 64, 0.005}, "textures/a");
    std::vector<ParsedEntity> map = ConvertAndParse(WorldOf({broken, slab}));
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[0].brushes.size(), 2u);
    ExpectBrushPlanes(map[0].brushes[0], broken);
    ExpectBrushPlanes(map[0].brushes[1], slab);
    // Rounding the slab's top to whole numbers would flatten it.
    ExpectEverySideBoundsAFaceAsWritten(map[0].brushes[1]);
}

TEST(Conversion, MapperSideOnAnEdgeIsLeftOutWhereItsPointsPutItOnTheEdge) {
    // A mapper's side along the box's top +x edge, which the file's float plane puts a little
    // inside the box: it cuts a sliver there twice as wide as it lies inside. Whole-numbered
    // points put it on the edge, where it bounds nothing: a sliver narrower than an editor shows
    // (a hundredth) is left out, a wider one keeps its face with points as computed.
    struct Case {
        double inside;
        bool kept;
    };
    const Case cases[] = {{0.003, false}, {0.0045, false}, {0.007, true}, {0.03, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("inside by " + std::to_string(c.inside));
        std::vector<FixtureSide> box = BoxSides({0, 0, 0}, {64, 64, 64}, "textures/a");
        std::vector<FixtureSide> sides = box;
        sides.insert(sides.begin() + 3, FixtureSide{{1, 0, 1}, 128 / std::sqrt(2.0) - c.inside, "textures/b"});
        std::vector<ParsedEntity> map = ConvertAndParse(WorldOf({sides}));
        ASSERT_EQ(map.size(), 1u);
        ASSERT_EQ(map[0].brushes.size(), 1u);
        ExpectBrushPlanes(map[0].brushes[0], c.kept ? sides : box);
        ExpectEverySideBoundsAFaceAsWritten(map[0].brushes[0]);
        EXPECT_EQ(AllPointsWhole(map[0].brushes[0]), !c.kept);
    }
}

TEST(Conversion, EmptyBrushIsReportedNotWritten) {
    BspBuilder b = RoomFixture();
    // x <= 0 and x >= 16 at once: nothing is inside.
    b.Brush({{{1, 0, 0}, 0, "textures/a"}, {{-1, 0, 0}, -16, "textures/a"}, {{0, -1, 0}, 0, "textures/a"},
             {{0, 1, 0}, 16, "textures/a"}, {{0, 0, -1}, 0, "textures/a"}, {{0, 0, 1}, 16, "textures/a"}});
    b.Box({0, 0, 0}, {8, 8, 8});
    std::string account;
    std::vector<ParsedEntity> map = ConvertAndParse(b, &account);
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[0].brushes.size(), 7u);
    ExpectBrushPlanes(map[0].brushes[6], BoxSides({0, 0, 0}, {8, 8, 8}, ""));
    EXPECT_NE(account.find("1 brushes (model 0 brush 6)"), std::string::npos) << account;
}

TEST(Conversion, PatchGridIsWrittenColumnByColumn) {
    // Three points per row, five rows; every point differs, so a swapped order shows.
    std::vector<std::vector<double>> points;
    for (int row = 0; row < 5; row++) {
        for (int column = 0; column < 3; column++)
            points.push_back({32.0 * column, 16.0 * row, double(row * column) + 0.5, column / 2.0, row / 4.0});
    }
    BspBuilder b = RoomFixture();
    b.Patch("textures/base/curve", 3, 5, points);
    std::string account;
    std::vector<ParsedEntity> map = ConvertAndParse(b, &account);
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[0].patches.size(), 1u);
    const ParsedPatch& patch = map[0].patches[0];
    EXPECT_EQ(patch.texture, "base/curve");
    EXPECT_EQ(patch.width, 3);
    EXPECT_EQ(patch.height, 5);
    ASSERT_EQ(patch.points.size(), 15u);
    for (int column = 0; column < 3; column++) {
        for (int row = 0; row < 5; row++) {
            const std::vector<double>& want = points[size_t(row * 3 + column)];
            const std::array<double, 5>& got = patch.points[size_t(column * 5 + row)];
            for (size_t k = 0; k < 5; k++)
                EXPECT_NEAR(got[k], want[k], 1e-6) << "row " << row << " column " << column;
        }
    }
    EXPECT_NE(account.find("patches:  1"), std::string::npos) << account;
}

// Once a reader has taken what it needs from the file's bytes, it says so (the caller then lets
// them go) and reads none of them again: bytes overwritten at that moment change neither the
// MAP text nor the files beside it. One file of each family.
TEST(Conversion, NothingIsReadOfTheFileOnceItsBytesAreLetGo) {
    auto dataFile = [](const std::string& name) {
        std::ifstream in(std::string(TOLVANE_CONVERTER_TEST_DATA) + "/" + name, std::ios::binary);
        EXPECT_TRUE(in) << name;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* family;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {{"Quake III", FullFixture().Build()},
                               {"Quake II", Q2FullFixture().Build()},
                               {"Quake", dataFile("quake1/crate1.bsp")},
                               {"BSP2 with a brush list", dataFile("bsp2/example_q1.bsp")}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.family);
        std::vector<CompanionFile> expectedFiles, files;
        std::string expected = ConvertBsp(c.bytes.data(), c.bytes.size(), nullptr, nullptr, {}, &expectedFiles);
        int letGo = 0;
        std::string text = ConvertBsp(c.bytes.data(), c.bytes.size(), nullptr, nullptr, [&]() {
            letGo++;
            std::fill(c.bytes.begin(), c.bytes.end(), uint8_t(0xA5));
        }, &files);
        EXPECT_EQ(letGo, 1);
        EXPECT_EQ(text, expected);
        ASSERT_EQ(files.size(), expectedFiles.size());
        for (size_t i = 0; i < files.size(); i++) {
            EXPECT_EQ(files[i].name, expectedFiles[i].name);
            EXPECT_TRUE(files[i].bytes == expectedFiles[i].bytes) << files[i].name;
        }
    }
}
