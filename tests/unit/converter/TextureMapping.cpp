// Texture coordinates from a side's alignment (see TextureMapping.h).
#include "tests/unit/converter/TextureMapping.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

} // namespace

// Classic Quake III: base axes of the first of six axial planes nearest the normal (a later
// one only when ahead by more than 1e-4), turned by the rotation, divided by the scales.
TextureMapping ClassicMapping(const Vec3& normal, const std::vector<double>& numbers, double width, double height) {
    static const double base[6][3][3] = {
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};
    int best = 0;
    double bestDot = 0;
    for (int i = 0; i < 6; i++) {
        double d = normal.x * base[i][0][0] + normal.y * base[i][0][1] + normal.z * base[i][0][2];
        if (d > bestDot + 1e-4) {
            bestDot = d;
            best = i;
        }
    }
    double shiftS = numbers.size() > 0 ? numbers[0] : 0, shiftT = numbers.size() > 1 ? numbers[1] : 0;
    double rotation = numbers.size() > 2 ? numbers[2] : 0;
    double scaleS = numbers.size() > 3 && numbers[3] != 0 ? numbers[3] : 1;
    double scaleT = numbers.size() > 4 && numbers[4] != 0 ? numbers[4] : 1;
    Vec3 axis[2] = {Vec3(base[best][1][0], base[best][1][1], base[best][1][2]),
                    Vec3(base[best][2][0], base[best][2][1], base[best][2][2])};
    int sv = axis[0].x != 0 ? 0 : axis[0].y != 0 ? 1 : 2;
    int tv = axis[1].x != 0 ? 0 : axis[1].y != 0 ? 1 : 2;
    double c = std::cos(rotation * Pi / 180), s = std::sin(rotation * Pi / 180);
    for (Vec3& v : axis) {
        double ns = c * v[sv] - s * v[tv];
        double nt = s * v[sv] + c * v[tv];
        v[sv] = ns;
        v[tv] = nt;
    }
    TextureMapping m;
    m.s = axis[0] * (1 / (scaleS * width));
    m.t = axis[1] * (1 / (scaleT * height));
    m.s0 = shiftS / width;
    m.t0 = shiftT / height;
    return m;
}

// Brush primitives: st = M (Dot(p, texX), Dot(p, texY), 1) over the plane's own axes.
TextureMapping BrushPrimitivesMapping(const Vec3& normal, const double matrix[2][3]) {
    Vec3 n = normal;
    for (int k = 0; k < 3; k++) {
        if (std::fabs(n[k]) < 1e-6)
            n[k] = 0;
    }
    double rotY = -std::atan2(n.z, std::sqrt(n.x * n.x + n.y * n.y));
    double rotZ = std::atan2(n.y, n.x);
    Vec3 texX(-std::sin(rotZ), std::cos(rotZ), 0);
    Vec3 texY(-std::sin(rotY) * std::cos(rotZ), -std::sin(rotY) * std::sin(rotZ), -std::cos(rotY));
    TextureMapping m;
    m.s = texX * matrix[0][0] + texY * matrix[0][1];
    m.s0 = matrix[0][2];
    m.t = texX * matrix[1][0] + texY * matrix[1][1];
    m.t0 = matrix[1][2];
    return m;
}

