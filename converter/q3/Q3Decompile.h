// Turns a checked Quake III BspFile into an editable Map: entities with their brush models,
// brush sides recovered from the brush planes (bevels dropped), patches from their control grids.
#pragma once

#include "converter/DecompileReport.h"
#include "converter/q3/Q3Bsp.h"
#include "converter/map/MapModel.h"
#include "converter/q3/Q3Shaders.h"
#include "converter/q3/Q3Textures.h"
#include "converter/gamedata/Models.h"

#include <string>
#include <vector>


// Throws ConvertError when the entity text is malformed or names a model the file lacks.
// Sides get their texture alignment from the draw surfaces; sizes gives the textures' sizes
// (without it none is known and an aligned map is written in brush primitives). The world's
// triangles no brush side accounts for come back as misc_model entities: naming models of
// library (when given), else model files in map.companions named after baseName (Q3Models.h).
Map DecompileBsp(const BspFile& bsp, DecompileReport& report, const TextureSizeLookup& sizes = {},
                 const std::string& baseName = "map", ModelLibrary* library = nullptr);

// Editors build a patch from 3 x 3 pieces of its control grid, so they take a grid of odd
// sizes only, and the games keep a patch of a map file within 32 points a side: 31 is the
// largest such grid. A patch of another size is not written.
constexpr int32_t MaxPatchSize = 31;
bool EditablePatchSize(int32_t size);

// One brush's sides, shifted by origin (world = stored + origin); empty when no volume is left.
// Exposed for the tests of the bevel rules.
MapBrush DecompileBrush(const BspFile& bsp, const BspBrush& brush, const Vec3& origin, size_t& droppedSides);

