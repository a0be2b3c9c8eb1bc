// Rebuilds a brush from its stored sides (see BrushSides.h). Of two sides lying in nearly one
// plane (an edge bevel the compiler added next to the brush's own side) only the brush's own is
// kept; the compiler's own sides go wherever the brush stays closed without them; then sides
// that bound no face of their own are dropped.
#include "converter/BrushSides.h"

#include "converter/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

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
// How far beyond a side left out the brush may then reach: a bevel touches the mapper's brush,
// give or take the rounding of its plane, or cuts into a thin slanted one by a few units (the
// drawn face lies beyond it); a side beyond which the brush would reach further held it in.
constexpr double LeftOutReach = 8;
// How much work (sides^3 per try) leaving the compiler's sides out one at a time may take on
// one brush: a few hundred thousand times what a real brush needs.
constexpr double MaxBevelTryWork = 2e7;
// Faces narrower than this are checked again in the planes their written points give.
constexpr double ThinFaceWidth = 0.1;
// A thin face at least this wide is one an editor shows (they resolve about a two-hundred-and-
// fiftieth of a unit): where whole-numbered points put its side on the brush's edge, the side
// keeps its points as computed instead.
constexpr double VisibleFaceWidth = 0.01;
// Corners this close to whole numbers are taken to lie on them.
constexpr double WholeNumberTolerance = 0.05;
// A face with a corner this far out was not closed by the other sides (HugeExtent is where
// the clipping starts).
constexpr double OpenExtent = HugeExtent / 2;
// Whole-numbered corners of one face tried as triangles, at most.
constexpr size_t MaxCornersTried = 24;
// The plane the points give must match the brush plane this well.
constexpr double NormalTolerance = 1e-5;
constexpr double DistTolerance = 0.01;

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
    return {RoundedOf(p.x), RoundedOf(p.y), RoundedOf(p.z)};
}

// |x - round(x)| <= WholeNumberTolerance, decided as std::round would. With SSE2 the whole part
// comes from one truncating conversion: the fraction x - trunc(x) and one minus it are both exact,
// and round(x) lies at the nearer of trunc(x) and the next whole number away from zero.
bool IsWholeNumber(double x) {
#if defined(__SSE2_MATH__) || defined(__x86_64__)
    if (std::fabs(x) < 4e15) {
        double fraction = std::fabs(x - double(int64_t(x)));
        return fraction <= WholeNumberTolerance || 1 - fraction <= WholeNumberTolerance;
    }
#endif
    return std::fabs(x - RoundedOf(x)) <= WholeNumberTolerance;
}

bool IsWhole(const Vec3& p) {
    return IsWholeNumber(p.x) && IsWholeNumber(p.y) && IsWholeNumber(p.z);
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
bool PickWholeCorners(const Plane& plane, const Winding& face, double distTolerance, Vec3 points[3]) {
    // Every triangle of whole-numbered corners is tried; a face with very many of them offers a
    // spread (every step-th one). Most faces have few, taken in the pass that counts them.
    Vec3 corners[MaxCornersTried + 1];
    size_t n = 0;
    size_t wholeCount = 0;
    for (const Vec3& p : face) {
        if (!IsWhole(p))
            continue;
        if (wholeCount++ < MaxCornersTried)
            corners[n++] = Round(p);
    }
    size_t step = wholeCount / MaxCornersTried + 1;
    if (step > 1) {
        n = 0;
        size_t seen = 0;
        for (const Vec3& p : face) {
            if (!IsWhole(p))
                continue;
            if (seen++ % step == 0)
                corners[n++] = Round(p);
        }
    }
    double bestArea = 0;
    bool found = false;
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j < n; j++) {
            for (size_t k = j + 1; k < n; k++) {
                Vec3 a = corners[i], b = corners[j], c = corners[k];
                Vec3 cross = Cross(a - b, c - b);
                double area = Length(cross);
                if (area <= bestArea)
                    continue;
                // OrientTriangle and PlaneFromPoints on the one cross product: swapping a and c
                // negates it exactly.
                double facing = Dot(cross, plane.normal);
                if (facing == 0)
                    continue;
                if (facing < 0) {
                    std::swap(a, c);
                    cross = Vec3(-cross.x, -cross.y, -cross.z);
                }
                Plane given;
                given.normal = cross * (1.0 / area);
                given.dist = Dot(given.normal, a);
                if (!PlanesMatch(given, plane, NormalTolerance, distTolerance))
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

// Buffers one thread reuses from brush to brush, so that rebuilding a brush allocates nothing
// once they have grown to fit the largest brush it has seen. The face lists are never shrunk:
// only their first planes.size() entries belong to the brush at hand.
// BaseCorners of the planes seen last on one thread: neighbouring brushes share planes.
class BaseCornerCache {
public:
    const Vec3* Corners(const Plane& plane) {
        uint64_t bits[4];
        std::memcpy(bits, &plane.normal.x, 8);
        std::memcpy(bits + 1, &plane.normal.y, 8);
        std::memcpy(bits + 2, &plane.normal.z, 8);
        std::memcpy(bits + 3, &plane.dist, 8);
        uint64_t hash = bits[0] * 0x9E3779B97F4A7C15ull ^ bits[1] * 0xC2B2AE3D27D4EB4Full ^
                        bits[2] * 0x165667B19E3779F9ull ^ bits[3] * 0xD6E8FEB86659FD93ull;
        Entry& entry = entries_[hash >> (64 - EntryBits)];
        if (!entry.used || std::memcmp(entry.bits, bits, sizeof bits) != 0) {
            BaseCorners(plane, entry.corners);
            std::memcpy(entry.bits, bits, sizeof bits);
            entry.used = true;
        }
        return entry.corners;
    }

private:
    static constexpr int EntryBits = 8;
    struct Entry {
        uint64_t bits[4];
        Vec3 corners[4];
        bool used = false;
    };
    Entry entries_[1 << EntryBits];
};

struct Workspace {
    BaseCornerCache baseCorners;
    std::vector<Vec3> baseStore;      // each plane's base corners, four after four
    std::vector<const Vec3*> base;    // where each plane's are in baseStore
    std::vector<Plane> planes;
    std::vector<bool> use, trial, original;
    std::vector<Winding> lone, faces, trialFaces;
    Winding scratch;
    std::vector<double> widths;
    // For the sides as written (LeaveOutSidesBoundingNothingAsWritten).
    std::vector<Plane> written;
    std::vector<bool> all, keep;
    Winding writtenFace;
};

// A brush with more sides than this gets buffers of its own, so that one huge brush does not
// keep its memory for the rest of the run.
constexpr size_t SharedWorkspaceSides = 64;

void GrowFaceList(std::vector<Winding>& faces, size_t count) {
    if (faces.size() < count)
        faces.resize(count);
}

// BrushFaces of the planes into the first planes.size() entries of faces.
void FacesInto(const std::vector<Plane>& planes, const std::vector<const Vec3*>& base, const std::vector<bool>& use,
               std::vector<Winding>& faces, Winding& scratch) {
    GrowFaceList(faces, planes.size());
    for (size_t i = 0; i < planes.size(); i++) {
        if (use[i])
            BrushFaceInto(planes, use, i, 0, base[i], faces[i], scratch);
        else
            faces[i].clear();
    }
}

bool ReachesOut(const Winding& face) {
    for (const Vec3& p : face) {
        if (std::fabs(p.x) > OpenExtent || std::fabs(p.y) > OpenExtent || std::fabs(p.z) > OpenExtent)
            return true;
    }
    return false;
}

// FacesInto, telling whether the faces enclose a finite volume: at least four of them are left
// and none reaches out to the huge square it started from. Stops at the first face that does,
// leaving the list unfinished.
bool ClosedFacesInto(const std::vector<Plane>& planes, const std::vector<const Vec3*>& base,
                     const std::vector<bool>& use, std::vector<Winding>& faces, Winding& scratch) {
    GrowFaceList(faces, planes.size());
    size_t bounding = 0;
    for (size_t i = 0; i < planes.size(); i++) {
        if (!use[i]) {
            faces[i].clear();
            continue;
        }
        BrushFaceInto(planes, use, i, 0, base[i], faces[i], scratch);
        if (faces[i].empty())
            continue;
        bounding++;
        if (ReachesOut(faces[i]))
            return false;
    }
    return bounding >= 4;
}

// How far the written points may move a side's plane: DistTolerance, but never more than a tenth
// of the brush's depth behind that plane, so that rounding to whole numbers cannot flatten a thin
// brush.
double PointTolerance(const Plane& plane, const std::vector<Winding>& faces, size_t count) {
    double depth = 0;
    for (size_t i = 0; i < count; i++) {
        for (const Vec3& p : faces[i]) {
            double d = -plane.Distance(p);
            if (d > depth) {
                depth = d;
                // Deep enough already (as most brushes are after a corner or two).
                if (depth / 10 >= DistTolerance)
                    return DistTolerance;
            }
        }
    }
    return std::min(DistTolerance, depth / 10);
}

// Whether the faces of the sides kept lie behind every side of before that kept leaves out,
// within LeftOutReach: leaving sides out may only shave slivers off a brush (a bevel only touches
// it). A thin slanted brush whose nearly parallel sides meet far beyond it is held in by the
// sides that would be left out, and they stay.
bool LeftOutOnlyTouch(const std::vector<Plane>& planes, const std::vector<bool>& before, const std::vector<bool>& kept,
                      const std::vector<Winding>& faces) {
    for (size_t i = 0; i < planes.size(); i++) {
        if (!before[i] || kept[i])
            continue;
        for (size_t k = 0; k < planes.size(); k++) {
            if (!kept[k])
                continue;
            for (const Vec3& p : faces[k]) {
                if (planes[i].Distance(p) > LeftOutReach)
                    return false;
            }
        }
    }
    return true;
}

// Leaves out the sides the compiler surely added wherever the brush stays closed without
// them (a mapper's side always has a real shader, so these are bevels, however wide a face
// they bound) and puts the faces of the sides still in use into ws.faces. All of them go at
// once where the brush allows; otherwise one after another, in order, each only while the brush
// stays closed and reaches no further than LeftOutOnlyTouch allows.
void LeaveOutBevels(const std::vector<StoredSide>& stored, Workspace& ws) {
    const std::vector<Plane>& planes = ws.planes;
    std::vector<bool>& use = ws.use;
    std::vector<bool>& trial = ws.trial;
    ws.original = use;
    auto onlyTouched = [&](const std::vector<bool>& kept, const std::vector<Winding>& faces) {
        return LeftOutOnlyTouch(planes, ws.original, kept, faces);
    };
    trial = use;
    bool anyBevel = false;
    for (size_t i = 0; i < stored.size(); i++) {
        if (use[i] && stored[i].compilerAdded) {
            trial[i] = false;
            anyBevel = true;
        }
    }
    if (!anyBevel) {
        FacesInto(planes, ws.base, use, ws.faces, ws.scratch);
        return;
    }
    if (ClosedFacesInto(planes, ws.base, trial, ws.faces, ws.scratch) && onlyTouched(trial, ws.faces)) {
        use.swap(trial);
        return;
    }
    // Each try below costs about what computing the brush's faces does (n^3 for n sides): with
    // many such sides on a large brush (a compiler's sides all around a sphere) the compiler's
    // sides stay, bounding what the file's brush bounds.
    size_t tries = 0;
    for (size_t i = 0; i < stored.size(); i++)
        tries += use[i] && stored[i].compilerAdded ? 1 : 0;
    if (!BevelTriesAllowed(stored.size(), tries)) {
        FacesInto(planes, ws.base, use, ws.faces, ws.scratch);
        return;
    }
    // ws.faces holds the faces of use once a trial has succeeded.
    bool facesOfUse = false;
    for (size_t i = 0; i < stored.size(); i++) {
        if (!use[i] || !stored[i].compilerAdded)
            continue;
        trial = use;
        trial[i] = false;
        if (ClosedFacesInto(planes, ws.base, trial, ws.trialFaces, ws.scratch) && onlyTouched(trial, ws.trialFaces)) {
            use.swap(trial);
            ws.faces.swap(ws.trialFaces);
            facesOfUse = true;
        }
    }
    if (!facesOfUse)
        FacesInto(planes, ws.base, use, ws.faces, ws.scratch);
}

// A thin face in the stored planes may be no face at all in the planes the written points give:
// a mapper's side that touches the brush only along an edge, which the file's float planes put a
// little inside it, lies exactly on the edge once its points are whole numbers again, and an
// editor then finds it enclosing nothing. Such sides are left out, unless their stored face is
// VisibleFaceWidth wide: those get their points as computed and stay where they then bound a
// face. The others keep their place. widths holds the width of each side of the brush, ws.faces
// the faces of the stored sides, of which those in use are the brush's.
void LeaveOutSidesBoundingNothingAsWritten(MapBrush& brush, const double* widths, const std::vector<bool>& use,
                                           Workspace& ws) {
    size_t count = brush.sides.size();
    bool anyThin = false;
    for (size_t i = 0; i < count; i++)
        anyThin = anyThin || widths[i] < ThinFaceWidth;
    if (!anyThin)
        return;
    // The stored face of each of the brush's sides.
    std::vector<const Winding*> faces;
    for (size_t i = 0; i < use.size(); i++) {
        if (use[i])
            faces.push_back(&ws.faces[i]);
    }
    std::vector<Plane>& written = ws.written;
    written.clear();
    for (const MapSide& side : brush.sides)
        written.push_back(PlaneFromPoints(side.points[0], side.points[1], side.points[2]));
    ws.all.assign(count, true);
    ws.keep.assign(count, true);
    for (size_t i = 0; i < count; i++) {
        if (widths[i] < ThinFaceWidth) {
            BrushFaceInto(written, ws.all, i, 0, ws.writtenFace, ws.scratch);
            ws.keep[i] = WindingWidth(ws.writtenFace) >= MinFaceWidth;
            if (!ws.keep[i] && widths[i] >= VisibleFaceWidth) {
                MapSide& side = brush.sides[i];
                Vec3 before[3] = {side.points[0], side.points[1], side.points[2]};
                PickPointsAroundCentre(side.plane, *faces[i], side.points, DistTolerance, false);
                written[i] = PlaneFromPoints(side.points[0], side.points[1], side.points[2]);
                BrushFaceInto(written, ws.all, i, 0, ws.writtenFace, ws.scratch);
                ws.keep[i] = WindingWidth(ws.writtenFace) >= MinFaceWidth;
                if (!ws.keep[i]) {
                    std::copy(before, before + 3, side.points);
                    written[i] = PlaneFromPoints(before[0], before[1], before[2]);
                }
            }
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; i++) {
        if (ws.keep[i])
            brush.sides[kept++] = brush.sides[i];
    }
    brush.sides.resize(kept);
}

// The written points may move a side's plane this far at its face's corners before the brush
// as written is computed and compared with the stored one.
constexpr double WrittenCornerSlack = 1e-3;
// A written brush holds the stored shape when no corner of either lies further than this outside
// the other's planes and every side still bounds a face this wide; editors take two planes
// closer than WrittenNormalMatch (each normal component) and WrittenDistMatch for one.
constexpr double WrittenShapeTolerance = 0.05;
constexpr double WrittenFaceWidth = 0.01;
constexpr double WrittenNormalMatch = 1e-4;
constexpr double WrittenDistMatch = 0.02;

// Whether the brush as its points give it keeps the shape of the stored planes (kept, with
// their faces): every side but a thin one bounds a face, no two planes are one to an editor, and
// no corner of either brush lies outside the other's planes by more than WrittenShapeTolerance
// or a quarter of the brush's thickness.
bool HoldsShapeAsWritten(const MapBrush& brush, const std::vector<Plane>& kept, const std::vector<Winding>& keptFaces,
                         Workspace& ws) {
    size_t count = brush.sides.size();
    std::vector<Plane>& written = ws.written;
    written.clear();
    for (const MapSide& side : brush.sides)
        written.push_back(PlaneFromPoints(side.points[0], side.points[1], side.points[2]));
    for (size_t i = 0; i < count; i++) {
        for (size_t j = i + 1; j < count; j++) {
            if (PlanesMatch(written[i], written[j], WrittenNormalMatch, WrittenDistMatch))
                return false;
        }
    }
    // A quarter of the brush's depth behind its shallowest side, at most: a thin brush must not
    // lose much of its thickness either.
    double tolerance = WrittenShapeTolerance;
    for (const Plane& plane : kept) {
        double depth = 0;
        for (const Winding& face : keptFaces) {
            for (const Vec3& p : face)
                depth = std::max(depth, -plane.Distance(p));
        }
        tolerance = std::min(tolerance, depth / 4);
    }
    ws.all.assign(count, true);
    for (size_t i = 0; i < count; i++) {
        BrushFaceInto(written, ws.all, i, 0, ws.writtenFace, ws.scratch);
        // A thin side may bound nothing as written: LeaveOutSidesBoundingNothingAsWritten takes
        // such a side out.
        if (WindingWidth(keptFaces[i]) >= ThinFaceWidth && WindingWidth(ws.writtenFace) < WrittenFaceWidth)
            return false;
        for (const Vec3& p : ws.writtenFace) {
            for (const Plane& plane : kept) {
                if (plane.Distance(p) > tolerance)
                    return false;
            }
        }
        for (const Vec3& p : keptFaces[i]) {
            for (const Plane& plane : written) {
                if (plane.Distance(p) > tolerance)
                    return false;
            }
        }
    }
    return true;
}

// Editors take two sides of a brush whose normals differ by less than this in every component
// for one plane and keep only one of them (the nearer the origin).
constexpr double EditorParallelNormal = 1e-3;
// The written points move a normal by up to about 1e-5: sides this close are taken as such too.
constexpr double EditorParallelMargin = 2e-4;

// Of two sides in use whose normals an editor takes for one (a brush whose face bends by less
// than about a twentieth of a degree), the one with the smaller face is left out where the
// brush stays closed without it: an editor would drop one of them anyway, and so the file says
// what it shows. The faces in ws.faces and the widths are those of the sides still in use.
void LeaveOutSidesAnEditorTakesForOne(std::vector<bool>& use, std::vector<double>& widths, Workspace& ws) {
    const std::vector<Plane>& planes = ws.planes;
    size_t count = planes.size();
    bool changed = false;
    for (size_t i = 0; i < count; i++) {
        for (size_t j = i + 1; j < count && use[i]; j++) {
            if (!use[j])
                continue;
            bool near = true;
            for (int k = 0; k < 3; k++)
                near = near && std::fabs(planes[i].normal[k] - planes[j].normal[k]) < EditorParallelNormal + EditorParallelMargin;
            if (!near)
                continue;
            size_t drop = WindingArea(ws.faces[i]) < WindingArea(ws.faces[j]) ? i : j;
            ws.trial = use;
            ws.trial[drop] = false;
            if (!ClosedFacesInto(planes, ws.base, ws.trial, ws.trialFaces, ws.scratch))
                continue;
            use.swap(ws.trial);
            ws.faces.swap(ws.trialFaces);
            changed = true;
        }
    }
    if (!changed)
        return;
    widths.clear();
    for (size_t i = 0; i < count; i++) {
        if (use[i])
            widths.push_back(WindingWidth(ws.faces[i]));
    }
}

} // namespace

// Whole-numbered corners first; otherwise a wide right triangle on the plane around the face's
// centre, on whole numbers when rounding keeps the plane (as it does for an axial plane at a
// whole distance), else as computed.
void PickPoints(const Plane& plane, const Winding& face, Vec3 points[3], double distTolerance) {
    if (PickWholeCorners(plane, face, distTolerance, points))
        return;
    PickPointsAroundCentre(plane, face, points, distTolerance, true);
}

void PickPointsAroundCentre(const Plane& plane, const Winding& face, Vec3 points[3], double distTolerance,
                            bool wholeWherePossible) {
    Vec3 centre;
    for (const Vec3& p : face)
        centre = centre + p;
    if (!face.empty())
        centre = centre * (1.0 / double(face.size()));
    centre = centre - plane.normal * plane.Distance(centre);
    Vec3 square[4];
    BaseCorners(plane, square);
    Vec3 u = (square[1] - square[0]) * (128.0 / Length(square[1] - square[0]));
    Vec3 v = (square[3] - square[0]) * (128.0 / Length(square[3] - square[0]));
    Vec3 a = centre + u, b = centre, c = centre + v;
    OrientTriangle(a, b, c, plane.normal);
    Vec3 ra = Round(a), rb = Round(b), rc = Round(c);
    if (wholeWherePossible && Length(Cross(ra - rb, rc - rb)) > 0 &&
        PlanesMatch(PlaneFromPoints(ra, rb, rc), plane, NormalTolerance, distTolerance)) {
        a = ra;
        b = rb;
        c = rc;
    }
    points[0] = a;
    points[1] = b;
    points[2] = c;
}

namespace {

// BuildBrush; the sides kept are moved out of movable where it is given (it is stored then).
MapBrush BuildBrushFrom(const std::vector<StoredSide>& stored, std::vector<StoredSide>* movable,
                        size_t& droppedSides) {
    size_t count = stored.size();
    std::unique_ptr<Workspace> own;
    if (count > SharedWorkspaceSides)
        own.reset(new Workspace);
    Workspace& ws = own ? *own : ThreadOwn<Workspace>();
    std::vector<Plane>& planes = ws.planes;
    planes.resize(count);
    // Each plane's base corners, copied: two planes of the brush may share a cache entry.
    ws.baseStore.resize(count * 4);
    ws.base.resize(count);
    for (size_t i = 0; i < count; i++) {
        planes[i] = stored[i].side.plane;
        const Vec3* corners = ws.baseCorners.Corners(planes[i]);
        std::copy(corners, corners + 4, ws.baseStore.begin() + std::ptrdiff_t(4 * i));
    }
    for (size_t i = 0; i < count; i++)
        ws.base[i] = ws.baseStore.data() + 4 * i;

    // Each side's face as the other sides cut it, leaving out the sides nearly parallel to it
    // so that a near duplicate does not cut it away.
    // Only sides with a nearly parallel partner are compared, so only theirs are computed.
    std::vector<bool>& use = ws.use;
    use.assign(count, true);
    std::vector<Winding>& lone = ws.lone;
    GrowFaceList(lone, count);
    for (size_t i = 0; i < count; i++) {
        bool partnered = false;
        for (size_t j = 0; j < count && !partnered; j++)
            partnered = j != i && Dot(planes[i].normal, planes[j].normal) > 1 - CoplanarCosine;
        if (partnered)
            BrushFaceInto(planes, use, i, CoplanarCosine, ws.base[i], lone[i], ws.scratch);
        else
            lone[i].clear();
    }

    // Of two sides in nearly one plane keep the brush's own one: a side the mapper surely drew
    // before a possible bevel, the earlier side before the later.
    for (size_t i = 0; i < count; i++) {
        for (size_t j = i + 1; j < count && use[i]; j++) {
            if (!use[j] || !NearlyOnePlane(planes[i], lone[i], planes[j], lone[j]))
                continue;
            bool dropFirst = stored[i].maybeBevel && !stored[j].maybeBevel;
            use[dropFirst ? i : j] = false;
        }
    }
    LeaveOutBevels(stored, ws);
    std::vector<Winding>& faces = ws.faces;
    // Sides whose faces are too thin to bound anything go, unless the brush then opens or
    // reaches beyond one of them (a sliver of a brush held in by its thin faces).
    ws.original = use;
    bool anyThin = false;
    for (size_t i = 0; i < count; i++) {
        if (use[i] && WindingWidth(faces[i]) < (stored[i].maybeBevel ? MinBevelFaceWidth : MinFaceWidth)) {
            use[i] = false;
            anyThin = true;
        }
    }
    if (anyThin && (!ClosedFacesInto(planes, ws.base, use, ws.trialFaces, ws.scratch) ||
                    !LeftOutOnlyTouch(planes, ws.original, use, ws.trialFaces)))
        use = ws.original;
    // The widths of the sides kept, in order.
    std::vector<double>& widths = ws.widths;
    widths.clear();
    for (size_t i = 0; i < count; i++) {
        if (use[i])
            widths.push_back(WindingWidth(faces[i]));
    }

    LeaveOutSidesAnEditorTakesForOne(use, widths, ws);

    MapBrush result;
    result.sides.reserve(widths.size());
    bool moved = false;
    for (size_t i = 0; i < count; i++) {
        if (!use[i])
            continue;
        if (movable)
            result.sides.push_back(std::move((*movable)[i].side));
        else
            result.sides.push_back(stored[i].side);
        Vec3* points = result.sides.back().points;
        PickPoints(planes[i], faces[i], points, PointTolerance(planes[i], faces, count));
        // An axial plane's points move it by the same amount everywhere, which PointTolerance
        // keeps below a tenth of the brush's depth behind it.
        const Vec3& n = planes[i].normal;
        if (!moved && (n.x != 0) + (n.y != 0) + (n.z != 0) > 1) {
            Plane given = PlaneFromPoints(points[0], points[1], points[2]);
            for (const Vec3& p : faces[i])
                moved = moved || std::fabs(given.Distance(p)) > WrittenCornerSlack;
        }
    }
    // Where the points moved some plane at its face, the brush as written is checked against the
    // stored one: whole numbers must not flatten, fold or split a thin slanted brush. Where they
    // do, every side gets points around its face's centre as computed instead.
    if (moved) {
        std::vector<Plane> kept;
        std::vector<Winding> keptFaces;
        for (size_t i = 0; i < count; i++) {
            if (use[i]) {
                kept.push_back(planes[i]);
                keptFaces.push_back(faces[i]);
            }
        }
        if (!HoldsShapeAsWritten(result, kept, keptFaces, ws)) {
            for (size_t i = 0; i < kept.size(); i++)
                PickPointsAroundCentre(kept[i], keptFaces[i], result.sides[i].points, DistTolerance, false);
        }
    }
    LeaveOutSidesBoundingNothingAsWritten(result, widths.data(), use, ws);
    droppedSides += count - result.sides.size();
    // Fewer than four planes enclose no volume.
    if (result.sides.size() < 4)
        result.sides.clear();
    // The sides left out would otherwise keep their room for as long as the map is held.
    result.sides.shrink_to_fit();
    return result;
}

} // namespace

bool BevelTriesAllowed(size_t sides, size_t compilerAdded) {
    double n = double(sides);
    return double(compilerAdded) * n * n * n <= MaxBevelTryWork;
}

double BrushWork(size_t sides, size_t compilerAdded) {
    double n = double(sides);
    return n * n * n * (1 + (BevelTriesAllowed(sides, compilerAdded) ? double(compilerAdded) : 0));
}

MapBrush BuildBrush(const std::vector<StoredSide>& stored, size_t& droppedSides) {
    return BuildBrushFrom(stored, nullptr, droppedSides);
}

MapBrush BuildBrush(std::vector<StoredSide>&& stored, size_t& droppedSides) {
    return BuildBrushFrom(stored, &stored, droppedSides);
}
