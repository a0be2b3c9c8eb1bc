// The editable map every reader produces and every writer writes: entities with their keys in
// order, brushes whose sides carry a plane, three points on it, a texture and how the texture
// lies on the side, and patches given by their control grids. Which MAP syntax the map is
// written in is the reader's choice (map.syntax), made from what the sides need.
#pragma once

#include "converter/Geometry.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// How a texture lies on a side: the texture coordinates of a point p are
//   s = Dot(p, s) + sShift,  t = Dot(p, t) + tShift
// in texels of a texture textureWidth x textureHeight pixels (see MapSide).
struct TextureAxes {
    Vec3 s, t;
    double sShift = 0, tShift = 0;
};

struct MapSide {
    Plane plane;            // in world coordinates; the brush lies behind it
    Vec3 points[3];         // on the plane: (p0 - p1) x (p2 - p1) points along plane.normal
    std::string texture;    // as the MAP file names it ("base/wall" for Quake III, "+0button")
    bool aligned = false;   // false: the syntax's default alignment is written
    bool drawn = false;     // Quake III: drawn triangles were paired with it (not written)
    TextureAxes axes;       // when aligned
    // The texture's size in pixels when known, else 0. A reader that knows the mapping only in
    // whole textures (Quake III without the image) gives axes for a 1 x 1 texture.
    double textureWidth = 0, textureHeight = 0;
    int32_t contents = 0;       // Quake II/III content flags of the brush
    int32_t surfaceFlags = 0;   // Quake II surface flags; Quake III's shader flags (not written)
    int32_t value = 0;          // Quake II surface value (light)
    int32_t shader = -1;        // Quake III: the number of the file's shader it was read with (not written)
};

struct MapBrush {
    std::vector<MapSide> sides;
};

struct MapPatchPoint {
    Vec3 xyz;
    double s = 0, t = 0;
};

struct MapPatch {
    std::string texture;
    int32_t width = 0;      // control points per row
    int32_t height = 0;     // rows
    std::vector<MapPatchPoint> points;  // row after row, width points each
};

struct MapEntity {
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<MapBrush> brushes;
    std::vector<MapPatch> patches;
};

// The syntaxes of a brush side line in a MAP file.
enum class MapSyntax {
    Quake3,             // ( p ) ( p ) ( p ) tex shiftS shiftT rotation scaleS scaleT contents 0 0
    BrushPrimitives,    // brushDef { ( p ) ( p ) ( p ) ( ( a b c ) ( d e f ) ) tex contents 0 0 }
    Quake,              // ( p ) ( p ) ( p ) tex shiftS shiftT rotation scaleS scaleT
    Quake2,             // Quake's side followed by contents surfaceFlags value
    Valve220,           // ( p ) ( p ) ( p ) tex [ ux uy uz shift ] [ vx vy vz shift ] rotation scaleU scaleV
    Valve220Quake2      // Valve 220 followed by contents surfaceFlags value
};

// A file the converter writes beside the MAP file. name is relative to the output folder, '/'
// between its parts, and begins with the MAP file's base name: "arena.wad" (the textures a
// Quake or Half-Life BSP carries), "arena/model_1.obj" (a model a Quake III compiler baked in).
struct CompanionFile {
    std::string name;
    std::string bytes;
};

struct Map {
    std::vector<MapEntity> entities;
    std::vector<CompanionFile> companions;   // written with the MAP file, all or none
    MapSyntax syntax = MapSyntax::Quake3;
    std::string syntaxReason;   // one line for the console account: why this syntax
};
