// Valve 220 side: ( p ) ( p ) ( p ) tex [ ux uy uz shiftU ] [ vx vy vz shiftV ] rotation scaleU scaleV,
// where a point's texel is Dot(p, u) / scaleU + shiftU: the axes are written directly, so any
// mapping is held exactly. For Quake II followed by contents, surface flags and value. A side
// without alignment gets the classic base axes at scale 1. The rotation is only a hint for
// editors; the axes already hold it, so 0 is written.
#include "converter/TextureAlign.h"
#include "converter/map/MapWriter.h"
#include "converter/map/SideSyntax.h"

namespace {

void AppendAxis(std::string& out, const Vec3& axis, double shift) {
    out += " [ ";
    for (int k = 0; k < 3; k++) {
        AppendNumber(out, axis[k]);
        out += ' ';
    }
    AppendNumber(out, shift);
    out += " ]";
}

} // namespace

void AppendValve220Side(std::string& out, const MapSide& side, bool quake2Flags) {
    AppendSidePoints(out, side);
    out += side.texture;
    TextureAxes axes = side.aligned ? side.axes : ClassicAxes(side.plane.normal, ClassicAlignment(), QuakeBaseAxisMargin);
    double lengthS = Length(axes.s), lengthT = Length(axes.t);
    if (lengthS == 0 || lengthT == 0) {
        axes = ClassicAxes(side.plane.normal, ClassicAlignment(), QuakeBaseAxisMargin);
        lengthS = lengthT = 1;
    }
    AppendAxis(out, axes.s * (1 / lengthS), axes.sShift);
    AppendAxis(out, axes.t * (1 / lengthT), axes.tShift);
    out += " 0 ";
    AppendNumber(out, 1 / lengthS);
    out += ' ';
    AppendNumber(out, 1 / lengthT);
    if (quake2Flags) {
        out += ' ' + std::to_string(side.contents) + ' ' + std::to_string(side.surfaceFlags) + ' ' +
               std::to_string(side.value);
    }
    out += '\n';
}
