// Reads a Quake (BSP 29, BSP2, 2PSB) or Half-Life BSP file held in memory into Q1File. The
// header's lump directory gives each lump's place (compilers write the lumps in different
// orders); every place, record size and index from one table into another is checked before
// use, and each model's drawing tree is walked once to make sure it is a tree (no cycle, no
// node reached twice). A BSPX directory after the last lump is looked for and its BRUSHLIST
// read. The first bad value becomes the error message.
#include "converter/q1/Q1Bsp.h"

#include "converter/ConvertError.h"
#include "converter/LittleEndian.h"
#include "converter/LumpDirectory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

// Gives a texture slot without data a name of its own: slot 3 becomes "missing_texture_3". Because
// the slot number is part of the name, two missing textures never end up sharing one.
std::string Q1MissingTextureName(size_t index) {
    return "missing_texture_" + std::to_string(index);
}

// Derives contents from the start of a texture name, ignoring case in the name. The prefixes
// passed to the lambda must therefore be written in lower case. "*LAVA1" gives lava, "*teleport"
// gives water, "sky1" gives sky, and a name matching no prefix gives solid.
int32_t Q1ContentsOfTextureName(const std::string& name, int32_t version) {
    auto starts = [&](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        // A name shorter than the prefix is turned away first, so the loop below never indexes
        // past the end of the name. An empty name thus falls through to solid.
        if (name.size() < n)
            return false;
        for (size_t i = 0; i < n; i++) {
            // The cast to unsigned char matters because std::tolower is undefined for negative
            // values other than EOF, and names may hold bytes above 127 where char is signed.
            if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i])
                return false;
        }
        return true;
    };
    // The longer prefixes must be tried before the bare "*" below, which would otherwise claim
    // lava and slime names as water.
    if (starts("*lava"))
        return Q1ContentsLava;
    if (starts("*slime"))
        return Q1ContentsSlime;
    // The "!" prefix counts as liquid for version 30 alone: "!pool" is water there, while in a
    // version 29 file the same name falls through to solid.
    if (starts("*") || (version == 30 && starts("!")))
        return Q1ContentsWater;
    if (starts("sky"))
        return Q1ContentsSky;
    return Q1ContentsSolid;
}

// The inverse of Q1ContentsOfTextureName for the liquids and sky: each name returned here maps
// back to the contents it stands for, in either version. Change the two together. Contents without
// a case of their own, solid included, get the water name.
std::string Q1ContentsPlaceholder(int32_t contents) {
    switch (contents) {
    case Q1ContentsLava: return "*lava1";
    case Q1ContentsSlime: return "*slime0";
    case Q1ContentsSky: return "sky1";
    default: return "*water0";
    }
}

// Sizes in bytes of the four records whose width depends on the layout, in the order node, face,
// leaf, edge. The braces fill the struct by position, so reordering its fields would silently swap
// sizes.
Q1RecordSizes Q1RecordSizesOf(Q1Layout layout) {
    switch (layout) {
    case Q1Layout::Bsp2:
        // The node size follows from its fields: plane 4, two children 8, six float bounds 24 and
        // a face range 8 make 44. With 16-bit bounds, as in the layout below, the bounds take 12
        // and the total is 32.
        return {44, 28, 44, 8};
    case Q1Layout::Bsp2Rmq:
        return {32, 28, 32, 8};
    case Q1Layout::Bsp29:
        break;
    }
    return {Q1NodeSize, Q1FaceSize, Q1LeafSize, Q1EdgeSize};
}

// The layout is tested before the version because ReadHeader gives the two large-map layouts
// version 29 as well; the version tells files apart only within the Bsp29 layout.
std::string Q1FormatName(const Q1File& bsp) {
    switch (bsp.layout) {
    case Q1Layout::Bsp2:
        return "BSP2 (Quake, large-map layout)";
    case Q1Layout::Bsp2Rmq:
        return "2PSB (Quake, large-map layout)";
    case Q1Layout::Bsp29:
        break;
    }
    return bsp.version == 30 ? "BSP version 30 (Half-Life)" : "BSP version 29 (Quake)";
}

namespace {

// Indexed by lump number, so the order has to stay that of the header's directory. The names end
// up in error messages, where a shifted entry would blame the wrong lump.
const char* const lumpNames[Q1LumpCount] = {
    "entities", "planes", "textures", "vertices", "visibility", "nodes", "texture info", "faces",
    "lighting", "clip nodes", "leafs", "mark surfaces", "edges", "surface edges", "models"};

// Refuses NaN, the infinities and magnitudes of 1e7 and above; 9999999 still passes, 10000000 does
// not. The explicit finite test keeps the intent clear, although a NaN would fail the comparison
// too.
bool FiniteInRange(float v) {
    return std::isfinite(v) && std::fabs(v) < 1e7f;
}

// Parses one buffer in two stages: the Read methods fill the tables, then the Check methods follow
// the references between them. The buffer is borrowed, not copied, and must stay alive until Read
// returns. A failure leaves by ConvertError, so the caller never receives a half-filled result.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The order carries dependencies. Texture infos are checked against the textures, edges
    // against the vertices, surface edges against the edges, and the brush list against the
    // models, so each of those tables has to be filled first. Nodes, faces and models refer to
    // tables read after them or to one another, so their checks wait until the end.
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
        ReadBspx(bsp);
        // CheckNodes has to run before CheckModels, which follows child numbers without testing
        // them again.
        CheckNodes(bsp);
        CheckFaces(bsp);
        CheckModels(bsp);
        return bsp;
    }

private:
    void ReadHeader(Q1File& bsp) {
        // The four bytes compared and read below must exist before the magic or version is looked
        // at.
        if (size_ < 4)
            throw ConvertError("not a BSP file");
        if (std::memcmp(data_, "BSP2", 4) == 0) {
            // The large-map files start with a tag instead of a version number. They are given 29
            // so that tests for version 30, such as those for palettes and "!" names, treat them
            // as Quake files.
            bsp.version = 29;
            bsp.layout = Q1Layout::Bsp2;
        } else if (std::memcmp(data_, "2PSB", 4) == 0) {
            bsp.version = 29;
            bsp.layout = Q1Layout::Bsp2Rmq;
        } else {
            bsp.version = ReadInt(data_);
            if (bsp.version != 29 && bsp.version != 30)
                throw ConvertError("not a Quake or Half-Life BSP file");
        }
        // Must happen before any node, face, leaf or edge is read, since sizes_ sets both the
        // record count and the stride of those lumps.
        sizes_ = Q1RecordSizesOf(bsp.layout);
        // Tested before the directory is built, which reads from byte 4 onwards, right after the
        // tag or version.
        if (size_ < size_t(Q1HeaderSize))
            throw ConvertError("the file ends inside its header");
        lumps_ = LumpDirectory(data_, size_, 4, lumpNames, Q1LumpCount);
    }

    void ReadEntities(Q1File& bsp) {
        bsp.entityText = lumps_.Text(Q1LumpEntities);
    }

    // Values are stored unchecked here. CheckPlane looks at a plane when a node or face uses it,
    // so a bad plane that neither of them refers to does not cause the file to be refused.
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
    // 16-byte name, width, height, four pixel offsets (0 when the pixels are in a WAD file),
    // followed by the pixels it carries and, in Half-Life, their palette.
    void ReadTextures(Q1File& bsp) {
        const int64_t length = lumps_.Length(Q1LumpTextures);
        // An empty lump means no textures rather than an error. If the file then holds a texture
        // info, ReadTexInfo refuses it, as there is no texture it could refer to.
        if (length == 0)
            return;
        const std::string what = lumps_.Name(Q1LumpTextures);
        if (length < 4)
            throw ConvertError(what + " is too short to hold its texture count");
        const uint8_t* base = lumps_.Start(Q1LumpTextures);
        int32_t count = ReadInt(base);
        if (count < 0)
            throw ConvertError(what + " has a negative texture count (" + std::to_string(count) + ")");
        // Computed in 64 bits so that a huge count cannot wrap round and pass. Ten textures need 4
        // + 40 = 44 bytes; this must hold before the resize and before the offsets are read.
        if (4 + int64_t(count) * 4 > length)
            throw ConvertError(what + " holds " + std::to_string(count) + " textures, more than its offsets fit");
        bsp.textures.resize(size_t(count));
        for (int32_t i = 0; i < count; i++) {
            Q1Texture& texture = bsp.textures[size_t(i)];
            int32_t offset = ReadInt(base + 4 + 4 * i);
            // An offset of -1 marks a slot without a texture. The entry stays in the table,
            // because texture infos refer to textures by position and dropping it would shift all
            // later ones.
            if (offset == -1) {
                texture.missing = true;
                texture.name = Q1MissingTextureName(size_t(i));
                continue;
            }
            std::string textureWhat = "texture " + std::to_string(i);
            // The whole fixed header must fit, not just its first byte, since the name, size and
            // mip offsets are read from it without further tests.
            if (offset < 0 || int64_t(offset) + Q1MipTexSize > length)
                throw ConvertError(textureWhat + " lies outside " + what);
            const uint8_t* p = base + offset;
            const char* name = reinterpret_cast<const char*>(p);
            // A name filling all 16 bytes has no terminating zero, so the search is limited to the
            // field and the length falls back to 16. Bytes after the first zero are ignored.
            const void* zero = std::memchr(name, 0, 16);
            texture.name.assign(name, zero ? size_t(static_cast<const char*>(zero) - name) : 16);
            texture.width = ReadInt(p + 16);
            texture.height = ReadInt(p + 20);
            // Bounding both sides at 65536 keeps the level sizes in ReadPixels small enough for
            // 64-bit arithmetic: the largest is 65536 x 65536 = 4294967296, which would not fit 32
            // bits.
            if (texture.width < 0 || texture.height < 0 || texture.width > 65536 || texture.height > 65536)
                throw ConvertError(textureWhat + " has an impossible size (" + std::to_string(texture.width) +
                                   " x " + std::to_string(texture.height) + ")");
            // The room passed on is counted from this texture's header to the end of the lump,
            // because the mip offsets are relative to that header. The pixels may thus lie beyond
            // the next texture's header but not outside the lump.
            ReadPixels(bsp, texture, p, length - offset, textureWhat);
        }
    }

    // Keeps a texture's header, four mip levels and (Half-Life) palette as one WAD lump would
    // hold them: the levels one after the other behind the header, as compilers store them.
    // A first mip offset of 0 means the file carries no pixels for the texture.
    void ReadPixels(const Q1File& bsp, Q1Texture& texture, const uint8_t* p, int64_t room,
                    const std::string& what) {
        int32_t mipOffsets[4];
        for (int m = 0; m < 4; m++)
            mipOffsets[m] = ReadInt(p + 24 + 4 * m);
        // Returning here leaves stored empty, which is how a texture without pixels can be told
        // from one that has them. The name and size read earlier are kept.
        if (mipOffsets[0] == 0 || texture.width == 0 || texture.height == 0)
            return;
        std::string& out = texture.stored;
        out.assign(reinterpret_cast<const char*>(p), Q1MipTexSize);
        int64_t end = 0;
        for (int m = 0; m < 4; m++) {
            // Each level halves both sides, rounding down. A 16 x 16 texture has levels of 256,
            // 64, 16 and 4 bytes. A side below 8 reaches 0 at the last level, which then adds no
            // bytes, though its offset must still be in range.
            int64_t levelSize = int64_t(texture.width >> m) * (texture.height >> m);
            if (mipOffsets[m] < Q1MipTexSize || mipOffsets[m] + levelSize > room)
                throw ConvertError(what + " has mip level " + std::to_string(m) + " outside " +
                                   lumps_.Name(Q1LumpTextures));
            // The source may keep its levels elsewhere, so the copied header's offsets are
            // rewritten to where the levels land in the copy. With a 40-byte header and a 16 x 16
            // texture they become 40, 296, 360 and 376. The offset must be taken before the append
            // below moves the end.
            uint32_t at = uint32_t(out.size());
            // Written byte by byte, lowest first, so the result is little-endian on any host: 296
            // is stored as 40, 1, 0, 0.
            for (int k = 0; k < 4; k++)
                out[size_t(24 + 4 * m + k)] = char(uint8_t(at >> (8 * k)));
            out.append(reinterpret_cast<const char*>(p + mipOffsets[m]), size_t(levelSize));
            // Remains a position in the source, not in the copy. After the loop it is the end of
            // the fourth level, where the palette is looked for.
            end = mipOffsets[m] + levelSize;
        }
        if (bsp.version != 30)
            return;
        // Half-Life: a 16-bit colour count after the last level, then the colours.
        if (end + 2 > room)
            throw ConvertError(what + " has no room for its palette in " + lumps_.Name(Q1LumpTextures));
        int32_t colours = ReadUShort(p + end);
        // The room for the two count bytes was tested before they were read; the colours, at three
        // bytes each, are tested here. A full palette of 256 takes 2 + 768 = 770 bytes.
        if (colours > 256 || end + 2 + 3 * int64_t(colours) > room)
            throw ConvertError(what + " has a palette of " + std::to_string(colours) + " colours, " +
                               (colours > 256 ? "more than 256" : "more than its lump holds"));
        // The copy starts at the count, not at the first colour, so the stored lump keeps the
        // count in front of its palette.
        out.append(reinterpret_cast<const char*>(p + end), size_t(2 + 3 * colours));
    }

    void ReadVertices(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpVertices, Q1VertexSize);
        bsp.vertices.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpVertices, Q1VertexSize, i);
            for (int k = 0; k < 3; k++) {
                float v = ReadFloat(p + 4 * k);
                // Vertices are refused at once, whether or not an edge uses them, unlike planes,
                // which are judged on use.
                if (!FiniteInRange(v))
                    throw ConvertError("vertex " + std::to_string(i) + " holds a number out of range");
                bsp.vertices[i].xyz[k] = v;
            }
        }
    }

    // BSP 29 keeps short children and bounds and 16-bit face ranges; 2PSB widens the children
    // and face ranges to 32 bits, BSP2 the bounds to floats too.
    void ReadNodes(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpNodes, sizes_.node);
        bsp.nodes.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpNodes, sizes_.node, i);
            Q1Node& node = bsp.nodes[i];
            // The plane, children and face range are taken as they stand. CheckNodes tests them
            // once leafs and faces have been read, so nothing may follow them before that.
            node.plane = ReadInt(p);
            if (bsp.layout == Q1Layout::Bsp29) {
                // Children are read signed, as a negative number denotes a leaf. The face range is
                // read unsigned, so that a first face of 40000 does not turn negative.
                node.children[0] = ReadShort(p + 4);
                node.children[1] = ReadShort(p + 6);
                node.firstFace = ReadUShort(p + 20);
                node.faceCount = ReadUShort(p + 22);
            } else {
                node.children[0] = ReadInt(p + 4);
                node.children[1] = ReadInt(p + 8);
                // The face range follows the bounds, which start at byte 12: six floats end at 12
                // + 24 = 36, six shorts at 12 + 12 = 24.
                int faces = bsp.layout == Q1Layout::Bsp2 ? 36 : 24;
                node.firstFace = ReadInt(p + faces);
                node.faceCount = ReadInt(p + faces + 4);
            }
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
                    // Each of the two rows holds an axis of three numbers followed by its shift,
                    // so the second row starts at byte 16 and the texture number at byte 32.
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
        size_t count = lumps_.RecordCount(Q1LumpFaces, sizes_.face);
        bsp.faces.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpFaces, sizes_.face, i);
            Q1Face& face = bsp.faces[i];
            // The narrow layout packs the five fields into 12 bytes, the wide ones use 20. Both
            // wide layouts share one face record, hence the single test. The indices are verified
            // later, in CheckFaces.
            if (bsp.layout == Q1Layout::Bsp29) {
                face.plane = ReadUShort(p);
                face.side = ReadUShort(p + 2);
                face.firstEdge = ReadInt(p + 4);
                face.edgeCount = ReadUShort(p + 8);
                face.texInfo = ReadUShort(p + 10);
            } else {
                face.plane = ReadInt(p);
                face.side = ReadInt(p + 4);
                face.firstEdge = ReadInt(p + 8);
                face.edgeCount = ReadInt(p + 12);
                face.texInfo = ReadInt(p + 16);
            }
        }
    }

    void ReadLeafs(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpLeafs, sizes_.leaf);
        bsp.leafs.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpLeafs, sizes_.leaf, i);
            Q1Leaf& leaf = bsp.leafs[i];
            leaf.contents = ReadInt(p);
            for (int k = 0; k < 3; k++) {
                // Unlike the node's children, the leaf's bounds separate BSP2 from the other two:
                // 2PSB keeps 16-bit bounds here. Floats put the maximums at 8 + 12 = 20, shorts at
                // 8 + 6 = 14.
                if (bsp.layout == Q1Layout::Bsp2) {
                    leaf.mins[k] = ReadFloat(p + 8 + 4 * k);
                    leaf.maxs[k] = ReadFloat(p + 20 + 4 * k);
                } else {
                    leaf.mins[k] = float(ReadShort(p + 8 + 2 * k));
                    leaf.maxs[k] = float(ReadShort(p + 14 + 2 * k));
                }
            }
            // Contents count downwards from empty, so the valid range runs from
            // Q1ContentsTranslucent up to Q1ContentsEmpty. A value outside it stops the file here,
            // and later code can rely on known contents.
            if (leaf.contents > Q1ContentsEmpty || leaf.contents < Q1ContentsTranslucent)
                throw ConvertError("leaf " + std::to_string(i) + " has unknown contents (" +
                                   std::to_string(leaf.contents) + ")");
        }
    }

    void ReadEdges(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpEdges, sizes_.edge);
        bsp.edges.resize(count);
        const bool wide = bsp.layout != Q1Layout::Bsp29;
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(Q1LumpEdges, sizes_.edge, i);
            for (int k = 0; k < 2; k++) {
                // A negative 32-bit number becomes a very large unsigned one, -1 turning into
                // 4294967295, so the single comparison below refuses it along with numbers that
                // are too high.
                uint32_t v = wide ? uint32_t(ReadInt(p + 4 * k)) : uint32_t(ReadUShort(p + 2 * k));
                if (v >= bsp.vertices.size())
                    throw ConvertError("edge " + std::to_string(i) + " refers to vertex " + std::to_string(v) +
                                       ", but the file has " + std::to_string(bsp.vertices.size()) + " vertices");
                bsp.edges[i].vertex[k] = int32_t(v);
            }
        }
    }

    void ReadSurfEdges(Q1File& bsp) {
        size_t count = lumps_.RecordCount(Q1LumpSurfEdges, Q1SurfEdgeSize);
        bsp.surfEdges.resize(count);
        for (size_t i = 0; i < count; i++) {
            int32_t e = ReadInt(lumps_.Record(Q1LumpSurfEdges, Q1SurfEdgeSize, i));
            // The sign tells which way the edge is walked, so just the magnitude is compared with
            // the table. Widening before negating matters: the lowest 32-bit value has no positive
            // counterpart in 32 bits.
            int64_t index = e < 0 ? -int64_t(e) : int64_t(e);
            if (index >= int64_t(bsp.edges.size()))
                throw ConvertError("surface edge " + std::to_string(i) + " refers to edge " + std::to_string(index) +
                                   ", but the file has " + std::to_string(bsp.edges.size()) + " edges");
            // Stored with its sign; code that looks up the edge has to take the magnitude itself.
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
            // The four head nodes fill bytes 36 to 51. The integer at 52 is not kept, which is why
            // the face range is read from 56. CheckModels tests headNode[0], the root of the
            // drawing tree.
            for (int h = 0; h < 4; h++)
                m.headNode[h] = ReadInt(p + 36 + 4 * h);
            m.firstFace = ReadInt(p + 56);
            m.faceCount = ReadInt(p + 60);
        }
    }

    // A BSPX directory starts at the first 4-aligned offset after the last standard lump:
    // "BSPX", an entry count, then per entry a 24-byte name, an offset and a length.
    void ReadBspx(Q1File& bsp) {
        int64_t end = Q1HeaderSize;
        // Lumps may lie in any order, so the end is the furthest one reached, not that of the last
        // entry in the directory. Starting from the header size covers a file whose lumps are all
        // empty.
        for (int lump = 0; lump < Q1LumpCount; lump++)
            end = std::max(end, lumps_.Offset(lump) + lumps_.Length(lump));
        // Rounds up to a multiple of four: 1001 becomes 1004, while 1000 stays. A file without the
        // tag at that place is an ordinary one, not an error.
        end = (end + 3) & ~int64_t(3);
        if (end + 8 > int64_t(size_) || std::memcmp(data_ + end, "BSPX", 4) != 0)
            return;
        int32_t count = ReadInt(data_ + end + 4);
        if (count < 0 || end + 8 + int64_t(count) * 32 > int64_t(size_))
            throw ConvertError("the BSPX directory holds " + std::to_string(count) +
                               " entries, more than the file has room for");
        for (int32_t i = 0; i < count; i++) {
            const uint8_t* entry = data_ + end + 8 + 32 * int64_t(i);
            const char* nameBytes = reinterpret_cast<const char*>(entry);
            const void* zero = std::memchr(nameBytes, 0, 24);
            std::string name(nameBytes, zero ? size_t(static_cast<const char*>(zero) - nameBytes) : 24);
            int32_t offset = ReadInt(entry + 24);
            int32_t length = ReadInt(entry + 28);
            std::string what = "BSPX lump " + name;
            // Entries with other names are checked too, so one bad place refuses the file even
            // when the brush list itself is sound.
            if (offset < 0 || length < 0 || int64_t(offset) + length > int64_t(size_))
                throw ConvertError(what + " runs past the end of the file");
            // The first BRUSHLIST wins; the flag is set on entering ReadBrushList, so a later
            // entry of that name is passed over.
            if (name == "BRUSHLIST" && !bsp.hasBrushList)
                ReadBrushList(bsp, data_ + offset, length, what);
        }
    }

    // Per model a header {version 1, model, brushes, planes}; per brush its bounds, contents
    // and count of non-axial planes, followed by those planes (normal, distance).
    void ReadBrushList(Q1File& bsp, const uint8_t* p, int64_t length, const std::string& what) {
        bsp.hasBrushList = true;
        // One list per model of the file, indexed by model number. A model the lump does not
        // mention keeps an empty list, while hasBrushList still says that a list was present.
        bsp.brushLists.assign(bsp.models.size(), {});
        std::vector<uint8_t> seen(bsp.models.size(), 0);
        int64_t at = 0;
        while (at < length) {
            if (at + 16 > length)
                throw ConvertError(what + " ends inside a model's header");
            // Read as unsigned, so negative values show up as huge ones and fail the upper-bound
            // tests that follow; no separate tests for below zero are needed.
            uint32_t version = uint32_t(ReadInt(p + at));
            uint32_t model = uint32_t(ReadInt(p + at + 4));
            uint32_t brushes = uint32_t(ReadInt(p + at + 8));
            uint32_t planes = uint32_t(ReadInt(p + at + 12));
            at += 16;
            if (version != 1)
                throw ConvertError(what + " has version " + std::to_string(version) + " (only 1 is read)");
            std::string modelWhat = what + " model " + std::to_string(model);
            if (model >= bsp.models.size())
                throw ConvertError(what + " refers to model " + std::to_string(model) + ", but the file has " +
                                   std::to_string(bsp.models.size()) + " models");
            // A second block for the same model would overwrite the brushes already read, so it is
            // refused.
            if (seen[model])
                throw ConvertError(modelWhat + " comes twice");
            seen[model] = 1;
            // Every brush takes 28 bytes at least: a count beyond the lump is refused before
            // anything is reserved for it.
            if (int64_t(brushes) * 28 > length - at)
                throw ConvertError(modelWhat + " has a brush count (" + std::to_string(brushes) +
                                   ") larger than the lump holds");
            std::vector<Q1ListBrush>& list = bsp.brushLists[model];
            list.resize(brushes);
            uint64_t planesSeen = 0;
            for (uint32_t b = 0; b < brushes; b++) {
                std::string brushWhat = modelWhat + " brush " + std::to_string(b);
                if (at + 28 > length)
                    throw ConvertError(brushWhat + " runs past the end of the lump");
                Q1ListBrush& brush = list[b];
                for (int k = 0; k < 3; k++) {
                    brush.mins[k] = ReadFloat(p + at + 4 * k);
                    brush.maxs[k] = ReadFloat(p + at + 12 + 4 * k);
                    // A brush may be flat, with equal bounds on an axis, but not inverted. Both
                    // ends of the axis have been read by this point, so the comparison is valid
                    // inside the loop.
                    if (!FiniteInRange(brush.mins[k]) || !FiniteInRange(brush.maxs[k]) || brush.mins[k] > brush.maxs[k])
                        throw ConvertError(brushWhat + " has impossible bounds");
                }
                brush.contents = ReadShort(p + at + 24);
                int32_t planeCount = ReadUShort(p + at + 26);
                at += 28;
                // The planes take 16 bytes each, so a brush with 3 of them needs 48 bytes after
                // its 28-byte head. This is tested before the resize and before any of them is
                // read.
                if (at + 16 * int64_t(planeCount) > length)
                    throw ConvertError(brushWhat + " runs past the end of the lump");
                brush.planes.resize(size_t(planeCount));
                for (int32_t j = 0; j < planeCount; j++) {
                    Q1Plane& plane = brush.planes[size_t(j)];
                    double length2 = 0;
                    for (int k = 0; k < 3; k++) {
                        plane.normal[k] = ReadFloat(p + at + 4 * k);
                        length2 += double(plane.normal[k]) * plane.normal[k];
                    }
                    plane.dist = ReadFloat(p + at + 12);
                    at += 16;
                    // The squared length is compared, so no root is needed: a normal of length
                    // 1.004 gives about 1.008 and passes, one of 1.006 gives about 1.012 and
                    // fails. A NaN or infinite component makes the sum non-finite and is caught by
                    // the same test.
                    if (!FiniteInRange(plane.dist) || !std::isfinite(length2) || std::fabs(length2 - 1.0) > 0.01)
                        throw ConvertError(brushWhat + " plane " + std::to_string(j) + " is not a valid plane");
                }
                planesSeen += uint64_t(planeCount);
            }
            // The header's total cannot be tested until the brushes have been walked. A mismatch
            // suggests the records were misread, so the list is refused rather than used.
            if (planesSeen != planes)
                throw ConvertError(modelWhat + " says it has " + std::to_string(planes) + " planes, but its brushes have " +
                                   std::to_string(planesSeen));
        }
    }

    // Accepts first to first + count - 1 inside the table. With 10 entries, first 8 and count 2
    // pass, count 3 does not; an empty range may start at 10. The sum is made in 64 bits, so two
    // large 32-bit numbers cannot wrap into range.
    static void CheckRange(const std::string& what, int32_t first, int32_t count, size_t tableSize,
                           const char* tableName) {
        if (count < 0)
            throw ConvertError(what + " has a negative " + tableName + " count (" + std::to_string(count) + ")");
        if (first < 0 || int64_t(first) + int64_t(count) > int64_t(tableSize))
            throw ConvertError(what + " refers to " + tableName + " " + std::to_string(first) + " to " +
                               std::to_string(int64_t(first) + count - 1) + ", but the file has " +
                               std::to_string(tableSize) + " " + tableName);
    }

    // Takes a 64-bit index so that callers can pass a converted leaf number without overflow. The
    // negative test comes first, which makes the unsigned comparison after it valid.
    static void CheckIndex(const std::string& what, int64_t index, size_t tableSize, const char* tableName) {
        if (index < 0 || uint64_t(index) >= tableSize)
            throw ConvertError(what + " refers to " + tableName + " " + std::to_string(index) +
                               ", but the file has " + std::to_string(tableSize) + " " + tableName);
    }

    // The index must have passed CheckIndex already, as it is used directly. Planes are shared by
    // many nodes and faces, so a plane that passes is marked and skipped next time; one that fails
    // throws and needs no mark.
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
        // The same tolerance as for the brush list's planes. Later geometry can then treat the
        // distance as one in map units, which holds only for normals of unit length.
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
            // Fewer than three edges enclose no area. The upper limit bounds the work a single
            // face can cause, and both tests come before the range is checked against the surface
            // edges.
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
        // Holds the model that first reached each node, or -1. It is shared by all models and not
        // reset between them, so two models using the same node are refused just as a cycle within
        // one model is.
        std::vector<int32_t> seenBy(bsp.nodes.size(), -1);
        std::vector<int32_t> stack;
        for (size_t i = 0; i < bsp.models.size(); i++) {
            const Q1Model& m = bsp.models[i];
            std::string what = "model " + std::to_string(i);
            CheckRange(what, m.firstFace, m.faceCount, bsp.faces.size(), "faces");
            // The root must be a node. A negative number, which as a child would mean a leaf, is
            // refused here.
            CheckIndex(what, m.headNode[0], bsp.nodes.size(), "nodes");
            // An explicit stack replaces recursion, so a very deep tree from the file cannot
            // exhaust the call stack. Since a node met again throws, the walk visits each node at
            // most once and is sure to end.
            stack.assign(1, m.headNode[0]);
            while (!stack.empty()) {
                int32_t n = stack.back();
                stack.pop_back();
                if (seenBy[size_t(n)] >= 0) {
                    // The message tells the two cases apart by the recorded model: the same number
                    // means this tree returned to its own node, another number names the model
                    // that got there first.
                    throw ConvertError("the tree of " + what + " reaches node " + std::to_string(n) + " twice" +
                                       (seenBy[size_t(n)] == int32_t(i) ? " (a cycle or a shared branch)"
                                                                         : ", which model " +
                                                                               std::to_string(seenBy[size_t(n)]) +
                                                                               " uses too"));
                }
                seenBy[size_t(n)] = int32_t(i);
                // Leaf children end a branch and are not marked, so several branches may lead to
                // the same leaf.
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
    // Starts as the Bsp29 sizes and is replaced by ReadHeader once the layout is known.
    Q1RecordSizes sizes_ = Q1RecordSizesOf(Q1Layout::Bsp29);
    // One flag per plane, sized at the first CheckPlane call, by which time the planes have been
    // read.
    std::vector<uint8_t> planeChecked_;
};

} // namespace

// The entry point for a file held in memory. The buffer has to stay unchanged while this runs;
// malformed input surfaces as a ConvertError, not as an empty or partial result.
Q1File ReadQ1Bsp(const uint8_t* data, size_t size) {
    return Reader(data, size).Read();
}
