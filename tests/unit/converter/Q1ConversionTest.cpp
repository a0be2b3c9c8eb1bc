// Quake and Half-Life fixtures built with Q1Builder, converted and read back: the rebuilt
// brushes hold exactly the tree's solid (points tested against the written half-spaces), the
// compiler's pieces are merged back (a pool cut by a pillar into one brush), sides carry their
// faces' textures and axes, liquids and sky textures of their own contents, brush entities their
// keys and origin, illusionary faces their own entity, sealed solid stays whole, checkerboard
// floors cost work in proportion to their faces, and malformed trees give a clear error.
#include "tests/unit/converter/Q1Builder.h"

#include "converter/ConvertError.h"
#include "converter/TextureAlign.h"
#include "converter/Winmap.h"
#include "converter/q1/Q1Decompile.h"
#include "tests/unit/converter/MapParser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

const Vec3 outerMins(-272, -272, -16), outerMaxs(272, 272, 272);
const Vec3 innerMins(-256, -256, 0), innerMaxs(256, 256, 256);

// Faces on every plane of a convex region, each with the classic default axes of its plane.
void ClassicFaces(Q1Builder& b, const std::vector<Plane>& planes, const std::string& texture, bool lookingIn) {
    for (const Plane& p : planes) {
        Vec3 facing = p.normal * (lookingIn ? -1 : 1);
        TextureAxes axes = ClassicAxes(facing, ClassicAlignment(), QuakeBaseAxisMargin);
        std::vector<Plane> one{p};
        for (const Plane& q : planes) {
            if (&q != &p)
                one.push_back(q);
        }
        std::vector<bool> use(one.size(), true);
        b.Face(BrushFace(one, use, 0, 0), facing, b.TexInfo(texture, axes.s, 0, axes.t, 0));
    }
}

// A sealed room: solid outside the outer box and between the boxes, empty inside; the inner
// faces drawn looking in. inside gives the tree of the room's inside (an empty leaf by default).
Q1Builder Room(int32_t version, const std::function<int32_t(Q1Builder&)>& inside = nullptr) {
    Q1Builder b(version);
    b.entityText = version == 30 ? "{\n\"compiler\" \"test\"\n\"wad\" \"a.wad\"\n\"classname\" \"worldspawn\"\n}\n"
                                 : "{\n\"classname\" \"worldspawn\"\n\"wad\" \"a.wad\"\n}\n";
    std::vector<Plane> inner = BoxPlanes(innerMins, innerMaxs);
    ClassicFaces(b, inner, "wall", true);
    int32_t room = inside ? inside(b) : b.Leaf(Q1ContentsEmpty);
    int32_t solid = b.SolidLeaf();
    int32_t walls = b.Convex(inner, [&] { return solid; }, room);
    int32_t head = b.Convex(BoxPlanes(outerMins, outerMaxs), [&] { return solid; }, walls);
    b.Model(head, outerMins, outerMaxs);
    return b;
}

std::vector<ParsedEntity> Convert(const Q1Builder& b, std::string* text = nullptr, std::string* account = nullptr) {
    std::vector<uint8_t> bytes = b.Build();
    std::string out;
    try {
        out = ConvertBsp(bytes.data(), bytes.size(), account);
    } catch (const ConvertError& e) {
        ADD_FAILURE() << "conversion failed: " << e.Message();
        return {};
    }
    std::vector<ParsedEntity> entities;
    std::string error;
    EXPECT_TRUE(ParseMapText(out, entities, error)) << error << "\n" << out;
    if (text)
        *text = out;
    return entities;
}

bool InBrush(const ParsedBrush& brush, const Vec3& p) {
    for (const ParsedSide& s : brush.sides) {
        ParsedPlane plane = SidePlane(s);
        if (plane.normal[0] * p.x + plane.normal[1] * p.y + plane.normal[2] * p.z - plane.dist > 1e-6)
            return false;
    }
    return true;
}

const ParsedBrush* BrushAt(const ParsedEntity& e, const Vec3& p) {
    for (const ParsedBrush& b : e.brushes) {
        if (InBrush(b, p))
            return &b;
    }
    return nullptr;
}

// Points on a grid through the outer box: inside some written brush exactly where solid says.
void ExpectSolidWhere(const ParsedEntity& world, const std::function<bool(const Vec3&)>& solid) {
    size_t wrong = 0;
    for (double x = -270; x <= 270; x += 12.5) {
        for (double y = -270; y <= 270; y += 17.5) {
            for (double z = -14; z <= 270; z += 9.5) {
                Vec3 p(x, y, z);
                if ((BrushAt(world, p) != nullptr) != solid(p))
                    wrong++;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

bool InBox(const Vec3& p, const Vec3& lo, const Vec3& hi) {
    return p.x > lo.x && p.y > lo.y && p.z > lo.z && p.x < hi.x && p.y < hi.y && p.z < hi.z;
}

bool RoomWalls(const Vec3& p) {
    return InBox(p, outerMins, outerMaxs) && !InBox(p, innerMins, innerMaxs);
}

} // namespace

TEST(Q1Conversion, BoxRoomComesBackAsItsWallsWithTheirTextures) {
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        std::string text, account;
        std::vector<ParsedEntity> map = Convert(Room(version), &text, &account);
        ASSERT_EQ(map.size(), 1u);
        // Half-Life's keys come back in the mapper's order, without the compiler's own.
        if (version == 30)
            EXPECT_EQ(map[0].keys, (Keys{{"classname", "worldspawn"}, {"mapversion", "220"}, {"wad", "a.wad"}}));
        else
            EXPECT_EQ(map[0].keys, (Keys{{"classname", "worldspawn"}, {"wad", "a.wad"}}));
        ExpectSolidWhere(map[0], RoomWalls);
        EXPECT_EQ(map[0].brushes.size(), 6u) << text;
        // Every side looking into the room carries the wall texture; hidden ones the neutral one.
        for (const ParsedBrush& brush : map[0].brushes) {
            for (const ParsedSide& side : brush.sides) {
                // The sides looking towards the room's centre are its drawn walls.
                ParsedPlane p = SidePlane(side);
                bool drawn = p.normal[2] * 128 - p.dist > 0;
                if (drawn)
                    EXPECT_EQ(side.texture, "wall");
                else
                    EXPECT_EQ(side.texture, version == 30 ? "NULL" : "wall");
            }
        }
        EXPECT_NE(account.find(version == 30 ? "Half-Life" : "Quake"), std::string::npos) << account;
    }
}

TEST(Q1Conversion, PillarSplitsTheRoomButComesBackAsOneBrush) {
    const Vec3 lo(-32, -32, 0), hi(32, 32, 256);
    Q1Builder b = Room(29, [&](Q1Builder& q) {
        ClassicFaces(q, BoxPlanes(lo, hi), "pillar", false);
        return q.Convex(BoxPlanes(lo, hi), [&] { return q.Leaf(Q1ContentsEmpty); }, q.SolidLeaf());
    });
    std::vector<ParsedEntity> map = Convert(b);
    ASSERT_EQ(map.size(), 1u);
    ExpectSolidWhere(map[0], [&](const Vec3& p) { return RoomWalls(p) || InBox(p, lo, hi); });
    const ParsedBrush* pillar = BrushAt(map[0], Vec3(0, 0, 128));
    ASSERT_NE(pillar, nullptr);
    EXPECT_EQ(pillar->sides.size(), 6u);
    EXPECT_TRUE(InBrush(*pillar, Vec3(31, 31, 1)) && InBrush(*pillar, Vec3(-31, -31, 255)));
    for (const ParsedSide& s : pillar->sides)
        EXPECT_EQ(s.texture, "pillar");
}

TEST(Q1Conversion, SlantedWallKeepsItsExactTextureAxesInValve220) {
    // A slanted wall across one corner of the room, its texture laid along the slope.
    const double r = std::sqrt(0.5);
    const Plane slant{Vec3(r, r, 0), 256};
    const Vec3 s(-r, r, 0), t(0, 0, -1);
    Q1Builder b = Room(29, [&](Q1Builder& q) {
        std::vector<Plane> corner = BoxPlanes(innerMins, innerMaxs);
        corner.push_back(slant);
        std::vector<bool> use(corner.size(), true);
        Winding face = BrushFace(corner, use, corner.size() - 1, 0);
        q.Face(face, slant.normal * -1, q.TexInfo("slope", s * 2, 5, t, 7));
        return q.Node(slant.normal, slant.dist, q.SolidLeaf(), q.Leaf(Q1ContentsEmpty));
    });
    std::string text;
    std::vector<ParsedEntity> map = Convert(b, &text);
    ASSERT_EQ(map.size(), 1u);
    ExpectSolidWhere(map[0], [&](const Vec3& p) { return RoomWalls(p) || (InBox(p, outerMins, outerMaxs) && slant.Distance(p) > 0); });
    EXPECT_NE(text.find("\"mapversion\" \"220\""), std::string::npos);
    bool found = false;
    for (const ParsedBrush& brush : map[0].brushes) {
        for (const ParsedSide& side : brush.sides) {
            ParsedPlane p = SidePlane(side);
            if (std::fabs(p.normal[0] + r) > 1e-5 || std::fabs(p.normal[1] + r) > 1e-5)
                continue;
            ASSERT_EQ(side.texture, "slope");
            found = true;
            ASSERT_TRUE(side.valveAxes);
            ASSERT_GE(side.rest.size(), 3u);
            // Texel coordinates are Dot(p, axis) / scale + shift: the stored s axis is twice a unit one.
            EXPECT_NEAR(side.axes[0][0] / side.rest[1], -2 * r, 1e-5);
            EXPECT_NEAR(side.axes[0][1] / side.rest[1], 2 * r, 1e-5);
            EXPECT_NEAR(side.axes[0][3], 5, 1e-5);
            EXPECT_NEAR(side.axes[1][2] / side.rest[2], -1, 1e-5);
            EXPECT_NEAR(side.axes[1][3], 7, 1e-5);
        }
    }
    EXPECT_TRUE(found) << text;
}

TEST(Q1Conversion, WaterBecomesABrushOfItsOwnTexture) {
    const double level = 64;
    Q1Builder b = Room(29, [&](Q1Builder& q) {
        // The surface is drawn both ways, as compilers store liquid faces.
        Winding surface = BaseWinding(Plane{Vec3(0, 0, 1), level});
        for (const Plane& p : BoxPlanes(innerMins, innerMaxs))
            ClipWinding(surface, p, 1e-6);
        int32_t water = q.TexInfo("*water0", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
        q.Face(surface, Vec3(0, 0, 1), water);
        q.Face(surface, Vec3(0, 0, -1), water);
        return q.Node(Vec3(0, 0, 1), level, q.Leaf(Q1ContentsEmpty), q.Leaf(Q1ContentsWater));
    });
    std::vector<ParsedEntity> map = Convert(b);
    ASSERT_EQ(map.size(), 1u);
    ExpectSolidWhere(map[0], [&](const Vec3& p) {
        return RoomWalls(p) || (InBox(p, innerMins, innerMaxs) && p.z < level);
    });
    const ParsedBrush* water = BrushAt(map[0], Vec3(0, 0, 32));
    ASSERT_NE(water, nullptr);
    EXPECT_FALSE(InBrush(*water, Vec3(0, 0, 66)));
    for (const ParsedSide& s : water->sides)
        EXPECT_EQ(s.texture, "*water0");
}

namespace {

// The contents a compiler gives a brush whose first side carries this texture.
int32_t ContentsOfTexture(const std::string& name, bool halfLife) {
    std::string t;
    for (char c : name)
        t += char(std::tolower(static_cast<unsigned char>(c)));
    if (t.rfind("*lava", 0) == 0)
        return Q1ContentsLava;
    if (t.rfind("*slime", 0) == 0)
        return Q1ContentsSlime;
    if (t.rfind("*", 0) == 0 || (halfLife && t.rfind("!", 0) == 0))
        return Q1ContentsWater;
    if (t.rfind("sky", 0) == 0)
        return Q1ContentsSky;
    return Q1ContentsSolid;
}

int32_t TreeContents(const Q1File& b, const Vec3& p) {
    int32_t n = b.models[0].headNode[0];
    while (n >= 0) {
        const Q1Node& node = b.nodes[size_t(n)];
        const Q1Plane& plane = b.planes[size_t(node.plane)];
        n = node.children[plane.normal[0] * p.x + plane.normal[1] * p.y + plane.normal[2] * p.z >= plane.dist ? 0 : 1];
    }
    return b.leafs[size_t(-n - 1)].contents;
}

// A face filling the room's inside at height z, looking up or down.
void FloorFace(Q1Builder& b, double z, double facing, int32_t texInfo) {
    Winding w = BaseWinding(Plane{Vec3(0, 0, 1), z});
    for (const Plane& p : BoxPlanes(innerMins, innerMaxs))
        ClipWinding(w, p, 1e-6);
    b.Face(w, Vec3(0, 0, facing), texInfo);
}

} // namespace

// Sky and liquid come back as brushes of their own contents: every written brush a point of
// the grid lies in has, by its first side, the contents of the tree's leaf there, and every
// side of a liquid or sky brush carries a texture of its contents. Cases: lava resting on sky
// (the sky face drawn both ways on the lava's floor), and a sky whose texture the compiler lost.
TEST(Q1Conversion, SkyAndLiquidBrushesCarryTexturesOfTheirOwnContents) {
    struct Case {
        const char* name;
        bool lostSky;
    };
    for (const Case& c : {Case{"lava on sky", false}, Case{"sky texture lost", true}}) {
        for (int32_t version : {29, 30}) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            Q1Builder b = Room(version, [&](Q1Builder& q) {
                int32_t sky = q.TexInfo("sky1", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
                if (c.lostSky) {
                    q.textures[size_t(q.texInfos[size_t(sky)].texture)].missing = true;
                    q.texInfos[size_t(sky)].flags = 1;
                    // Sky above 192, drawn looking down into the room.
                    FloorFace(q, 192, -1, sky);
                    return q.Node(Vec3(0, 0, 1), 192, q.Leaf(Q1ContentsSky), q.Leaf(Q1ContentsEmpty));
                }
                int32_t lava = q.TexInfo("*lava1", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
                FloorFace(q, 64, 1, sky);
                FloorFace(q, 64, -1, sky);
                FloorFace(q, 128, 1, lava);
                FloorFace(q, 128, -1, lava);
                int32_t above = q.Node(Vec3(0, 0, 1), 128, q.Leaf(Q1ContentsEmpty), q.Leaf(Q1ContentsLava));
                return q.Node(Vec3(0, 0, 1), 64, above, q.Leaf(Q1ContentsSky));
            });
            std::string text;
            std::vector<ParsedEntity> map = Convert(b, &text);
            ASSERT_EQ(map.size(), 1u);
            size_t wrong = 0, volume = 0;
            for (double x = -250; x <= 250; x += 25.5) {
                for (double z = 5; z <= 250; z += 9.5) {
                    Vec3 p(x, 3, z);
                    int32_t expected = TreeContents(b, p);
                    bool found = false;
                    for (const ParsedBrush& brush : map[0].brushes) {
                        if (!InBrush(brush, p))
                            continue;
                        found = true;
                        wrong += ContentsOfTexture(brush.sides[0].texture, version == 30) != expected ? 1 : 0;
                    }
                    if (expected != Q1ContentsEmpty && expected != Q1ContentsSolid) {
                        volume++;
                        wrong += found ? 0 : 1;
                    }
                }
            }
            EXPECT_GT(volume, 0u);
            EXPECT_EQ(wrong, 0u) << text;
            for (const ParsedBrush& brush : map[0].brushes) {
                int32_t contents = ContentsOfTexture(brush.sides[0].texture, version == 30);
                if (contents == Q1ContentsSolid)
                    continue;
                for (const ParsedSide& side : brush.sides)
                    EXPECT_EQ(ContentsOfTexture(side.texture, version == 30), contents) << side.texture;
            }
            if (c.lostSky) {
                EXPECT_NE(text.find("sky_missing_texture_"), std::string::npos);
            }
        }
    }
}

namespace {

// The room with a door (model 1, a func_door at origin 0 0 32, stored around that origin with
// its texture shifted along; Half-Life's keys last to first, as its compilers write them).
Q1Builder RoomWithDoor(int32_t version) {
    Q1Builder b = Room(version);
    const Vec3 origin(0, 0, 32);
    const Vec3 lo(-16, -64, -32), hi(16, 64, 32);
    int32_t tex = b.TexInfo("door", Vec3(1, 0, 0), 3 + origin.x, Vec3(0, 0, -1), 4 - origin.z);
    b.ConvexFaces(BoxPlanes(lo, hi), tex, false);
    int32_t head = b.Convex(BoxPlanes(lo, hi), [&] { return b.Leaf(Q1ContentsEmpty); }, b.SolidLeaf());
    b.Model(head, lo, hi);
    b.entityText += version == 30 ? "{\n\"origin\" \"0 0 32\"\n\"model\" \"*1\"\n\"speed\" \"100\"\n\"classname\" \"func_door\"\n}\n"
                                  : "{\n\"classname\" \"func_door\"\n\"speed\" \"100\"\n\"model\" \"*1\"\n\"origin\" \"0 0 32\"\n}\n";
    return b;
}

} // namespace

TEST(Q1Conversion, DoorEntityKeepsItsKeysAndComesBackAtItsOrigin) {
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const Vec3 origin(0, 0, 32);
        std::vector<ParsedEntity> map = Convert(RoomWithDoor(version));
        ASSERT_EQ(map.size(), 2u);
        EXPECT_EQ(map[1].keys, (Keys{{"classname", "func_door"}, {"speed", "100"}, {"origin", "0 0 32"}}));
        // The door and the brush a compiler takes its origin from.
        ASSERT_EQ(map[1].brushes.size(), 2u);
        const ParsedBrush& door = map[1].brushes[0];
        EXPECT_TRUE(InBrush(door, Vec3(15, 63, 63)) && InBrush(door, Vec3(-15, -63, 1)));
        EXPECT_FALSE(InBrush(door, Vec3(0, 0, -1)) || InBrush(door, Vec3(0, 0, 65)));
        EXPECT_EQ(map[1].brushes[1].sides[0].texture, version == 30 ? "ORIGIN" : "origin");
        EXPECT_TRUE(InBrush(map[1].brushes[1], origin));
        for (const ParsedSide& s : door.sides) {
            ASSERT_EQ(s.texture, "door");
            if (version == 30) {
                ASSERT_TRUE(s.valveAxes);
                EXPECT_DOUBLE_EQ(s.axes[0][3], 3);
                EXPECT_DOUBLE_EQ(s.axes[1][3], 4);
            }
        }
    }
}

// A block alone in an unsealed world (as in a test level without a room), its leaf given by
// solid(): the tree is split at x = 0 first, as a compiler cuts along another face's plane.
Q1Builder LoneBlock(const Vec3& lo, const Vec3& hi, const std::function<void(Q1Builder&)>& faces) {
    Q1Builder b(29);
    b.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    faces(b);
    std::vector<Plane> box = BoxPlanes(lo, hi);
    int32_t front = b.Convex(box, [&] { return b.Leaf(Q1ContentsEmpty); }, b.SolidLeaf());
    int32_t back = b.Convex(box, [&] { return b.Leaf(Q1ContentsEmpty); }, b.SolidLeaf());
    b.Model(b.Node(Vec3(1, 0, 0), 0, front, back), lo, hi);
    return b;
}

TEST(Q1Conversion, BlockTheTreeCutInTwoComesBackAsOneBrush) {
    const Vec3 lo(-64, -32, 0), hi(64, 32, 48);
    std::vector<ParsedEntity> map =
        Convert(LoneBlock(lo, hi, [&](Q1Builder& b) { ClassicFaces(b, BoxPlanes(lo, hi), "block", false); }));
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map[0].brushes.size(), 1u);
    EXPECT_EQ(map[0].brushes[0].sides.size(), 6u);
    EXPECT_TRUE(InBrush(map[0].brushes[0], Vec3(-63, -31, 1)) && InBrush(map[0].brushes[0], Vec3(63, 31, 47)));
    EXPECT_FALSE(InBrush(map[0].brushes[0], Vec3(65, 0, 24)) || InBrush(map[0].brushes[0], Vec3(0, 0, 49)));
}

TEST(Q1Conversion, SideUnderTwoTexturesIsSplitBetweenThem) {
    // One leaf, its top drawn by two faces of different textures meeting at y = 8.
    const Vec3 lo(-64, -32, 0), hi(64, 32, 48);
    Q1Builder b = LoneBlock(Vec3(-64, -32, 0), Vec3(64, 32, 48), [&](Q1Builder& q) {
        std::vector<Plane> box = BoxPlanes(lo, hi);
        box.pop_back();
        ClassicFaces(q, box, "block", false);
        int32_t grass = q.TexInfo("grass", Vec3(1, 0, 0), 3, Vec3(0, -1, 0), 0);
        int32_t stone = q.TexInfo("stone", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 5);
        q.Face({Vec3(-64, -32, 48), Vec3(64, -32, 48), Vec3(64, 8, 48), Vec3(-64, 8, 48)}, Vec3(0, 0, 1), grass);
        q.Face({Vec3(-64, 8, 48), Vec3(64, 8, 48), Vec3(64, 32, 48), Vec3(-64, 32, 48)}, Vec3(0, 0, 1), stone);
    });
    std::vector<ParsedEntity> map = Convert(b);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].brushes.size(), 2u);
    for (const auto& [y, texture] : {std::pair<double, std::string>{-20, "grass"}, {20, "stone"}}) {
        const ParsedBrush* brush = BrushAt(map[0], Vec3(0, y, 47));
        ASSERT_NE(brush, nullptr);
        bool top = false;
        for (const ParsedSide& side : brush->sides) {
            ParsedPlane p = SidePlane(side);
            if (p.normal[2] > 0.999 && std::fabs(p.dist - 48) < 1e-6) {
                EXPECT_EQ(side.texture, texture);
                top = true;
            }
        }
        EXPECT_TRUE(top);
    }
}

// The s texture coordinate a written top side (looking up) gives the point: Valve 220 axes, or
// the classic projection onto the floor's base axes (x across, y down) turned by its rotation.
double TopTexelS(const ParsedSide& side, const Vec3& p) {
    if (side.valveAxes) {
        double scale = side.rest.size() > 1 && side.rest[1] != 0 ? side.rest[1] : 1;
        return (side.axes[0][0] * p.x + side.axes[0][1] * p.y + side.axes[0][2] * p.z) / scale + side.axes[0][3];
    }
    EXPECT_GE(side.rest.size(), 5u);
    if (side.rest.size() < 5)
        return 1e30;
    double turn = side.rest[2] * 3.14159265358979323846 / 180;
    return (p.x * std::cos(turn) + p.y * std::sin(turn)) / (side.rest[3] != 0 ? side.rest[3] : 1) + side.rest[0];
}

// The block cut in two at x = 0, each half's top drawn by a face of its own whose placement is
// the other's moved by a little: a compiler's rounding (a hair) leaves one brush, which keeps
// both faces' coordinates; a placement a mapper set apart keeps two brushes.
TEST(Q1Conversion, HalvesWhoseTopPlacementsDifferByAHairComeBackAsOneBrush) {
    struct Case {
        const char* what;
        Vec3 sAxis;
        float shift;
        size_t brushes;
    };
    const Case cases[] = {
        {"the same", Vec3(1, 0, 0), 0, 1},
        {"axis a hair apart", Vec3(1, 1e-7, 0), 0, 1},
        {"shift a thousandth apart", Vec3(1, 0, 0), 0.001f, 1},
        {"shift half a texel apart", Vec3(1, 0, 0), 0.5f, 2},
        {"axis turned", Vec3(1, 0.01, 0), 0, 2},
    };
    const Vec3 lo(-64, -32, 0), hi(64, 32, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Q1Builder b = LoneBlock(lo, hi, [&](Q1Builder& q) {
            std::vector<Plane> box = BoxPlanes(lo, hi);
            box.pop_back();
            ClassicFaces(q, box, "block", false);
            int32_t left = q.TexInfo("top", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
            int32_t right = q.TexInfo("top", c.sAxis, c.shift, Vec3(0, -1, 0), 0);
            q.Face({Vec3(-64, -32, 48), Vec3(0, -32, 48), Vec3(0, 32, 48), Vec3(-64, 32, 48)}, Vec3(0, 0, 1), left);
            q.Face({Vec3(0, -32, 48), Vec3(64, -32, 48), Vec3(64, 32, 48), Vec3(0, 32, 48)}, Vec3(0, 0, 1), right);
        });
        std::vector<ParsedEntity> map = Convert(b);
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map[0].brushes.size(), c.brushes);
        // Over each half's top, the written side places the texture as that half's face does.
        for (const auto& [x, right] : {std::pair<double, bool>{-32, false}, {32, true}}) {
            const ParsedBrush* brush = BrushAt(map[0], Vec3(x, 0, 47));
            ASSERT_NE(brush, nullptr);
            bool top = false;
            for (const ParsedSide& side : brush->sides) {
                ParsedPlane p = SidePlane(side);
                if (p.normal[2] < 0.999 || std::fabs(p.dist - 48) > 1e-6)
                    continue;
                top = true;
                EXPECT_EQ(side.texture, "top");
                Vec3 axis = right ? c.sAxis : Vec3(1, 0, 0);
                double shift = right ? c.shift : 0;
                for (const Vec3& corner : {Vec3(x - 32, -32, 48), Vec3(x + 32, 32, 48)})
                    EXPECT_NEAR(TopTexelS(side, corner), Dot(axis, corner) + shift, 0.05) << x;
            }
            EXPECT_TRUE(top) << x;
        }
    }
}

// Ground with a ledge: floor at z = 0 for x > 0, the ledge's top at z = 200 for x < 0 (its last
// 70 units under a texture of their own) and its face at x = 0 between them, solid below; the tree
// cuts the ledge at x = -70. The solid there comes back as walls behind the ledge's top and face,
// an L whose box reaches 70 units from every face; the wedge between the walls' outer corners
// lies within 64, so the two walls come back as one brush holding that wedge, not the box.
TEST(Q1Conversion, WallsBehindALedgeGrowIntoOneBrushAcrossTheirWedge) {
    const double ledge = 200, edge = -70;
    Q1Builder b(29);
    b.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    auto rect = [](double x0, double x1, double z0, double z1, double y) {
        // In the plane x = x0 = x1 or z = z0 = z1, across y from -y to y.
        if (x0 == x1)
            return Winding{Vec3(x0, -y, z0), Vec3(x0, y, z0), Vec3(x0, y, z1), Vec3(x0, -y, z1)};
        return Winding{Vec3(x0, -y, z0), Vec3(x1, -y, z0), Vec3(x1, y, z0), Vec3(x0, y, z0)};
    };
    const double y = 64;
    b.Face(rect(-256, edge, ledge, ledge, y), Vec3(0, 0, 1), b.TexInfo("ledge_far", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
    b.Face(rect(edge, 0, ledge, ledge, y), Vec3(0, 0, 1), b.TexInfo("ledge_edge", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
    b.Face(rect(0, 0, 0, ledge, y), Vec3(1, 0, 0), b.TexInfo("ledge_face", Vec3(0, 1, 0), 0, Vec3(0, 0, -1), 0));
    b.Face(rect(0, 256, 0, 0, y), Vec3(0, 0, 1), b.TexInfo("floor", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
    int32_t empty = b.Leaf(Q1ContentsEmpty);
    int32_t ground = b.Node(Vec3(0, 0, 1), 0, empty, b.SolidLeaf());
    int32_t ledgeCut = b.Node(Vec3(1, 0, 0), edge, b.SolidLeaf(), b.SolidLeaf());
    int32_t below = b.Node(Vec3(1, 0, 0), 0, ground, ledgeCut);
    b.Model(b.Node(Vec3(0, 0, 1), ledge, empty, below), Vec3(-256, -y, -256), Vec3(256, y, 256));
    std::string text;
    std::vector<ParsedEntity> map = Convert(b, &text);
    ASSERT_EQ(map.size(), 1u);
    // Under the ledge's edge, behind its face, and in the wedge: one brush.
    const ParsedBrush* corner = BrushAt(map[0], Vec3(-16, 0, ledge - 16));
    ASSERT_NE(corner, nullptr) << text;
    for (const Vec3& p : {Vec3(edge + 2, 0, ledge - 2), Vec3(-2, 0, 2), Vec3(-40, 0, 150)})
        EXPECT_TRUE(InBrush(*corner, p)) << p.x << " " << p.z << "\n" << text;
    // Not the box around the walls, nor the empty space.
    for (const Vec3& p : {Vec3(edge + 2, 0, 2), Vec3(-50, 0, 30), Vec3(10, 0, 10), Vec3(-100, 0, ledge + 10)})
        EXPECT_EQ(BrushAt(map[0], p), nullptr) << p.x << " " << p.z << "\n" << text;
}

TEST(Q1Conversion, StoredMapVersionNeverContradictsTheSyntaxWritten) {
    // A Valve 220 source of classic-fitting sides comes back classic, without the old key;
    // Half-Life's comes back with the key once.
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Q1Builder b = Room(version);
        b.entityText = "{\n\"mapversion\" \"220\"\n\"classname\" \"worldspawn\"\n}\n";
        std::vector<ParsedEntity> map = Convert(b);
        ASSERT_EQ(map.size(), 1u);
        Keys expected{{"classname", "worldspawn"}};
        if (version == 30)
            expected.emplace_back("mapversion", "220");
        EXPECT_EQ(map[0].keys, expected);
    }
}

TEST(Q1Conversion, LostTextureGetsAPlaceholderName) {
    Q1Builder b = Room(29);
    b.textures[0].missing = true;
    std::vector<ParsedEntity> map = Convert(b);
    ASSERT_EQ(map.size(), 1u);
    ASSERT_FALSE(map[0].brushes.empty());
    EXPECT_EQ(map[0].brushes[0].sides[0].texture, "missing_texture_0");
}

TEST(Q1Malformed, EachFileIsRejectedWithItsFirstProblem) {
    struct Case {
        const char* name;
        std::function<void(Q1Builder&)> spoilTables;
        std::function<void(std::vector<uint8_t>&)> spoilBytes;
        const char* message;
    };
    auto none = [](Q1Builder&) {};
    auto noBytes = [](std::vector<uint8_t>&) {};
    const Case cases[] = {
        {"child out of range", [](Q1Builder& b) { b.nodes[0].children[0] = 500; }, noBytes,
         "node 0 refers to nodes 500, but the file has 12 nodes"},
        {"leaf out of range", [](Q1Builder& b) { b.nodes[3].children[1] = -40; }, noBytes,
         "node 3 refers to leafs 39, but the file has 2 leafs"},
        {"cycle in the tree", [](Q1Builder& b) { b.nodes[2].children[1] = int32_t(b.nodes.size() - 1); }, noBytes,
         "the tree of model 0 reaches node 11 twice (a cycle or a shared branch)"},
        {"face edges overflowing", [](Q1Builder& b) { b.faces[1].firstEdge = INT_MAX - 1; }, noBytes,
         "face 1 refers to surface edges 2147483646 to 2147483649, but the file has 24 surface edges"},
        {"model faces overflowing", [](Q1Builder& b) { b.models[0].faceCount = INT_MAX; }, noBytes,
         "model 0 refers to faces 0 to 2147483646, but the file has 6 faces"},
        {"head node out of range", [](Q1Builder& b) { b.models[0].headNode[0] = 12; }, noBytes,
         "model 0 refers to nodes 12, but the file has 12 nodes"},
        {"texture info on no texture", [](Q1Builder& b) { b.texInfos[0].texture = 3; }, noBytes,
         "texture info 0 refers to texture 3, but the file has 1 textures"},
        {"unknown contents", [](Q1Builder& b) { b.leafs[1].contents = 5; }, noBytes, "leaf 1 has unknown contents (5)"},
        {"nodes longer than the file", none,
         [](std::vector<uint8_t>& f) { SetQ1Lump(f, Q1LumpNodes, Q1LumpOffset(f, Q1LumpNodes), INT_MAX); },
         "lump 5 (nodes) runs past the end of the file"},
        // The lumps lie out of number order: cutting the file short loses the entities first.
        {"file cut inside the nodes", none,
         [](std::vector<uint8_t>& f) { f.resize(size_t(Q1LumpOffset(f, Q1LumpNodes) + 10)); },
         "lump 0 (entities) runs past the end of the file"},
        {"partial node", none,
         [](std::vector<uint8_t>& f) { SetQ1Lump(f, Q1LumpNodes, Q1LumpOffset(f, Q1LumpNodes), 20); },
         "lump 5 (nodes) is 20 bytes long, not a whole number of 24-byte records"},
        {"texture count overflowing", none,
         [](std::vector<uint8_t>& f) {
             int32_t big = INT_MAX;
             std::memcpy(f.data() + Q1LumpOffset(f, Q1LumpTextures), &big, 4);
         },
         "lump 2 (textures) holds 2147483647 textures, more than its offsets fit"},
        {"header cut short", none, [](std::vector<uint8_t>& f) { f.resize(60); }, "the file ends inside its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Q1Builder b = Room(29);
        c.spoilTables(b);
        std::vector<uint8_t> bytes = b.Build();
        c.spoilBytes(bytes);
        try {
            ConvertBsp(bytes.data(), bytes.size(), nullptr);
            ADD_FAILURE() << "converted";
        } catch (const ConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// Two rooms far apart in one sealed world: the tree is solid everywhere else, the void between
// them included. What comes back is walls behind the rooms' faces, never the void between.
TEST(Q1Conversion, VoidBetweenRoomsIsLeftOutButEveryWallStays) {
    const Vec3 smallMins(704, -32, 0), smallMaxs(768, 32, 64);
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Q1Builder b(version);
        b.entityText = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"a.wad\"\n}\n";
        std::vector<Plane> big = BoxPlanes(innerMins, innerMaxs), small = BoxPlanes(smallMins, smallMaxs);
        ClassicFaces(b, big, "wall", true);
        ClassicFaces(b, small, "wall", true);
        int32_t solid = b.SolidLeaf();
        // Outside the big room, each branch holds a copy of the small room's tree.
        auto smallRoom = [&] { return b.Convex(small, [&] { return solid; }, b.Leaf(Q1ContentsEmpty)); };
        int32_t head = b.Convex(big, smallRoom, b.Leaf(Q1ContentsEmpty));
        b.Model(head, Vec3(-272, -272, -16), Vec3(784, 272, 272));
        std::string text;
        std::vector<ParsedEntity> map = Convert(b, &text);
        ASSERT_EQ(map.size(), 1u);
        const ParsedEntity& world = map[0];
        // Right behind every face, at its centre and near its corners, and out to the map's
        // bounds (16 units beyond the big room) behind its centre: solid.
        for (const auto* box : {&big, &small}) {
            for (const Plane& p : *box) {
                std::vector<Plane> one{p};
                for (const Plane& q : *box) {
                    if (&q != &p)
                        one.push_back(q);
                }
                std::vector<bool> use(one.size(), true);
                Winding face = BrushFace(one, use, 0, 0);
                Vec3 centre;
                for (const Vec3& c : face)
                    centre = centre + c * (1.0 / double(face.size()));
                std::vector<Vec3> spots{centre + p.normal * 15};
                for (const Vec3& c : face)
                    spots.push_back(c * 0.9 + centre * 0.1 + p.normal * 0.5);
                spots.push_back(centre + p.normal * 0.5);
                for (const Vec3& s : spots)
                    EXPECT_NE(BrushAt(world, s), nullptr) << s.x << " " << s.y << " " << s.z << "\n" << text;
            }
        }
        // Nothing in the rooms, nor in the void between them: far from any face, or level with
        // the small room's wall but well beside it.
        for (const Vec3& p : {Vec3(0, 0, 128), Vec3(736, 0, 32), Vec3(480, 0, 128), Vec3(480, 200, 32),
                              Vec3(690, 200, 32), Vec3(736, 200, 100), Vec3(736, 0, 64 + Q1VoidThickness + 8)}) {
            EXPECT_EQ(BrushAt(world, p), nullptr) << p.x << " " << p.y << " " << p.z << "\n" << text;
        }
    }
}

// Many faces on one plane above a tree whose every solid leaf touches it: a region looks only at
// the faces near it, so the work counted grows with the faces, not with faces times regions.
// Every face comes back under its own texture; a file needing more work than allowed is refused.
TEST(Q1Conversion, CheckerboardFloorCostsWorkInProportionToItsFaces) {
    struct Case {
        int32_t version;
        int grid, levels;
    };
    const Case cases[] = {{29, 16, 4}, {30, 16, 4}, {29, 48, 8}, {29, 96, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(c.grid) + " faces square, " +
                     std::to_string(c.levels) + " levels");
        std::string account;
        std::vector<ParsedEntity> map = Convert(Checkerboard(c.version, c.grid, c.levels), nullptr, &account);
        ASSERT_EQ(map.size(), 1u);
        size_t at = account.find("rebuild work: ");
        ASSERT_NE(at, std::string::npos) << account;
        double work = std::atof(account.c_str() + at + 14);
        double faces = double(c.grid) * c.grid;
        EXPECT_GT(work, faces);
        EXPECT_LT(work, 2000 * faces) << account;
        if (c.grid > 16)
            continue;
        // Just below each face's centre: a brush whose top side carries that face's texture.
        for (int i = 0; i < c.grid; i++) {
            for (int j = 0; j < c.grid; j++) {
                Vec3 p(-c.grid * 8 + i * 16 + 8, -c.grid * 8 + j * 16 + 8, -0.5);
                const ParsedBrush* brush = BrushAt(map[0], p);
                ASSERT_NE(brush, nullptr);
                std::string top;
                for (const ParsedSide& side : brush->sides) {
                    ParsedPlane plane = SidePlane(side);
                    if (plane.normal[2] > 0.999 && std::fabs(plane.dist) < 0.01)
                        top = side.texture;
                }
                EXPECT_EQ(top, (i + j) % 2 ? "floor_b" : "floor_a") << i << " " << j;
            }
        }
    }
    std::vector<uint8_t> bytes = Checkerboard(29, 48, 8).Build();
    Q1File bsp = ReadQ1Bsp(bytes.data(), bytes.size());
    DecompileReport report;
    try {
        DecompileQ1(bsp, report, "map", 1e5);
        ADD_FAILURE() << "converted beyond its work limit";
    } catch (const ConvertError& e) {
        EXPECT_EQ(e.Message(), "rebuilding its brushes takes more work than this converter allows (over 100000 steps)");
    }
}

// The work a conversion counts (on however many threads) is exactly the limit it needs: at that
// limit the map converts, one step below it the map is refused.
namespace {

// The work the account gives for rebuilding the file.
double RebuildWork(const Q1File& bsp) {
    DecompileReport report;
    DecompileQ1(bsp, report, "map", Q1MaxRebuildWork);
    for (const std::string& note : report.notes) {
        if (note.rfind("rebuild work: ", 0) == 0)
            return std::atof(note.c_str() + 14);
    }
    ADD_FAILURE() << "no rebuild work in the account";
    return -1;
}

} // namespace

// A brush entity's work counts with the world's (the room with a door takes more than the room
// alone), however they were rebuilt.
TEST(Q1Conversion, ConvertsAtTheWorkItCountsAndIsRefusedOneStepBelow) {
    struct Fixture {
        const char* name;
        Q1Builder builder;
        double least;   // the work it takes at least
    };
    std::vector<uint8_t> roomBytes = Room(29).Build();
    const double roomWork = RebuildWork(ReadQ1Bsp(roomBytes.data(), roomBytes.size()));
    for (const Fixture& f : {Fixture{"checkerboard floor", Checkerboard(29, 48, 8), 1e4},
                             Fixture{"room with a door", RoomWithDoor(29), roomWork}}) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> bytes = f.builder.Build();
        Q1File bsp = ReadQ1Bsp(bytes.data(), bytes.size());
        double work = RebuildWork(bsp);
        ASSERT_GT(work, f.least);
        struct Case {
            double limit;
            bool refused;
        };
        for (const Case& c : {Case{work, false}, Case{work - 1, true}}) {
            SCOPED_TRACE("limit " + std::to_string(static_cast<long long>(c.limit)));
            DecompileReport report;
            try {
                DecompileQ1(bsp, report, "map", c.limit);
                EXPECT_FALSE(c.refused) << "converted beyond its work limit";
            } catch (const ConvertError& e) {
                EXPECT_TRUE(c.refused) << e.Message();
            }
        }
    }
}

// Floors side by side, their faces in one plane and their cells cut by the same planes across x,
// as the rooms of a large map lie at one height: the brushes on a plane that lie far from a brush
// cost it little, so the work counted grows with the floors, not with their square, and a large
// map is not refused for its size alone.
TEST(Q1Conversion, FloorsSideBySideCostWorkInProportionToTheirCount) {
    auto workOf = [](int copies) {
        std::vector<uint8_t> bytes = Checkerboard(29, 16, 4, copies).Build();
        return RebuildWork(ReadQ1Bsp(bytes.data(), bytes.size()));
    };
    double few = workOf(8), many = workOf(64);
    ASSERT_GT(few, 0);
    EXPECT_LT(many / few, 8 * 1.4) << few << " steps for 8 floors, " << many << " for 64";
}

// Illusionary detail merged into the world: a box of drawn faces floating in the room with empty
// space on both sides of every face comes back as a brush entity of its own holding that box,
// each side under its face's texture; a lone face (nothing it could close) is left out.
TEST(Q1Conversion, FacesWithEmptyOnBothSidesComeBackAsAnIllusionaryBrush) {
    const Vec3 boxMins(-32, -48, 32), boxMaxs(32, 48, 96);
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Q1Builder b = Room(version, [&](Q1Builder& q) {
            std::vector<Plane> box = BoxPlanes(boxMins, boxMaxs);
            ClassicFaces(q, box, "fence", false);
            // The top carries another texture.
            for (size_t i = 0; i < q.faces.size(); i++) {
                const Q1Plane& plane = q.planes[size_t(q.faces[i].plane)];
                if (plane.normal[2] > 0.5 && plane.dist > 90)
                    q.faces[i].texInfo = q.TexInfo("vines", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
            }
            // A lone face far from the box.
            Winding lone{Vec3(100, 100, 100), Vec3(100, 150, 100), Vec3(150, 150, 100), Vec3(150, 100, 100)};
            q.Face(lone, Vec3(0, 0, 1), q.TexInfo("fence", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
            return q.Leaf(Q1ContentsEmpty);
        });
        std::string text, account;
        std::vector<ParsedEntity> map = Convert(b, &text, &account);
        ASSERT_EQ(map.size(), 2u) << text;
        ExpectSolidWhere(map[0], RoomWalls);
        const std::string* classname = map[1].Find("classname");
        ASSERT_NE(classname, nullptr);
        EXPECT_EQ(*classname, version == 30 ? "func_illusionary" : "func_detail_illusionary");
        ASSERT_EQ(map[1].brushes.size(), 1u);
        const ParsedBrush& brush = map[1].brushes[0];
        EXPECT_EQ(brush.sides.size(), 6u);
        for (const ParsedSide& side : brush.sides) {
            ParsedPlane plane = SidePlane(side);
            EXPECT_EQ(side.texture, plane.normal[2] > 0.5 ? "vines" : "fence");
        }
        for (double x = -60.5; x <= 60; x += 7) {
            for (double z = 10.5; z <= 120; z += 7) {
                Vec3 p(x, 5, z);
                EXPECT_EQ(InBrush(brush, p), InBox(p, boxMins, boxMaxs)) << p.x << " " << p.z;
            }
        }
        EXPECT_NE(account.find("1 groups that close no convex brush left out"), std::string::npos) << account;
    }
}

// Illusionary detail that is not convex: an L of drawn faces (a slab along y, an arm standing
// on its -y end) floating in the room. Closed, it comes back as one entity whose convex brushes
// hold exactly the L, its outer sides under their faces' textures; with its top face missing it
// closes nothing and is left out.
TEST(Q1Conversion, ConcaveIllusionaryShellComesBackAsConvexBrushesOfOneEntity) {
    auto inL = [](const Vec3& p) {
        return InBox(p, Vec3(-32, -48, 32), Vec3(32, 48, 64)) || InBox(p, Vec3(-32, -48, 64), Vec3(32, -16, 96));
    };
    // A rectangle on the plane where coordinate k is at, spanning a and b on the other two.
    auto rect = [](int k, double at, double a0, double a1, double b0, double b1) {
        int i = (k + 1) % 3, j = (k + 2) % 3;
        Winding w;
        for (const auto& [a, b] : {std::pair<double, double>{a0, b0}, {a1, b0}, {a1, b1}, {a0, b1}}) {
            Vec3 p;
            p[k] = at;
            p[i] = a;
            p[j] = b;
            w.push_back(p);
        }
        return w;
    };
    for (bool closed : {true, false}) {
        for (int32_t version : {29, 30}) {
            SCOPED_TRACE(std::string(closed ? "closed" : "without its top") + ", version " + std::to_string(version));
            Q1Builder b = Room(version, [&](Q1Builder& q) {
                int32_t fence = q.TexInfo("fence", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
                int32_t vines = q.TexInfo("vines", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
                // (k, at, facing sign, y or z spans) per face; x = +-32 closes both ends.
                for (double x : {-32.0, 32.0}) {
                    Vec3 facing(x > 0 ? 1 : -1, 0, 0);
                    q.Face(rect(0, x, -48, 48, 32, 64), facing, fence);
                    q.Face(rect(0, x, -48, -16, 64, 96), facing, fence);
                }
                q.Face(rect(2, 32, -32, 32, -48, 48), Vec3(0, 0, -1), fence);
                q.Face(rect(2, 64, -32, 32, -16, 48), Vec3(0, 0, 1), fence);
                if (closed)
                    q.Face(rect(2, 96, -32, 32, -48, -16), Vec3(0, 0, 1), vines);
                q.Face(rect(1, 48, 32, 64, -32, 32), Vec3(0, 1, 0), fence);
                q.Face(rect(1, -16, 64, 96, -32, 32), Vec3(0, 1, 0), fence);
                q.Face(rect(1, -48, 32, 96, -32, 32), Vec3(0, -1, 0), fence);
                return q.Leaf(Q1ContentsEmpty);
            });
            std::string text, account;
            std::vector<ParsedEntity> map = Convert(b, &text, &account);
            ExpectSolidWhere(map[0], RoomWalls);
            if (!closed) {
                EXPECT_EQ(map.size(), 1u) << text;
                EXPECT_NE(account.find("1 groups that close no convex brush left out"), std::string::npos) << account;
                continue;
            }
            ASSERT_EQ(map.size(), 2u) << text;
            const std::string* classname = map[1].Find("classname");
            ASSERT_NE(classname, nullptr);
            EXPECT_EQ(*classname, version == 30 ? "func_illusionary" : "func_detail_illusionary");
            EXPECT_EQ(map[1].brushes.size(), 2u);
            for (double x = -40.5; x <= 40; x += 9) {
                for (double y = -60.5; y <= 60; y += 7) {
                    for (double z = 20.5; z <= 110; z += 7) {
                        Vec3 p(x, y, z);
                        EXPECT_EQ(BrushAt(map[1], p) != nullptr, inL(p)) << x << " " << y << " " << z;
                    }
                }
            }
            // Just inside each face, the brush there has a side on the face's plane with its texture.
            struct Probe {
                Vec3 at, normal;
                const char* texture;
            };
            const Probe probes[] = {{Vec3(0, -32, 95.5), Vec3(0, 0, 1), "vines"},
                                    {Vec3(0, 16, 63.5), Vec3(0, 0, 1), "fence"},
                                    {Vec3(0, -16.5, 80), Vec3(0, 1, 0), "fence"},
                                    {Vec3(31.5, 0, 48), Vec3(1, 0, 0), "fence"},
                                    {Vec3(0, -47.5, 80), Vec3(0, -1, 0), "fence"}};
            for (const Probe& probe : probes) {
                const ParsedBrush* brush = BrushAt(map[1], probe.at);
                ASSERT_NE(brush, nullptr) << probe.texture;
                std::string found;
                for (const ParsedSide& side : brush->sides) {
                    ParsedPlane plane = SidePlane(side);
                    Vec3 n(plane.normal[0], plane.normal[1], plane.normal[2]);
                    double d = Dot(n, probe.at) - plane.dist;
                    if (Dot(n, probe.normal) > 0.999 && d > -1 && d < 0)
                        found = side.texture;
                }
                EXPECT_EQ(found, probe.texture) << probe.at.x << " " << probe.at.y << " " << probe.at.z;
            }
        }
    }
}

// World terrain inside detail terrain: a drawn face with solid on both sides (and the room's
// walls drawn on through the detail). The detail's solid reaches the outside only through drawn
// faces, so it is kept whole rather than cut back to a wall under its top, which would leave a
// sealed hollow between that wall and the buried face.
TEST(Q1Conversion, SolidSealedOffByDrawnFacesIsKeptWhole) {
    const double buried = 32, top = 200;
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Q1Builder b = Room(version, [&](Q1Builder& q) {
            FloorFace(q, buried, 1, q.TexInfo("terrain", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
            FloorFace(q, top, 1, q.TexInfo("detail", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
            int32_t below = q.Node(Vec3(0, 0, 1), buried, q.SolidLeaf(), q.SolidLeaf());
            return q.Node(Vec3(0, 0, 1), top, q.Leaf(Q1ContentsEmpty), below);
        });
        std::string text, account;
        std::vector<ParsedEntity> map = Convert(b, &text, &account);
        ASSERT_EQ(map.size(), 1u);
        ExpectSolidWhere(map[0], [&](const Vec3& p) {
            return RoomWalls(p) || (InBox(p, innerMins, innerMaxs) && p.z < top);
        });
        EXPECT_NE(account.find("kept whole where it would have been cut back: 1 regions"), std::string::npos)
            << account;
    }
}

// A pillar through a pool: the tree cuts the water into four cells around the pillar, whose
// union is not convex. The water comes back as the one brush the mapper drew, running through
// the pillar (written whole: the compiler lets solid win), and every point of the room has the
// tree's contents when solid wins over water.
TEST(Q1Conversion, LiquidCutByASolidComesBackAsOneBrush) {
    const double level = 64;
    const Vec3 pillarMins(-32, -32, 0), pillarMaxs(32, 32, 256);
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Q1Builder b = Room(version, [&](Q1Builder& q) {
            std::vector<Plane> pillar = BoxPlanes(pillarMins, pillarMaxs);
            // Its four sides: its ends stand on the floor and against the ceiling.
            size_t first = q.faces.size();
            ClassicFaces(q, pillar, "stone", false);
            for (size_t i = q.faces.size(); i-- > first;) {
                if (std::fabs(q.planes[size_t(q.faces[i].plane)].normal[2]) > 0.5)
                    q.faces.erase(q.faces.begin() + long(i));
            }
            int32_t water = q.TexInfo("*water0", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
            FloorFace(q, level, 1, water);
            FloorFace(q, level, -1, water);
            return q.Convex(pillar, [&] { return q.Node(Vec3(0, 0, 1), level, q.Leaf(Q1ContentsEmpty), q.Leaf(Q1ContentsWater)); },
                            q.SolidLeaf());
        });
        std::string text;
        std::vector<ParsedEntity> map = Convert(b, &text);
        ASSERT_EQ(map.size(), 1u);
        size_t waterBrushes = 0;
        for (const ParsedBrush& brush : map[0].brushes)
            waterBrushes += ContentsOfTexture(brush.sides[0].texture, version == 30) == Q1ContentsWater ? 1 : 0;
        EXPECT_EQ(waterBrushes, 1u) << text;
        size_t wrong = 0;
        for (double x = -270; x <= 270; x += 12.5) {
            for (double y = -270; y <= 270; y += 17.5) {
                for (double z = -14; z <= 270; z += 9.5) {
                    Vec3 p(x, y, z);
                    int32_t written = Q1ContentsEmpty;
                    for (const ParsedBrush& brush : map[0].brushes) {
                        if (!InBrush(brush, p))
                            continue;
                        int32_t c = ContentsOfTexture(brush.sides[0].texture, version == 30);
                        if (written != Q1ContentsSolid)
                            written = c;
                    }
                    int32_t expected = TreeContents(b, p);
                    if (!InBox(p, outerMins, outerMaxs))
                        expected = Q1ContentsEmpty;
                    wrong += written != expected ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << text;
    }
}

// A sky against the void: its top side has no face looking out of it, only the sky face drawn
// on it looking in. That side keeps the face's own projection, as the side facing the room
// keeps the one of the face looking down into it.
TEST(Q1Conversion, SkySideAgainstTheVoidKeepsTheProjectionOfTheFaceDrawnOnIt) {
    Q1Builder b = Room(30, [&](Q1Builder& q) {
        // The ceiling face goes: the sky's own face is drawn there instead.
        for (size_t i = q.faces.size(); i-- > 0;) {
            const Q1Plane& plane = q.planes[size_t(q.faces[i].plane)];
            if (plane.normal[2] > 0.5 && plane.dist > 250)
                q.faces.erase(q.faces.begin() + long(i));
        }
        FloorFace(q, 192, -1, q.TexInfo("sky", Vec3(1, 0, 0), 3, Vec3(0, -1, 0), 4));
        FloorFace(q, 256, -1, q.TexInfo("sky", Vec3(0, 1, 0), 11, Vec3(1, 0, 0), 13));
        return q.Node(Vec3(0, 0, 1), 192, q.Leaf(Q1ContentsSky), q.Leaf(Q1ContentsEmpty));
    });
    std::string text;
    std::vector<ParsedEntity> map = Convert(b, &text);
    ASSERT_EQ(map.size(), 1u);
    const ParsedBrush* sky = BrushAt(map[0], Vec3(0, 0, 224));
    ASSERT_NE(sky, nullptr);
    bool top = false, bottom = false;
    for (const ParsedSide& side : sky->sides) {
        ParsedPlane p = SidePlane(side);
        EXPECT_EQ(side.texture, "sky");
        ASSERT_TRUE(side.valveAxes);
        if (p.normal[2] > 0.999) {
            top = true;
            EXPECT_NEAR(side.axes[0][1], 1, 1e-5);
            EXPECT_NEAR(side.axes[0][3], 11, 1e-5);
            EXPECT_NEAR(side.axes[1][0], 1, 1e-5);
            EXPECT_NEAR(side.axes[1][3], 13, 1e-5);
        } else if (p.normal[2] < -0.999) {
            bottom = true;
            EXPECT_NEAR(side.axes[0][0], 1, 1e-5);
            EXPECT_NEAR(side.axes[0][3], 3, 1e-5);
            EXPECT_NEAR(side.axes[1][3], 4, 1e-5);
        }
    }
    EXPECT_TRUE(top && bottom) << text;
}

// A brush entity made only of a liquid texture, which its compiler made solid: its faces are
// the walls of its solid leaf like any other face, not a liquid's seen from inside (the model
// has no water), so every side carries the face's texture and axes, not the map's most common.
TEST(Q1Conversion, EntityOfLiquidTexturesKeepsItsFaces) {
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Q1Builder b = Room(version);
        const Vec3 lo(-16, -64, 0), hi(16, 64, 64);
        int32_t tex = b.TexInfo("*glow", Vec3(1, 0, 0), 5, Vec3(0, 0, -1), 6);
        b.ConvexFaces(BoxPlanes(lo, hi), tex, false);
        int32_t head = b.Convex(BoxPlanes(lo, hi), [&] { return b.Leaf(Q1ContentsEmpty); }, b.SolidLeaf());
        b.Model(head, lo, hi);
        b.entityText += "{\n\"classname\" \"func_wall\"\n\"model\" \"*1\"\n}\n";
        std::string text;
        std::vector<ParsedEntity> map = Convert(b, &text);
        ASSERT_EQ(map.size(), 2u);
        ASSERT_EQ(map[1].brushes.size(), 1u) << text;
        for (const ParsedSide& s : map[1].brushes[0].sides) {
            EXPECT_EQ(s.texture, "*glow");
            if (version == 30) {
                ASSERT_TRUE(s.valveAxes);
                EXPECT_DOUBLE_EQ(s.axes[0][3], 5);
                EXPECT_DOUBLE_EQ(s.axes[1][3], 6);
            }
        }
    }
}

// Near-twin planes: the tree splits a floor on a plane a hundredth below the plane its face lies
// on (another brush's side, its normal 1e-5 off). The floor's top side moves onto the face's
// plane and carries the face, instead of an untextured side hiding it.
TEST(Q1Conversion, SideAHairFromItsFaceMovesOntoTheFacesPlane) {
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Q1Builder b = Room(version, [&](Q1Builder& q) {
            FloorFace(q, 8, 1, q.TexInfo("moss", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
            return q.Node(Vec3(1e-5, 0, 1), 7.99, q.Leaf(Q1ContentsEmpty), q.SolidLeaf());
        });
        std::string text, account;
        std::vector<ParsedEntity> map = Convert(b, &text, &account);
        ASSERT_EQ(map.size(), 1u);
        ExpectSolidWhere(map[0], [&](const Vec3& p) { return RoomWalls(p) || (InBox(p, innerMins, innerMaxs) && p.z < 8); });
        const ParsedBrush* floor = BrushAt(map[0], Vec3(0, 0, 4));
        ASSERT_NE(floor, nullptr);
        bool top = false;
        for (const ParsedSide& side : floor->sides) {
            ParsedPlane p = SidePlane(side);
            if (p.normal[2] > 0.999 && std::fabs(p.dist - 8) < 0.02) {
                top = true;
                EXPECT_EQ(side.texture, "moss");
            }
        }
        EXPECT_TRUE(top) << text;
        EXPECT_NE(account.find("sides moved onto a face's plane a hair away"), std::string::npos) << account;
    }
}

// A wall whose normal, (-1, 2, 2) / 3, fits two base axes equally well: written with points off
// the grid, a compiler reading the normal back from them may take the other axis. Such a side
// comes back with whole-number points or in Valve 220.
TEST(Q1Conversion, SideBetweenTwoBaseAxesKeepsItsProjection) {
    const Plane slant{Vec3(-1, 2, 2) * (1.0 / 3), 301};
    Q1Builder b = Room(29, [&](Q1Builder& q) {
        std::vector<Plane> corner = BoxPlanes(innerMins, innerMaxs);
        corner.push_back(slant);
        std::vector<bool> use(corner.size(), true);
        Winding face = BrushFace(corner, use, corner.size() - 1, 0);
        Vec3 facing = slant.normal * -1;
        TextureAxes axes = ClassicAxes(facing, ClassicAlignment(), QuakeBaseAxisMargin);
        q.Face(face, facing, q.TexInfo("slope", axes.s, 0, axes.t, 0));
        return q.Node(slant.normal, slant.dist, q.SolidLeaf(), q.Leaf(Q1ContentsEmpty));
    });
    std::string text;
    std::vector<ParsedEntity> map = Convert(b, &text);
    ASSERT_EQ(map.size(), 1u);
    bool valve = text.find("\"mapversion\" \"220\"") != std::string::npos;
    bool found = false;
    for (const ParsedBrush& brush : map[0].brushes) {
        for (const ParsedSide& side : brush.sides) {
            if (side.texture != "slope")
                continue;
            found = true;
            bool whole = true;
            for (const ParsedPoint& p : side.points) {
                for (double c : p.v)
                    whole = whole && c == std::round(c);
            }
            EXPECT_TRUE(whole || valve) << text;
        }
    }
    EXPECT_TRUE(found) << text;
}

namespace {

// A box room drawn looking in, its texture laid by the classic default axes of each wall; returns
// the tree of the box (solid outside, empty inside).
int32_t BoxRoom(Q1Builder& b, const Vec3& lo, const Vec3& hi, const std::string& texture) {
    std::vector<Plane> planes = BoxPlanes(lo, hi);
    ClassicFaces(b, planes, texture, true);
    int32_t solid = b.SolidLeaf();
    return b.Convex(planes, [&] { return solid; }, b.Leaf(Q1ContentsEmpty));
}

} // namespace

// Solid under a ledge (its top at z = 200, the last 150 units under a texture of their own, its
// face at x = 0, both 16 units deep in y): the walls behind the top and behind the face form an L
// whose box reaches 150 units from both. Beside it, across the tree's cut at y = 32 and a wall,
// lies a room. Behind a thin wall, the room's face lies within 64 units of every point the box
// adds, and the two walls come back as one brush filling it; behind a thick one nothing drawn is
// near the corner the box adds, and that corner stays void.
TEST(Q1Conversion, SolidUnderALedgeGrowsWhereARoomAcrossAThinWallHoldsItNearTheMap) {
    struct Case {
        double wall;
        bool grows;
    };
    const double ledge = 200, edge = -150, halfDepth = 8, cut = 32;
    for (const Case& c : {Case{16, true}, Case{96, false}}) {
        SCOPED_TRACE("wall " + std::to_string(int(c.wall)));
        Q1Builder b(29);
        b.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
        auto rect = [&](double x0, double x1, double z0, double z1) {
            // In the plane x = x0 = x1 or z = z0 = z1, across y from -halfDepth to halfDepth.
            double y = halfDepth;
            if (x0 == x1)
                return Winding{Vec3(x0, -y, z0), Vec3(x0, y, z0), Vec3(x0, y, z1), Vec3(x0, -y, z1)};
            return Winding{Vec3(x0, -y, z0), Vec3(x1, -y, z0), Vec3(x1, y, z0), Vec3(x0, y, z0)};
        };
        b.Face(rect(-256, edge, ledge, ledge), Vec3(0, 0, 1), b.TexInfo("ledge_far", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
        b.Face(rect(edge, 0, ledge, ledge), Vec3(0, 0, 1), b.TexInfo("ledge_edge", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
        b.Face(rect(0, 0, 0, ledge), Vec3(1, 0, 0), b.TexInfo("ledge_face", Vec3(0, 1, 0), 0, Vec3(0, 0, -1), 0));
        b.Face(rect(0, 256, 0, 0), Vec3(0, 0, 1), b.TexInfo("floor", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0));
        const Vec3 roomMins(-200, cut + c.wall, 0), roomMaxs(0, cut + c.wall + 128, ledge);
        int32_t room = BoxRoom(b, roomMins, roomMaxs, "room");
        int32_t empty = b.Leaf(Q1ContentsEmpty);
        int32_t ground = b.Node(Vec3(0, 0, 1), 0, empty, b.SolidLeaf());
        int32_t ledgeCut = b.Node(Vec3(1, 0, 0), edge, b.SolidLeaf(), b.SolidLeaf());
        int32_t below = b.Node(Vec3(1, 0, 0), 0, ground, ledgeCut);
        int32_t beside = b.Node(Vec3(0, 0, 1), ledge, empty, below);
        b.Model(b.Node(Vec3(0, 1, 0), cut, room, beside), Vec3(-256, -256, -256), Vec3(256, 256, 256));
        std::string text;
        std::vector<ParsedEntity> map = Convert(b, &text);
        ASSERT_EQ(map.size(), 1u);
        // Under the ledge's top near its edge and right behind its face: solid either way.
        const ParsedBrush* top = BrushAt(map[0], Vec3(edge + 10, 0, ledge - 4));
        const ParsedBrush* face = BrushAt(map[0], Vec3(-4, 0, 4));
        ASSERT_NE(top, nullptr) << text;
        ASSERT_NE(face, nullptr) << text;
        // The corner the box adds, 120 units from the face and 160 below the top.
        const Vec3 corner(-120, 0, 40);
        if (c.grows) {
            EXPECT_EQ(top, face) << text;
            EXPECT_TRUE(InBrush(*top, corner)) << text;
        } else {
            EXPECT_NE(top, face) << text;
            EXPECT_EQ(BrushAt(map[0], corner), nullptr) << text;
        }
        // Never where the tree is empty: above the ledge, in front of its face, in the room.
        for (const Vec3& p : {Vec3(-100, 0, ledge + 4), Vec3(4, 0, 100), Vec3(-100, cut + c.wall + 4, 100)})
            EXPECT_EQ(BrushAt(map[0], p), nullptr) << p.x << " " << p.y << " " << p.z << "\n" << text;
    }
}

namespace {

// How many of the entity's brushes hold the point.
size_t BrushesAt(const ParsedEntity& e, const Vec3& p) {
    size_t count = 0;
    for (const ParsedBrush& b : e.brushes)
        count += InBrush(b, p) ? 1 : 0;
    return count;
}

// The texture of the brush's side in the plane z = height looking up, or "" when it has none.
std::string TopTexture(const ParsedBrush& brush, double height) {
    for (const ParsedSide& side : brush.sides) {
        ParsedPlane p = SidePlane(side);
        if (p.normal[2] > 0.999 && std::fabs(p.dist - height) < 1e-6)
            return side.texture;
    }
    return "";
}

// A block (x from -96 to 0, z from -200 to 0; every face across y from -64 to 64, laid by the
// classic default axes) with a post standing on it from x = -64 to postRight, up to the model's
// top. The tree cuts the block's top 32 units at x = -64 and -32 into a left, a middle and a right
// cell, and the rest at x = -48 into two halves, which merge into one. The middle cell, under the
// post and with no drawn side, is left out; the left and right cells lie in one cell of the
// tree's top levels. The left cell's top carries leftTop, the right one's (where the post leaves
// it open) rightTop; the other faces are "wall", the post's "post".
Q1Builder BlockUnderAPost(int32_t version, double postRight, const std::string& leftTop, const std::string& rightTop) {
    Q1Builder b(version);
    b.entityText = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"a.wad\"\n}\n";
    const double y = 64;
    auto face = [&](double x0, double x1, double z0, double z1, const Vec3& facing, const std::string& texture) {
        // In the plane x = x0 = x1 or z = z0 = z1.
        Winding w = x0 == x1 ? Winding{Vec3(x0, -y, z0), Vec3(x0, y, z0), Vec3(x0, y, z1), Vec3(x0, -y, z1)}
                             : Winding{Vec3(x0, -y, z0), Vec3(x1, -y, z0), Vec3(x1, y, z0), Vec3(x0, y, z0)};
        TextureAxes axes = ClassicAxes(facing, ClassicAlignment(), QuakeBaseAxisMargin);
        b.Face(w, facing, b.TexInfo(texture, axes.s, 0, axes.t, 0));
    };
    face(-96, -96, -200, 0, Vec3(-1, 0, 0), "wall");
    face(0, 0, -200, 0, Vec3(1, 0, 0), "wall");
    face(-96, 0, -200, -200, Vec3(0, 0, -1), "wall");
    face(-96, -64, 0, 0, Vec3(0, 0, 1), leftTop);
    if (postRight < 0)
        face(postRight, 0, 0, 0, Vec3(0, 0, 1), rightTop);
    face(-64, -64, 0, 256, Vec3(-1, 0, 0), "post");
    face(postRight, postRight, 0, 256, Vec3(1, 0, 0), "post");
    auto empty = [&] { return b.Leaf(Q1ContentsEmpty); };
    int32_t solid = b.SolidLeaf();
    auto across = [&](double x, int32_t front, int32_t back) { return b.Node(Vec3(1, 0, 0), x, front, back); };
    int32_t top = across(-96, across(-64, across(-32, solid, solid), solid), empty());
    int32_t rest = b.Node(Vec3(0, 0, 1), -200, across(-96, across(-48, solid, solid), empty()), empty());
    int32_t block = b.Node(Vec3(0, 0, 1), -32, top, rest);
    int32_t post = across(postRight, empty(), across(-64, solid, empty()));
    b.Model(across(0, empty(), b.Node(Vec3(0, 0, 1), 0, post, block)), Vec3(-96, -y, -200), Vec3(0, y, 256));
    return b;
}

} // namespace

// The post on the middle cell alone: the right cell grows into the lower half, and the box of the
// two reaches around the left cell, which is not tried again (it lies in the right one's cell).
// The grown brush carries the left cell's top and side under the same placement: the left cell
// goes, and the block comes back as one brush. With the right cell's top under another texture
// the growth is refused and each cell keeps its own top. Either way no two brushes overlap.
TEST(Q1Conversion, BrushAGrownOneHoldsWholeWithItsFacesGoes) {
    struct Case {
        const char* rightTop;
        size_t brushes;
    };
    for (const Case& c : {Case{"wall", 2}, Case{"tiles", 4}}) {
        SCOPED_TRACE(c.rightTop);
        std::string text;
        std::vector<ParsedEntity> map = Convert(BlockUnderAPost(29, -32, "wall", c.rightTop), &text);
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map[0].brushes.size(), c.brushes) << text;
        // Each drawn cell of the top in exactly one brush, whose top carries the cell's face.
        for (const auto& [x, texture] : {std::pair<double, std::string>{-80, "wall"}, {-16, c.rightTop}}) {
            Vec3 p(x, 0, -16);
            ASSERT_EQ(BrushesAt(map[0], p), 1u) << x << "\n" << text;
            EXPECT_EQ(TopTexture(*BrushAt(map[0], p), 0), texture) << x << "\n" << text;
        }
        for (double x = -95; x < 0; x += 6) {
            for (double z = -199; z < 256; z += 6)
                EXPECT_LE(BrushesAt(map[0], Vec3(x, 0, z)), 1u) << x << " " << z << "\n" << text;
        }
        EXPECT_EQ(BrushesAt(map[0], Vec3(-48, 0, -100)), 1u) << text;
        EXPECT_EQ(BrushesAt(map[0], Vec3(-48, 0, 100)), 1u) << text;
    }
}

// The post on the middle and right cells, the left cell's top under a texture of its own. The
// right cell, its top hidden under the post, grows into the lower half; the grown brush's top is a
// side no member drew, and the left cell's face lies on it: that side takes the face's texture
// (and the left cell, held whole with its faces, goes), not the one a hidden side is given.
TEST(Q1Conversion, GrownSideNoMemberDrewTakesTheTextureOfTheFacesOnIt) {
    for (int32_t version : {29, 30}) {
        SCOPED_TRACE("version " + std::to_string(version));
        std::string text;
        std::vector<ParsedEntity> map = Convert(BlockUnderAPost(version, 0, "grass", ""), &text);
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map[0].brushes.size(), 2u) << text;
        // The block is one brush, under the left cell's face and under the post alike.
        const ParsedBrush* grown = BrushAt(map[0], Vec3(-16, 0, -16));
        ASSERT_NE(grown, nullptr) << text;
        for (const Vec3& p : {Vec3(-80, 0, -16), Vec3(-48, 0, -16), Vec3(-48, 0, -190)}) {
            EXPECT_EQ(BrushesAt(map[0], p), 1u) << p.x << " " << p.z << "\n" << text;
            EXPECT_TRUE(InBrush(*grown, p)) << p.x << " " << p.z << "\n" << text;
        }
        EXPECT_EQ(TopTexture(*grown, 0), "grass") << text;
    }
}
