// The models a Quake III compiler baked into the world: a misc_model entity becomes draw
// surfaces of triangles in the world model and the entity is dropped. Every drawn triangle of
// the world that lies on no written brush side's face is such a model's (patches are written
// as patches). Where the game data holds the model they came from (named by the shaders they
// carry), its placement is fitted and a misc_model naming it is written; the rest is written
// as Wavefront OBJ files beside the MAP file, one per connected group of triangles, each with
// a misc_model that places it; a group that is another's copy moved (turned, scaled alike
// along every axis or along each, not mirrored) gets a misc_model of the other's file, placed
// where it lies. The collision brushes a compiler built under a model's triangles (autoclip)
// are left out where the model is written; its misc_model then asks for autoclip.
#pragma once

#include "converter/gamedata/Models.h"
#include "converter/map/MapModel.h"
#include "converter/q3/Q3Bsp.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// What the recovery found, for the console account and the real-map check.
struct ModelRecoveryCount {
    size_t drawnTriangles = 0;      // of the world's planar and triangle surfaces, not degenerate
    size_t onBrushSides = 0;        // of those, lying on a written brush side's face
    size_t onPatches = 0;           // of the others, lying on a written patch (drawn besides it)
    size_t celShaded = 0;           // of the others, of the world's cel shader (see FindModels)
    size_t skyboxCopies = 0;        // of the others, a compiler's copies of its skybox area (see FindModels)
    size_t recognised = 0;          // misc_model entities written for models of the game data
    size_t recognisedTriangles = 0; // of those and of the spread ones
    size_t spread = 0;              // game models a shader spreads over its surfaces, not written
    size_t files = 0;               // model files written
    size_t copies = 0;              // more misc_model entities of those files, for copies of a group
    size_t fileTriangles = 0;       // of the files and their copies
    size_t autoclipped = 0;         // misc_model entities written with autoclip
    size_t unaccounted = 0;         // drawn triangles none of the above accounts for
};

// What the recovery gives the map: its misc_model entities, its model files and its line
// for the account.
struct RecoveredModels {
    std::vector<MapEntity> entities;
    std::vector<CompanionFile> companions;
    // The world brushes (numbers, ascending) that are the collision prisms of models placed from
    // the game data, which their shader (q3map_clipModel) or their misc_model's autoclip builds
    // again: they are to be left out of the map.
    std::vector<size_t> leftOutPrisms;
    std::string note;
    ModelRecoveryCount count;
};

// The world's written brushes as the recovery takes them, and apart from them the collision
// brushes of models it is to write with the compiler's autoclip instead (see ClipsForModels).
struct WorldBrushes {
    const std::vector<MapBrush>* brushes = nullptr;
    const std::vector<MapBrush>* leftOutClips = nullptr;
    // By world brush: its shader where it may be a collision prism of a model (see
    // ModelPrismShader) or is a model collision brush that stayed (see ClipsForModels), else -1;
    // null: none is.
    const std::vector<int32_t>* prismShaders = nullptr;
};

// The recovery for the world's triangles that the world's written brushes do not account for:
// the misc_model entities and the model files ("BASE/model_1.obj" with its "BASE/model_1.mtl")
// to append to the map, and the line for the account. library, when given, is where models are
// looked for; baseName names the files and the keys referring to them ("maps/BASE/model_1.obj").
// worldBrushes, called first, gives the brushes (none when
// null; it may wait for them to be written). Only their planes are read, all of them before the
// triangles are searched; so that, the brushes left where they are, their texture names may
// meanwhile be changed on another thread. A misc_model holding a triangle that lies on a
// left-out collision brush's drawn side is written with "spawnflags" "2" (autoclip), so that
// a compiler builds those brushes again from the model's triangles. A world brush that may be a
// collision prism (WorldBrushes::prismShaders) goes into leftOutPrisms when a drawn triangle of
// its shader that a model placed from the game data accounts for lies on one of its sides; the
// model gets autoclip unless that shader's script asks for collision itself (q3map_clipModel).
// One no placed model accounts for goes there too when it is a compiler's prism as drawn (its
// only drawn triangle its front, see TakeUnplacedPrisms): that triangle is then written in a
// model file with autoclip. celShader is the shader the world's "_celshader" key names ("textures/" and the value), ""
// for none: the compiler outlines every brush face with it, so its triangles are left to it.
RecoveredModels FindModels(const BspFile& bsp, const std::function<WorldBrushes()>& worldBrushes,
                           const std::string& baseName, ModelLibrary* library, const std::string& celShader = "");

// Whether a world brush is one a compiler built for a model's collision (a misc_model with
// autoclip, or a shader asking for it): it has one side with the model triangle's shader, which
// is also the brush's, and every other side (at least three) has none ("noshader"). No brush of a
// map's source is so: each of its sides names a shader.
bool IsModelClipBrush(const BspFile& bsp, const BspBrush& brush);

// The shader of a world brush that may be a collision prism a compiler built for a model: the
// triangle, a side behind it and a side along each edge, all with the triangle's shader, which
// is also the brush's, and the compiler's bevels without one ("noshader"); -1 for any other.
// A mapper's brush of one texture with bevels is so too: only a model found on it tells.
int32_t ModelPrismShader(const BspFile& bsp, const BspBrush& brush);

// Which of the model collision brushes clips (built from such BSP brushes) the model recovery
// accounts for: those the centre of whose drawn side's face lies on a drawn world triangle that
// no side of brushes (the world's other brushes) has on its face. That triangle goes into a misc_model,
// whose autoclip builds the brush again; the others (their model drawn with a shader that is not
// drawn, or their triangle on another brush's face too) stay brushes of the map, for FindModels
// to take as it takes collision prisms.
std::vector<char> ClipsForModels(const BspFile& bsp, const std::vector<MapBrush>& brushes,
                                 const std::vector<MapBrush>& clips);

// "models: 36 placed from the game data, 2 written as files (...)" for the account.
std::string ModelAccount(const ModelRecoveryCount& count);
