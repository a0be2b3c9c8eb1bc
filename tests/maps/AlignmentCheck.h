// The texture alignment part of the real-map check: how many drawn sides of a converted map
// give the texture coordinates the BSP's own vertices carry, and how many sides of the source
// MAP file the converted map textures the same way over their faces. Both are computed here
// from the MAP text and the BSP tables, apart from the converter's own pairing and fit.
#pragma once

#include "converter/gamedata/GameData.h"
#include "converter/q3/Q3Bsp.h"
#include "tests/unit/converter/MapParser.h"

#include <string>
#include <vector>

struct AlignmentResult {
    std::string syntax;             // "classic" or "brushDef"
    size_t drawnSides = 0;          // written sides some BSP triangle lies on (on no other side)
    size_t stReproduced = 0;        // of those, sides whose alignment gives every vertex's st
    size_t edgeVertexSides = 0;     // of those, sides where some vertex's st is that of its place
                                    // on an edge of its surface (see EdgeVertexDistance)
    size_t sourceSides = 0;         // source sides matched with a drawn written side
    size_t sameMapping = 0;         // of those, sides the written alignment textures the same way
    size_t otherImageSize = 0;      // of the others, those that differ by a power-of-two scale:
                                    // the image now has another size than when compiled
    size_t noSize = 0;              // source sides left out: their texture's size is not found
};

// Texels a vertex may be off and still count as reproduced: the compiler moves some vertices
// a little after computing their texture coordinates.
constexpr double AlignmentTexelTolerance = 0.5;

// A compiler closing the gaps where one surface's vertex lies on another's edge adds that vertex
// to the edge, at the vertex's own place but with the texture coordinates of its nearest point on
// the edge, up to this far away. No alignment gives such a vertex its st where it stands; it
// counts as reproduced where the alignment gives its st at that point of the edge between two
// other vertices of its surface.
constexpr double EdgeVertexDistance = 0.3;

// details: how many differing source sides to print.
void CheckAlignment(const BspFile& bsp, GameData& game, const std::string& outputText,
                    const std::vector<ParsedEntity>& output, const std::vector<ParsedEntity>& source,
                    int details, AlignmentResult& result);
