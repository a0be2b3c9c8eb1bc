// Brush primitives side: ( p ) ( p ) ( p ) ( ( a b c ) ( d e f ) ) tex contents 0 0, where a point's
// texture coordinates (in whole textures) are s = a x + b y + c, t = d x + e y + f over the
// plane's own axes: x = Dot(p, texX), y = Dot(p, texY), with texX and texY turned from the
// world axes by the normal's angles. Exact for any mapping, without the texture's size.
#include "converter/map/MapWriter.h"
#include "converter/map/SideSyntax.h"

#include <cstdio>

namespace {

constexpr int32_t DetailContentFlag = 0x8000000;

// The plane's own texture axes as the editors derive them from the normal.
void PlaneAxes(const Vec3& normal, Vec3& texX, Vec3& texY) {
    Vec3 n = normal;
    for (int k = 0; k < 3; k++) {
        if (std::fabs(n[k]) < 1e-6)
            n[k] = 0;
    }
    double rotY = -std::atan2(n.z, std::sqrt(n.y * n.y + n.x * n.x));
    double rotZ = std::atan2(n.y, n.x);
    texX = Vec3(-std::sin(rotZ), std::cos(rotZ), 0);
    texY = Vec3(-std::sin(rotY) * std::cos(rotZ), -std::sin(rotY) * std::sin(rotZ), -std::cos(rotY));
}

// A matrix entry is texture repeats per unit (1/256 and smaller are common) and is multiplied
// by coordinates of thousands: it needs its significant digits, not a fixed six decimals.
void AppendPrecise(std::string& out, double value) {
    if (std::fabs(value) < 1e-12) {
        out += '0';
        return;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.12g", value);
    out += buffer;
}

void AppendRow(std::string& out, const Vec3& texX, const Vec3& texY, const MapSide& side, const Vec3& axis, double shift,
               double size) {
    // On the plane p = n dist + x texX + y texY, so the row is the axis seen along texX and
    // texY, and the constant is what the plane's point along the normal contributes.
    double scale = size > 0 ? 1 / size : 1;
    double row[3] = {Dot(axis, texX) * scale, Dot(axis, texY) * scale,
                     (Dot(axis, side.plane.normal) * side.plane.dist + shift) * scale};
    out += "( ";
    for (double v : row) {
        AppendPrecise(out, v);
        out += ' ';
    }
    out += ')';
}

} // namespace

void AppendBrushPrimitivesSide(std::string& out, const MapSide& side) {
    AppendSidePoints(out, side);
    out += "( ";
    if (side.aligned) {
        Vec3 texX, texY;
        PlaneAxes(side.plane.normal, texX, texY);
        AppendRow(out, texX, texY, side, side.axes.s, side.axes.sShift, side.textureWidth);
        out += ' ';
        AppendRow(out, texX, texY, side, side.axes.t, side.axes.tShift, side.textureHeight);
    } else {
        // The editors' default: a 128-unit repeat.
        out += "( 0.0078125 0 0 ) ( 0 0.0078125 0 )";
    }
    out += " ) ";
    out += side.texture;
    out += ' ';
    out += std::to_string(side.contents & DetailContentFlag);
    out += " 0 0\n";
}
