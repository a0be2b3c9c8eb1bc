// The editable map the converter writes: entities with their keys in order, brushes given by
// three points per side, and patches given by their control grids.
#pragma once

#include "converter/Geometry.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct MapSide {
    Vec3 points[3];         // the plane is (p0 - p1) x (p2 - p1), pointing out of the brush
    std::string texture;    // shader name without "textures/"
    int32_t contentFlags = 0;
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

struct Map {
    std::vector<MapEntity> entities;
};
