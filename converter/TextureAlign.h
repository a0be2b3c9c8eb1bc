// The classic texture alignment of the id map formats (Quake, Quake II, classic Quake III): a
// side's texture axes follow from its plane's normal and five numbers (shift, rotation, scale).
// The rule picks the base axes of the first of six axial planes nearest to the normal, turns
// them by the rotation and divides them by the scales. This file gives that rule and its
// inverse, which finds the five numbers back from a side's texture axes where they exist.
#pragma once

#include "converter/map/MapModel.h"

struct ClassicAlignment {
    double shiftS = 0, shiftT = 0;  // in texels
    double rotation = 0;            // degrees
    double scaleS = 1, scaleT = 1;  // world units per texel
};

// How much further a later base axis must lie towards the normal to be taken over an earlier
// one: Quake III's compiler asks for 1e-4, Quake's and Quake II's for any amount.
constexpr double Quake3BaseAxisMargin = 1e-4;
constexpr double QuakeBaseAxisMargin = 0;

// The base texture axes (s, t) the rule takes for a side with this normal.
void ClassicBaseAxes(const Vec3& normal, double margin, Vec3& s, Vec3& t);

// The texture axes (in texels) the rule gives for a side with this normal.
TextureAxes ClassicAxes(const Vec3& normal, const ClassicAlignment& alignment, double margin);
// The same from the base axes ClassicBaseAxes gave, for many alignments of one side.
TextureAxes ClassicAxesOnBase(const Vec3& baseS, const Vec3& baseT, const ClassicAlignment& alignment);

// The alignment whose axes match these within a relative 1e-5; false when none does (the axes
// are sheared, or do not lie along the base axes' plane).
bool FitClassic(const Vec3& normal, const TextureAxes& axes, double margin, ClassicAlignment& alignment);

// How many aligned sides of the map have no classic form (each counted once).
size_t CountNonClassicSides(const Map& map, double margin);
