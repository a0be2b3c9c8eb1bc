// Texture alignment from the draw surfaces (see Q3Textures.h). The steps, per model
// (RecoverModelTextures at the end of this file):
//   1. File the faces (FileFaces): the face of each brush side whose texture some triangle of
//      the model has, filed in a sorted table of (texture, grid cell, facing) keys from its
//      bounds and normal; a face too wide for the table goes on its texture's list of large
//      faces. So the pairing costs about one binary search per triangle and tests only faces
//      that face about its way.
//   2. Pair the triangles (PairTriangles, PairSurface): each triangle with the faces it lies on
//      (same texture and facing, on the plane and face within tolerances); of overlapping
//      faces, the one holding most of its welded group.
//   3. Group the samples (GroupSamples): each paired vertex once per side, side after side.
//   4. Look up each side's texture size (LookUpSizes), once per shader.
//   5. Fit each side (FitSides): least squares on the side's plane in two coordinates of its
//      own, each surface allowed its own whole-number offset, giving three-dimensional axes
//      without a component along the side's classic base normal (what the classic syntax can
//      express); then the roundest classic numbers that reproduce the vertices as well.
//      Before that, a vertex the compiler added on an edge is fitted from its place on the edge
//      (PlaceEdgeVertices), and one it moved after computing its coordinates is left out
//      (DropMovedVertices).
//   6. Retry the sides no classic numbers fit closely (RetryClassicFits) with the alignments
//      other sides of their texture have, then within what a moved vertex costs.
#include "converter/q3/Q3Textures.h"

#include "converter/ConvertError.h"
#include "converter/Parallel.h"
#include "converter/TextureAlign.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace {

// A triangle belongs to a side when it faces the same way within NormalTolerance, its corners
// lie within PlaneTolerance of the side's plane and within FaceTolerance of its face: the
// compiler moves some vertices a little after computing their texture coordinates.
constexpr double NormalTolerance = 2e-3;
constexpr double PlaneTolerance = 0.13;
constexpr double FaceTolerance = 0.15;
// A triangle that lies on no face within those is paired within this distance instead: the
// compiler moves a few vertices further, by up to about three eighths of a unit on maps with
// fractional coordinates.
constexpr double LooseTolerance = 0.4;
constexpr double CellSize = 256;
// A face wider than this many cells goes on its texture's list of large faces instead, and so
// do the widest faces where a model's faces would otherwise be filed under more than
// MaxCellEntries cells in all (48 MB: each entry is 12 bytes; its sort needs as many again).
constexpr int64_t MaxCellsPerFace = 4096;
constexpr size_t MaxCellEntries = size_t(1) << 22;
// A triangle is paired with at most this many faces it lies on.
constexpr size_t MaxCandidates = 16;
// Each triangle is tested against every large face of its texture: a model whose triangles
// times those faces exceed this is refused.
constexpr double MaxLargeFaceTests = 4e8;
// How much worse than the free fit (in texels, at any vertex) a classic or rounded alignment may
// reproduce the vertices and still be taken.
constexpr double ClassicSlack = 0.01;
// The compiler moves some vertices after computing their texture coordinates, by up to about a
// quarter unit: an alignment off by no more than that at every vertex reproduces the face.
constexpr double MovedVertexTolerance = 0.3;
// At most this many moved vertices are looked for per side, and only on sides of at most
// MaxLeaveOneOut vertices (each try refits the side without one of them).
constexpr int MaxMovedVertices = 2;
constexpr size_t MaxLeaveOneOut = 64;
// How many different alignments of other sides a side without a classic fit of its own tries.
constexpr size_t MaxBorrowed = 32;
// How much, in texels, an axis the vertices' coordinates do not vary along is made to vary
// over them, so that the texture matrix can be inverted (MakeInvertible).
constexpr double InvertibleSlack = 0.001;
// A side fitted from all its vertices whose fit misses one by more than this many texels is
// fitted again from the vertices of the triangles on its face alone.
constexpr double SharedTriangleResidual = 0.05;
// A side whose fit misses a vertex by more than this many texels is looked at for drawings of
// their own alignments (below that, the fit gives each vertex within what an editor shows).
constexpr double RedrawnResidual = 1;
// Vertices of one face this close are one place drawn again.
constexpr double DrawnAgainDistance = 0.001;
// Sides of more vertices than this are not looked at for places drawn again (each vertex is
// measured against all before it).
constexpr size_t MaxRedrawnVertices = 256;
// The size residuals are measured in when the texture's is not known.
constexpr double NominalSize = 256;
// A model this small (most brush entities: a door, a platform, a trigger) is recovered on the
// calling thread alone: waking the pooled threads for each of its loops costs more than its work.
constexpr size_t SerialModelBrushes = 32;
constexpr int32_t SerialModelSurfaces = 128;

// ParallelFor, or the plain loop for a small model.
template <typename Body>
void ModelFor(bool serial, size_t count, const Body& body, size_t chunk) {
    ParallelFor(count, body, serial ? std::max<size_t>(count, 1) : chunk);
}

// A face is filed under each facing (the axis and sign of a normal's largest component) a
// triangle paired with it can have: any whose normal lies within NormalTolerance of the face's
// has its largest component along an axis where the face's is within twice this of its own
// largest, with the same sign.
constexpr double FacingMargin = 2.5e-3;
constexpr int FacingCount = 6;

// One edge of a face: its normal in the face's plane, pointing out of the face, and distance.
struct FaceEdge {
    Vec3 normal;
    double dist;
};

// Indices are 32 bits: a model's brushes and sides come from lumps of at most 2 GB.
struct SideFace {
    uint32_t brush = 0, side = 0;
    int texture = 0;
    uint32_t edgeCount = 0;
    Plane plane;
    const FaceEdge* edges = nullptr;    // edgeCount of them, held by the brush's face list
};

uint64_t CellKey(int texture, int64_t x, int64_t y, int64_t z) {
    // Wrapping only adds candidates, which the exact test then turns away.
    return (uint64_t(uint32_t(texture)) << 48) ^ (uint64_t(x & 0xFFFF) << 32) ^ (uint64_t(y & 0xFFFF) << 16) ^
           uint64_t(z & 0xFFFF);
}

// Faces are numbered below this in a model: a cell entry holds a face and a facing in 32 bits.
constexpr uint32_t MaxFaces = uint32_t(1) << 29;

// One (texture, cell, facing) a face is filed under, in 12 bytes. Sorted, the entries of one
// (key, facing) are one run in face order.
struct CellEntry {
    uint32_t keyHigh, keyLow;
    uint32_t facingFace;    // facing * MaxFaces + face
    CellEntry(uint64_t key, uint32_t facing, uint32_t face)
        : keyHigh(uint32_t(key >> 32)), keyLow(uint32_t(key)), facingFace(facing * MaxFaces + face) {}
    CellEntry() : keyHigh(0), keyLow(0), facingFace(0) {}
    uint32_t Face() const { return facingFace % MaxFaces; }
    bool operator<(const CellEntry& o) const {
        return keyHigh != o.keyHigh ? keyHigh < o.keyHigh
             : keyLow != o.keyLow   ? keyLow < o.keyLow
                                    : facingFace < o.facingFace;
    }
};

// The faces filed under (key, facing) in a sorted table: [begin, end).
void FindCell(const std::vector<CellEntry>& cells, uint64_t key, uint32_t facing, const CellEntry*& begin,
              const CellEntry*& end) {
    const CellEntry probe(key, facing, 0);
    begin = std::lower_bound(cells.data(), cells.data() + cells.size(), probe);
    end = begin;
    while (end != cells.data() + cells.size() && end->keyHigh == probe.keyHigh && end->keyLow == probe.keyLow &&
           end->facingFace / MaxFaces == facing)
        ++end;
}

// The facings a unit normal can be paired under: bit 2k + (negative) for axis k. A normal that
// is not finite or not of unit length gets every facing.
unsigned FaceFacings(const Vec3& m) {
    double length = Length(m);
    if (!(length > 0.99 && length < 1.01))
        return (1u << FacingCount) - 1;
    double largest = std::max(std::fabs(m.x), std::max(std::fabs(m.y), std::fabs(m.z)));
    unsigned facings = 0;
    for (int k = 0; k < 3; k++) {
        if (std::fabs(m[k]) >= largest - 2 * FacingMargin)
            facings |= 1u << (2 * k + (m[k] < 0 ? 1 : 0));
    }
    return facings;
}

int64_t Cell(double v) {
    double c = std::floor(v / CellSize);
    return int64_t(std::max(-1e12, std::min(1e12, c)));
}

bool Finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Vec3 Normalised(const Vec3& v) {
    double length = Length(v);
    return length > 0 ? v * (1 / length) : Vec3();
}

// 0: off the face; 1: within the loose tolerance only; 2: within the strict one.
int OnFace(const SideFace& face, const Vec3& p) {
    double off = std::fabs(face.plane.Distance(p));
    if (off > LooseTolerance)
        return 0;
    int result = off <= PlaneTolerance ? 2 : 1;
    for (size_t e = 0; e < face.edgeCount; e++) {
        double out = Dot(face.edges[e].normal, p) - face.edges[e].dist;
        if (out > LooseTolerance)
            return 0;
        if (out > FaceTolerance)
            result = 1;
    }
    return result;
}

// Union-find over the triangles of one surface: triangles sharing a vertex are one group.
int Root(std::vector<int>& parent, int i) {
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

// A vertex index with AloneFlag set: some triangle using it lies on its face alone (on no
// other face of its texture). Vertex indices stay below 2^27: a lump of 2 GB holds fewer
// vertices of 44 bytes.
constexpr int32_t AloneFlag = int32_t(1) << 30;

struct Sample {
    uint32_t face = 0;
    int32_t surface = 0;
    int32_t vertex = 0;     // with AloneFlag where so
    int32_t Vertex() const { return vertex & ~AloneFlag; }
    bool operator<(const Sample& o) const {
        return face != o.face ? face < o.face : surface != o.surface ? surface < o.surface : Vertex() < o.Vertex();
    }
    bool operator==(const Sample& o) const { return face == o.face && surface == o.surface && Vertex() == o.Vertex(); }
};

struct Point {
    Vec3 xyz;
    double s, t;
    int32_t surface;
};

// The largest distance, in texels, between the texture coordinates the axes give and the
// vertices' own, each surface allowed a whole-number offset (its mean, rounded). Stops at the
// first vertex beyond stopAbove (the largest so far only grows), then returning the largest so far.
double MaxResidual(const TextureAxes& axes, double width, double height, const std::vector<Point>& points,
                   double stopAbove = HUGE_VAL) {
    double worst = 0;
    for (size_t begin = 0; begin < points.size();) {
        size_t end = begin;
        double sumS = 0, sumT = 0;
        while (end < points.size() && points[end].surface == points[begin].surface) {
            sumS += (Dot(axes.s, points[end].xyz) + axes.sShift) / width - points[end].s;
            sumT += (Dot(axes.t, points[end].xyz) + axes.tShift) / height - points[end].t;
            end++;
        }
        double n = double(end - begin);
        double offsetS = std::round(sumS / n), offsetT = std::round(sumT / n);
        for (size_t i = begin; i < end; i++) {
            double ds = (Dot(axes.s, points[i].xyz) + axes.sShift) / width - points[i].s - offsetS;
            double dt = (Dot(axes.t, points[i].xyz) + axes.tShift) / height - points[i].t - offsetT;
            worst = std::max(worst, std::max(std::fabs(ds) * width, std::fabs(dt) * height));
            if (worst > stopAbove)
                return worst;
        }
        begin = end;
    }
    return worst;
}

// Whether MaxResidual(axes, width, height, points) <= limit.
bool ResidualWithin(const TextureAxes& axes, double width, double height, const std::vector<Point>& points,
                    double limit) {
    return MaxResidual(axes, width, height, points, limit) <= limit;
}

// x modulo m, in [0, m).
double Wrap(double x, double m) {
    double r = std::fmod(x, m);
    if (r < 0)
        r += m;
    if (r >= m)
        r -= m;
    return r;
}

// The five classic numbers nearest to the axes, whether or not they reproduce them (a shear
// has none that do).
ClassicAlignment NearestClassic(const Vec3& normal, const TextureAxes& axes) {
    Vec3 baseS, baseT;
    ClassicBaseAxes(normal, Quake3BaseAxisMargin, baseS, baseT);
    int sv = baseS.x != 0 ? 0 : baseS.y != 0 ? 1 : 2;
    int tv = baseT.x != 0 ? 0 : baseT.y != 0 ? 1 : 2;
    double sx = axes.s[sv] * baseS[sv], sy = axes.s[tv] * baseS[sv];
    double sLength = std::sqrt(sx * sx + sy * sy);
    ClassicAlignment a;
    if (sLength == 0)
        return a;
    double cosine = sx / sLength, sine = sy / sLength;
    double along = (-sine * axes.t[sv] + cosine * axes.t[tv]) * baseT[tv];
    a.rotation = std::atan2(sy, sx) * 180 / 3.14159265358979323846;
    if (a.rotation < 0)
        a.rotation += 360;
    a.scaleS = 1 / sLength;
    a.scaleT = along != 0 ? 1 / along : 1;
    a.shiftS = axes.sShift;
    a.shiftT = axes.tShift;
    return a;
}

// Sets the axes' shifts to those that best reproduce the vertices: the largest surface's mean
// offset, taken modulo the texture.
void BestShifts(TextureAxes& axes, double width, double height, const std::vector<Point>& points) {
    size_t largest = 0;
    double bestS = 0, bestT = 0;
    for (size_t begin = 0; begin < points.size();) {
        size_t end = begin;
        double sumS = 0, sumT = 0;
        while (end < points.size() && points[end].surface == points[begin].surface) {
            sumS += points[end].s * width - Dot(axes.s, points[end].xyz);
            sumT += points[end].t * height - Dot(axes.t, points[end].xyz);
            end++;
        }
        if (end - begin > largest) {
            largest = end - begin;
            bestS = sumS / double(end - begin);
            bestT = sumT / double(end - begin);
        }
        begin = end;
    }
    axes.sShift = Wrap(bestS, width);
    axes.tShift = Wrap(bestT, height);
}

// How far off the vertices an alignment may be and still be taken: what a vertex moved by
// MovedVertexTolerance costs along its denser axis, or a hair more than the free fit's error.
double LooseLimit(double free, const TextureAxes& candidate) {
    return std::max(free + ClassicSlack, MovedVertexTolerance * std::max(Length(candidate.s), Length(candidate.t)));
}

// Whole or rounder shifts where the vertices stay within limit, then taken modulo the texture.
void RoundShifts(const Vec3& normal, const std::vector<Point>& points, double width, double height, double limit,
                 ClassicAlignment& alignment) {
    for (double ClassicAlignment::*field : {&ClassicAlignment::shiftS, &ClassicAlignment::shiftT}) {
        for (double step : {1.0, 0.1, 0.01}) {
            ClassicAlignment a = alignment;
            a.*field = std::round(alignment.*field / step) * step;
            if (ResidualWithin(ClassicAxes(normal, a, Quake3BaseAxisMargin), width, height, points, limit)) {
                alignment = a;
                break;
            }
        }
    }
    alignment.shiftS = Wrap(alignment.shiftS, width);
    alignment.shiftT = Wrap(alignment.shiftT, height);
}

// Replaces the free fit by classic numbers where some reproduce the vertices about as well,
// the roundest such numbers: those within ClassicSlack of the free fit, else (when loose) those
// within what a vertex moved by the compiler costs. False when none is found.
bool ClassicFit(const Vec3& normal, const std::vector<Point>& points, double width, double height, bool loose,
                TextureAxes& axes, ClassicAlignment& chosen) {
    double free = MaxResidual(axes, width, height, points);
    const ClassicAlignment nearest = NearestClassic(normal, axes);
    Vec3 baseS, baseT;
    ClassicBaseAxes(normal, Quake3BaseAxisMargin, baseS, baseT);
    // Steps to round to, coarsest first; 0 keeps the number as fitted.
    const double rotationSteps[] = {90, 15, 5, 1, 0.1, 0.01, 0};
    const double scaleSteps[] = {0.125, 0.0625, 0.05, 0.03125, 0.01, 0.001, 0.0001, 0};
    const int rotationCount = 7, scaleCount = 8;
    auto rounded = [](double v, double step) { return step > 0 ? std::round(v / step) * step : v; };
    bool found = false;
    ClassicAlignment best;
    for (int tier = 0; tier < (loose ? 2 : 1); tier++) {
        // The roundest combination first: the sum of the step numbers grows.
        for (int total = 0; total <= rotationCount + 2 * scaleCount - 3 && !found; total++) {
            for (int r = 0; r < rotationCount && !found; r++) {
                for (int i = 0; i < scaleCount && !found; i++) {
                    int j = total - r - i;
                    if (j < 0 || j >= scaleCount)
                        continue;
                    ClassicAlignment a = nearest;
                    a.rotation = rounded(nearest.rotation, rotationSteps[r]);
                    a.scaleS = rounded(nearest.scaleS, scaleSteps[i]);
                    a.scaleT = rounded(nearest.scaleT, scaleSteps[j]);
                    if (a.scaleS == 0 || a.scaleT == 0)
                        continue;
                    if (a.rotation >= 360)
                        a.rotation -= 360;
                    TextureAxes candidate = ClassicAxesOnBase(baseS, baseT, a);
                    BestShifts(candidate, width, height, points);
                    double limit = tier == 0 ? free + ClassicSlack : LooseLimit(free, candidate);
                    if (ResidualWithin(candidate, width, height, points, limit)) {
                        a.shiftS = candidate.sShift;
                        a.shiftT = candidate.tShift;
                        best = a;
                        found = true;
                    }
                }
            }
        }
        if (found) {
            if (tier == 1)
                free = LooseLimit(free, ClassicAxes(normal, best, Quake3BaseAxisMargin));
            else
                free += ClassicSlack;
            break;
        }
    }
    if (!found)
        return false;
    RoundShifts(normal, points, width, height, free, best);
    axes = ClassicAxes(normal, best, Quake3BaseAxisMargin);
    chosen = best;
    return true;
}

// The rotation and scales of other sides with the same texture, tried on a side whose own
// fit found none: a thin sliver of a face fixes its mapping along its length only. The first
// that reproduces the vertices (within LooseLimit) is taken.
bool BorrowedClassicFit(const Vec3& normal, const std::vector<Point>& points, double width, double height,
                        const std::vector<ClassicAlignment>& others, TextureAxes& axes) {
    double free = MaxResidual(axes, width, height, points);
    Vec3 baseS, baseT;
    ClassicBaseAxes(normal, Quake3BaseAxisMargin, baseS, baseT);
    for (const ClassicAlignment& other : others) {
        TextureAxes candidate = ClassicAxesOnBase(baseS, baseT, other);
        BestShifts(candidate, width, height, points);
        double limit = LooseLimit(free, candidate);
        if (ResidualWithin(candidate, width, height, points, limit)) {
            ClassicAlignment a = other;
            a.shiftS = candidate.sShift;
            a.shiftT = candidate.tShift;
            RoundShifts(normal, points, width, height, limit, a);
            axes = ClassicAxes(normal, a, Quake3BaseAxisMargin);
            return true;
        }
    }
    return false;
}

// The least-squares axes (in whole textures) of one side from its vertices, grouped by surface.
bool FitAxes(const Plane& plane, const std::vector<Point>& points, TextureAxes& axes) {
    const Vec3& n = plane.normal;
    // Two coordinates on the plane.
    Vec3 helper = std::fabs(n.x) < 0.6 ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    Vec3 u = Normalised(Cross(n, helper));
    Vec3 v = Cross(n, u);
    Vec3 reference = points.empty() ? Vec3() : points[0].xyz;
    double xx = 0, xy = 0, yy = 0, xs = 0, ys = 0, xt = 0, yt = 0;
    size_t largest = 0, largestBegin = 0;
    double largestMean[4] = {0, 0, 0, 0};
    for (size_t begin = 0; begin < points.size();) {
        size_t end = begin;
        double mean[4] = {0, 0, 0, 0};
        while (end < points.size() && points[end].surface == points[begin].surface) {
            Vec3 d = points[end].xyz - reference;
            mean[0] += Dot(d, u);
            mean[1] += Dot(d, v);
            mean[2] += points[end].s;
            mean[3] += points[end].t;
            end++;
        }
        for (double& m : mean)
            m /= double(end - begin);
        for (size_t i = begin; i < end; i++) {
            Vec3 d = points[i].xyz - reference;
            double x = Dot(d, u) - mean[0], y = Dot(d, v) - mean[1];
            double s = points[i].s - mean[2], t = points[i].t - mean[3];
            xx += x * x;
            xy += x * y;
            yy += y * y;
            xs += x * s;
            ys += y * s;
            xt += x * t;
            yt += y * t;
        }
        if (end - begin > largest) {
            largest = end - begin;
            largestBegin = begin;
            std::copy(mean, mean + 4, largestMean);
        }
        begin = end;
    }
    (void)largestBegin;
    double det = xx * yy - xy * xy;
    if (!(det > 1e-9 * (xx + yy) * (xx + yy)) || xx + yy < 1e-6)
        return false;
    double as = (xs * yy - ys * xy) / det, bs = (ys * xx - xs * xy) / det;
    double at = (xt * yy - yt * xy) / det, bt = (yt * xx - xt * xy) / det;
    // s = as (x - mx) + bs (y - my) + ms over the largest surface's means.
    double cs = largestMean[2] - as * largestMean[0] - bs * largestMean[1];
    double ct = largestMean[3] - at * largestMean[0] - bt * largestMean[1];
    // In world terms: s = Dot(S, p - reference) + cs with S = as u + bs v, then the component
    // along the classic base normal moved onto the plane's normal (same values on the plane).
    Vec3 baseS, baseT;
    ClassicBaseAxes(n, Quake3BaseAxisMargin, baseS, baseT);
    int axis = 3 - (baseS.x != 0 ? 0 : baseS.y != 0 ? 1 : 2) - (baseT.x != 0 ? 0 : baseT.y != 0 ? 1 : 2);
    auto world = [&](double a, double b, double c, Vec3& out, double& shift) {
        Vec3 w = u * a + v * b;
        double k = n[axis] != 0 ? -w[axis] / n[axis] : 0;
        out = w + n * k;
        // For p on the plane Dot(out, p) = Dot(w, p) + k dist.
        shift = c - Dot(w, reference) - k * plane.dist;
    };
    world(as, bs, cs, axes.s, axes.sShift);
    world(at, bt, ct, axes.t, axes.tShift);
    return Finite(axes.s) && Finite(axes.t) && std::isfinite(axes.sShift) && std::isfinite(axes.tShift);
}

// The least-squares axes in texels of a w x h texture, shifts within the texture.
bool FitTexels(const Plane& plane, const std::vector<Point>& points, double w, double h, TextureAxes& axes) {
    if (!FitAxes(plane, points, axes))
        return false;
    axes.s = axes.s * w;
    axes.t = axes.t * h;
    axes.sShift = Wrap(axes.sShift * w, w);
    axes.tShift = Wrap(axes.tShift * h, h);
    return true;
}

// Where the vertices' coordinates vary along one direction of the plane only, or not at all,
// the least-squares axes are parallel or one is zero: a texture matrix no editor can invert.
// The axis varying less then gets a component across the other, as small as keeps it varying
// by the slack over the vertices (and so changes their coordinates by no more), the shift
// keeping it at their middle. slack is in the texels of the axes (whole textures when the size is
// not known).
void MakeInvertible(const Plane& plane, const std::vector<Point>& points, double slack, TextureAxes& axes) {
    const Vec3& n = plane.normal;
    Vec3 helper = std::fabs(n.x) < 0.6 ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    Vec3 u = Normalised(Cross(n, helper));
    Vec3 v = Cross(n, u);
    // Gives axis a component along direction (a unit vector in the plane) where it varies by
    // less than the slack over the vertices.
    auto vary = [&](Vec3& axis, double& shift, const Vec3& direction) {
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (const Point& p : points) {
            double d = Dot(direction, p.xyz);
            low = std::min(low, d);
            high = std::max(high, d);
        }
        double extent = high - low;
        double current = Dot(axis, direction);
        if (!(extent > 0) || std::fabs(current) * extent >= slack)
            return;
        double wanted = (current < 0 ? -slack : slack) / extent;
        // Added in the plane, then moved off the classic base normal's axis as the fit's axes
        // are (the same values on the plane); the value at the vertices' middle kept.
        Vec3 baseS, baseT;
        ClassicBaseAxes(n, Quake3BaseAxisMargin, baseS, baseT);
        int k = 3 - (baseS.x != 0 ? 0 : baseS.y != 0 ? 1 : 2) - (baseT.x != 0 ? 0 : baseT.y != 0 ? 1 : 2);
        Vec3 w = direction * (wanted - current);
        double lift = n[k] != 0 ? -w[k] / n[k] : 0;
        axis = axis + w + n * lift;
        shift -= (wanted - current) * (low + high) / 2 + lift * plane.dist;
    };
    auto inPlane = [&](const Vec3& axis) {
        double a = Dot(axis, u), b = Dot(axis, v);
        return std::sqrt(a * a + b * b);
    };
    if (inPlane(axes.s) == 0 && inPlane(axes.t) == 0)
        vary(axes.s, axes.sShift, u);
    bool sLarger = inPlane(axes.s) >= inPlane(axes.t);
    const Vec3& larger = sLarger ? axes.s : axes.t;
    double length = inPlane(larger);
    if (length == 0)
        return;
    Vec3 across = u * (-Dot(larger, v) / length) + v * (Dot(larger, u) / length);
    if (sLarger)
        vary(axes.t, axes.tShift, across);
    else
        vary(axes.s, axes.sShift, across);
}

// How far, in texels, the axes put a point's texture coordinates from its own, up to a whole
// number of textures (the offset its surface is allowed).
double PointResidual(const TextureAxes& axes, double width, double height, const Vec3& xyz, const Point& p) {
    double ds = (Dot(axes.s, xyz) + axes.sShift) / width - p.s;
    double dt = (Dot(axes.t, xyz) + axes.tShift) / height - p.t;
    return std::max(std::fabs(ds - std::round(ds)) * width, std::fabs(dt - std::round(dt)) * height);
}

// A compiler closing the gap where one surface's vertex lies on another surface's edge adds that
// vertex to the edge at the vertex's place, but with the texture coordinates of its nearest point
// on the edge. Where a vertex lies beside the segment between two others of its surface (within
// MovedVertexTolerance of it, off its line by more than a thousandth) and the other vertices,
// fitted without such ones, give its texture coordinates better at its nearest point on some such
// segment than at its own place, it is fitted from that point; kept where the fit of all
// improves. Sizes as for DropMovedVertices.
void PlaceEdgeVertices(const Plane& plane, std::vector<Point>& points, double w, double h) {
    if (points.size() < 4 || points.size() > MaxLeaveOneOut)
        return;
    TextureAxes current;
    if (!FitTexels(plane, points, w, h, current))
        return;
    double base = MaxResidual(current, w, h, points);
    if (base < ClassicSlack)
        return;
    // Each point's nearest places on segments between two other points of its surface.
    std::vector<std::vector<Vec3>> places(points.size());
    bool any = false;
    for (size_t begin = 0; begin < points.size();) {
        size_t end = begin;
        while (end < points.size() && points[end].surface == points[begin].surface)
            end++;
        for (size_t i = begin; i < end; i++) {
            const Vec3& p = points[i].xyz;
            for (size_t a = begin; a < end; a++) {
                if (a == i || Length(points[a].xyz - p) <= 1e-3)
                    continue;
                for (size_t b = a + 1; b < end; b++) {
                    if (b == i || Length(points[b].xyz - p) <= 1e-3)
                        continue;
                    Vec3 edge = points[b].xyz - points[a].xyz;
                    double squared = Dot(edge, edge);
                    if (!(squared > 0))
                        continue;
                    double along = Dot(p - points[a].xyz, edge) / squared;
                    if (along <= 0 || along >= 1)
                        continue;
                    Vec3 nearest = points[a].xyz + edge * along;
                    double off = Length(nearest - p);
                    if (off > 1e-3 && off <= MovedVertexTolerance) {
                        places[i].push_back(nearest);
                        any = true;
                    }
                }
            }
        }
        begin = end;
    }
    if (!any)
        return;
    std::vector<Point> rest;
    for (size_t i = 0; i < points.size(); i++) {
        if (places[i].empty())
            rest.push_back(points[i]);
    }
    TextureAxes fit;
    if (!FitTexels(plane, rest, w, h, fit))
        return;
    std::vector<Point> placed = points;
    bool moved = false;
    for (size_t i = 0; i < points.size(); i++) {
        double best = PointResidual(fit, w, h, points[i].xyz, points[i]);
        for (const Vec3& place : places[i]) {
            double residual = PointResidual(fit, w, h, place, points[i]);
            if (residual < best) {
                best = residual;
                placed[i].xyz = place;
                moved = true;
            }
        }
    }
    TextureAxes all;
    if (moved && FitTexels(plane, placed, w, h, all) && MaxResidual(all, w, h, placed) < base)
        points.swap(placed);
}

// Leaves out, one at a time, the vertices the compiler moved after computing their texture
// coordinates: a vertex whose absence lets the others fit ten times better. Sizes are the
// texture's, or NominalSize when unknown.
void DropMovedVertices(const Plane& plane, std::vector<Point>& points, double w, double h) {
    for (int round = 0; round < MaxMovedVertices && points.size() > 4 && points.size() <= MaxLeaveOneOut; round++) {
        TextureAxes current;
        if (!FitTexels(plane, points, w, h, current))
            return;
        double base = MaxResidual(current, w, h, points);
        if (base < ClassicSlack)
            return;
        double bestResidual = base;
        size_t best = points.size();
        std::vector<Point> rest;
        for (size_t i = 0; i < points.size(); i++) {
            rest.assign(points.begin(), points.begin() + long(i));
            rest.insert(rest.end(), points.begin() + long(i) + 1, points.end());
            TextureAxes fit;
            if (!FitTexels(plane, rest, w, h, fit))
                continue;
            double residual = MaxResidual(fit, w, h, rest);
            if (residual < bestResidual) {
                bestResidual = residual;
                best = i;
            }
        }
        if (best == points.size() || bestResidual * 10 > base)
            return;
        points.erase(points.begin() + long(best));
    }
}

} // namespace

namespace {

// Triangles of draw surfaces paired with faces: the samples they give, surface after surface,
// and how many of the planar surfaces' triangles found no face.
struct SurfacePairing {
    std::vector<Sample> samples;
    size_t unpaired = 0;
    size_t mostCandidates = 0;
};

// What PairSurface works in, kept from one surface to the next.
struct PairScratch {
    std::vector<int> parent;                            // by triangle
    std::vector<int> vertexTriangle;                    // by vertex
    std::vector<std::pair<int, size_t>> candidates;     // (triangle, face)
    std::vector<std::pair<int, size_t>> groupVotes;     // (group, face)
    std::vector<bool> strictCandidate;
    std::vector<uint32_t> merged;
    std::vector<uint32_t> exclusive;                    // faces some triangle goes to alone
    std::vector<ptrdiff_t> candidateVotes;              // by candidate, of triangles with several
    std::vector<int> paired;                            // by triangle
};

// Pairs the triangles of surface si (see RecoverModelTextures); reads the faces and cells only.
// textureOn tells, by texture number, whether some face of the model has it.
void PairSurface(const BspFile& bsp, int32_t si, const Vec3& origin, const TextureNumbers& numbers,
                 const std::vector<char>& textureOn, const std::vector<const SideFace*>& faces, const std::vector<CellEntry>& cells,
                 const std::unordered_map<int, std::vector<size_t>>& largeFaces, PairScratch& scratch,
                 SurfacePairing& out) {
    const BspSurface& surface = bsp.surfaces[size_t(si)];
    if (surface.type != BspSurfacePlanar && surface.type != BspSurfaceTriangles)
        return;
    // The reader checks patches only; these ranges are checked here.
    if (surface.shader < 0 || size_t(surface.shader) >= bsp.shaders.size() || surface.firstVertex < 0 ||
        surface.vertexCount < 0 || int64_t(surface.firstVertex) + surface.vertexCount > int64_t(bsp.vertices.size()) ||
        surface.firstIndex < 0 || surface.indexCount < 0 ||
        int64_t(surface.firstIndex) + surface.indexCount > int64_t(bsp.indexes.size()))
        return;
    const int texture = numbers.ofShader[size_t(surface.shader)];
    if (!textureOn[size_t(texture)])
        return;
    const size_t firstSample = out.samples.size();
    int triangles = surface.indexCount / 3;
    const int32_t* index = bsp.indexes.data() + surface.firstIndex;
    const BspVertex* vertex = bsp.vertices.data() + surface.firstVertex;
    std::vector<int>& parent = scratch.parent;
    std::vector<int>& vertexTriangle = scratch.vertexTriangle;
    std::vector<std::pair<int, size_t>>& candidates = scratch.candidates;
    std::vector<std::pair<int, size_t>>& groupVotes = scratch.groupVotes;
    std::vector<bool>& strictCandidate = scratch.strictCandidate;
    std::vector<uint32_t>& merged = scratch.merged;
    parent.resize(size_t(triangles));
    vertexTriangle.assign(size_t(surface.vertexCount), -1);
    candidates.clear();
    groupVotes.clear();
    for (int tri = 0; tri < triangles; tri++) {
        parent[size_t(tri)] = tri;
        Vec3 corner[3];
        Vec3 vertexNormal;
        bool valid = true;
        for (int c = 0; c < 3; c++) {
            int32_t i = index[tri * 3 + c];
            if (i < 0 || i >= surface.vertexCount) {
                valid = false;
                break;
            }
            const BspVertex& v = vertex[i];
            corner[c] = Vec3(v.xyz[0], v.xyz[1], v.xyz[2]) + origin;
            vertexNormal = vertexNormal + Vec3(v.normal[0], v.normal[1], v.normal[2]);
            valid = valid && Finite(corner[c]) && Finite(vertexNormal) && std::isfinite(v.st[0]) &&
                    std::isfinite(v.st[1]);
        }
        if (!valid)
            continue;
        for (int c = 0; c < 3; c++) {
            int32_t i = index[tri * 3 + c];
            if (vertexTriangle[size_t(i)] < 0)
                vertexTriangle[size_t(i)] = tri;
            else
                parent[size_t(Root(parent, tri))] = Root(parent, vertexTriangle[size_t(i)]);
        }
        // The stored vertex normals give the facing; without them the corners do, either way.
        Vec3 normal = Normalised(vertexNormal);
        bool eitherWay = Length(vertexNormal) < 1.5;
        if (eitherWay)
            normal = Normalised(Cross(corner[1] - corner[0], corner[2] - corner[0]));
        if (Length(normal) == 0)
            continue;
        Vec3 centre = (corner[0] + corner[1] + corner[2]) * (1.0 / 3);
        size_t firstCandidate = candidates.size();
        bool strict = false;
        strictCandidate.clear();
        // At most MaxCandidates faces are kept for one triangle: beyond a few overlapping
        // faces, more only cost time and memory (a surface of many copies of one triangle over
        // many coincident brushes).
        bool full = false;
        auto consider = [&](size_t f) {
            const SideFace& face = *faces[f];
            if (face.texture != texture)
                return;
            double d = Length(normal - face.plane.normal);
            if (eitherWay)
                d = std::min(d, Length(normal + face.plane.normal));
            if (d > NormalTolerance)
                return;
            int on = 2;
            for (const Vec3& p : corner) {
                on = std::min(on, OnFace(face, p));
                if (on == 0)
                    return;
            }
            candidates.emplace_back(tri, f);
            strictCandidate.push_back(on == 2);
            strict = strict || on == 2;
            full = candidates.size() - firstCandidate >= MaxCandidates;
        };
        // The faces of the centre's cell filed under a facing this triangle can pair with, in
        // face order; then the texture's large faces.
        auto findFaces = [&]() {
            uint64_t key = CellKey(texture, Cell(centre.x), Cell(centre.y), Cell(centre.z));
            unsigned facings = (1u << FacingCount) - 1;
            if (Finite(normal) && Length(normal) > 0.99 && Length(normal) < 1.01) {
                int k = 0;
                for (int j = 1; j < 3; j++) {
                    if (std::fabs(normal[j]) > std::fabs(normal[k]))
                        k = j;
                }
                facings = (eitherWay ? 3u : 1u << (normal[k] < 0 ? 1 : 0)) << (2 * k);
            }
            const CellEntry *run, *runEnd;
            if ((facings & (facings - 1)) == 0) {
                int facing = 0;
                while (!(facings & (1u << facing)))
                    facing++;
                FindCell(cells, key, uint32_t(facing), run, runEnd);
                for (; run != runEnd && !full; ++run)
                    consider(run->Face());
            } else {
                // A face may be filed under several of these facings: each is considered once.
                merged.clear();
                for (int facing = 0; facing < FacingCount; facing++) {
                    if (facings & (1u << facing)) {
                        FindCell(cells, key, uint32_t(facing), run, runEnd);
                        for (; run != runEnd; ++run)
                            merged.push_back(run->Face());
                    }
                }
                std::sort(merged.begin(), merged.end());
                merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
                for (size_t i = 0; i < merged.size() && !full; i++)
                    consider(merged[i]);
            }
            if (!largeFaces.empty() && !full) {
                auto large = largeFaces.find(texture);
                if (large != largeFaces.end()) {
                    for (size_t i = 0; i < large->second.size() && !full; i++)
                        consider(large->second[i]);
                }
            }
        };
        findFaces();
        // Stored normals smoothed across edges (a shader's shade angle) lean away from the face
        // they lie on: a triangle they pair with none is tried once more by its corners' plane,
        // facing the way the stored normals lean.
        if (candidates.size() == firstCandidate && !eitherWay) {
            Vec3 flat = Normalised(Cross(corner[1] - corner[0], corner[2] - corner[0]));
            if (Dot(flat, vertexNormal) < 0)
                flat = flat * -1;
            if (Length(flat) > 0 && Length(flat - normal) > NormalTolerance) {
                normal = flat;
                findFaces();
            }
        }
        out.mostCandidates = std::max(out.mostCandidates, candidates.size() - firstCandidate);
        // Faces within the strict tolerance, where there are any.
        if (strict) {
            size_t kept = firstCandidate;
            for (size_t i = firstCandidate; i < candidates.size(); i++) {
                if (strictCandidate[i - firstCandidate])
                    candidates[kept++] = candidates[i];
            }
            candidates.resize(kept);
        }
    }
    // Of overlapping faces, the one holding most triangles of the welded group wins (counted
    // only where some triangle lies on several).
    bool several = false;
    for (size_t i = 1; i < candidates.size() && !several; i++)
        several = candidates[i].first == candidates[i - 1].first;
    if (several) {
        for (const auto& c : candidates)
            groupVotes.emplace_back(Root(parent, c.first), c.second);
        std::sort(groupVotes.begin(), groupVotes.end());
    }
    auto votes = [&](int group, size_t face) {
        auto range = std::equal_range(groupVotes.begin(), groupVotes.end(), std::make_pair(group, face));
        return range.second - range.first;
    };
    // The votes of each candidate of a triangle that has several, and the most it has; the
    // faces some triangle goes to alone (it lies on no other, or no other of its candidates has
    // as many votes).
    std::vector<ptrdiff_t>& candidateVotes = scratch.candidateVotes;
    candidateVotes.resize(candidates.size());
    std::vector<uint32_t>& exclusive = scratch.exclusive;
    exclusive.clear();
    auto runEnd = [&](size_t i) {
        size_t j = i + 1;
        while (j < candidates.size() && candidates[j].first == candidates[i].first)
            j++;
        return j;
    };
    for (size_t i = 0, j = 0; i < candidates.size(); i = j) {
        j = runEnd(i);
        if (j == i + 1) {
            exclusive.push_back(uint32_t(candidates[i].second));
            continue;
        }
        int group = Root(parent, candidates[i].first);
        ptrdiff_t most = 0;
        for (size_t k = i; k < j; k++) {
            candidateVotes[k] = votes(group, candidates[k].second);
            most = std::max(most, candidateVotes[k]);
        }
        size_t holding = 0, face = 0;
        for (size_t k = i; k < j; k++) {
            if (candidateVotes[k] == most) {
                holding++;
                face = candidates[k].second;
            }
        }
        if (holding == 1)
            exclusive.push_back(uint32_t(face));
    }
    std::sort(exclusive.begin(), exclusive.end());
    exclusive.erase(std::unique(exclusive.begin(), exclusive.end()), exclusive.end());
    std::vector<int>& paired = scratch.paired;
    paired.assign(size_t(triangles), 0);
    for (size_t i = 0, j = 0; i < candidates.size(); i = j) {
        j = runEnd(i);
        int tri = candidates[i].first;
        size_t best = candidates[i].second;
        if (j > i + 1) {
            ptrdiff_t most = 0;
            for (size_t k = i; k < j; k++)
                most = std::max(most, candidateVotes[k]);
            // Of faces holding as many, the first that no triangle of this surface goes to
            // alone: two coplanar faces whose triangles a compiler joined into one surface, one
            // lying within the other, each get their own (the inner one's group lies on both).
            best = candidates.size();
            for (size_t k = i; k < j; k++) {
                size_t f = candidates[k].second;
                if (candidateVotes[k] != most)
                    continue;
                if (best == candidates.size())
                    best = f;
                if (!std::binary_search(exclusive.begin(), exclusive.end(), uint32_t(f))) {
                    best = f;
                    break;
                }
            }
        }
        paired[size_t(tri)] = 1;
        for (int c = 0; c < 3; c++)
            out.samples.push_back({uint32_t(best), si, index[tri * 3 + c] | (j - i == 1 ? AloneFlag : 0)});
    }
    if (surface.type == BspSurfacePlanar) {
        for (int tri = 0; tri < triangles; tri++)
            out.unpaired += paired[size_t(tri)] ? 0 : 1;
    }
    // A vertex shared by triangles paired with one face counts once; no other surface's
    // samples can equal these, so this is what the sort of all samples would drop.
    auto first = out.samples.begin() + std::ptrdiff_t(firstSample);
    std::sort(first, out.samples.end());
    auto kept = first;
    for (auto it = first; it != out.samples.end(); ++it) {
        if (it != first && *it == kept[-1])
            kept[-1].vertex |= it->vertex & AloneFlag;
        else
            *kept++ = *it;
    }
    out.samples.erase(kept, out.samples.end());
}

// The faces of one brush's sides, numbered from 0 in side order, and what they are filed under.
// The cells one face touches: [lo, lo + span] on each axis, under each of its facings.
struct FaceCells {
    // The first cell's low 16 bits, all a cell key takes, and the last minus the first (below
    // MaxCellsPerFace where filed).
    uint16_t lo[3], span[3];
    uint8_t facings = 0;
};

struct BrushFaceList {
    std::vector<SideFace> faces;
    std::vector<FaceEdge> edges;    // the faces' edges, face after face
    std::vector<FaceCells> cells;   // by face; no facing for a face filed nowhere
    std::vector<uint32_t> large;    // faces wider than MaxCellsPerFace cells, for their texture's list
    size_t entries = 0;             // the (key, facing) pairs of all its faces' cells
};

// The faces of brush b's sides, with their edges, numbered textures and cells. Only sides whose
// texture some triangle of the model has (drawn, by texture number) get one: no triangle can
// pair with the others, so they are left out, numbering the rest as before in side order.
void BuildFaces(const MapBrush& brush, size_t b, const TextureNumbers& numbers, const std::vector<char>& drawn,
                BrushFaceList& out) {
    // Each side's texture number, -1 where it is drawn by no triangle (a name no shader gives
    // is the texture of none).
    std::vector<int> textures(brush.sides.size(), -1);
    bool anyDrawn = false;
    for (size_t s = 0; s < brush.sides.size(); s++) {
        auto known = numbers.ofName.find(brush.sides[s].texture);
        if (known != numbers.ofName.end() && drawn[size_t(known->second)]) {
            textures[s] = known->second;
            anyDrawn = true;
        }
    }
    if (!anyDrawn)
        return;
    std::vector<Plane> planes;
    planes.reserve(brush.sides.size());
    for (const MapSide& side : brush.sides)
        planes.push_back(side.plane);
    std::vector<Winding> windings = BrushFaces(planes, std::vector<bool>(planes.size(), true));
    size_t edgeCount = 0, faceCount = 0;
    for (size_t s = 0; s < planes.size(); s++) {
        if (windings[s].size() >= 3 && textures[s] >= 0) {
            edgeCount += windings[s].size();
            faceCount++;
        }
    }
    out.edges.reserve(edgeCount);
    out.faces.reserve(faceCount);
    out.cells.reserve(faceCount);
    std::vector<size_t> edgeFirst;
    for (size_t s = 0; s < planes.size(); s++) {
        const Winding& w = windings[s];
        if (w.size() < 3 || textures[s] < 0)
            continue;
        SideFace face;
        face.brush = uint32_t(b);
        face.side = uint32_t(s);
        face.plane = planes[s];
        face.texture = textures[s];
        Vec3 centre, low = w[0], high = w[0];
        for (const Vec3& p : w) {
            centre = centre + p;
            for (int k = 0; k < 3; k++) {
                low[k] = std::min(low[k], p[k]);
                high[k] = std::max(high[k], p[k]);
            }
        }
        centre = centre * (1.0 / double(w.size()));
        // Where its edges start, until the list of all is complete.
        face.edgeCount = uint32_t(w.size());
        edgeFirst.push_back(out.edges.size());
        for (size_t i = 0; i < w.size(); i++) {
            Vec3 edge = Normalised(Cross(w[(i + 1) % w.size()] - w[i], face.plane.normal));
            if (Dot(edge, centre - w[i]) > 0)
                edge = edge * -1;
            out.edges.push_back({edge, Dot(edge, w[i])});
        }
        uint32_t f = uint32_t(out.faces.size());
        FaceCells fc;
        // The cells the bounds (widened by the tolerance) touch.
        int64_t cellCount = 1, lo[3], hi[3];
        for (int k = 0; k < 3; k++) {
            lo[k] = Cell(low[k] - FaceTolerance);
            hi[k] = Cell(high[k] + FaceTolerance);
            cellCount *= std::min<int64_t>(hi[k] - lo[k] + 1, MaxCellsPerFace + 1);
        }
        if (cellCount > MaxCellsPerFace) {
            out.large.push_back(f);
        } else {
            for (int k = 0; k < 3; k++) {
                fc.lo[k] = uint16_t(lo[k] & 0xFFFF);
                fc.span[k] = uint16_t(hi[k] - lo[k]);
            }
            fc.facings = uint8_t(FaceFacings(face.plane.normal));
            int facingCount = 0;
            for (unsigned bits = fc.facings; bits; bits &= bits - 1)
                facingCount++;
            out.entries += size_t(cellCount) * size_t(facingCount);
        }
        out.cells.push_back(fc);
        out.faces.push_back(face);
    }
    for (size_t i = 0; i < out.faces.size(); i++)
        out.faces[i].edges = out.edges.data() + edgeFirst[i];
}

// Where the faces of all brushes would be filed under more than MaxCellEntries cells, the widest
// go on their texture's list of large faces instead, widest first (then in face order), until
// the rest fit.
void FileWidestFacesAsLarge(std::vector<BrushFaceList>& built) {
    size_t total = 0;
    for (const BrushFaceList& list : built)
        total += list.entries;
    if (total <= MaxCellEntries)
        return;
    struct Filed {
        size_t entries;
        uint32_t brush, face;
    };
    std::vector<Filed> filed;
    for (size_t b = 0; b < built.size(); b++) {
        const BrushFaceList& list = built[b];
        for (size_t f = 0; f < list.cells.size(); f++) {
            const FaceCells& fc = list.cells[f];
            if (fc.facings == 0)
                continue;
            size_t facings = 0;
            for (unsigned bits = fc.facings; bits; bits &= bits - 1)
                facings++;
            filed.push_back({(size_t(fc.span[0]) + 1) * (size_t(fc.span[1]) + 1) * (size_t(fc.span[2]) + 1) * facings,
                             uint32_t(b), uint32_t(f)});
        }
    }
    std::sort(filed.begin(), filed.end(), [](const Filed& a, const Filed& b) {
        return a.entries != b.entries ? a.entries > b.entries : a.brush != b.brush ? a.brush < b.brush : a.face < b.face;
    });
    for (size_t i = 0; i < filed.size() && total > MaxCellEntries; i++) {
        BrushFaceList& list = built[filed[i].brush];
        list.cells[filed[i].face].facings = 0;
        list.large.push_back(filed[i].face);
        list.entries -= filed[i].entries;
        total -= filed[i].entries;
    }
    for (BrushFaceList& list : built)
        std::sort(list.large.begin(), list.large.end());
}

// Step 1's result: the model's brush faces, numbered in brush order, and where the pairing
// finds them.
struct FiledFaces {
    std::vector<BrushFaceList> built;                           // by brush; the others point into these
    std::vector<const SideFace*> faces;                         // by face number
    std::vector<CellEntry> cells;                               // sorted: a cell's faces are one run
    std::unordered_map<int, std::vector<size_t>> largeFaces;    // by texture, in face order
    std::vector<char> textureOn;                                // by texture: some face has it
};

// Step 1: the faces of every brush's drawn sides, built side by side, then numbered in brush
// order and filed under the cells they touch (copied into place side by side, then sorted).
// Refuses a model whose triangles would be tested against too many large faces.
void FileFaces(const BspFile& bsp, const TextureNumbers& numbers, int32_t model, const std::vector<MapBrush>& brushes,
               bool serial, TextureRecoveryCount& count, FiledFaces& out) {
    const BspModel& m = bsp.models[size_t(model)];
    // The textures the model's triangles have (a surface PairSurface turns away may count too).
    std::vector<char> drawn(numbers.ofName.size(), 0);
    for (int32_t si = m.firstSurface; si < m.firstSurface + m.surfaceCount; si++) {
        const BspSurface& surface = bsp.surfaces[size_t(si)];
        if ((surface.type == BspSurfacePlanar || surface.type == BspSurfaceTriangles) && surface.shader >= 0 &&
            size_t(surface.shader) < bsp.shaders.size())
            drawn[size_t(numbers.ofShader[size_t(surface.shader)])] = 1;
    }
    std::vector<BrushFaceList>& built = out.built;
    built.resize(brushes.size());
    ModelFor(serial, built.size(), [&](size_t b) { BuildFaces(brushes[b], b, numbers, drawn, built[b]); }, 4);
    FileWidestFacesAsLarge(built);
    std::vector<size_t> firstFace(built.size() + 1, 0), firstEntry(built.size() + 1, 0);
    for (size_t b = 0; b < built.size(); b++) {
        firstFace[b + 1] = firstFace[b] + built[b].faces.size();
        firstEntry[b + 1] = firstEntry[b] + built[b].entries;
    }
    if (firstFace.back() >= MaxFaces)
        throw ConvertError("model " + std::to_string(model) + " has more brush faces than texture recovery can handle");
    std::vector<const SideFace*>& faces = out.faces;
    std::vector<CellEntry>& cells = out.cells;
    faces.resize(firstFace.back());
    cells.resize(firstEntry.back());
    count.cellEntries = std::max(count.cellEntries, cells.size());
    ModelFor(serial, built.size(), [&](size_t b) {
        const BrushFaceList& list = built[b];
        CellEntry* to = cells.data() + firstEntry[b];
        for (size_t i = 0; i < list.faces.size(); i++) {
            uint32_t f = uint32_t(firstFace[b] + i);
            faces[f] = &list.faces[i];
            const FaceCells& fc = list.cells[i];
            if (fc.facings == 0)
                continue;
            for (int64_t x = fc.lo[0]; x <= fc.lo[0] + fc.span[0]; x++)
                for (int64_t y = fc.lo[1]; y <= fc.lo[1] + fc.span[1]; y++)
                    for (int64_t z = fc.lo[2]; z <= fc.lo[2] + fc.span[2]; z++) {
                        uint64_t key = CellKey(list.faces[i].texture, x, y, z);
                        for (uint32_t facing = 0; facing < FacingCount; facing++) {
                            if (fc.facings & (1u << facing))
                                *to++ = CellEntry(key, facing, f);
                        }
                    }
        }
    }, 16);
    size_t largeCount = 0;
    for (size_t b = 0; b < built.size(); b++) {
        for (uint32_t f : built[b].large)
            out.largeFaces[faces[firstFace[b] + f]->texture].push_back(firstFace[b] + f);
        largeCount += built[b].large.size();
    }
    count.largeFaces = std::max(count.largeFaces, largeCount);
    out.textureOn.assign(numbers.ofName.size(), 0);
    for (const SideFace* face : faces) {
        if (face->texture >= 0)
            out.textureOn[size_t(face->texture)] = 1;
    }
    if (!out.largeFaces.empty()) {
        double tests = 0;
        for (int32_t si = m.firstSurface; si < m.firstSurface + m.surfaceCount; si++) {
            const BspSurface& surface = bsp.surfaces[size_t(si)];
            if ((surface.type != BspSurfacePlanar && surface.type != BspSurfaceTriangles) || surface.shader < 0 ||
                size_t(surface.shader) >= bsp.shaders.size() || surface.indexCount < 0)
                continue;
            auto large = out.largeFaces.find(numbers.ofShader[size_t(surface.shader)]);
            if (large != out.largeFaces.end())
                tests += double(surface.indexCount / 3) * double(large->second.size());
        }
        if (tests > MaxLargeFaceTests)
            throw ConvertError("model " + std::to_string(model) + " has drawn triangles over too many wide brush faces for "
                               "texture recovery to pair in reasonable time (" + std::to_string(int64_t(tests)) +
                               " tests)");
    }
    ParallelSort(cells);
}

// Step 2: each surface's triangles paired with the faces, in runs of a few surfaces, each run
// with its own scratch space and samples, surface after surface (the samples are placed in
// order afterwards, so the order they come in does not matter).
std::vector<SurfacePairing> PairTriangles(const BspFile& bsp, const BspModel& m, const Vec3& origin,
                                          const TextureNumbers& numbers, const FiledFaces& filed, bool serial) {
    constexpr size_t SurfaceRun = 8;
    const size_t surfaceCount = size_t(std::max(m.surfaceCount, 0));
    std::vector<SurfacePairing> pairings((surfaceCount + SurfaceRun - 1) / SurfaceRun);
    ModelFor(serial, pairings.size(), [&](size_t run) {
        PairScratch scratch;
        for (size_t i = run * SurfaceRun; i < std::min(surfaceCount, (run + 1) * SurfaceRun); i++)
            PairSurface(bsp, m.firstSurface + int32_t(i), origin, numbers, filed.textureOn, filed.faces, filed.cells,
                        filed.largeFaces, scratch, pairings[run]);
        pairings[run].samples.shrink_to_fit();
    }, 1);
    return pairings;
}

// The samples of each side, one range of the placed samples per side (its face's), and what
// its fit gives.
struct Group {
    uint32_t begin, end, face;
    int width = 0, height = 0;
    bool known = false;
    bool fitted = false;            // axes were fitted and set on the side
    bool classic = false;           // a classic alignment was found (then in chosen)
    const std::string* shader = nullptr;
    ClassicAlignment chosen;
    // Kept for a retry when the size is known and no classic fit was found (a few sides).
    std::unique_ptr<std::vector<Point>> points;
    Group(uint32_t b, uint32_t e, uint32_t f) : begin(b), end(e), face(f) {}
};

// A sample's face is its group's.
struct PlacedSample {
    int32_t surface, vertex;
};

// Step 3: all samples in (face, surface, vertex) order, placed rather than sorted: each
// surface's are in that order with no two equal, and the surfaces come in ascending order, so
// placing them face by face, surface after surface, gives it. The pairings are freed as they
// are taken. Samples are counted in 32 bits: there are three per index of a lump of at most 2 GB.
void GroupSamples(std::vector<SurfacePairing>& pairings, size_t faceCount, TextureRecoveryCount& count,
                  std::vector<Group>& groups, std::vector<PlacedSample>& samples) {
    std::vector<uint32_t> next(faceCount + 1, 0);
    for (const SurfacePairing& p : pairings) {
        count.unpairedTriangles += p.unpaired;
        count.mostCandidates = std::max(count.mostCandidates, p.mostCandidates);
        for (const Sample& sample : p.samples)
            next[sample.face + 1]++;
    }
    size_t groupCount = 0;
    for (size_t f = 0; f < faceCount; f++) {
        groupCount += next[f + 1] > 0 ? 1 : 0;
        next[f + 1] += next[f];
    }
    groups.reserve(groupCount);
    for (size_t f = 0; f < faceCount; f++) {
        if (next[f + 1] > next[f])
            groups.emplace_back(next[f], next[f + 1], uint32_t(f));
    }
    samples.resize(next.back());
    for (SurfacePairing& p : pairings) {
        for (const Sample& sample : p.samples)
            samples[next[sample.face]++] = {sample.surface, sample.vertex};
        std::vector<Sample>().swap(p.samples);
    }
    std::vector<SurfacePairing>().swap(pairings);
}

// Step 4: each side's shader (its first sample's) and texture size, looked up here once per
// shader (not from the threads the sides are fitted on).
void LookUpSizes(const BspFile& bsp, const TextureSizeLookup& sizes, const std::vector<PlacedSample>& samples,
                 std::vector<Group>& groups) {
    std::unordered_map<std::string, std::pair<bool, std::pair<int, int>>> sizeOf;
    for (Group& group : groups) {
        const BspSurface& first = bsp.surfaces[size_t(samples[group.begin].surface)];
        const std::string& shader = bsp.shaders[size_t(first.shader)].name;
        auto it = sizeOf.find(shader);
        if (it == sizeOf.end()) {
            int width = 0, height = 0;
            bool known = sizes && sizes(shader, width, height) && width > 0 && height > 0;
            it = sizeOf.emplace(shader, std::make_pair(known, std::make_pair(width, height))).first;
        }
        group.shader = &shader;
        group.known = it->second.first;
        group.width = it->second.second.first;
        group.height = it->second.second.second;
    }
}

// The alignment of the first drawing of a face drawn more than once, each time with its own
// alignment (two brushes' coplanar faces, drawn by two surfaces or by one holding both), whose
// vertices fit on their own; points becomes that drawing's. A drawing is one surface's vertices
// or, in the order they are drawn, those whose place is taken for the first (second, ...) time.
// False, with nothing changed, where no drawing fits.
bool FitFirstDrawing(const Plane& plane, double w, double h, bool known, std::vector<Point>& points, TextureAxes& axes) {
    std::vector<std::vector<Point>> drawings;
    for (size_t begin = 0, end = 0; begin < points.size(); begin = end) {
        while (end < points.size() && points[end].surface == points[begin].surface)
            end++;
        if (end - begin < points.size())
            drawings.emplace_back(points.begin() + long(begin), points.begin() + long(end));
    }
    std::vector<size_t> copy(points.size(), 0);
    size_t copies = 1;
    for (size_t i = 0; i < points.size() && points.size() <= MaxRedrawnVertices; i++) {
        for (size_t j = 0; j < i; j++) {
            if (Length(points[i].xyz - points[j].xyz) < DrawnAgainDistance)
                copy[i] = std::max(copy[i], copy[j] + 1);
        }
        copies = std::max(copies, copy[i] + 1);
    }
    for (size_t c = 0; c < copies && copies > 1; c++) {
        drawings.emplace_back();
        for (size_t i = 0; i < points.size(); i++) {
            if (copy[i] == c)
                drawings.back().push_back(points[i]);
        }
    }
    for (std::vector<Point>& drawing : drawings) {
        TextureAxes own;
        if (drawing.size() >= 3 && FitTexels(plane, drawing, w, h, own) &&
            MaxResidual(own, w, h, drawing) * (known ? 1 : NominalSize) <= SharedTriangleResidual) {
            axes = own;
            points.swap(drawing);
            return true;
        }
    }
    return false;
}

// Step 5: each side fitted on its own (each writes only its own side) from its vertices' world
// positions, where the side is written: an editor draws the texture from there, so it shows
// what the game shows. (A newer compiler computes a brush entity's coordinates there too; an
// older one computed them around the origin, and then the shifts differ from the source's by
// the origin.)
void FitSides(const BspFile& bsp, const Vec3& origin, const std::vector<const SideFace*>& faces,
              const std::vector<PlacedSample>& samples, bool serial, std::vector<MapBrush>& brushes,
              std::vector<Group>& groups, std::vector<std::vector<std::vector<SideVertex>>>* sideVertices) {
    ModelFor(serial, groups.size(), [&](size_t g) {
        Group& group = groups[g];
        const SideFace& face = *faces[group.face];
        // The vertices of the side's samples; with alone, only those some triangle on this face
        // alone uses.
        auto gather = [&](std::vector<Point>& out, bool alone) {
            out.reserve(group.end - group.begin);
            for (size_t i = group.begin; i < group.end; i++) {
                const PlacedSample& sample = samples[i];
                if (alone && !(sample.vertex & AloneFlag))
                    continue;
                const BspVertex& v = bsp.vertices[size_t(bsp.surfaces[size_t(sample.surface)].firstVertex +
                                                         (sample.vertex & ~AloneFlag))];
                out.push_back({Vec3(v.xyz[0], v.xyz[1], v.xyz[2]) + origin, v.st[0], v.st[1], sample.surface});
            }
        };
        std::vector<Point> points;
        gather(points, false);
        size_t aloneCount = 0;
        for (size_t i = group.begin; i < group.end; i++)
            aloneCount += samples[i].vertex & AloneFlag ? 1 : 0;
        MapSide& side = brushes[face.brush].sides[face.side];
        if (sideVertices) {
            for (const Point& p : points)
                (*sideVertices)[face.brush][face.side].push_back({p.xyz, p.s, p.t, p.surface});
        }
        bool known = group.known;
        double w = known ? group.width : 1, h = known ? group.height : 1;
        double residualW = known ? w : NominalSize, residualH = known ? h : NominalSize;
        PlaceEdgeVertices(face.plane, points, residualW, residualH);
        DropMovedVertices(face.plane, points, residualW, residualH);
        TextureAxes axes;
        bool fit = FitTexels(face.plane, points, w, h, axes);
        // Where the vertices of triangles this face shares with an overlapping one (which a
        // compiler may have drawn for either, with its own alignment) spoil the fit, the side
        // is fitted from those of the triangles on it alone, where they fix it.
        if (aloneCount >= 3 && aloneCount < group.end - group.begin &&
            (!fit || MaxResidual(axes, w, h, points) * (known ? 1 : NominalSize) > SharedTriangleResidual)) {
            std::vector<Point> alone;
            gather(alone, true);
            PlaceEdgeVertices(face.plane, alone, residualW, residualH);
            DropMovedVertices(face.plane, alone, residualW, residualH);
            TextureAxes own;
            if (FitTexels(face.plane, alone, w, h, own) &&
                MaxResidual(own, w, h, alone) * (known ? 1 : NominalSize) <= SharedTriangleResidual) {
                axes = own;
                points.swap(alone);
                fit = true;
            }
        }
        // Where this one face is drawn more than once, each with its own alignment, one fitted
        // across all its vertices gives none of them.
        if (!fit || MaxResidual(axes, w, h, points) * (known ? 1 : NominalSize) > RedrawnResidual)
            fit = FitFirstDrawing(face.plane, w, h, known, points, axes) || fit;
        if (!fit)
            return;
        MakeInvertible(face.plane, points, known ? InvertibleSlack : InvertibleSlack / NominalSize, axes);
        if (known) {
            group.classic = ClassicFit(face.plane.normal, points, w, h, false, axes, group.chosen);
            if (!group.classic)
                group.points.reset(new std::vector<Point>(std::move(points)));
        }
        group.fitted = true;
        side.aligned = true;
        side.axes = axes;
        side.textureWidth = w;
        side.textureHeight = h;
    }, 4);
}

// Step 6: the account of the sides, and a second try for those whose vertices no classic
// alignment fits closely (a vertex moved, a sliver of a face): the alignments other sides with
// its texture have are tried first, then its own fit's within what a moved vertex costs. Each
// retry changes only its own side.
void RetryClassicFits(const std::vector<const SideFace*>& faces, bool serial, std::vector<MapBrush>& brushes,
                      std::vector<Group>& groups, TextureRecoveryCount& count) {
    // Classic alignments found, by shader, and the sides left without one, in side order.
    std::unordered_map<std::string, std::vector<uint32_t>> fitted;     // groups, by shader
    struct Retry {
        MapSide* side;
        std::string shader;
        std::vector<Point> points;
        double width, height;
    };
    std::vector<Retry> retries;
    for (size_t g = 0; g < groups.size(); g++) {
        Group& group = groups[g];
        count.drawnSides++;
        brushes[faces[group.face]->brush].sides[faces[group.face]->side].drawn = true;
        if (!group.fitted)
            continue;
        const SideFace& face = *faces[group.face];
        const std::string& shader = *group.shader;
        if (group.known) {
            if (group.classic)
                fitted[shader].push_back(uint32_t(g));
            else
                retries.push_back({&brushes[face.brush].sides[face.side], shader, std::move(*group.points),
                                   double(group.width), double(group.height)});
        }
        count.alignedSides++;
        if (!group.known) {
            count.unknownSizeSides++;
            if (std::find(count.unknownSizeShaders.begin(), count.unknownSizeShaders.end(), shader) ==
                count.unknownSizeShaders.end())
                count.unknownSizeShaders.push_back(shader);
        }
    }
    ModelFor(serial, retries.size(), [&](size_t r) {
        Retry& retry = retries[r];
        ClassicAlignment chosen;
        auto it = fitted.find(retry.shader);
        if (it == fitted.end()) {
            ClassicFit(retry.side->plane.normal, retry.points, retry.width, retry.height, true, retry.side->axes, chosen);
            return;
        }
        // The most common rotation and scales first, each once.
        std::vector<std::pair<size_t, ClassicAlignment>> distinct;
        for (uint32_t g : it->second) {
            const ClassicAlignment& a = groups[g].chosen;
            bool seen = false;
            for (auto& d : distinct) {
                if (d.second.rotation == a.rotation && d.second.scaleS == a.scaleS && d.second.scaleT == a.scaleT) {
                    d.first++;
                    seen = true;
                    break;
                }
            }
            if (!seen && distinct.size() < MaxBorrowed)
                distinct.emplace_back(1, a);
        }
        std::stable_sort(distinct.begin(), distinct.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<ClassicAlignment> others;
        for (const auto& d : distinct)
            others.push_back(d.second);
        if (!BorrowedClassicFit(retry.side->plane.normal, retry.points, retry.width, retry.height, others,
                                retry.side->axes))
            ClassicFit(retry.side->plane.normal, retry.points, retry.width, retry.height, true, retry.side->axes, chosen);
    }, 1);
}

} // namespace

void RecoverModelTextures(const BspFile& bsp, const TextureNumbers& numbers, int32_t model, const Vec3& origin,
                          std::vector<MapBrush>& brushes, const TextureSizeLookup& sizes, TextureRecoveryCount& count,
                          std::vector<std::vector<std::vector<SideVertex>>>* sideVertices) {
    if (sideVertices) {
        sideVertices->assign(brushes.size(), {});
        for (size_t b = 0; b < brushes.size(); b++)
            (*sideVertices)[b].resize(brushes[b].sides.size());
    }
    if (model < 0 || size_t(model) >= bsp.models.size())
        return;
    const BspModel& m = bsp.models[size_t(model)];
    const bool serial = brushes.size() <= SerialModelBrushes && m.surfaceCount <= SerialModelSurfaces;
    FiledFaces filed;
    FileFaces(bsp, numbers, model, brushes, serial, count, filed);
    std::vector<SurfacePairing> pairings = PairTriangles(bsp, m, origin, numbers, filed, serial);
    // Freed before the samples are gathered, which then take their place on this thread.
    std::vector<CellEntry>().swap(filed.cells);
    filed.largeFaces.clear();
    std::vector<Group> groups;
    std::vector<PlacedSample> samples;
    GroupSamples(pairings, filed.faces.size(), count, groups, samples);
    LookUpSizes(bsp, sizes, samples, groups);
    FitSides(bsp, origin, filed.faces, samples, serial, brushes, groups, sideVertices);
    std::vector<PlacedSample>().swap(samples);
    RetryClassicFits(filed.faces, serial, brushes, groups, count);
}

void ChooseSyntax(Map& map, const TextureRecoveryCount& count) {
    if (count.unknownSizeSides > 0) {
        map.syntax = MapSyntax::BrushPrimitives;
        std::string names;
        for (size_t i = 0; i < count.unknownSizeShaders.size() && i < 3; i++)
            names += (i ? ", " : "") + count.unknownSizeShaders[i];
        if (count.unknownSizeShaders.size() > 3)
            names += ", ...";
        map.syntaxReason = "brush primitives: the image size of " + std::to_string(count.unknownSizeShaders.size()) +
                           " drawn textures was not found (" + names + ")";
    } else if (size_t sheared = CountNonClassicSides(map, Quake3BaseAxisMargin)) {
        map.syntax = MapSyntax::BrushPrimitives;
        map.syntaxReason = "brush primitives: " + std::to_string(sheared) +
                           " sides have a texture mapping the classic syntax cannot express (a shear)";
    } else {
        map.syntax = MapSyntax::Quake3;
        map.syntaxReason = "classic Quake III: every aligned side has a classic alignment";
    }
}

std::string TextureAccount(const TextureRecoveryCount& count) {
    std::string line = "textures: " + std::to_string(count.alignedSides) + " of " + std::to_string(count.drawnSides) +
                       " drawn sides aligned from the draw surfaces";
    if (count.unknownSizeSides)
        line += ", " + std::to_string(count.unknownSizeSides) + " of them with no texture size";
    if (count.unpairedTriangles)
        line += "; " + std::to_string(count.unpairedTriangles) + " face triangles match no side";
    return line;
}
