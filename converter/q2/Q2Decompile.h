// Turns a checked Quake II Q2Bsp into an editable Map: the world and each brush entity from the
// brushes their models' leaves refer to, brush sides recovered from the brush planes (the
// compiler's bevels dropped), each side's texture axes from its texinfo, and the MAP syntax
// chosen so that every side's alignment is written exactly.
#pragma once

#include "converter/BrushSides.h"
#include "converter/DecompileReport.h"
#include "converter/map/MapModel.h"
#include "converter/q2/Q2Bsp.h"

#include <string>
#include <vector>

// The texture written for a side the file gives no texinfo: clip brushes get "e1u1/clip", the
// other sides of a hint brush "e1u1/skip", any other side the texture of its brush's first
// side that has one, else "e1u1/clip".
extern const char* const Q2ClipTexture;
extern const char* const Q2SkipTexture;

// Throws ConvertError when the entity text is malformed or names a model the file lacks.
Map DecompileQ2Bsp(const Q2Bsp& bsp, DecompileReport& report);

// One brush's stored sides, shifted by origin (world = stored + origin), with textures, axes
// and flags filled in and the sides the compiler may have added marked. Exposed for the tests
// of the bevel rules.
std::vector<StoredSide> Q2StoredSides(const Q2Bsp& bsp, const Q2Brush& brush, const Vec3& origin);
