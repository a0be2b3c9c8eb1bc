// Rebuilds an editable map from a Quake or Half-Life compiled one, which keeps no brushes, only
// each model's BSP tree and its faces. Every solid, liquid and sky leaf of a model's drawing tree
// is a convex region (the half-spaces on its path from the head node); each becomes a brush,
// the void outside the world is cut back to the walls behind the drawn faces, and neighbouring
// brushes whose union is convex and whose outside textures agree are merged until none is left.
// Each side takes the texture and exact axes of the drawn faces lying on it.
#pragma once

#include "converter/DecompileReport.h"
#include "converter/map/MapModel.h"
#include "converter/q1/Q1Bsp.h"

// The texture written on a side no face covers (Half-Life), as Half-Life mappers draw it.
extern const char* const HalfLifeNeutralTexture;

// How far behind the drawn faces the world's outside void is kept, in map units: within the
// brushes' bounds, a void region no deeper than Q1VoidDepth is kept whole (the mapper's wall
// out to the map's edge); others are cut to slabs Q1VoidThickness thick.
constexpr double Q1VoidThickness = 32;
constexpr double Q1VoidDepth = 128;

Map DecompileQ1(const Q1File& bsp, DecompileReport& report);
