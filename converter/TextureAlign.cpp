// The classic texture alignment rule and its inverse (see TextureAlign.h).
#include "converter/TextureAlign.h"

#include "converter/Parallel.h"

#include <algorithm>

namespace {

// Each axial plane's normal, then its base s and t axes.
const double baseAxes[6][3][3] = {
    {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},     // floor
    {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},    // ceiling
    {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},     // west wall
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},    // east wall
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},     // south wall
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},    // north wall
};

constexpr double Pi = 3.14159265358979323846;
constexpr double FitTolerance = 1e-5;

Vec3 FromArray(const double a[3]) {
    return {a[0], a[1], a[2]};
}

// The one nonzero component of a base axis.
int AxisIndex(const Vec3& axis) {
    return axis.x != 0 ? 0 : axis.y != 0 ? 1 : 2;
}

// Sine and cosine of a rotation in degrees, exact at the quarter turns as the compilers have it.
void SinCos(double degrees, double& sine, double& cosine) {
    if (degrees == 0) {
        sine = 0;
        cosine = 1;
    } else if (degrees == 90) {
        sine = 1;
        cosine = 0;
    } else if (degrees == 180) {
        sine = 0;
        cosine = -1;
    } else if (degrees == 270) {
        sine = -1;
        cosine = 0;
    } else {
        double radians = degrees / 180 * Pi;
        sine = std::sin(radians);
        cosine = std::cos(radians);
    }
}

// A value within tolerance of a round one becomes that round one, so that 44.99999 reads 45.
double Tidy(double value, double step) {
    double rounded = std::round(value / step) * step;
    return std::fabs(rounded - value) < step * 1e-3 ? rounded : value;
}

bool Close(const Vec3& a, const Vec3& b, double tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
}

} // namespace

void ClassicBaseAxes(const Vec3& normal, double margin, Vec3& s, Vec3& t) {
    int best = 0;
    double bestDot = 0;
    for (int i = 0; i < 6; i++) {
        double dot = Dot(normal, FromArray(baseAxes[i][0]));
        if (dot > bestDot + margin) {
            bestDot = dot;
            best = i;
        }
    }
    s = FromArray(baseAxes[best][1]);
    t = FromArray(baseAxes[best][2]);
}

TextureAxes ClassicAxes(const Vec3& normal, const ClassicAlignment& alignment, double margin) {
    Vec3 baseS, baseT;
    ClassicBaseAxes(normal, margin, baseS, baseT);
    return ClassicAxesOnBase(baseS, baseT, alignment);
}

TextureAxes ClassicAxesOnBase(const Vec3& baseS, const Vec3& baseT, const ClassicAlignment& alignment) {
    Vec3 axis[2] = {baseS, baseT};
    double sine, cosine;
    SinCos(alignment.rotation, sine, cosine);
    int sv = AxisIndex(axis[0]);
    int tv = AxisIndex(axis[1]);
    for (Vec3& v : axis) {
        double ns = cosine * v[sv] - sine * v[tv];
        double nt = sine * v[sv] + cosine * v[tv];
        v[sv] = ns;
        v[tv] = nt;
    }
    TextureAxes axes;
    double scaleS = alignment.scaleS == 0 ? 1 : alignment.scaleS;
    double scaleT = alignment.scaleT == 0 ? 1 : alignment.scaleT;
    axes.s = axis[0] * (1 / scaleS);
    axes.t = axis[1] * (1 / scaleT);
    axes.sShift = alignment.shiftS;
    axes.tShift = alignment.shiftT;
    return axes;
}

bool FitClassic(const Vec3& normal, const TextureAxes& axes, double margin, ClassicAlignment& alignment) {
    Vec3 baseS, baseT;
    ClassicBaseAxes(normal, margin, baseS, baseT);
    int sv = AxisIndex(baseS);
    int tv = AxisIndex(baseT);
    double signS = baseS[sv], signT = baseT[tv];
    // The turned s axis is signS * (cos, sin) / scaleS in the (sv, tv) components.
    double sx = axes.s[sv] * signS, sy = axes.s[tv] * signS;
    double sLength = std::sqrt(sx * sx + sy * sy);
    if (sLength == 0 || !std::isfinite(sLength))
        return false;
    double radians = std::atan2(sy, sx);
    double cosine = sx / sLength, sine = sy / sLength;
    // The turned t axis is signT * (-sin, cos) / scaleT: its length along that direction gives
    // the scale, its sign a flip.
    double along = (-sine * axes.t[sv] + cosine * axes.t[tv]) * signT;
    if (along == 0 || !std::isfinite(along))
        return false;
    ClassicAlignment fit;
    fit.rotation = Tidy(radians * 180 / Pi, 1e-3);
    if (fit.rotation < 0)
        fit.rotation += 360;
    if (fit.rotation >= 360)
        fit.rotation -= 360;
    fit.scaleS = Tidy(1 / sLength, 1e-6);
    fit.scaleT = Tidy(1 / along, 1e-6);
    fit.shiftS = axes.sShift;
    fit.shiftT = axes.tShift;
    TextureAxes back = ClassicAxes(normal, fit, margin);
    double tolerance = FitTolerance * std::max(Length(axes.s), Length(axes.t));
    if (!Close(back.s, axes.s, tolerance) || !Close(back.t, axes.t, tolerance))
        return false;
    alignment = fit;
    return true;
}

size_t CountNonClassicSides(const Map& map, double margin) {
    // The brushes in blocks side by side, the blocks' counts added up.
    constexpr size_t BlockSize = 64;
    std::vector<const MapBrush*> brushes;
    for (const MapEntity& entity : map.entities) {
        for (const MapBrush& brush : entity.brushes)
            brushes.push_back(&brush);
    }
    std::vector<size_t> counts((brushes.size() + BlockSize - 1) / BlockSize, 0);
    ParallelFor(counts.size(), [&](size_t b) {
        ClassicAlignment alignment;
        for (size_t i = b * BlockSize; i < std::min(brushes.size(), (b + 1) * BlockSize); i++) {
            for (const MapSide& side : brushes[i]->sides) {
                if (side.aligned && !FitClassic(side.plane.normal, side.axes, margin, alignment))
                    counts[b]++;
            }
        }
    }, 1);
    size_t count = 0;
    for (size_t c : counts)
        count += c;
    return count;
}
