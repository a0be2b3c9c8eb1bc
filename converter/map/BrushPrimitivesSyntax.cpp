// Brush primitives side: ( p ) ( p ) ( p ) ( ( a b c ) ( d e f ) ) tex contents 0 0, where a point's
// texture coordinates (in whole textures) are s = a x + b y + c, t = d x + e y + f over the
// plane's own axes: x = Dot(p, texX), y = Dot(p, texY), with texX and texY turned from the
// world axes by the normal's angles. Exact for any mapping, without the texture's size.
#include "converter/map/MapWriter.h"
#include "converter/map/SideSyntax.h"

#include <algorithm>
#include <cstdint>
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

// printf's "%.12g" text of value for 1e-11 < |value| < 1e11, written into buffer (32
// characters); returns its length, or 0 where the fast way cannot be sure of printf's rounding.
// The twelve digits come from one multiplication by an exact power of ten, off the
// exact product by at most half its last place (about 1e-4 at 1e12): unless that product lies
// that close to a half or to a power of ten, its rounding is the exact value's.
size_t FormatTwelveDigits(char* buffer, double value) {
    static const double powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double magnitude = std::fabs(value);
    if (!(magnitude > 1e-11 && magnitude < 1e11))
        return 0;
    // The decimal exponent: 10^exponent <= magnitude < 10^(exponent + 1), checked below.
    int exponent = 0;
    while (exponent < 10 && magnitude >= powers[exponent + 1])
        exponent++;
    if (exponent == 0) {
        while (exponent > -11 && magnitude * powers[-exponent] < 1)
            exponent--;
    }
    double scaled = 0;
    for (int tries = 0; tries < 2; tries++) {
        // exponent lies in -11..10 here, so the power is one of the table's.
        scaled = magnitude * powers[11 - exponent];
        if (scaled < 1e11 - 1)
            exponent--;
        else if (scaled > 1e12 - 1)
            exponent++;
        else
            break;
        if (exponent < -11 || exponent > 10)
            return 0;
    }
    if (!(scaled >= 1e11 + 1 && scaled <= 1e12 - 1))
        return 0;
    double below = std::floor(scaled);
    double fraction = scaled - below;
    if (std::fabs(fraction - 0.5) <= 2e-4)
        return 0;
    uint64_t digits = uint64_t(below) + (fraction > 0.5 ? 1 : 0);
    char d[12];
    for (int i = 11; i >= 0; i--) {
        d[i] = char('0' + digits % 10);
        digits /= 10;
    }
    int significant = 12;
    while (d[significant - 1] == '0')
        significant--;
    size_t length = 0;
    if (value < 0)
        buffer[length++] = '-';
    if (exponent >= 0) {
        // Fixed notation, the point after exponent + 1 digits.
        for (int i = 0; i <= exponent; i++)
            buffer[length++] = d[i];
        if (significant > exponent + 1) {
            buffer[length++] = '.';
            for (int i = exponent + 1; i < significant; i++)
                buffer[length++] = d[i];
        }
    } else if (exponent >= -4) {
        buffer[length++] = '0';
        buffer[length++] = '.';
        for (int i = -1; i > exponent; i--)
            buffer[length++] = '0';
        for (int i = 0; i < significant; i++)
            buffer[length++] = d[i];
    } else {
        // Exponent notation: d.ddd e-XX.
        buffer[length++] = d[0];
        if (significant > 1) {
            buffer[length++] = '.';
            for (int i = 1; i < significant; i++)
                buffer[length++] = d[i];
        }
        buffer[length++] = 'e';
        buffer[length++] = '-';
        buffer[length++] = char('0' + (-exponent) / 10);
        buffer[length++] = char('0' + (-exponent) % 10);
    }
    return length;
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

// A matrix entry is texture repeats per unit (1/256 and smaller are common) and is multiplied
// by coordinates of thousands: it needs its significant digits, not a fixed six decimals.
void AppendPrecise(std::string& out, double value) {
    if (std::fabs(value) < 1e-12) {
        out += '0';
        return;
    }
    char buffer[64];
    size_t length = FormatTwelveDigits(buffer, value);
    if (length == 0)
        length = size_t(std::max(0, std::min(std::snprintf(buffer, sizeof buffer, "%.12g", value), 63)));
    out.append(buffer, length);
}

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
