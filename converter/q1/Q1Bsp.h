// The Quake (BSP version 29, and the large-map layouts BSP2 and 2PSB) and Half-Life (version 30)
// compiled map: the lumps this converter uses, read into plain structs with 32-bit fields (the
// file's shorts are widened on reading, so the wider records of BSP2 fill the same tables),
// each texture's stored bytes, and the exact brushes of a BSPX "BRUSHLIST" lump when the file
// has one. ReadQ1Bsp checks every offset, length, count and cross-reference, and that each
// model's drawing tree is a tree, before anything else looks at the data; the rest of the
// converter indexes these tables unchecked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Q1Plane {
    float normal[3] = {0, 0, 0};
    float dist = 0;
    int32_t type = 0;
};

struct Q1Texture {
    std::string name;       // up to 16 bytes; a placeholder when the compiler lost the texture
    int32_t width = 0;
    int32_t height = 0;
    bool missing = false;   // stored offset -1: the compiler could not find the texture
    // The texture as the file stores it, ready for a WAD lump: the 40-byte header (name, size,
    // the four mip offsets), the four mip levels, and for Half-Life the palette (a 16-bit
    // colour count, then that many RGB triples); empty when the file carries no pixels for it
    // (only named, or lost).
    std::string stored;
};

struct Q1Node {
    int32_t plane = 0;
    // A child >= 0 is a node, a negative one -(n + 1) is leaf n.
    int32_t children[2] = {0, 0};
    int32_t firstFace = 0;
    int32_t faceCount = 0;
};

struct Q1TexInfo {
    float vecs[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};   // s and t: axis in texels per unit, then shift
    int32_t texture = 0;
    int32_t flags = 0;
};

struct Q1Face {
    int32_t plane = 0;
    int32_t side = 0;       // 1: the face looks against the plane's normal
    int32_t firstEdge = 0;  // into the surface edges
    int32_t edgeCount = 0;
    int32_t texInfo = 0;
};

// Leaf contents.
enum {
    Q1ContentsEmpty = -1,
    Q1ContentsSolid = -2,
    Q1ContentsWater = -3,
    Q1ContentsSlime = -4,
    Q1ContentsLava = -5,
    Q1ContentsSky = -6,
    // Half-Life only: origin and clip never reach the drawing tree; the currents are water
    // that pushes, translucent is water drawn see-through.
    Q1ContentsOrigin = -7,
    Q1ContentsClip = -8,
    Q1ContentsCurrentDown = -14,
    Q1ContentsTranslucent = -15
};

struct Q1Leaf {
    int32_t contents = Q1ContentsEmpty;
    float mins[3] = {0, 0, 0};  // shorts in BSP 29 and 2PSB, floats in BSP2
    float maxs[3] = {0, 0, 0};
};

struct Q1Edge {
    int32_t vertex[2] = {0, 0};
};

struct Q1Model {
    float mins[3] = {0, 0, 0};
    float maxs[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};
    int32_t headNode[4] = {0, 0, 0, 0};     // the first is the drawing tree
    int32_t firstFace = 0;
    int32_t faceCount = 0;
};

struct Q1Vertex {
    float xyz[3] = {0, 0, 0};
};

// A brush of a BSPX BRUSHLIST lump, in its model's coordinates. Its six axial planes are the
// faces of its bounding box; only the others are listed.
struct Q1ListBrush {
    float mins[3] = {0, 0, 0};
    float maxs[3] = {0, 0, 0};
    int32_t contents = Q1ContentsSolid;
    std::vector<Q1Plane> planes;    // outward normal and distance; type unused
};

// The record layouts of the Quake family.
enum class Q1Layout {
    Bsp29,      // version 29 (Quake) or 30 (Half-Life)
    Bsp2,       // "BSP2": 32-bit indices and float bounds
    Bsp2Rmq     // "2PSB": 32-bit indices, short bounds
};

struct Q1File {
    int32_t version = 0;    // 29 Quake (BSP2 and 2PSB too), 30 Half-Life
    Q1Layout layout = Q1Layout::Bsp29;
    std::string entityText;
    std::vector<Q1Plane> planes;
    std::vector<Q1Texture> textures;
    std::vector<Q1Vertex> vertices;
    std::vector<Q1Node> nodes;
    std::vector<Q1TexInfo> texInfos;
    std::vector<Q1Face> faces;
    std::vector<Q1Leaf> leafs;
    std::vector<Q1Edge> edges;
    std::vector<int32_t> surfEdges;     // edge n, or -n for edge n walked backwards
    std::vector<Q1Model> models;
    // The BSPX BRUSHLIST: brushLists[m] holds model m's brushes. hasBrushList tells a file
    // with the lump (whose models may have no brushes) from one without.
    bool hasBrushList = false;
    std::vector<std::vector<Q1ListBrush>> brushLists;
};

// Lump numbers of the header's directory (the lumps may lie in the file in any order).
enum Q1Lump {
    Q1LumpEntities = 0,
    Q1LumpPlanes = 1,
    Q1LumpTextures = 2,
    Q1LumpVertices = 3,
    Q1LumpVisibility = 4,
    Q1LumpNodes = 5,
    Q1LumpTexInfo = 6,
    Q1LumpFaces = 7,
    Q1LumpLighting = 8,
    Q1LumpClipNodes = 9,
    Q1LumpLeafs = 10,
    Q1LumpMarkSurfaces = 11,
    Q1LumpEdges = 12,
    Q1LumpSurfEdges = 13,
    Q1LumpModels = 14,
    Q1LumpCount = 15
};

// Record sizes in bytes (BSP 29; Q1RecordSizesOf gives each layout's).
enum {
    Q1HeaderSize = 4 + Q1LumpCount * 8,
    Q1PlaneSize = 20,
    Q1VertexSize = 12,
    Q1NodeSize = 24,
    Q1TexInfoSize = 40,
    Q1FaceSize = 20,
    Q1LeafSize = 28,
    Q1EdgeSize = 4,
    Q1SurfEdgeSize = 4,
    Q1ModelSize = 64,
    Q1MipTexSize = 40
};

// The record sizes that differ between the layouts.
struct Q1RecordSizes {
    int node, face, leaf, edge;
};
Q1RecordSizes Q1RecordSizesOf(Q1Layout layout);

// How the console account names the file's format: "BSP version 29 (Quake)", "BSP2 (Quake)".
std::string Q1FormatName(const Q1File& bsp);

// The most edges one face may have; compilers stop far below, and it bounds the work per face.
constexpr int32_t Q1MaxFaceEdges = 1024;

// The placeholder name of texture n when the file lost its name (stored offset -1).
std::string Q1MissingTextureName(size_t index);

// The contents a compiler gives a brush whose first side carries the texture named name, in a
// file of the given version (Half-Life's "!" textures are water too): a "*lava", "*slime" or
// other "*" name is liquid, a "sky" name sky, any other solid; case does not matter.
int32_t Q1ContentsOfTextureName(const std::string& name, int32_t version);

// A texture name of the contents, for a liquid or sky side no texture of the file gives.
std::string Q1ContentsPlaceholder(int32_t contents);

// Reads and checks a whole version 29 or 30, BSP2 or 2PSB file held in memory; of a BSPX
// directory after the standard lumps only the BRUSHLIST is read. Throws ConvertError naming
// the first problem ("lump 5 (nodes) runs past the end of the file").
Q1File ReadQ1Bsp(const uint8_t* data, size_t size);
