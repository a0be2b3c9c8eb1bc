// Rebuilds an editable map from a Quake or Half-Life compiled one, which keeps no brushes, only
// each model's BSP tree and its faces. Every solid, liquid and sky leaf of a model's drawing tree
// is a convex region (the half-spaces on its path from the head node); each becomes a brush,
// the world's solid (the void outside it included) is cut back to walls behind the drawn faces,
// neighbouring brushes whose union is convex and whose outside textures agree are merged until
// none is left, and each then grows into its neighbours of its contents where the tree allows.
// Each side takes the texture and exact axes of the drawn faces lying on it; faces with empty
// space on both sides come back as illusionary brush entities.
#pragma once

#include "converter/DecompileReport.h"
#include "converter/map/MapModel.h"
#include "converter/q1/Q1Bsp.h"

#include <functional>
#include <string>
#include <vector>

// The texture written on a side no face covers (Half-Life), as Half-Life mappers draw it.
extern const char* const HalfLifeNeutralTexture;

// How much of the world's solid is kept, in map units: a solid region lying wholly within
// Q1VoidDepth of the drawn faces on its sides is kept whole (within the brushes' bounds); any
// other keeps only walls Q1VoidThickness thick behind its drawn faces.
constexpr double Q1VoidThickness = 32;
constexpr double Q1VoidDepth = 128;

// The work the rebuild may do, in steps of about one polygon clipped by one plane (a few seconds
// natively); a file that needs more is refused with an error rather than converted for minutes.
// The report's notes say how many steps a conversion took.
constexpr double Q1MaxRebuildWork = 3e8;

// The brush a compiler reads an entity's origin from: a 16-unit cube around it.
MapBrush OriginBrush(const Vec3& origin, const std::string& texture);

// One brush model's brushes asked for: its number and its entity's origin.
struct Q1ModelRequest {
    size_t model;
    Vec3 origin;
};

// The entities of a Quake or Half-Life map, the brush models' brushes given by modelBrushes
// (one list per request, asked once for all in entity order, each at its entity's origin): the keys in the order the mapper wrote them (Half-Life's compilers
// write them last to first), each model once, an origin brush for a brush entity with an
// origin, the world first without a "mapversion" of the file's, and the syntax the sides need.
// Counts the brushes in report; the account lines of the counts below are the caller's.
struct Q1Entities {
    Map map;
    size_t originBrushes = 0;
    std::string ownersNote;     // entities naming a model another carries, or ""
};
Q1Entities BuildQ1Entities(
    const Q1File& bsp, DecompileReport& report,
    const std::function<std::vector<std::vector<MapBrush>>(const std::vector<Q1ModelRequest>&)>& modelBrushes);

// A file with a BSPX brush list gives its brushes as listed instead (Q1BrushList.h). Either way
// the textures the file carries become the companion BASE.wad, named first in the world's "wad".
Map DecompileQ1(const Q1File& bsp, DecompileReport& report, const std::string& baseName = "map",
                double maxWork = Q1MaxRebuildWork);
