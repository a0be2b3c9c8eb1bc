// The texture coordinates a MAP side's alignment gives, computed the way map compilers and
// editors do from the published rules, for the tests to compare with what a BSP holds: the
// classic Quake III five numbers over a texture's pixel size, and the brush primitives matrix.
// Written apart from the converter's own rule and writers.
#pragma once

#include "converter/Geometry.h"

#include <vector>

// st = (Dot(s, p) + s0, Dot(t, p) + t0), in whole textures.
struct TextureMapping {
    Vec3 s, t;
    double s0 = 0, t0 = 0;
    double St(const Vec3& p, int axis) const { return axis == 0 ? Dot(s, p) + s0 : Dot(t, p) + t0; }
};

// numbers: shiftS shiftT rotation scaleS scaleT (missing ones count as 0, a zero scale as 1).
TextureMapping ClassicMapping(const Vec3& normal, const std::vector<double>& numbers, double width, double height);

// matrix: ( ( a b c ) ( d e f ) ) of a brushDef side.
TextureMapping BrushPrimitivesMapping(const Vec3& normal, const double matrix[2][3]);
