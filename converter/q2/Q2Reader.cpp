// Reads an IBSP version 38 file held in memory into Q2Bsp. Every lump's place in the file, every
// record size and every index from one table into another is checked before use; the first bad
// one becomes the error message. The lumps may lie in any order, and bytes after the last one
// (some tools append data of their own) are ignored. Each model's brushes are collected here
// from the leaves under its head node.
#include "converter/q2/Q2Bsp.h"

#include "converter/ConvertError.h"
#include "converter/LittleEndian.h"
#include "converter/LumpDirectory.h"

#include <cmath>
#include <cstring>

namespace {

const char* const lumpNames[Q2LumpCount] = {
    "entities", "planes", "vertices", "visibility", "nodes", "texture information", "faces", "lighting",
    "leafs", "leaf faces", "leaf brushes", "edges", "surface edges", "models", "brushes", "brush sides",
    "pop", "areas", "area portals"};

// Coordinates beyond this are no map's; it keeps later arithmetic far from overflow.
constexpr double MaxCoordinate = 1e7;

bool Finite(float v) {
    return std::isfinite(v) && std::fabs(v) < MaxCoordinate;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    Q2Bsp Read() {
        Q2Bsp bsp;
        ReadHeader();
        ReadEntities(bsp);
        ReadPlanes(bsp);
        ReadTexInfo(bsp);
        ReadNodes(bsp);
        ReadLeafs(bsp);
        ReadLeafBrushes(bsp);
        ReadModels(bsp);
        ReadBrushes(bsp);
        ReadSides(bsp);
        CheckBrushes(bsp);
        CheckTree(bsp);
        CollectModelBrushes(bsp);
        return bsp;
    }

private:
    // The caller has told the family from the first eight bytes (Formats.h).
    void ReadHeader() {
        if (std::memcmp(data_, "IBSP", 4) != 0 || ReadInt(data_ + 4) != 38)
            throw ConvertError("not a Quake II BSP file");
        if (size_ < size_t(Q2HeaderSize))
            throw ConvertError("the file ends inside its header");
        lumps_ = LumpDirectory(data_, size_, 8, lumpNames, Q2LumpCount);
    }

    void ReadEntities(Q2Bsp& bsp) {
        bsp.entityText = lumps_.Text(Q2LumpEntities);
    }

    void ReadPlanes(Q2Bsp& bsp) {
        size_t count = lumps_.RecordCount(Q2LumpPlanes, Q2PlaneSize);
        bsp.planes.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q2LumpPlanes, Q2PlaneSize, i);
            for (int k = 0; k < 3; k++)
                bsp.planes[i].normal[k] = ReadFloat(p + 4 * k);
            bsp.planes[i].dist = ReadFloat(p + 12);
        }
    }

    void ReadTexInfo(Q2Bsp& bsp) {
        size_t count = lumps_.RecordCount(Q2LumpTexInfo, Q2TexInfoSize);
        bsp.texInfos.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q2LumpTexInfo, Q2TexInfoSize, i);
            Q2TexInfo& t = bsp.texInfos[i];
            for (int a = 0; a < 2; a++) {
                for (int k = 0; k < 4; k++)
                    t.vecs[a][k] = ReadFloat(p + 16 * a + 4 * k);
            }
            t.flags = ReadInt(p + 32);
            t.value = ReadInt(p + 36);
            const char* name = reinterpret_cast<const char*>(p + 40);
            const void* zero = std::memchr(name, 0, 32);
            t.name.assign(name, zero ? size_t(static_cast<const char*>(zero) - name) : 32);
        }
    }

    void ReadNodes(Q2Bsp& bsp) {
        size_t count = lumps_.RecordCount(Q2LumpNodes, Q2NodeSize);
        bsp.nodes.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q2LumpNodes, Q2NodeSize, i);
            bsp.nodes[i].plane = ReadInt(p);
            bsp.nodes[i].children[0] = ReadInt(p + 4);
            bsp.nodes[i].children[1] = ReadInt(p + 8);
        }
    }

    void ReadLeafs(Q2Bsp& bsp) {
        size_t count = lumps_.RecordCount(Q2LumpLeafs, Q2LeafSize);
        bsp.leafs.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q2LumpLeafs, Q2LeafSize, i);
            bsp.leafs[i].firstLeafBrush = ReadUShort(p + 24);
            bsp.leafs[i].leafBrushCount = ReadUShort(p + 26);
        }
    }

    void ReadLeafBrushes(Q2Bsp& bsp) {
        size_t count = lumps_.RecordCount(Q2LumpLeafBrushes, Q2LeafBrushSize);
        bsp.leafBrushes.resize(count);
        for (size_t i = 0; i < count; i++)
            bsp.leafBrushes[i] = ReadUShort(lumps_.Record(Q2LumpLeafBrushes, Q2LeafBrushSize, i));
    }

    void ReadModels(Q2Bsp& bsp) {
        size_t count = lumps_.RecordCount(Q2LumpModels, Q2ModelSize);
        bsp.models.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q2LumpModels, Q2ModelSize, i);
            Q2Model& m = bsp.models[i];
            for (int k = 0; k < 3; k++) {
                m.mins[k] = ReadFloat(p + 4 * k);
                m.maxs[k] = ReadFloat(p + 12 + 4 * k);
            }
            m.headNode = ReadInt(p + 36);
        }
    }

    void ReadBrushes(Q2Bsp& bsp) {
        size_t count = lumps_.RecordCount(Q2LumpBrushes, Q2BrushSize);
        bsp.brushes.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q2LumpBrushes, Q2BrushSize, i);
            bsp.brushes[i].firstSide = ReadInt(p);
            bsp.brushes[i].sideCount = ReadInt(p + 4);
            bsp.brushes[i].contents = ReadInt(p + 8);
        }
    }

    void ReadSides(Q2Bsp& bsp) {
        size_t count = lumps_.RecordCount(Q2LumpBrushSides, Q2BrushSideSize);
        bsp.sides.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q2LumpBrushSides, Q2BrushSideSize, i);
            bsp.sides[i].plane = ReadUShort(p);
            bsp.sides[i].texInfo = ReadShort(p + 2);
        }
    }

    // Checks that first..first+count lies inside a table of tableSize entries.
    static void CheckRange(const std::string& what, int32_t first, int32_t count, size_t tableSize,
                           const char* tableName) {
        if (count < 0)
            throw ConvertError(what + " has a negative " + tableName + " count (" + std::to_string(count) + ")");
        if (first < 0 || int64_t(first) + int64_t(count) > int64_t(tableSize))
            throw ConvertError(what + " refers to " + tableName + " " + std::to_string(first) + " to " +
                               std::to_string(int64_t(first) + count - 1) + ", but the file has " +
                               std::to_string(tableSize) + " " + tableName);
    }

    static void CheckIndex(const std::string& what, int32_t index, size_t tableSize, const char* tableName) {
        if (index < 0 || size_t(index) >= tableSize)
            throw ConvertError(what + " refers to " + tableName + " " + std::to_string(index) +
                               ", but the file has " + std::to_string(tableSize) + " " + tableName);
    }

    static void CheckPlane(const Q2Plane& plane, int32_t index) {
        double length2 = 0;
        bool finite = Finite(plane.dist);
        for (float n : plane.normal) {
            finite = finite && std::isfinite(n);
            length2 += double(n) * n;
        }
        if (!finite || std::fabs(length2 - 1.0) > 0.01)
            throw ConvertError("plane " + std::to_string(index) + " is not a valid plane (" +
                               (finite ? "its normal is not of unit length" : "it holds numbers out of range") + ")");
    }

    static void CheckTexInfo(const Q2TexInfo& t, int32_t index) {
        for (const auto& vec : t.vecs) {
            for (float v : vec) {
                if (!Finite(v))
                    throw ConvertError("texture information " + std::to_string(index) +
                                       " holds numbers out of range");
            }
        }
    }

    void CheckBrushes(const Q2Bsp& bsp) {
        std::vector<int32_t> owner(bsp.sides.size(), -1);
        std::vector<uint8_t> planeChecked(bsp.planes.size(), 0);
        std::vector<uint8_t> texInfoChecked(bsp.texInfos.size(), 0);
        for (size_t i = 0; i < bsp.brushes.size(); i++) {
            const Q2Brush& b = bsp.brushes[i];
            std::string what = "brush " + std::to_string(i);
            CheckRange(what, b.firstSide, b.sideCount, bsp.sides.size(), "brush sides");
            if (b.sideCount > Q2MaxBrushSides)
                throw ConvertError(what + " has " + std::to_string(b.sideCount) + " sides, more than the " +
                                   std::to_string(Q2MaxBrushSides) + " this converter handles");
            for (int32_t s = b.firstSide; s < b.firstSide + b.sideCount; s++) {
                if (owner[size_t(s)] >= 0)
                    throw ConvertError(what + " uses brush side " + std::to_string(s) + ", which brush " +
                                       std::to_string(owner[size_t(s)]) + " uses too");
                owner[size_t(s)] = int32_t(i);
                const Q2BrushSide& side = bsp.sides[size_t(s)];
                std::string sideWhat = "brush side " + std::to_string(s);
                CheckIndex(sideWhat, side.plane, bsp.planes.size(), "planes");
                if (!planeChecked[size_t(side.plane)]) {
                    CheckPlane(bsp.planes[size_t(side.plane)], side.plane);
                    planeChecked[size_t(side.plane)] = 1;
                }
                if (side.texInfo == -1)
                    continue;
                CheckIndex(sideWhat, side.texInfo, bsp.texInfos.size(), "texture infos");
                if (!texInfoChecked[size_t(side.texInfo)]) {
                    CheckTexInfo(bsp.texInfos[size_t(side.texInfo)], side.texInfo);
                    texInfoChecked[size_t(side.texInfo)] = 1;
                }
            }
        }
    }

    // A child or head node: a node index, or a leaf given as -(leaf + 1).
    static void CheckChild(const std::string& what, int32_t child, const Q2Bsp& bsp) {
        if (child >= 0)
            CheckIndex(what, child, bsp.nodes.size(), "nodes");
        else
            CheckIndex(what, -(child + 1), bsp.leafs.size(), "leafs");
    }

    void CheckTree(const Q2Bsp& bsp) {
        if (bsp.models.empty())
            throw ConvertError("the file has no models, not even the world");
        for (size_t i = 0; i < bsp.nodes.size(); i++) {
            std::string what = "node " + std::to_string(i);
            CheckChild(what, bsp.nodes[i].children[0], bsp);
            CheckChild(what, bsp.nodes[i].children[1], bsp);
        }
        for (size_t i = 0; i < bsp.leafs.size(); i++) {
            const Q2Leaf& leaf = bsp.leafs[i];
            std::string what = "leaf " + std::to_string(i);
            CheckRange(what, leaf.firstLeafBrush, leaf.leafBrushCount, bsp.leafBrushes.size(), "leaf brushes");
        }
        for (size_t i = 0; i < bsp.leafBrushes.size(); i++)
            CheckIndex("leaf brush " + std::to_string(i), bsp.leafBrushes[i], bsp.brushes.size(), "brushes");
        for (size_t i = 0; i < bsp.models.size(); i++)
            CheckChild("model " + std::to_string(i), bsp.models[i].headNode, bsp);
    }

    // Walks each model's tree. Every node belongs to one model and is reached once (a tree), so
    // the walk ends and its work is bounded by the file; a leaf may be shared (compilers keep
    // one solid leaf for all) but is read once per model, and a brush belongs to one model.
    void CollectModelBrushes(Q2Bsp& bsp) {
        std::vector<int32_t> nodeOwner(bsp.nodes.size(), -1);
        std::vector<int32_t> brushOwner(bsp.brushes.size(), -1);
        std::vector<int32_t> leafOwner(bsp.leafs.size(), -1);
        bsp.modelBrushes.resize(bsp.models.size());
        std::vector<int32_t> stack;
        for (size_t m = 0; m < bsp.models.size(); m++) {
            stack.assign(1, bsp.models[m].headNode);
            while (!stack.empty()) {
                int32_t child = stack.back();
                stack.pop_back();
                if (child >= 0) {
                    int32_t owner = nodeOwner[size_t(child)];
                    if (owner == int32_t(m))
                        throw ConvertError("node " + std::to_string(child) + " is reached twice in model " +
                                           std::to_string(m) + "; its nodes do not form a tree");
                    if (owner >= 0)
                        throw ConvertError("node " + std::to_string(child) + " is in model " + std::to_string(owner) +
                                           " and in model " + std::to_string(m));
                    nodeOwner[size_t(child)] = int32_t(m);
                    stack.push_back(bsp.nodes[size_t(child)].children[1]);
                    stack.push_back(bsp.nodes[size_t(child)].children[0]);
                    continue;
                }
                // A leaf reached again from this model adds nothing; one reached from another
                // model either lists no brushes or ends the walk at its first one.
                size_t leafIndex = size_t(-(child + 1));
                if (leafOwner[leafIndex] == int32_t(m))
                    continue;
                leafOwner[leafIndex] = int32_t(m);
                const Q2Leaf& leaf = bsp.leafs[leafIndex];
                for (int32_t k = leaf.firstLeafBrush; k < leaf.firstLeafBrush + leaf.leafBrushCount; k++) {
                    int32_t b = bsp.leafBrushes[size_t(k)];
                    int32_t& owner = brushOwner[size_t(b)];
                    if (owner >= 0 && owner != int32_t(m))
                        throw ConvertError("brush " + std::to_string(b) + " is in model " + std::to_string(owner) +
                                           " and in model " + std::to_string(m));
                    owner = int32_t(m);
                }
            }
        }
        // Each model's list in brush order, the order the compiler wrote them in.
        for (size_t b = 0; b < bsp.brushes.size(); b++) {
            if (brushOwner[b] >= 0)
                bsp.modelBrushes[size_t(brushOwner[b])].push_back(int32_t(b));
        }
    }

    const uint8_t* data_;
    size_t size_;
    LumpDirectory lumps_;
};

} // namespace

Q2Bsp ReadQ2Bsp(const uint8_t* data, size_t size) {
    return Reader(data, size).Read();
}
