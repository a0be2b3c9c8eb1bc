// Models baked into the world (see Q3Models.h), in three steps:
// 1. Each drawn triangle of the world is looked for on the faces of the written world brushes,
//    found through a sorted table of their sides' planes: a triangle whose three corners lie on
//    the plane of a side that draws (not caulk or a clip; for a decal's triangle, one of the
//    decal's shader) and inside the brush's other planes is accounted for.
// 2. The others are matched with the game data's models that carry their shaders: a largest
//    triangle of a connected group and a model triangle of the same shader and texture
//    coordinates give a placement (rotation, a scale alike along every axis or one along each
//    of the model's, origin) as a hypothesis, which
//    holds when nearly all the model's drawn triangles are found in the world where it puts
//    them; it is then refitted by least squares to all their corners.
//    The copies a compiler's _skybox entity drew of its area, scaled about its origin, are
//    left to that entity, written again.
// 3. What is left is written as OBJ files, one per connected group of triangles; a group
//    that is a written one placed again (moved, turned, scaled) names that one's file.
// Before step 1, the world's model collision brushes whose drawn side holds a drawn triangle
// (the centre of that side's face lies on it) are taken out of the written brushes; a model
// written in step 2 or 3 that holds such a triangle is given autoclip.
#include "converter/q3/Q3Models.h"

#include "converter/Parallel.h"
#include "converter/gamedata/Pk3.h"
#include "converter/map/MapWriter.h"
#include "converter/q3/Q3Decompile.h"
#include "converter/q3/Q3Shaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace {

// A triangle lies on a face when its corners are within PlaneTolerance of the face's plane and
// within EdgeTolerance outside the brush's other planes: the compiler moves some vertices, by up
// to about three eighths of a unit.
constexpr double PlaneTolerance = 0.4;
constexpr double EdgeTolerance = 0.4;
// Triangles of less area, or thinner than MinWidth across their longest edge, draw nothing.
constexpr double MinArea = 1e-6;
constexpr double MinWidth = 1e-3;

// Where a placed model's corner must be found in the world, and how much of a model's drawn
// triangles must be found for it to be taken.
constexpr double CornerTolerance = 0.06;
constexpr double FoundShare = 0.9;
// Texture coordinates of a model's corner as the world has them, up to whole textures.
constexpr double StTolerance = 2e-3;
// How alike the edges of two triangles must be (relatively) for one to be the other scaled.
constexpr double ShapeTolerance = 0.02;
// The scales a placement may have (modelscale): far beyond any map's.
constexpr double MinScale = 1.0 / 256, MaxScale = 256;
// Bounds on the work per group: placements tried per anchor triangle, anchors tried without
// success before the group is given up.
constexpr size_t MaxHypotheses = 256;
constexpr int MaxFailedAnchors = 3;
// The scale across a flat anchor is sought from the model's triangles at up to MaxOpenScaleLooks
// distances off its plane, each among the world's triangles of its shader where they are at
// most MaxOpenScaleTriangles, giving up to MaxOpenScales scales to try.
constexpr int MaxOpenScaleLooks = 3;
constexpr size_t MaxOpenScaleTriangles = size_t(1) << 14;
constexpr size_t MaxOpenScales = 8;
// Every model of the game data is read for a shader outside models/ only when it has this many
// triangles left.
constexpr size_t MinTrianglesForSearch = 4;
// In that search, an MD3 file outside models/mapobjects/ is read only up to this size: a static
// model a map places (a tree, a lamp) is far smaller, the game's animated ones (players, weapons,
// with hundreds of frames) are larger, and inflating them all would cost a map tens of megabytes.
constexpr size_t MaxSearchedModelBytes = 256u << 10;
// And at most this many of those files are read (a game has a few hundred models).
constexpr size_t MaxSearchedModels = 4096;
// The centroid table for finding a placed triangle: cells of this size.
constexpr double CentroidCell = 0.25;
// How far behind its triangle a compiler's collision prism reaches at most (it builds them 2
// units deep).
constexpr double PrismDepth = 2.5;
// Corners of a terrain's triangles are one within about this much (see LeaveToTheCompiler), and
// at most this many are looked among.
constexpr double TerrainCornerCell = 0.125;
constexpr size_t MaxTerrainCorners = size_t(1) << 22;

struct Triangle {
    uint32_t v[3];      // vertex numbers in bsp.vertices
    int32_t shader;     // shader number in bsp.shaders
    int32_t shaderKey;  // number of its ModelShaderKey
    double area;
};

Vec3 Position(const BspFile& bsp, uint32_t v) {
    const BspVertex& x = bsp.vertices[v];
    return Vec3(x.xyz[0], x.xyz[1], x.xyz[2]);
}

Vec3 Normalised(const Vec3& v) {
    double length = Length(v);
    return length > 0 ? v * (1 / length) : Vec3();
}

// The triangles of one draw surface (numbers into the world's triangles) and its vertices.
struct SurfaceSpan {
    uint32_t firstTriangle, endTriangle;
    uint32_t firstVertex, vertexCount;
};

// Whether a triangle of this area is too small or too thin to draw anything: a sliver whose
// corners lie on one line (a model's seam) covers no pixel.
bool DrawsNothing(const Vec3& a, const Vec3& b, const Vec3& c, double area) {
    if (!(area > MinArea))
        return true;
    double longest = std::max({Length(b - a), Length(c - b), Length(a - c)});
    return 2 * area / longest < MinWidth;
}

// The world's drawn triangles of planar and triangle surfaces whose indexes and vertices lie
// inside the file, surface after surface (spans); degenerate ones are left out.
std::vector<Triangle> WorldTriangles(const BspFile& bsp, std::vector<int32_t>& shaderKeys,
                                     std::vector<std::string>& keyNames, std::vector<SurfaceSpan>& spans) {
    std::vector<Triangle> triangles;
    if (bsp.models.empty())
        return triangles;
    std::unordered_map<std::string, int32_t> keyOf;
    shaderKeys.assign(bsp.shaders.size(), -1);
    for (size_t s = 0; s < bsp.shaders.size(); s++) {
        std::string key = ModelShaderKey(bsp.shaders[s].name);
        auto it = keyOf.emplace(key, int32_t(keyNames.size())).first;
        if (it->second == int32_t(keyNames.size()))
            keyNames.push_back(key);
        shaderKeys[s] = it->second;
    }
    const BspModel& world = bsp.models[0];
    size_t most = 0;
    for (int64_t si = world.firstSurface; si < int64_t(world.firstSurface) + world.surfaceCount; si++) {
        if (si < 0 || size_t(si) >= bsp.surfaces.size())
            break;
        const BspSurface& s = bsp.surfaces[size_t(si)];
        if ((s.type == BspSurfacePlanar || s.type == BspSurfaceTriangles) && s.indexCount > 0)
            most += size_t(s.indexCount) / 3;
    }
    triangles.reserve(std::min(most, bsp.indexes.size() / 3));
    for (int64_t si = world.firstSurface; si < int64_t(world.firstSurface) + world.surfaceCount; si++) {
        if (si < 0 || size_t(si) >= bsp.surfaces.size())
            break;
        const BspSurface& s = bsp.surfaces[size_t(si)];
        if (s.type != BspSurfacePlanar && s.type != BspSurfaceTriangles)
            continue;
        if (s.shader < 0 || size_t(s.shader) >= bsp.shaders.size() || s.firstVertex < 0 || s.vertexCount < 0 ||
            uint64_t(s.firstVertex) + uint64_t(s.vertexCount) > bsp.vertices.size() || s.firstIndex < 0 ||
            s.indexCount < 0 || uint64_t(s.firstIndex) + uint64_t(s.indexCount) > bsp.indexes.size())
            continue;
        size_t first = triangles.size();
        for (int32_t i = 0; i + 2 < s.indexCount; i += 3) {
            Triangle t;
            bool inside = true;
            for (int k = 0; k < 3; k++) {
                int32_t index = bsp.indexes[size_t(s.firstIndex + i + k)];
                inside = inside && index >= 0 && index < s.vertexCount;
                t.v[k] = inside ? uint32_t(s.firstVertex + index) : 0;
            }
            if (!inside)
                continue;
            Vec3 a = Position(bsp, t.v[0]), b = Position(bsp, t.v[1]), c = Position(bsp, t.v[2]);
            t.area = 0.5 * Length(Cross(b - a, c - a));
            if (DrawsNothing(a, b, c, t.area))
                continue;
            t.shader = s.shader;
            t.shaderKey = shaderKeys[size_t(s.shader)];
            triangles.push_back(t);
        }
        if (triangles.size() > first)
            spans.push_back({uint32_t(first), uint32_t(triangles.size()), uint32_t(s.firstVertex), uint32_t(s.vertexCount)});
    }
    return triangles;
}

// ---- 1. Triangles on the written brush faces ----

// Planes are keyed by their normal in steps of 1/NormalSteps and distance in steps of
// DistanceStep; a plane within the tolerances of a step's edge is looked up on both sides.
constexpr double NormalSteps = 64;
constexpr double DistanceStep = 2;
constexpr double NormalKeyTolerance = 2e-3;
constexpr double DistanceKeyTolerance = 0.3;

uint64_t PlaneKey(int64_t x, int64_t y, int64_t z, int64_t d) {
    return (uint64_t(x & 0xFF) << 56) | (uint64_t(y & 0xFF) << 48) | (uint64_t(z & 0xFF) << 40) |
           uint64_t(d & 0xFFFFFFFFFFull);
}

uint64_t PlaneKeyOf(const Plane& p) {
    return PlaneKey(RoundOf(p.normal.x * NormalSteps), RoundOf(p.normal.y * NormalSteps), RoundOf(p.normal.z * NormalSteps),
                    RoundOf(std::max(-1e9, std::min(1e9, p.dist)) / DistanceStep));
}

// The written world brushes' planes, brush after brush, read once from the brushes into one
// array (a brush's side is the part of its plane inside all the brush's other planes, so no
// face polygon is needed), and an open-addressed hash of their plane keys, each key with its
// planes in order. A side is known by its plane's number. Only sides that draw are filed under
// their keys: a triangle lying on a caulk or clip side (a model set flush on a caulked floor,
// or a crate in a weapon clip brush of its size), or on one the compiler added to a brush, is
// drawn by no brush, and the model recovery must find it. Each side keeps its shader's key (see
// WorldTriangles), -1 where unknown.
struct SideTable {
    struct Slot {
        uint64_t key = 0;
        uint32_t first = 0, count = 0;  // into byKey; a count of 0: empty slot
    };
    std::vector<Plane> planes;
    std::vector<uint32_t> brushFirst;   // by brush: its first plane; one more at the end
    std::vector<uint32_t> brushOf;      // by plane
    std::vector<Slot> slots;
    std::vector<uint32_t> byKey;        // plane numbers, grouped by key
    std::vector<int32_t> shaderKeyOf;   // by plane: its side's shader key
    uint64_t mask = 0;

    size_t Find(uint64_t key) const {
        size_t slot = size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (slots[slot].count != 0 && slots[slot].key != key)
            slot = (slot + 1) & mask;
        return slot;
    }
};

SideTable BuildSideTable(const BspFile& bsp, const std::vector<MapBrush>& brushes, const std::vector<int32_t>& shaderKeys) {
    SideTable table;
    size_t count = 0;
    for (const MapBrush& brush : brushes)
        count += brush.sides.size();
    table.planes.reserve(count);
    table.brushOf.reserve(count);
    table.shaderKeyOf.reserve(count);
    table.brushFirst.reserve(brushes.size() + 1);
    std::vector<uint32_t> drawing;
    drawing.reserve(count);
    for (size_t b = 0; b < brushes.size(); b++) {
        table.brushFirst.push_back(uint32_t(table.planes.size()));
        for (const MapSide& side : brushes[b].sides) {
            bool added = side.shader >= 0 && size_t(side.shader) < bsp.shaders.size() &&
                         bsp.shaders[size_t(side.shader)].name == BspCompilerShader;
            if (!(side.surfaceFlags & BspSurfaceNoDraw) && !added)
                drawing.push_back(uint32_t(table.planes.size()));
            table.planes.push_back(side.plane);
            table.brushOf.push_back(uint32_t(b));
            table.shaderKeyOf.push_back(side.shader >= 0 && size_t(side.shader) < shaderKeys.size()
                                            ? shaderKeys[size_t(side.shader)] : -1);
        }
    }
    table.brushFirst.push_back(uint32_t(count));
    // More slots than planes, so always one empty; brushes share planes, so far fewer keys than
    // planes fill them.
    size_t slots = 16;
    while (slots <= count)
        slots *= 2;
    table.mask = slots - 1;
    table.slots.resize(slots);
    std::vector<uint32_t> slotOf(drawing.size());
    for (size_t d = 0; d < drawing.size(); d++) {
        uint64_t key = PlaneKeyOf(table.planes[drawing[d]]);
        size_t slot = table.Find(key);
        table.slots[slot].key = key;
        table.slots[slot].count++;
        slotOf[d] = uint32_t(slot);
    }
    // Each slot's first at the end of its run, then the planes put in from the last back.
    uint32_t end = 0;
    for (SideTable::Slot& slot : table.slots) {
        end += slot.count;
        slot.first = end;
    }
    table.byKey.resize(drawing.size());
    for (size_t d = drawing.size(); d-- > 0;)
        table.byKey[--table.slots[slotOf[d]].first] = drawing[d];
    return table;
}

// Whether p lies inside the planes of side's brush other than side's, within EdgeTolerance.
bool InsideBrush(const SideTable& table, uint32_t side, const Vec3& p) {
    uint32_t brush = table.brushOf[side];
    for (uint32_t j = table.brushFirst[brush]; j < table.brushFirst[brush + 1]; j++) {
        if (j != side && table.planes[j].Distance(p) > EdgeTolerance)
            return false;
    }
    return true;
}

bool OnPlane(const Plane& plane, const Vec3 corners[3]) {
    for (int k = 0; k < 3; k++) {
        if (std::fabs(plane.Distance(corners[k])) > PlaneTolerance)
            return false;
    }
    return true;
}

// Calls visit(side) for the sides (plane numbers) whose plane key is near the plane (normal,
// dist) in either facing; stops when visit returns true, then returning true.
template <typename Visit>
bool VisitSides(const SideTable& table, const Vec3& normal, double dist, const Visit& visit) {
    for (double sign : {1.0, -1.0}) {
        double v[4] = {sign * normal.x * NormalSteps, sign * normal.y * NormalSteps, sign * normal.z * NormalSteps,
                       sign * dist / DistanceStep};
        const double tolerance[4] = {NormalKeyTolerance * NormalSteps, NormalKeyTolerance * NormalSteps,
                                     NormalKeyTolerance * NormalSteps, DistanceKeyTolerance / DistanceStep};
        int64_t base[4], other[4];
        int count[4];
        for (int k = 0; k < 4; k++) {
            if (!std::isfinite(v[k]) || std::fabs(v[k]) > 1e9)
                return false;
            base[k] = RoundOf(v[k]);
            double off = v[k] - double(base[k]);
            count[k] = std::fabs(off) > 0.5 - tolerance[k] ? 2 : 1;
            other[k] = base[k] + (off > 0 ? 1 : -1);
        }
        for (int i = 0; i < count[0]; i++)
            for (int j = 0; j < count[1]; j++)
                for (int k = 0; k < count[2]; k++)
                    for (int l = 0; l < count[3]; l++) {
                        uint64_t key = PlaneKey(i ? other[0] : base[0], j ? other[1] : base[1],
                                                k ? other[2] : base[2], l ? other[3] : base[3]);
                        const SideTable::Slot& slot = table.slots[table.Find(key)];
                        for (uint32_t i = slot.first; i < slot.first + slot.count; i++) {
                            if (visit(table.byKey[i]))
                                return true;
                        }
                    }
    }
    return false;
}

// Whether the triangle lies on a written side's face, or on several faces in one plane together
// (the compiler joins the triangles of neighbouring brushes' faces in one plane and may cut
// them anew): then its corners, the middles of its edges and its centre each lie on one. The
// plane is looked for by the first corner's normal (a brush face's vertices carry its plane's)
// and by the triangle's own. hint is a side to try first, and gets the side found (NoSide for
// several together). With only
// (a shader key, else -1) just the sides of that shader are looked at: a decal's triangles
// (polygonOffset) are drawn over the face they lie on, not by it.
// A side by its plane's number in the table; NoSide: none.
using SideRef = uint32_t;
constexpr SideRef NoSide = uint32_t(-1);

const Plane& PlaneOf(const SideTable& table, SideRef s) {
    return table.planes[s];
}

// Whether side s may draw a triangle when only sides of shader key only (-1: any) may.
bool MayDraw(const SideTable& table, SideRef s, int32_t only) {
    return only < 0 || table.shaderKeyOf[s] == only;
}

bool OnSomeFace(const SideTable& table, const BspFile& bsp, const Triangle& t, SideRef& hint, int32_t only) {
    Vec3 corners[3] = {Position(bsp, t.v[0]), Position(bsp, t.v[1]), Position(bsp, t.v[2])};
    auto onFace = [&](SideRef s) {
        return MayDraw(table, s, only) && OnPlane(PlaneOf(table, s), corners) && InsideBrush(table, s, corners[0]) &&
               InsideBrush(table, s, corners[1]) && InsideBrush(table, s, corners[2]);
    };
    if (hint != NoSide && onFace(hint))
        return true;
    Vec3 centre = (corners[0] + corners[1] + corners[2]) * (1.0 / 3);
    const float* vn = bsp.vertices[t.v[0]].normal;
    const Vec3 normals[2] = {Normalised(Vec3(vn[0], vn[1], vn[2])),
                             Normalised(Cross(corners[1] - corners[0], corners[2] - corners[0]))};
    for (int n = 0; n < 2; n++) {
        if (Length(normals[n]) == 0 || (n == 1 && Dot(normals[0], normals[1]) > 1 - 1e-9))
            continue;
        bool onPlane = false;
        if (VisitSides(table, normals[n], Dot(normals[n], centre), [&](SideRef s) {
                if (!MayDraw(table, s, only) || !OnPlane(PlaneOf(table, s), corners))
                    return false;
                onPlane = true;
                if (!(InsideBrush(table, s, corners[0]) && InsideBrush(table, s, corners[1]) &&
                      InsideBrush(table, s, corners[2])))
                    return false;
                hint = s;
                return true;
            }))
            return true;
        if (!onPlane)
            continue;
        const Vec3 samples[7] = {corners[0], corners[1], corners[2], (corners[0] + corners[1]) * 0.5,
                                 (corners[1] + corners[2]) * 0.5, (corners[2] + corners[0]) * 0.5, centre};
        bool all = true;
        for (const Vec3& p : samples) {
            all = all && VisitSides(table, normals[n], Dot(normals[n], centre), [&](SideRef s) {
                return MayDraw(table, s, only) && OnPlane(PlaneOf(table, s), corners) && InsideBrush(table, s, p);
            });
        }
        if (all) {
            hint = NoSide;  // on several sides together, none of them alone
            return true;
        }
    }
    return false;
}

// Whether every vertex of the surface lies on one written side's face, which then holds all its
// triangles: the common case of a brush face's surface, settled with each vertex looked at once
// for one side instead of each triangle's corners for sides of their own. The side is looked for
// as OnSomeFace does for the surface's first triangle; hint is a side to try first, and gets the
// side found; only is OnSomeFace's.
bool SurfaceOnOneFace(const SideTable& table, const BspFile& bsp, const SurfaceSpan& span, const Triangle& first,
                      SideRef& hint, int32_t only) {
    auto allOn = [&](SideRef s) {
        if (!MayDraw(table, s, only))
            return false;
        const Plane& plane = PlaneOf(table, s);
        for (uint32_t v = span.firstVertex; v < span.firstVertex + span.vertexCount; v++) {
            Vec3 p = Position(bsp, v);
            if (std::fabs(plane.Distance(p)) > PlaneTolerance || !InsideBrush(table, s, p))
                return false;
        }
        return true;
    };
    if (hint != NoSide && allOn(hint))
        return true;
    Vec3 corners[3] = {Position(bsp, first.v[0]), Position(bsp, first.v[1]), Position(bsp, first.v[2])};
    Vec3 centre = (corners[0] + corners[1] + corners[2]) * (1.0 / 3);
    const float* vn = bsp.vertices[first.v[0]].normal;
    const Vec3 normals[2] = {Normalised(Vec3(vn[0], vn[1], vn[2])),
                             Normalised(Cross(corners[1] - corners[0], corners[2] - corners[0]))};
    for (int n = 0; n < 2; n++) {
        if (Length(normals[n]) == 0 || (n == 1 && Dot(normals[0], normals[1]) > 1 - 1e-9))
            continue;
        if (VisitSides(table, normals[n], Dot(normals[n], centre), [&](SideRef s) {
                if (!allOn(s))
                    return false;
                hint = s;
                return true;
            }))
            return true;
    }
    return false;
}

// ---- Cells of space ----

uint64_t CentroidKey(int64_t x, int64_t y, int64_t z) {
    return (uint64_t(x & 0x1FFFFF) << 42) | (uint64_t(y & 0x1FFFFF) << 21) | uint64_t(z & 0x1FFFFF);
}

// The cell number of a coordinate, in cells of size; held to a range an int64_t takes (a damaged
// file's coordinates may be anything, NaN included, and such cells hold no match).
int64_t CellOf(double v, double size) {
    double cell = FloorOf(v / size);
    return cell >= -1e15 && cell <= 1e15 ? int64_t(cell) : 0;
}

// Items (numbers) filed under the cubic cells of one size that their boxes reach, for finding
// those near a point or a box. An item reaching more than MaxItemCells cells, or one that would
// take the entries past MaxEntries in all (a damaged file's huge or countless items), is not
// filed.
class CellGrid {
public:
    explicit CellGrid(double size) : size_(size) {}

    // Files item under the cells its box, widened by margin, reaches; false when it is not filed.
    bool Add(uint32_t item, const Vec3& mins, const Vec3& maxs, double margin = 0) {
        int64_t lo[3], hi[3];
        double cells = Reach(mins - Vec3(margin, margin, margin), maxs + Vec3(margin, margin, margin), lo, hi);
        if (cells > MaxItemCells || double(entries_) + cells > MaxEntries)
            return false;
        entries_ += size_t(cells);
        for (int64_t x = lo[0]; x <= hi[0]; x++)
            for (int64_t y = lo[1]; y <= hi[1]; y++)
                for (int64_t z = lo[2]; z <= hi[2]; z++)
                    cells_[CentroidKey(x, y, z)].push_back(item);
        return true;
    }

    // The items filed under p's cell, or null.
    const std::vector<uint32_t>* At(const Vec3& p) const {
        auto cell = cells_.find(CentroidKey(CellOf(p.x, size_), CellOf(p.y, size_), CellOf(p.z, size_)));
        return cell == cells_.end() ? nullptr : &cell->second;
    }

    // How many cells the box reaches, and how many cells hold items.
    double CellsOf(const Vec3& mins, const Vec3& maxs) const {
        int64_t lo[3], hi[3];
        return Reach(mins, maxs, lo, hi);
    }
    size_t Filled() const { return cells_.size(); }

    // Calls visit(items) for each cell the box reaches that holds items.
    template <typename Visit>
    void ForEachCell(const Vec3& mins, const Vec3& maxs, const Visit& visit) const {
        int64_t lo[3], hi[3];
        Reach(mins, maxs, lo, hi);
        for (int64_t x = lo[0]; x <= hi[0]; x++)
            for (int64_t y = lo[1]; y <= hi[1]; y++)
                for (int64_t z = lo[2]; z <= hi[2]; z++) {
                    auto cell = cells_.find(CentroidKey(x, y, z));
                    if (cell != cells_.end())
                        visit(cell->second);
                }
    }

private:
    static constexpr double MaxItemCells = 4096;
    static constexpr double MaxEntries = double(size_t(1) << 22);

    // The box's cells, lo to hi along each axis, and how many they are.
    double Reach(const Vec3& mins, const Vec3& maxs, int64_t lo[3], int64_t hi[3]) const {
        double cells = 1;
        for (int k = 0; k < 3; k++) {
            lo[k] = CellOf(mins[k], size_);
            hi[k] = std::max(lo[k], CellOf(maxs[k], size_));
            cells *= double(hi[k] - lo[k] + 1);
        }
        return cells;
    }

    double size_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
    size_t entries_ = 0;
};

// ---- Model collision brushes ----

// A collision brush's drawn side: the centre of its face (the model triangle the compiler built
// the brush from, or a part of it) and its plane's normal.
struct ClipFront {
    uint32_t brush;
    Vec3 centre, normal;
};

std::vector<ClipFront> ClipFronts(const std::vector<MapBrush>& clips) {
    const std::string none = TextureName("");
    std::vector<ClipFront> fronts;
    std::vector<Plane> planes;
    for (size_t b = 0; b < clips.size(); b++) {
        planes.clear();
        for (const MapSide& side : clips[b].sides)
            planes.push_back(side.plane);
        const std::vector<bool> use(planes.size(), true);
        for (size_t i = 0; i < planes.size(); i++) {
            if (clips[b].sides[i].texture == none)
                continue;
            Winding face = BrushFace(planes, use, i, 0);
            if (face.size() >= 3)
                fronts.push_back({uint32_t(b), WindingCentre(face), planes[i].normal});
        }
    }
    return fronts;
}

// The fronts by the cell of their centre, for finding those a triangle holds.
class FrontGrid {
public:
    explicit FrontGrid(const std::vector<ClipFront>& fronts) : fronts_(fronts) {
        for (uint32_t f = 0; f < fronts.size(); f++)
            cells_.Add(f, fronts[f].centre, fronts[f].centre);
    }

    // Calls found(front) for each front whose centre lies on the triangle (within PlaneTolerance
    // of its plane and EdgeTolerance outside its edges) and whose plane is the triangle's,
    // facing either way.
    template <typename Found>
    void Holding(const Vec3 corners[3], const Found& found) const {
        Vec3 normal = Normalised(Cross(corners[1] - corners[0], corners[2] - corners[0]));
        if (Length(normal) == 0)
            return;
        auto holds = [&](uint32_t f) {
            const ClipFront& front = fronts_[f];
            if (std::fabs(Dot(front.normal, normal)) < 1 - NormalTolerance ||
                std::fabs(Dot(front.centre - corners[0], normal)) > PlaneTolerance)
                return false;
            for (int k = 0; k < 3; k++) {
                Vec3 edge = corners[(k + 1) % 3] - corners[k];
                double length = Length(edge);
                if (length > 0 && Dot(Cross(edge, front.centre - corners[k]), normal) / length < -EdgeTolerance)
                    return false;
            }
            return true;
        };
        Vec3 mins, maxs;
        for (int k = 0; k < 3; k++) {
            mins[k] = std::min({corners[0][k], corners[1][k], corners[2][k]}) - PlaneTolerance;
            maxs[k] = std::max({corners[0][k], corners[1][k], corners[2][k]}) + PlaneTolerance;
            if (!std::isfinite(mins[k]) || !std::isfinite(maxs[k]))
                return;
        }
        // A triangle reaching more cells than hold fronts looks at every front once instead.
        if (cells_.CellsOf(mins, maxs) > double(cells_.Filled())) {
            for (uint32_t f = 0; f < fronts_.size(); f++) {
                if (holds(f))
                    found(fronts_[f]);
            }
            return;
        }
        cells_.ForEachCell(mins, maxs, [&](const std::vector<uint32_t>& cell) {
            for (uint32_t f : cell) {
                if (holds(f))
                    found(fronts_[f]);
            }
        });
    }

    // Whether the triangle holds some front's centre.
    bool HoldsAny(const Vec3 corners[3]) const {
        bool any = false;
        Holding(corners, [&any](const ClipFront&) { any = true; });
        return any;
    }

private:
    static constexpr double NormalTolerance = 1e-3;
    const std::vector<ClipFront>& fronts_;
    CellGrid cells_{64};
};

// ---- Connected groups ----

int Root(std::vector<int>& parent, int i) {
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

uint64_t PositionKey(const BspVertex& v) {
    uint32_t bits[3];
    std::memcpy(bits, v.xyz, sizeof bits);
    uint64_t h = 1469598103934665603ull;
    for (uint32_t b : bits)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// The triangles listed (numbers into triangles), in groups that share a corner's position;
// each group's triangles in list order, the groups in the order of their first triangle.
std::vector<std::vector<uint32_t>> ConnectedGroups(const BspFile& bsp, const std::vector<Triangle>& triangles,
                                                   const std::vector<uint32_t>& listed) {
    std::vector<int> parent(listed.size());
    for (size_t i = 0; i < parent.size(); i++)
        parent[i] = int(i);
    std::vector<std::pair<uint64_t, uint32_t>> corners;
    corners.reserve(listed.size() * 3);
    for (size_t i = 0; i < listed.size(); i++) {
        for (uint32_t v : triangles[listed[i]].v)
            corners.emplace_back(PositionKey(bsp.vertices[v]), uint32_t(i));
    }
    std::sort(corners.begin(), corners.end());
    for (size_t i = 1; i < corners.size(); i++) {
        if (corners[i].first == corners[i - 1].first) {
            int a = Root(parent, int(corners[i].second)), b = Root(parent, int(corners[i - 1].second));
            if (a != b)
                parent[size_t(std::max(a, b))] = std::min(a, b);
        }
    }
    std::vector<std::vector<uint32_t>> groups;
    std::vector<int> groupOf(listed.size(), -1);
    for (size_t i = 0; i < listed.size(); i++) {
        int root = Root(parent, int(i));
        if (groupOf[size_t(root)] < 0) {
            groupOf[size_t(root)] = int(groups.size());
            groups.emplace_back();
        }
        groups[size_t(groupOf[size_t(root)])].push_back(listed[i]);
    }
    return groups;
}

// ---- 2. Models of the game data ----

// A 3 x 3 matrix, rows.
struct Matrix {
    double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    Vec3 Apply(const Vec3& v) const {
        return Vec3(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                    m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
    }
    Vec3 Column(int c) const { return Vec3(m[0][c], m[1][c], m[2][c]); }
};

Matrix FromColumns(const Vec3& a, const Vec3& b, const Vec3& c) {
    Matrix r;
    for (int i = 0; i < 3; i++) {
        r.m[i][0] = a[i];
        r.m[i][1] = b[i];
        r.m[i][2] = c[i];
    }
    return r;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

double Determinant(const Matrix& a) {
    return Dot(a.Column(0), Cross(a.Column(1), a.Column(2)));
}

bool Inverse(const Matrix& a, Matrix& inverse) {
    double det = Determinant(a);
    if (!(std::fabs(det) > 1e-12))
        return false;
    Vec3 c0 = a.Column(0), c1 = a.Column(1), c2 = a.Column(2);
    Vec3 r0 = Cross(c1, c2), r1 = Cross(c2, c0), r2 = Cross(c0, c1);
    for (int j = 0; j < 3; j++) {
        inverse.m[0][j] = r0[j] / det;
        inverse.m[1][j] = r1[j] / det;
        inverse.m[2][j] = r2[j] / det;
    }
    return true;
}

// A model's triangle, ready for matching.
struct ModelTriangle {
    Vec3 p[3];
    double st[3][2];
    double area;
    int32_t shaderKey;      // -1: its shader draws nothing in this map
};

struct LoadedModel {
    std::string name;
    std::vector<ModelTriangle> triangles;
    size_t drawn = 0;       // triangles with a shaderKey
};

// The six orders a map triangle's corners may take a model triangle's in.
const int CornerOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};

// The model triangles of one shader (model, triangle), in the order they are tried on a map
// triangle, filed by how their corners' texture coordinates differ from the first corner's in
// each corner order: a map triangle can be one only where those differences agree with its own
// within StTolerance, which few do, so only those filed near its own are looked at.
class ShaderTriangles {
public:
    void Add(uint32_t model, uint32_t triangle, const ModelTriangle& mt) {
        uint32_t at = uint32_t(refs_.size());
        refs_.emplace_back(model, triangle);
        for (uint32_t order = 0; order < 6; order++) {
            const int* o = CornerOrders[order];
            double ds = mt.st[o[1]][0] - mt.st[o[0]][0], dt = mt.st[o[1]][1] - mt.st[o[0]][1];
            // A coordinate that is not finite agrees with none.
            if (std::isfinite(ds) && std::isfinite(dt) && std::isfinite(mt.st[o[2]][0]) && std::isfinite(mt.st[o[2]][1]))
                cells_[Key(Cell(ds), Cell(dt))].push_back(at * 6 + order);
        }
    }
    const std::vector<std::pair<uint32_t, uint32_t>>& Refs() const { return refs_; }
    // The filed entries (position in Refs times 6, plus the corner order) that may agree with
    // the corners' coordinates st, in ascending order; none where st is not finite.
    void Candidates(const double st[3][2], std::vector<uint32_t>& out) const {
        out.clear();
        double ds = st[1][0] - st[0][0], dt = st[1][1] - st[0][1];
        if (!std::isfinite(ds) || !std::isfinite(dt))
            return;
        int64_t cs = Cell(ds), ct = Cell(dt);
        for (int64_t i = cs - 1; i <= cs + 1; i++) {
            for (int64_t j = ct - 1; j <= ct + 1; j++) {
                auto it = cells_.find(Key(i, j));
                if (it != cells_.end())
                    out.insert(out.end(), it->second.begin(), it->second.end());
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    // Cells four tolerances wide: coordinates that agree lie in one cell or side by side.
    static int64_t Cell(double d) { return int64_t(std::floor(std::max(-1e15, std::min(1e15, d / (4 * StTolerance))))); }
    static uint64_t Key(int64_t i, int64_t j) { return uint64_t(i) * 0x9E3779B97F4A7C15ull ^ uint64_t(j); }

    std::vector<std::pair<uint32_t, uint32_t>> refs_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

// Where a placed model's triangles are looked for: the world's triangles by centroid cell.
struct CentroidTable {
    std::vector<std::pair<uint64_t, uint32_t>> cells;   // sorted
    // Where each cell's run in cells begins, by an open-addressed hash of the cell keys.
    std::vector<uint64_t> slotKey;
    std::vector<uint32_t> slotFirst;    // one more than the run's first index; 0: empty slot
    uint64_t mask = 0;

    size_t Slot(uint64_t key) const {
        size_t slot = size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (slotFirst[slot] != 0 && slotKey[slot] != key)
            slot = (slot + 1) & mask;
        return slot;
    }
    // The first entry of the cell's run, or cells.size().
    size_t First(uint64_t key) const {
        size_t slot = Slot(key);
        return slotFirst[slot] ? slotFirst[slot] - 1 : cells.size();
    }
};

Vec3 Centroid(const Vec3& a, const Vec3& b, const Vec3& c) {
    return (a + b + c) * (1.0 / 3);
}

// Of the triangles whose shaders are wanted (by shader key): no model has triangles of the others.
CentroidTable BuildCentroids(const BspFile& bsp, const std::vector<Triangle>& triangles, const std::vector<char>& wanted) {
    CentroidTable table;
    for (size_t i = 0; i < triangles.size(); i++) {
        const Triangle& t = triangles[i];
        if (!wanted[size_t(t.shaderKey)])
            continue;
        Vec3 c = Centroid(Position(bsp, t.v[0]), Position(bsp, t.v[1]), Position(bsp, t.v[2]));
        table.cells.emplace_back(CentroidKey(CellOf(c.x, CentroidCell), CellOf(c.y, CentroidCell), CellOf(c.z, CentroidCell)),
                                 uint32_t(i));
    }
    std::sort(table.cells.begin(), table.cells.end());
    size_t slots = 16;
    while (slots < 2 * table.cells.size())
        slots *= 2;
    table.mask = slots - 1;
    table.slotKey.assign(slots, 0);
    table.slotFirst.assign(slots, 0);
    for (size_t i = 0; i < table.cells.size(); i++) {
        if (i == 0 || table.cells[i].first != table.cells[i - 1].first) {
            size_t slot = table.Slot(table.cells[i].first);
            table.slotKey[slot] = table.cells[i].first;
            table.slotFirst[slot] = uint32_t(i + 1);
        }
    }
    return table;
}

// The distance from p to the triangle abc (its nearest point, on a face, an edge or a corner).
double TriangleDistance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 normal = Cross(b - a, c - a);
    double area = Length(normal);
    if (area > 0) {
        normal = normal * (1 / area);
        Vec3 q = p - normal * Dot(p - a, normal);
        bool inside = Dot(Cross(b - a, q - a), normal) >= 0 && Dot(Cross(c - b, q - b), normal) >= 0 &&
                      Dot(Cross(a - c, q - c), normal) >= 0;
        if (inside)
            return std::fabs(Dot(p - a, normal));
    }
    auto segment = [&p](const Vec3& u, const Vec3& v) {
        Vec3 d = v - u;
        double length = Dot(d, d);
        double t = length > 0 ? std::min(1.0, std::max(0.0, Dot(p - u, d) / length)) : 0;
        return Length(p - (u + d * t));
    };
    return std::min(segment(a, b), std::min(segment(b, c), segment(c, a)));
}

// The drawn triangles of the shaders that spread models over their surfaces
// (q3map_surfaceModel), by the cells their boxes reach, for finding the one a model's origin
// lies on.
class SpreadSurfaces {
public:
    SpreadSurfaces(const BspFile& bsp, const std::vector<Triangle>& triangles, const std::vector<char>& spreads)
        : bsp_(bsp), triangles_(triangles) {
        for (uint32_t i = 0; i < triangles.size(); i++) {
            const Triangle& t = triangles[i];
            if (t.shader < 0 || size_t(t.shader) >= spreads.size() || !spreads[size_t(t.shader)])
                continue;
            Vec3 corners[3] = {Position(bsp, t.v[0]), Position(bsp, t.v[1]), Position(bsp, t.v[2])};
            Vec3 mins, maxs;
            for (int k = 0; k < 3; k++) {
                mins[k] = std::min({corners[0][k], corners[1][k], corners[2][k]});
                maxs[k] = std::max({corners[0][k], corners[1][k], corners[2][k]});
            }
            cells_.Add(i, mins, maxs, OnSurface);
        }
    }

    // Whether p lies within OnSurface of a triangle of one of the shaders (bsp shader numbers).
    // More triangles in its cell than any terrain has there (a damaged or hostile file's): on none.
    bool OnOneOf(const Vec3& p, const std::vector<int32_t>& shaders) const {
        const std::vector<uint32_t>* cell = cells_.At(p);
        if (!cell || cell->size() > MaxPerCell)
            return false;
        for (uint32_t i : *cell) {
            const Triangle& t = triangles_[i];
            if (std::find(shaders.begin(), shaders.end(), t.shader) != shaders.end() &&
                TriangleDistance(p, Position(bsp_, t.v[0]), Position(bsp_, t.v[1]), Position(bsp_, t.v[2])) <= OnSurface)
                return true;
        }
        return false;
    }

private:
    // How near its surface a spread model's origin lies.
    static constexpr double OnSurface = 0.5;
    static constexpr size_t MaxPerCell = 4096;
    const BspFile& bsp_;
    const std::vector<Triangle>& triangles_;
    CellGrid cells_{64};
};

// ---- Triangles on the written patches ----

// A compiler may draw a patch as triangles as well as keep it (-patchmeta): points it evaluates
// on the patch's surface. The world's patches that are written (of sizes an editor takes), in
// 3 x 3 pieces of their control grids, by the cells their control points' boxes reach (a piece
// lies inside its control points' box).
class PatchSurfaces {
public:
    // How near its patch's surface a drawn corner lies.
    static constexpr double OnPatch = 0.1;
    // The most pieces a cell, and the boxes holding one point, may have for the point to be
    // looked at: real maps have a few patches in one place.
    static constexpr size_t MaxPiecesPerCell = 2048, MaxPiecesNear = 64;

    // shaderKeys: the ModelShaderKey of each shader of the file (a shader may be listed twice,
    // with other flags, for the patch and for its triangles).
    PatchSurfaces(const BspFile& bsp, const std::vector<int32_t>& shaderKeys) {
        const BspModel& world = bsp.models[0];
        for (int64_t si = world.firstSurface; si < int64_t(world.firstSurface) + world.surfaceCount; si++) {
            if (si < 0 || size_t(si) >= bsp.surfaces.size())
                break;
            const BspSurface& s = bsp.surfaces[size_t(si)];
            if (s.type != BspSurfacePatch || !EditablePatchSize(s.patchWidth) || !EditablePatchSize(s.patchHeight) ||
                s.firstVertex < 0 ||
                int64_t(s.patchWidth) * s.patchHeight != s.vertexCount ||
                uint64_t(s.firstVertex) + uint64_t(s.vertexCount) > bsp.vertices.size())
                continue;
            for (int32_t row = 0; row + 2 < s.patchHeight; row += 2) {
                for (int32_t column = 0; column + 2 < s.patchWidth; column += 2) {
                    Piece piece;
                    piece.shaderKey =
                        s.shader >= 0 && size_t(s.shader) < shaderKeys.size() ? shaderKeys[size_t(s.shader)] : -1;
                    piece.surface = uint32_t(si);
                    for (int r = 0; r < 3; r++)
                        for (int c = 0; c < 3; c++) {
                            piece.p[r][c] = Position(bsp, uint32_t(s.firstVertex + (row + r) * s.patchWidth + column + c));
                            for (int k = 0; k < 3; k++) {
                                piece.mins[k] = std::min(piece.mins[k], piece.p[r][c][k]);
                                piece.maxs[k] = std::max(piece.maxs[k], piece.p[r][c][k]);
                            }
                        }
                    Add(std::move(piece));
                }
            }
        }
    }

    bool Empty() const { return pieces_.empty(); }

    // Whether the triangle's corners all lie on one written patch of its shader (by key).
    bool Holds(const Vec3 corners[3], int32_t shaderKey) const {
        std::vector<uint32_t> surfaces;     // the patches holding the corners so far
        auto listed = [](const std::vector<uint32_t>& list, uint32_t surface) {
            return std::find(list.begin(), list.end(), surface) != list.end();
        };
        for (int k = 0; k < 3; k++) {
            std::vector<uint32_t> holding;
            bool looked = Visit(corners[k], [&](const Piece& piece) {
                if (piece.shaderKey == shaderKey && (k == 0 || listed(surfaces, piece.surface)) &&
                    !listed(holding, piece.surface) && Distance(piece, corners[k]) <= OnPatch)
                    holding.push_back(piece.surface);
            });
            if (!looked || holding.empty())
                return false;
            surfaces = std::move(holding);
        }
        return true;
    }

private:
    struct Piece {
        Vec3 p[3][3];
        Vec3 mins{1e300, 1e300, 1e300}, maxs{-1e300, -1e300, -1e300};   // of the control points
        int32_t shaderKey = -1;
        uint32_t surface = 0;
    };

    // The piece, unless too large to file (triangles on it then stay models).
    void Add(Piece piece) {
        if (cells_.Add(uint32_t(pieces_.size()), piece.mins, piece.maxs, OnPatch))
            pieces_.push_back(std::move(piece));
    }

    // Calls found(piece) for the pieces whose boxes hold p. False, with none or only some of
    // them called, where more pieces lie there than any map stacks in one place (a damaged or
    // hostile file's): the point is then taken to lie on none.
    template <typename Found>
    bool Visit(const Vec3& p, const Found& found) const {
        const std::vector<uint32_t>* cell = cells_.At(p);
        if (!cell)
            return true;
        if (cell->size() > MaxPiecesPerCell)
            return false;
        size_t near = 0;
        for (uint32_t i : *cell) {
            const Piece& piece = pieces_[i];
            bool inside = true;
            for (int k = 0; k < 3 && inside; k++)
                inside = p[k] >= piece.mins[k] - OnPatch && p[k] <= piece.maxs[k] + OnPatch;
            if (!inside)
                continue;
            if (++near > MaxPiecesNear)
                return false;
            found(piece);
        }
        return true;
    }

    // The piece's point at (u, v) (u along the columns) and its derivatives.
    static Vec3 At(const Piece& piece, double u, double v, Vec3* du = nullptr, Vec3* dv = nullptr) {
        const double bu[3] = {(1 - u) * (1 - u), 2 * u * (1 - u), u * u};
        const double bv[3] = {(1 - v) * (1 - v), 2 * v * (1 - v), v * v};
        const double du3[3] = {-2 * (1 - u), 2 - 4 * u, 2 * u}, dv3[3] = {-2 * (1 - v), 2 - 4 * v, 2 * v};
        Vec3 point, pu, pv;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                point = point + piece.p[r][c] * (bv[r] * bu[c]);
                pu = pu + piece.p[r][c] * (bv[r] * du3[c]);
                pv = pv + piece.p[r][c] * (dv3[r] * bu[c]);
            }
        if (du)
            *du = pu;
        if (dv)
            *dv = pv;
        return point;
    }

    // The distance from p to the piece's surface: the nearest of a coarse grid of its points,
    // refined by Gauss-Newton steps within the piece.
    static double Distance(const Piece& piece, const Vec3& p) {
        constexpr int Steps = 8;
        double u = 0, v = 0, best = 1e300;
        for (int i = 0; i <= Steps; i++)
            for (int j = 0; j <= Steps; j++) {
                double d = Length(At(piece, double(i) / Steps, double(j) / Steps) - p);
                if (d < best) {
                    best = d;
                    u = double(i) / Steps;
                    v = double(j) / Steps;
                }
            }
        for (int iteration = 0; iteration < 12 && best > 1e-6; iteration++) {
            Vec3 su, sv;
            Vec3 e = p - At(piece, u, v, &su, &sv);
            double a = Dot(su, su), b = Dot(su, sv), c = Dot(sv, sv), ru = Dot(su, e), rv = Dot(sv, e);
            double det = a * c - b * b;
            if (!(std::fabs(det) > 1e-12))
                break;
            u = std::min(1.0, std::max(0.0, u + (c * ru - b * rv) / det));
            v = std::min(1.0, std::max(0.0, v + (a * rv - b * ru) / det));
            best = std::min(best, Length(At(piece, u, v) - p));
        }
        return best;
    }

    std::vector<Piece> pieces_;
    CellGrid cells_{64};
};

// One model corner and where the world has it.
struct Correspondence {
    Vec3 model, world;
};

struct Matcher {
    const BspFile& bsp;
    const std::vector<Triangle>& triangles;
    const CentroidTable& centroids;
    std::vector<char>& taken;       // by triangle: already some model's
    const std::vector<char>& pool;  // by triangle: not on a brush face
    double share = FoundShare;      // of a model's drawn triangles that must be found
    // By triangle: the number of the Verify call that found it last, so a triangle is found
    // once per placement without looking through the ones found so far.
    mutable std::vector<uint32_t> foundIn = {};
    mutable uint32_t verifyNumber = 0;
    // The centroid table's triangles by shader key, listed when OpenScales first needs them.
    mutable std::unordered_map<int32_t, std::vector<uint32_t>> byKey = {};

    // The world triangle of that shader with these corners (any order), untaken and not found
    // yet by the running Verify (a model may draw one triangle twice, and the world then has
    // both), or -1; order gets for each corner the world corner it is.
    int64_t Find(const Vec3 corners[3], int32_t shaderKey, int order[3]) const {
        Vec3 c = Centroid(corners[0], corners[1], corners[2]);
        int64_t base[3];
        int64_t spread[3][2];
        for (int k = 0; k < 3; k++) {
            double cell = c[k] / CentroidCell;
            base[k] = CellOf(c[k], CentroidCell);
            double frac = std::isfinite(cell) ? cell - double(base[k]) : 0.5;
            spread[k][0] = frac < CornerTolerance / CentroidCell ? -1 : 0;
            spread[k][1] = frac > 1 - CornerTolerance / CentroidCell ? 1 : 0;
        }
        for (int64_t dx = spread[0][0]; dx <= spread[0][1]; dx++)
            for (int64_t dy = spread[1][0]; dy <= spread[1][1]; dy++)
                for (int64_t dz = spread[2][0]; dz <= spread[2][1]; dz++) {
                    uint64_t key = CentroidKey(base[0] + dx, base[1] + dy, base[2] + dz);
                    auto it = centroids.cells.begin() + std::ptrdiff_t(centroids.First(key));
                    for (; it != centroids.cells.end() && it->first == key; ++it) {
                        const Triangle& t = triangles[it->second];
                        if (t.shaderKey != shaderKey || (pool[it->second] && taken[it->second]) ||
                            foundIn[it->second] == verifyNumber)
                            continue;
                        bool all = true;
                        for (int k = 0; k < 3 && all; k++) {
                            order[k] = -1;
                            for (int j = 0; j < 3; j++) {
                                if (Length(Position(bsp, t.v[j]) - corners[k]) <= CornerTolerance) {
                                    order[k] = j;
                                    break;
                                }
                            }
                            all = order[k] >= 0;
                        }
                        if (all)
                            return int64_t(it->second);
                    }
                }
        return -1;
    }

    // The scales along the model's open axis (its anchor triangle, with corner m0, lies in a
    // plane across it) that place a model triangle off that plane on a world triangle of its
    // shader that Find may give: the placement (a, origin) holds but for that scale, so such a
    // triangle's centroid lies on the line through where a puts it, along a's open column. The
    // triangles farthest off the plane are looked for, among at most MaxOpenScaleTriangles of a
    // shader.
    std::vector<double> OpenScales(const LoadedModel& model, const Vec3& m0, const Matrix& a, const Vec3& origin,
                                   int openAxis) const {
        std::vector<double> scales;
        Vec3 along = a.Column(openAxis);
        double was = Length(along);
        if (!(was > 0))
            return scales;
        along = along * (1 / was);
        std::vector<std::pair<double, size_t>> off;
        for (size_t i = 0; i < model.triangles.size(); i++) {
            const ModelTriangle& mt = model.triangles[i];
            if (mt.shaderKey < 0)
                continue;
            double apart = Centroid(mt.p[0], mt.p[1], mt.p[2])[openAxis] - m0[openAxis];
            if (std::fabs(apart) > CornerTolerance)
                off.emplace_back(-std::fabs(apart), i);
        }
        std::stable_sort(off.begin(), off.end());
        if (byKey.empty()) {
            for (const auto& cell : centroids.cells)
                byKey[triangles[cell.second].shaderKey].push_back(cell.second);
        }
        double lastApart = 0;
        int looked = 0;
        for (const auto& o : off) {
            if (looked == MaxOpenScaleLooks)
                break;
            // One triangle per distance off the plane: the others there would give its scales again.
            if (looked > 0 && std::fabs(-o.first - lastApart) <= CornerTolerance)
                continue;
            lastApart = -o.first;
            looked++;
            const ModelTriangle& mt = model.triangles[o.second];
            Vec3 c = Centroid(mt.p[0], mt.p[1], mt.p[2]);
            double apart = c[openAxis] - m0[openAxis];
            Vec3 at = a.Apply(c) + origin;
            auto list = byKey.find(mt.shaderKey);
            if (list == byKey.end() || list->second.size() > MaxOpenScaleTriangles)
                continue;
            for (uint32_t t : list->second) {
                // As Find looks: a triangle on a brush face may be the model's too.
                if (pool[t] && taken[t])
                    continue;
                const Triangle& w = triangles[t];
                Vec3 d = Centroid(Position(bsp, w.v[0]), Position(bsp, w.v[1]), Position(bsp, w.v[2])) - at;
                double move = Dot(d, along);
                if (Length(d - along * move) > CornerTolerance)
                    continue;
                double scale = was + move / apart;
                if (!(scale >= MinScale && scale <= MaxScale))
                    continue;
                bool known = false;
                for (double s : scales)
                    known = known || std::fabs(s - scale) <= 1e-3 * scale;
                if (!known && scales.size() < MaxOpenScales)
                    scales.push_back(scale);
            }
        }
        return scales;
    }

    // Places the model with (a, origin) and collects the world triangles found; true when at
    // least share of its drawn triangles are found.
    bool Verify(const LoadedModel& model, const Matrix& a, const Vec3& origin, std::vector<uint32_t>& found,
                std::vector<Correspondence>& pairs) const {
        found.clear();
        pairs.clear();
        if (foundIn.size() != triangles.size() || ++verifyNumber == 0) {
            foundIn.assign(triangles.size(), 0);
            verifyNumber = 1;
        }
        size_t misses = 0;
        const size_t allowed = model.drawn - size_t(std::ceil(share * double(model.drawn)));
        for (const ModelTriangle& mt : model.triangles) {
            if (mt.shaderKey < 0)
                continue;
            Vec3 corners[3];
            for (int k = 0; k < 3; k++)
                corners[k] = a.Apply(mt.p[k]) + origin;
            int order[3];
            int64_t t = Find(corners, mt.shaderKey, order);
            if (t < 0) {
                if (++misses > allowed)
                    return false;
                continue;
            }
            foundIn[size_t(t)] = verifyNumber;
            found.push_back(uint32_t(t));
            for (int k = 0; k < 3; k++)
                pairs.push_back({mt.p[k], Position(bsp, triangles[size_t(t)].v[order[k]])});
        }
        return !found.empty();
    }
};

// Whether x is a whole number within StTolerance.
bool NearWhole(double x) {
    double below = FloorOf(x);
    return std::min(x - below, below + 1 - x) <= StTolerance;
}

// The placement that takes the model triangle's corners (in the order perm gives) to the world
// triangle's: a rotation and a uniform scale; false when no such placement does.
bool SimilarityFrom(const ModelTriangle& mt, const int perm[3], const Vec3 world[3], Matrix& a, Vec3& origin) {
    Vec3 m0 = mt.p[perm[0]], m1 = mt.p[perm[1]], m2 = mt.p[perm[2]];
    Vec3 e1 = m1 - m0, e2 = m2 - m0;
    Vec3 f1 = world[1] - world[0], f2 = world[2] - world[0];
    double l1 = Length(e1), l2 = Length(e2), k1 = Length(f1), k2 = Length(f2);
    if (!(l1 > 0 && l2 > 0))
        return false;
    double scale = k1 / l1;
    if (!(scale >= MinScale && scale <= MaxScale) || std::fabs(k2 / l2 - scale) > ShapeTolerance * scale)
        return false;
    double l3 = Length(m2 - m1), k3 = Length(world[2] - world[1]);
    if (std::fabs(k3 - scale * l3) > ShapeTolerance * scale * std::max(l3, 1e-9) + CornerTolerance)
        return false;
    Vec3 n = Cross(e1, e2), g = Cross(f1, f2);
    double nl = Length(n), gl = Length(g);
    if (!(nl > 0 && gl > 0))
        return false;
    Matrix from = FromColumns(e1, e2, n * (1 / nl));
    Matrix to = FromColumns(f1, f2, g * (scale / gl));
    Matrix inverse;
    if (!Inverse(from, inverse))
        return false;
    a = Multiply(to, inverse);
    // A rotation times the scale: columns of one length, at right angles, turning the right way.
    Vec3 c0 = a.Column(0), c1 = a.Column(1), c2 = a.Column(2);
    const double tolerance = 0.03 * scale;
    if (std::fabs(Length(c0) - scale) > tolerance || std::fabs(Length(c1) - scale) > tolerance ||
        std::fabs(Length(c2) - scale) > tolerance || std::fabs(Dot(c0, c1)) > tolerance * scale ||
        std::fabs(Dot(c0, c2)) > tolerance * scale || std::fabs(Dot(c1, c2)) > tolerance * scale ||
        Determinant(a) <= 0)
        return false;
    origin = world[0] - a.Apply(m0);
    return true;
}

// The rotation taking g1, g2 (and their cross product) to f1, f2 (and theirs), given that the
// pairs have alike lengths and angles; false when it is no rotation within tolerance (a
// mirrored placement turns the wrong way and is refused).
bool RotationFrom(const Vec3& g1, const Vec3& g2, const Vec3& f1, const Vec3& f2, Matrix& r) {
    Vec3 n = Cross(g1, g2), m = Cross(f1, f2);
    double nl = Length(n), ml = Length(m);
    if (!(nl > 0 && ml > 0))
        return false;
    Matrix inverse;
    if (!Inverse(FromColumns(g1, g2, n * (1 / nl)), inverse))
        return false;
    r = Multiply(FromColumns(f1, f2, m * (1 / ml)), inverse);
    Vec3 c0 = r.Column(0), c1 = r.Column(1), c2 = r.Column(2);
    const double tolerance = 0.03;
    return std::fabs(Length(c0) - 1) <= tolerance && std::fabs(Length(c1) - 1) <= tolerance &&
           std::fabs(Length(c2) - 1) <= tolerance && std::fabs(Dot(c0, c1)) <= tolerance &&
           std::fabs(Dot(c0, c2)) <= tolerance && std::fabs(Dot(c1, c2)) <= tolerance && Determinant(r) > 0;
}

// The placement that takes the model triangle's corners (in the order perm gives) to the world
// triangle's by a scale along each of the model's axes (modelscale_vec) and then a rotation:
// with a = r * diag(s), a's columns are at right angles, so for the model's edges e and the
// world's f = a e, f1.f1, f2.f2 and f1.f2 are sums of s_k^2 times products of e's
// coordinates: three equations for the three squared scales. A triangle in a plane of the
// model's axes leaves the scale across it open; it is then taken as one of the other two,
// each a placement of its own (a model stretched along one axis, or two; one stretched across
// such a triangle alone, as flat layers are, is found from the model's corners off the
// triangle's plane: see OpenScales), and open gets that axis (else -1). Returns how many
// placements it gives in a and origin (0, 1 or 2).
int AxisScaledFrom(const ModelTriangle& mt, const int perm[3], const Vec3 world[3], Matrix a[2], Vec3 origin[2],
                   int& openAxis) {
    openAxis = -1;
    Vec3 m0 = mt.p[perm[0]], m1 = mt.p[perm[1]], m2 = mt.p[perm[2]];
    Vec3 e1 = m1 - m0, e2 = m2 - m0;
    Vec3 f1 = world[1] - world[0], f2 = world[2] - world[0];
    double l1 = Length(e1), l2 = Length(e2);
    if (!(l1 > 0 && l2 > 0))
        return 0;
    Matrix system;
    for (int k = 0; k < 3; k++) {
        system.m[0][k] = e1[k] * e1[k];
        system.m[1][k] = e2[k] * e2[k];
        system.m[2][k] = e1[k] * e2[k];
    }
    const Vec3 rhs(Dot(f1, f1), Dot(f2, f2), Dot(f1, f2));
    // Candidate squared scales: the one solution, or with an axis left open each choice for it.
    Vec3 candidates[2];
    int candidateCount = 0;
    const double scale = l1 * l1 + l2 * l2;
    Matrix inverse;
    if (std::fabs(Determinant(system)) > 1e-6 * scale * scale * scale && Inverse(system, inverse)) {
        candidates[candidateCount++] = inverse.Apply(rhs);
    } else {
        for (int open = 0; open < 3; open++) {
            if (std::fabs(e1[open]) > 1e-6 * l1 || std::fabs(e2[open]) > 1e-6 * l2)
                continue;
            // The other two squared scales from the two length equations (the third, the angle,
            // is checked by the rotation).
            int i = (open + 1) % 3, j = (open + 2) % 3;
            double det = system.m[0][i] * system.m[1][j] - system.m[0][j] * system.m[1][i];
            if (!(std::fabs(det) > 1e-6 * scale * scale))
                break;
            double ui = (rhs[0] * system.m[1][j] - rhs[1] * system.m[0][j]) / det;
            double uj = (system.m[0][i] * rhs[1] - system.m[1][i] * rhs[0]) / det;
            openAxis = open;
            for (double uOpen : {ui, uj}) {
                Vec3 u;
                u[i] = ui;
                u[j] = uj;
                u[open] = uOpen;
                candidates[candidateCount++] = u;
            }
            break;
        }
    }
    int count = 0;
    for (int c = 0; c < candidateCount; c++) {
        const Vec3& u = candidates[c];
        if (!(u.x > 0 && u.y > 0 && u.z > 0))
            continue;
        Vec3 s(std::sqrt(u.x), std::sqrt(u.y), std::sqrt(u.z));
        bool inRange = true;
        for (int k = 0; k < 3; k++)
            inRange = inRange && s[k] >= MinScale && s[k] <= MaxScale;
        if (!inRange)
            continue;
        Vec3 g1(e1.x * s.x, e1.y * s.y, e1.z * s.z), g2(e2.x * s.x, e2.y * s.y, e2.z * s.z);
        // The scaled model triangle must be the world's in shape before a rotation is sought.
        double k1 = Length(f1), k2 = Length(f2), k3 = Length(world[2] - world[1]), g3 = Length(g2 - g1);
        if (std::fabs(Length(g1) - k1) > ShapeTolerance * k1 || std::fabs(Length(g2) - k2) > ShapeTolerance * k2 ||
            std::fabs(g3 - k3) > ShapeTolerance * std::max(k3, 1e-9) + CornerTolerance)
            continue;
        Matrix r;
        if (!RotationFrom(g1, g2, f1, f2, r))
            continue;
        Matrix scaled;
        for (int k = 0; k < 3; k++)
            scaled.m[k][k] = s[k];
        a[count] = Multiply(r, scaled);
        origin[count] = world[0] - a[count].Apply(m0);
        count++;
    }
    return count;
}

// The least-squares placement (any linear map and an origin) through the corner pairs; false
// when the model's corners span no volume (a flat model keeps its hypothesis).
bool FitPlacement(const std::vector<Correspondence>& pairs, Matrix& a, Vec3& origin) {
    if (pairs.size() < 4)
        return false;
    Vec3 mMean, wMean;
    for (const Correspondence& p : pairs) {
        mMean = mMean + p.model;
        wMean = wMean + p.world;
    }
    mMean = mMean * (1.0 / double(pairs.size()));
    wMean = wMean * (1.0 / double(pairs.size()));
    Matrix mm, wm;
    for (const Correspondence& p : pairs) {
        Vec3 dm = p.model - mMean, dw = p.world - wMean;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                mm.m[i][j] += dm[i] * dm[j];
                wm.m[i][j] += dw[i] * dm[j];
            }
    }
    // A model flat in some direction leaves the map along it undetermined.
    double trace = mm.m[0][0] + mm.m[1][1] + mm.m[2][2];
    Matrix inverse;
    if (!(Determinant(mm) > 1e-9 * trace * trace * trace) || !Inverse(mm, inverse))
        return false;
    a = Multiply(wm, inverse);
    origin = wMean - a.Apply(mMean);
    return true;
}

// A number rounded to whole thousandths, and to a whole number within 0.005.
double Tidy(double v) {
    double whole = std::round(v);
    if (std::fabs(v - whole) < 0.005)
        return whole == 0 ? 0 : whole;
    double r = std::round(v * 1000) / 1000;
    return r == 0 ? 0 : r;
}

double TidyAngle(double degrees) {
    double d = std::fmod(degrees, 360);
    if (d < 0)
        d += 360;
    d = std::round(d * 100) / 100;
    if (std::fabs(d - std::round(d)) < 0.02)
        d = std::round(d);
    if (d >= 360)
        d -= 360;
    return d == 0 ? 0 : d;
}

std::string Triple(double a, double b, double c) {
    return FormatNumber(a) + " " + FormatNumber(b) + " " + FormatNumber(c);
}

// The misc_model keys for a model placed by (a, origin): origin, then angle or angles (pitch yaw
// roll: the model turned about x by roll, then about y by pitch, then about z by yaw), then
// modelscale or modelscale_vec (along the model's own axes, before turning).
MapEntity PlacedModel(const std::string& model, const Matrix& a, const Vec3& origin) {
    Vec3 scale(Length(a.Column(0)), Length(a.Column(1)), Length(a.Column(2)));
    Vec3 x = Normalised(a.Column(0));
    Vec3 y = Normalised(a.Column(1) - x * Dot(x, a.Column(1)));
    Vec3 z = Cross(x, y);
    const double radians = 3.14159265358979323846 / 180;
    double pitch = std::asin(std::max(-1.0, std::min(1.0, -x.z))) / radians;
    double yaw = std::atan2(x.y, x.x) / radians;
    double roll = std::atan2(y.z, z.z) / radians;
    MapEntity e;
    e.keys.emplace_back("classname", "misc_model");
    e.keys.emplace_back("origin", Triple(Tidy(origin.x), Tidy(origin.y), Tidy(origin.z)));
    e.keys.emplace_back("model", model);
    // Pitched straight up or down, yaw and roll turn about the same axis: all of it is yaw.
    if (TidyAngle(pitch) == 90 || TidyAngle(pitch) == 270) {
        yaw = std::atan2(-y.x, y.y) / radians;
        roll = 0;
    }
    double p = TidyAngle(pitch), w = TidyAngle(yaw), r = TidyAngle(roll);
    if (p != 0 || r != 0)
        e.keys.emplace_back("angles", Triple(p, w, r));
    else if (w != 0)
        e.keys.emplace_back("angle", FormatNumber(w));
    double sx = Tidy(scale.x), sy = Tidy(scale.y), sz = Tidy(scale.z);
    if (sx != sy || sx != sz)
        e.keys.emplace_back("modelscale_vec", Triple(sx, sy, sz));
    else if (sx != 1)
        e.keys.emplace_back("modelscale", FormatNumber(sx));
    return e;
}

LoadedModel PrepareModel(const std::string& name, const ModelMesh& mesh,
                         const std::unordered_map<std::string, int32_t>& drawnKeys) {
    LoadedModel model;
    model.name = name;
    for (const ModelSurface& surface : mesh.surfaces) {
        int32_t key = -1;
        for (const std::string* shader : {&surface.shader, &surface.otherShader}) {
            auto it = shader->empty() ? drawnKeys.end() : drawnKeys.find(ModelShaderKey(*shader));
            if (it != drawnKeys.end()) {
                key = it->second;
                break;
            }
        }
        for (size_t i = 0; i + 2 < surface.triangles.size(); i += 3) {
            ModelTriangle t;
            for (int k = 0; k < 3; k++) {
                uint32_t v = surface.triangles[i + size_t(k)];
                t.p[k] = surface.xyz[v];
                t.st[k][0] = surface.st[2 * size_t(v)];
                t.st[k][1] = surface.st[2 * size_t(v) + 1];
            }
            t.area = 0.5 * Length(Cross(t.p[1] - t.p[0], t.p[2] - t.p[0]));
            if (DrawsNothing(t.p[0], t.p[1], t.p[2], t.area))
                continue;
            t.shaderKey = key;
            model.drawn += key >= 0 ? 1 : 0;
            model.triangles.push_back(t);
        }
    }
    return model;
}

// The models of the game data that may hold the pool's triangles (poolKeys: their shaders and
// how many triangles each): those in the folder of each "models/..." shader, and where another
// shader is in none of them, the ASE and OBJ files (which often use the map's own textures),
// every model under models/mapobjects/ and every other MD3 file under models/ up to
// MaxSearchedModelBytes (a tree in models/ drawn with textures/bark).
std::vector<LoadedModel> LoadCandidates(ModelLibrary& library, const std::map<int32_t, size_t>& poolKeys,
                                        const std::vector<std::string>& keyNames,
                                        const std::unordered_map<std::string, int32_t>& drawnKeys) {
    std::set<std::string> names;
    for (const auto& key : poolKeys) {
        const std::string& shader = keyNames[size_t(key.first)];
        size_t slash = shader.rfind('/');
        if (shader.compare(0, 7, "models/") == 0 && slash != std::string::npos) {
            for (const std::string& name : library.Names(shader.substr(0, slash + 1)))
                names.insert(name);
        }
    }
    // A model is only worth parsing when its file names one of the pool's shaders: the last
    // part of a shader's key is its name's, lower-cased (without an image extension).
    std::vector<std::string> words;
    for (const auto& key : poolKeys) {
        const std::string& shader = keyNames[size_t(key.first)];
        words.push_back(shader.substr(shader.rfind('/') == std::string::npos ? 0 : shader.rfind('/') + 1));
    }
    auto load = [&](const std::vector<std::string>& list, size_t largest) {
        std::vector<LoadedModel> loaded(list.size());
        ParallelFor(list.size(), [&](size_t i) {
            ModelMesh mesh;
            if (library.LoadMentioning(list[i], words, mesh, largest))
                loaded[i] = PrepareModel(list[i], mesh, drawnKeys);
        }, 1);
        return loaded;
    };
    std::vector<LoadedModel> models = load(std::vector<std::string>(names.begin(), names.end()), SIZE_MAX);
    std::set<int32_t> covered;
    for (const LoadedModel& m : models) {
        for (const ModelTriangle& t : m.triangles)
            covered.insert(t.shaderKey);
    }
    // A shader of the models/ folders is its model's: the model is in that folder or absent.
    // Others (the map's own textures) may be any model's; a few stray triangles of a brush face
    // the compiler moved are not worth reading every model for.
    bool missing = false;
    for (const auto& key : poolKeys) {
        missing = missing || (!covered.count(key.first) && keyNames[size_t(key.first)].compare(0, 7, "models/") != 0 &&
                              key.second >= MinTrianglesForSearch);
    }
    if (missing) {
        // The likelier places first: of two models that account for the same triangles, the
        // first found is kept.
        std::vector<std::string> more, small;
        for (const std::string& name : library.Names("models/")) {
            if (names.count(name))
                continue;
            bool text = name.size() > 4 && (name.compare(name.size() - 4, 4, ".ase") == 0 ||
                                            name.compare(name.size() - 4, 4, ".obj") == 0);
            (text || name.compare(0, 18, "models/mapobjects/") == 0 ? more : small).push_back(name);
        }
        for (LoadedModel& m : load(more, SIZE_MAX))
            models.push_back(std::move(m));
        if (small.size() > MaxSearchedModels)
            small.resize(MaxSearchedModels);
        for (LoadedModel& m : load(small, MaxSearchedModelBytes))
            models.push_back(std::move(m));
    }
    std::vector<LoadedModel> useful;
    for (LoadedModel& m : models) {
        if (m.drawn > 0)
            useful.push_back(std::move(m));
    }
    return useful;
}

// One model recognised in the world.
struct Placement {
    const LoadedModel* model = nullptr;
    Matrix a;
    Vec3 origin;
};

// Whether the placement scales the model alike along its three axes (within a thousandth).
bool OneScale(const Matrix& a) {
    double l0 = Length(a.Column(0)), l1 = Length(a.Column(1)), l2 = Length(a.Column(2));
    double most = std::max(l0, std::max(l1, l2));
    return most - std::min(l0, std::min(l1, l2)) <= 1e-3 * most;
}

// Whether the placement keeps the model's up up: it turns about z only.
bool Upright(const Matrix& a) {
    const double tolerance = 1e-3 * Length(a.Column(2));
    return std::fabs(a.m[0][2]) <= tolerance && std::fabs(a.m[1][2]) <= tolerance && std::fabs(a.m[2][0]) <= tolerance &&
           std::fabs(a.m[2][1]) <= tolerance && a.m[2][2] > 0;
}

// Which of a model's placements on an anchor PlaceOnAnchor takes (a model alike all round has
// several that draw the same).
enum class Pose {
    Upright,        // one turning about z only where there is one
    UprightOnTie,   // one turning about z only where one accounts for as many triangles
};

// Tries to place a model on the anchor triangle; true (with the placement and the triangles it
// accounts for) on success, the pose chosen as pose says.
bool PlaceOnAnchor(const Matcher& matcher, const std::vector<LoadedModel>& models,
                   const std::unordered_map<int32_t, ShaderTriangles>& byShader,
                   const Triangle& anchor, Placement& placement, std::vector<uint32_t>& found, Pose pose) {
    auto it = byShader.find(anchor.shaderKey);
    if (it == byShader.end())
        return false;
    const BspFile& bsp = matcher.bsp;
    Vec3 world[3];
    double st[3][2];
    for (int k = 0; k < 3; k++) {
        world[k] = Position(bsp, anchor.v[k]);
        st[k][0] = bsp.vertices[anchor.v[k]].st[0];
        st[k][1] = bsp.vertices[anchor.v[k]].st[1];
    }
    size_t tried = 0, scaledTried = 0;
    bool placed = false;
    bool turned = false;    // the placement kept tips the model over; an upright one is looked for
    int64_t placedModel = -1;
    size_t turnedModel = 0;   // the model of that placement
    std::vector<Correspondence> pairs;
    std::vector<uint32_t> candidate;
    // The model triangles and corner orders that may agree, each triangle's orders together.
    std::vector<uint32_t> entries;
    it->second.Candidates(st, entries);
    for (size_t first = 0, last = 0; first < entries.size(); first = last) {
        while (last < entries.size() && entries[last] / 6 == entries[first] / 6)
            last++;
        const auto& ref = it->second.Refs()[entries[first] / 6];
        // One placement per model; of several models, the one accounting for most triangles (a
        // model may be a part of another).
        if (int64_t(ref.first) == placedModel)
            continue;
        const LoadedModel& model = models[ref.first];
        const ModelTriangle& mt = model.triangles[ref.second];
        for (size_t e = first; e < last; e++) {
            const int* perm = CornerOrders[entries[e] % 6];
            bool same = true;
            for (int c = 0; c < 2 && same; c++) {
                double offset = st[0][c] - mt.st[perm[0]][c];
                same = NearWhole(offset) && std::fabs(st[1][c] - mt.st[perm[1]][c] - offset) <= StTolerance &&
                       std::fabs(st[2][c] - mt.st[perm[2]][c] - offset) <= StTolerance;
            }
            if (!same)
                continue;
            // A turn and one scale first; then a scale along each of the model's axes, where
            // that is not the first placement again.
            Matrix a;
            Vec3 origin;
            bool verified = false;
            Matrix scaledA[2];
            Vec3 scaledOrigin[2];
            int scaledCount = -1;   // not worked out yet
            int openAxis = -1;
            for (int kind = 0; kind < 3 && !verified; kind++) {
                if (kind == 0) {
                    if (!SimilarityFrom(mt, perm, world, a, origin))
                        continue;
                    if (++tried > MaxHypotheses)
                        return placed;
                } else {
                    if (scaledCount < 0)
                        scaledCount = AxisScaledFrom(mt, perm, world, scaledA, scaledOrigin, openAxis);
                    if (kind - 1 >= scaledCount || scaledTried >= MaxHypotheses || OneScale(scaledA[kind - 1]))
                        continue;
                    a = scaledA[kind - 1];
                    origin = scaledOrigin[kind - 1];
                    scaledTried++;
                }
                verified = matcher.Verify(model, a, origin, candidate, pairs);
            }
            if (!verified && scaledCount > 0 && openAxis >= 0) {
                // The scale across the anchor's plane, from where the model's corners off it lie.
                for (double across : matcher.OpenScales(model, mt.p[perm[0]], scaledA[0], scaledOrigin[0], openAxis)) {
                    if (verified || scaledTried >= MaxHypotheses)
                        break;
                    a = scaledA[0];
                    double was = Length(a.Column(openAxis));
                    for (int k = 0; k < 3; k++)
                        a.m[k][openAxis] *= across / was;
                    origin = world[0] - a.Apply(mt.p[perm[0]]);
                    if (OneScale(a))
                        continue;
                    scaledTried++;
                    verified = matcher.Verify(model, a, origin, candidate, pairs);
                }
            }
            if (!verified)
                continue;
            // Refitted to every corner found; kept only if it finds as much.
            Matrix fitted;
            Vec3 fittedOrigin;
            std::vector<uint32_t> refound;
            std::vector<Correspondence> repairs;
            if (FitPlacement(pairs, fitted, fittedOrigin) && Determinant(fitted) > 0 &&
                matcher.Verify(model, fitted, fittedOrigin, refound, repairs) && refound.size() >= candidate.size()) {
                a = fitted;
                origin = fittedOrigin;
                candidate.swap(refound);
            }
            if (!Upright(a)) {
                if (!placed || (pose == Pose::UprightOnTie && candidate.size() > found.size())) {
                    placement = {&model, a, origin};
                    found = candidate;
                    placed = true;
                    turned = true;
                    turnedModel = ref.first;
                }
                continue;
            }
            placedModel = int64_t(ref.first);
            bool asGood = pose == Pose::Upright || (ref.first == turnedModel && candidate.size() >= found.size());
            if (!placed || (turned && asGood) || candidate.size() > found.size()) {
                placement = {&model, a, origin};
                found = candidate;
                placed = true;
                turned = false;
            }
            break;
        }
    }
    return placed;
}

// ---- 2b. A compiler's skybox ----

// A _skybox entity, which only the compiler reads: it draws the skybox area's surfaces again,
// scaled by _scale about the entity's origin (a point p of the area is drawn at
// (p - origin) * scale), where the sky shows, and drops the entity. Such copies are those
// pool triangles whose corners, mapped back, are a drawn triangle's of the same shader with the
// same texture coordinates; most of those lie on brush faces (the skybox area is built of
// brushes), which tells the copies apart from a model placed again at another scale.
struct Skybox {
    Vec3 origin;
    double scale = 0;
    std::vector<uint32_t> copies;   // of the candidates
};

// Skyboxes are looked for only among at least this many candidates; a skybox's scale lies in
// this range (compilers take 64 unless told).
constexpr size_t MinSkyboxCopies = 4;
constexpr double MinSkyboxScale = 2, MaxSkyboxScale = 4096;
// The largest candidates tried as anchors, and the placements one gives at most.
constexpr int SkyboxAnchors = 3;
constexpr size_t MaxSkyboxHypotheses = 64;

Skybox FindSkybox(const BspFile& bsp, const std::vector<Triangle>& triangles, const std::vector<uint32_t>& candidates,
                  const std::vector<char>& pool) {
    Skybox best;
    if (candidates.size() < MinSkyboxCopies)
        return best;
    std::vector<char> isCandidate(triangles.size(), 0);
    std::set<int32_t> candidateKeys;
    for (uint32_t t : candidates) {
        isCandidate[t] = 1;
        candidateKeys.insert(triangles[t].shaderKey);
    }
    // The other drawn triangles of the candidates' shaders, by shader and by centroid.
    std::unordered_map<int32_t, std::vector<uint32_t>> byKey;
    CellGrid byCentroid(CentroidCell);
    auto centroidOf = [&](uint32_t t) {
        const Triangle& tri = triangles[t];
        return Centroid(Position(bsp, tri.v[0]), Position(bsp, tri.v[1]), Position(bsp, tri.v[2]));
    };
    for (uint32_t t = 0; t < triangles.size(); t++) {
        if (isCandidate[t] || !candidateKeys.count(triangles[t].shaderKey))
            continue;
        byKey[triangles[t].shaderKey].push_back(t);
        Vec3 c = centroidOf(t);
        byCentroid.Add(t, c, c);
    }
    // Whether copy is original drawn at (p - origin) * scale, corner for corner (any order)
    // with the same texture coordinates.
    auto copyOf = [&](uint32_t copy, uint32_t original, const Vec3& origin, double scale) {
        const Triangle& c = triangles[copy];
        const Triangle& o = triangles[original];
        if (c.shaderKey != o.shaderKey)
            return false;
        for (int k = 0; k < 3; k++) {
            Vec3 back = Position(bsp, c.v[k]) * (1 / scale) + origin;
            bool met = false;
            for (int j = 0; j < 3 && !met; j++) {
                const BspVertex& a = bsp.vertices[c.v[k]];
                const BspVertex& b = bsp.vertices[o.v[j]];
                met = Length(back - Position(bsp, o.v[j])) <= CornerTolerance &&
                      std::fabs(a.st[0] - b.st[0]) <= StTolerance && std::fabs(a.st[1] - b.st[1]) <= StTolerance;
            }
            if (!met)
                return false;
        }
        return true;
    };
    // The drawn triangle a candidate is a copy of, or -1: its centroid lies within
    // CornerTolerance of where the candidate's maps back, as its corners do.
    auto originalOf = [&](uint32_t copy, const Vec3& origin, double scale) {
        Vec3 back = centroidOf(copy) * (1 / scale) + origin;
        const Vec3 reach(CornerTolerance, CornerTolerance, CornerTolerance);
        int64_t original = -1;
        byCentroid.ForEachCell(back - reach, back + reach, [&](const std::vector<uint32_t>& cell) {
            for (size_t i = 0; i < cell.size() && original < 0; i++) {
                if (copyOf(copy, cell[i], origin, scale))
                    original = int64_t(cell[i]);
            }
        });
        return original;
    };
    std::vector<uint32_t> anchors = candidates;
    std::stable_sort(anchors.begin(), anchors.end(),
                     [&](uint32_t a, uint32_t b) { return triangles[a].area > triangles[b].area; });
    if (anchors.size() > size_t(SkyboxAnchors))
        anchors.resize(size_t(SkyboxAnchors));
    for (uint32_t anchor : anchors) {
        const Triangle& t = triangles[anchor];
        auto list = byKey.find(t.shaderKey);
        if (list == byKey.end())
            continue;
        size_t tried = 0;
        for (uint32_t u : list->second) {
            if (tried >= MaxSkyboxHypotheses)
                break;
            const Triangle& o = triangles[u];
            double scale = std::sqrt(t.area / o.area);
            if (!(scale >= MinSkyboxScale && scale <= MaxSkyboxScale))
                continue;
            // The anchor's first corner is one of the original's: each gives an origin.
            for (int k = 0; k < 3; k++) {
                Vec3 origin = Position(bsp, o.v[k]) - Position(bsp, t.v[0]) * (1 / scale);
                if (!copyOf(anchor, u, origin, scale))
                    continue;
                tried++;
                Skybox box;
                box.origin = origin;
                box.scale = scale;
                size_t onFaces = 0;
                for (uint32_t c : candidates) {
                    int64_t original = originalOf(c, origin, scale);
                    if (original < 0)
                        continue;
                    box.copies.push_back(c);
                    onFaces += pool[size_t(original)] ? 0 : 1;
                }
                if (box.copies.size() >= MinSkyboxCopies && 2 * onFaces >= box.copies.size() &&
                    box.copies.size() > best.copies.size())
                    best = std::move(box);
                // No placement can account for more.
                if (best.copies.size() == candidates.size())
                    return best;
            }
        }
        if (!best.copies.empty())
            break;
    }
    return best;
}

// ---- 3. Model files ----

std::string ObjName(const std::string& shader) {
    std::string name = shader.empty() ? BspCompilerShader : shader;
    for (char& c : name) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == 127)
            c = '_';
    }
    return name;
}

// Writes one group as an OBJ file (vertices relative to centre) and its MTL file.
void WriteObj(const BspFile& bsp, const std::vector<Triangle>& triangles, const std::vector<uint32_t>& group,
              const Vec3& centre, const std::string& mtlName, std::string& obj, std::string& mtl) {
    obj = "# Triangles a map compiler baked into the world, given back by winmap\n";
    obj += "mtllib " + mtlName + "\n";
    std::unordered_map<uint32_t, uint32_t> number;
    std::vector<uint32_t> vertices;
    for (uint32_t t : group) {
        for (uint32_t v : triangles[t].v) {
            if (number.emplace(v, uint32_t(vertices.size() + 1)).second)
                vertices.push_back(v);
        }
    }
    for (uint32_t v : vertices) {
        const BspVertex& x = bsp.vertices[v];
        obj += "v " + Triple(double(x.xyz[0]) - centre.x, double(x.xyz[1]) - centre.y, double(x.xyz[2]) - centre.z) + "\n";
    }
    // The image's rows run down in the map and up in the file.
    for (uint32_t v : vertices) {
        const BspVertex& x = bsp.vertices[v];
        obj += "vt " + FormatNumber(x.st[0]) + " " + FormatNumber(1 - double(x.st[1])) + "\n";
    }
    for (uint32_t v : vertices) {
        const BspVertex& x = bsp.vertices[v];
        obj += "vn " + Triple(x.normal[0], x.normal[1], x.normal[2]) + "\n";
    }
    // By shader, in groups; each face turned counter-clockwise seen from its front, as OBJ has
    // them (the map's triangles turn clockwise).
    std::vector<uint32_t> order = group;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return triangles[a].shader < triangles[b].shader; });
    std::set<std::string> materials;
    int32_t current = -1;
    int surfaces = 0;
    for (uint32_t t : order) {
        const Triangle& tri = triangles[t];
        if (tri.shader != current) {
            current = tri.shader;
            std::string name = ObjName(bsp.shaders[size_t(current)].name);
            // A group per material: a reader such as the map compiler's makes one surface of
            // each group, with one material, and takes no faces outside a group.
            obj += "g surface_" + std::to_string(++surfaces) + "\nusemtl " + name + "\n";
            if (materials.insert(name).second)
                mtl += "newmtl " + name + "\nKd 1 1 1\nmap_Kd " + name + "\n";
        }
        obj += "f";
        for (int k : {0, 2, 1}) {
            std::string n = std::to_string(number[tri.v[k]]);
            obj += " " + n + "/" + n + "/" + n;
        }
        obj += "\n";
    }
    mtl = "# Materials of " + mtlName.substr(0, mtlName.size() - 4) + ".obj, named as the map's shaders\n" + mtl;
}

// Whether the triangle was found on a brush that may be a model's collision prism.
bool OnPrism(const std::vector<SideRef>& heldBy, size_t t) {
    return !heldBy.empty() && heldBy[t] != NoSide;
}

// Step 1 continued: the triangles on no written face that a compile of the written map draws
// again itself, taken out of the pool and counted; heldBy gives those found on a brush that may
// be a model's collision prism.
void LeaveToTheCompiler(const BspFile& bsp, const std::vector<Triangle>& triangles, const std::vector<SurfaceSpan>& spans,
                        const std::vector<int32_t>& shaderKeys, const std::vector<ShaderModelHints>& hints,
                        const std::vector<SideRef>& heldBy, const std::string& celShader, std::vector<char>& pool,
                        ModelRecoveryCount& count) {
    // A surface of a shader whose faces the compiler joins across their planes (q3map_nonPlanar,
    // a terrain's) is cut anew into triangles that span several brush faces: where some of its
    // triangles lie on written faces, the others are those faces' too, and a compile cuts them
    // so again. A surface none of whose triangles lies on one is left to the search for models,
    // as is one whose triangles on faces lie only on brushes that may be collision prisms: a
    // model with such a shader, some of its triangles on the prisms built for it.
    for (const SurfaceSpan& span : spans) {
        if (span.endTriangle - span.firstTriangle < 2 || !hints[size_t(triangles[span.firstTriangle].shader)].nonPlanar)
            continue;
        size_t inPool = 0, onBrush = 0;
        for (uint32_t t = span.firstTriangle; t < span.endTriangle; t++) {
            inPool += pool[t] ? 1 : 0;
            onBrush += !pool[t] && !OnPrism(heldBy, t) ? 1 : 0;
        }
        if (inPool == 0 || onBrush == 0)
            continue;
        for (uint32_t t = span.firstTriangle; t < span.endTriangle; t++)
            pool[t] = 0;
    }
    // Such a terrain's surfaces may be cut so small that one has no triangle on a single face:
    // a triangle of such a shader whose every corner is a corner of one of those triangles on
    // written faces (the terrain's vertices are its brushes') is the terrain's too.
    {
        auto keyOf = [](const Vec3& p, int dx, int dy, int dz) {
            return CentroidKey(CellOf(p.x + dx * TerrainCornerCell * 0.5, TerrainCornerCell),
                               CellOf(p.y + dy * TerrainCornerCell * 0.5, TerrainCornerCell),
                               CellOf(p.z + dz * TerrainCornerCell * 0.5, TerrainCornerCell));
        };
        bool anyLeft = false;
        for (size_t t = 0; t < triangles.size() && !anyLeft; t++)
            anyLeft = pool[t] && hints[size_t(triangles[t].shader)].nonPlanar;
        // The corners' cells, sorted; a damaged file's countless triangles fill it only so far.
        std::vector<uint64_t> terrainCorners;
        for (size_t t = 0; anyLeft && t < triangles.size() && terrainCorners.size() < MaxTerrainCorners; t++) {
            if (pool[t] || OnPrism(heldBy, t) || !hints[size_t(triangles[t].shader)].nonPlanar)
                continue;
            for (int k = 0; k < 3; k++)
                terrainCorners.push_back(keyOf(Position(bsp, triangles[t].v[k]), 0, 0, 0));
        }
        std::sort(terrainCorners.begin(), terrainCorners.end());
        terrainCorners.erase(std::unique(terrainCorners.begin(), terrainCorners.end()), terrainCorners.end());
        // A corner is looked for in the cell it falls in and in the cells half a cell away along
        // each axis, so that one a hair across a cell's edge is found.
        auto isCorner = [&](const Vec3& p) {
            for (int dx = -1; dx <= 1; dx++)
                for (int dy = -1; dy <= 1; dy++)
                    for (int dz = -1; dz <= 1; dz++) {
                        if (std::binary_search(terrainCorners.begin(), terrainCorners.end(), keyOf(p, dx, dy, dz)))
                            return true;
                    }
            return false;
        };
        for (size_t t = 0; !terrainCorners.empty() && t < triangles.size(); t++) {
            if (!pool[t] || !hints[size_t(triangles[t].shader)].nonPlanar)
                continue;
            bool all = true;
            for (int k = 0; k < 3 && all; k++)
                all = isCorner(Position(bsp, triangles[t].v[k]));
            if (all)
                pool[t] = 0;
        }
    }
    // The triangles a compiler drew a written patch with besides keeping it (-patchmeta) are
    // that patch's: a compile with the same option draws them again.
    const PatchSurfaces patches(bsp, shaderKeys);
    if (!patches.Empty()) {
        std::vector<char> onPatch(triangles.size(), 0);
        ParallelFor(triangles.size(), [&](size_t t) {
            if (!pool[t])
                return;
            Vec3 corners[3] = {Position(bsp, triangles[t].v[0]), Position(bsp, triangles[t].v[1]),
                               Position(bsp, triangles[t].v[2])};
            onPatch[t] = patches.Holds(corners, triangles[t].shaderKey) ? 1 : 0;
        }, 256);
        for (size_t t = 0; t < triangles.size(); t++) {
            if (onPatch[t]) {
                pool[t] = 0;
                count.onPatches++;
            }
        }
    }
    // The world's cel shading: the compiler draws every brush face again with the cel shader
    // (turned inside out and moved out a little), so those triangles lie on no written face
    // and a compile draws them again from the world's "_celshader" key, which stays.
    if (celShader.empty())
        return;
    std::vector<char> celShaded(bsp.shaders.size(), 0);
    for (size_t k = 0; k < bsp.shaders.size(); k++)
        celShaded[k] = GamePathKey(bsp.shaders[k].name) == GamePathKey(celShader) ? 1 : 0;
    for (size_t t = 0; t < triangles.size(); t++) {
        if (pool[t] && celShaded[size_t(triangles[t].shader)]) {
            pool[t] = 0;
            count.celShaded++;
        }
    }
}

} // namespace

bool IsModelClipBrush(const BspFile& bsp, const BspBrush& brush) {
    if (brush.sideCount < 4)
        return false;
    int32_t named = 0;
    for (int32_t s = brush.firstSide; s < brush.firstSide + brush.sideCount; s++) {
        const BspBrushSide& side = bsp.sides[size_t(s)];
        if (bsp.shaders[size_t(side.shader)].name == BspCompilerShader)
            continue;
        if (named++ > 0 || bsp.shaders[size_t(side.shader)].name != bsp.shaders[size_t(brush.shader)].name)
            return false;
    }
    return named == 1;
}

int32_t ModelPrismShader(const BspFile& bsp, const BspBrush& brush) {
    int32_t named = 0, unnamed = 0;
    for (int32_t s = brush.firstSide; s < brush.firstSide + brush.sideCount; s++) {
        const std::string& name = bsp.shaders[size_t(bsp.sides[size_t(s)].shader)].name;
        if (name == BspCompilerShader)
            unnamed++;
        else if (name != bsp.shaders[size_t(brush.shader)].name)
            return -1;
        else
            named++;
    }
    return named >= 2 && unnamed >= 1 ? brush.shader : -1;
}

std::vector<char> ClipsForModels(const BspFile& bsp, const std::vector<MapBrush>& brushes,
                                 const std::vector<MapBrush>& clips) {
    std::vector<char> used(clips.size(), 0);
    if (clips.empty())
        return used;
    std::vector<int32_t> shaderKeys;
    std::vector<std::string> keyNames;
    std::vector<SurfaceSpan> spans;
    const std::vector<Triangle> triangles = WorldTriangles(bsp, shaderKeys, keyNames, spans);
    const std::vector<ClipFront> fronts = ClipFronts(clips);
    const FrontGrid grid(fronts);
    const SideTable sides = BuildSideTable(bsp, brushes, shaderKeys);
    // By triangle, whether it holds a front (then whether it lies on another brush's face).
    std::vector<char> holding(triangles.size(), 0);
    ParallelFor(triangles.size(), [&](size_t t) {
        Vec3 corners[3] = {Position(bsp, triangles[t].v[0]), Position(bsp, triangles[t].v[1]),
                           Position(bsp, triangles[t].v[2])};
        SideRef hint = NoSide;
        holding[t] = grid.HoldsAny(corners) && !OnSomeFace(sides, bsp, triangles[t], hint, -1) ? 1 : 0;
    }, 256);
    for (size_t t = 0; t < triangles.size(); t++) {
        if (!holding[t])
            continue;
        Vec3 corners[3] = {Position(bsp, triangles[t].v[0]), Position(bsp, triangles[t].v[1]),
                           Position(bsp, triangles[t].v[2])};
        grid.Holding(corners, [&used](const ClipFront& front) { used[front.brush] = 1; });
    }
    return used;
}

// Step 2 continued: the collision prisms of a model no placed one accounts for (the map's own,
// not in the game data). A compiler's prism holds one drawn triangle, and nothing else drawn:
// its front, which is that triangle, with a side about PrismDepth behind it and one through
// each of its edges, five sides of one shader. Such a brush is left out (prismOf) and its
// triangle goes back into the pool (listed) for a model file, with autoclip (onClip) unless its
// shader asks for collision itself (q3map_clipModel). A mapper's brush shows more than one
// face, or a face that is not one triangle.
void TakeUnplacedPrisms(const BspFile& bsp, const std::vector<Triangle>& triangles, const std::vector<MapBrush>& world,
                        const std::vector<int32_t>& prismShaders, const SideTable& sides,
                        const std::vector<SideRef>& heldBy, const std::vector<char>& foundByPlaced,
                        const std::vector<int32_t>& shaderKeys, const std::vector<ShaderModelHints>& hints,
                        std::vector<char>& prismOf, std::vector<char>& pool, std::vector<char>& onClip,
                        std::vector<uint32_t>& listed, ModelRecoveryCount& count) {
    // By brush: how many drawn triangles its sides hold, and the last.
    std::vector<uint32_t> held(world.size(), 0), heldTriangle(world.size(), 0);
    for (size_t t = 0; t < heldBy.size(); t++) {
        if (heldBy[t] == NoSide)
            continue;
        uint32_t b = sides.brushOf[heldBy[t]];
        held[b]++;
        heldTriangle[b] = uint32_t(t);
    }
    for (size_t b = 0; b < world.size(); b++) {
        if (held[b] != 1 || prismOf[b] || prismShaders[b] < 0)
            continue;
        uint32_t t = heldTriangle[b];
        const Triangle& tri = triangles[t];
        const MapBrush& brush = world[b];
        if (foundByPlaced[t] || pool[t] || shaderKeys[size_t(prismShaders[b])] != tri.shaderKey || brush.sides.size() != 5)
            continue;
        const Plane& front = sides.planes[heldBy[t]];
        Vec3 corners[3] = {Position(bsp, tri.v[0]), Position(bsp, tri.v[1]), Position(bsp, tri.v[2])};
        bool back = false, shaped = true;
        for (uint32_t s = sides.brushFirst[b]; s < sides.brushFirst[b + 1] && shaped; s++) {
            const MapSide& side = brush.sides[s - sides.brushFirst[b]];
            shaped = side.shader >= 0 && size_t(side.shader) < shaderKeys.size() &&
                     shaderKeys[size_t(side.shader)] == tri.shaderKey;
            if (!shaped || s == heldBy[t])
                continue;
            const Plane& plane = sides.planes[s];
            double depth = front.dist + plane.dist;
            if (Dot(plane.normal, front.normal) < -1 + 1e-4 && depth > 0 && depth <= PrismDepth) {
                back = !back;
                continue;
            }
            int through = 0;
            for (const Vec3& c : corners)
                through += std::fabs(plane.Distance(c)) <= PlaneTolerance ? 1 : 0;
            shaped = through == 2;
        }
        if (!shaped || !back)
            continue;
        prismOf[b] = 1;
        pool[t] = 1;
        listed.push_back(t);
        onClip[t] = hints[size_t(tri.shader)].clipModel ? 0 : 1;
        count.onBrushSides--;
    }
    std::sort(listed.begin(), listed.end());
}

RecoveredModels FindModels(const BspFile& bsp, const std::function<WorldBrushes()>& worldBrushes,
                           const std::string& baseName, ModelLibrary* library, const std::string& celShader) {
    RecoveredModels result;
    ModelRecoveryCount& count = result.count;
    std::vector<int32_t> shaderKeys;
    std::vector<std::string> keyNames;
    std::vector<SurfaceSpan> spans;
    std::vector<Triangle> triangles;
    SideTable sides;
    std::vector<ClipFront> clipFronts;
    // The world's triangles are gathered while its brushes are converted (on oacmpdm9 that took
    // two milliseconds off the run for a fifth of a megabyte more at its peak); the table of the
    // written brushes' sides waits for them.
    triangles = WorldTriangles(bsp, shaderKeys, keyNames, spans);
    WorldBrushes brushes = worldBrushes();
    if (brushes.prismShaders && (!brushes.brushes || brushes.prismShaders->size() != brushes.brushes->size()))
        brushes.prismShaders = nullptr;
    const std::vector<MapBrush>* world = brushes.brushes;
    if (world)
        sides = BuildSideTable(bsp, *world, shaderKeys);
    // What each shader's script has the compiler do with models and faces (nothing is known
    // without the game data).
    std::vector<ShaderModelHints> hints(bsp.shaders.size());
    for (size_t k = 0; k < hints.size() && library; k++)
        hints[k] = library->ModelHints(bsp.shaders[k].name);
    if (brushes.leftOutClips)
        clipFronts = ClipFronts(*brushes.leftOutClips);
    count.drawnTriangles = triangles.size();
    if (triangles.empty() || !world) {
        result.note = ModelAccount(count);
        return result;
    }
    // 1. On the written faces, surface by surface side by side.
    std::vector<char> pool(triangles.size(), 0);
    // By triangle: the side holding it where that side's brush may be a model's collision
    // prism (the triangle may be the model's, see below), else NoSide; empty when no brush may.
    std::vector<SideRef> heldBy;
    {
        // In runs of surfaces: a surface whose vertices all lie on one face is settled at once,
        // the others triangle by triangle, each trying the side the last one was found on first
        // (a surface's triangles mostly lie on one face).
        constexpr size_t Run = 64;
        auto onPrismOf = [&](SideRef side) {
            return brushes.prismShaders && side != NoSide && (*brushes.prismShaders)[sides.brushOf[side]] >= 0;
        };
        heldBy.assign(brushes.prismShaders ? triangles.size() : 0, NoSide);
        ParallelFor((spans.size() + Run - 1) / Run, [&](size_t run) {
            SideRef hint = NoSide;
            for (size_t i = run * Run; i < std::min(spans.size(), (run + 1) * Run); i++) {
                const SurfaceSpan& span = spans[i];
                if (span.endTriangle == span.firstTriangle)
                    continue;
                // A surface's triangles are of one shader.
                const Triangle& first = triangles[span.firstTriangle];
                int32_t only = hints[size_t(first.shader)].polygonOffset ? first.shaderKey : -1;
                if (span.endTriangle - span.firstTriangle > 1 && SurfaceOnOneFace(sides, bsp, span, first, hint, only)) {
                    if (onPrismOf(hint))
                        std::fill(heldBy.begin() + span.firstTriangle, heldBy.begin() + span.endTriangle, hint);
                    continue;
                }
                for (uint32_t t = span.firstTriangle; t < span.endTriangle; t++) {
                    pool[t] = OnSomeFace(sides, bsp, triangles[t], hint, only) ? 0 : 1;
                    if (!pool[t] && onPrismOf(hint))
                        heldBy[t] = hint;
                }
            }
        }, 1);
        if (!brushes.prismShaders)
            sides = SideTable();
    }
    LeaveToTheCompiler(bsp, triangles, spans, shaderKeys, hints, heldBy, celShader, pool, count);
    std::vector<uint32_t> listed;
    for (size_t i = 0; i < triangles.size(); i++) {
        if (pool[i])
            listed.push_back(uint32_t(i));
    }
    count.onBrushSides = triangles.size() - listed.size() - count.celShaded - count.onPatches;
    std::vector<char> taken(triangles.size(), 0);
    // The triangles whose collision brushes were left out, for the autoclip of their models.
    std::vector<char> onClip(triangles.size(), 0);
    if (!clipFronts.empty()) {
        const FrontGrid grid(clipFronts);
        ParallelFor(listed.size(), [&](size_t i) {
            const Triangle& t = triangles[listed[i]];
            Vec3 corners[3] = {Position(bsp, t.v[0]), Position(bsp, t.v[1]), Position(bsp, t.v[2])};
            onClip[listed[i]] = grid.HoldsAny(corners) ? 1 : 0;
        }, 256);
        std::vector<ClipFront>().swap(clipFronts);
    }
    auto anyOnClip = [&onClip](const std::vector<uint32_t>& list) {
        return std::any_of(list.begin(), list.end(), [&onClip](uint32_t t) { return onClip[t] != 0; });
    };
    auto autoclip = [&count](MapEntity& e) {
        e.keys.emplace_back("spawnflags", "2");
        count.autoclipped++;
    };

    // 2. The game data's models.
    std::vector<MapEntity>& entities = result.entities;
    // By world brush: a collision prism of a placed model. By triangle: found by a placed model.
    std::vector<char> prismOf(brushes.prismShaders ? world->size() : 0, 0);
    std::vector<char> foundByPlaced(brushes.prismShaders ? triangles.size() : 0, 0);
    if (library && !listed.empty()) {
        std::map<int32_t, size_t> poolKeys;     // shader: triangles
        std::unordered_map<std::string, int32_t> drawnKeys;
        // The shaders drawn, each once (not a name copied for every triangle).
        std::vector<char> drawn(keyNames.size(), 0);
        for (const Triangle& t : triangles)
            drawn[size_t(t.shaderKey)] = 1;
        for (size_t k = 0; k < keyNames.size(); k++) {
            if (drawn[k])
                drawnKeys.emplace(keyNames[k], int32_t(k));
        }
        for (uint32_t t : listed)
            poolKeys[triangles[t].shaderKey]++;
        std::vector<LoadedModel> models = LoadCandidates(*library, poolKeys, keyNames, drawnKeys);
        // Each model triangle by its shader, the larger ones first within a model.
        std::unordered_map<int32_t, std::vector<std::pair<uint32_t, uint32_t>>> ofShader;
        for (size_t m = 0; m < models.size(); m++) {
            for (size_t t = 0; t < models[m].triangles.size(); t++) {
                if (models[m].triangles[t].shaderKey >= 0)
                    ofShader[models[m].triangles[t].shaderKey].emplace_back(uint32_t(m), uint32_t(t));
            }
        }
        std::unordered_map<int32_t, ShaderTriangles> byShader;
        for (auto& entry : ofShader) {
            std::stable_sort(entry.second.begin(), entry.second.end(), [&](const auto& a, const auto& b) {
                return a.first != b.first ? a.first < b.first
                                          : models[a.first].triangles[a.second].area > models[b.first].triangles[b.second].area;
            });
            ShaderTriangles& filed = byShader[entry.first];
            for (const auto& ref : entry.second)
                filed.Add(ref.first, ref.second, models[ref.first].triangles[ref.second]);
        }
        // The game models the shaders' scripts have the compiler spread over their surfaces
        // (q3map_surfaceModel, grass on a terrain), with those shaders: such a model found with
        // its origin on one of their surfaces is left to them, since a compile spreads it again.
        std::unordered_map<std::string, std::vector<int32_t>> spreaders;
        std::vector<char> spreads(bsp.shaders.size(), 0);
        for (size_t k = 0; k < bsp.shaders.size(); k++) {
            for (const std::string& model : hints[k].surfaceModels) {
                spreaders[model].push_back(int32_t(k));
                spreads[k] = 1;
            }
        }
        std::unique_ptr<SpreadSurfaces> spreadSurfaces;
        // Calls taken(prismShader) for each brush that may be a model's collision prism, not
        // taken yet, of the shader key, with a side in the plane of the triangle's corners
        // (facing its normal, or either way with eitherWay) that holds the triangle's centre,
        // and marks it in prisms.
        auto TakePrisms = [&](const Vec3 corners[3], int32_t shaderKey, bool eitherWay, std::vector<char>& prisms,
                              const auto& taken) {
            Vec3 normal = Normalised(Cross(corners[1] - corners[0], corners[2] - corners[0]));
            Vec3 centre = Centroid(corners[0], corners[1], corners[2]);
            for (int way = 0; way < (eitherWay ? 2 : 1); way++) {
                Vec3 facing = way == 0 ? normal : normal * -1;
                VisitSides(sides, facing, Dot(facing, centre), [&](SideRef s) {
                    uint32_t brush = sides.brushOf[s];
                    int32_t prismShader = (*brushes.prismShaders)[brush];
                    if (prismShader < 0 || shaderKeys[size_t(prismShader)] != shaderKey || prisms[brush] ||
                        std::fabs(sides.planes[s].Distance(centre)) > PlaneTolerance || !InsideBrush(sides, s, centre))
                        return false;
                    prisms[brush] = 1;
                    taken(prismShader);
                    return false;
                });
            }
        };
        // The collision prisms under a placed model's triangles that lie on brush sides; true
        // when one is of a shader whose script does not ask for collision (then the model's
        // autoclip is to build it).
        auto FindPrisms = [&](const std::vector<uint32_t>& placed, std::vector<char>& prisms) {
            bool needsAutoclip = false;
            for (uint32_t t : placed) {
                if (pool[t])
                    continue;
                const Triangle& tri = triangles[t];
                Vec3 corners[3] = {Position(bsp, tri.v[0]), Position(bsp, tri.v[1]), Position(bsp, tri.v[2])};
                bool onPrism = false;
                TakePrisms(corners, tri.shaderKey, false, prisms, [&](int32_t) {
                    // The triangle is the model's now, not a brush side's.
                    if (!onPrism) {
                        onPrism = true;
                        count.onBrushSides--;
                        count.recognisedTriangles++;
                    }
                    needsAutoclip = needsAutoclip || !hints[size_t(tri.shader)].clipModel;
                });
            }
            return needsAutoclip;
        };
        // The collision prisms of a placed model's triangles that the world does not draw: a
        // compiler culls what no one can see, yet builds a prism for every triangle of a model
        // with autoclip. A kept collision brush of the triangle's shader with a side on one of
        // them (facing either way: the model may wind its triangles the other way round) and
        // its centre inside is the model's too.
        auto FindUndrawnPrisms = [&](const Placement& placement, std::vector<char>& prisms) {
            bool needsAutoclip = false;
            for (const ModelTriangle& mt : placement.model->triangles) {
                if (mt.shaderKey < 0)
                    continue;
                Vec3 corners[3];
                for (int k = 0; k < 3; k++)
                    corners[k] = placement.a.Apply(mt.p[k]) + placement.origin;
                TakePrisms(corners, mt.shaderKey, true, prisms, [&](int32_t prismShader) {
                    needsAutoclip = needsAutoclip || !hints[size_t(prismShader)].clipModel;
                });
            }
            return needsAutoclip;
        };
        auto spreadAgain = [&](const Placement& placement) {
            auto found = spreaders.find(placement.model->name);
            if (found == spreaders.end())
                return false;
            if (!spreadSurfaces)
                spreadSurfaces.reset(new SpreadSurfaces(bsp, triangles, spreads));
            return spreadSurfaces->OnOneOf(placement.origin, found->second);
        };
        if (!models.empty()) {
            std::vector<char> wanted(keyNames.size(), 0);
            for (const auto& entry : byShader)
                wanted[size_t(entry.first)] = 1;
            CentroidTable centroids = BuildCentroids(bsp, triangles, wanted);
            Matcher matcher{bsp, triangles, centroids, taken, pool};
            for (std::vector<uint32_t>& group : ConnectedGroups(bsp, triangles, listed)) {
                std::stable_sort(group.begin(), group.end(),
                                 [&](uint32_t a, uint32_t b) { return triangles[a].area > triangles[b].area; });
                int failed = 0;
                for (uint32_t anchor : group) {
                    if (taken[anchor] || !byShader.count(triangles[anchor].shaderKey))
                        continue;
                    Placement placement;
                    std::vector<uint32_t> found;
                    if (!PlaceOnAnchor(matcher, models, byShader, triangles[anchor], placement, found, Pose::UprightOnTie)) {
                        if (++failed >= MaxFailedAnchors)
                            break;
                        continue;
                    }
                    for (uint32_t t : found) {
                        if (pool[t]) {
                            taken[t] = 1;
                            count.recognisedTriangles++;
                        }
                        if (!foundByPlaced.empty())
                            foundByPlaced[t] = 1;
                    }
                    if (spreadAgain(placement)) {
                        count.spread++;
                        continue;
                    }
                    entities.push_back(PlacedModel(placement.model->name, placement.a, placement.origin));
                    bool ownClip = false;
                    if (brushes.prismShaders) {
                        ownClip = FindPrisms(found, prismOf);
                        ownClip = FindUndrawnPrisms(placement, prismOf) || ownClip;
                    }
                    if (anyOnClip(found) || ownClip)
                        autoclip(entities.back());
                    count.recognised++;
                }
            }
        }
    }

    if (brushes.prismShaders)
        TakeUnplacedPrisms(bsp, triangles, *world, *brushes.prismShaders, sides, heldBy, foundByPlaced, shaderKeys,
                           hints, prismOf, pool, onClip, listed, count);
    for (size_t b = 0; b < prismOf.size(); b++) {
        if (prismOf[b])
            result.leftOutPrisms.push_back(b);
    }
    sides = SideTable();

    // 2b. The copies a compiler's skybox drew are left to a _skybox entity in its place.
    {
        std::vector<uint32_t> candidates;
        for (uint32_t t : listed) {
            if (!taken[t])
                candidates.push_back(t);
        }
        Skybox skybox = FindSkybox(bsp, triangles, candidates, pool);
        if (!skybox.copies.empty()) {
            MapEntity e;
            e.keys.emplace_back("classname", "_skybox");
            e.keys.emplace_back("origin", Triple(Tidy(skybox.origin.x), Tidy(skybox.origin.y), Tidy(skybox.origin.z)));
            e.keys.emplace_back("_scale", FormatNumber(Tidy(skybox.scale)));
            entities.push_back(std::move(e));
            for (uint32_t t : skybox.copies)
                taken[t] = 1;
            count.skyboxCopies = skybox.copies.size();
        }
    }

    // 3. The rest as model files, one per connected group; a group that is a copy of another
    // (its triangles those of the other's file put in place, with their shaders and texture
    // coordinates) gets a misc_model of that file instead, placed as the copy lies.
    std::vector<uint32_t> rest;
    for (uint32_t t : listed) {
        if (!taken[t])
            rest.push_back(t);
    }
    std::vector<std::vector<uint32_t>> groups = ConnectedGroups(bsp, triangles, rest);
    struct Written {
        int64_t file = -1;      // the group written as a file: its number among them
        int64_t copyOf = -1;    // the group a copy of another: that one
        Vec3 centre;
        Placement placement;
        size_t triangles = 0;   // of the pool it accounts for
        bool autoclip = false;  // the copy holds a triangle of a left-out collision brush
    };
    std::vector<Written> written(groups.size());
    std::vector<LoadedModel> files;             // the written groups as models, about their centres
    std::vector<size_t> fileGroup;
    {
        // The larger groups first, so a part is found in a whole (the compiler's brush-side
        // check may have taken some of a copy's triangles; they are found on the faces).
        std::vector<size_t> order(groups.size());
        for (size_t i = 0; i < order.size(); i++)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return groups[a].size() > groups[b].size(); });
        std::vector<char> wanted(keyNames.size(), 0);
        for (uint32_t t : rest)
            wanted[size_t(triangles[t].shaderKey)] = 1;
        CentroidTable centroids = BuildCentroids(bsp, triangles, wanted);
        // A copy must show every triangle of the file: nothing is drawn where the world has none.
        Matcher matcher{bsp, triangles, centroids, taken, pool, 1.0};
        std::unordered_map<int32_t, ShaderTriangles> byShader;
        files.reserve(groups.size());
        for (size_t g : order) {
            std::vector<uint32_t> group;
            for (uint32_t t : groups[g]) {
                if (!taken[t])
                    group.push_back(t);
            }
            if (group.empty())
                continue;
            std::vector<uint32_t> anchors = group;
            std::stable_sort(anchors.begin(), anchors.end(),
                             [&](uint32_t a, uint32_t b) { return triangles[a].area > triangles[b].area; });
            bool placed = false;
            int failed = 0;
            for (uint32_t anchor : anchors) {
                if (!byShader.count(triangles[anchor].shaderKey))
                    continue;
                Placement placement;
                std::vector<uint32_t> found;
                // A copy is moved, turned and scaled (alike along every axis or along each);
                // a mirrored one is none.
                if (PlaceOnAnchor(matcher, files, byShader, triangles[anchor], placement, found, Pose::Upright) &&
                    std::find(found.begin(), found.end(), anchor) != found.end()) {
                    // The copy is the group only when it accounts for all of it.
                    std::vector<uint32_t> sorted = found;
                    std::sort(sorted.begin(), sorted.end());
                    bool all = true;
                    for (uint32_t t : group)
                        all = all && std::binary_search(sorted.begin(), sorted.end(), t);
                    if (all) {
                        // The copy may take triangles of groups not yet looked at (a copy lying
                        // across two of them): each is counted once, here.
                        size_t took = 0;
                        for (uint32_t t : found) {
                            if (pool[t] && !taken[t]) {
                                taken[t] = 1;
                                took++;
                            }
                        }
                        written[g].copyOf = int64_t(fileGroup[size_t(placement.model - files.data())]);
                        written[g].placement = placement;
                        written[g].triangles = took;
                        written[g].autoclip = anyOnClip(found);
                        placed = true;
                        break;
                    }
                }
                if (++failed >= MaxFailedAnchors)
                    break;
            }
            if (placed)
                continue;
            Vec3 lo(1e30, 1e30, 1e30), hi(-1e30, -1e30, -1e30);
            for (uint32_t t : group) {
                for (uint32_t v : triangles[t].v) {
                    Vec3 p = Position(bsp, v);
                    for (int k = 0; k < 3; k++) {
                        lo[k] = std::min(lo[k], p[k]);
                        hi[k] = std::max(hi[k], p[k]);
                    }
                }
            }
            Vec3 centre((lo + hi) * 0.5);
            written[g].centre = Vec3(std::round(centre.x), std::round(centre.y), std::round(centre.z));
            written[g].file = 0;
            groups[g] = group;
            // As a model: its triangles about the centre, with the world's shaders and
            // texture coordinates.
            LoadedModel model;
            for (uint32_t t : group) {
                ModelTriangle mt;
                for (int k = 0; k < 3; k++) {
                    mt.p[k] = Position(bsp, triangles[t].v[k]) - written[g].centre;
                    mt.st[k][0] = bsp.vertices[triangles[t].v[k]].st[0];
                    mt.st[k][1] = bsp.vertices[triangles[t].v[k]].st[1];
                }
                mt.area = triangles[t].area;
                mt.shaderKey = triangles[t].shaderKey;
                model.triangles.push_back(mt);
                taken[t] = 1;
            }
            model.drawn = model.triangles.size();
            uint32_t m = uint32_t(files.size());
            files.push_back(std::move(model));
            fileGroup.push_back(g);
            std::vector<uint32_t> byArea(files.back().triangles.size());
            for (uint32_t i = 0; i < byArea.size(); i++)
                byArea[i] = i;
            std::stable_sort(byArea.begin(), byArea.end(), [&](uint32_t a, uint32_t b) {
                return files.back().triangles[a].area > files.back().triangles[b].area;
            });
            for (uint32_t i : byArea)
                byShader[files.back().triangles[i].shaderKey].Add(m, i, files.back().triangles[i]);
        }
    }
    // Written in the groups' order, the files numbered so.
    for (size_t g = 0; g < groups.size(); g++) {
        if (written[g].file < 0)
            continue;
        written[g].file = int64_t(count.files + 1);
        std::string file = "model_" + std::to_string(count.files + 1);
        CompanionFile obj, mtl;
        obj.name = baseName + "/" + file + ".obj";
        mtl.name = baseName + "/" + file + ".mtl";
        WriteObj(bsp, triangles, groups[g], written[g].centre, file + ".mtl", obj.bytes, mtl.bytes);
        result.companions.push_back(std::move(obj));
        result.companions.push_back(std::move(mtl));
        count.files++;
        count.fileTriangles += groups[g].size();
    }
    for (size_t g = 0; g < groups.size(); g++) {
        const Written& w = written[g];
        std::string model;
        if (w.file > 0) {
            model = "maps/" + baseName + "/model_" + std::to_string(w.file) + ".obj";
            MapEntity e;
            e.keys.emplace_back("classname", "misc_model");
            e.keys.emplace_back("origin", Triple(w.centre.x, w.centre.y, w.centre.z));
            e.keys.emplace_back("model", model);
            if (anyOnClip(groups[g]))
                autoclip(e);
            entities.push_back(std::move(e));
        } else if (w.copyOf >= 0) {
            model = "maps/" + baseName + "/model_" + std::to_string(written[size_t(w.copyOf)].file) + ".obj";
            entities.push_back(PlacedModel(model, w.placement.a, w.placement.origin));
            if (w.autoclip)
                autoclip(entities.back());
            count.copies++;
            count.fileTriangles += w.triangles;
        }
    }
    count.unaccounted = count.drawnTriangles - count.onBrushSides - count.onPatches - count.celShaded -
                        count.skyboxCopies - count.recognisedTriangles - count.fileTriangles;
    result.note = ModelAccount(count);
    return result;
}

std::string ModelAccount(const ModelRecoveryCount& count) {
    std::string line = "models: " + std::to_string(count.recognised) + " placed from the game data, " +
                       (count.spread ? std::to_string(count.spread) +
                                           " left to the shaders that spread them (q3map_surfaceModel), "
                                     : std::string()) +
                       std::to_string(count.files) + " written as files" +
                       (count.copies ? ", " + std::to_string(count.copies) + " more placed from them" : std::string()) +
                       "; of " + std::to_string(count.drawnTriangles) +
                       " drawn triangles " + std::to_string(count.onBrushSides) + " on brush sides, " +
                       (count.onPatches ? std::to_string(count.onPatches) + " on patches, " : std::string()) +
                       (count.celShaded ? std::to_string(count.celShaded) + " the world's cel shading (_celshader), "
                                        : std::string()) +
                       (count.skyboxCopies ? std::to_string(count.skyboxCopies) +
                                                 " the compiler's copies of the skybox area (a _skybox entity), "
                                           : std::string()) +
                       std::to_string(count.recognisedTriangles + count.fileTriangles) + " in models";
    if (count.unaccounted)
        line += ", " + std::to_string(count.unaccounted) + " unaccounted";
    if (count.autoclipped)
        line += "; " + std::to_string(count.autoclipped) + " of the models with autoclip (spawnflags 2) for their collision";
    return line;
}
