// Rebuilds the editable map from the compiled one. For each brush the faces its planes bound
// are computed by clipping. Of two sides lying in nearly one plane (an edge bevel the compiler
// added next to the brush's own side) only the brush's own is kept; then sides that bound no
// face of their own are dropped: a bevel touching the brush only at an edge or a corner, or
// cutting a sliver off it. Each remaining side is written as three points on its face, on
// whole numbers where the face's corners are.
#include "converter/Decompile.h"

#include "converter/ConvertError.h"
#include "converter/Entities.h"

#include <cstdlib>

namespace {

// Two sides whose faces lie within this distance of both planes are taken as one plane...
constexpr double CoplanarDistance = 0.05;
// ...when their normals differ by less than this (1 - cosine, about 0.08 degrees). The
// compiler's duplicates differ by about 1e-5 in each component.
constexpr double CoplanarCosine = 1e-6;
// A face thinner than this bounds nothing. A bevel ("noshader") cuts slivers up to a few
// hundredths wide off a brush through rounding; a brush's own side may be thin by design.
constexpr double MinFaceWidth = 0.001;
constexpr double MinBevelFaceWidth = 0.1;
// Corners this close to whole numbers are taken to lie on them.
constexpr double WholeNumberTolerance = 0.05;
// Whole-numbered corners of one face tried as triangles, at most.
constexpr size_t MaxCornersTried = 24;
// Converting a brush of n sides costs about n^3 steps; this bounds the sum over all brushes,
// a thousand times what the largest real maps need.
constexpr double MaxBrushWork = 2e9;
// The plane the points give must match the brush plane this well.
constexpr double NormalTolerance = 1e-5;
constexpr double DistTolerance = 0.01;

bool IsNoShader(const std::string& name) {
    return name == "noshader";
}

bool PlanesMatch(const Plane& a, const Plane& b, double normalTolerance, double distTolerance) {
    for (int k = 0; k < 3; k++) {
        if (std::fabs(a.normal[k] - b.normal[k]) > normalTolerance)
            return false;
    }
    return std::fabs(a.dist - b.dist) <= distTolerance;
}

// True when every corner of both faces lies within CoplanarDistance of both planes.
bool NearlyOnePlane(const Plane& a, const Winding& faceA, const Plane& b, const Winding& faceB) {
    if (Dot(a.normal, b.normal) <= 1 - CoplanarCosine)
        return false;
    if (faceA.empty() && faceB.empty())
        return false;
    for (const Winding* face : {&faceA, &faceB}) {
        for (const Vec3& p : *face) {
            if (std::fabs(a.Distance(p)) > CoplanarDistance || std::fabs(b.Distance(p)) > CoplanarDistance)
                return false;
        }
    }
    return true;
}

Vec3 Round(const Vec3& p) {
    return {std::round(p.x), std::round(p.y), std::round(p.z)};
}

bool IsWhole(const Vec3& p) {
    for (int k = 0; k < 3; k++) {
        if (std::fabs(p[k] - std::round(p[k])) > WholeNumberTolerance)
            return false;
    }
    return true;
}

// Orders a, b, c so that (a - b) x (c - b) points along the normal; false when they span no area.
bool OrientTriangle(Vec3& a, const Vec3& b, Vec3& c, const Vec3& normal) {
    double d = Dot(Cross(a - b, c - b), normal);
    if (d == 0)
        return false;
    if (d < 0)
        std::swap(a, c);
    return true;
}

// The largest triangle of whole-numbered corners that gives back the plane; false if none does.
bool PickWholeCorners(const Plane& plane, const Winding& face, Vec3 points[3]) {
    std::vector<Vec3> whole;
    for (const Vec3& p : face) {
        if (IsWhole(p))
            whole.push_back(Round(p));
    }
    // Every triangle is tried; a face with very many corners offers a spread of them.
    std::vector<Vec3> corners;
    size_t step = whole.size() / MaxCornersTried + 1;
    for (size_t i = 0; i < whole.size(); i += step)
        corners.push_back(whole[i]);
    size_t n = corners.size();
    double bestArea = 0;
    bool found = false;
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j < n; j++) {
            for (size_t k = j + 1; k < n; k++) {
                Vec3 a = corners[i], b = corners[j], c = corners[k];
                double area = Length(Cross(a - b, c - b));
                if (area <= bestArea || !OrientTriangle(a, b, c, plane.normal))
                    continue;
                if (!PlanesMatch(PlaneFromPoints(a, b, c), plane, NormalTolerance, DistTolerance))
                    continue;
                points[0] = a;
                points[1] = b;
                points[2] = c;
                bestArea = area;
                found = true;
            }
        }
    }
    return found;
}

// Three points that give back the plane: whole-numbered corners of the face where they
// reproduce it; otherwise a wide right triangle on the plane around the face's centre, on
// whole numbers when rounding keeps the plane (as it does for an axial plane at a whole
// distance), else as computed.
void PickPoints(const Plane& plane, const Winding& face, Vec3 points[3]) {
    if (PickWholeCorners(plane, face, points))
        return;
    Vec3 centre;
    for (const Vec3& p : face)
        centre = centre + p;
    if (!face.empty())
        centre = centre * (1.0 / double(face.size()));
    centre = centre - plane.normal * plane.Distance(centre);
    Winding square = BaseWinding(plane);
    Vec3 u = (square[1] - square[0]) * (128.0 / Length(square[1] - square[0]));
    Vec3 v = (square[3] - square[0]) * (128.0 / Length(square[3] - square[0]));
    Vec3 a = centre + u, b = centre, c = centre + v;
    OrientTriangle(a, b, c, plane.normal);
    Vec3 ra = Round(a), rb = Round(b), rc = Round(c);
    if (Length(Cross(ra - rb, rc - rb)) > 0 &&
        PlanesMatch(PlaneFromPoints(ra, rb, rc), plane, NormalTolerance, DistTolerance)) {
        a = ra;
        b = rb;
        c = rc;
    }
    points[0] = a;
    points[1] = b;
    points[2] = c;
}

// Reads "x y z" the way the game does: missing or unreadable numbers count as 0.
Vec3 ParseOrigin(const std::string& text) {
    Vec3 origin;
    const char* p = text.c_str();
    for (int k = 0; k < 3; k++) {
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (end == p)
            break;
        if (std::isfinite(v))
            origin[k] = v;
        p = end;
    }
    return origin;
}

// "*12" gives 12; anything else -1.
long ModelNumber(const std::string& value) {
    if (value.size() < 2 || value.size() > 10 || value[0] != '*')
        return -1;
    long n = 0;
    for (size_t i = 1; i < value.size(); i++) {
        if (value[i] < '0' || value[i] > '9')
            return -1;
        n = n * 10 + (value[i] - '0');
    }
    return n;
}

} // namespace

std::string TextureName(const std::string& shaderName) {
    std::string name = shaderName;
    const std::string prefix = "textures/";
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size())
        name.erase(0, prefix.size());
    if (name.empty())
        return "noshader";
    // A name is one token in the MAP file.
    for (char& c : name) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == 127)
            c = '_';
    }
    return name;
}

MapBrush DecompileBrush(const BspFile& bsp, const BspBrush& brush, const Vec3& origin, size_t& droppedSides) {
    size_t count = size_t(brush.sideCount);
    std::vector<Plane> planes(count);
    std::vector<const BspShader*> shaders(count);
    for (size_t i = 0; i < count; i++) {
        const BspBrushSide& side = bsp.sides[size_t(brush.firstSide) + i];
        const BspPlane& p = bsp.planes[size_t(side.plane)];
        planes[i].normal = Vec3(p.normal[0], p.normal[1], p.normal[2]);
        planes[i].dist = double(p.dist) + Dot(planes[i].normal, origin);
        shaders[i] = &bsp.shaders[size_t(side.shader)];
    }

    // Each side's face as the other sides cut it, leaving out the sides nearly parallel to it
    // so that a near duplicate does not cut it away.
    std::vector<bool> use(count, true);
    std::vector<Winding> lone(count);
    for (size_t i = 0; i < count; i++)
        lone[i] = BrushFace(planes, use, i, CoplanarCosine);

    // Of two sides in nearly one plane keep the brush's own one: a named shader before
    // "noshader", the earlier side before the later.
    for (size_t i = 0; i < count; i++) {
        for (size_t j = i + 1; j < count && use[i]; j++) {
            if (!use[j] || !NearlyOnePlane(planes[i], lone[i], planes[j], lone[j]))
                continue;
            bool dropFirst = IsNoShader(shaders[i]->name) && !IsNoShader(shaders[j]->name);
            use[dropFirst ? i : j] = false;
        }
    }
    std::vector<Winding> faces = BrushFaces(planes, use);
    for (size_t i = 0; i < count; i++) {
        double minWidth = IsNoShader(shaders[i]->name) ? MinBevelFaceWidth : MinFaceWidth;
        if (use[i] && WindingWidth(faces[i]) < minWidth)
            use[i] = false;
    }

    MapBrush result;
    for (size_t i = 0; i < count; i++) {
        if (!use[i])
            continue;
        MapSide side;
        PickPoints(planes[i], faces[i], side.points);
        side.texture = TextureName(shaders[i]->name);
        side.contentFlags = shaders[i]->contentFlags;
        result.sides.push_back(side);
    }
    droppedSides += count - result.sides.size();
    // Fewer than four planes enclose no volume.
    if (result.sides.size() < 4)
        result.sides.clear();
    return result;
}

Map DecompileBsp(const BspFile& bsp, DecompileReport& report) {
    double work = 0;
    for (const BspBrush& brush : bsp.brushes)
        work += double(brush.sideCount) * brush.sideCount * brush.sideCount;
    if (work > MaxBrushWork)
        throw ConvertError("its brushes have more sides than this converter can handle in reasonable time");
    std::vector<Entity> entities = ParseEntities(bsp.entityText);
    bool haveWorld = false;
    Map map;
    for (size_t e = 0; e < entities.size(); e++) {
        Entity& entity = entities[e];
        const std::string* classname = entity.Find("classname");
        long model = -1;
        if (classname && *classname == "worldspawn" && !haveWorld) {
            model = 0;
            haveWorld = true;
        }
        const std::string* modelKey = entity.Find("model");
        if (model < 0 && modelKey && ModelNumber(*modelKey) >= 0) {
            model = ModelNumber(*modelKey);
            if (size_t(model) >= bsp.models.size())
                throw ConvertError("entity " + std::to_string(e) + " refers to model *" + std::to_string(model) +
                                   ", but the file has " + std::to_string(bsp.models.size()) + " models");
            // A brush entity in a MAP file carries its brushes instead.
            entity.Remove("model");
        }
        MapEntity out;
        out.keys = entity.keys;
        if (model >= 0) {
            Vec3 origin;
            const std::string* originKey = entity.Find("origin");
            if (model > 0 && originKey)
                origin = ParseOrigin(*originKey);
            const BspModel& m = bsp.models[size_t(model)];
            for (int32_t b = m.firstBrush; b < m.firstBrush + m.brushCount; b++) {
                MapBrush brush = DecompileBrush(bsp, bsp.brushes[size_t(b)], origin, report.droppedSides);
                if (brush.sides.empty()) {
                    report.emptyBrushes.push_back("model " + std::to_string(model) + " brush " + std::to_string(b));
                    continue;
                }
                out.brushes.push_back(std::move(brush));
                report.brushes++;
            }
            for (int32_t s = m.firstSurface; s < m.firstSurface + m.surfaceCount; s++) {
                const BspSurface& surface = bsp.surfaces[size_t(s)];
                if (surface.type != BspSurfacePatch)
                    continue;
                MapPatch patch;
                patch.texture = TextureName(bsp.shaders[size_t(surface.shader)].name);
                patch.width = surface.patchWidth;
                patch.height = surface.patchHeight;
                size_t points = size_t(surface.patchWidth) * size_t(surface.patchHeight);
                for (size_t i = 0; i < points; i++) {
                    const BspVertex& v = bsp.vertices[size_t(surface.firstVertex) + i];
                    MapPatchPoint point;
                    point.xyz = Vec3(v.xyz[0], v.xyz[1], v.xyz[2]) + origin;
                    point.s = v.st[0];
                    point.t = v.st[1];
                    patch.points.push_back(point);
                }
                out.patches.push_back(std::move(patch));
                report.patches++;
            }
        }
        map.entities.push_back(std::move(out));
    }
    if (!haveWorld)
        throw ConvertError("lump 0 (entities) has no worldspawn entity");
    return map;
}
