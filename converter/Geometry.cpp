// Winding construction and clipping in double precision (see Geometry.h).
#include "converter/Geometry.h"

void BaseCorners(const Plane& plane, Vec3 corners[4]) {
    const Vec3& n = plane.normal;
    // Start from the world axis least aligned with the normal and make it perpendicular.
    int major = 0;
    double best = std::fabs(n.x);
    if (std::fabs(n.y) > best) {
        major = 1;
        best = std::fabs(n.y);
    }
    if (std::fabs(n.z) > best)
        major = 2;
    Vec3 up = major == 2 ? Vec3(1, 0, 0) : Vec3(0, 0, 1);
    double nLength2 = Dot(n, n);
    up = up - n * (Dot(up, n) / nLength2);
    up = up * (1.0 / Length(up));
    Vec3 right = Cross(up, n);
    right = right * (1.0 / Length(right));
    Vec3 origin = n * (plane.dist / nLength2);
    up = up * HugeExtent;
    right = right * HugeExtent;
    corners[0] = origin - right + up;
    corners[1] = origin + right + up;
    corners[2] = origin + right - up;
    corners[3] = origin - right - up;
}

// BaseWinding into a winding whose buffer is reused.
static void FillBaseWinding(const Plane& plane, Winding& w) {
    Vec3 corners[4];
    BaseCorners(plane, corners);
    w.assign(corners, corners + 4);
}

void BrushFaceInto(const std::vector<Plane>& planes, const std::vector<bool>& use, size_t i, double parallelCosine,
                   Winding& w, Winding& scratch) {
    Vec3 base[4];
    BaseCorners(planes[i], base);
    BrushFaceInto(planes, use, i, parallelCosine, base, w, scratch);
}

void BrushFaceInto(const std::vector<Plane>& planes, const std::vector<bool>& use, size_t i, double parallelCosine,
                   const Vec3 base[4], Winding& w, Winding& scratch) {
    w.assign(base, base + 4);
    for (size_t j = 0; j < planes.size() && !w.empty(); j++) {
        if (j == i || !use[j])
            continue;
        double cosine = Dot(planes[i].normal, planes[j].normal);
        if (cosine > 1 - parallelCosine)
            continue;
        // A plane facing the same way through the same place does not cut this face.
        if (cosine > 1 - 1e-12 && std::fabs(planes[i].dist - planes[j].dist) < 1e-9)
            continue;
        ClipWinding(w, planes[j], 1e-6, scratch);
    }
}

// Adding and taking away 2^52 leaves no fraction bits in a double (the Windows build computes
// in SSE2 doubles, not the x87's wider registers), so for smaller magnitudes this gives the
// nearest whole number, exactly; larger ones (and NaN) take the library's way.
constexpr double NoFractionBits = 4503599627370496.0;

double FloorOf(double x) {
    if (!(std::fabs(x) < NoFractionBits))
        return std::floor(x);
    if (x == 0)
        return x;
    double r = x >= 0 ? (x + NoFractionBits) - NoFractionBits : (x - NoFractionBits) + NoFractionBits;
    return r > x ? r - 1 : r;
}

// A number below zero is rounded as its negative is: x - floor(x) is exact for x >= 0 only
// (for -0.49999999999999994 it would round to a half).
int64_t RoundOf(double x) {
    if (!(std::fabs(x) < NoFractionBits))
        return std::llround(x);
    if (x < 0)
        return -RoundOf(-x);
    double below = FloorOf(x);
    return int64_t(below) + (x - below >= 0.5 ? 1 : 0);
}

double RoundedOf(double x) {
    if (!(std::fabs(x) < NoFractionBits))
        return x;
    double r = double(RoundOf(x));
    return r == 0 ? std::copysign(0.0, x) : r;
}

Winding BaseWinding(const Plane& plane) {
    Winding w;
    w.reserve(8);
    FillBaseWinding(plane, w);
    return w;
}

void ClipWinding(Winding& winding, const Plane& plane, double epsilon) {
    Winding scratch;
    ClipWinding(winding, plane, epsilon, scratch);
}

// One coordinate of the point where an edge from p to q crosses a plane whose normal has this
// coordinate: the plane's own where it is axial (so that the point lies on it exactly), else the
// interpolation.
static inline double Crossing(double normal, double dist, double p, double q, double t) {
    if (normal == 1)
        return dist;
    if (normal == -1)
        return -dist;
    return p + (q - p) * t;
}

void ClipWinding(Winding& winding, const Plane& plane, double epsilon, Winding& scratch) {
    size_t count = winding.size();
    if (count == 0)
        return;
    // Brushes are clipped by the million: the distances of a small winding stay on the stack, and
    // the clipped winding is built in the caller's scratch buffer (swapped with the input's).
    constexpr size_t StackCorners = 64;
    double stackDists[StackCorners];
    signed char stackSides[StackCorners];
    std::vector<double> heapDists;
    std::vector<signed char> heapSides;
    double* dists = stackDists;
    signed char* sides = stackSides;
    if (count > StackCorners) {
        heapDists.resize(count);
        heapSides.resize(count);
        dists = heapDists.data();
        sides = heapSides.data();
    }
    const Vec3* points = winding.data();
    bool anyFront = false;
    bool anyBack = false;
    for (size_t i = 0; i < count; i++) {
        double dist = plane.Distance(points[i]);
        dists[i] = dist;
        bool front = dist > epsilon;
        bool back = dist < -epsilon;
        sides[i] = static_cast<signed char>(front ? 1 : back ? -1 : 0);
        anyFront |= front;
        anyBack |= back;
    }
    if (!anyFront)
        return;
    if (!anyBack) {
        winding.clear();
        return;
    }
    Winding& result = scratch;
    result.clear();
    result.reserve(count + 1);
    const Vec3& n = plane.normal;
    for (size_t i = 0; i < count; i++) {
        const Vec3& p = points[i];
        int side = sides[i];
        if (side <= 0)
            result.push_back(p);
        size_t j = i + 1 == count ? 0 : i + 1;
        int next = sides[j];
        if (side == 0 || next == 0 || side == next)
            continue;
        // The edge crosses the plane: add the crossing point, exact where the plane is axial.
        const Vec3& q = points[j];
        double t = dists[i] / (dists[i] - dists[j]);
        result.emplace_back(Crossing(n.x, plane.dist, p.x, q.x, t), Crossing(n.y, plane.dist, p.y, q.y, t),
                            Crossing(n.z, plane.dist, p.z, q.z, t));
    }
    winding.swap(result);
}

Winding BrushFace(const std::vector<Plane>& planes, const std::vector<bool>& use, size_t i, double parallelCosine) {
    Winding w, scratch;
    w.reserve(planes.size() + 4);
    scratch.reserve(planes.size() + 4);
    BrushFaceInto(planes, use, i, parallelCosine, w, scratch);
    return w;
}

std::vector<Winding> BrushFaces(const std::vector<Plane>& planes, const std::vector<bool>& use) {
    std::vector<Winding> faces(planes.size());
    // One scratch buffer for all the faces; each face keeps the buffer it ends in.
    Winding scratch;
    scratch.reserve(planes.size() + 4);
    for (size_t i = 0; i < planes.size(); i++) {
        if (!use[i])
            continue;
        faces[i].reserve(planes.size() + 4);
        BrushFaceInto(planes, use, i, 0, faces[i], scratch);
    }
    return faces;
}

double WindingWidth(const Winding& winding) {
    if (winding.size() < 3)
        return 0;
    Vec3 areaVector;
    double perimeter = 0;
    for (size_t i = 0; i < winding.size(); i++) {
        const Vec3& a = winding[i];
        const Vec3& b = winding[(i + 1) % winding.size()];
        perimeter += Length(b - a);
        if (i >= 1 && i + 1 < winding.size())
            areaVector = areaVector + Cross(winding[i] - winding[0], winding[i + 1] - winding[0]);
    }
    if (perimeter <= 0)
        return 0;
    return Length(areaVector) / perimeter;
}

Plane PlaneFromPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    Plane plane;
    Vec3 n = Cross(p0 - p1, p2 - p1);
    double length = Length(n);
    if (length > 0)
        n = n * (1.0 / length);
    plane.normal = n;
    plane.dist = Dot(n, p0);
    return plane;
}

double WindingArea(const Winding& winding) {
    Vec3 sum;
    for (size_t i = 2; i < winding.size(); i++)
        sum = sum + Cross(winding[i - 1] - winding[0], winding[i] - winding[0]);
    return Length(sum) / 2;
}

Vec3 WindingCentre(const Winding& winding) {
    Vec3 c;
    for (const Vec3& p : winding)
        c = c + p;
    return winding.empty() ? c : c * (1.0 / double(winding.size()));
}
