// Writes the brushes of a BSPX BRUSHLIST (see Q1BrushList.h). Per model:
//   1. Each listed brush becomes its six bounding-box planes and its listed planes, moved by the
//      entity's origin; BuildBrush keeps the sides that bound a face (a bounding plane that
//      only touches the brush at an edge or a corner is no side of it) and picks their points.
//   2. The model's drawn faces are put in a grid of cells by their bounds; each side takes the
//      texture info whose faces, looking out of it in its plane, cover most of it.
//   3. A side no face covers takes a texture as the tree rebuild gives one: a liquid's or the
//      sky's own, Half-Life's neutral one, or the nearest drawn side's.
// The entities are handled as the tree rebuild handles them (Q1Decompile.cpp): Half-Life's keys
// turned back into the order they were written in, the world first, an origin brush for a brush
// entity with an origin.
#include "converter/q1/Q1BrushList.h"

#include "converter/BrushSides.h"
#include "converter/ConvertError.h"
#include "converter/Entities.h"
#include "converter/TextureAlign.h"
#include "converter/map/MapWriter.h"
#include "converter/q1/Q1Decompile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>

namespace {

// A face lies on a side when its normal is within this of the side's (1 - cosine) and all its
// corners within OnPlane of the side's plane.
constexpr double SameNormal = 1e-5;
constexpr double OnPlane = 0.05;
// Faces covering a side by less than this area (square units) only touch it.
constexpr double MinOverlapArea = 0.01;
// Building a brush of n sides costs about n^3 steps; this bounds the sum over all brushes.
constexpr double MaxBrushWork = 2e9;
// The grid's cell edge in map units, and the most cells one face is entered in; a larger face
// is checked against every brush.
constexpr double CellSize = 256;
constexpr int64_t MaxFaceCells = 4096;

int64_t Cell(double v) {
    return int64_t(std::floor(v / CellSize));
}

int64_t CellKey(int64_t x, int64_t y, int64_t z) {
    // Coordinates stay within 1e7 (the reader checks): cells within +-2^20.
    const int64_t bias = int64_t(1) << 20;
    return ((x + bias) << 42) | ((y + bias) << 21) | (z + bias);
}

class BrushListWriter {
public:
    explicit BrushListWriter(const Q1File& bsp) : bsp_(bsp) {
        CheckWork();
        CanonicalTexInfos();
    }

    // The brushes of one model, in world coordinates once moved by origin.
    std::vector<MapBrush> Model(size_t model, const Vec3& origin, DecompileReport& report) {
        LoadFaces(model, origin);
        std::vector<MapBrush> result;
        const std::vector<Q1ListBrush>& list = bsp_.brushLists[model];
        if (list.empty() && bsp_.models[model].faceCount > 0)
            modelsLeftOut_++;
        for (size_t b = 0; b < list.size(); b++) {
            const Q1ListBrush& listed = list[b];
            std::vector<StoredSide> stored;
            for (int k = 0; k < 3; k++) {
                for (int sign : {-1, 1}) {
                    StoredSide s;
                    s.side.plane.normal[k] = sign;
                    s.side.plane.dist = sign > 0 ? double(listed.maxs[k]) : -double(listed.mins[k]);
                    // Only the listed planes are surely the mapper's.
                    s.maybeBevel = true;
                    stored.push_back(s);
                }
            }
            for (const Q1Plane& p : listed.planes) {
                StoredSide s;
                s.side.plane.normal = Vec3(p.normal[0], p.normal[1], p.normal[2]);
                s.side.plane.dist = double(p.dist);
                stored.push_back(s);
            }
            for (StoredSide& s : stored)
                s.side.plane.dist += Dot(s.side.plane.normal, origin);
            MapBrush brush = BuildBrush(std::move(stored), report.droppedSides);
            if (brush.sides.empty()) {
                report.emptyBrushes.push_back("model " + std::to_string(model) + " brush " + std::to_string(b));
                continue;
            }
            Texture(brush, listed.contents, origin);
            // A compiler reading the MAP takes each side's plane from its three points, and the
            // classic texture axes from that plane's normal.
            for (MapSide& side : brush.sides)
                side.plane = PlaneFromPoints(side.points[0], side.points[1], side.points[2]);
            result.push_back(std::move(brush));
        }
        return result;
    }

    size_t ModelsLeftOut() const { return modelsLeftOut_; }
    size_t UndrawnSides() const { return undrawnSides_; }

private:
    std::string TextureName(int32_t texture) const {
        const Q1Texture& t = bsp_.textures[size_t(texture)];
        std::string name = t.name.empty() ? Q1MissingTextureName(size_t(texture)) : t.name;
        for (char& c : name) {
            if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == 127)
                c = '_';
        }
        return name;
    }

    void CheckWork() const {
        double work = 0;
        for (const std::vector<Q1ListBrush>& list : bsp_.brushLists) {
            for (const Q1ListBrush& brush : list) {
                double n = double(brush.planes.size()) + 6;
                work += n * n * n;
            }
        }
        if (work > MaxBrushWork)
            throw ConvertError("its brush list has brushes with more sides than this converter can build in reasonable time");
    }

    // Texture infos that name the same texture with the same axes count as one; and the solid
    // texture most faces show, for a solid brush with no drawn side.
    void CanonicalTexInfos() {
        std::map<std::vector<float>, int32_t> seen;
        canonical_.resize(bsp_.texInfos.size());
        for (size_t i = 0; i < bsp_.texInfos.size(); i++) {
            const Q1TexInfo& t = bsp_.texInfos[i];
            std::vector<float> key(t.vecs[0], t.vecs[0] + 4);
            key.insert(key.end(), t.vecs[1], t.vecs[1] + 4);
            key.push_back(float(t.texture));
            canonical_[i] = seen.emplace(key, int32_t(i)).first->second;
        }
        std::vector<size_t> uses(bsp_.textures.size(), 0);
        for (const Q1Face& f : bsp_.faces)
            uses[size_t(bsp_.texInfos[size_t(f.texInfo)].texture)]++;
        for (size_t i = 0; i < uses.size(); i++) {
            if (Q1ContentsOfTextureName(bsp_.textures[i].name, bsp_.version) != Q1ContentsSolid)
                continue;
            if (mostUsedTexture_ < 0 || uses[i] > uses[size_t(mostUsedTexture_)])
                mostUsedTexture_ = int32_t(i);
        }
    }

    // The model's faces in world coordinates, their outward normals and bounds, entered in the
    // grid's cells.
    void LoadFaces(size_t model, const Vec3& origin) {
        const Q1Model& m = bsp_.models[model];
        faces_.clear();
        grid_.clear();
        bigFaces_.clear();
        for (int32_t f = m.firstFace; f < m.firstFace + m.faceCount; f++) {
            const Q1Face& face = bsp_.faces[size_t(f)];
            DrawnFace d;
            d.texInfo = canonical_[size_t(face.texInfo)];
            const Q1Plane& p = bsp_.planes[size_t(face.plane)];
            double sign = face.side ? -1 : 1;
            d.normal = Vec3(p.normal[0], p.normal[1], p.normal[2]) * sign;
            d.mins = Vec3(1e30, 1e30, 1e30);
            d.maxs = Vec3(-1e30, -1e30, -1e30);
            for (int32_t i = 0; i < face.edgeCount; i++) {
                int32_t e = bsp_.surfEdges[size_t(face.firstEdge + i)];
                const Q1Edge& edge = bsp_.edges[size_t(e < 0 ? -int64_t(e) : e)];
                const Q1Vertex& v = bsp_.vertices[size_t(edge.vertex[e < 0 ? 1 : 0])];
                Vec3 point = Vec3(v.xyz[0], v.xyz[1], v.xyz[2]) + origin;
                d.winding.push_back(point);
                for (int k = 0; k < 3; k++) {
                    d.mins[k] = std::min(d.mins[k], point[k]);
                    d.maxs[k] = std::max(d.maxs[k], point[k]);
                }
            }
            int32_t index = int32_t(faces_.size());
            int64_t lo[3], hi[3];
            int64_t cells = 1;
            for (int k = 0; k < 3; k++) {
                lo[k] = Cell(d.mins[k] - OnPlane);
                hi[k] = Cell(d.maxs[k] + OnPlane);
                cells *= hi[k] - lo[k] + 1;
            }
            faces_.push_back(std::move(d));
            if (cells > MaxFaceCells) {
                bigFaces_.push_back(index);
                continue;
            }
            for (int64_t x = lo[0]; x <= hi[0]; x++)
                for (int64_t y = lo[1]; y <= hi[1]; y++)
                    for (int64_t z = lo[2]; z <= hi[2]; z++)
                        grid_[CellKey(x, y, z)].push_back(index);
        }
        stamp_.assign(faces_.size(), 0);
        stampValue_ = 0;
    }

    // The faces whose bounds come near the box.
    std::vector<int32_t> FacesNear(const Vec3& mins, const Vec3& maxs) {
        std::vector<int32_t> result = bigFaces_;
        if (++stampValue_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0);
            stampValue_ = 1;
        }
        int64_t lo[3], hi[3];
        int64_t cells = 1;
        for (int k = 0; k < 3; k++) {
            lo[k] = Cell(mins[k] - OnPlane);
            hi[k] = Cell(maxs[k] + OnPlane);
            cells *= hi[k] - lo[k] + 1;
        }
        auto add = [&](int32_t f) {
            if (stamp_[size_t(f)] == stampValue_)
                return;
            stamp_[size_t(f)] = stampValue_;
            const DrawnFace& d = faces_[size_t(f)];
            for (int k = 0; k < 3; k++) {
                if (d.mins[k] > maxs[k] + OnPlane || d.maxs[k] < mins[k] - OnPlane)
                    return;
            }
            result.push_back(f);
        };
        if (cells > int64_t(grid_.size())) {
            // A brush wider than the model's faces are many: every cell is looked at once.
            for (const auto& entry : grid_) {
                for (int32_t f : entry.second)
                    add(f);
            }
        } else {
            for (int64_t x = lo[0]; x <= hi[0]; x++)
                for (int64_t y = lo[1]; y <= hi[1]; y++)
                    for (int64_t z = lo[2]; z <= hi[2]; z++) {
                        auto it = grid_.find(CellKey(x, y, z));
                        if (it == grid_.end())
                            continue;
                        for (int32_t f : it->second)
                            add(f);
                    }
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    // Gives each side of the brush the texture info whose faces cover most of it, then a
    // texture to every side without one.
    void Texture(MapBrush& brush, int32_t contents, const Vec3& origin) {
        if (contents != Q1ContentsWater && contents != Q1ContentsSlime && contents != Q1ContentsLava &&
            contents != Q1ContentsSky)
            contents = Q1ContentsSolid;
        std::vector<Plane> planes;
        for (const MapSide& side : brush.sides)
            planes.push_back(side.plane);
        std::vector<bool> use(planes.size(), true);
        std::vector<Winding> outline = BrushFaces(planes, use);
        Vec3 mins(1e30, 1e30, 1e30), maxs(-1e30, -1e30, -1e30);
        for (const Winding& w : outline) {
            for (const Vec3& p : w) {
                for (int k = 0; k < 3; k++) {
                    mins[k] = std::min(mins[k], p[k]);
                    maxs[k] = std::max(maxs[k], p[k]);
                }
            }
        }
        std::vector<int32_t> near = FacesNear(mins, maxs);
        std::vector<int32_t> texInfos(brush.sides.size(), -1);
        for (size_t i = 0; i < brush.sides.size(); i++) {
            const Plane& plane = planes[i];
            std::map<int32_t, double> areas;
            for (int32_t f : near) {
                const DrawnFace& d = faces_[size_t(f)];
                if (Dot(d.normal, plane.normal) < 1 - SameNormal)
                    continue;
                bool on = true;
                for (const Vec3& p : d.winding)
                    on = on && std::fabs(plane.Distance(p)) <= OnPlane;
                if (!on)
                    continue;
                Winding w = d.winding;
                for (size_t j = 0; j < planes.size() && !w.empty(); j++) {
                    if (j != i)
                        ClipWinding(w, planes[j], 1e-6);
                }
                double area = WindingArea(w);
                if (area >= MinOverlapArea)
                    areas[d.texInfo] += area;
            }
            for (const auto& [t, area] : areas) {
                if (texInfos[i] < 0 || area > areas[texInfos[i]])
                    texInfos[i] = t;
            }
        }
        int32_t contentsTexture = contents == Q1ContentsSolid ? -1 : ContentsTexture(texInfos, contents);
        for (size_t i = 0; i < brush.sides.size(); i++) {
            MapSide& side = brush.sides[i];
            if (texInfos[i] >= 0) {
                const Q1TexInfo& info = bsp_.texInfos[size_t(texInfos[i])];
                const Q1Texture& t = bsp_.textures[size_t(info.texture)];
                side.texture = TextureName(info.texture);
                side.aligned = true;
                side.axes.s = Vec3(info.vecs[0][0], info.vecs[0][1], info.vecs[0][2]);
                side.axes.t = Vec3(info.vecs[1][0], info.vecs[1][1], info.vecs[1][2]);
                // The model lies at the origin in the file, its shifts with it.
                side.axes.sShift = double(info.vecs[0][3]) - Dot(side.axes.s, origin);
                side.axes.tShift = double(info.vecs[1][3]) - Dot(side.axes.t, origin);
                side.textureWidth = t.width;
                side.textureHeight = t.height;
                continue;
            }
            undrawnSides_++;
            if (contents != Q1ContentsSolid)
                side.texture = contentsTexture >= 0 ? TextureName(contentsTexture) : Q1ContentsPlaceholder(contents);
            else if (bsp_.version == 30)
                side.texture = HalfLifeNeutralTexture;
            else
                side.texture = NearestDrawnTexture(outline, texInfos, i);
        }
    }

    // A liquid's or the sky's texture on every undrawn side: its drawn sides' most common one,
    // else the first of the file's textures that gives these contents.
    int32_t ContentsTexture(const std::vector<int32_t>& texInfos, int32_t contents) const {
        std::map<int32_t, size_t> uses;
        for (int32_t t : texInfos) {
            if (t >= 0)
                uses[bsp_.texInfos[size_t(t)].texture]++;
        }
        int32_t best = -1;
        for (const auto& [t, n] : uses) {
            if (best < 0 || n > uses[best])
                best = t;
        }
        if (best >= 0)
            return best;
        for (size_t t = 0; t < bsp_.textures.size(); t++) {
            if (Q1ContentsOfTextureName(bsp_.textures[t].name, bsp_.version) == contents)
                return int32_t(t);
        }
        return -1;
    }

    // Quake has no texture that vanishes: an undrawn side takes the texture of the drawn side
    // whose face lies nearest, else the texture most faces of the file show.
    std::string NearestDrawnTexture(const std::vector<Winding>& outline, const std::vector<int32_t>& texInfos,
                                    size_t side) const {
        Vec3 centre = WindingCentre(outline[side]);
        int32_t best = -1;
        double bestDistance = 0;
        for (size_t i = 0; i < texInfos.size(); i++) {
            if (texInfos[i] < 0)
                continue;
            double d = Length(WindingCentre(outline[i]) - centre);
            if (best < 0 || d < bestDistance) {
                best = bsp_.texInfos[size_t(texInfos[i])].texture;
                bestDistance = d;
            }
        }
        if (best < 0)
            best = mostUsedTexture_;
        return best >= 0 ? TextureName(best) : Q1MissingTextureName(0);
    }


    struct DrawnFace {
        Winding winding;
        Vec3 normal;        // looking out of the brush it was drawn on
        Vec3 mins, maxs;
        int32_t texInfo = 0;    // canonical
    };

    const Q1File& bsp_;
    std::vector<int32_t> canonical_;
    int32_t mostUsedTexture_ = -1;
    std::vector<DrawnFace> faces_;
    std::unordered_map<int64_t, std::vector<int32_t>> grid_;
    std::vector<int32_t> bigFaces_;
    std::vector<uint32_t> stamp_;
    uint32_t stampValue_ = 0;
    size_t modelsLeftOut_ = 0;
    size_t undrawnSides_ = 0;
};

} // namespace

Map DecompileQ1BrushList(const Q1File& bsp, DecompileReport& report) {
    BrushListWriter writer(bsp);
    Q1Entities entities = BuildQ1Entities(bsp, report, [&](const std::vector<Q1ModelRequest>& requests) {
        std::vector<std::vector<MapBrush>> brushes;
        for (const Q1ModelRequest& r : requests)
            brushes.push_back(writer.Model(r.model, r.origin, report));
        return brushes;
    });
    report.notes.push_back("brushes written from the BSPX brush list: " + std::to_string(report.brushes) + " (" +
                           std::to_string(writer.UndrawnSides()) + " sides no drawn face covers)");
    if (writer.ModelsLeftOut())
        report.notes.push_back("models with drawn faces the brush list leaves out, written without brushes: " +
                               std::to_string(writer.ModelsLeftOut()));
    if (entities.originBrushes)
        report.notes.push_back("origin brushes written: " + std::to_string(entities.originBrushes));
    if (!entities.ownersNote.empty())
        report.notes.push_back(entities.ownersNote);
    return std::move(entities.map);
}
