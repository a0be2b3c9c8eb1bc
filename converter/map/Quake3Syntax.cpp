// Classic Quake III side: ( p ) ( p ) ( p ) tex shiftS shiftT rotation scaleS scaleT contents 0 0.
// An aligned side gives the five numbers that reproduce its texel axes (the reader chose this
// syntax only where they exist); other sides get the editors' default, half scale. Of the
// content flags only detail is written: the others follow from the shader.
#include "converter/TextureAlign.h"
#include "converter/map/MapWriter.h"
#include "converter/map/SideSyntax.h"

namespace {

constexpr int32_t DetailContentFlag = 0x8000000;

} // namespace

void AppendQuake3Side(std::string& out, const MapSide& side) {
    AppendSidePoints(out, side);
    out += side.texture;
    ClassicAlignment alignment;
    alignment.scaleS = alignment.scaleT = 0.5;
    if (side.aligned)
        FitClassic(side.plane.normal, side.axes, Quake3BaseAxisMargin, alignment);
    for (double v : {alignment.shiftS, alignment.shiftT, alignment.rotation, alignment.scaleS, alignment.scaleT}) {
        out += ' ';
        AppendNumber(out, v);
    }
    out += ' ';
    out += std::to_string(side.contents & DetailContentFlag);
    out += " 0 0\n";
}
