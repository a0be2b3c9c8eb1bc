// Classic Quake and Quake II side: ( p ) ( p ) ( p ) tex shiftS shiftT rotation scaleS scaleT,
// for Quake II followed by contents, surface flags and value. An aligned side gives the five
// numbers that reproduce its texel axes (the reader chose this syntax only where they exist);
// other sides get the default: no shift, no rotation, scale 1.
#include "converter/TextureAlign.h"
#include "converter/map/MapWriter.h"
#include "converter/map/SideSyntax.h"

void AppendQuakeSide(std::string& out, const MapSide& side, bool quake2Flags) {
    AppendSidePoints(out, side);
    out += side.texture;
    ClassicAlignment alignment;
    if (side.aligned)
        FitClassic(side.plane.normal, side.axes, QuakeBaseAxisMargin, alignment);
    for (double v : {alignment.shiftS, alignment.shiftT, alignment.rotation, alignment.scaleS, alignment.scaleT}) {
        out += ' ';
        AppendNumber(out, v);
    }
    if (quake2Flags) {
        out += ' ' + std::to_string(side.contents) + ' ' + std::to_string(side.surfaceFlags) + ' ' +
               std::to_string(side.value);
    }
    out += '\n';
}
