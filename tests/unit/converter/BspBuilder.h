// Builds small IBSP files for the tests: shaders, planes, brushes, models, patches and entity
// text go into public tables (change them to make a malformed file), and Build() lays them out
// as a compiler would: header, then the 17 lumps in order.
#pragma once

#include "converter/q3/Q3Bsp.h"

#include <cstdint>
#include <string>
#include <vector>

struct FixtureVec {
    double x, y, z;
};

struct FixtureSide {
    FixtureVec normal;      // need not be of unit length; the builder normalises it
    double dist;            // in the units of the normalised normal
    std::string shader;
};

struct FixtureVertex {
    FixtureVec xyz;
    double s, t;
};

// The tables are the reader's own BspFile, so a fixture states exactly what a reader gets back.
class BspBuilder : public BspFile {
public:
    BspBuilder() { version = 46; }

    int32_t Shader(const std::string& name, int32_t contentFlags = 1);
    // Adds the plane and its flip, as compilers store them, and returns the plane's index.
    int32_t Plane(const FixtureVec& normal, double dist);
    // A brush from its sides, in order; returns its index.
    int32_t Brush(const std::vector<FixtureSide>& brushSides, const std::string& shader = "textures/base/wall");
    // An axis-aligned box: -x, +x, -y, +y, -z, +z.
    int32_t Box(FixtureVec mins, FixtureVec maxs, const std::string& shader = "textures/base/wall");
    // A patch surface: points row after row, width per row, each x y z s t.
    int32_t Patch(const std::string& shader, int32_t width, int32_t height, const std::vector<std::vector<double>>& points);
    // A drawn surface (type 1, a face): vertices with their texture coordinates and the normal
    // they all carry, triangles as index triples into them. Returns the surface's index.
    int32_t Face(const std::string& shader, FixtureVec normal, const std::vector<FixtureVertex>& faceVertices,
                 const std::vector<int32_t>& triangles);
    // Starts a model: the brushes and surfaces added until the next BeginModel belong to it.
    void BeginModel();

    std::vector<uint8_t> Build() const;
};

// The box's six sides, as Box() writes them.
std::vector<FixtureSide> BoxSides(FixtureVec mins, FixtureVec maxs, const std::string& shader);

// Reading and changing a lump's place in a built file.
int32_t LumpOffset(const std::vector<uint8_t>& file, int lump);
int32_t LumpLength(const std::vector<uint8_t>& file, int lump);
void SetLump(std::vector<uint8_t>& file, int lump, int32_t offset, int32_t length);
void PutInt(std::vector<uint8_t>& file, size_t at, int32_t value);
