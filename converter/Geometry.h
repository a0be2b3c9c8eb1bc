// Double-precision geometry for turning brush planes back into brush faces: vectors, planes,
// convex polygons ("windings") and the clipping that cuts a plane's polygon down to the face
// it bounds on a brush.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Whole numbers without a library call: std::floor, std::round and std::llround cost a call
// each, several times more in the 32-bit Windows build, and the rebuilds take several per
// plane, corner and number written. Each gives what the library's function gives, to the bit.
double FloorOf(double x);
// As std::llround: halves away from zero.
int64_t RoundOf(double x);
// As std::round, the sign of a zero kept.
double RoundedOf(double x);

struct Vec3 {
    double x = 0, y = 0, z = 0;

    Vec3() = default;
    Vec3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }

// The points p with Dot(normal, p) == dist; a brush lies on the side the normal points away from.
struct Plane {
    Vec3 normal;
    double dist = 0;

    double Distance(const Vec3& p) const { return Dot(normal, p) - dist; }
};

// A convex polygon, its corners in order.
using Winding = std::vector<Vec3>;

// Half the edge of the square that stands in for a whole plane before clipping; far beyond
// the largest coordinate a map of this format uses.
constexpr double HugeExtent = 1 << 20;

// A square on the plane, HugeExtent from its centre in each direction, wound so that its
// corners turn counter-clockwise seen from the side the normal points to.
Winding BaseWinding(const Plane& plane);

// Keeps the part of the winding behind the plane (Distance <= 0); points within epsilon of
// the plane count as on it. The result may be empty.
void ClipWinding(Winding& winding, const Plane& plane, double epsilon);
// The same, building the result in scratch (which gets the winding's old buffer back), so that
// a run of clips allocates nothing once the buffers are large enough.
void ClipWinding(Winding& winding, const Plane& plane, double epsilon, Winding& scratch);

// The face plane i bounds on the brush that the planes with use[j] enclose. Planes whose normal
// is within parallelCosine (1 - cosine) of plane i's take no part, nor does one that is the
// same plane again.
Winding BrushFace(const std::vector<Plane>& planes, const std::vector<bool>& use, size_t i, double parallelCosine);

// The faces of all planes with use[i] (the others get an empty winding).
std::vector<Winding> BrushFaces(const std::vector<Plane>& planes, const std::vector<bool>& use);

// BaseWinding's four corners, without a winding to hold them.
void BaseCorners(const Plane& plane, Vec3 corners[4]);

// BrushFace built in w, clipping through scratch: once both buffers are large enough, nothing is
// allocated.
void BrushFaceInto(const std::vector<Plane>& planes, const std::vector<bool>& use, size_t i, double parallelCosine,
                   Winding& w, Winding& scratch);
// The same, starting from plane i's BaseCorners, which the caller has at hand.
void BrushFaceInto(const std::vector<Plane>& planes, const std::vector<bool>& use, size_t i, double parallelCosine,
                   const Vec3 base[4], Winding& w, Winding& scratch);

// Twice the area over the perimeter: about the width of a thin strip, 0 for a polygon that
// has collapsed to a line or a point.
double WindingWidth(const Winding& winding);

// The area of a convex winding, and the mean of its corners.
double WindingArea(const Winding& winding);
Vec3 WindingCentre(const Winding& winding);

// The plane a map compiler derives from three points of a brush side:
// normal = (p0 - p1) x (p2 - p1), normalised; dist = normal . p0.
Plane PlaneFromPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2);
