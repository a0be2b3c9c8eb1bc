// Reads an IBSP file held in memory into BspFile. Every lump's place in the file, every record
// size and every index from one table into another is checked before use; the first bad one
// becomes the error message.
#include "converter/q3/Q3Bsp.h"

#include "converter/ConvertError.h"
#include "converter/LittleEndian.h"
#include "converter/LumpDirectory.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// Looked up by lump number, so the order must follow the lump numbers of the file's directory. An
// entry left out would still compile and leave a null pointer at the end of the array.
const char* const lumpNames[BspLumpCount] = {
    "entities", "shaders", "planes", "nodes", "leafs", "leaf surfaces", "leaf brushes",
    "models", "brushes", "brush sides", "draw vertices", "draw indexes", "fogs", "surfaces",
    "lightmaps", "light grid", "visibility"};

// Used for a single pass: the header gives the lump directory, each table is then filled from its
// lump, and only afterwards are references from one table into another checked. A failed check
// throws ConvertError, so a half-filled BspFile never reaches the caller.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // ReadHeader has to come first, since it sets lumps_, which every later step reads from. The
    // Check calls have to follow all the Read calls, because they hold references against the
    // final sizes of the tables. Among themselves the table readers depend on no order.
    BspFile Read() {
        BspFile bsp;
        ReadHeader(bsp);
        Prefault();
        ReadEntities(bsp);
        ReadShaders(bsp);
        ReadPlanes(bsp);
        ReadModels(bsp);
        ReadBrushes(bsp);
        ReadSides(bsp);
        ReadVertices(bsp);
        ReadSurfaces(bsp);
        ReadIndexes(bsp);
        CheckModels(bsp);
        CheckBrushes(bsp);
        CheckSurfaces(bsp);
        return bsp;
    }

private:
    // The caller has told the family from the first eight bytes (Formats.h).
    void ReadHeader(BspFile& bsp) {
        // Reads bytes 4 to 7 before size_ is looked at, so the input must hold at least eight
        // bytes.
        int32_t version = ReadInt(data_ + 4);
        if (std::memcmp(data_, "IBSP", 4) != 0 || (version != 46 && version != 47))
            throw ConvertError("not a Quake III BSP file");
        bsp.version = version;
        // Has to stand before the directory is built, as its entries lie within the header.
        if (size_ < size_t(BspHeaderSize))
            throw ConvertError("the file ends inside its header");
        // The directory starts at byte 8, after the four-byte tag and the four-byte version.
        lumps_ = LumpDirectory(data_, size_, 8, lumpNames, BspLumpCount);
    }

    // The lumps read below are paged in with one call each rather than a page fault every few
    // pages (where the input is a mapping of the file; elsewhere this changes nothing). Light
    // and visibility data, most of a map, are left alone.
    void Prefault() const {
#if defined(__linux__) && defined(MADV_POPULATE_READ)
        // Lists the lumps the Read methods below use. A reader added without its lump here still
        // works, only with more page faults. The call's result is ignored for the same reason: if
        // the kernel refuses, the pages come in when first touched.
        static const int read[] = {LumpEntities, LumpShaders, LumpPlanes, LumpModels, LumpBrushes,
                                   LumpBrushSides, LumpDrawVertices, LumpDrawIndexes, LumpSurfaces};
        const uintptr_t page = 4096;
        for (int lump : read) {
            // Nothing to page in; rounding the start down could still ask for a page that is not
            // needed.
            if (lumps_.Length(lump) == 0)
                continue;
            // madvise wants a page-aligned address, so the start is rounded down: 0x12345 becomes
            // 0x12000. The end can stay as it is, because the kernel rounds the length up to whole
            // pages.
            uintptr_t start = reinterpret_cast<uintptr_t>(lumps_.Start(lump)) & ~(page - 1);
            uintptr_t end = reinterpret_cast<uintptr_t>(lumps_.Start(lump) + lumps_.Length(lump));
            ::madvise(reinterpret_cast<void*>(start), size_t(end - start), MADV_POPULATE_READ);
        }
#endif
    }

    // Has the kernel make the whole pages of p..p+bytes (fresh memory about to be filled) with one
    // call instead of a page fault each.
    static void PopulateForWriting(const void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        const uintptr_t page = 4096;
        // Rounds inward, unlike Prefault, so that only pages lying wholly in the given memory are
        // touched. With p at 0x1010 and 0x3000 bytes, start is 0x2000 and end is 0x4000: two
        // pages.
        uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
        // Memory that covers no whole page can put end below start: 0x100 bytes at 0x1010 give
        // start 0x2000 and end 0x1000. The unsigned difference would then wrap to a huge length.
        if (end > start)
            ::madvise(reinterpret_cast<void*>(start), size_t(end - start), MADV_POPULATE_WRITE);
#else
        (void)p;
        (void)bytes;
#endif
    }

    // On a little-endian host a table whose struct is laid out as its records (four-byte numbers
    // one after another) is copied whole; elsewhere, and for the other tables, field by field.
    template <typename T>
    bool CopyWhole(int lump, std::vector<T>& table) const {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The caller must have resized the table to the lump's record count, since the number of
        // bytes copied comes from the table. An empty vector may give a null data pointer, which
        // memcpy must not be handed even for zero bytes.
        if (!table.empty())
            std::memcpy(table.data(), lumps_.Start(lump), table.size() * sizeof(T));
        // Also true for an empty table: the caller has nothing left to do.
        return true;
#else
        (void)lump;
        (void)table;
        // Tells the caller to run its field-by-field loop.
        return false;
#endif
    }

    void ReadEntities(BspFile& bsp) {
        bsp.entityText = lumps_.Text(LumpEntities);
    }

    // Read field by field on every host, because the name becomes a std::string and the struct
    // cannot match the record's bytes.
    void ReadShaders(BspFile& bsp) {
        size_t count = lumps_.RecordCount(LumpShaders, BspShaderSize);
        bsp.shaders.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(LumpShaders, BspShaderSize, i);
            const char* name = reinterpret_cast<const char*>(p);
            // A name that fills all 64 bytes has no terminating zero, so the search is bounded; an
            // unbounded one would run on into the flags at byte 64. "textures/a" followed by a
            // zero gives length 10.
            const void* zero = std::memchr(name, 0, 64);
            size_t nameLength = zero ? size_t(static_cast<const char*>(zero) - name) : 64;
            bsp.shaders[i].name.assign(name, nameLength);
            bsp.shaders[i].surfaceFlags = ReadInt(p + 64);
            bsp.shaders[i].contentFlags = ReadInt(p + 68);
        }
    }

    void ReadPlanes(BspFile& bsp) {
        size_t count = lumps_.RecordCount(LumpPlanes, BspPlaneSize);
        bsp.planes.resize(count);
        // Guards the whole copy, here and in the readers below, but compares sizes only.
        // Reordering the struct's fields would pass it and still put numbers in the wrong places
        // on little-endian hosts.
        static_assert(sizeof(BspPlane) == BspPlaneSize, "a plane record is four floats");
        if (CopyWhole(LumpPlanes, bsp.planes))
            return;
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(LumpPlanes, BspPlaneSize, i);
            for (int k = 0; k < 3; k++)
                bsp.planes[i].normal[k] = ReadFloat(p + 4 * k);
            bsp.planes[i].dist = ReadFloat(p + 12);
        }
    }

    void ReadModels(BspFile& bsp) {
        size_t count = lumps_.RecordCount(LumpModels, BspModelSize);
        bsp.models.resize(count);
        static_assert(sizeof(BspModel) == BspModelSize, "a model record is ten four-byte numbers");
        if (CopyWhole(LumpModels, bsp.models))
            return;
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(LumpModels, BspModelSize, i);
            BspModel& m = bsp.models[i];
            for (int k = 0; k < 3; k++) {
                m.mins[k] = ReadFloat(p + 4 * k);
                m.maxs[k] = ReadFloat(p + 12 + 4 * k);
            }
            m.firstSurface = ReadInt(p + 24);
            m.surfaceCount = ReadInt(p + 28);
            m.firstBrush = ReadInt(p + 32);
            m.brushCount = ReadInt(p + 36);
        }
    }

    void ReadBrushes(BspFile& bsp) {
        size_t count = lumps_.RecordCount(LumpBrushes, BspBrushSize);
        bsp.brushes.resize(count);
        static_assert(sizeof(BspBrush) == BspBrushSize, "a brush record is three numbers");
        if (CopyWhole(LumpBrushes, bsp.brushes))
            return;
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(LumpBrushes, BspBrushSize, i);
            bsp.brushes[i].firstSide = ReadInt(p);
            bsp.brushes[i].sideCount = ReadInt(p + 4);
            bsp.brushes[i].shader = ReadInt(p + 8);
        }
    }

    void ReadSides(BspFile& bsp) {
        size_t count = lumps_.RecordCount(LumpBrushSides, BspBrushSideSize);
        bsp.sides.resize(count);
        static_assert(sizeof(BspBrushSide) == BspBrushSideSize, "a brush side record is two numbers");
        if (CopyWhole(LumpBrushSides, bsp.sides))
            return;
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(LumpBrushSides, BspBrushSideSize, i);
            bsp.sides[i].plane = ReadInt(p);
            bsp.sides[i].shader = ReadInt(p + 4);
        }
    }

    void ReadVertices(BspFile& bsp) {
        size_t count = lumps_.RecordCount(LumpDrawVertices, BspVertexSize);
        // The largest table by far: its pages are made at once, not a fault at a time.
        bsp.vertices.reserve(count);
        // Has to come between reserve and resize: the memory exists by then, but resize, which
        // writes the elements, would otherwise be the first to touch its pages and take the
        // faults.
        PopulateForWriting(bsp.vertices.data(), count * sizeof(BspVertex));
        bsp.vertices.resize(count);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Position and texture coordinates lie together, the normal after the lightmap's.
        static_assert(sizeof(BspVertex) == 32 && offsetof(BspVertex, normal) == 20, "a vertex is eight floats");
        const uint8_t* p = lumps_.Record(LumpDrawVertices, BspVertexSize, 0);
        unsigned char* out = reinterpret_cast<unsigned char*>(bsp.vertices.data());
        for (size_t i = 0; i < count; i++, p += BspVertexSize, out += sizeof(BspVertex)) {
            // Bytes 0 to 19 are position and texture coordinates. Bytes 20 to 27, the lightmap
            // coordinates, are skipped, so the normal moves from byte 28 of the record to byte 20
            // of the struct; what follows byte 39 is dropped.
            std::memcpy(out, p, 20);
            std::memcpy(out + 20, p + 28, 12);
        }
#else
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(LumpDrawVertices, BspVertexSize, i);
            for (int k = 0; k < 3; k++)
                bsp.vertices[i].xyz[k] = ReadFloat(p + 4 * k);
            bsp.vertices[i].st[0] = ReadFloat(p + 12);
            bsp.vertices[i].st[1] = ReadFloat(p + 16);
            for (int k = 0; k < 3; k++)
                bsp.vertices[i].normal[k] = ReadFloat(p + 28 + 4 * k);
        }
#endif
    }

    // Takes only the fields the converter keeps; bytes 4 to 7 and 28 to 95 of the record are
    // passed over. The numbers are stored as found, and CheckSurfaces looks at them once all
    // tables are filled.
    void ReadSurfaces(BspFile& bsp) {
        size_t count = lumps_.RecordCount(LumpSurfaces, BspSurfaceSize);
        bsp.surfaces.resize(count);
        for (size_t i = 0; i < count; i++) {
            const uint8_t* p = lumps_.Record(LumpSurfaces, BspSurfaceSize, i);
            BspSurface& s = bsp.surfaces[i];
            s.shader = ReadInt(p);
            s.type = ReadInt(p + 8);
            s.firstVertex = ReadInt(p + 12);
            s.vertexCount = ReadInt(p + 16);
            s.firstIndex = ReadInt(p + 20);
            s.indexCount = ReadInt(p + 24);
            s.patchWidth = ReadInt(p + 96);
            s.patchHeight = ReadInt(p + 100);
        }
    }

    void ReadIndexes(BspFile& bsp) {
        size_t count = lumps_.RecordCount(LumpDrawIndexes, BspIndexSize);
        bsp.indexes.resize(count);
        // Relies on an element of indexes being as wide as a record, BspIndexSize, since CopyWhole
        // counts bytes by the element's size.
        if (CopyWhole(LumpDrawIndexes, bsp.indexes))
            return;
        for (size_t i = 0; i < count; i++)
            bsp.indexes[i] = ReadInt(lumps_.Record(LumpDrawIndexes, BspIndexSize, i));
    }

    // "brush 12": what a check names; put together only for an error message.
    static std::string What(const char* kind, size_t number) {
        return std::string(kind) + " " + std::to_string(number);
    }

    // Checks that first..first+count lies inside a table of tableSize entries; kind and number
    // name what refers to it.
    static void CheckRange(const char* kind, size_t number, int32_t first, int32_t count, size_t tableSize,
                           const char* tableName) {
        // Tested first because a negative count could slip through the sum below: first 10 and
        // count -5 end at 5, inside most tables.
        if (count < 0)
            throw ConvertError(What(kind, number) + " has a negative " + tableName + " count (" +
                               std::to_string(count) + ")");
        // The sum is made in 64 bits, as two large 32-bit numbers would overflow. In a table of
        // 100, first 90 with count 10 reaches 100 and passes; count 11 fails. A count of zero
        // passes with first anywhere from 0 to the table's size.
        if (first < 0 || int64_t(first) + int64_t(count) > int64_t(tableSize))
            throw ConvertError(What(kind, number) + " refers to " + tableName + " " + std::to_string(first) +
                               " to " + std::to_string(int64_t(first) + count - 1) + ", but the file has " +
                               std::to_string(tableSize) + " " + tableName);
    }

    // For a single reference. An index equal to the table's size is already outside, so an empty
    // table refuses every index.
    static void CheckIndex(const char* kind, size_t number, int32_t index, size_t tableSize, const char* tableName) {
        if (index < 0 || size_t(index) >= tableSize)
            throw ConvertError(What(kind, number) + " refers to " + tableName + " " + std::to_string(index) +
                               ", but the file has " + std::to_string(tableSize) + " " + tableName);
    }

    void CheckModels(const BspFile& bsp) {
        if (bsp.models.empty())
            throw ConvertError("the file has no models, not even the world");
        // Holds the model that has claimed each brush, -1 while none has. If model 0 has brushes 0
        // to 4 and model 1 starts at brush 4, the second claim is refused. A brush no model claims
        // is accepted, and surfaces are checked for range only, not for sharing.
        std::vector<int32_t> owner(bsp.brushes.size(), -1);
        for (size_t i = 0; i < bsp.models.size(); i++) {
            const BspModel& m = bsp.models[i];
            CheckRange("model", i, m.firstBrush, m.brushCount, bsp.brushes.size(), "brushes");
            CheckRange("model", i, m.firstSurface, m.surfaceCount, bsp.surfaces.size(), "surfaces");
            // The ranges must have been checked before this loop, which indexes owner without a
            // test of its own.
            for (int32_t b = m.firstBrush; b < m.firstBrush + m.brushCount; b++) {
                if (owner[size_t(b)] >= 0)
                    throw ConvertError(What("model", i) + " uses brush " + std::to_string(b) + ", which model " +
                                       std::to_string(owner[size_t(b)]) + " uses too");
                owner[size_t(b)] = int32_t(i);
            }
        }
    }

    // Goes through the whole brush table, including brushes that no model claims. Sides are
    // claimed through owner just as CheckModels claims brushes, so no two brushes share a side.
    void CheckBrushes(const BspFile& bsp) {
        std::vector<int32_t> owner(bsp.sides.size(), -1);
        // Many sides can refer to one plane, so each plane is tested at its first use only. A
        // plane that no side uses is not tested, and bad numbers in it do not stop the conversion.
        std::vector<uint8_t> planeChecked(bsp.planes.size(), 0);
        for (size_t i = 0; i < bsp.brushes.size(); i++) {
            const BspBrush& b = bsp.brushes[i];
            CheckIndex("brush", i, b.shader, bsp.shaders.size(), "shaders");
            CheckRange("brush", i, b.firstSide, b.sideCount, bsp.sides.size(), "brush sides");
            // A limit of this converter: a brush may lie wholly inside the side table and still be
            // refused.
            if (b.sideCount > BspMaxBrushSides)
                throw ConvertError(What("brush", i) + " has " + std::to_string(b.sideCount) + " sides, more than the " +
                                   std::to_string(BspMaxBrushSides) + " this converter handles");
            for (int32_t s = b.firstSide; s < b.firstSide + b.sideCount; s++) {
                if (owner[size_t(s)] >= 0)
                    throw ConvertError(What("brush", i) + " uses brush side " + std::to_string(s) + ", which brush " +
                                       std::to_string(owner[size_t(s)]) + " uses too");
                owner[size_t(s)] = int32_t(i);
                const BspBrushSide& side = bsp.sides[size_t(s)];
                // Must come before planeChecked and the plane table are indexed with this number.
                CheckIndex("brush side", size_t(s), side.plane, bsp.planes.size(), "planes");
                CheckIndex("brush side", size_t(s), side.shader, bsp.shaders.size(), "shaders");
                if (!planeChecked[size_t(side.plane)]) {
                    CheckPlane(bsp.planes[size_t(side.plane)], side.plane);
                    planeChecked[size_t(side.plane)] = 1;
                }
            }
        }
    }

    // Accepts a plane whose numbers are finite, whose distance is below 1e7 either way and whose
    // normal is close to unit length.
    static void CheckPlane(const BspPlane& plane, int32_t index) {
        double length2 = 0;
        bool finite = std::isfinite(plane.dist) && std::fabs(plane.dist) < 1e7;
        for (float n : plane.normal) {
            finite = finite && std::isfinite(n);
            length2 += double(n) * n;
        }
        // Compares the squared length, so the length itself may lie between about 0.995 and 1.005.
        // A normal of (0.6, 0.8, 0) gives 0.36 + 0.64 = 1 and passes; (1, 1, 0) gives 2 and fails.
        // The finite test is needed beside it, because a comparison with NaN is false and would
        // let the plane through.
        if (!finite || std::fabs(length2 - 1.0) > 0.01)
            throw ConvertError("plane " + std::to_string(index) + " is not a valid plane (" +
                               (finite ? "its normal is not of unit length" : "it holds numbers out of range") + ")");
    }

    void CheckSurfaces(const BspFile& bsp) {
        for (size_t i = 0; i < bsp.surfaces.size(); i++) {
            const BspSurface& s = bsp.surfaces[i];
            // Only patches are examined; surfaces of other types keep their numbers just as the
            // file gave them.
            if (s.type != BspSurfacePatch)
                continue;
            CheckIndex("patch surface", i, s.shader, bsp.shaders.size(), "shaders");
            CheckRange("patch surface", i, s.firstVertex, s.vertexCount, bsp.vertices.size(), "draw vertices");
            // The grid may use fewer vertices than the surface has, but not more: 3 by 5 fits 15
            // vertices, 5 by 5 does not. The product is made in 64 bits, since 70000 by 70000
            // would overflow 32.
            if (s.patchWidth < 1 || s.patchHeight < 1 ||
                int64_t(s.patchWidth) * int64_t(s.patchHeight) > int64_t(s.vertexCount))
                throw ConvertError(What("patch surface", i) + " claims a grid of " + std::to_string(s.patchWidth) + " by " +
                                   std::to_string(s.patchHeight) + " control points but has " +
                                   std::to_string(s.vertexCount) + " vertices");
            // The 32-bit product cannot overflow here, being no larger than vertexCount after the
            // test above. Vertices beyond the grid are not looked at.
            for (int32_t v = s.firstVertex; v < s.firstVertex + s.patchWidth * s.patchHeight; v++) {
                const BspVertex& vertex = bsp.vertices[size_t(v)];
                // Texture coordinates need only be finite; positions must also stay below 1e7
                // either way, the bound CheckPlane sets for distances.
                bool finite = std::isfinite(vertex.st[0]) && std::isfinite(vertex.st[1]);
                for (float c : vertex.xyz)
                    finite = finite && std::isfinite(c) && std::fabs(c) < 1e7;
                if (!finite)
                    throw ConvertError("draw vertex " + std::to_string(v) + " of " + What("patch surface", i) +
                                       " holds numbers out of range");
            }
        }
    }

    // Borrowed: the caller keeps ownership, and the bytes must stay in place until Read has
    // returned.
    const uint8_t* data_;
    size_t size_;
    // Empty until ReadHeader assigns it, so no lump may be asked for before that.
    LumpDirectory lumps_;
};

} // namespace

// Either returns a BspFile that has passed all the checks or throws ConvertError with the first
// problem found. data must point to at least eight bytes, which ReadHeader reads before it tests
// the size.
BspFile ReadBsp(const uint8_t* data, size_t size) {
    return Reader(data, size).Read();
}
