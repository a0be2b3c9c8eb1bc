// Texture alignment checks of the real-map check (see AlignmentCheck.h). The classic and the
// brush primitives mappings are evaluated here from the published rules, independently of the
// converter's writers.
#include "tests/maps/AlignmentCheck.h"

#include "converter/Entities.h"
#include "converter/Geometry.h"
#include "tests/unit/converter/TextureMapping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace {

constexpr double CellSize = 256;
constexpr double NormalTolerance = 2e-3;
constexpr double PlaneTolerance = 0.13;
constexpr double FaceTolerance = 0.15;

using Mapping = TextureMapping;

Vec3 Unit(const Vec3& v) {
    double l = Length(v);
    return l > 0 ? v * (1 / l) : v;
}

Plane ToPlane(const ParsedSide& side) {
    ParsedPlane p = SidePlane(side);
    Plane plane;
    plane.normal = Vec3(p.normal[0], p.normal[1], p.normal[2]);
    plane.dist = p.dist;
    return plane;
}

struct SideInfo {
    const ParsedSide* side = nullptr;
    // The entity's origin when it has an origin brush (the compiler stored it around (0 0 0)
    // and an older one computed its texture coordinates there), else (0 0 0).
    Vec3 modelOrigin;
    Plane plane;
    Winding face;
    Vec3 centre;
    std::vector<Vec3> edgeNormals;
    std::vector<double> edgeDists;
};

std::vector<SideInfo> Sides(const std::vector<ParsedEntity>& entities) {
    std::vector<SideInfo> sides;
    for (const ParsedEntity& e : entities) {
        Vec3 modelOrigin;
        const std::string* originKey = e.Find("origin");
        bool originBrush = false;
        for (const ParsedBrush& b : e.brushes) {
            bool all = !b.sides.empty();
            for (const ParsedSide& side : b.sides)
                all = all && side.texture == "common/origin";
            originBrush = originBrush || all;
        }
        if (originKey && originBrush)
            std::sscanf(originKey->c_str(), "%lf %lf %lf", &modelOrigin.x, &modelOrigin.y, &modelOrigin.z);
        for (const ParsedBrush& b : e.brushes) {
            std::vector<Plane> planes;
            for (const ParsedSide& s : b.sides)
                planes.push_back(ToPlane(s));
            std::vector<Winding> faces = BrushFaces(planes, std::vector<bool>(planes.size(), true));
            for (size_t i = 0; i < planes.size(); i++) {
                if (faces[i].size() < 3)
                    continue;
                SideInfo info;
                info.side = &b.sides[i];
                info.modelOrigin = modelOrigin;
                info.plane = planes[i];
                info.face = faces[i];
                for (const Vec3& p : info.face)
                    info.centre = info.centre + p;
                info.centre = info.centre * (1.0 / double(info.face.size()));
                for (size_t k = 0; k < info.face.size(); k++) {
                    Vec3 edge = Unit(Cross(info.face[(k + 1) % info.face.size()] - info.face[k], info.plane.normal));
                    if (Dot(edge, info.centre - info.face[k]) > 0)
                        edge = edge * -1;
                    info.edgeNormals.push_back(edge);
                    info.edgeDists.push_back(Dot(edge, info.face[k]));
                }
                sides.push_back(std::move(info));
            }
        }
    }
    return sides;
}

bool OnFace(const SideInfo& side, const Vec3& p) {
    if (std::fabs(side.plane.Distance(p)) > PlaneTolerance)
        return false;
    for (size_t k = 0; k < side.edgeNormals.size(); k++) {
        if (Dot(side.edgeNormals[k], p) - side.edgeDists[k] > FaceTolerance)
            return false;
    }
    return true;
}

// The side's mapping as written; false when it needs a texture size that is not found.
bool WrittenMapping(const SideInfo& info, GameData& game, Mapping& mapping, double& width, double& height) {
    int w = 0, h = 0;
    bool known = game.TextureSize("textures/" + info.side->texture, w, h);
    width = known ? w : 0;
    height = known ? h : 0;
    if (info.side->brushPrimitives) {
        mapping = BrushPrimitivesMapping(info.plane.normal, info.side->texMatrix);
        return true;
    }
    if (!known)
        return false;
    mapping = ClassicMapping(info.plane.normal, info.side->rest, w, h);
    return true;
}

struct Triangle {
    Vec3 p[3];
    double st[3][2];
    Vec3 normal;
    int32_t surface;
    std::string shader;
};

std::string CellKey(const std::string& shader, const Vec3& p) {
    return shader + "|" + std::to_string(std::lround(std::floor(p.x / CellSize))) + "," +
           std::to_string(std::lround(std::floor(p.y / CellSize))) + "," +
           std::to_string(std::lround(std::floor(p.z / CellSize)));
}

// The distance from p to the model's bounds (0 inside them).
double BoundsDistance(const BspModel& model, const Vec3& p) {
    double squares = 0;
    for (int k = 0; k < 3; k++) {
        double out = std::max(0.0, std::max(double(model.mins[k]) - p[k], p[k] - double(model.maxs[k])));
        squares += out * out;
    }
    return std::sqrt(squares);
}

std::vector<Triangle> Triangles(const BspFile& bsp) {
    // A brush entity's model is stored around (0 0 0) when its bounds lie nearer there than
    // around its origin (the source had an origin brush), else in place; its world place is
    // where the editor draws it.
    std::vector<Vec3> origins(bsp.models.size());
    for (const Entity& e : ParseEntities(bsp.entityText)) {
        const std::string* model = e.Find("model");
        const std::string* origin = e.Find("origin");
        if (!model || !origin || model->size() < 2 || (*model)[0] != '*')
            continue;
        size_t m = size_t(std::atol(model->c_str() + 1));
        double x = 0, y = 0, z = 0;
        if (m > 0 && m < origins.size() && std::sscanf(origin->c_str(), "%lf %lf %lf", &x, &y, &z) == 3 &&
            BoundsDistance(bsp.models[m], Vec3()) < BoundsDistance(bsp.models[m], Vec3(x, y, z)))
            origins[m] = Vec3(x, y, z);
    }
    std::vector<Triangle> triangles;
    for (size_t m = 0; m < bsp.models.size(); m++) {
        const BspModel& model = bsp.models[m];
        for (int32_t si = model.firstSurface; si < model.firstSurface + model.surfaceCount; si++) {
            const BspSurface& s = bsp.surfaces[size_t(si)];
            if ((s.type != BspSurfacePlanar && s.type != BspSurfaceTriangles) || s.firstVertex < 0 ||
                size_t(s.firstVertex) + size_t(s.vertexCount) > bsp.vertices.size() || s.firstIndex < 0 ||
                size_t(s.firstIndex) + size_t(s.indexCount) > bsp.indexes.size())
                continue;
            for (int32_t i = 0; i + 2 < s.indexCount; i += 3) {
                Triangle tri;
                tri.surface = si;
                tri.shader = bsp.shaders[size_t(s.shader)].name;
                bool valid = true;
                for (int c = 0; c < 3; c++) {
                    int32_t index = bsp.indexes[size_t(s.firstIndex + i + c)];
                    if (index < 0 || index >= s.vertexCount) {
                        valid = false;
                        break;
                    }
                    const BspVertex& v = bsp.vertices[size_t(s.firstVertex + index)];
                    tri.p[c] = Vec3(v.xyz[0], v.xyz[1], v.xyz[2]) + origins[m];
                    tri.st[c][0] = v.st[0];
                    tri.st[c][1] = v.st[1];
                    tri.normal = tri.normal + Vec3(v.normal[0], v.normal[1], v.normal[2]);
                }
                if (!valid)
                    continue;
                tri.normal = Unit(tri.normal);
                triangles.push_back(tri);
            }
        }
    }
    return triangles;
}

// Whether the two mappings agree at every point up to one whole-number offset per axis,
// within tolerance (in whole textures); factors scale the first mapping.
bool SameUpToWhole(const Mapping& a, const Mapping& b, const std::vector<Vec3>& points, const double tolerance[2],
                   const double factor[2]) {
    for (int axis = 0; axis < 2; axis++) {
        double mean = 0;
        for (const Vec3& p : points)
            mean += a.St(p, axis) * factor[axis] - b.St(p, axis);
        double offset = std::round(mean / double(points.size()));
        for (const Vec3& p : points) {
            if (std::fabs(a.St(p, axis) * factor[axis] - b.St(p, axis) - offset) > tolerance[axis])
                return false;
        }
    }
    return true;
}

// Whether the mapping gives st (less the offsets) within tolerance at the point nearest p on
// some segment between two other corners of its surface's triangles, p lying within
// EdgeVertexDistance of that point and beside the segment (not beyond its ends).
bool OnEdgeReproduced(const Mapping& m, const std::vector<const Triangle*>& surface, const Vec3& p, const double st[2],
                      const double offset[2], const double tolerance[2]) {
    std::vector<Vec3> corners;
    for (const Triangle* t : surface) {
        for (const Vec3& c : t->p) {
            bool seen = Length(c - p) < 1e-3;
            for (const Vec3& q : corners)
                seen = seen || Length(c - q) < 1e-3;
            if (!seen)
                corners.push_back(c);
        }
    }
    for (size_t a = 0; a < corners.size(); a++) {
        for (size_t b = a + 1; b < corners.size(); b++) {
            Vec3 edge = corners[b] - corners[a];
            double squared = Dot(edge, edge);
            if (!(squared > 0))
                continue;
            double along = Dot(p - corners[a], edge) / squared;
            if (along <= 0 || along >= 1)
                continue;
            Vec3 nearest = corners[a] + edge * along;
            if (Length(nearest - p) > EdgeVertexDistance)
                continue;
            if (std::fabs(m.St(nearest, 0) - st[0] - offset[0]) <= tolerance[0] &&
                std::fabs(m.St(nearest, 1) - st[1] - offset[1]) <= tolerance[1])
                return true;
        }
    }
    return false;
}

} // namespace

void CheckAlignment(const BspFile& bsp, GameData& game, const std::string& outputText,
                    const std::vector<ParsedEntity>& output, const std::vector<ParsedEntity>& source,
                    int details, AlignmentResult& result) {
    result.syntax = outputText.find("brushDef") != std::string::npos ? "brushDef" : "classic";
    std::vector<SideInfo> written = Sides(output);
    std::vector<Triangle> triangles = Triangles(bsp);
    std::unordered_map<std::string, std::vector<size_t>> cells;
    for (size_t i = 0; i < triangles.size(); i++) {
        const Triangle& t = triangles[i];
        cells[CellKey(t.shader, (t.p[0] + t.p[1] + t.p[2]) * (1.0 / 3))].push_back(i);
    }
    // Each triangle on the faces of the written sides; one on two faces is left out.
    std::vector<std::vector<size_t>> sideTriangles(written.size());
    std::vector<int> owners(triangles.size(), 0);
    for (size_t w = 0; w < written.size(); w++) {
        const SideInfo& info = written[w];
        std::string shader = "textures/" + info.side->texture;
        Vec3 low = info.face[0], high = info.face[0];
        for (const Vec3& p : info.face) {
            for (int k = 0; k < 3; k++) {
                low[k] = std::min(low[k], p[k]);
                high[k] = std::max(high[k], p[k]);
            }
        }
        long lo[3], hi[3];
        for (int k = 0; k < 3; k++) {
            lo[k] = std::lround(std::floor((low[k] - 1) / CellSize));
            hi[k] = std::lround(std::floor((high[k] + 1) / CellSize));
        }
        for (long x = lo[0]; x <= hi[0]; x++) {
            for (long y = lo[1]; y <= hi[1]; y++) {
                for (long z = lo[2]; z <= hi[2]; z++) {
                    std::string key = shader + "|" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
                    auto it = cells.find(key);
                    if (it == cells.end())
                        continue;
                    for (size_t i : it->second) {
                        const Triangle& t = triangles[i];
                        if (Length(t.normal - info.plane.normal) > NormalTolerance)
                            continue;
                        if (OnFace(info, t.p[0]) && OnFace(info, t.p[1]) && OnFace(info, t.p[2])) {
                            sideTriangles[w].push_back(i);
                            owners[i]++;
                        }
                    }
                }
            }
        }
    }
    // Each surface's triangles, for the edges its vertices may lie on.
    std::unordered_map<int32_t, std::vector<size_t>> surfaceTriangles;
    for (size_t i = 0; i < triangles.size(); i++)
        surfaceTriangles[triangles[i].surface].push_back(i);
    std::vector<bool> drawn(written.size(), false);
    for (size_t w = 0; w < written.size(); w++) {
        std::vector<size_t> own;
        for (size_t i : sideTriangles[w]) {
            if (owners[i] == 1)
                own.push_back(i);
        }
        if (own.empty())
            continue;
        drawn[w] = true;
        result.drawnSides++;
        Mapping m;
        double width, height;
        if (!WrittenMapping(written[w], game, m, width, height))
            continue;
        // Half a texel, in whole textures (a 256-pixel texture when the size is not known).
        double tolerance[2] = {AlignmentTexelTolerance / (width > 0 ? width : 256),
                               AlignmentTexelTolerance / (height > 0 ? height : 256)};
        // Each surface gets its own whole-number offset.
        std::sort(own.begin(), own.end(), [&](size_t a, size_t b) { return triangles[a].surface < triangles[b].surface; });
        // Each vertex's miss, in texels, where the side misses (for the details).
        std::string misses;
        bool ok = true, edgeVertex = false;
        for (size_t begin = 0; begin < own.size();) {
            size_t end = begin;
            while (end < own.size() && triangles[own[end]].surface == triangles[own[begin]].surface)
                end++;
            double offset[2] = {0, 0};
            for (int axis = 0; axis < 2; axis++) {
                double mean = 0;
                int n = 0;
                for (size_t i = begin; i < end; i++) {
                    for (int c = 0; c < 3; c++, n++)
                        mean += m.St(triangles[own[i]].p[c], axis) - triangles[own[i]].st[c][axis];
                }
                offset[axis] = std::round(mean / n);
            }
            std::vector<const Triangle*> surface;
            for (size_t i : surfaceTriangles[triangles[own[begin]].surface])
                surface.push_back(&triangles[i]);
            for (size_t i = begin; i < end; i++) {
                const Triangle& t = triangles[own[i]];
                for (int c = 0; c < 3; c++) {
                    double d[2];
                    for (int axis = 0; axis < 2; axis++)
                        d[axis] = m.St(t.p[c], axis) - t.st[c][axis] - offset[axis];
                    bool fine = std::fabs(d[0]) <= tolerance[0] && std::fabs(d[1]) <= tolerance[1];
                    bool onEdge = !fine && OnEdgeReproduced(m, surface, t.p[c], t.st[c], offset, tolerance);
                    edgeVertex = edgeVertex || onEdge;
                    fine = fine || onEdge;
                    ok = ok && fine;
                    if (details > 0) {
                        char line[192];
                        std::snprintf(line, sizeof line, "    surface %d (%.3f %.3f %.3f) st %.5f %.5f off %.2f %.2f texels%s\n",
                                      t.surface, t.p[c].x, t.p[c].y, t.p[c].z, t.st[c][0], t.st[c][1],
                                      d[0] / tolerance[0] * AlignmentTexelTolerance,
                                      d[1] / tolerance[1] * AlignmentTexelTolerance,
                                      onEdge ? "  on an edge" : fine ? "" : "  <-");
                        misses += line;
                    }
                }
            }
            begin = end;
        }
        if (ok) {
            result.stReproduced++;
            result.edgeVertexSides += edgeVertex ? 1 : 0;
        } else if (details > 0) {
            details--;
            const Plane& plane = written[w].plane;
            std::printf("drawn side misses its st: %s, %zu triangles, plane (%.4f %.4f %.4f) %.2f, centre (%.1f %.1f %.1f)\n",
                        written[w].side->texture.c_str(), own.size(), plane.normal.x, plane.normal.y, plane.normal.z,
                        plane.dist, written[w].centre.x, written[w].centre.y, written[w].centre.z);
            std::string numbers;
            if (written[w].side->brushPrimitives) {
                for (const auto& row : written[w].side->texMatrix)
                    for (double v : row)
                        numbers += " " + std::to_string(v);
            } else {
                for (double v : written[w].side->rest)
                    numbers += " " + std::to_string(v);
            }
            std::printf("  written:%s, face", numbers.c_str());
            for (const Vec3& p : written[w].face)
                std::printf(" (%.2f %.2f %.2f)", p.x, p.y, p.z);
            std::printf("\n%s", misses.c_str());
        }
    }

    // Source sides against the written drawn sides on the same plane and face.
    std::unordered_map<std::string, std::vector<size_t>> byTexture;
    for (size_t w = 0; w < written.size(); w++) {
        if (drawn[w])
            byTexture[written[w].side->texture].push_back(w);
    }
    for (const SideInfo& src : Sides(source)) {
        auto it = byTexture.find(src.side->texture);
        if (it == byTexture.end())
            continue;
        const SideInfo* match = nullptr;
        for (size_t w : it->second) {
            const SideInfo& out = written[w];
            if (Length(out.plane.normal - src.plane.normal) < 1e-3 && std::fabs(out.plane.dist - src.plane.dist) < 0.05 &&
                Length(out.centre - src.centre) < 0.5) {
                match = &out;
                break;
            }
        }
        if (!match)
            continue;
        result.sourceSides++;
        Mapping out, in;
        double width, height;
        if (!WrittenMapping(*match, game, out, width, height) || !WrittenMapping(src, game, in, width, height) ||
            width <= 0) {
            result.noSize++;
            continue;
        }
        double tolerance[2] = {AlignmentTexelTolerance / width, AlignmentTexelTolerance / height};
        const double same[2] = {1, 1};
        // An older compiler gave a model stored around (0 0 0) the coordinates the source's
        // alignment gives there: the source's mapping then holds at the world place moved by
        // minus the origin.
        TextureMapping moved = in;
        moved.s0 -= Dot(in.s, match->modelOrigin);
        moved.t0 -= Dot(in.t, match->modelOrigin);
        if (SameUpToWhole(in, out, src.face, tolerance, same) ||
            (Length(match->modelOrigin) > 0 && SameUpToWhole(moved, out, src.face, tolerance, same))) {
            result.sameMapping++;
            continue;
        }
        const double factors[] = {0.125, 0.25, 0.5, 1, 2, 4, 8};
        bool scaled = false;
        for (double fs : factors) {
            for (double ft : factors) {
                const double factor[2] = {fs, ft};
                scaled = scaled || ((fs != 1 || ft != 1) && SameUpToWhole(in, out, src.face, tolerance, factor));
            }
        }
        if (scaled) {
            result.otherImageSize++;
        } else if (details > 0) {
            details--;
            std::string line = "source side differs: " + src.side->texture;
            for (double v : src.side->rest)
                line += " " + std::to_string(v);
            line += "  written:";
            if (match->side->brushPrimitives) {
                for (const auto& row : match->side->texMatrix)
                    for (double v : row)
                        line += " " + std::to_string(v);
            } else {
                for (double v : match->side->rest)
                    line += " " + std::to_string(v);
            }
            char plane[96];
            std::snprintf(plane, sizeof plane, "  plane (%.4f %.4f %.4f) %.2f", src.plane.normal.x, src.plane.normal.y,
                          src.plane.normal.z, src.plane.dist);
            std::printf("%s%s\n", line.c_str(), plane);
        }
    }
}
