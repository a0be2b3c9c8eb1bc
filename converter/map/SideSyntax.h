// The brush side line of each MAP syntax, one function per syntax (each in a file of its own),
// and the parts they share. Used by MapWriter only.
#pragma once

#include "converter/map/MapModel.h"

#include <string>

// printf's "%.12g" of value, or "0" for magnitudes below 1e-12: a brush primitives matrix entry.
void AppendPrecise(std::string& out, double value);

// "( x y z ) ( x y z ) ( x y z ) ": the side's three points.
void AppendSidePoints(std::string& out, const MapSide& side);

// Each appends one whole side line, ending in a newline.
void AppendQuake3Side(std::string& out, const MapSide& side);
void AppendBrushPrimitivesSide(std::string& out, const MapSide& side);
void AppendQuakeSide(std::string& out, const MapSide& side, bool quake2Flags);
void AppendValve220Side(std::string& out, const MapSide& side, bool quake2Flags);
