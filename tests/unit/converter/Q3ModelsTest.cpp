// Models a Quake III compiler baked into the world: reading MD3 (and its damage), ASE and OBJ
// files; a room with a model of the game data baked in at a table of placements comes back as
// a misc_model naming the model with that placement; a baked model the game data lacks comes
// back as an OBJ file whose triangles, read back, are the world's; triangles on the room's
// walls are counted as on brush sides; the game data lists and reads model files.
#include "converter/gamedata/GameData.h"
#include "converter/gamedata/Models.h"
#include "converter/gamedata/Pk3.h"
#include "converter/q3/Q3Decompile.h"
#include "converter/q3/Q3Models.h"
#include "tests/unit/converter/FixtureMaps.h"
#include "tests/unit/converter/Md3Builder.h"
#include "tests/unit/converter/Pk3Builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// A small irregular solid (no two triangles alike) with texture coordinates of its own.
const std::vector<TestVertex> solid = {
    {0, 0, 0, 0.1, 0.2}, {10, 1, 0, 0.7, 0.25}, {2, 8, 1, 0.3, 0.9}, {3, 2, 12, 0.55, 0.6}, {-4, 3, 5, 0.05, 0.45}};
// Each edge is used once in each direction, so the six triangles close the solid and all turn the
// same way. Tests that compare winding depend on this.
const std::vector<int32_t> solidTriangles = {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 4, 0, 3, 4, 2, 4, 3};

// The library a test gives the converter: model files by name.
class FakeLibrary : public ModelLibrary {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> Names(const std::string& prefix) override {
        std::vector<std::string> names;
        for (const auto& f : files) {
            if (f.first.compare(0, prefix.size(), prefix) == 0)
                names.push_back(f.first);
        }
        return names;
    }
    bool Load(const std::string& name, ModelMesh& mesh) override {
        auto it = files.find(name);
        std::string error;
        return it != files.end() && ParseModel(name, it->second, mesh, error);
    }
    std::map<std::string, ShaderModelHints> hints;     // by shader
    ShaderModelHints ModelHints(const std::string& shader) override {
        auto it = hints.find(shader);
        return it == hints.end() ? ShaderModelHints() : it->second;
    }
};

struct Placement {
    double origin[3];
    double pitch, yaw, roll;
    // Multiplies the scales in axes: 2 with axes of 1.25, 1, 1 gives 2.5, 2, 2. The angles above
    // are in degrees.
    double scale;
    double axes[3] = {1, 1, 1};     // a further scale along each of the model's axes (modelscale_vec)
};

// The model's corner placed as a compiler places it: scaled, turned about x by roll, about y by
// pitch, about z by yaw, moved to the origin.
FixtureVec Place(const TestVertex& v, const Placement& p) {
    const double r = 3.14159265358979323846 / 180;
    // Scaling comes before any turn, so the factors act along the model's own axes; after a turn
    // they would stretch it along the world's. A negative factor mirrors the model.
    double x = v.x * p.scale * p.axes[0], y = v.y * p.scale * p.axes[1], z = v.z * p.scale * p.axes[2];
    double cr = std::cos(p.roll * r), sr = std::sin(p.roll * r);
    double y1 = cr * y - sr * z, z1 = sr * y + cr * z;
    double cp = std::cos(p.pitch * r), sp = std::sin(p.pitch * r);
    // A positive pitch tips the model's x axis downwards: at 90 degrees (1, 0, 0) becomes (0, 0,
    // -1).
    double x2 = cp * x + sp * z1, z2 = -sp * x + cp * z1;
    double cy = std::cos(p.yaw * r), sy = std::sin(p.yaw * r);
    // For example the solid's corner (10, 1, 0) at scale 2, yaw 270 and origin (-64, 20.5, 8) is
    // scaled to (20, 2, 0), turned to (2, -20, 0) and moved to (-62, 0.5, 8).
    double x3 = cy * x2 - sy * y1, y3 = sy * x2 + cy * y1;
    return {x3 + p.origin[0], y3 + p.origin[1], z2 + p.origin[2]};
}

// A box of 10 x 6 x 4, every triangle in a plane of its axes, with texture coordinates of its
// own at each corner (so no turn of it draws it the same).
const std::vector<TestVertex> box = {{0, 0, 0, 0.1, 0.1},  {10, 0, 0, 0.9, 0.15}, {10, 6, 0, 0.85, 0.7},
                                     {0, 6, 0, 0.2, 0.8},  {0, 0, 4, 0.3, 0.35},  {10, 0, 4, 0.6, 0.3},
                                     {10, 6, 4, 0.65, 0.55}, {0, 6, 4, 0.4, 0.6}};
// Two triangles a side, in the order z = 0, z = 4, y = 0, y = 6, x = 0, x = 10.
const std::vector<int32_t> boxTriangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                           3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};

// Two flat squares, 2 apart, drawn apart from each other (a cloud's layers): every triangle lies
// in a plane of its axes.
const std::vector<TestVertex> layers = {{0, 0, 0, 0.1, 0.1},  {8, 0, 0, 0.9, 0.15}, {8, 8, 0, 0.85, 0.7},
                                        {0, 8, 0, 0.2, 0.8},  {0, 0, 2, 0.3, 0.35}, {8, 0, 2, 0.6, 0.3},
                                        {8, 8, 2, 0.65, 0.55}, {0, 8, 2, 0.4, 0.6}};
const std::vector<int32_t> layersTriangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7};

// The room with the model (the solid unless given) baked in at each placement (one triangle
// surface each), with vertices stored in another order than the model's, as a compiler may.
BspBuilder BakedRoom(const std::string& shader, const std::vector<Placement>& placements,
                     const std::vector<TestVertex>& model = solid, const std::vector<int32_t>& modelTriangles = solidTriangles) {
    BspBuilder b = RoomFixture();
    for (const Placement& p : placements) {
        std::vector<FixtureVertex> vertices;
        // Counts down with the test before the decrement, so the unsigned index stops after 0
        // without wrapping round.
        for (size_t i = model.size(); i-- > 0;) {
            // Adding 1 to s moves the texture by one whole repeat, which draws the same. A
            // converter that compared s as it stands would not recognise the model.
            vertices.push_back({Place(model[i], p), model[i].s + 1, model[i].t});
        }
        std::vector<int32_t> triangles;
        // Vertex v now sits at size - 1 - v, so the solid's first triangle 0, 2, 1 becomes 4, 2,
        // 3: the same corners in the same order, with the winding kept.
        for (int32_t v : modelTriangles)
            triangles.push_back(int32_t(model.size()) - 1 - v);
        b.Face(shader, {0, 0, 1}, vertices, triangles);
        // The type is set on the surface Face has just added, so this has to come straight after
        // that call.
        b.surfaces.back().type = BspSurfaceTriangles;
    }
    // A triangle drawn on the floor's top, a brush face.
    b.Face("textures/base/wall", {0, 0, 1}, {{{0, 0, 0}, 0, 0}, {{64, 0, 0}, 1, 0}, {{0, 64, 0}, 0, 1}}, {0, 2, 1});
    // The floor triangle is the last surface and the baked ones stand just before it in the order
    // of their placements. Tests that look up a baked surface count back from the end on this
    // basis.
    return b;
}

// Gives the first value stored under that key, or null if there is none. The pointer leads into
// the entity, so it holds only while the map is alive and unchanged. Tests that dereference it at
// once expect the key to be there.
const std::string* Key(const MapEntity& e, const std::string& key) {
    for (const auto& k : e.keys) {
        if (k.first == key)
            return &k.second;
    }
    return nullptr;
}

// Keeps the order of the map's entities, which the tests match against the order of placements.
// The pointers lead into the map, so the map must outlive them.
std::vector<const MapEntity*> MiscModels(const Map& map) {
    std::vector<const MapEntity*> found;
    for (const MapEntity& e : map.entities) {
        const std::string* c = Key(e, "classname");
        if (c && *c == "misc_model")
            found.push_back(&e);
    }
    return found;
}

} // namespace

TEST(Models, Md3ReadsItsFirstFrame) {
    ModelMesh mesh;
    std::string error;
    ASSERT_TRUE(ParseMd3(BuildMd3("models/a/b.tga", solid, solidTriangles), mesh, error)) << error;
    ASSERT_EQ(mesh.surfaces.size(), 1u);
    const ModelSurface& s = mesh.surfaces[0];
    EXPECT_EQ(s.shader, "models/a/b.tga");
    EXPECT_EQ(ModelShaderKey(s.shader), "models/a/b");
    ASSERT_EQ(s.xyz.size(), solid.size());
    EXPECT_DOUBLE_EQ(s.xyz[1].x, 10);
    EXPECT_DOUBLE_EQ(s.xyz[3].z, 12);
    // Texture coordinates lie in pairs, s then t, so element 2 is the s of vertex 1. It was stored
    // as a float and is compared as one.
    EXPECT_FLOAT_EQ(float(s.st[2]), 0.7f);
    EXPECT_EQ(s.triangles, std::vector<uint32_t>(solidTriangles.begin(), solidTriangles.end()));
}

TEST(Models, TheShaderAModelNamesIsTheOneTheCompilerDraws) {
    const std::pair<const char*, const char*> cases[] = {
        {"models/a/b.tga", "models/a/b"},
        {"Models/A/Hand2.shaderMaterial", "models/a/hand2"},    // any extension goes
        {"..\\textures\\base\\x.jpg", "textures/base/x"},
        {"C:/q3/baseq3/models/m/lamp", "models/m/lamp"},
        {"textures/v1.5/wall", "textures/v1.5/wall"},          // a dot in a folder stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelShaderKey(c.first), c.second) << c.first;
    // A model naming its shader with an extension of its own is found where the compiler put it.
    FakeLibrary library;
    library.files["models/mapobjects/hand/hand.md3"] =
        BuildMd3("models/mapobjects/hand/hand.shaderMaterial", solid, solidTriangles);
    BspBuilder bsp = BakedRoom("models/mapobjects/hand/hand", {{{10, 20, 30}, 0, 90, 0, 1}});
    DecompileReport report;
    Map map = DecompileBsp(bsp, report, {}, "arena", &library);
    std::vector<const MapEntity*> models = MiscModels(map);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(*Key(*models[0], "model"), "models/mapobjects/hand/hand.md3");
}

TEST(Models, AnMd3SurfaceCountingNoShaderIsDrawnWithTheOneItHolds) {
    // 3D Studio's exporter writes the shader's record but counts none; a compiler draws the
    // surface with it. Where no record lies clear of the surface's data, its name is taken.
    const size_t surface = 108;
    struct Case {
        const char* name;
        int32_t ofsShaders;     // where the surface's shaders begin
        bool blank;             // the record's bytes cleared
        const char* shader;
    } cases[] = {
        {"a record before the triangles", 108, false, "models/a/cloud1"},
        {"the record's place is the triangles'", 108 + 68, false, "Plane01"},
        {"an empty record", 108, true, "Plane01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = BuildMd3("models/a/cloud1", solid, solidTriangles);
        std::memcpy(&bytes[surface + 4], "Plane01", 7);
        Put32(bytes, surface + 76, 0);
        Put32(bytes, surface + 92, c.ofsShaders);
        if (c.blank)
            std::fill(bytes.begin() + std::ptrdiff_t(surface + 108), bytes.begin() + std::ptrdiff_t(surface + 108 + 68), '\0');
        ModelMesh mesh;
        std::string error;
        ASSERT_TRUE(ParseMd3(bytes, mesh, error)) << error;
        ASSERT_EQ(mesh.surfaces.size(), 1u);
        EXPECT_EQ(mesh.surfaces[0].shader, c.shader);
    }
}

// Each row overwrites one 32-bit field of a good file and leaves the rest intact, so the reason
// given must be about that field. The offsets are those BuildMd3 writes to.
TEST(Models, DamagedMd3IsRefusedWithAReason) {
    const std::string good = BuildMd3("x", solid, solidTriangles);
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        const char* message;
    };
    // The first triangle index lies after the file header, the surface header and the shader
    // entry: 108 + 108 + 68 = 284. The value 9 is refused because the solid has only vertices 0 to
    // 4, and an offset of 1 << 20 is far beyond the 436 bytes of the file.
    const Case cases[] = {
        {"version", 4, 14, "version 14"},
        {"surface offset", 100, 1 << 20, "outside the file"},
        {"vertex count", 108 + 80, 1000, "past the end"},
        {"triangle index", 108 + 108 + 68, 9, "names vertex 9"},
        {"frames", 76, 0, "0 frames"},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        Put32(bytes, c.at, c.value);
        ModelMesh mesh;
        std::string error;
        EXPECT_FALSE(ParseMd3(bytes, mesh, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    ModelMesh mesh;
    std::string error;
    // An empty file, one that ends inside the 108-byte header, and one a single byte shorter than
    // the end its header states.
    for (size_t cut : {size_t(0), size_t(50), good.size() - 1}) {
        EXPECT_FALSE(ParseMd3(good.substr(0, cut), mesh, error)) << cut;
    }
}

TEST(Models, AseAndObjGiveSurfacesByMaterial) {
    const std::string ase =
        "*3DSMAX_ASCIIEXPORT 200\n*MATERIAL_LIST {\n *MATERIAL_COUNT 1\n *MATERIAL 0 {\n"
        "  *MATERIAL_NAME \"textures/base/metal\"\n  *MAP_DIFFUSE {\n   *BITMAP \"..\\textures\\base\\metal.tga\"\n  }\n }\n}\n"
        "*GEOMOBJECT {\n *NODE_NAME \"a\"\n *MESH {\n  *MESH_NUMVERTEX 3\n  *MESH_NUMFACES 1\n"
        "  *MESH_VERTEX_LIST {\n   *MESH_VERTEX 0 0 0 0\n   *MESH_VERTEX 1 8 0 0\n   *MESH_VERTEX 2 0 8 0\n  }\n"
        "  *MESH_FACE_LIST {\n   *MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 1 *MESH_SMOOTHING 0 *MESH_MTLID 0\n  }\n"
        "  *MESH_NUMTVERTEX 3\n  *MESH_TVERTLIST {\n   *MESH_TVERT 0 0 0 0\n   *MESH_TVERT 1 1 0.25 0\n"
        "   *MESH_TVERT 2 0 1 0\n  }\n  *MESH_TFACELIST {\n   *MESH_TFACE 0 0 1 2\n  }\n }\n *MATERIAL_REF 0\n}\n";
    ModelMesh mesh;
    std::string error;
    ASSERT_TRUE(ParseAse(ase, mesh, error)) << error;
    ASSERT_EQ(mesh.surfaces.size(), 1u);
    EXPECT_EQ(mesh.surfaces[0].shader, "textures/base/metal");
    // The bitmap path has a leading "..", backslashes and an extension; by the time the key is
    // made all three must be gone, or it would not equal the material's name.
    EXPECT_EQ(ModelShaderKey(mesh.surfaces[0].otherShader), "textures/base/metal");
    ASSERT_EQ(mesh.surfaces[0].xyz.size(), 3u);
    // The second corner has t = 0.25 in the file and 1 - 0.25 = 0.75 in the mesh.
    EXPECT_DOUBLE_EQ(mesh.surfaces[0].st[3], 0.75);     // rows run up in the file
    EXPECT_FALSE(ParseAse(ase.substr(0, ase.size() / 2), mesh, error));

    // The second face counts back from the newest vertex: -1, -2, -3 are vertices 4, 3 and 2. It
    // also has no texture coordinates, which must not stop it from being read.
    const std::string obj = "v 0 0 0\nv 8 0 0\nv 8 8 0\nv 0 8 0\nvt 0 0\nvt 1 0.25\nvn 0 0 1\n"
                            "usemtl textures/a\nf 1/1/1 2/2/1 3/2/1 4/1/1\nusemtl textures/b\nf -1 -2 -3\n";
    ASSERT_TRUE(ParseObj(obj, mesh, error)) << error;
    // The mesh was used by the ASE reads before this, so the count also requires ParseObj to start
    // from an empty one. Each usemtl opens a surface.
    ASSERT_EQ(mesh.surfaces.size(), 2u);
    EXPECT_EQ(mesh.surfaces[0].shader, "textures/a");
    EXPECT_EQ(mesh.surfaces[0].triangles.size(), 6u);   // a quad as a fan of two
    EXPECT_DOUBLE_EQ(mesh.surfaces[0].st[3], 0.75);
    EXPECT_EQ(mesh.surfaces[1].triangles.size(), 3u);
    EXPECT_FALSE(ParseObj("v 0 0 0\nf 1 2 3\n", mesh, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

TEST(Models, AFileMentionsAShaderWhereverItsNameLies) {
    // The file is looked through in pieces of 64 KiB: a name across two of them counts too.
    const size_t piece = 1 << 16;
    std::string across(piece - 4, 'x');
    across += "Textures/Base/Metal";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> words;
        bool mentions;
    };
    const Case cases[] = {
        {"upper-case letters in the file", "*MATERIAL_NAME \"TEXTURES/BASE/METAL\"", {"textures/base/metal"}, true},
        {"a name across two pieces", across, {"textures/a", "textures/base/metal"}, true},
        {"the name at the very end", std::string(3 * piece, 'y') + "textures/base/metal", {"textures/base/metal"}, true},
        {"another name only", across, {"textures/base/metals"}, false},
        {"no words", across, {}, false},
        {"an empty file", "", {"textures/a"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MentionsAny(c.bytes, c.words), c.mentions);
    }
}

TEST(Models, BakedGameModelsComeBackAsMiscModelsWithTheirPlacement) {
    struct Case {
        Placement placement;
        std::vector<std::pair<std::string, std::string>> keys;   // after classname; none: not recognised
        enum { Solid, Box, Layers } shape = Solid;
    };
    const Case cases[] = {
        {{{100, -50, 32}, 0, 0, 0, 1}, {{"origin", "100 -50 32"}}},
        {{{-64, 20.5, 8}, 0, 270, 0, 2}, {{"origin", "-64 20.5 8"}, {"angle", "270"}, {"modelscale", "2"}}},
        {{{10, 10, 10}, 30, 45, 60, 0.5},
         {{"origin", "10 10 10"}, {"angles", "30 45 60"}, {"modelscale", "0.5"}}},
        {{{0, 0, 40}, 0, 0, 0, 1, {2, 1, 0.5}}, {{"origin", "0 0 40"}, {"modelscale_vec", "2 1 0.5"}}},
        {{{-30, 64, 16}, 0, 90, 0, 1, {1, 1.5, 3}},
         {{"origin", "-30 64 16"}, {"angle", "90"}, {"modelscale_vec", "1 1.5 3"}}},
        {{{50, 50, 50}, 20, 45, 10, 2, {1.25, 1, 1}},
         {{"origin", "50 50 50"}, {"angles", "20 45 10"}, {"modelscale_vec", "2.5 2 2"}}},
        // Mirrored: no placement of the model draws it so; its triangles are written as a file.
        {{{0, 0, 40}, 0, 0, 0, 1, {-1, 1, 1}}, {}},
        // Each triangle of the box leaves the scale across its plane open: taken as either of
        // the other two, the second here.
        {{{20, 30, 8}, 0, 90, 0, 1, {1, 1, 3}}, {{"origin", "20 30 8"}, {"angle", "90"}, {"modelscale_vec", "1 1 3"}},
         Case::Box},
        {{{-20, 0, 8}, 0, 0, 0, 1, {2, 1, 1}}, {{"origin", "-20 0 8"}, {"modelscale_vec", "2 1 1"}}, Case::Box},
        // Every triangle of the layers leaves the scale across them open, and it is neither of
        // the other two: the other layer's place gives it.
        {{{0, 0, 40}, 0, 0, 0, 1, {3, 2, 10}}, {{"origin", "0 0 40"}, {"modelscale_vec", "3 2 10"}}, Case::Layers},
        {{{-30, 64, 16}, 0, 90, 0, 2, {1.5, 1, 4}},
         {{"origin", "-30 64 16"}, {"angle", "90"}, {"modelscale_vec", "3 2 8"}}, Case::Layers},
    };
    for (const Case& c : cases) {
        if (c.keys.empty()) {
            FakeLibrary library;
            library.files["models/mapobjects/thing/thing.md3"] =
                BuildMd3("models/mapobjects/thing/thing.tga", solid, solidTriangles);
            BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {c.placement});
            DecompileReport report;
            Map map = DecompileBsp(bsp, report, {}, "arena", &library);
            std::vector<const MapEntity*> models = MiscModels(map);
            ASSERT_EQ(models.size(), 1u);
            EXPECT_EQ(*Key(*models[0], "model"), "maps/arena/model_1.obj");
            EXPECT_EQ(report.notes.back(), "models: 0 placed from the game data, 1 written as files; of 7 drawn "
                                           "triangles 1 on brush sides, 6 in models");
            continue;
        }
        FakeLibrary library;
        const std::vector<TestVertex>& model = c.shape == Case::Box ? box : c.shape == Case::Layers ? layers : solid;
        const std::vector<int32_t>& modelTriangles =
            c.shape == Case::Box ? boxTriangles : c.shape == Case::Layers ? layersTriangles : solidTriangles;
        library.files["models/mapobjects/thing/thing.md3"] =
            BuildMd3("models/mapobjects/thing/thing.tga", model, modelTriangles);
        library.files["models/mapobjects/thing/other.md3"] =
            BuildMd3("models/mapobjects/thing/thing.tga", {model[0], model[1], model[2]}, {0, 1, 2});
        BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {c.placement}, model, modelTriangles);
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        std::vector<const MapEntity*> models = MiscModels(map);
        ASSERT_EQ(models.size(), 1u) << c.keys[0].second;
        std::vector<std::pair<std::string, std::string>> want = {{"classname", "misc_model"}, c.keys[0]};
        want.emplace_back("model", "models/mapobjects/thing/thing.md3");
        want.insert(want.end(), c.keys.begin() + 1, c.keys.end());
        EXPECT_EQ(models[0]->keys, want);
        EXPECT_TRUE(map.companions.empty());
        const size_t drawn = modelTriangles.size() / 3;
        EXPECT_EQ(report.notes.back(), "models: 1 placed from the game data, 0 written as files; of " +
                                           std::to_string(drawn + 1) + " drawn triangles 1 on brush sides, " +
                                           std::to_string(drawn) + " in models");
    }
}

TEST(Models, OfPlacementsDrawingTheSameTheUprightOneIsTaken) {
    // A bar alike under a half turn about its length, texture coordinates too: tipped over and
    // raised by its height it draws the same triangles. A mapper stands a model upright.
    // The box's corners about its length (y from -3 to 3), cut along diagonals the half turn
    // takes to each other.
    std::vector<TestVertex> bar;
    for (const TestVertex& v : box)
        bar.push_back({v.x, v.y - 3, v.z, 0.1 + v.x / 20, 0.3});
    const std::vector<int32_t> barTriangles = {0, 2, 1, 0, 3, 2, 4, 5, 7, 5, 6, 7, 0, 1, 5, 0, 5, 4,
                                               3, 7, 2, 7, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    std::vector<int32_t> reversed;
    for (size_t t = barTriangles.size() / 3; t-- > 0;)
        reversed.insert(reversed.end(), barTriangles.begin() + std::ptrdiff_t(3 * t),
                        barTriangles.begin() + std::ptrdiff_t(3 * t + 3));
    // The world's triangles in the model's order and in another (as a compiler may store them):
    // whichever is met first, the upright placement is taken.
    for (bool reorder : {false, true}) {
        SCOPED_TRACE(reorder ? "baked in another order" : "baked in the model's order");
        FakeLibrary library;
        library.files["models/mapobjects/bar/bar.md3"] = BuildMd3("models/mapobjects/bar/bar.tga", bar, barTriangles);
        BspBuilder bsp =
            BakedRoom("models/mapobjects/bar/bar", {{{20, 30, 8}, 0, 90, 0, 1}}, bar, reorder ? reversed : barTriangles);
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        std::vector<const MapEntity*> models = MiscModels(map);
        ASSERT_EQ(models.size(), 1u);
        const std::vector<std::pair<std::string, std::string>> want = {
            {"classname", "misc_model"}, {"origin", "20 30 8"}, {"model", "models/mapobjects/bar/bar.md3"}, {"angle", "90"}};
        EXPECT_EQ(models[0]->keys, want);
    }
}

TEST(Models, AModelIsFoundOnSidesThatDoNotDrawIt) {
    // A crate inside a brush of its own size (a weapon clip a mapper puts round it): the brush's
    // sides hold every triangle, but only a side that draws them accounts for them. A clip or
    // caulk side draws nothing; a decal's shader (polygonOffset) is drawn over the face it lies
    // on, so only a side of that shader draws it.
    struct Case {
        std::string brushShader;
        int32_t brushFlags;
        bool polygonOffset;     // the crate's shader has it
        size_t models;
    };
    const std::string crate = "models/mapobjects/crate/crate";
    const Case cases[] = {
        {"textures/common/weapclip", BspSurfaceNoDraw, false, 1},
        {"textures/common/weapclip", 0, false, 0},
        {"textures/base/metal", 0, true, 1},
        {crate, 0, true, 0},
    };
    for (const Case& c : cases) {
        FakeLibrary library;
        library.files["models/mapobjects/crate/crate.md3"] = BuildMd3(crate + ".tga", box, boxTriangles);
        library.hints[crate].polygonOffset = c.polygonOffset;
        BspBuilder bsp = BakedRoom(crate, {{{40, 40, 32}, 0, 0, 0, 1}}, box, boxTriangles);
        bsp.Box({40, 40, 32}, {50, 46, 36}, c.brushShader);
        bsp.shaders[size_t(bsp.Shader(c.brushShader))].surfaceFlags = c.brushFlags;
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        std::vector<const MapEntity*> models = MiscModels(map);
        ASSERT_EQ(models.size(), c.models) << c.brushShader << " " << c.brushFlags;
        if (c.models) {
            EXPECT_EQ(*Key(*models[0], "model"), "models/mapobjects/crate/crate.md3");
        }
        EXPECT_EQ(map.entities[0].brushes.size(), 7u) << "the brush round the crate stays";
        EXPECT_EQ(report.notes.back(), c.models ? "models: 1 placed from the game data, 0 written as files; of 13 drawn "
                                                  "triangles 1 on brush sides, 12 in models"
                                                : "models: 0 placed from the game data, 0 written as files; of 13 drawn "
                                                  "triangles 13 on brush sides, 0 in models")
            << c.brushShader;
    }
}

TEST(Models, AModelDrawnWithTheMapsOwnTexturesIsFoundAnywhereUnderModels) {
    // The model's one shader lies outside models/, so no folder is named by it: every model
    // under models/ that mentions it is read, one of the game's large (animated) ones only in
    // models/mapobjects/. Trailing bytes make a file large and leave it readable.
    const std::string shader = "textures/nature/bark";
    const std::string large(300u << 10, '\0');
    struct Case {
        std::string path;
        bool padded;
        bool placed;
    };
    const Case cases[] = {
        {"models/tree.md3", false, true},
        {"models/nature/tall/tree.md3", false, true},
        {"models/players/tree.md3", true, false},
        {"models/mapobjects/tree.md3", true, true},
    };
    for (const Case& c : cases) {
        auto archive = std::make_unique<Pk3Archive>();
        const std::string md3 = BuildMd3(shader + ".tga", solid, solidTriangles) + (c.padded ? large : "");
        ASSERT_TRUE(archive->OpenMemory(BuildPk3({{c.path, md3, true}})));
        GameData game;
        game.AddArchive(std::move(archive));
        GameDataModels library(game);
        BspBuilder bsp = BakedRoom(shader, {{{100, -50, 32}, 0, 90, 0, 1}});
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        std::vector<const MapEntity*> models = MiscModels(map);
        ASSERT_EQ(models.size(), 1u) << c.path;
        EXPECT_EQ(*Key(*models[0], "model"), c.placed ? c.path : "maps/arena/model_1.obj") << c.path;
        EXPECT_EQ(report.notes.back(), std::string("models: ") + (c.placed ? "1" : "0") + " placed from the game data, " +
                                           (c.placed ? "0" : "1") + " written as files; of 7 drawn triangles 1 on "
                                           "brush sides, 6 in models")
            << c.path;
    }
}

TEST(Models, ModelsAShaderSpreadsOverItsSurfacesAreLeftToIt) {
    // A ground shader spreads the model over its surfaces (q3map_surfaceModel, as grass on a
    // terrain): copies standing on a triangle of it are the compiler's and come again with a
    // compile; one standing elsewhere, or spread by no shader, is the mapper's.
    const std::string model = "models/mapobjects/thing/thing.md3";
    struct Case {
        std::string spreader;       // the shader whose script spreads the model, "" none
        size_t written, spread;
    };
    const Case cases[] = {
        {"textures/ground/grassy", 1, 2},
        {"textures/ground/absent", 3, 0},   // spread by a shader the map does not draw
        {"", 3, 0},
    };
    for (const Case& c : cases) {
        FakeLibrary library;
        library.files[model] = BuildMd3("models/mapobjects/thing/thing.tga", solid, solidTriangles);
        if (!c.spreader.empty())
            library.hints[c.spreader].surfaceModels = {model};
        BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing",
                                   {{{10, 10, 0}, 0, 90, 0, 1}, {{100, -50, 32}, 0, 0, 0, 1}, {{30, 20, 0}, 0, 45, 0, 2}});
        // The grassy ground, drawn on the floor's top beside the wall texture's triangle.
        bsp.Face("textures/ground/grassy", {0, 0, 1}, {{{0, 0, 0}, 0, 0}, {{64, 64, 0}, 1, 1}, {{64, 0, 0}, 1, 0}}, {0, 2, 1});
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        std::vector<const MapEntity*> models = MiscModels(map);
        ASSERT_EQ(models.size(), c.written) << c.spreader;
        if (c.spread) {
            EXPECT_EQ(*Key(*models[0], "origin"), "100 -50 32");
        }
        const std::string spread = c.spread ? std::to_string(c.spread) +
                                                  " left to the shaders that spread them (q3map_surfaceModel), "
                                            : "";
        EXPECT_EQ(report.notes.back(), "models: " + std::to_string(c.written) + " placed from the game data, " + spread +
                                           "0 written as files; of 20 drawn triangles 2 on brush sides, 18 in models")
            << c.spreader;
    }
}

TEST(Models, AModelDrawingATriangleTwiceTakesBothOfTheWorlds) {
    // A leaf drawn twice in one place (a duplicated quad in the model file): the world has the
    // triangle twice, and the placed model accounts for both; none is left for a file.
    std::vector<int32_t> twice = solidTriangles;
    twice.insert(twice.end(), solidTriangles.begin(), solidTriangles.begin() + 3);
    FakeLibrary library;
    library.files["models/mapobjects/thing/thing.md3"] = BuildMd3("models/mapobjects/thing/thing.tga", solid, twice);
    BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {{{100, -50, 32}, 0, 90, 0, 1}}, solid, twice);
    DecompileReport report;
    Map map = DecompileBsp(bsp, report, {}, "arena", &library);
    std::vector<const MapEntity*> models = MiscModels(map);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(*Key(*models[0], "model"), "models/mapobjects/thing/thing.md3");
    EXPECT_TRUE(map.companions.empty());
    EXPECT_EQ(report.notes.back(),
              "models: 1 placed from the game data, 0 written as files; of 8 drawn triangles 1 on brush sides, 7 in models");
}

TEST(Models, TheWorldsCelShadingIsLeftToItsKey) {
    // The compiler outlines the brush faces with the world's "_celshader" shader: a copy of a
    // face turned inside out and moved out, on no written side. With the key those triangles
    // are the key's to draw again; without it they are a model like any other.
    struct Case {
        const char* key;
        size_t models;
        std::string account;
    };
    const Case cases[] = {
        {"\"_celshader\" \"outline/cel\"", 0,
         "models: 0 placed from the game data, 0 written as files; of 2 drawn triangles 1 on brush sides, 1 the "
         "world's cel shading (_celshader), 0 in models"},
        {"\"_celshader\" \"outline/other\"", 1,
         "models: 0 placed from the game data, 1 written as files; of 2 drawn triangles 1 on brush sides, 1 in models"},
        {"", 1, "models: 0 placed from the game data, 1 written as files; of 2 drawn triangles 1 on brush sides, 1 in models"},
    };
    for (const Case& c : cases) {
        BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {});
        bsp.entityText = std::string("{ \"classname\" \"worldspawn\" ") + c.key + " }";
        bsp.Face("textures/outline/cel", {0, 0, -1}, {{{0, 0, 2}, 0, 0}, {{64, 0, 2}, 1, 0}, {{0, 64, 2}, 0, 1}}, {0, 1, 2});
        bsp.surfaces.back().type = BspSurfaceTriangles;
        FakeLibrary library;
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        EXPECT_EQ(MiscModels(map).size(), c.models) << c.key;
        EXPECT_EQ(report.notes.back(), c.account);
        bool kept = false;     // the key stays, for the compile to draw the outlines again
        for (const auto& key : map.entities[0].keys)
            kept = kept || key.first == "_celshader";
        EXPECT_EQ(kept, *c.key != 0) << c.key;
    }
}

TEST(Models, ATerrainCutAcrossItsFacesStaysTheBrushes) {
    // A terrain shader's faces are joined and cut anew across their planes (q3map_nonPlanar):
    // one surface with a triangle on the floor's face and one reaching up off it is the
    // brushes'. Without the hint, or where no triangle of the surface lies on a face, the
    // triangles off the faces are a model's.
    const std::string terrain = "textures/ground/terrain";
    struct Case {
        bool nonPlanar;
        double firstHeight;     // of the first triangle's corner; 0 puts it on the floor's face
        std::string account;
    };
    const Case cases[] = {
        {true, 0, "models: 0 placed from the game data, 0 written as files; of 3 drawn triangles 3 on brush sides, 0 in models"},
        {false, 0, "models: 0 placed from the game data, 1 written as files; of 3 drawn triangles 2 on brush sides, 1 in models"},
        {true, 4, "models: 0 placed from the game data, 1 written as files; of 3 drawn triangles 1 on brush sides, 2 in models"},
    };
    for (const Case& c : cases) {
        BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {});
        bsp.Face(terrain, {0, 0, 1},
                 {{{0, 0, 0}, 0, 0}, {{32, 0, c.firstHeight}, 1, 0}, {{0, 32, 0}, 0, 1}, {{32, 32, 8}, 1, 1}}, {0, 2, 1, 1, 2, 3});
        bsp.surfaces.back().type = BspSurfaceTriangles;
        FakeLibrary library;
        library.hints[terrain].nonPlanar = c.nonPlanar;
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        EXPECT_EQ(report.notes.back(), c.account);
    }
}

TEST(Models, ATerrainTriangleBetweenItsFacesStaysTheBrushes) {
    // A terrain cut so small that a surface of it has no triangle on a single face: a triangle
    // from the floor up to a block's top, alone in its surface, whose corners are the corners of
    // the terrain's triangles on those two faces, is the brushes'. With a corner of its own, or
    // without the hint, it is a model's.
    const std::string terrain = "textures/ground/terrain";
    struct Case {
        bool nonPlanar;
        double lastHeight;      // of the slanted triangle's last corner; 0 is a terrain corner
        bool model;
    };
    const Case cases[] = {{true, 0, false}, {true, 2, true}, {false, 0, true}};
    for (const Case& c : cases) {
        BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {});
        bsp.Box({16, 0, 0}, {48, 48, 8});
        for (const std::vector<FixtureVertex>& corners :
             {std::vector<FixtureVertex>{{{0, 0, 0}, 0, 0}, {{8, 0, 0}, 1, 0}, {{0, 8, 0}, 0, 1}},
              std::vector<FixtureVertex>{{{16, 0, 8}, 0, 0}, {{24, 0, 8}, 1, 0}, {{16, 8, 8}, 0, 1}},
              std::vector<FixtureVertex>{{{8, 0, 0}, 1, 0}, {{16, 0, 8}, 0, 0}, {{0, 8, c.lastHeight}, 0, 1}}}) {
            bsp.Face(terrain, {0, 0, 1}, corners, {0, 2, 1});
            bsp.surfaces.back().type = BspSurfaceTriangles;
        }
        FakeLibrary library;
        library.hints[terrain].nonPlanar = c.nonPlanar;
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        EXPECT_EQ(report.notes.back(), c.model ? "models: 0 placed from the game data, 1 written as files; of 4 drawn "
                                                 "triangles 3 on brush sides, 1 in models"
                                               : "models: 0 placed from the game data, 0 written as files; of 4 drawn "
                                                 "triangles 4 on brush sides, 0 in models")
            << c.nonPlanar << " " << c.lastHeight;
    }
}

TEST(Models, APatchDrawnAsTrianglesTooIsThePatchs) {
    // A compiler may draw a patch as triangles besides keeping it (-patchmeta): points on its
    // surface, here at its control grid's halves. They are the written patch's; triangles of
    // another shader there, or off the surface, are a model's.
    const std::string arch = "textures/base/arch";
    std::vector<std::vector<double>> controls;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            controls.push_back({100.0 + 32 * c, 100.0 + 32 * r, r == 1 ? 56.0 : 40.0, c * 0.5, r * 0.5});
    // More patches in one place than any map has (a hostile file's) are not looked at.
    struct Case {
        std::string shader;
        double lift;
        size_t copies;      // of the patch, in one place
        std::string account;
    };
    const Case cases[] = {
        {arch, 0, 1, "models: 0 placed from the game data, 0 written as files; of 9 drawn triangles 1 on brush sides, "
                     "8 on patches, 0 in models"},
        {"textures/base/other", 0, 1, "models: 0 placed from the game data, 1 written as files; of 9 drawn triangles 1 "
                                      "on brush sides, 8 in models"},
        {arch, 1, 1, "models: 0 placed from the game data, 1 written as files; of 9 drawn triangles 1 on brush sides, "
                     "8 in models"},
        {arch, 0, 2, "models: 0 placed from the game data, 0 written as files; of 9 drawn triangles 1 on brush sides, "
                     "8 on patches, 0 in models"},
        {arch, 0, 65, "models: 0 placed from the game data, 1 written as files; of 9 drawn triangles 1 on brush sides, "
                      "8 in models"},
    };
    for (const Case& c : cases) {
        BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {});
        for (size_t copy = 0; copy < c.copies; copy++)
            bsp.Patch(arch, 3, 3, controls);
        // The surface at u, v = 0, 1/2, 1: x and y run along the grid, z = 40 + 32 v (1 - v).
        std::vector<FixtureVertex> points;
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 3; i++) {
                double u = i * 0.5, v = j * 0.5;
                points.push_back({{100 + 64 * u, 100 + 64 * v, 40 + 32 * v * (1 - v) + c.lift}, u, v});
            }
        std::vector<int32_t> triangles;
        for (int j = 0; j < 2; j++)
            for (int i = 0; i < 2; i++) {
                int32_t a = j * 3 + i;
                triangles.insert(triangles.end(), {a, a + 3, a + 1, a + 1, a + 3, a + 4});
            }
        bsp.Face(c.shader, {0, 0, 1}, points, triangles);
        bsp.surfaces.back().type = BspSurfaceTriangles;
        FakeLibrary library;
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        EXPECT_EQ(map.entities[0].patches.size(), c.copies);
        EXPECT_EQ(report.notes.back(), c.account) << c.copies;
    }
}

TEST(Models, BakedTrianglesTheGameDataLacksComeBackAsObjFiles) {
    FakeLibrary library;    // holds nothing
    // Two groups, the second the first mirrored (no placement of it): a file each.
    const Placement p = {{96, 40, 16}, 0, 30, 0, 3};
    BspBuilder bsp = BakedRoom("textures/misc/statue", {p, {{-100, -100, 64}, 0, 0, 0, 1, {-1, 1, 1}}});
    DecompileReport report;
    Map map = DecompileBsp(bsp, report, {}, "arena", &library);
    std::vector<const MapEntity*> models = MiscModels(map);
    ASSERT_EQ(models.size(), 2u);
    // Each written model brings an OBJ file and its material file, in that order. Their names lack
    // the "maps/" that the entity's model key puts in front.
    ASSERT_EQ(map.companions.size(), 4u);
    EXPECT_EQ(map.companions[0].name, "arena/model_1.obj");
    EXPECT_EQ(map.companions[1].name, "arena/model_1.mtl");
    EXPECT_EQ(map.companions[2].name, "arena/model_2.obj");
    EXPECT_NE(map.companions[1].bytes.find("newmtl textures/misc/statue\n"), std::string::npos);
    // Faces in a group, one per material: readers such as the editor's refuse faces outside one.
    const std::string& objText = map.companions[0].bytes;
    // A missing group line would make the first search return npos, the largest value, so the
    // comparison fails in that case as well.
    EXPECT_LT(objText.find("\ng surface_1\nusemtl textures/misc/statue\n"), objText.find("\nf "));
    EXPECT_EQ(*Key(*models[0], "model"), "maps/arena/model_1.obj");
    EXPECT_EQ(report.notes.back(), "models: 0 placed from the game data, 2 written as files; of 13 drawn "
                                   "triangles 1 on brush sides, 12 in models");
    // Read back and put at the entity's origin, the file's triangles are the world's, corner for
    // corner with their texture coordinates, turning the way OBJ faces do (counter-clockwise
    // seen from the front, the map's the other way).
    ModelMesh mesh;
    std::string error;
    ASSERT_TRUE(ParseObj(map.companions[0].bytes, mesh, error)) << error;
    ASSERT_EQ(mesh.surfaces.size(), 1u);
    EXPECT_EQ(mesh.surfaces[0].shader, "textures/misc/statue");
    const std::string origin = *Key(*models[0], "origin");
    double ox = 0, oy = 0, oz = 0;
    ASSERT_EQ(std::sscanf(origin.c_str(), "%lf %lf %lf", &ox, &oy, &oz), 3);
    // Counting back from the end: the floor triangle, the mirrored copy, then the first copy,
    // which is the one in model_1.obj.
    const BspSurface& baked = bsp.surfaces[bsp.surfaces.size() - 3];
    const ModelSurface& s = mesh.surfaces[0];
    // The loop below uses one counter for both index lists, so they have to be equally long before
    // it starts.
    ASSERT_EQ(s.triangles.size(), size_t(baked.indexCount));
    for (size_t i = 0; i < s.triangles.size(); i++) {
        // Keeps the first corner of each triangle and swaps the other two: corners 3, 4, 5 of the
        // file are compared with 3, 5, 4 of the map.
        size_t mapCorner = i - i % 3 + (i % 3 == 0 ? 0 : 3 - i % 3);
        // The map's indexes count from the surface's own first vertex, so firstVertex has to be
        // added.
        const BspVertex& v = bsp.vertices[size_t(baked.firstVertex + bsp.indexes[size_t(baked.firstIndex) + mapCorner])];
        const Vec3& q = s.xyz[s.triangles[i]];
        EXPECT_NEAR(q.x + ox, v.xyz[0], 1e-4);
        EXPECT_NEAR(q.y + oy, v.xyz[1], 1e-4);
        EXPECT_NEAR(q.z + oz, v.xyz[2], 1e-4);
        EXPECT_NEAR(s.st[2 * s.triangles[i]], v.st[0], 1e-5);
        EXPECT_NEAR(s.st[2 * s.triangles[i] + 1], v.st[1], 1e-5);
    }
}

TEST(Models, TheSkyboxAreasCopiesAreLeftToASkyboxEntity) {
    // Four triangles drawn on the floor's top, a brush face, and a compiler's skybox copy of
    // each: drawn at (p - origin) * 64 with the same texture coordinates. The copies come back
    // as the _skybox entity that drew them. Copies of other texture coordinates are no skybox's
    // (a compile would draw them otherwise), nor are copies of triangles off the brush faces,
    // another model file's or a placed game model's (a model placed again at another scale):
    // those are model files.
    const FixtureVec origin = {40, -24, 0};
    const double scale = 64;
    const FixtureVertex originals[4][3] = {
        {{{8, 8, 0}, 0.1, 0.2}, {{40, 8, 0}, 0.6, 0.2}, {{8, 30, 0}, 0.1, 0.55}},
        {{{48, 8, 0}, 0.3, 0.1}, {{80, 16, 0}, 0.8, 0.25}, {{56, 40, 0}, 0.4, 0.7}},
        {{{-60, -40, 0}, 0.05, 0.9}, {{-20, -40, 0}, 0.65, 0.9}, {{-60, -8, 0}, 0.05, 0.4}},
        {{{100, -90, 0}, 0.2, 0.3}, {{130, -70, 0}, 0.7, 0.6}, {{96, -50, 0}, 0.15, 0.95}},
    };
    struct Case {
        const char* name;
        double stShift, raise;  // of the copies' texture coordinates; of the originals off the floor
        bool skybox;
    } cases[] = {
        {"copies as drawn", 0, 0, true},
        {"copies of other texture coordinates", 0.25, 0, false},
        {"copies of triangles off the faces", 0, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspBuilder bsp = RoomFixture();
        std::vector<FixtureVertex> copies;
        std::vector<int32_t> triangles;
        for (const auto& original : originals) {
            FixtureVertex triangle[3] = {original[0], original[1], original[2]};
            for (FixtureVertex& v : triangle)
                v.xyz.z += c.raise;
            bsp.Face("textures/base/wall", {0, 0, 1}, {triangle[0], triangle[1], triangle[2]}, {0, 2, 1});
            if (c.raise != 0)
                bsp.surfaces.back().type = BspSurfaceTriangles;
            for (int k = 0; k < 3; k++) {
                const FixtureVertex& v = triangle[k];
                FixtureVec p = {(v.xyz.x - origin.x) * scale, (v.xyz.y - origin.y) * scale, (v.xyz.z - origin.z) * scale};
                copies.push_back({p, v.s + c.stShift, v.t});
            }
            int32_t first = int32_t(copies.size()) - 3;
            triangles.insert(triangles.end(), {first, first + 2, first + 1});
        }
        bsp.Face("textures/base/wall", {0, 0, 1}, copies, triangles);
        bsp.surfaces.back().type = BspSurfaceTriangles;
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena");
        const MapEntity* skybox = nullptr;
        for (const MapEntity& e : map.entities) {
            const std::string* classname = Key(e, "classname");
            if (classname && *classname == "_skybox")
                skybox = &e;
        }
        if (c.skybox) {
            ASSERT_NE(skybox, nullptr);
            const std::vector<std::pair<std::string, std::string>> want = {
                {"classname", "_skybox"}, {"origin", "40 -24 0"}, {"_scale", "64"}};
            EXPECT_EQ(skybox->keys, want);
            EXPECT_TRUE(map.companions.empty());
            EXPECT_TRUE(MiscModels(map).empty());
            EXPECT_EQ(report.notes.back(), "models: 0 placed from the game data, 0 written as files; of 8 drawn "
                                           "triangles 4 on brush sides, 4 the compiler's copies of the skybox area (a "
                                           "_skybox entity), 0 in models");
        } else {
            EXPECT_EQ(skybox, nullptr);
            EXPECT_FALSE(map.companions.empty());
            EXPECT_EQ(report.notes.back().find("skybox"), std::string::npos) << report.notes.back();
        }
    }
    // The game's model placed, and a copy 300 times its size (beyond any modelscale a model is
    // matched at): the copy's originals are the placed model's triangles, on no brush face.
    FakeLibrary library;
    library.files["models/mapobjects/thing/thing.md3"] = BuildMd3("models/mapobjects/thing/thing.tga", solid, solidTriangles);
    BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {{{96, 40, 16}, 0, 0, 0, 1}, {{3000, -600, 900}, 0, 0, 0, 300}});
    DecompileReport report;
    Map map = DecompileBsp(bsp, report, {}, "arena", &library);
    for (const MapEntity& e : map.entities)
        EXPECT_NE(*Key(e, "classname"), "_skybox");
    EXPECT_EQ(map.companions.size(), 2u);
    EXPECT_EQ(report.notes.back(), "models: 1 placed from the game data, 1 written as files; of 13 drawn triangles 1 "
                                   "on brush sides, 12 in models");
}

TEST(Models, WithoutBakedTrianglesNothingIsAdded) {
    // No baked triangle; a sliver whose corners lie on one line but a ten-thousandth of a unit
    // (a model's seam after the compiler's rounding); a speck: neither draws a pixel.
    struct Case {
        const char* name;
        std::vector<FixtureVertex> extra;
    } cases[] = {
        {"nothing baked", {}},
        {"sliver", {{{100, 100, 30}, 0, 0}, {{101, 100, 30}, 1, 0}, {{100.5, 100.0001, 30}, 0.5, 0}}},
        {"speck", {{{100, 100, 30}, 0, 0}, {{100.001, 100, 30}, 1, 0}, {{100, 100.001, 30}, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary library;
        library.files["models/mapobjects/thing/thing.md3"] = BuildMd3("models/x", solid, solidTriangles);
        BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {});
        if (!c.extra.empty()) {
            bsp.Face("models/mapobjects/thing/thing", {0, 0, 1}, c.extra, {0, 1, 2});
            bsp.surfaces.back().type = BspSurfaceTriangles;
        }
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        EXPECT_TRUE(MiscModels(map).empty());
        EXPECT_TRUE(map.companions.empty());
        EXPECT_EQ(report.notes.back(), "models: 0 placed from the game data, 0 written as files; of 1 drawn "
                                       "triangles 1 on brush sides, 0 in models");
    }
}

TEST(Models, GameDataListsAndReadsModelFiles) {
    auto archive = std::make_unique<Pk3Archive>();
    // The first name is stored in mixed case, yet it is listed and read below in lower case.
    ASSERT_TRUE(archive->OpenMemory(BuildPk3({{"Models/MapObjects/Thing/Thing.MD3", "md3 bytes", true},
                                              {"models/mapobjects/thing/skin.tga", "x", false},
                                              {"models/players/a/lower.md3", "y", true}})));
    GameData game;
    game.AddArchive(std::move(archive));
    // The skin is left out by its extension and the player model by its folder. The wider prefix
    // in the next check lets the player model in, hence two names.
    EXPECT_EQ(game.FileNames("models/mapobjects/", {".md3", ".ase"}),
              std::vector<std::string>{"models/mapobjects/thing/thing.md3"});
    EXPECT_EQ(game.FileNames("models/", {".md3"}).size(), 2u);
    std::string out;
    ASSERT_TRUE(game.ReadAny("models/mapobjects/thing/thing.md3", 100, out));
    EXPECT_EQ(out, "md3 bytes");
    EXPECT_FALSE(game.ReadAny("models/mapobjects/thing/none.md3", 100, out));
}

TEST(Models, OnlyFilesNamingAWantedShaderAreParsed) {
    // The shader's name is in mixed case while the words below are in lower case, so a match has
    // to ignore case.
    const std::string md3 = BuildMd3("Models/MapObjects/Thing/THING.tga", solid, solidTriangles);
    auto archive = std::make_unique<Pk3Archive>();
    ASSERT_TRUE(archive->OpenMemory(BuildPk3({{"models/mapobjects/thing/thing.md3", md3, true}})));
    GameData game;
    game.AddArchive(std::move(archive));
    GameDataModels models(game);
    struct Case {
        std::vector<std::string> words;
        bool loaded;
    };
    // One matching word is enough, and an empty list matches nothing rather than everything.
    const Case cases[] = {
        {{"thing"}, true},              // letters of either case
        {{"lamp", "thing"}, true},
        {{"lamp"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        // A new mesh for each row, so the count of zero shows that a refused file put nothing into
        // it.
        ModelMesh mesh;
        EXPECT_EQ(models.LoadMentioning("models/mapobjects/thing/thing.md3", c.words, mesh), c.loaded)
            << (c.words.empty() ? "" : c.words.back());
        EXPECT_EQ(mesh.surfaces.size(), c.loaded ? 1u : 0u);
    }
}

TEST(Models, AseFilesAreJudgedByTheirMaterialList) {
    // One material, "textures/base/metal"; the geometry's node is named "lonely", and padding
    // makes the file larger than the part read first where it is asked for.
    auto ase = [](bool padded, bool materialsFirst) {
        const std::string materials =
            "*MATERIAL_LIST {\n *MATERIAL_COUNT 1\n *MATERIAL 0 {\n  *MATERIAL_NAME \"textures/base/metal\"\n }\n}\n";
        std::string padding;
        // 2000 lines of 32 bytes make 64,000 bytes. They lie inside the geometry, so they follow
        // the material list when it comes first and push it far into the file when it comes last.
        for (int i = 0; padded && i < 2000; i++)
            padding += "  *TM_ROW0 1.0000 0.0000 0.0000\n";
        const std::string geometry =
            "*GEOMOBJECT {\n *NODE_NAME \"lonely\"\n *NODE_TM {\n" + padding + " }\n *MESH {\n  *MESH_NUMVERTEX 3\n"
            "  *MESH_NUMFACES 1\n  *MESH_VERTEX_LIST {\n   *MESH_VERTEX 0 0 0 0\n   *MESH_VERTEX 1 8 0 0\n"
            "   *MESH_VERTEX 2 0 8 0\n  }\n  *MESH_FACE_LIST {\n   *MESH_FACE 0: A: 0 B: 1 C: 2 *MESH_MTLID 0\n  }\n"
            " }\n *MATERIAL_REF 0\n}\n";
        return "*3DSMAX_ASCIIEXPORT 200\n" + (materialsFirst ? materials + geometry : geometry + materials);
    };
    struct Case {
        bool padded, materialsFirst;
        std::string word;
        bool loaded;
    };
    // The word "lonely" does occur in the file, but only as a node's name, so searching the whole
    // text for it would wrongly load the model. The last row has to read everything and still
    // refuse.
    const Case cases[] = {
        {false, true, "metal", true},
        {true, true, "metal", true},        // the whole file read after its head
        {false, true, "lonely", false},     // named outside the materials: no surface can carry it
        {true, true, "lonely", false},
        {false, false, "metal", true},      // materials after the geometry: the whole file is read
        {true, false, "metal", true},
        {true, false, "glass", false},
    };
    for (const Case& c : cases) {
        auto archive = std::make_unique<Pk3Archive>();
        ASSERT_TRUE(archive->OpenMemory(BuildPk3({{"models/mapobjects/thing/thing.ase", ase(c.padded, c.materialsFirst), true}})));
        GameData game;
        game.AddArchive(std::move(archive));
        GameDataModels models(game);
        ModelMesh mesh;
        EXPECT_EQ(models.LoadMentioning("models/mapobjects/thing/thing.ase", {c.word}, mesh), c.loaded)
            << c.word << (c.padded ? " padded" : "") << (c.materialsFirst ? "" : " materials last");
        // Ends the test on a wrong count, because the check that follows reads surface 0.
        ASSERT_EQ(mesh.surfaces.size(), c.loaded ? 1u : 0u);
        if (c.loaded) {
            EXPECT_EQ(mesh.surfaces[0].shader, "textures/base/metal");
        }
    }
}

TEST(Models, ACopySplitByABrushFaceIsCountedWhole) {
    // Three triangles in a chain: two rising from a middle one that lies flat. The copy in the
    // air is written as a file; the copy on the floor has its middle triangle on the floor's
    // face, which parts its other two into groups of their own, and putting the file in place
    // on the first takes the second too: every triangle is accounted for, once.
    const std::vector<TestVertex> chain = {{0, 0, 0, 0, 0},     {0, 8, 0, 0, 0.25},   {0, 4, 16, 0.5, 0.125},
                                           {32, 4, 0, 0.75, 0.5}, {32, 0, 16, 1, 0.625}, {32, 8, 16, 1, 0.875}};
    const std::vector<int32_t> chainTriangles = {0, 2, 1, 0, 1, 3, 3, 5, 4};
    FakeLibrary library;    // holds nothing
    BspBuilder bsp = BakedRoom("textures/misc/statue", {{{0, 0, 64}, 0, 0, 0, 1}, {{100, 0, 0}, 0, 0, 0, 1}}, chain,
                               chainTriangles);
    DecompileReport report;
    Map map = DecompileBsp(bsp, report, {}, "arena", &library);
    ASSERT_FALSE(report.notes.empty());
    const std::string& account = report.notes.back();
    EXPECT_EQ(account.find("unaccounted"), std::string::npos) << account;
    EXPECT_NE(account.find("of 7 drawn triangles 2 on brush sides, 5 in models"), std::string::npos) << account;
}

TEST(Models, CopiesOfABakedGroupShareOneFile) {
    FakeLibrary library;    // holds nothing
    // Copies moved and turned about z, one turned every way, scaled alike along every axis,
    // along one, and turned and scaled along another; the mirrored one is no placement of the
    // first and gets a file of its own.
    const std::vector<Placement> placements = {{{96, 40, 16}, 0, 0, 0, 1},
                                               {{-200, 64, 40}, 0, 90, 0, 1},
                                               {{0, -300, 8}, 0, 212.5, 0, 1},
                                               {{300, 300, 100}, 20, 45, 10, 1},
                                               {{-300, -300, 64}, 0, 0, 0, 2},
                                               {{-300, 300, 64}, 0, 0, 0, 1, {1, 1, 2.5}},
                                               {{300, -300, 32}, 0, 30, 0, 1, {1.5, 1, 1}},
                                               {{0, 300, 32}, 0, 0, 0, 1, {-1, 1, 1}}};
    BspBuilder bsp = BakedRoom("textures/misc/statue", placements);
    DecompileReport report;
    Map map = DecompileBsp(bsp, report, {}, "arena", &library);
    // Eight copies but only two files, each with its material file. The note counts the other six
    // as placed from them, and 8 x 6 triangles plus the floor's make 49.
    ASSERT_EQ(map.companions.size(), 4u);
    EXPECT_EQ(report.notes.back(), "models: 0 placed from the game data, 2 written as files, 6 more placed from "
                                   "them; of 49 drawn triangles 1 on brush sides, 48 in models");
    std::vector<const MapEntity*> models = MiscModels(map);
    ASSERT_EQ(models.size(), placements.size());
    // A null pointer means that the entity must not have that key, not that its value is left
    // unchecked.
    struct Want {
        const char* model;
        const char* angle;
        const char* scale;      // modelscale
        const char* axes;       // modelscale_vec
    };
    // The fourth copy is turned about all three axes, so it has angles instead of angle. No column
    // holds that value; it is tested by putting the file in place further down.
    const Want want[] = {{"maps/arena/model_1.obj", nullptr, nullptr, nullptr},
                         {"maps/arena/model_1.obj", "90", nullptr, nullptr},
                         {"maps/arena/model_1.obj", "212.5", nullptr, nullptr},
                         {"maps/arena/model_1.obj", nullptr, nullptr, nullptr},
                         {"maps/arena/model_1.obj", nullptr, "2", nullptr},
                         {"maps/arena/model_1.obj", nullptr, nullptr, "1 1 2.5"},
                         {"maps/arena/model_1.obj", "30", nullptr, "1.5 1 1"},
                         {"maps/arena/model_2.obj", nullptr, nullptr, nullptr}};
    ModelMesh mesh;
    std::string error;
    ASSERT_TRUE(ParseObj(map.companions[0].bytes, mesh, error)) << error;
    ASSERT_EQ(mesh.surfaces.size(), 1u);
    // Turns an absent key into "-", so a missing key and a null expectation compare equal and no
    // null pointer is read.
    auto text = [](const std::string* value) { return value ? *value : std::string("-"); };
    for (size_t i = 0; i < placements.size(); i++) {
        EXPECT_EQ(*Key(*models[i], "model"), want[i].model) << i;
        const std::string* angle = Key(*models[i], "angle");
        EXPECT_EQ(text(angle), want[i].angle ? want[i].angle : "-") << i;
        EXPECT_EQ(text(Key(*models[i], "modelscale")), want[i].scale ? want[i].scale : "-") << i;
        EXPECT_EQ(text(Key(*models[i], "modelscale_vec")), want[i].axes ? want[i].axes : "-") << i;
        // The mirrored copy belongs to model_2.obj, while the mesh read above is model_1.obj, so
        // its corners are not compared.
        if (i == placements.size() - 1)
            continue;
        // The file put in place by the entity's keys lands on the copy's corners.
        double ox = 0, oy = 0, oz = 0;
        ASSERT_EQ(std::sscanf(Key(*models[i], "origin")->c_str(), "%lf %lf %lf", &ox, &oy, &oz), 3);
        // Starts with no turn and a scale of 1, the meaning of absent keys; the keys the entity
        // does have are then put over these.
        Placement p = {{ox, oy, oz}, 0, 0, 0, 1};
        if (const std::string* angles = Key(*models[i], "angles"))
            ASSERT_EQ(std::sscanf(angles->c_str(), "%lf %lf %lf", &p.pitch, &p.yaw, &p.roll), 3);
        else if (angle)
            p.yaw = std::stod(*angle);
        if (const std::string* scale = Key(*models[i], "modelscale"))
            p.scale = std::stod(*scale);
        if (const std::string* axes = Key(*models[i], "modelscale_vec")) {
            ASSERT_EQ(std::sscanf(axes->c_str(), "%lf %lf %lf", &p.axes[0], &p.axes[1], &p.axes[2]), 3);
        }
        // Copy i, counted from the end: one surface for the floor triangle, then the eight copies
        // in order. Copy 0 is thus ninth from the end.
        const BspSurface& baked = bsp.surfaces[bsp.surfaces.size() - 1 - placements.size() + i];
        for (const Vec3& q : mesh.surfaces[0].xyz) {
            FixtureVec w = Place({q.x, q.y, q.z, 0, 0}, p);
            // The file need not list its corners in the order of the baked surface, so each one is
            // compared with the nearest corner of the copy. The start value only has to be larger
            // than any distance in the room.
            double nearest = 1e9;
            for (int32_t v = 0; v < baked.vertexCount; v++) {
                const BspVertex& x = bsp.vertices[size_t(baked.firstVertex + v)];
                nearest = std::min(nearest, std::hypot(std::hypot(w.x - x.xyz[0], w.y - x.xyz[1]), w.z - x.xyz[2]));
            }
            // The keys are decimal text and the map's corners are floats, so a corner may be a
            // little off; a wrong turn or scale would move some corner much further than this.
            EXPECT_LT(nearest, 0.01) << "copy " << i;
        }
    }
}

namespace {

FixtureVec Minus(const FixtureVec& a, const FixtureVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
FixtureVec CrossOf(const FixtureVec& a, const FixtureVec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double DotOf(const FixtureVec& a, const FixtureVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
FixtureVec UnitOf(const FixtureVec& a) {
    double l = std::sqrt(DotOf(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// The sides of a collision brush under a model's triangle: the triangle's plane with the
// model's shader, a plane depth behind it and one through each edge, those with backShader.
std::vector<FixtureSide> UnderTriangle(const std::string& shader, const FixtureVec corners[3], double depth,
                                       const std::string& backShader) {
    FixtureVec n = UnitOf(CrossOf(Minus(corners[1], corners[0]), Minus(corners[2], corners[0])));
    std::vector<FixtureSide> sides = {{n, DotOf(n, corners[0]), shader},
                                      {{-n.x, -n.y, -n.z}, -DotOf(n, corners[0]) + depth, backShader}};
    for (int k = 0; k < 3; k++) {
        const FixtureVec& p = corners[k];
        const FixtureVec& q = corners[(k + 1) % 3];
        const FixtureVec& r = corners[(k + 2) % 3];
        FixtureVec m = UnitOf(CrossOf(Minus(q, p), n));
        if (DotOf(m, Minus(r, p)) > 0)
            m = {-m.x, -m.y, -m.z};
        sides.push_back({m, DotOf(m, p), backShader});
    }
    return sides;
}

// The collision brush a compiler builds for a model with autoclip: the triangle with the
// model's shader, and no shader on the planes 4 units back and through each edge.
void ClipBrush(BspBuilder& b, const std::string& shader, const FixtureVec corners[3]) {
    b.Brush(UnderTriangle(shader, corners, 4, "noshader"), shader);
}

// A collision prism as newer compilers build one: the triangle, a side 2 units behind it and one
// along each edge, all with the triangle's shader, and a bevel above without one.
void PrismBrush(BspBuilder& b, const std::string& shader, const FixtureVec corners[3]) {
    std::vector<FixtureSide> sides = UnderTriangle(shader, corners, 2, shader);
    FixtureVec n = sides[0].normal;
    double top = -1e9;
    for (int k = 0; k < 3; k++)
        top = std::max({top, corners[k].z, corners[k].z - 2 * n.z});
    sides.push_back({{0, 0, 1}, top, "noshader"});
    b.Brush(sides, shader);
}

// PrismBrush under the triangle of the model whose corners begin at triangles[first], placed.
void PrismUnder(BspBuilder& b, const std::string& shader, const std::vector<TestVertex>& model,
                const std::vector<int32_t>& triangles, size_t first, const Placement& placement) {
    FixtureVec corners[3];
    for (int k = 0; k < 3; k++)
        corners[k] = Place(model[size_t(triangles[first + size_t(k)])], placement);
    PrismBrush(b, shader, corners);
}

// A prism's corners where no test model lies.
const FixtureVec Nowhere[3] = {{-100, -100, 100}, {-80, -100, 100}, {-100, -80, 110}};

} // namespace

TEST(Models, CollisionPrismsAreLeftToTheModelsShaderOrAutoclip) {
    // The solid baked in twice, a collision prism under each of its first four triangles (the
    // other two, of a part without collision, are what the model is found by), and one more
    // prism of its shader under nothing drawn. Where the game data places the model, its prisms
    // go: its shader's script builds them again (q3map_clipModel), or else its autoclip is to.
    // Without the model each prism holds one drawn triangle, its front, and nothing else, as no
    // mapper's brush does: they go too, their triangles into the model files. The prism under
    // nothing stays a brush (a mapper's one-texture brush with a bevel could be so).
    const std::string shader = "models/mapobjects/thing/thing";
    const std::vector<Placement> placements = {{{96, 40, 16}, 0, 30, 0, 2}, {{-100, 64, 40}, 0, 90, 0, 1}};
    const size_t prismed = 4;
    // A model's shader may also join its faces across their planes (q3map_nonPlanar): its
    // triangles on the prisms do not make the others a brush face's.
    struct Case {
        bool gameData, clipModel, nonPlanar;
        size_t brushes;
        const char* model;      // of each misc_model
        const char* flags;      // of each misc_model, "-" none
        std::string account;
    };
    const Case cases[] = {
        {true, true, false, 7, "models/mapobjects/thing/thing.md3", "-",
         "models: 2 placed from the game data, 0 written as files; of 13 drawn triangles 1 on brush sides, 12 in models"},
        {true, true, true, 7, "models/mapobjects/thing/thing.md3", "-",
         "models: 2 placed from the game data, 0 written as files; of 13 drawn triangles 1 on brush sides, 12 in models"},
        {true, false, false, 7, "models/mapobjects/thing/thing.md3", "2",
         "models: 2 placed from the game data, 0 written as files; of 13 drawn triangles 1 on brush sides, 12 in models; "
         "2 of the models with autoclip (spawnflags 2) for their collision"},
        {false, true, false, 7, "maps/arena/model_1.obj", "-",
         "models: 0 placed from the game data, 1 written as files, 1 more placed from them; of 13 drawn triangles 1 on "
         "brush sides, 12 in models"},
        {false, false, false, 7, "maps/arena/model_1.obj", "2",
         "models: 0 placed from the game data, 1 written as files, 1 more placed from them; of 13 drawn triangles 1 on "
         "brush sides, 12 in models; 2 of the models with autoclip (spawnflags 2) for their collision"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        FakeLibrary library;
        if (c.gameData)
            library.files["models/mapobjects/thing/thing.md3"] = BuildMd3("models/mapobjects/thing/thing.tga", solid, solidTriangles);
        library.hints[shader].clipModel = c.clipModel;
        library.hints[shader].nonPlanar = c.nonPlanar;
        BspBuilder bsp = BakedRoom(shader, placements);
        for (const Placement& placement : placements) {
            for (size_t i = 0; i < prismed * 3; i += 3)
                PrismUnder(bsp, shader, solid, solidTriangles, i, placement);
        }
        PrismBrush(bsp, shader, Nowhere);
        DecompileReport report;
        // Every texture 64 x 64, so that the syntax is chosen by the mappings alone.
        const TextureSizeLookup sizes = [](const std::string&, int& width, int& height) {
            width = height = 64;
            return true;
        };
        Map map = DecompileBsp(bsp, report, sizes, "arena", &library);
        ASSERT_EQ(map.entities[0].brushes.size(), c.brushes);
        EXPECT_EQ(report.brushes, c.brushes);
        // The syntax is chosen for the brushes written, and the account counts their sides: the
        // prisms' fronts took the model's mapping, which the classic syntax cannot express.
        EXPECT_EQ(map.syntax, MapSyntax::Quake3) << map.syntaxReason;
        EXPECT_NE(std::find(report.notes.begin(), report.notes.end(),
                            "textures: 1 of 1 drawn sides aligned from the draw surfaces"),
                  report.notes.end());
        // Nor does a size not found for the model's image alone ask for brush primitives: no side
        // written is drawn with it.
        const TextureSizeLookup allButModel = [&shader](const std::string& name, int& width, int& height) {
            width = height = 64;
            return name != shader;
        };
        DecompileReport unsized;
        Map unsizedMap = DecompileBsp(bsp, unsized, allButModel, "arena", &library);
        EXPECT_EQ(unsizedMap.syntax, MapSyntax::Quake3) << unsizedMap.syntaxReason;
        std::vector<const MapEntity*> models = MiscModels(map);
        ASSERT_EQ(models.size(), placements.size());
        for (const MapEntity* model : models) {
            EXPECT_EQ(*Key(*model, "model"), c.model);
            const std::string* flags = Key(*model, "spawnflags");
            EXPECT_EQ(flags ? *flags : "-", c.flags);
        }
        EXPECT_NE(std::find(report.notes.begin(), report.notes.end(),
                            "model collision prisms: 8 left out, built again by their models' shaders "
                            "(q3map_clipModel) or autoclip"),
                  report.notes.end());
        EXPECT_EQ(report.notes.back(), c.account);
    }
}

TEST(Models, ThePrismOfATriangleTheWorldDoesNotDrawIsThePlacedModels) {
    // The box baked in with its last triangle culled (a compiler draws nothing no one can see),
    // a collision prism under each of its first eight triangles and under the culled one (the
    // three between, of a part without collision, are what the model is found by), and one more
    // prism of its shader where the model has no triangle. The placed model builds each of its
    // own prisms again, the culled triangle's too (its shader does, q3map_clipModel, or else its
    // autoclip); the other stays a brush.
    const std::string shader = "models/mapobjects/thing/thing";
    const Placement placement = {{96, 40, 16}, 0, 30, 0, 2};
    for (bool clipModel : {true, false}) {
        SCOPED_TRACE(clipModel ? "q3map_clipModel" : "autoclip");
        FakeLibrary library;
        library.files["models/mapobjects/thing/thing.md3"] = BuildMd3("models/mapobjects/thing/thing.tga", box, boxTriangles);
        library.hints[shader].clipModel = clipModel;
        const std::vector<int32_t> drawn(boxTriangles.begin(), boxTriangles.end() - 3);
        BspBuilder bsp = BakedRoom(shader, {placement}, box, drawn);
        for (size_t i = 0; i < boxTriangles.size(); i += 3) {
            if (i < 8 * 3 || i + 3 == boxTriangles.size())
                PrismUnder(bsp, shader, box, boxTriangles, i, placement);
        }
        PrismBrush(bsp, shader, Nowhere);
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        EXPECT_EQ(map.entities[0].brushes.size(), 7u);
        std::vector<const MapEntity*> models = MiscModels(map);
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(*Key(*models[0], "model"), "models/mapobjects/thing/thing.md3");
        const std::string* flags = Key(*models[0], "spawnflags");
        EXPECT_EQ(flags ? *flags : "-", clipModel ? "-" : "2");
        EXPECT_NE(std::find(report.notes.begin(), report.notes.end(),
                            "model collision prisms: 9 left out, built again by their models' shaders "
                            "(q3map_clipModel) or autoclip"),
                  report.notes.end());
    }
}

TEST(Models, ModelCollisionBrushesAreLeftToTheModelsAutoclip) {
    // The solid baked in three times, the first two with a collision brush under each of their
    // triangles, as a misc_model with autoclip compiles. Two more collision brushes stay: one
    // under no drawn triangle (a model part drawn with a shader that draws nothing), and one
    // under the triangle drawn on the floor, which the floor's face holds.
    const std::string shader = "models/mapobjects/thing/thing";
    const std::vector<Placement> placements = {
        {{96, 40, 16}, 0, 30, 0, 2}, {{-100, 64, 40}, 0, 90, 0, 1}, {{0, -150, 64}, 0, 0, 0, 1}};
    const bool clipped[] = {true, true, false};
    struct Case {
        bool gameData;
        std::vector<std::string> models;    // by placement
        const char* account;
    };
    const Case cases[] = {
        {true,
         {"models/mapobjects/thing/thing.md3", "models/mapobjects/thing/thing.md3", "models/mapobjects/thing/thing.md3"},
         "models: 3 placed from the game data, 0 written as files"},
        {false, {"maps/arena/model_1.obj", "maps/arena/model_1.obj", "maps/arena/model_1.obj"},
         "models: 0 placed from the game data, 1 written as files, 2 more placed from them"}};
    for (const Case& c : cases) {
        FakeLibrary library;
        if (c.gameData)
            library.files["models/mapobjects/thing/thing.md3"] = BuildMd3("models/mapobjects/thing/thing.tga", solid, solidTriangles);
        BspBuilder bsp = BakedRoom(shader, placements);
        for (size_t m = 0; m < placements.size(); m++) {
            for (size_t i = 0; clipped[m] && i < solidTriangles.size(); i += 3) {
                FixtureVec corners[3];
                for (int k = 0; k < 3; k++)
                    corners[k] = Place(solid[size_t(solidTriangles[i + size_t(k)])], placements[m]);
                ClipBrush(bsp, shader, corners);
            }
        }
        const FixtureVec hidden[3] = {{-100, -100, 100}, {-80, -100, 100}, {-100, -80, 110}};
        ClipBrush(bsp, shader, hidden);
        const FixtureVec onFloor[3] = {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}};
        ClipBrush(bsp, "textures/base/wall", onFloor);
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        // The room's six brushes and the two collision brushes that stay, each with its shader
        // on one side and caulk on the compiler's.
        const std::vector<MapBrush>& brushes = map.entities[0].brushes;
        ASSERT_EQ(brushes.size(), 8u) << c.account;
        for (size_t b = 6; b < 8; b++) {
            size_t named = 0;
            for (const MapSide& side : brushes[b].sides)
                named += side.texture != "common/caulk" ? 1 : 0;
            EXPECT_EQ(named, 1u) << b;
        }
        EXPECT_EQ(brushes[6].sides[0].texture, shader);
        std::vector<const MapEntity*> models = MiscModels(map);
        ASSERT_EQ(models.size(), placements.size());
        for (size_t m = 0; m < placements.size(); m++) {
            EXPECT_EQ(*Key(*models[m], "model"), c.models[m]) << m;
            const std::string* flags = Key(*models[m], "spawnflags");
            EXPECT_EQ(flags ? *flags : "-", clipped[m] ? "2" : "-") << m;
        }
        EXPECT_NE(std::find(report.notes.begin(), report.notes.end(),
                            "model collision brushes: 12 left out, their models written with autoclip"),
                  report.notes.end());
        EXPECT_EQ(report.notes.back(), std::string(c.account) + "; of 19 drawn triangles 1 on brush sides, 18 in models; "
                                                                "2 of the models with autoclip (spawnflags 2) for their collision");
    }
}

TEST(Models, ACollisionBrushUnderAFaceIsLeftToThePlacedModel) {
    // A crate with autoclip stands on the floor: the compiler built a collision brush under each
    // of its triangles, and its bottom's triangles lie on the floor's face too, so their brushes
    // stay when the model recovery starts. Placed from the game data, the crate accounts for
    // them as well and its autoclip builds them again; without the model they stay, their
    // compiler sides written as caulk.
    const std::string shader = "models/mapobjects/crate/crate";
    const Placement placement = {{40, 40, 0}, 0, 0, 0, 1};
    for (bool gameData : {true, false}) {
        FakeLibrary library;
        if (gameData)
            library.files["models/mapobjects/crate/crate.md3"] = BuildMd3(shader + ".tga", box, boxTriangles);
        BspBuilder bsp = BakedRoom(shader, {placement}, box, boxTriangles);
        for (size_t i = 0; i < boxTriangles.size(); i += 3) {
            FixtureVec corners[3];
            for (int k = 0; k < 3; k++)
                corners[k] = Place(box[size_t(boxTriangles[i + size_t(k)])], placement);
            ClipBrush(bsp, shader, corners);
        }
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        const std::vector<MapBrush>& brushes = map.entities[0].brushes;
        ASSERT_EQ(brushes.size(), gameData ? 6u : 8u);
        for (size_t b = 6; b < brushes.size(); b++) {
            for (const MapSide& side : brushes[b].sides)
                EXPECT_TRUE(side.texture == shader || side.texture == "common/caulk") << side.texture;
        }
        std::vector<const MapEntity*> models = MiscModels(map);
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(*Key(*models[0], "model"), gameData ? "models/mapobjects/crate/crate.md3" : "maps/arena/model_1.obj");
        ASSERT_NE(Key(*models[0], "spawnflags"), nullptr);
        EXPECT_EQ(*Key(*models[0], "spawnflags"), "2");
        bool prismsNoted = std::find(report.notes.begin(), report.notes.end(),
                                     "model collision prisms: 2 left out, built again by their models' shaders "
                                     "(q3map_clipModel) or autoclip") != report.notes.end();
        EXPECT_EQ(prismsNoted, gameData);
        bool caulkNoted = std::find(report.notes.begin(), report.notes.end(),
                                    "sides the compiler added that close a solid brush, written as common/caulk: 8") !=
                          report.notes.end();
        EXPECT_EQ(caulkNoted, !gameData);
        EXPECT_EQ(report.notes.back(),
                  gameData ? "models: 1 placed from the game data, 0 written as files; of 13 drawn triangles 1 on brush "
                             "sides, 12 in models; 1 of the models with autoclip (spawnflags 2) for their collision"
                           : "models: 0 placed from the game data, 1 written as files; of 13 drawn triangles 3 on brush "
                             "sides, 10 in models; 1 of the models with autoclip (spawnflags 2) for their collision");
    }
}

TEST(Models, ABrushShowingMoreThanAPrismsFrontStays) {
    // A mapper's wedge of one texture looks like a collision prism; drawn on its front alone it
    // would be taken for one, but where it shows another face too (or its front as two
    // triangles) it stays a brush and its triangles are its faces'.
    const std::string shader = "textures/base/trim";
    const FixtureVec corners[3] = {{0, 0, 64}, {32, 0, 64}, {0, 32, 80}};
    struct Case {
        bool edgeDrawn, frontSplit;
        size_t brushes;
    };
    const Case cases[] = {{false, false, 6}, {true, false, 7}, {false, true, 7}};
    for (const Case& c : cases) {
        BspBuilder bsp = BakedRoom("models/mapobjects/thing/thing", {});
        PrismBrush(bsp, shader, corners);
        FixtureVec n = UnitOf(CrossOf(Minus(corners[1], corners[0]), Minus(corners[2], corners[0])));
        if (c.frontSplit) {
            FixtureVec middle = {(corners[1].x + corners[2].x) / 2, (corners[1].y + corners[2].y) / 2,
                                 (corners[1].z + corners[2].z) / 2};
            bsp.Face(shader, n, {{corners[0], 0, 0}, {corners[1], 1, 0}, {middle, 0.5, 0.5}, {corners[2], 0, 1}},
                     {0, 2, 1, 0, 3, 2});
        } else {
            bsp.Face(shader, n, {{corners[0], 0, 0}, {corners[1], 1, 0}, {corners[2], 0, 1}}, {0, 2, 1});
        }
        if (c.edgeDrawn) {
            // The face along the edge from corners[0] to corners[1], 2 units deep: y = 0 facing -y.
            FixtureVec back0 = {corners[0].x - 2 * n.x, corners[0].y - 2 * n.y, corners[0].z - 2 * n.z};
            bsp.Face(shader, {0, -1, 0}, {{corners[0], 0, 0}, {corners[1], 1, 0}, {back0, 0, 1}}, {0, 1, 2});
        }
        FakeLibrary library;
        DecompileReport report;
        Map map = DecompileBsp(bsp, report, {}, "arena", &library);
        EXPECT_EQ(map.entities[0].brushes.size(), c.brushes) << c.edgeDrawn << c.frontSplit;
        EXPECT_EQ(MiscModels(map).size(), c.brushes == 6 ? 1u : 0u) << c.edgeDrawn << c.frontSplit;
    }
}

