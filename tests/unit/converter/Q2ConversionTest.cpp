// Converts Quake II fixture maps and reads the MAP text back: planes and textures of a room,
// alignments recovered exactly in the classic form or else in Valve 220, brush entities with an
// origin in world coordinates, the compiler's bevels dropped while the mapper's thin sides stay,
// each model's brushes taken once from its leaves, textures chosen for sides without texinfo,
// and lumps read wherever the directory puts them.
#include "tests/unit/converter/MapParser.h"
#include "tests/unit/converter/Q2Builder.h"

#include "converter/ConvertError.h"
#include "converter/Winmap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

std::string ConvertText(const Q2Builder& builder, std::string* account = nullptr) {
    std::vector<uint8_t> bytes = builder.Build();
    try {
        return ConvertBsp(bytes.data(), bytes.size(), account);
    } catch (const ConvertError& e) {
        ADD_FAILURE() << "conversion failed: " << e.Message();
        return "";
    }
}

std::vector<ParsedEntity> ConvertAndParseQ2(const Q2Builder& builder, std::string* account = nullptr) {
    std::string text = ConvertText(builder, account);
    std::vector<ParsedEntity> entities;
    std::string error;
    EXPECT_TRUE(ParseMapText(text, entities, error)) << error << "\n" << text;
    return entities;
}

ParsedPlane ExpectedPlane(const Q2FixtureSide& side, Q2FixtureVec offset) {
    double length = std::sqrt(side.normal.x * side.normal.x + side.normal.y * side.normal.y +
                              side.normal.z * side.normal.z);
    ParsedPlane p;
    p.normal[0] = float(side.normal.x / length);
    p.normal[1] = float(side.normal.y / length);
    p.normal[2] = float(side.normal.z / length);
    p.dist = double(float(side.dist)) + p.normal[0] * offset.x + p.normal[1] * offset.y + p.normal[2] * offset.z;
    return p;
}

// The brush's sides give exactly these planes, in this order.
void ExpectPlanes(const ParsedBrush& brush, const std::vector<Q2FixtureSide>& expected, Q2FixtureVec offset = {0, 0, 0}) {
    ASSERT_EQ(brush.sides.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        ParsedPlane want = ExpectedPlane(expected[i], offset);
        ParsedPlane got = SidePlane(brush.sides[i]);
        EXPECT_TRUE(SamePlane(got, want, 1e-5, 0.01))
            << "side " << i << ": got (" << got.normal[0] << " " << got.normal[1] << " " << got.normal[2] << ") "
            << got.dist << ", want (" << want.normal[0] << " " << want.normal[1] << " " << want.normal[2] << ") "
            << want.dist;
    }
}

// The written side whose plane faces along this normal, or nullptr.
const ParsedSide* SideFacing(const ParsedBrush& brush, double x, double y, double z) {
    double length = std::sqrt(x * x + y * y + z * z);
    for (const ParsedSide& side : brush.sides) {
        ParsedPlane p = SidePlane(side);
        if (std::fabs(p.normal[0] - x / length) < 1e-4 && std::fabs(p.normal[1] - y / length) < 1e-4 &&
            std::fabs(p.normal[2] - z / length) < 1e-4)
            return &side;
    }
    return nullptr;
}

} // namespace

TEST(Quake2Conversion, RoomComesBackWithItsPlanesTexturesAndFlags) {
    std::string account;
    std::vector<ParsedEntity> map = ConvertAndParseQ2(Q2RoomFixture(), &account);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].keys, (Keys{{"message", "a room"}, {"classname", "worldspawn"}}));
    ASSERT_EQ(map[0].brushes.size(), 6u);
    const Q2FixtureVec boxes[2][2] = {{{-256, -256, -16}, {256, 256, 0}}, {{-256, -256, 256}, {256, 256, 272}}};
    for (size_t i = 0; i < 2; i++)
        ExpectPlanes(map[0].brushes[i], Q2BoxSides(boxes[i][0], boxes[i][1], 0));
    const char* const names[6] = {"e1u1/floor1_3", "e1u1/sky1", "e1u1/wall1", "e1u1/wall1", "e1u1/wall1", "e1u1/wall1"};
    for (size_t i = 0; i < 6; i++) {
        for (const ParsedSide& side : map[0].brushes[i].sides) {
            EXPECT_EQ(side.texture, names[i]);
            EXPECT_FALSE(side.valveAxes);
            EXPECT_EQ(side.rest, (std::vector<double>{0, 0, 0, 1, 1, 1, 0, 0}));
        }
    }
    EXPECT_NE(account.find("format:   IBSP version 38 (Quake II)"), std::string::npos) << account;
    EXPECT_NE(account.find("syntax:   Quake II"), std::string::npos) << account;
    EXPECT_NE(account.find("brushes:  6 (0 bevel sides dropped)"), std::string::npos) << account;
}

TEST(Quake2Conversion, ClassicAlignmentComesBackExactly) {
    const double c30 = std::cos(30 * 3.14159265358979323846 / 180);
    struct Case {
        const char* name;
        Q2FixtureVec normal;        // the side of the box carrying the texinfo
        Q2FixtureAxes axes;
        int32_t flags, value, contents;
        std::vector<double> rest;   // shift s, shift t, rotation, scale s, scale t, contents, flags, value
    };
    const Case cases[] = {
        {"floor shifted", {0, 0, 1}, {{1, 0, 0}, 16, {0, -1, 0}, 8}, 0, 0, 1, {16, 8, 0, 1, 1, 1, 0, 0}},
        {"floor scaled", {0, 0, 1}, {{2, 0, 0}, 0, {0, -0.5, 0}, 0}, 0, 0, 1, {0, 0, 0, 0.5, 2, 1, 0, 0}},
        {"floor turned a quarter", {0, 0, 1}, {{0, 1, 0}, 0, {1, 0, 0}, 0}, 0, 0, 1, {0, 0, 90, 1, 1, 1, 0, 0}},
        {"floor turned 30 degrees", {0, 0, 1}, {{c30, 0.5, 0}, 4, {0.5, -c30, 0}, 0}, 0, 0, 1, {4, 0, 30, 1, 1, 1, 0, 0}},
        {"ceiling flipped", {0, 0, -1}, {{1, 0, 0}, 0, {0, 1, 0}, 0}, 0, 0, 1, {0, 0, 0, 1, -1, 1, 0, 0}},
        {"west wall shifted", {1, 0, 0}, {{0, 1, 0}, 3, {0, 0, -1}, 4}, 0, 0, 1, {3, 4, 0, 1, 1, 1, 0, 0}},
        {"south wall scaled", {0, -1, 0}, {{0.25, 0, 0}, 0, {0, 0, -0.25}, 0}, 0, 0, 1, {0, 0, 0, 4, 4, 1, 0, 0}},
        {"light with flags and a detail brush", {0, 0, 1}, {{1, 0, 0}, 0, {0, -1, 0}, 0}, 0x1, 300, 0x8000001,
         {0, 0, 0, 1, 1, 0x8000001, 1, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Q2Builder b;
        b.entityText = "{ \"classname\" \"worldspawn\" }";
        b.BeginModel();
        int32_t special = b.TexInfo("e1u1/metal", c.axes, c.flags, c.value);
        std::vector<Q2FixtureSide> box = Q2BoxSides({0, 0, 0}, {64, 64, 64}, -1);
        for (Q2FixtureSide& s : box) {
            bool carrier = s.normal.x == c.normal.x && s.normal.y == c.normal.y && s.normal.z == c.normal.z;
            s.texInfo = carrier ? special : b.FlatTexInfo("e1u1/metal", s.normal);
        }
        b.Brush(box, c.contents);
        std::vector<ParsedEntity> map = ConvertAndParseQ2(b);
        ASSERT_EQ(map.size(), 1u);
        ASSERT_EQ(map[0].brushes.size(), 1u);
        EXPECT_EQ(map[0].Find("mapversion"), nullptr);
        const ParsedSide* side = SideFacing(map[0].brushes[0], c.normal.x, c.normal.y, c.normal.z);
        ASSERT_NE(side, nullptr);
        EXPECT_FALSE(side->valveAxes);
        ASSERT_EQ(side->rest.size(), c.rest.size());
        for (size_t i = 0; i < c.rest.size(); i++)
            EXPECT_NEAR(side->rest[i], c.rest[i], 1e-5) << "number " << i;
    }
}

// Axes the classic rule cannot give put the whole map in Valve 220, every side's axes as stored.
TEST(Quake2Conversion, AxesTheClassicFormCannotHoldGiveValve220) {
    struct Case {
        const char* name;
        Q2FixtureSide slope;
        Q2FixtureAxes axes;
        bool leanTowardsX;      // the stored normal leans to +x by a last bit, as compilers leave it
    };
    const double h = 64 / std::sqrt(2.0);
    const Case cases[] = {
        // t is not square to s: no rotation and scales give it.
        {"sheared", {{1, 0, 1}, h, 0}, {{1, 0, 0}, 2, {1, -1, 0}, 3}, false},
        // At 45 degrees the points' exact tie picks the floor axes, but the compiler saw a normal
        // leaning to the wall and took the wall's: only the axes themselves say so.
        {"45 degree tie", {{1, 0, 1}, h, 0}, {{0, 1, 0}, 0, {0, 0, -1}, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Q2Builder b;
        b.entityText = "{ \"classname\" \"worldspawn\" \"message\" \"slope\" }";
        b.BeginModel();
        std::vector<Q2FixtureSide> sides = {{{-1, 0, 0}, 0, -1}, {{0, -1, 0}, 0, -1}, {{0, 1, 0}, 32, -1},
                                            {{0, 0, -1}, 0, -1}, c.slope};
        for (size_t i = 0; i < 4; i++)
            sides[i].texInfo = b.FlatTexInfo("e1u1/wall1", sides[i].normal);
        sides[4].texInfo = b.TexInfo("e1u1/metal", c.axes);
        b.Brush(sides);
        if (c.leanTowardsX) {
            float& x = b.planes[size_t(b.sides.back().plane)].normal[0];
            x = std::nextafter(x, 1.0f);
        }
        std::string account;
        std::vector<ParsedEntity> map = ConvertAndParseQ2(b, &account);
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map[0].keys, (Keys{{"classname", "worldspawn"}, {"mapversion", "220"}, {"message", "slope"}}));
        EXPECT_NE(account.find("syntax:   Valve 220 with Quake II flags (1 sides"), std::string::npos) << account;
        ASSERT_EQ(map[0].brushes.size(), 1u);
        const ParsedSide* side = SideFacing(map[0].brushes[0], 1, 0, 1);
        ASSERT_NE(side, nullptr);
        ASSERT_TRUE(side->valveAxes);
        ASSERT_EQ(side->rest.size(), 6u);   // rotation, scales, contents, flags, value
        const double want[2][4] = {{c.axes.s.x, c.axes.s.y, c.axes.s.z, c.axes.sShift},
                                   {c.axes.t.x, c.axes.t.y, c.axes.t.z, c.axes.tShift}};
        for (int a = 0; a < 2; a++) {
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(side->axes[a][k] / side->rest[size_t(1 + a)], want[a][k], 1e-5) << "axis " << a;
            EXPECT_NEAR(side->axes[a][3], want[a][3], 1e-6);
        }
        // The other sides keep their classic axes, now written as axes.
        const ParsedSide* floor = SideFacing(map[0].brushes[0], 0, 0, -1);
        ASSERT_NE(floor, nullptr);
        EXPECT_EQ(floor->texture, "e1u1/wall1");
        EXPECT_EQ((std::vector<double>(floor->axes[0], floor->axes[0] + 4)), (std::vector<double>{1, 0, 0, 0}));
        EXPECT_EQ((std::vector<double>(floor->axes[1], floor->axes[1] + 4)), (std::vector<double>{0, -1, 0, 0}));
    }
}

TEST(Quake2Conversion, BrushEntitiesAreWrittenInWorldCoordinates) {
    std::vector<ParsedEntity> map = ConvertAndParseQ2(Q2FullFixture());
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[1].keys, (Keys{{"classname", "func_door"}}));
    ASSERT_EQ(map[1].brushes.size(), 1u);
    ExpectPlanes(map[1].brushes[0], Q2BoxSides({0, 0, 0}, {32, 32, 32}, 0));

    EXPECT_EQ(map[2].keys, (Keys{{"origin", "64 32 16"}, {"classname", "func_door_rotating"}}));
    ASSERT_EQ(map[2].brushes.size(), 1u);
    const ParsedBrush& door = map[2].brushes[0];
    ExpectPlanes(door, Q2BoxSides({56, 24, 8}, {72, 40, 24}, 0));
    // The x sides' texture lies in the world as stored relative to the origin: shifts 5 and 7.
    for (double x : {-1.0, 1.0}) {
        const ParsedSide* side = SideFacing(door, x, 0, 0);
        ASSERT_NE(side, nullptr);
        EXPECT_EQ(side->texture, "e1u1/door2");
        EXPECT_EQ(side->rest, (std::vector<double>{5, 7, 0, 1, 1, 1, 0, 0}));
    }
    // A plain texinfo relative to the origin is shifted by it: s = x - 64, t = -y + 32.
    const ParsedSide* top = SideFacing(door, 0, 0, 1);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->rest, (std::vector<double>{-64, 32, 0, 1, 1, 1, 0, 0}));
}

TEST(Quake2Conversion, BevelsAreDroppedAndTheMappersThinSidesKept) {
    Q2Builder b;
    b.entityText = "{ \"classname\" \"worldspawn\" }";
    b.BeginModel();
    int32_t t = b.FlatTexInfo("e1u1/wall1", {1, 0, 0});
    int32_t u = b.FlatTexInfo("e1u1/floor1_3", {0, 0, 1});
    const double h = 64 / std::sqrt(2.0);
    // A wedge x >= 0, 0 <= y <= 32, z >= 0, x + z <= 64 as a compiler stores it: the six axial
    // planes first (+z only touches an edge, +x cuts a sliver 0.01 high off by rounding), the
    // slope, then edge bevels copying a neighbour's texinfo: one through the top edge, one
    // within rounding of the slope.
    std::vector<Q2FixtureSide> wedge = {{{-1, 0, 0}, 0, t}, {{1, 0, 0}, 63.99, t}, {{0, -1, 0}, 0, t},
                                        {{0, 1, 0}, 32, t},  {{0, 0, -1}, 0, u}, {{0, 0, 1}, 64, u},
                                        {{1, 0, 1}, h, u},   {{1, 0, 2}, 128 / std::sqrt(5.0), u},
                                        {{1, 0, 1.00001}, h + 0.0002, -1}};
    b.Brush(wedge);
    // A box with a chamfer a mapper cut half a unit wide: it stays.
    std::vector<Q2FixtureSide> chamfered = Q2BoxSides({0, 0, 0}, {64, 64, 64}, t);
    chamfered.push_back({{1, 1, 0}, (128 - 0.5 / std::sqrt(2.0)) / std::sqrt(2.0), t});
    b.Brush(chamfered);
    std::string account;
    std::vector<ParsedEntity> map = ConvertAndParseQ2(b, &account);
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[0].brushes.size(), 2u);
    ExpectPlanes(map[0].brushes[0], {wedge[0], wedge[2], wedge[3], wedge[4], wedge[6]});
    ExpectPlanes(map[0].brushes[1], chamfered);
    EXPECT_NE(account.find("brushes:  2 (4 bevel sides dropped)"), std::string::npos) << account;
}

TEST(Quake2Conversion, ModelsTakeTheBrushesTheirLeavesListEachOnce) {
    Q2Builder b;
    b.entityText = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"func_wall\" \"model\" \"*1\" }\n";
    b.BeginModel();
    b.Box({0, 0, 0}, {16, 16, 16}, "e1u1/a");
    int32_t t = b.FlatTexInfo("e1u1/b", {0, 0, 1});
    // No leaf lists this one, nor the one in model 1's range below.
    b.Brush(Q2BoxSides({32, 0, 0}, {48, 16, 16}, t), Q2ContentsSolid, false);
    b.Box({64, 0, 0}, {80, 16, 16}, "e1u1/c");
    b.BeginModel();
    b.Box({0, 64, 0}, {16, 80, 16}, "e1u1/d");
    b.Brush(Q2BoxSides({32, 64, 0}, {48, 80, 16}, t), Q2ContentsSolid, false);
    b.Box({64, 64, 0}, {80, 80, 16}, "e1u1/e");
    // After model 1's brushes and in no leaf: the world's.
    b.Brush(Q2BoxSides({96, 0, 0}, {112, 16, 16}, t), Q2ContentsSolid, false);
    std::string account;
    std::vector<ParsedEntity> map = ConvertAndParseQ2(b, &account);
    ASSERT_EQ(map.size(), 2u);
    // The fixture's leaves list each model's last brush twice; it is written once.
    ASSERT_EQ(map[0].brushes.size(), 4u);
    ExpectPlanes(map[0].brushes[0], Q2BoxSides({0, 0, 0}, {16, 16, 16}, 0));
    ExpectPlanes(map[0].brushes[1], Q2BoxSides({32, 0, 0}, {48, 16, 16}, 0));
    ExpectPlanes(map[0].brushes[2], Q2BoxSides({64, 0, 0}, {80, 16, 16}, 0));
    ExpectPlanes(map[0].brushes[3], Q2BoxSides({96, 0, 0}, {112, 16, 16}, 0));
    ASSERT_EQ(map[1].brushes.size(), 3u);
    ExpectPlanes(map[1].brushes[1], Q2BoxSides({32, 64, 0}, {48, 80, 16}, 0));
    EXPECT_EQ(map[1].brushes[2].sides[0].texture, "e1u1/e");
    EXPECT_NE(account.find("brushes no leaf refers to, kept in their models: 3"), std::string::npos) << account;
}

TEST(Quake2Conversion, SidesWithoutTexinfoGetATextureByTheirBrush) {
    struct Case {
        const char* name;
        int32_t contents;
        const char* firstTexture;   // the first three sides' texture, or none
        int32_t firstFlags;
        const char* texture;        // written for the other sides
        std::vector<double> rest;
    };
    const int32_t clip = 0x8000000 | Q2ContentsPlayerClip | Q2ContentsMonsterClip;
    const Case cases[] = {
        {"clip brush", clip, nullptr, 0, "e1u1/clip", {0, 0, 0, 1, 1, double(clip), 0, 0}},
        {"hint brush", 0, "e1u1/hint", Q2SurfaceHint | Q2SurfaceNoDraw, "e1u1/skip", {0, 0, 0, 1, 1, 0, Q2SurfaceSkip, 0}},
        {"solid brush", Q2ContentsSolid, "e1u1/wall1", 0, "e1u1/wall1", {0, 0, 0, 1, 1, 1, 0, 0}},
        {"brush of no texture", 0, nullptr, 0, "e1u1/clip", {0, 0, 0, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Q2Builder b;
        b.entityText = "{ \"classname\" \"worldspawn\" }";
        b.BeginModel();
        std::vector<Q2FixtureSide> box = Q2BoxSides({0, 0, 0}, {64, 64, 64}, -1);
        if (c.firstTexture) {
            for (size_t i = 0; i < 3; i++)
                box[i].texInfo = b.FlatTexInfo(c.firstTexture, box[i].normal, c.firstFlags);
        }
        b.Brush(box, c.contents);
        std::vector<ParsedEntity> map = ConvertAndParseQ2(b);
        ASSERT_EQ(map.size(), 1u);
        ASSERT_EQ(map[0].brushes.size(), 1u);
        const ParsedBrush& brush = map[0].brushes[0];
        ASSERT_EQ(brush.sides.size(), 6u);
        for (size_t i = c.firstTexture ? 3 : 0; i < 6; i++) {
            EXPECT_EQ(brush.sides[i].texture, c.texture);
            EXPECT_EQ(brush.sides[i].rest, c.rest);
        }
    }
}

TEST(Quake2Conversion, LumpsAreReadWhereverTheDirectoryPutsThem) {
    // The builder writes the lumps out of number order with a tool's data after them; the same
    // lumps in number order, with nothing after, give the same map.
    Q2Builder b = Q2FullFixture();
    std::vector<uint8_t> scattered = b.Build();
    std::vector<uint8_t> ordered(scattered.begin(), scattered.begin() + Q2HeaderSize);
    for (int i = 0; i < Q2LumpCount; i++) {
        int32_t offset = Q2LumpOffset(scattered, i), length = Q2LumpLength(scattered, i);
        Q2SetLump(ordered, i, int32_t(ordered.size()), length);
        ordered.insert(ordered.end(), scattered.begin() + offset, scattered.begin() + offset + length);
    }
    ASSERT_NE(Q2LumpOffset(scattered, Q2LumpPlanes), Q2LumpOffset(ordered, Q2LumpPlanes));
    std::string fromScattered = ConvertBsp(scattered.data(), scattered.size(), nullptr);
    std::string fromOrdered = ConvertBsp(ordered.data(), ordered.size(), nullptr);
    EXPECT_EQ(fromScattered, fromOrdered);
    EXPECT_NE(fromScattered.find("func_door_rotating"), std::string::npos);
}
