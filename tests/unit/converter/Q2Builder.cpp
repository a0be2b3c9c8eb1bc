// Lays out the tests' Quake II fixtures byte by byte in the IBSP version 38 format, little-endian.
#include "tests/unit/converter/Q2Builder.h"

#include <cmath>
#include <cstring>

namespace {

// The bits are copied into an unsigned value so that the shifts are well defined for negatives;
// the low byte goes first. 38 gives 26 00 00 00 in hex, -1 gives four ff bytes.
void AppendInt(std::vector<uint8_t>& out, int32_t value) {
    uint32_t v;
    std::memcpy(&v, &value, sizeof v);
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Keeps the low 16 bits only: -1 becomes ff ff, and 65537 would go out as 1, so indices written
// this way must fit a short.
void AppendShort(std::vector<uint8_t>& out, int32_t value) {
    out.push_back(uint8_t(uint32_t(value) & 0xff));
    out.push_back(uint8_t((uint32_t(value) >> 8) & 0xff));
}

void AppendFloat(std::vector<uint8_t>& out, float value) {
    int32_t v;
    std::memcpy(&v, &value, sizeof v);
    AppendInt(out, v);
}

void AppendZeros(std::vector<uint8_t>& out, size_t count) {
    out.insert(out.end(), count, 0);
}

// Overwrites four bytes already in the file, so at + 3 must lie inside it; nothing here grows the
// vector or checks the range.
void PutInt(std::vector<uint8_t>& file, size_t at, int32_t value) {
    uint32_t v;
    std::memcpy(&v, &value, sizeof v);
    for (int i = 0; i < 4; i++)
        file[at + size_t(i)] = uint8_t(v >> (8 * i));
}

int32_t GetInt(const std::vector<uint8_t>& file, size_t at) {
    uint32_t v = uint32_t(file[at]) | (uint32_t(file[at + 1]) << 8) | (uint32_t(file[at + 2]) << 16) |
                 (uint32_t(file[at + 3]) << 24);
    int32_t result;
    std::memcpy(&result, &v, sizeof result);
    return result;
}

// The order the lumps follow one another in files of the common compilers.
const int lumpOrder[Q2LumpCount] = {16, 1, 8, 2, 4, 5, 6, 14, 15, 9, 10, 12, 11, 13, 17, 18, 7, 3, 0};

} // namespace

// Adds an entry on each call without looking for an equal one, so two identical calls return two
// different indices.
int32_t Q2Builder::TexInfo(const std::string& name, const Q2FixtureAxes& axes, int32_t flags, int32_t value) {
    Q2TexInfo t;
    const double v[2][4] = {{axes.s.x, axes.s.y, axes.s.z, axes.sShift}, {axes.t.x, axes.t.y, axes.t.z, axes.tShift}};
    for (int a = 0; a < 2; a++) {
        for (int k = 0; k < 4; k++)
            t.vecs[a][k] = float(v[a][k]);
    }
    t.flags = flags;
    t.value = value;
    t.name = name;
    texInfos.push_back(t);
    return int32_t(texInfos.size() - 1);
}

// z is tested before x, and only an exact 0 counts as absent: (1, 0, 1) takes the floor axes. A
// normal along y falls through to the last case.
int32_t Q2Builder::FlatTexInfo(const std::string& name, Q2FixtureVec n, int32_t flags) {
    // The base axes of the classic rule for the six axial directions.
    if (n.z != 0)
        return TexInfo(name, {{1, 0, 0}, 0, {0, -1, 0}, 0}, flags);
    if (n.x != 0)
        return TexInfo(name, {{0, 1, 0}, 0, {0, 0, -1}, 0}, flags);
    return TexInfo(name, {{1, 0, 0}, 0, {0, 0, -1}, 0}, flags);
}

// Only the normal is divided by its length, not dist: the slope x + z = 64 is passed as (1, 0, 1)
// with 64 / sqrt(2). A zero normal would divide by zero.
int32_t Q2Builder::Plane(const Q2FixtureVec& normal, double dist) {
    double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    Q2Plane p;
    p.normal[0] = float(normal.x / length);
    p.normal[1] = float(normal.y / length);
    p.normal[2] = float(normal.z / length);
    p.dist = float(dist);
    Q2Plane flip;
    for (int k = 0; k < 3; k++)
        flip.normal[k] = -p.normal[k];
    flip.dist = -p.dist;
    planes.push_back(p);
    planes.push_back(flip);
    // The plane itself, not its flip, which sits at the next index.
    return int32_t(planes.size() - 2);
}

// firstSide is read before the sides are appended, so a brush's sides form one run in the table.
// Planes are not shared between sides: a box adds six sides and twelve planes.
int32_t Q2Builder::Brush(const std::vector<Q2FixtureSide>& brushSides, int32_t contents, bool listed) {
    Q2Brush b;
    b.firstSide = int32_t(sides.size());
    b.sideCount = int32_t(brushSides.size());
    b.contents = contents;
    for (const Q2FixtureSide& s : brushSides) {
        Q2BrushSide side;
        side.plane = Plane(s.normal, s.dist);
        side.texInfo = s.texInfo;
        sides.push_back(side);
    }
    brushes.push_back(b);
    // A brush added before the first BeginModel has no list to go into and stays unlisted,
    // whatever the argument says.
    if (listed && !listedBrushes.empty())
        listedBrushes.back().push_back(int32_t(brushes.size() - 1));
    return int32_t(brushes.size() - 1);
}

// The distance is measured along the outward normal, hence the negated mins: a west face at x =
// -256 has normal (-1, 0, 0) and dist 256.
std::vector<Q2FixtureSide> Q2BoxSides(Q2FixtureVec mins, Q2FixtureVec maxs, int32_t texInfo) {
    return {{{-1, 0, 0}, -mins.x, texInfo}, {{1, 0, 0}, maxs.x, texInfo},
            {{0, -1, 0}, -mins.y, texInfo}, {{0, 1, 0}, maxs.y, texInfo},
            {{0, 0, -1}, -mins.z, texInfo}, {{0, 0, 1}, maxs.z, texInfo}};
}

int32_t Q2Builder::Box(Q2FixtureVec mins, Q2FixtureVec maxs, const std::string& name, int32_t contents) {
    // The -1 is a placeholder until the loop below gives each side a texinfo chosen by its own
    // normal.
    std::vector<Q2FixtureSide> box = Q2BoxSides(mins, maxs, -1);
    for (Q2FixtureSide& s : box)
        s.texInfo = FlatTexInfo(name, s.normal);
    return Brush(box, contents);
}

// Both tables grow together because LayOutTree() looks up listedBrushes by model number.
void Q2Builder::BeginModel() {
    models.push_back(Q2Model());
    listedBrushes.emplace_back();
}

// Starts from empty tables, so it can be called again after more brushes are added. That is needed
// after an explicit call, since Build() keeps any leafs it finds.
void Q2Builder::LayOutTree() {
    nodes.clear();
    leafs.clear();
    leafBrushes.clear();
    // Leaf 0 is the solid leaf with no brushes that every model's tree shares.
    leafs.push_back(Q2Leaf());
    for (size_t m = 0; m < models.size(); m++) {
        const std::vector<int32_t>& list = listedBrushes[m];
        Q2Leaf all;
        all.firstLeafBrush = int32_t(leafBrushes.size());
        all.leafBrushCount = int32_t(list.size());
        leafBrushes.insert(leafBrushes.end(), list.begin(), list.end());
        Q2Leaf last;
        last.firstLeafBrush = int32_t(leafBrushes.size());
        // back() needs a non-empty list. With brushes 0, 1, 2 the model's run in leafBrushes
        // becomes 0, 1, 2, 2, and the second leaf points at the final entry.
        if (!list.empty()) {
            leafBrushes.push_back(list.back());
            last.leafBrushCount = 1;
        }
        // head: (leaf all, inner); inner: (leaf last, leaf 0).
        int32_t head = int32_t(nodes.size());
        leafs.push_back(all);
        Q2Node headNode;
        // A negative child is a leaf, stored as -(index + 1); after the push the size is already
        // index + 1. Model 0 has leaves 1 and 2, stored as -2 and -3, and -1 means leaf 0.
        headNode.children[0] = -int32_t(leafs.size());
        headNode.children[1] = head + 1;
        leafs.push_back(last);
        Q2Node inner;
        inner.children[0] = -int32_t(leafs.size());
        inner.children[1] = -1;
        // headNode has to go in first: its second child was set to head + 1, the place inner takes
        // here.
        nodes.push_back(headNode);
        nodes.push_back(inner);
        models[m].headNode = head;
    }
}

std::vector<uint8_t> Q2Builder::Build() const {
    // Build() is const, so the tree is laid out in a copy, and brushes added later still get into
    // the next build. The recursion ends after one step because LayOutTree() always adds leaf 0.
    if (leafs.empty()) {
        Q2Builder laidOut = *this;
        laidOut.LayOutTree();
        return laidOut.Build();
    }
    std::vector<std::vector<uint8_t>> lumps(Q2LumpCount);
    lumps[Q2LumpEntities].assign(entityText.begin(), entityText.end());
    lumps[Q2LumpEntities].push_back(0);
    for (const Q2Plane& p : planes) {
        std::vector<uint8_t>& out = lumps[Q2LumpPlanes];
        for (float n : p.normal)
            AppendFloat(out, n);
        AppendFloat(out, p.dist);
        // 0, 1 or 2 names the axis of a normal that is exactly 1 or -1 along it; every other plane
        // gets 3.
        int type = 3;
        for (int k = 0; k < 3; k++) {
            if (p.normal[k] == 1 || p.normal[k] == -1)
                type = k;
        }
        AppendInt(out, type);
    }
    for (const Q2Node& n : nodes) {
        std::vector<uint8_t>& out = lumps[Q2LumpNodes];
        AppendInt(out, n.plane);
        AppendInt(out, n.children[0]);
        AppendInt(out, n.children[1]);
        AppendZeros(out, 12 + 4);     // bounds, faces
    }
    for (const Q2TexInfo& t : texInfos) {
        std::vector<uint8_t>& out = lumps[Q2LumpTexInfo];
        for (const auto& vec : t.vecs) {
            for (float v : vec)
                AppendFloat(out, v);
        }
        AppendInt(out, t.flags);
        AppendInt(out, t.value);
        // The name field is always 32 bytes: a shorter name is padded with zeros, while one of 32
        // or more is cut and has no terminating zero.
        size_t n = t.name.size() < 32 ? t.name.size() : 32;
        out.insert(out.end(), t.name.begin(), t.name.begin() + long(n));
        AppendZeros(out, 32 - n);
        AppendInt(out, -1);         // next frame of an animation
    }
    for (const Q2Leaf& l : leafs) {
        std::vector<uint8_t>& out = lumps[Q2LumpLeafs];
        AppendInt(out, 0);          // contents
        AppendShort(out, -1);       // cluster
        AppendShort(out, 0);        // area
        AppendZeros(out, 12 + 4);   // bounds, faces
        AppendShort(out, l.firstLeafBrush);
        AppendShort(out, l.leafBrushCount);
    }
    for (int32_t b : leafBrushes)
        AppendShort(lumps[Q2LumpLeafBrushes], b);
    for (const Q2Model& m : models) {
        std::vector<uint8_t>& out = lumps[Q2LumpModels];
        for (float v : m.mins)
            AppendFloat(out, v);
        for (float v : m.maxs)
            AppendFloat(out, v);
        AppendZeros(out, 12);       // origin
        AppendInt(out, m.headNode);
        AppendZeros(out, 8);        // faces
    }
    for (const Q2Brush& b : brushes) {
        AppendInt(lumps[Q2LumpBrushes], b.firstSide);
        AppendInt(lumps[Q2LumpBrushes], b.sideCount);
        AppendInt(lumps[Q2LumpBrushes], b.contents);
    }
    for (const Q2BrushSide& s : sides) {
        AppendShort(lumps[Q2LumpBrushSides], s.plane);
        AppendShort(lumps[Q2LumpBrushSides], s.texInfo);
    }

    std::vector<uint8_t> file(Q2HeaderSize, 0);
    const char magic[4] = {'I', 'B', 'S', 'P'};
    std::memcpy(file.data(), magic, 4);
    PutInt(file, 4, 38);
    for (int i : lumpOrder) {
        // Aligns each lump's start to four bytes. The padding belongs to no lump, as the directory
        // records the unpadded length.
        while (file.size() % 4)
            file.push_back(0);
        // Must come before the insert, while file.size() is still this lump's offset.
        Q2SetLump(file, i, int32_t(file.size()), int32_t(lumps[size_t(i)].size()));
        file.insert(file.end(), lumps[size_t(i)].begin(), lumps[size_t(i)].end());
    }
    // A tool's extension data after the last lump, which readers ignore.
    const char extension[] = "QBSP-EXTENSION";
    // sizeof counts the terminating zero, so 15 bytes follow the last lump, and no directory entry
    // covers them.
    file.insert(file.end(), extension, extension + sizeof extension);
    return file;
}

// Directory entries of eight bytes, offset then length, follow the magic and version: lump 1 has
// its offset at byte 16 and its length at byte 20.
int32_t Q2LumpOffset(const std::vector<uint8_t>& file, int lump) {
    return GetInt(file, size_t(8 + lump * 8));
}

int32_t Q2LumpLength(const std::vector<uint8_t>& file, int lump) {
    return GetInt(file, size_t(8 + lump * 8 + 4));
}

// Changes the directory entry only; the lump's bytes are neither moved nor resized.
void Q2SetLump(std::vector<uint8_t>& file, int lump, int32_t offset, int32_t length) {
    PutInt(file, size_t(8 + lump * 8), offset);
    PutInt(file, size_t(8 + lump * 8 + 4), length);
}

// Six slabs 16 units thick enclose a space of 512 by 512 by 256. The tests compare brushes by
// position, so the order of the boxes matters.
Q2Builder Q2RoomFixture() {
    Q2Builder b;
    b.entityText = "{\n\"message\" \"a room\"\n\"classname\" \"worldspawn\"\n}\n";
    b.BeginModel();
    b.Box({-256, -256, -16}, {256, 256, 0}, "e1u1/floor1_3");
    b.Box({-256, -256, 256}, {256, 256, 272}, "e1u1/sky1");
    b.Box({-272, -256, 0}, {-256, 256, 256}, "e1u1/wall1");
    b.Box({256, -256, 0}, {272, 256, 256}, "e1u1/wall1");
    b.Box({-256, -272, 0}, {256, -256, 256}, "e1u1/wall1");
    b.Box({-256, 256, 0}, {256, 272, 256}, "e1u1/wall1");
    return b;
}

Q2Builder Q2FullFixture() {
    Q2Builder b = Q2RoomFixture();
    // The number after the star counts BeginModel() calls from 0, the room being the first, so
    // these entities must match the order of the calls below.
    b.entityText += "{\n\"model\" \"*1\"\n\"classname\" \"func_door\"\n}\n";
    b.entityText += "{\n\"model\" \"*2\"\n\"origin\" \"64 32 16\"\n\"classname\" \"func_door_rotating\"\n}\n";
    b.BeginModel();
    b.Box({0, 0, 0}, {32, 32, 32}, "e1u1/door1");
    b.BeginModel();
    // Stored relative to the origin, its x sides' texture shifted so that it lines up in the
    // world at shifts 5 and 7.
    int32_t shifted = b.TexInfo("e1u1/door2", {{0, 1, 0}, 32 + 5, {0, 0, -1}, -16 + 7});
    // With the origin at 64 32 16, s = (y - 32) + 37 = y + 5 and t = -(z - 16) - 9 = -z + 7. The
    // box itself lands at 56 24 8 to 72 40 24.
    std::vector<Q2FixtureSide> box = Q2BoxSides({-8, -8, -8}, {8, 8, 8}, shifted);
    // Sides 0 and 1 are the x sides and keep the shifted texinfo; the y and z sides get plain
    // ones.
    for (size_t i = 2; i < box.size(); i++)
        box[i].texInfo = b.FlatTexInfo("e1u1/door2", box[i].normal);
    b.Brush(box);
    return b;
}
