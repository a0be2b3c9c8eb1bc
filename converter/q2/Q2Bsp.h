// The Quake II compiled map as it is stored in an IBSP version 38 file: the lumps this converter
// uses, read into plain structs. ReadQ2Bsp checks every offset, length, count and
// cross-reference before anything else looks at the data, so the rest of the converter may
// index these tables without further checks. A model lists no range of brushes; its brushes
// are the ones the leaves under its head node refer to (Q2Bsp::modelBrushes, filled here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Q2Plane {
    float normal[3] = {0, 0, 0};
    float dist = 0;
};

// How a texture lies on a face: s = Dot(p, vecs[0].xyz) + vecs[0][3] in texels, t likewise.
struct Q2TexInfo {
    float vecs[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    int32_t flags = 0;          // surface flags (Q2Surface...)
    int32_t value = 0;          // light value
    std::string name;           // "e1u1/floor1_3", up to 32 bytes, without the trailing zeros
};

struct Q2Node {
    int32_t plane = 0;
    int32_t children[2] = {0, 0};   // >= 0: a node; < 0: leaf -(child + 1)
};

struct Q2Leaf {
    int32_t firstLeafBrush = 0;
    int32_t leafBrushCount = 0;
};

struct Q2Model {
    float mins[3] = {0, 0, 0};
    float maxs[3] = {0, 0, 0};
    int32_t headNode = 0;       // >= 0: a node; < 0: leaf -(headNode + 1)
};

struct Q2Brush {
    int32_t firstSide = 0;
    int32_t sideCount = 0;
    int32_t contents = 0;       // Q2Contents...
};

struct Q2BrushSide {
    int32_t plane = 0;
    int32_t texInfo = -1;       // -1: none (clip brushes, bevels, hint and skip sides)
};

struct Q2Bsp {
    std::string entityText;
    std::vector<Q2Plane> planes;
    std::vector<Q2TexInfo> texInfos;
    std::vector<Q2Node> nodes;
    std::vector<Q2Leaf> leafs;
    std::vector<int32_t> leafBrushes;
    std::vector<Q2Model> models;
    std::vector<Q2Brush> brushes;
    std::vector<Q2BrushSide> sides;
    // Each model's brushes in ascending order, each brush in one model at most. A brush no
    // leaf refers to (old compilers leave one or two) is in none of them.
    std::vector<std::vector<int32_t>> modelBrushes;
};

// Lump numbers of the version 38 header.
enum Q2Lump {
    Q2LumpEntities = 0,
    Q2LumpPlanes = 1,
    Q2LumpNodes = 4,
    Q2LumpTexInfo = 5,
    Q2LumpLeafs = 8,
    Q2LumpLeafBrushes = 10,
    Q2LumpModels = 13,
    Q2LumpBrushes = 14,
    Q2LumpBrushSides = 15,
    Q2LumpCount = 19
};

// Record sizes in bytes of the lumps above.
enum {
    Q2HeaderSize = 8 + Q2LumpCount * 8,
    Q2PlaneSize = 20,
    Q2NodeSize = 28,
    Q2TexInfoSize = 76,
    Q2LeafSize = 28,
    Q2LeafBrushSize = 2,
    Q2ModelSize = 48,
    Q2BrushSize = 12,
    Q2BrushSideSize = 4
};

// Content flags of a brush and surface flags of a texinfo that the converter looks at.
enum : int32_t {
    Q2ContentsSolid = 0x1,
    Q2ContentsPlayerClip = 0x10000,
    Q2ContentsMonsterClip = 0x20000,
    Q2ContentsOrigin = 0x1000000,
    Q2SurfaceSky = 0x4,
    Q2SurfaceNoDraw = 0x80,
    Q2SurfaceHint = 0x100,
    Q2SurfaceSkip = 0x200
};

// The most sides one brush may have; compilers stay far below it, and it bounds the work per brush.
constexpr int32_t Q2MaxBrushSides = 1024;

// Reads and checks a whole version 38 file held in memory; throws ConvertError naming the first
// problem ("lump 14 (brushes) runs past the end of the file").
Q2Bsp ReadQ2Bsp(const uint8_t* data, size_t size);
