// The Quake III compiled map as it is stored in an IBSP file (version 46, and 47 with the same layout):
// the lumps this converter uses, read into plain structs. ReadBsp checks every offset, length,
// count and cross-reference before anything else looks at the data, so the rest of the
// converter may index these tables without further checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BspShader {
    std::string name;       // up to 64 bytes, without the trailing zeros
    int32_t surfaceFlags = 0;
    int32_t contentFlags = 0;
};

// The surface flag of a shader that draws nothing (surfaceparm nodraw: caulk, the clips, hint),
// and the content flag of a solid one.
constexpr int32_t BspSurfaceNoDraw = 0x80;
constexpr int32_t BspContentsSolid = 1;
// The shader a compiler names for the sides it adds to a brush: its bevels, and the sides of a
// model's collision brush besides the triangle.
inline const std::string BspCompilerShader = "noshader";

struct BspPlane {
    float normal[3] = {0, 0, 0};
    float dist = 0;
};

struct BspModel {
    float mins[3] = {0, 0, 0};
    float maxs[3] = {0, 0, 0};
    int32_t firstSurface = 0;
    int32_t surfaceCount = 0;
    int32_t firstBrush = 0;
    int32_t brushCount = 0;
};

struct BspBrush {
    int32_t firstSide = 0;
    int32_t sideCount = 0;
    int32_t shader = 0;
};

struct BspBrushSide {
    int32_t plane = 0;
    int32_t shader = 0;
};

struct BspVertex {
    float xyz[3] = {0, 0, 0};
    float st[2] = {0, 0};
    float normal[3] = {0, 0, 0};
};

// Surface type 2: a patch whose control grid starts at firstVertex, patchWidth columns by
// patchHeight rows, row after row. Types 1 (a face) and 3 (triangles) are drawn as triangles:
// indexCount entries of the draw index lump from firstIndex, each counted from firstVertex.
// Only patches are checked by ReadBsp; the texture recovery checks the others as it reads them.
enum { BspSurfacePlanar = 1, BspSurfacePatch = 2, BspSurfaceTriangles = 3 };

struct BspSurface {
    int32_t shader = 0;
    int32_t type = 0;
    int32_t firstVertex = 0;
    int32_t vertexCount = 0;
    int32_t firstIndex = 0;
    int32_t indexCount = 0;
    int32_t patchWidth = 0;
    int32_t patchHeight = 0;
};

struct BspFile {
    int32_t version = 0;
    std::string entityText;
    std::vector<BspShader> shaders;
    std::vector<BspPlane> planes;
    std::vector<BspModel> models;
    std::vector<BspBrush> brushes;
    std::vector<BspBrushSide> sides;
    std::vector<BspVertex> vertices;
    std::vector<BspSurface> surfaces;
    std::vector<int32_t> indexes;   // draw indexes
};

// Lump numbers of the IBSP header.
enum BspLump {
    LumpEntities = 0,
    LumpShaders = 1,
    LumpPlanes = 2,
    LumpModels = 7,
    LumpBrushes = 8,
    LumpBrushSides = 9,
    LumpDrawVertices = 10,
    LumpDrawIndexes = 11,
    LumpSurfaces = 13,
    BspLumpCount = 17
};

// Record sizes in bytes of the lumps above.
enum {
    BspHeaderSize = 8 + BspLumpCount * 8,
    BspShaderSize = 72,
    BspPlaneSize = 16,
    BspModelSize = 40,
    BspBrushSize = 12,
    BspBrushSideSize = 8,
    BspVertexSize = 44,
    BspIndexSize = 4,
    BspSurfaceSize = 104
};

// The most sides one brush may have; compilers stay far below it, and it bounds the work per brush.
constexpr int32_t BspMaxBrushSides = 1024;

// Reads and checks a whole IBSP file held in memory; throws ConvertError naming the first
// problem ("lump 8 (brushes) runs past the end of the file").
BspFile ReadBsp(const uint8_t* data, size_t size);
