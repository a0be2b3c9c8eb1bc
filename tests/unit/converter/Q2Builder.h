// Builds small IBSP version 38 (Quake II) files for the tests. Texinfos, planes, brushes, models
// and entity text go into the reader's own Q2Bsp tables (change them to make a malformed file).
// Each model's brushes are listed by two leaves under one node, the way a compiler reaches them;
// LayOutTree() makes those tables and Build() writes the lumps in the order real compilers do
// (not by number), followed by a few bytes of a tool's extension data.
#pragma once

#include "converter/q2/Q2Bsp.h"

#include <cstdint>
#include <string>
#include <vector>

struct Q2FixtureVec {
    double x, y, z;
};

struct Q2FixtureSide {
    Q2FixtureVec normal;    // need not be of unit length; the builder normalises it
    double dist;            // in the units of the normalised normal
    int32_t texInfo;        // -1: none
};

// Texture axes in texels: s = Dot(p, s) + sShift.
struct Q2FixtureAxes {
    Q2FixtureVec s;
    double sShift;
    Q2FixtureVec t;
    double tShift;
};

class Q2Builder : public Q2Bsp {
public:
    int32_t TexInfo(const std::string& name, const Q2FixtureAxes& axes, int32_t flags = 0, int32_t value = 0);
    // The plain floor, wall or ceiling texinfo of the classic rule (no shift, rotation or scale).
    int32_t FlatTexInfo(const std::string& name, Q2FixtureVec normal, int32_t flags = 0);
    // Adds the plane and its flip, as compilers store them, and returns the plane's index.
    int32_t Plane(const Q2FixtureVec& normal, double dist);
    // A brush of the current model from its sides, in order; returns its index. A brush not
    // listed is one no leaf refers to.
    int32_t Brush(const std::vector<Q2FixtureSide>& sides, int32_t contents = Q2ContentsSolid, bool listed = true);
    // An axis-aligned box (-x, +x, -y, +y, -z, +z), each side with the classic plain texinfo of name.
    int32_t Box(Q2FixtureVec mins, Q2FixtureVec maxs, const std::string& name, int32_t contents = Q2ContentsSolid);
    // Starts a model: the brushes added until the next BeginModel belong to it.
    void BeginModel();

    // Fills nodes, leafs and leaf brushes from the brushes of each model: one node per model
    // whose two leaves both list the model's last brush. Build() calls it when leafs is empty.
    void LayOutTree();
    std::vector<uint8_t> Build() const;

    // The brushes each model's leaves list, in the order they were added.
    std::vector<std::vector<int32_t>> listedBrushes;
};

// The box's six sides as Box() writes them.
std::vector<Q2FixtureSide> Q2BoxSides(Q2FixtureVec mins, Q2FixtureVec maxs, int32_t texInfo);

// Reading and changing a lump's place in a built file (same header layout as Quake III).
int32_t Q2LumpOffset(const std::vector<uint8_t>& file, int lump);
int32_t Q2LumpLength(const std::vector<uint8_t>& file, int lump);
void Q2SetLump(std::vector<uint8_t>& file, int lump, int32_t offset, int32_t length);

// A closed room of six boxes in the world (model 0) with the texinfos of a Quake II map, and
// "message" "a room" after the classname.
Q2Builder Q2RoomFixture();
// The room with a func_door whose one box is model 1 and a func_door_rotating with an origin
// (stored relative to it) holding a box with a shifted texture: model 2.
Q2Builder Q2FullFixture();
