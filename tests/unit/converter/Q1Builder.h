// Builds small Quake (version 29) and Half-Life (version 30) files for the tests. The tables
// are the reader's own Q1File; helpers add planes, leaves, nodes, textured faces and models the
// way a compiler lays them out (one shared solid leaf, children as -(leaf + 1)), and Build()
// writes them with the lumps in the order most compilers use (planes, leafs, vertices, nodes,
// ..., entities near the end), not in lump number order. A texture with stored bytes
// (Q1Texture::stored) is written with its pixels; the others as names only. The free functions
// re-encode a BSP 29 file in the large-map layouts and append a BSPX directory.
#pragma once

#include "converter/Geometry.h"
#include "converter/q1/Q1Bsp.h"

#include <cstdint>
#include <string>
#include <vector>

class Q1Builder : public Q1File {
public:
    explicit Q1Builder(int32_t fileVersion = 29);

    // The child reference of a new leaf of these contents; the solid leaf is shared.
    int32_t Leaf(int32_t contents);
    int32_t SolidLeaf() const { return -1; }
    // A node on the plane (Dot(normal, p) = dist, normal made unit) with its two children;
    // returns the node's child reference (its index).
    int32_t Node(const Vec3& normal, double dist, int32_t front, int32_t back);
    // A chain of nodes, one per outward plane of a convex region: in front of any plane is
    // outside (a fresh reference from outside() each time), behind all of them inside.
    template <typename Outside>
    int32_t Convex(const std::vector<Plane>& planes, Outside outside, int32_t inside) {
        int32_t child = inside;
        for (size_t i = planes.size(); i-- > 0;)
            child = Node(planes[i].normal, planes[i].dist, outside(), child);
        return child;
    }
    // A texture info on that texture (added once by name), s and t as axis and shift in texels.
    int32_t TexInfo(const std::string& texture, const Vec3& s, double sShift, const Vec3& t, double tShift);
    // A face on the polygon, looking along the normal its corners give (counter-clockwise
    // seen from the front is not required: the normal is given).
    void Face(const Winding& polygon, const Vec3& facing, int32_t texInfo);
    // The faces of every outward plane of a convex region, looking out (or in).
    void ConvexFaces(const std::vector<Plane>& planes, int32_t texInfo, bool lookingIn);
    // A model over the faces added since the last one.
    void Model(int32_t headNode, const Vec3& mins, const Vec3& maxs);

    std::vector<uint8_t> Build() const;

    // The plane's number (added once), the normal made unit and turned the way compilers keep
    // it: flipped says whether it was reversed.
    int32_t PlaneIndex(const Vec3& normal, double dist, bool& flipped);

private:
    int32_t Vertex(const Vec3& p);
    size_t modelFirstFace_ = 0;
};

// A floor of grid x grid square faces (16 units each, two textures in a checkerboard) in a box
// room, over a balanced tree of depth levels that halves the floor along x and y in turn (at
// face edges where a cell is still two faces wide), each cell solid below the floor and empty
// above: every solid leaf touches the floor. The faces share their corners and edges, as
// compilers write them, so the file stays small; grid may be at most 255 (the 16-bit vertex
// numbers) and the tree at most 13 levels deep (16-bit child numbers). With copies, that many
// such floors lie side by side along y in one world (their floors in one plane, their cells cut
// by the same planes across x), each in its own box.
Q1Builder Checkerboard(int32_t version, int grid, int levels, int copies = 1);

// The outward planes of an axis-aligned box: -x, +x, -y, +y, -z, +z.
std::vector<Plane> BoxPlanes(const Vec3& mins, const Vec3& maxs);

// The same map in the BSP2 or 2PSB layout: every record of nodes, clip nodes, faces, leafs, mark
// surfaces and edges widened, the other lumps copied, each lump 4-aligned in the original order.
std::vector<uint8_t> ReencodeQ1(const std::vector<uint8_t>& bsp29, Q1Layout layout);

// Appends a BSPX directory at the 4-aligned end of the file, then the lumps' bytes.
struct BspxLump {
    std::string name;
    std::vector<uint8_t> bytes;
};
void AppendBspx(std::vector<uint8_t>& file, const std::vector<BspxLump>& lumps);

// A BRUSHLIST lump of these models' brushes (model number, then its brushes).
std::vector<uint8_t> BrushListLump(const std::vector<std::pair<uint32_t, std::vector<Q1ListBrush>>>& models);

// Reading and changing a built file's lump directory.
int32_t Q1LumpOffset(const std::vector<uint8_t>& file, int lump);
void SetQ1Lump(std::vector<uint8_t>& file, int lump, int32_t offset, int32_t length);
