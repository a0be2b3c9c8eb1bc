// Lays out the tests' BSP fixtures byte by byte in the IBSP format, little-endian.
#include "tests/unit/converter/BspBuilder.h"

#include <cmath>
#include <cstring>

namespace {

void AppendInt(std::vector<uint8_t>& out, int32_t value) {
    uint32_t v;
    std::memcpy(&v, &value, sizeof v);
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

void AppendFloat(std::vector<uint8_t>& out, float value) {
    int32_t v;
    std::memcpy(&v, &value, sizeof v);
    AppendInt(out, v);
}

void AppendZeros(std::vector<uint8_t>& out, size_t count) {
    out.insert(out.end(), count, 0);
}

} // namespace

int32_t BspBuilder::Shader(const std::string& name, int32_t contentFlags) {
    for (size_t i = 0; i < shaders.size(); i++) {
        if (shaders[i].name == name)
            return int32_t(i);
    }
    BspShader s;
    s.name = name;
    s.contentFlags = contentFlags;
    shaders.push_back(s);
    return int32_t(shaders.size() - 1);
}

int32_t BspBuilder::Plane(const FixtureVec& normal, double dist) {
    double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    BspPlane p;
    p.normal[0] = float(normal.x / length);
    p.normal[1] = float(normal.y / length);
    p.normal[2] = float(normal.z / length);
    p.dist = float(dist);
    BspPlane flip;
    for (int k = 0; k < 3; k++)
        flip.normal[k] = -p.normal[k];
    flip.dist = -p.dist;
    planes.push_back(p);
    planes.push_back(flip);
    return int32_t(planes.size() - 2);
}

int32_t BspBuilder::Brush(const std::vector<FixtureSide>& brushSides, const std::string& shader) {
    BspBrush b;
    b.firstSide = int32_t(sides.size());
    b.sideCount = int32_t(brushSides.size());
    b.shader = Shader(shader);
    for (const FixtureSide& s : brushSides) {
        BspBrushSide side;
        side.plane = Plane(s.normal, s.dist);
        side.shader = Shader(s.shader);
        sides.push_back(side);
    }
    brushes.push_back(b);
    if (!models.empty())
        models.back().brushCount++;
    return int32_t(brushes.size() - 1);
}

std::vector<FixtureSide> BoxSides(FixtureVec mins, FixtureVec maxs, const std::string& shader) {
    return {{{-1, 0, 0}, -mins.x, shader}, {{1, 0, 0}, maxs.x, shader},
            {{0, -1, 0}, -mins.y, shader}, {{0, 1, 0}, maxs.y, shader},
            {{0, 0, -1}, -mins.z, shader}, {{0, 0, 1}, maxs.z, shader}};
}

int32_t BspBuilder::Box(FixtureVec mins, FixtureVec maxs, const std::string& shader) {
    return Brush(BoxSides(mins, maxs, shader), shader);
}

int32_t BspBuilder::Patch(const std::string& shader, int32_t width, int32_t height,
                          const std::vector<std::vector<double>>& points) {
    BspSurface s;
    s.shader = Shader(shader);
    s.type = BspSurfacePatch;
    s.firstVertex = int32_t(vertices.size());
    s.vertexCount = int32_t(points.size());
    s.patchWidth = width;
    s.patchHeight = height;
    for (const std::vector<double>& p : points) {
        BspVertex v;
        for (int k = 0; k < 3; k++)
            v.xyz[k] = float(p[size_t(k)]);
        v.st[0] = float(p[3]);
        v.st[1] = float(p[4]);
        vertices.push_back(v);
    }
    surfaces.push_back(s);
    if (!models.empty())
        models.back().surfaceCount++;
    return int32_t(surfaces.size() - 1);
}

int32_t BspBuilder::Face(const std::string& shader, FixtureVec normal, const std::vector<FixtureVertex>& faceVertices,
                         const std::vector<int32_t>& triangles) {
    BspSurface s;
    s.shader = Shader(shader);
    s.type = BspSurfacePlanar;
    s.firstVertex = int32_t(vertices.size());
    s.vertexCount = int32_t(faceVertices.size());
    s.firstIndex = int32_t(indexes.size());
    s.indexCount = int32_t(triangles.size());
    double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    for (const FixtureVertex& fv : faceVertices) {
        BspVertex v;
        v.xyz[0] = float(fv.xyz.x);
        v.xyz[1] = float(fv.xyz.y);
        v.xyz[2] = float(fv.xyz.z);
        v.st[0] = float(fv.s);
        v.st[1] = float(fv.t);
        v.normal[0] = float(normal.x / length);
        v.normal[1] = float(normal.y / length);
        v.normal[2] = float(normal.z / length);
        vertices.push_back(v);
    }
    indexes.insert(indexes.end(), triangles.begin(), triangles.end());
    surfaces.push_back(s);
    if (!models.empty())
        models.back().surfaceCount++;
    return int32_t(surfaces.size() - 1);
}

void BspBuilder::BeginModel() {
    BspModel m;
    m.firstBrush = int32_t(brushes.size());
    m.firstSurface = int32_t(surfaces.size());
    models.push_back(m);
}

std::vector<uint8_t> BspBuilder::Build() const {
    std::vector<std::vector<uint8_t>> lumps(BspLumpCount);
    lumps[LumpEntities].assign(entityText.begin(), entityText.end());
    lumps[LumpEntities].push_back(0);
    for (const BspShader& s : shaders) {
        std::vector<uint8_t>& out = lumps[LumpShaders];
        size_t n = s.name.size() < 64 ? s.name.size() : 64;
        out.insert(out.end(), s.name.begin(), s.name.begin() + long(n));
        AppendZeros(out, 64 - n);
        AppendInt(out, s.surfaceFlags);
        AppendInt(out, s.contentFlags);
    }
    for (const BspPlane& p : planes) {
        for (float n : p.normal)
            AppendFloat(lumps[LumpPlanes], n);
        AppendFloat(lumps[LumpPlanes], p.dist);
    }
    for (const BspModel& m : models) {
        std::vector<uint8_t>& out = lumps[LumpModels];
        for (float v : m.mins)
            AppendFloat(out, v);
        for (float v : m.maxs)
            AppendFloat(out, v);
        AppendInt(out, m.firstSurface);
        AppendInt(out, m.surfaceCount);
        AppendInt(out, m.firstBrush);
        AppendInt(out, m.brushCount);
    }
    for (const BspBrush& b : brushes) {
        AppendInt(lumps[LumpBrushes], b.firstSide);
        AppendInt(lumps[LumpBrushes], b.sideCount);
        AppendInt(lumps[LumpBrushes], b.shader);
    }
    for (const BspBrushSide& s : sides) {
        AppendInt(lumps[LumpBrushSides], s.plane);
        AppendInt(lumps[LumpBrushSides], s.shader);
    }
    for (const BspVertex& v : vertices) {
        std::vector<uint8_t>& out = lumps[LumpDrawVertices];
        for (float c : v.xyz)
            AppendFloat(out, c);
        AppendFloat(out, v.st[0]);
        AppendFloat(out, v.st[1]);
        AppendZeros(out, 8);            // lightmap st
        for (float n : v.normal)
            AppendFloat(out, n);
        AppendInt(out, -1);             // colour
    }
    for (int32_t i : indexes)
        AppendInt(lumps[LumpDrawIndexes], i);
    for (const BspSurface& s : surfaces) {
        std::vector<uint8_t>& out = lumps[LumpSurfaces];
        AppendInt(out, s.shader);
        AppendInt(out, -1);             // fog
        AppendInt(out, s.type);
        AppendInt(out, s.firstVertex);
        AppendInt(out, s.vertexCount);
        AppendInt(out, s.firstIndex);
        AppendInt(out, s.indexCount);
        AppendZeros(out, 4 * 5 + 4 * 12); // lightmap placement and vectors
        AppendInt(out, s.patchWidth);
        AppendInt(out, s.patchHeight);
    }

    std::vector<uint8_t> file(BspHeaderSize, 0);
    const char magic[4] = {'I', 'B', 'S', 'P'};
    std::memcpy(file.data(), magic, 4);
    PutInt(file, 4, version);
    for (int i = 0; i < BspLumpCount; i++) {
        while (file.size() % 4)
            file.push_back(0);
        SetLump(file, i, int32_t(file.size()), int32_t(lumps[size_t(i)].size()));
        file.insert(file.end(), lumps[size_t(i)].begin(), lumps[size_t(i)].end());
    }
    return file;
}

static int32_t GetInt(const std::vector<uint8_t>& file, size_t at) {
    uint32_t v = uint32_t(file[at]) | (uint32_t(file[at + 1]) << 8) | (uint32_t(file[at + 2]) << 16) |
                 (uint32_t(file[at + 3]) << 24);
    int32_t result;
    std::memcpy(&result, &v, sizeof result);
    return result;
}

int32_t LumpOffset(const std::vector<uint8_t>& file, int lump) {
    return GetInt(file, size_t(8 + lump * 8));
}

int32_t LumpLength(const std::vector<uint8_t>& file, int lump) {
    return GetInt(file, size_t(8 + lump * 8 + 4));
}

void PutInt(std::vector<uint8_t>& file, size_t at, int32_t value) {
    uint32_t v;
    std::memcpy(&v, &value, sizeof v);
    for (int i = 0; i < 4; i++)
        file[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void SetLump(std::vector<uint8_t>& file, int lump, int32_t offset, int32_t length) {
    PutInt(file, size_t(8 + lump * 8), offset);
    PutInt(file, size_t(8 + lump * 8 + 4), length);
}
