// Texture alignment recovered from the draw surfaces: fixtures whose faces carry the texture
// coordinates a compiler computes from known alignments (rotated, scaled, shifted, flipped, on
// axial and slanted planes), converted with the texture's size in a small pk3 archive beside
// the map, and read back: the written alignment must give the same coordinates over every face
// (up to whole textures). Also: whole-number shifts of a surface, a vertex moved after its
// coordinates were computed, vertices added on an edge with the edge's coordinates, two sides
// in one surface, overlapping coplanar faces, a brush entity at its world place, a shear and a
// missing texture size (both brush primitives).
#include "converter/ConvertError.h"
#include "converter/Geometry.h"
#include "converter/Winmap.h"
#include "converter/q3/Q3Decompile.h"
#include "converter/gamedata/GameData.h"
#include "tests/unit/converter/Fixtures.h"
#include "tests/unit/converter/Pk3Builder.h"
#include "tests/unit/converter/TextureMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace {

constexpr double Width = 64, Height = 128;
const char* const Wall = "textures/test/wall";

Vec3 ToVec(FixtureVec v) {
    return {v.x, v.y, v.z};
}

Plane ToPlane(const FixtureSide& side) {
    Vec3 n = ToVec(side.normal);
    Plane p;
    p.normal = n * (1 / Length(n));
    p.dist = side.dist;
    return p;
}

std::vector<Winding> Faces(const std::vector<FixtureSide>& sides) {
    std::vector<Plane> planes;
    for (const FixtureSide& s : sides)
        planes.push_back(ToPlane(s));
    return BrushFaces(planes, std::vector<bool>(planes.size(), true));
}

FixtureVertex At(const Vec3& p, const TextureMapping& m, double ds = 0, double dt = 0) {
    return {{p.x, p.y, p.z}, m.St(p, 0) + ds, m.St(p, 1) + dt};
}

// Adds the brush and, for each side that mapping gives one for, a face surface (a fan of
// triangles over its corners) whose coordinates come from that mapping. Coordinates are the
// stored ones (around the model's origin).
void AddDrawnBrush(BspBuilder& bsp, const std::vector<FixtureSide>& sides,
                   const std::function<bool(size_t, TextureMapping&)>& mapping) {
    bsp.Brush(sides, Wall);
    std::vector<Winding> faces = Faces(sides);
    for (size_t i = 0; i < sides.size(); i++) {
        TextureMapping m;
        if (faces[i].size() < 3 || !mapping(i, m))
            continue;
        std::vector<FixtureVertex> vertices;
        std::vector<int32_t> triangles;
        for (const Vec3& p : faces[i])
            vertices.push_back(At(p, m));
        for (int32_t k = 1; k + 1 < int32_t(vertices.size()); k++)
            triangles.insert(triangles.end(), {0, k, k + 1});
        bsp.Face(sides[i].shader, sides[i].normal, vertices, triangles);
    }
}

std::function<bool(size_t, TextureMapping&)> Everywhere(const std::vector<FixtureSide>& sides,
                                                        const std::vector<double>& numbers) {
    return [sides, numbers](size_t i, TextureMapping& m) {
        m = ClassicMapping(ToPlane(sides[i]).normal, numbers, Width, Height);
        return true;
    };
}

std::vector<FixtureSide> Shifted(std::vector<FixtureSide> sides, const Vec3& by) {
    for (FixtureSide& s : sides)
        s.dist += Dot(ToPlane(s).normal, by);
    return sides;
}

struct Converted {
    std::string text, account;
    std::vector<ParsedEntity> entities;
};

// Writes the BSP into FOLDER/baseoa/maps, the game data (if any) into FOLDER/baseoa, converts
// with the extra arguments, and reads the MAP back.
Converted Convert(const BspBuilder& bsp, const std::vector<Pk3Member>& gameData,
                  const std::vector<std::string>& extraArgs = {}, const TempFolder* gameFolder = nullptr) {
    TempFolder folder;
    std::filesystem::create_directories(folder.File("baseoa/maps"));
    WriteBytes(folder.File("baseoa/maps/test.bsp"), bsp.Build());
    if (!gameData.empty())
        WriteBytes((gameFolder ? gameFolder->Path() : folder.File("baseoa")) + "/pak0.pk3", BuildPk3(gameData));
    std::vector<std::string> args = {"-bsp2map", folder.File("baseoa/maps/test.bsp")};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::string out, err;
    Converted c;
    EXPECT_EQ(RunWinmap(args, folder.Path(), out, err), 0) << err;
    c.account = out;
    c.text = ReadText(folder.File("test.map"));
    std::string error;
    EXPECT_TRUE(ParseMapText(c.text, c.entities, error)) << error;
    return c;
}

std::vector<Pk3Member> WallData() {
    return {{"textures/test/wall.tga", TgaHeader(int(Width), int(Height)), true}};
}

// The fixture side (and its brush's face) a written side lies on.
struct Expected {
    std::vector<FixtureSide> sides;     // world coordinates
    Vec3 origin;                        // where the coordinates were computed around
    std::function<bool(size_t, TextureMapping&)> mapping;
};

// Checks every written side that some expected brush has a drawn side on the plane of: its
// written alignment gives the expected coordinates at every corner of the face, up to whole
// textures; undrawn sides have the default alignment. Returns how many sides were checked.
size_t ExpectSameMapping(const ParsedEntity& entity, const std::vector<Expected>& expected, bool brushPrimitives) {
    size_t checked = 0;
    for (const ParsedBrush& brush : entity.brushes) {
        for (const ParsedSide& side : brush.sides) {
            EXPECT_EQ(side.brushPrimitives, brushPrimitives);
            ParsedPlane written = SidePlane(side);
            Vec3 normal(written.normal[0], written.normal[1], written.normal[2]);
            for (const Expected& e : expected) {
                std::vector<Winding> faces = Faces(e.sides);
                for (size_t i = 0; i < e.sides.size(); i++) {
                    Plane p = ToPlane(e.sides[i]);
                    bool onFace = faces[i].size() >= 3;
                    for (const Vec3& corner : faces[i])
                        onFace = onFace && std::fabs(Dot(normal, corner) - written.dist) < 1e-3;
                    if (!onFace || Length(p.normal - normal) > 1e-6)
                        continue;
                    // And on this brush: the face's centre lies inside it.
                    Vec3 centre;
                    for (const Vec3& corner : faces[i])
                        centre = centre + corner * (1.0 / double(faces[i].size()));
                    bool inside = true;
                    for (const ParsedSide& other : brush.sides) {
                        ParsedPlane q = SidePlane(other);
                        inside = inside && q.normal[0] * centre.x + q.normal[1] * centre.y + q.normal[2] * centre.z -
                                                   q.dist < 1e-3;
                    }
                    if (!inside)
                        continue;
                    TextureMapping want;
                    if (!e.mapping(i, want)) {
                        if (!brushPrimitives) {
                            EXPECT_EQ(std::vector<double>(side.rest.begin(), side.rest.begin() + 5),
                                      (std::vector<double>{0, 0, 0, 0.5, 0.5}));
                        }
                        continue;
                    }
                    TextureMapping got = brushPrimitives ? BrushPrimitivesMapping(normal, side.texMatrix)
                                                         : ClassicMapping(normal, side.rest, Width, Height);
                    for (int axis = 0; axis < 2; axis++) {
                        // The written alignment at the world corner, the compiler's around the origin.
                        double offset = std::round(got.St(faces[i][0], axis) - want.St(faces[i][0] - e.origin, axis));
                        for (const Vec3& corner : faces[i]) {
                            EXPECT_NEAR(got.St(corner, axis) - offset, want.St(corner - e.origin, axis), 1e-4)
                                << "side on plane (" << normal.x << " " << normal.y << " " << normal.z << ") "
                                << written.dist << ", axis " << axis;
                        }
                    }
                    checked++;
                }
            }
        }
    }
    return checked;
}

std::vector<double> Numbers(const ParsedSide& side) {
    return std::vector<double>(side.rest.begin(), side.rest.begin() + 5);
}

void ExpectNumbers(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); k++)
        EXPECT_NEAR(got[k], want[k], 1e-5) << "number " << k;
}

} // namespace

TEST(TextureRecovery, ClassicAlignmentsComeBackOnAxialAndSlantedSides) {
    struct Case {
        std::vector<double> numbers;    // shiftS shiftT rotation scaleS scaleT
        std::vector<double> written;    // as written back (shifts within the texture), or empty
    };
    const Case cases[] = {
        {{0, 0, 0, 0.5, 0.5}, {0, 0, 0, 0.5, 0.5}},
        {{16, 8, 0, 0.5, 0.5}, {16, 8, 0, 0.5, 0.5}},
        {{3, 100, 30, 0.25, 1}, {3, 100, 30, 0.25, 1}},
        {{0, 0, 90, 1, 1}, {0, 0, 90, 1, 1}},
        {{200, -300, 0, 2, 2}, {8, 84, 0, 2, 2}},
        {{12.5, 3.25, 17.5, 0.3, 0.7}, {12.5, 3.25, 17.5, 0.3, 0.7}},
        {{10, 20, 0, -0.5, 0.5}, {}},   // flipped: any numbers giving the same mapping
        {{5, 7, 45, 0.5, -2}, {}},
        // Far from the origin, six decimals of this scale would put the texture 0.15 texels off.
        {{0, 0, 0, 0.0944153, 0.5}, {}},
    };
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    bsp.BeginModel();
    std::vector<Expected> expected;
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        // A box, a wedge (its slope at 45 degrees) and a hexagonal prism, side by side.
        const std::vector<FixtureSide> shapes[3] = {BoxSides({0, 0, 0}, {64, 96, 32}, Wall), WedgeSides(Wall),
                                                    HexPrismSides(Wall)};
        for (size_t k = 0; k < 3; k++) {
            std::vector<FixtureSide> sides = Shifted(shapes[k], Vec3(double(c) * 512, double(k) * 200, 0));
            // The bottom of each brush is not drawn.
            auto mapping = [sides, c, &cases](size_t i, TextureMapping& m) {
                if (ToPlane(sides[i]).normal.z < -0.99)
                    return false;
                m = ClassicMapping(ToPlane(sides[i]).normal, cases[c].numbers, Width, Height);
                return true;
            };
            AddDrawnBrush(bsp, sides, mapping);
            expected.push_back({sides, Vec3(), mapping});
        }
    }
    Converted out = Convert(bsp, WallData());
    EXPECT_NE(out.account.find("syntax:   classic Quake III"), std::string::npos) << out.account;
    ASSERT_EQ(out.entities.size(), 1u);
    EXPECT_GT(ExpectSameMapping(out.entities[0], expected, false), 100u);
    // The plain cases come back as the very numbers (the box's top side, brush 3 per case).
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        if (cases[c].written.empty())
            continue;
        SCOPED_TRACE("case " + std::to_string(c));
        const ParsedBrush& box = out.entities[0].brushes[c * 3];
        bool seen = false;
        for (const ParsedSide& side : box.sides) {
            if (SidePlane(side).normal[2] > 0.99) {
                ExpectNumbers(Numbers(side), cases[c].written);
                seen = true;
            }
        }
        EXPECT_TRUE(seen);
    }
}

TEST(TextureRecovery, SurfacesShiftedByWholeTexturesAndAMovedVertex) {
    // The box's top is drawn as two surfaces, their coordinates shifted by whole textures, one
    // with a vertex on an edge that the compiler moved by 0.2 after computing its coordinates.
    std::vector<FixtureSide> sides = BoxSides({0, 0, 0}, {128, 64, 32}, Wall);
    const std::vector<double> numbers = {16, 8, 0, 0.5, 0.5};
    TextureMapping m = ClassicMapping({0, 0, 1}, numbers, Width, Height);
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    bsp.BeginModel();
    bsp.Brush(sides, Wall);
    Vec3 a(0, 0, 32), b(128, 0, 32), c(128, 64, 32), d(0, 64, 32), mid(64, 64, 32);
    FixtureVertex moved = At(mid, m, 3, -2);
    moved.xyz.x += 0.2;
    bsp.Face(Wall, {0, 0, 1}, {At(a, m, 1, 0), At(b, m, 1, 0), At(c, m, 1, 0)}, {0, 1, 2});
    bsp.Face(Wall, {0, 0, 1}, {At(a, m, 3, -2), At(c, m, 3, -2), moved, At(d, m, 3, -2)}, {0, 1, 2, 0, 2, 3});
    Converted out = Convert(bsp, WallData());
    ASSERT_EQ(out.entities.size(), 1u);
    ASSERT_EQ(out.entities[0].brushes.size(), 1u);
    for (const ParsedSide& side : out.entities[0].brushes[0].sides) {
        if (SidePlane(side).normal[2] > 0.99)
            ExpectNumbers(Numbers(side), numbers);
        else
            ExpectNumbers(Numbers(side), {0, 0, 0, 0.5, 0.5});   // not drawn
    }
    EXPECT_NE(out.account.find("textures: 1 of 1 drawn sides aligned"), std::string::npos) << out.account;
}

TEST(TextureRecovery, VerticesAddedOnAnEdgeKeepTheEdgesCoordinates) {
    // A compiler closing a gap adds another surface's vertices to the top's edges: each stands
    // where that vertex is, up to a few tenths inside the face, with the coordinates of its
    // nearest point on the edge. The top's corners and the added vertices are one surface.
    struct Added {
        double along;   // where on the edge, 0 to 1
        int edge;       // 0: y = 0, 1: x = 128, 2: y = 64
        double inside;  // how far inside the face it stands
    };
    struct Case {
        std::vector<double> numbers;
        std::vector<Added> added;
    };
    const Case cases[] = {
        {{16, 8, 0, 0.5, 0.5}, {{0.5, 0, 0.25}}},
        {{16, 8, 0, 0.5, 0.5}, {{0.25, 0, 0.25}, {0.5, 0, 0.25}, {0.75, 0, 0.25}}},
        {{3, 100, 30, 0.125, 0.25}, {{0.4, 0, 0.28}, {0.5, 1, 0.28}}},
        {{0, 0, 90, 0.25, 0.25}, {{0.3, 2, 0.1}, {0.6, 2, 0.2}, {0.7, 1, 0.15}}},
    };
    const size_t caseCount = sizeof cases / sizeof cases[0];
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    bsp.BeginModel();
    for (size_t c = 0; c < caseCount; c++) {
        double x0 = double(c) * 512;
        bsp.Brush(BoxSides({x0, 0, 0}, {x0 + 128, 64, 32}, Wall), Wall);
        TextureMapping m = ClassicMapping({0, 0, 1}, cases[c].numbers, Width, Height);
        // The top's outline counter-clockwise from (x0, 0), the added vertices in their places.
        const Vec3 corners[4] = {Vec3(x0, 0, 32), Vec3(x0 + 128, 0, 32), Vec3(x0 + 128, 64, 32), Vec3(x0, 64, 32)};
        const Vec3 inward[3] = {Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(0, -1, 0)};
        std::vector<FixtureVertex> outline;
        for (int e = 0; e < 4; e++) {
            outline.push_back(At(corners[e], m));
            std::vector<Added> on;
            for (const Added& a : cases[c].added) {
                if (a.edge == e)
                    on.push_back(a);
            }
            std::sort(on.begin(), on.end(), [](const Added& a, const Added& b) { return a.along < b.along; });
            for (const Added& a : on) {
                Vec3 onEdge = corners[e] + (corners[(e + 1) % 4] - corners[e]) * a.along;
                FixtureVertex v = At(onEdge, m);
                Vec3 place = onEdge + inward[e] * a.inside;
                v.xyz = {place.x, place.y, place.z};
                outline.push_back(v);
            }
        }
        // A fan from the last corner, (x0, 64).
        std::vector<int32_t> triangles;
        int32_t last = 0;
        for (size_t i = 0; i < outline.size(); i++) {
            if (outline[i].xyz.x == x0 && outline[i].xyz.y == 64)
                last = int32_t(i);
        }
        for (int32_t k = 0; k + 1 < int32_t(outline.size()); k++) {
            int32_t a = (last + 1 + k) % int32_t(outline.size()), b = (last + 2 + k) % int32_t(outline.size());
            if (b != last)
                triangles.insert(triangles.end(), {last, a, b});
        }
        bsp.Face(Wall, {0, 0, 1}, outline, triangles);
    }
    Converted out = Convert(bsp, WallData());
    EXPECT_NE(out.account.find("syntax:   classic Quake III"), std::string::npos) << out.account;
    ASSERT_EQ(out.entities.size(), 1u);
    ASSERT_EQ(out.entities[0].brushes.size(), caseCount);
    for (size_t c = 0; c < caseCount; c++) {
        SCOPED_TRACE("case " + std::to_string(c));
        bool seen = false;
        for (const ParsedSide& side : out.entities[0].brushes[c].sides) {
            if (SidePlane(side).normal[2] > 0.99) {
                ExpectNumbers(Numbers(side), cases[c].numbers);
                seen = true;
            }
        }
        EXPECT_TRUE(seen);
    }
}

TEST(TextureRecovery, TrianglesArePairedOneByOne) {
    // One surface holds the top of box A and its +x wall; boxes A and B have coplanar tops that
    // overlap on 32 <= x <= 64, each drawn by a welded group of triangles reaching into the overlap.
    std::vector<FixtureSide> boxA = BoxSides({0, 0, 0}, {64, 64, 64}, Wall);
    std::vector<FixtureSide> boxB = BoxSides({32, 0, 0}, {96, 64, 64}, Wall);
    TextureMapping topA = ClassicMapping({0, 0, 1}, {16, 8, 0, 0.5, 0.5}, Width, Height);
    TextureMapping wallA = ClassicMapping({1, 0, 0}, {4, 2, 90, 0.25, 0.25}, Width, Height);
    TextureMapping topB = ClassicMapping({0, 0, 1}, {0, 0, 45, 1, 1}, Width, Height);
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    bsp.BeginModel();
    bsp.Brush(boxA, Wall);
    bsp.Brush(boxB, Wall);
    auto quad = [](double x0, double x1) {
        return std::vector<Vec3>{{x0, 0, 64}, {x1, 0, 64}, {x1, 64, 64}, {x0, 64, 64}};
    };
    // A's top (0..32 and 32..64) and A's +x wall in one surface; the wall's vertices carry the
    // wall's own normal.
    std::vector<FixtureVertex> v;
    for (double x0 : {0.0, 32.0}) {
        for (const Vec3& p : quad(x0, x0 + 32))
            v.push_back(At(p, topA));
    }
    bsp.Face(Wall, {0, 0, 1}, v, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 1, 4, 7, 1, 7, 2});
    bsp.Face(Wall, {1, 0, 0},
             {At({64, 0, 0}, wallA), At({64, 64, 0}, wallA), At({64, 64, 64}, wallA), At({64, 0, 64}, wallA)},
             {0, 1, 2, 0, 2, 3});
    v.clear();
    for (double x0 : {32.0, 64.0}) {
        for (const Vec3& p : quad(x0, x0 + 32))
            v.push_back(At(p, topB));
    }
    bsp.Face(Wall, {0, 0, 1}, v, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 1, 4, 7, 1, 7, 2});
    Converted out = Convert(bsp, WallData());
    ASSERT_EQ(out.entities.size(), 1u);
    ASSERT_EQ(out.entities[0].brushes.size(), 2u);
    const std::vector<double> wantA[2] = {{16, 8, 0, 0.5, 0.5}, {4, 2, 90, 0.25, 0.25}};
    int seen = 0;
    for (size_t b = 0; b < 2; b++) {
        for (const ParsedSide& side : out.entities[0].brushes[b].sides) {
            ParsedPlane p = SidePlane(side);
            if (p.normal[2] > 0.99) {
                ExpectNumbers(Numbers(side), b == 0 ? wantA[0] : std::vector<double>{0, 0, 45, 1, 1});
                seen++;
            } else if (b == 0 && p.normal[0] > 0.99) {
                ExpectNumbers(Numbers(side), wantA[1]);
                seen++;
            }
        }
    }
    EXPECT_EQ(seen, 3);
}

TEST(TextureRecovery, FaceWithinACoplanarFaceOfOneSurfaceGetsItsOwnTriangles) {
    // Box B's top lies within box A's; one surface holds both tops' triangles (a compiler
    // joining them), B's coordinates a whole texture off A's mapping there. B's triangles lie on
    // both faces; A has triangles of its own, so B's go to B, and each side is fitted alone.
    std::vector<FixtureSide> boxA = BoxSides({0, 0, 0}, {64, 64, 64}, Wall);
    std::vector<FixtureSide> boxB = BoxSides({16, 16, 0}, {48, 48, 64}, Wall);
    const std::vector<double> numbers = {16, 8, 30, 0.5, 0.25};
    TextureMapping top = ClassicMapping({0, 0, 1}, numbers, Width, Height);
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    bsp.BeginModel();
    bsp.Brush(boxA, Wall);
    bsp.Brush(boxB, Wall);
    std::vector<FixtureVertex> v;
    for (const Vec3& p : {Vec3(0, 0, 64), Vec3(64, 0, 64), Vec3(64, 64, 64), Vec3(0, 64, 64)})
        v.push_back(At(p, top));
    for (const Vec3& p : {Vec3(16, 16, 64), Vec3(48, 16, 64), Vec3(48, 48, 64), Vec3(16, 48, 64)})
        v.push_back(At(p, top, 1, 0));
    bsp.Face(Wall, {0, 0, 1}, v, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
    Converted out = Convert(bsp, WallData());
    ASSERT_EQ(out.entities.size(), 1u);
    ASSERT_EQ(out.entities[0].brushes.size(), 2u);
    EXPECT_NE(out.account.find("textures: 2 of 2 drawn sides aligned"), std::string::npos) << out.account;
    int seen = 0;
    for (size_t b = 0; b < 2; b++) {
        SCOPED_TRACE("box " + std::to_string(b));
        for (const ParsedSide& side : out.entities[0].brushes[b].sides) {
            if (SidePlane(side).normal[2] > 0.99) {
                ExpectNumbers(Numbers(side), numbers);
                seen++;
            }
        }
    }
    EXPECT_EQ(seen, 2);
}

TEST(TextureRecovery, SideFittedFromItsOwnTrianglesWhereSharedOnesSpoilIt) {
    // Boxes A and B overlap on 48 <= x <= 64 with coplanar tops, aligned differently; one
    // surface holds all their top triangles, those over the overlap drawn with B's alignment.
    // Both faces have triangles of their own there, so the overlap's go to A, the first; A's fit
    // from all of them misses, and is made from the triangles on A alone.
    std::vector<FixtureSide> boxA = BoxSides({0, 0, 0}, {64, 64, 64}, Wall);
    std::vector<FixtureSide> boxB = BoxSides({48, 0, 0}, {112, 64, 64}, Wall);
    const std::vector<double> numbersA = {16, 8, 30, 0.5, 0.25}, numbersB = {0, 0, 0, 0.5, 0.5};
    TextureMapping topA = ClassicMapping({0, 0, 1}, numbersA, Width, Height);
    TextureMapping topB = ClassicMapping({0, 0, 1}, numbersB, Width, Height);
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    bsp.BeginModel();
    bsp.Brush(boxA, Wall);
    bsp.Brush(boxB, Wall);
    std::vector<FixtureVertex> v;
    auto quad = [&v](double x0, double x1, const TextureMapping& m) {
        for (const Vec3& p : {Vec3(x0, 0, 64), Vec3(x1, 0, 64), Vec3(x1, 64, 64), Vec3(x0, 64, 64)})
            v.push_back(At(p, m));
    };
    quad(0, 48, topA);
    quad(48, 64, topB);
    quad(64, 112, topB);
    bsp.Face(Wall, {0, 0, 1}, v, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11});
    Converted out = Convert(bsp, WallData());
    ASSERT_EQ(out.entities.size(), 1u);
    ASSERT_EQ(out.entities[0].brushes.size(), 2u);
    int seen = 0;
    for (size_t b = 0; b < 2; b++) {
        SCOPED_TRACE("box " + std::to_string(b));
        for (const ParsedSide& side : out.entities[0].brushes[b].sides) {
            if (SidePlane(side).normal[2] > 0.99) {
                ExpectNumbers(Numbers(side), b == 0 ? numbersA : numbersB);
                seen++;
            }
        }
    }
    EXPECT_EQ(seen, 2);
}

TEST(TextureRecovery, FaceDrawnTwiceWithTwoAlignmentsTakesOneOfThem) {
    // Two brushes share one top face, drawn once for each with its own alignment (the second
    // turned half round): no one alignment gives both drawings, and one fitted across them gives
    // neither. The tops take the first drawing's, whether one surface holds both drawings or
    // each has its own.
    struct Case {
        const char* name;
        bool oneSurface;
    };
    const std::vector<double> first = {16, 8, 30, 0.5, 0.25}, second = {0, 0, 210, 0.5, 0.25};
    TextureMapping mappings[2] = {ClassicMapping({0, 0, 1}, first, Width, Height),
                                  ClassicMapping({0, 0, 1}, second, Width, Height)};
    for (const Case& c : {Case{"one surface", true}, Case{"a surface each", false}}) {
        SCOPED_TRACE(c.name);
        BspBuilder bsp;
        bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
        bsp.BeginModel();
        bsp.Brush(BoxSides({0, 0, 0}, {64, 64, 64}, Wall), Wall);
        bsp.Brush(BoxSides({0, 0, 32}, {64, 64, 64}, Wall), Wall);
        std::vector<FixtureVertex> v;
        for (const TextureMapping& m : mappings) {
            for (const Vec3& p : {Vec3(0, 0, 64), Vec3(64, 0, 64), Vec3(64, 64, 64), Vec3(0, 64, 64)})
                v.push_back(At(p, m));
            if (!c.oneSurface) {
                bsp.Face(Wall, {0, 0, 1}, v, {0, 1, 2, 0, 2, 3});
                v.clear();
            }
        }
        if (c.oneSurface)
            bsp.Face(Wall, {0, 0, 1}, v, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
        Converted out = Convert(bsp, WallData());
        ASSERT_EQ(out.entities.size(), 1u);
        ASSERT_EQ(out.entities[0].brushes.size(), 2u);
        int aligned = 0;
        for (const ParsedBrush& brush : out.entities[0].brushes) {
            for (const ParsedSide& side : brush.sides) {
                if (SidePlane(side).normal[2] < 0.99)
                    continue;
                std::vector<double> numbers = Numbers(side);
                // Unaligned, a top gets the editors' default; aligned, the first drawing's.
                if (numbers == std::vector<double>{0, 0, 0, 0.5, 0.5})
                    continue;
                ExpectNumbers(numbers, first);
                aligned++;
            }
        }
        EXPECT_GE(aligned, 1);
    }
}

TEST(TextureRecovery, BrushEntityAlignedAtItsWorldPlace) {
    // The compiler stores the door around its origin and computes the coordinates there from
    // the alignment the MAP file gave (as an older compiler does); the alignment written gives
    // them at the door's world place, where an editor draws it: the rotation and scales are the
    // source's, the shifts differ by the origin.
    std::vector<FixtureSide> local = BoxSides({-16, -16, -32}, {16, 16, 32}, Wall);
    const std::vector<double> numbers = {16, 8, 30, 0.5, 0.25};
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n"
                     "\"origin\" \"100 50 8\"\n}\n";
    bsp.BeginModel();
    bsp.BeginModel();
    AddDrawnBrush(bsp, local, Everywhere(local, numbers));
    Converted out = Convert(bsp, WallData());
    ASSERT_EQ(out.entities.size(), 2u);
    ASSERT_EQ(out.entities[1].brushes.size(), 2u);   // and its origin brush
    std::vector<FixtureSide> world = Shifted(local, {100, 50, 8});
    EXPECT_EQ(ExpectSameMapping(out.entities[1], {{world, Vec3(100, 50, 8), Everywhere(local, numbers)}}, false), 6u);
    for (const ParsedSide& side : out.entities[1].brushes[0].sides) {
        if (SidePlane(side).normal[2] > 0.99) {
            std::vector<double> got = Numbers(side);
            ExpectNumbers(std::vector<double>(got.begin() + 2, got.end()),
                          std::vector<double>(numbers.begin() + 2, numbers.end()));
        }
    }
}

TEST(TextureRecovery, ShearOrMissingSizeGivesBrushPrimitives) {
    std::vector<FixtureSide> box = BoxSides({0, 0, 0}, {64, 64, 64}, Wall);
    std::vector<FixtureSide> other = BoxSides({128, 0, 0}, {256, 64, 32}, Wall);
    auto classic = Everywhere(other, {3, 5, 22.5, 0.5, 0.25});
    auto sheared = [&box](size_t i, TextureMapping& m) {
        m = ClassicMapping(ToPlane(box[i]).normal, {8, 8, 0, 0.5, 0.5}, Width, Height);
        if (ToPlane(box[i]).normal.z > 0.99)
            m.t = m.t + m.s * 0.3;
        return true;
    };
    struct Case {
        const char* name;
        bool shear;
        std::vector<Pk3Member> data;
        bool gameOption;
        const char* syntax;     // what the account says
    };
    const Case cases[] = {
        {"shear", true, WallData(), false, "sides have a texture mapping the classic syntax cannot express"},
        {"no game data", false, {}, false, "the image size of 1 drawn textures was not found (textures/test/wall)"},
        {"size from a -game folder", false, WallData(), true, "classic Quake III"},
        {"no image in the data", false, {{"textures/test/other.tga", TgaHeader(8, 8), true}}, false,
         "the image size of 1 drawn textures was not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspBuilder bsp;
        bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
        bsp.BeginModel();
        AddDrawnBrush(bsp, box, c.shear ? std::function<bool(size_t, TextureMapping&)>(sheared) : Everywhere(box, {8, 8, 0, 0.5, 0.5}));
        AddDrawnBrush(bsp, other, classic);
        TempFolder game;
        Converted out = c.gameOption ? Convert(bsp, c.data, {"-game", game.Path()}, &game) : Convert(bsp, c.data);
        EXPECT_NE(out.account.find(c.syntax), std::string::npos) << out.account;
        bool brushPrimitives = std::string(c.syntax) != "classic Quake III";
        EXPECT_EQ(out.text.find("brushDef") != std::string::npos, brushPrimitives);
        ASSERT_EQ(out.entities.size(), 1u);
        std::vector<Expected> expected = {
            {box, Vec3(), c.shear ? std::function<bool(size_t, TextureMapping&)>(sheared) : Everywhere(box, {8, 8, 0, 0.5, 0.5})},
            {other, Vec3(), classic}};
        EXPECT_EQ(ExpectSameMapping(out.entities[0], expected, brushPrimitives), 12u);
        // Brush primitives name the texture as the classic syntax does, without "textures/".
        for (const ParsedBrush& brush : out.entities[0].brushes) {
            for (const ParsedSide& side : brush.sides)
                EXPECT_EQ(side.texture, "test/wall");
        }
    }
}

TEST(TextureRecovery, CoordinatesConstantAlongOneAxisGiveAnInvertibleMapping) {
    // The top's t is one value over the whole face (as a compiler gives under a stretched
    // texture): the least-squares t axis is zero, a matrix editors refuse. The written one has
    // a t axis across s, too small to change the coordinates on the face.
    std::vector<FixtureSide> box = BoxSides({0, 0, 0}, {256, 128, 64}, Wall);
    auto mapping = [&box](size_t i, TextureMapping& m) {
        m = ClassicMapping(ToPlane(box[i]).normal, {8, 8, 0, 0.5, 0.5}, Width, Height);
        if (ToPlane(box[i]).normal.z > 0.99) {
            m.t = Vec3();
            m.t0 = 0.333;
        }
        return true;
    };
    for (bool sizeKnown : {false, true}) {
        SCOPED_TRACE(sizeKnown ? "size known" : "size unknown");
        BspBuilder bsp;
        bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
        bsp.BeginModel();
        AddDrawnBrush(bsp, box, mapping);
        Converted out = Convert(bsp, sizeKnown ? WallData() : std::vector<Pk3Member>());
        ASSERT_EQ(out.entities.size(), 1u);
        bool brushPrimitives = out.text.find("brushDef") != std::string::npos;
        EXPECT_EQ(ExpectSameMapping(out.entities[0], {{box, Vec3(), mapping}}, brushPrimitives), 6u);
        bool top = false;
        for (const ParsedBrush& brush : out.entities[0].brushes) {
            for (const ParsedSide& side : brush.sides) {
                ParsedPlane p = SidePlane(side);
                if (p.normal[2] < 0.99)
                    continue;
                top = true;
                Vec3 normal(p.normal[0], p.normal[1], p.normal[2]);
                TextureMapping got = brushPrimitives ? BrushPrimitivesMapping(normal, side.texMatrix)
                                                     : ClassicMapping(normal, side.rest, Width, Height);
                EXPECT_GT(std::fabs(Dot(Cross(got.s, got.t), normal)), 0);
                if (brushPrimitives) {
                    EXPECT_NE(side.texMatrix[0][0] * side.texMatrix[1][1] - side.texMatrix[0][1] * side.texMatrix[1][0], 0);
                }
            }
        }
        EXPECT_TRUE(top);
    }
}

TEST(TextureRecovery, GameDataHeldInMemory) {
    // The fuzzer's seed of drawn faces, converted with the game data given directly.
    std::vector<uint8_t> bytes = DrawnFixture().Build();
    auto archive = std::make_unique<Pk3Archive>();
    ASSERT_TRUE(archive->OpenMemory(BuildPk3({{"textures/a.jpg", JpegHeader(64, 64), true}})));
    GameData game;
    game.AddArchive(std::move(archive));
    std::string account;
    std::string text = ConvertBsp(bytes.data(), bytes.size(), &account, &game);
    EXPECT_NE(account.find("syntax:   classic Quake III"), std::string::npos) << account;
    EXPECT_NE(account.find("textures: 3 of 3 drawn sides aligned"), std::string::npos) << account;
    std::vector<ParsedEntity> entities;
    std::string error;
    ASSERT_TRUE(ParseMapText(text, entities, error)) << error;
    ASSERT_EQ(entities.size(), 1u);
    ASSERT_EQ(entities[0].brushes.size(), 1u);
    for (const ParsedSide& side : entities[0].brushes[0].sides) {
        ParsedPlane p = SidePlane(side);
        if (p.normal[2] > 0.99)
            ExpectNumbers(Numbers(side), {16, 0, 0, 0.5, 0.5});
        else if (p.normal[0] > 0.99)
            ExpectNumbers(Numbers(side), {0, 0, 90, 1, 1});
        else if (p.normal[0] < -0.99)
            ExpectNumbers(Numbers(side), {0, 0, 0, 0.5, 0.5});
    }
    // Without the data the sizes are unknown: brush primitives, exact in whole textures.
    text = ConvertBsp(bytes.data(), bytes.size(), &account);
    EXPECT_NE(account.find("brush primitives: the image size of 1 drawn textures was not found (textures/a)"),
              std::string::npos)
        << account;
}

TEST(TextureRecovery, SliverBorrowsTheAlignmentOfItsTexture) {
    // The top of a strip a quarter unit wide fixes its mapping along its length only, and one
    // of its corners was moved across it after its coordinates were computed: its own fit is
    // skewed, and the alignment of the box beside it with the same texture is taken instead.
    const std::vector<double> numbers = {16, 8, 0, 0.5, 0.5};
    std::vector<FixtureSide> box = BoxSides({0, 0, 0}, {64, 64, 64}, Wall);
    std::vector<FixtureSide> strip = BoxSides({0, 100, 0}, {256, 100.25, 64}, Wall);
    TextureMapping m = ClassicMapping({0, 0, 1}, numbers, Width, Height);
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    bsp.BeginModel();
    AddDrawnBrush(bsp, box, Everywhere(box, numbers));
    bsp.Brush(strip, Wall);
    FixtureVertex moved = At({256, 100.25, 64}, m);
    moved.xyz.y -= 0.1;
    bsp.Face(Wall, {0, 0, 1}, {At({0, 100, 64}, m), At({256, 100, 64}, m), moved, At({0, 100.25, 64}, m)},
             {0, 1, 2, 0, 2, 3});
    Converted out = Convert(bsp, WallData());
    EXPECT_NE(out.account.find("syntax:   classic Quake III"), std::string::npos) << out.account;
    ASSERT_EQ(out.entities.size(), 1u);
    ASSERT_EQ(out.entities[0].brushes.size(), 2u);
    bool seen = false;
    for (const ParsedSide& side : out.entities[0].brushes[1].sides) {
        if (SidePlane(side).normal[2] > 0.99) {
            ExpectNumbers(Numbers(side), numbers);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
}

TEST(TextureRecovery, FaceWithAVertexMovedOffItsPlaneIsStillPaired) {
    // A vertex in the middle of the top's edge was moved 0.3 off the plane (more than the
    // strict tolerance): its triangles lie on no face closely, but on the top within the
    // loose tolerance, and the moved vertex is left out of the fit.
    std::vector<FixtureSide> box = BoxSides({0, 0, 0}, {128, 64, 32}, Wall);
    const std::vector<double> numbers = {16, 8, 30, 0.5, 0.5};
    TextureMapping m = ClassicMapping({0, 0, 1}, numbers, Width, Height);
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    bsp.BeginModel();
    bsp.Brush(box, Wall);
    FixtureVertex moved = At({64, 64, 32}, m);
    moved.xyz.z += 0.3;
    bsp.Face(Wall, {0, 0, 1},
             {At({0, 0, 32}, m), At({128, 0, 32}, m), At({128, 64, 32}, m), moved, At({0, 64, 32}, m)},
             {0, 1, 2, 0, 2, 3, 0, 3, 4});
    Converted out = Convert(bsp, WallData());
    EXPECT_NE(out.account.find("textures: 1 of 1 drawn sides aligned"), std::string::npos) << out.account;
    EXPECT_EQ(out.account.find("match no side"), std::string::npos) << out.account;
    ASSERT_EQ(out.entities.size(), 1u);
    ASSERT_EQ(out.entities[0].brushes.size(), 1u);
    for (const ParsedSide& side : out.entities[0].brushes[0].sides) {
        if (SidePlane(side).normal[2] > 0.99)
            ExpectNumbers(Numbers(side), numbers);
    }
}

TEST(TextureRecovery, DiagonalSidePairedWhateverAxisItsTrianglesLeanTo) {
    // A box with a vertical corner cut off at about 45 degrees: the cut's normal and the normal
    // its triangles carry lean to different axes (x or y) while lying within the tolerance of
    // each other. Triangles whose stored normals lean further (smoothed across edges by a
    // shader's shade angle) pair by the plane of their corners, which lie on the cut.
    constexpr double Pi = 3.14159265358979323846;
    struct Case {
        double sideDegrees, triangleDegrees;
    };
    const Case cases[] = {
        {45.03, 44.97},
        {44.97, 45.03},
        {45.1, 44.99},    // 0.11 degrees apart: just within the tolerance
        {45.03, 44.8},    // 0.23 degrees apart: beyond it
        {45.03, 10},      // smoothed by 35 degrees
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("side at " + std::to_string(c.sideDegrees) + ", triangles at " + std::to_string(c.triangleDegrees));
        double a = c.sideDegrees * Pi / 180, b = c.triangleDegrees * Pi / 180;
        std::vector<FixtureSide> sides = BoxSides({0, 0, 0}, {128, 128, 64}, Wall);
        FixtureVec cutNormal{std::cos(a), std::sin(a), 0};
        sides.push_back({cutNormal, std::cos(a) * 128 + std::sin(a) * 128 - 60, Wall});
        std::vector<Winding> faces = Faces(sides);
        const Winding& cut = faces.back();
        ASSERT_EQ(cut.size(), 4u);
        TextureMapping m = ClassicMapping(ToPlane(sides.back()).normal, {8, 4, 0, 0.5, 0.5}, Width, Height);
        std::vector<FixtureVertex> vertices;
        for (const Vec3& p : cut)
            vertices.push_back(At(p, m));
        BspBuilder bsp;
        bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
        bsp.BeginModel();
        bsp.Brush(sides, Wall);
        bsp.Face(Wall, {std::cos(b), std::sin(b), 0}, vertices, {0, 1, 2, 0, 2, 3});
        Converted out = Convert(bsp, WallData());
        EXPECT_NE(out.account.find("textures: 1 of 1 drawn sides aligned"), std::string::npos) << out.account;
        EXPECT_EQ(out.account.find("match no side"), std::string::npos) << out.account;
        ASSERT_EQ(out.entities.size(), 1u);
        ASSERT_EQ(out.entities[0].brushes.size(), 1u);
        ExpectNumbers(Numbers(out.entities[0].brushes[0].sides.back()), {8, 4, 0, 0.5, 0.5});
    }
}

TEST(TextureRecovery, BrushEntitiesConvertedSideBySideAccountInEntityOrder) {
    // Five brush entities, each drawn with a texture of its own whose size is missing, in an
    // order unlike the names': the account names the textures in entity order, and each
    // entity gets its own brush back, whichever thread converted it.
    const char* const shaders[] = {"textures/test/z", "textures/test/b", "textures/test/y", "textures/test/a",
                                   "textures/test/x"};
    BspBuilder bsp;
    bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (int i = 0; i < 5; i++) {
        bsp.entityText += "{\n\"classname\" \"func_door\"\n\"model\" \"*" + std::to_string(i + 1) + "\"\n\"origin\" \"" +
                          std::to_string(200 * (i + 1)) + " 0 0\"\n}\n";
    }
    bsp.BeginModel();
    std::vector<FixtureSide> floor = BoxSides({-512, -512, -64}, {1536, 512, -32}, Wall);
    AddDrawnBrush(bsp, floor, Everywhere(floor, {0, 0, 0, 0.5, 0.5}));
    for (int i = 0; i < 5; i++) {
        bsp.BeginModel();
        std::vector<FixtureSide> local = BoxSides({-16, -16, -16}, {16, 16, 16.0 + 8 * i}, shaders[i]);
        AddDrawnBrush(bsp, local, Everywhere(local, {8, 4, 0, 0.5, 0.5}));
    }
    Converted out = Convert(bsp, WallData());
    EXPECT_NE(out.account.find("the image size of 5 drawn textures was not found (textures/test/z, textures/test/b, "
                               "textures/test/y, ...)"),
              std::string::npos)
        << out.account;
    EXPECT_NE(out.account.find("textures: 36 of 36 drawn sides aligned from the draw surfaces, 30 of them with no "
                               "texture size"),
              std::string::npos)
        << out.account;
    // The world's, and each door's with its origin brush.
    EXPECT_NE(out.account.find("brushes:  11 "), std::string::npos) << out.account;
    ASSERT_EQ(out.entities.size(), 6u);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(shaders[i]);
        const ParsedEntity& entity = out.entities[size_t(i) + 1];
        ASSERT_EQ(entity.brushes.size(), 2u);
        bool top = false;
        for (const ParsedSide& side : entity.brushes[0].sides) {
            EXPECT_EQ("textures/" + side.texture, shaders[i]);
            ParsedPlane p = SidePlane(side);
            if (p.normal[2] > 0.99) {
                EXPECT_NEAR(p.dist, 16.0 + 8 * i, 1e-6);
                top = true;
            }
        }
        EXPECT_TRUE(top);
    }
}

namespace {

// The planes of n sides tangent to a sphere of this radius around (0 0 0), spread over it.
std::vector<FixtureSide> SphereSides(size_t n, double radius, const std::string& shader) {
    std::vector<FixtureSide> sides;
    const double golden = 3.14159265358979323846 * (3 - std::sqrt(5.0));
    for (size_t i = 0; i < n; i++) {
        double z = 1 - 2 * (double(i) + 0.5) / double(n), r = std::sqrt(1 - z * z);
        double a = golden * double(i);
        sides.push_back({{r * std::cos(a), r * std::sin(a), z}, radius, shader});
    }
    return sides;
}

// A planar surface of the triangle (a b c), repeated copies times over its three vertices, with
// st from mapping.
void AddRepeatedTriangle(BspBuilder& bsp, const std::string& shader, const Vec3 corners[3], size_t copies,
                         const TextureMapping& mapping) {
    std::vector<FixtureVertex> vertices;
    for (int c = 0; c < 3; c++)
        vertices.push_back(At(corners[c], mapping));
    std::vector<int32_t> triangles;
    for (size_t i = 0; i < copies; i++)
        triangles.insert(triangles.end(), {0, 1, 2});
    bsp.Face(shader, {0, 0, 1}, vertices, triangles);
}

// What converting a one-model fixture in memory gives: the texture recovery's counts, the
// brushes, or the refusal's message.
struct Outcome {
    bool refused = false;
    std::string message;
    size_t brushes = 0, sides = 0;
    TextureRecoveryCount count;
};

Outcome ConvertWorld(const BspBuilder& builder) {
    Outcome outcome;
    std::vector<uint8_t> bytes = builder.Build();
    try {
        BspFile bsp = ReadBsp(bytes.data(), bytes.size());
        DecompileReport report;
        Map map = DecompileBsp(bsp, report);
        for (const MapBrush& brush : map.entities[0].brushes) {
            outcome.brushes++;
            outcome.sides += brush.sides.size();
        }
        std::vector<MapBrush> brushes;
        size_t dropped = 0;
        const BspModel& m = bsp.models[0];
        for (int32_t b = m.firstBrush; b < m.firstBrush + m.brushCount; b++) {
            MapBrush brush = DecompileBrush(bsp, bsp.brushes[size_t(b)], Vec3(), dropped);
            if (!brush.sides.empty())
                brushes.push_back(std::move(brush));
        }
        RecoverModelTextures(bsp, NumberTextures(bsp), 0, Vec3(), brushes, {}, outcome.count);
    } catch (const ConvertError& e) {
        outcome.refused = true;
        outcome.message = e.Message();
    }
    return outcome;
}

} // namespace

TEST(TextureRecovery, LargeConstructsConvertOrAreRefused) {
    // Each construct at the size it was found slow or memory-hungry at: the pairing keeps at
    // most 16 faces per triangle, files at most 2^22 cell entries, and refuses where its
    // triangles would be tested against too many wide faces; a brush's rebuild tries leaving the
    // compiler's sides out one at a time only where that stays cheap, and the map is refused
    // where its brushes would take too long in all.
    const TextureMapping flat = ClassicMapping({0, 0, 1}, {0, 0, 0, 0.5, 0.5}, Width, Height);
    const Vec3 corners[3] = {Vec3(8, 8, 64), Vec3(56, 8, 64), Vec3(8, 56, 64)};
    struct Case {
        const char* name;
        std::function<void(BspBuilder&)> build;
        bool refused;
        const char* message;        // a part of the refusal's message
        size_t brushes, sides;      // written
        size_t mostCandidates, maxCellEntries, largeFaces;
    };
    const Case cases[] = {
        {"1,000 coincident brushes, 200,000 copies of one triangle",
         [&](BspBuilder& b) {
             for (int i = 0; i < 1000; i++)
                 b.Box({0, 0, 0}, {64, 64, 64}, Wall);
             AddRepeatedTriangle(b, Wall, corners, 200000, flat);
         },
         false, "", 1000, 6000, 16, 36000, 0},
        {"8,000 cubes 16,000 units wide",
         [&](BspBuilder& b) {
             for (int i = 0; i < 8000; i++) {
                 double x = (i % 20) * 64.0, y = (i / 20 % 20) * 64.0, z = (i / 400) * 64.0;
                 b.Box({x - 8000, y - 8000, z - 8000}, {x + 8000, y + 8000, z + 8000}, Wall);
             }
             AddRepeatedTriangle(b, Wall, corners, 1, flat);
         },
         false, "", 8000, 48000, 16, size_t(1) << 22, 45000},
        {"8,000 wide cubes under 20,000 triangles",
         [&](BspBuilder& b) {
             for (int i = 0; i < 8000; i++) {
                 double x = (i % 20) * 64.0, y = (i / 20 % 20) * 64.0, z = (i / 400) * 64.0;
                 b.Box({x - 8000, y - 8000, z - 8000}, {x + 8000, y + 8000, z + 8000}, Wall);
             }
             AddRepeatedTriangle(b, Wall, corners, 20000, flat);
         },
         true, "too many wide brush faces", 0, 0, 0, 0, 0},
        {"one brush of 1,024 compiler's sides around a sphere",
         [&](BspBuilder& b) { b.Brush(SphereSides(1024, 512, "noshader"), "noshader"); },
         false, "", 1, 1024, 0, 0, 0},
        {"245 brushes of 200 compiler's sides",
         [&](BspBuilder& b) {
             for (int i = 0; i < 245; i++)
                 b.Brush(Shifted(SphereSides(200, 64, "noshader"), Vec3(160.0 * i, 0, 0)), "noshader");
         },
         false, "", 245, 49000, 0, 0, 0},
        {"300 brushes of 200 compiler's sides",
         [&](BspBuilder& b) {
             for (int i = 0; i < 300; i++)
                 b.Brush(Shifted(SphereSides(200, 64, "noshader"), Vec3(160.0 * i, 0, 0)), "noshader");
         },
         true, "more sides than this converter can handle", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspBuilder bsp;
        bsp.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
        bsp.BeginModel();
        c.build(bsp);
        Outcome out = ConvertWorld(bsp);
        EXPECT_EQ(out.refused, c.refused) << out.message;
        if (c.refused) {
            EXPECT_NE(out.message.find(c.message), std::string::npos) << out.message;
            continue;
        }
        EXPECT_EQ(out.brushes, c.brushes);
        EXPECT_EQ(out.sides, c.sides);
        EXPECT_LE(out.count.mostCandidates, c.mostCandidates);
        EXPECT_LE(out.count.cellEntries, c.maxCellEntries);
        EXPECT_GE(out.count.largeFaces, c.largeFaces);
    }
}
