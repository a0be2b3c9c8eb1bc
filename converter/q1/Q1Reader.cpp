// Reads a Quake or Half-Life BSP file held in memory into Q1File. The header's lump directory
// gives each lump's place (compilers write the lumps in different orders); every place, record
// size and index from one table into another is checked before use, and each model's drawing
// tree is walked once to make sure it is a tree (no cycle, no node reached twice). The first
// bad value becomes the error message.
#include "converter/q1/Q1Bsp.h"

#include "converter/ConvertError.h"
#include "converter/LittleEndian.h"
#include "converter/LumpDirectory.h"

#include <cmath>
#include <cstring>

std::string Q1MissingTextureName(size_t index) {
    return "missing_texture_" + std::to_string(index);
}

namespace {

const char* const lumpNames[Q1LumpCount] = {
    "entities", "planes", "textures", "vertices", "visibility", "nodes", "texture info", "faces",
    "lighting", "clip nodes", "leafs", "mark surfaces", "edges", "surface edges", "models"};

bool FiniteInRange(float v) {
    return std::isfinite(v) && std::fabs(v) < 1e7f;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    Q1File Read() {
        Q1File bsp;
        ReadHeader(bsp);
        ReadEntities(bsp);
        ReadPlanes(bsp);
        ReadTextures(bsp);
        ReadVertices(bsp);
        ReadNodes(bsp);
        ReadTexInfo(bsp);
        ReadFaces(bsp);
        ReadLeafs(bsp);
        ReadEdges(bsp);
        ReadSurfEdges(bsp);
        ReadModels(bsp);
        CheckNodes(bsp);
        CheckFaces(bsp);
        CheckModels(bsp);
        return bsp;
    }

private:
    void ReadHeader(Q1File& bsp) {
        if (size_ < 4)
            throw ConvertError("not a BSP file");
        bsp.version = ReadInt(data_);
        if (bsp.version != 29 && bsp.version != 30)
            throw ConvertError("not a Quake or Half-Life BSP file");
        if (size_ < size_t(Q1HeaderSize))
            throw ConvertError("the file ends inside its header");
        lumps_ = LumpDirectory(data_, size_, 4, lumpNames, Q1LumpCount);
    }

    void ReadEntities(Q1File& bsp) {
        bsp.entityText = lumps_.Text(Q1LumpEntities);
    }

    void ReadPlanes(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpPlanes, Q1PlaneSize);
        bsp.planes.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpPlanes, Q1PlaneSize, i);
            for (int k = 0; k < 3; k++)
                bsp.planes[i].normal[k] = ReadFloat(p + 4 * k);
            bsp.planes[i].dist = ReadFloat(p + 12);
            bsp.planes[i].type = ReadInt(p + 16);
        }
    }

    // A count, that many offsets from the lump's start, then at each offset a texture header:
    // 16-byte name, width, height, four pixel offsets (0 when the pixels are in a WAD file).
    void ReadTextures(Q1File& bsp) {
        const int64_t length = lumps_.Length(Q1LumpTextures);
        if (length == 0)
            return;
        const std::string what = lumps_.Name(Q1LumpTextures);
        if (length < 4)
            throw ConvertError(what + " is too short to hold its texture count");
        const uint8_t* base = lumps_.Start(Q1LumpTextures);
        int32_t count = ReadInt(base);
        if (count < 0)
            throw ConvertError(what + " has a negative texture count (" + std::to_string(count) + ")");
        if (4 + int64_t(count) * 4 > length)
            throw ConvertError(what + " holds " + std::to_string(count) + " textures, more than its offsets fit");
        bsp.textures.resize(size_t(count));
        for (int32_t i = 0; i < count; i++) {
            Q1Texture& texture = bsp.textures[size_t(i)];
            int32_t offset = ReadInt(base + 4 + 4 * i);
            if (offset == -1) {
                texture.missing = true;
                texture.name = Q1MissingTextureName(size_t(i));
                continue;
            }
            std::string textureWhat = "texture " + std::to_string(i);
            if (offset < 0 || int64_t(offset) + Q1MipTexSize > length)
                throw ConvertError(textureWhat + " lies outside " + what);
            const uint8_t* p = base + offset;
            const char* name = reinterpret_cast<const char*>(p);
            const void* zero = std::memchr(name, 0, 16);
            texture.name.assign(name, zero ? size_t(static_cast<const char*>(zero) - name) : 16);
            texture.width = ReadInt(p + 16);
            texture.height = ReadInt(p + 20);
            if (texture.width < 0 || texture.height < 0 || texture.width > 65536 || texture.height > 65536)
                throw ConvertError(textureWhat + " has an impossible size (" + std::to_string(texture.width) +
                                   " x " + std::to_string(texture.height) + ")");
        }
    }

    void ReadVertices(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpVertices, Q1VertexSize);
        bsp.vertices.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpVertices, Q1VertexSize, i);
            for (int k = 0; k < 3; k++) {
                float v = ReadFloat(p + 4 * k);
                if (!FiniteInRange(v))
                    throw ConvertError("vertex " + std::to_string(i) + " holds a number out of range");
                bsp.vertices[i].xyz[k] = v;
            }
        }
    }

    void ReadNodes(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpNodes, Q1NodeSize);
        bsp.nodes.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpNodes, Q1NodeSize, i);
            Q1Node& node = bsp.nodes[i];
            node.plane = ReadInt(p);
            node.children[0] = ReadShort(p + 4);
            node.children[1] = ReadShort(p + 6);
            node.firstFace = ReadUShort(p + 20);
            node.faceCount = ReadUShort(p + 22);
        }
    }

    void ReadTexInfo(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpTexInfo, Q1TexInfoSize);
        bsp.texInfos.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpTexInfo, Q1TexInfoSize, i);
            Q1TexInfo& info = bsp.texInfos[i];
            for (int a = 0; a < 2; a++) {
                for (int k = 0; k < 4; k++) {
                    info.vecs[a][k] = ReadFloat(p + 16 * a + 4 * k);
                    if (!FiniteInRange(info.vecs[a][k]))
                        throw ConvertError("texture info " + std::to_string(i) + " holds a number out of range");
                }
            }
            info.texture = ReadInt(p + 32);
            info.flags = ReadInt(p + 36);
            if (info.texture < 0 || size_t(info.texture) >= bsp.textures.size())
                throw ConvertError("texture info " + std::to_string(i) + " refers to texture " +
                                   std::to_string(info.texture) + ", but the file has " +
                                   std::to_string(bsp.textures.size()) + " textures");
        }
    }

    void ReadFaces(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpFaces, Q1FaceSize);
        bsp.faces.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpFaces, Q1FaceSize, i);
            Q1Face& face = bsp.faces[i];
            face.plane = ReadUShort(p);
            face.side = ReadUShort(p + 2);
            face.firstEdge = ReadInt(p + 4);
            face.edgeCount = ReadUShort(p + 8);
            face.texInfo = ReadUShort(p + 10);
        }
    }

    void ReadLeafs(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpLeafs, Q1LeafSize);
        bsp.leafs.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpLeafs, Q1LeafSize, i);
            Q1Leaf& leaf = bsp.leafs[i];
            leaf.contents = ReadInt(p);
            for (int k = 0; k < 3; k++) {
                leaf.mins[k] = int16_t(ReadShort(p + 8 + 2 * k));
                leaf.maxs[k] = int16_t(ReadShort(p + 14 + 2 * k));
            }
            if (leaf.contents > Q1ContentsEmpty || leaf.contents < Q1ContentsTranslucent)
                throw ConvertError("leaf " + std::to_string(i) + " has unknown contents (" +
                                   std::to_string(leaf.contents) + ")");
        }
    }

    void ReadEdges(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpEdges, Q1EdgeSize);
        bsp.edges.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpEdges, Q1EdgeSize, i);
            for (int k = 0; k < 2; k++) {
                int32_t v = ReadUShort(p + 2 * k);
                if (size_t(v) >= bsp.vertices.size())
                    throw ConvertError("edge " + std::to_string(i) + " refers to vertex " + std::to_string(v) +
                                       ", but the file has " + std::to_string(bsp.vertices.size()) + " vertices");
                bsp.edges[i].vertex[k] = v;
            }
        }
    }

    void ReadSurfEdges(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpSurfEdges, Q1SurfEdgeSize);
        bsp.surfEdges.resize(count);
        for (size_t i = 0; i < count; i++) {
            int32_t e = ReadInt(lumps_.Record(Q1LumpSurfEdges, Q1SurfEdgeSize, i));
            int64_t index = e < 0 ? -int64_t(e) : int64_t(e);
            if (index >= int64_t(bsp.edges.size()))
                throw ConvertError("surface edge " + std::to_string(i) + " refers to edge " + std::to_string(index) +
                                   ", but the file has " + std::to_string(bsp.edges.size()) + " edges");
            bsp.surfEdges[i] = e;
        }
    }

    void ReadModels(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpModels, Q1ModelSize);
        bsp.models.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpModels, Q1ModelSize, i);
            Q1Model& m = bsp.models[i];
            for (int k = 0; k < 3; k++) {
                m.mins[k] = ReadFloat(p + 4 * k);
                m.maxs[k] = ReadFloat(p + 12 + 4 * k);
                m.origin[k] = ReadFloat(p + 24 + 4 * k);
                if (!FiniteInRange(m.mins[k]) || !FiniteInRange(m.maxs[k]) || !FiniteInRange(m.origin[k]))
                    throw ConvertError("model " + std::to_string(i) + " holds a number out of range");
            }
            for (int h = 0; h < 4; h++)
                m.headNode[h] = ReadInt(p + 36 + 4 * h);
            m.firstFace = ReadInt(p + 56);
            m.faceCount = ReadInt(p + 60);
        }
    }

    static void CheckRange(const std::string& what, int32_t first, int32_t count, size_t tableSize,
                           const char* tableName) {
        if (count < 0)
            throw ConvertError(what + " has a negative " + tableName + " count (" + std::to_string(count) + ")");
        if (first < 0 || int64_t(first) + int64_t(count) > int64_t(tableSize))
            throw ConvertError(what + " refers to " + tableName + " " + std::to_string(first) + " to " +
                               std::to_string(int64_t(first) + count - 1) + ", but the file has " +
                               std::to_string(tableSize) + " " + tableName);
    }

    static void CheckIndex(const std::string& what, int64_t index, size_t tableSize, const char* tableName) {
        if (index < 0 || uint64_t(index) >= tableSize)
            throw ConvertError(what + " refers to " + tableName + " " + std::to_string(index) +
                               ", but the file has " + std::to_string(tableSize) + " " + tableName);
    }

    void CheckPlane(const Q1File& bsp, int32_t index) {
        if (planeChecked_.empty())
            planeChecked_.assign(bsp.planes.size(), 0);
        if (planeChecked_[size_t(index)])
            return;
        const Q1Plane& plane = bsp.planes[size_t(index)];
        double length2 = 0;
        bool finite = FiniteInRange(plane.dist);
        for (float n : plane.normal) {
            finite = finite && std::isfinite(n);
            length2 += double(n) * n;
        }
        if (!finite || std::fabs(length2 - 1.0) > 0.01)
            throw ConvertError("plane " + std::to_string(index) + " is not a valid plane (" +
                               (finite ? "its normal is not of unit length" : "it holds numbers out of range") + ")");
        planeChecked_[size_t(index)] = 1;
    }

    void CheckNodes(const Q1File& bsp) {
        for (size_t i = 0; i < bsp.nodes.size(); i++) {
            const Q1Node& node = bsp.nodes[i];
            std::string what = "node " + std::to_string(i);
            CheckIndex(what, node.plane, bsp.planes.size(), "planes");
            CheckPlane(bsp, node.plane);
            for (int32_t child : node.children) {
                if (child >= 0)
                    CheckIndex(what, child, bsp.nodes.size(), "nodes");
                else
                    CheckIndex(what, -int64_t(child) - 1, bsp.leafs.size(), "leafs");
            }
            CheckRange(what, node.firstFace, node.faceCount, bsp.faces.size(), "faces");
        }
    }

    void CheckFaces(const Q1File& bsp) {
        for (size_t i = 0; i < bsp.faces.size(); i++) {
            const Q1Face& face = bsp.faces[i];
            std::string what = "face " + std::to_string(i);
            CheckIndex(what, face.plane, bsp.planes.size(), "planes");
            CheckPlane(bsp, face.plane);
            CheckIndex(what, face.texInfo, bsp.texInfos.size(), "texture infos");
            if (face.edgeCount < 3 || face.edgeCount > Q1MaxFaceEdges)
                throw ConvertError(what + " has " + std::to_string(face.edgeCount) + " edges (3 to " +
                                   std::to_string(Q1MaxFaceEdges) + " make a face)");
            CheckRange(what, face.firstEdge, face.edgeCount, bsp.surfEdges.size(), "surface edges");
        }
    }

    // Each model's drawing tree is walked from its head node; a node met twice means a cycle
    // (or a shared branch), which the rebuild could not walk.
    void CheckModels(const Q1File& bsp) {
        if (bsp.models.empty())
            throw ConvertError("the file has no models, not even the world");
        std::vector<int32_t> seenBy(bsp.nodes.size(), -1);
        std::vector<int32_t> stack;
        for (size_t i = 0; i < bsp.models.size(); i++) {
            const Q1Model& m = bsp.models[i];
            std::string what = "model " + std::to_string(i);
            CheckRange(what, m.firstFace, m.faceCount, bsp.faces.size(), "faces");
            CheckIndex(what, m.headNode[0], bsp.nodes.size(), "nodes");
            stack.assign(1, m.headNode[0]);
            while (!stack.empty()) {
                int32_t n = stack.back();
                stack.pop_back();
                if (seenBy[size_t(n)] >= 0) {
                    throw ConvertError("the tree of " + what + " reaches node " + std::to_string(n) + " twice" +
                                       (seenBy[size_t(n)] == int32_t(i) ? " (a cycle or a shared branch)"
                                                                         : ", which model " +
                                                                               std::to_string(seenBy[size_t(n)]) +
                                                                               " uses too"));
                }
                seenBy[size_t(n)] = int32_t(i);
                for (int32_t child : bsp.nodes[size_t(n)].children) {
                    if (child >= 0)
                        stack.push_back(child);
                }
            }
        }
    }

    const uint8_t* data_;
    size_t size_;
    LumpDirectory lumps_;
    std::vector<uint8_t> planeChecked_;
};

} // namespace

Q1File ReadQ1Bsp(const uint8_t* data, size_t size) {
    return Reader(data, size).Read();
}
