// The MD3 writer of the tests (see Md3Builder.h).
#include "tests/unit/converter/Md3Builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void Put32(std::string& s, size_t at, int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; i++)
        s[at + size_t(i)] = char((u >> (8 * i)) & 0xFF);
}

void PutFloat(std::string& s, size_t at, float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    Put32(s, at, v);
}

std::string BuildMd3(const std::string& shader, const std::vector<TestVertex>& vertices,
                     const std::vector<int32_t>& triangles) {
    const size_t header = 108, surfaceHeader = 108;
    size_t ofsShaders = surfaceHeader, ofsTriangles = ofsShaders + 68;
    size_t ofsSt = ofsTriangles + 4 * triangles.size(), ofsXyz = ofsSt + 8 * vertices.size();
    size_t surfaceEnd = ofsXyz + 8 * vertices.size();
    std::string s(header + surfaceEnd, '\0');
    std::memcpy(&s[0], "IDP3", 4);
    Put32(s, 4, 15);
    Put32(s, 76, 1);            // frames
    Put32(s, 84, 1);            // surfaces
    Put32(s, 100, int32_t(header));
    Put32(s, 104, int32_t(s.size()));
    size_t at = header;
    std::memcpy(&s[at], "IDP3", 4);
    Put32(s, at + 72, 1);
    Put32(s, at + 76, 1);
    Put32(s, at + 80, int32_t(vertices.size()));
    Put32(s, at + 84, int32_t(triangles.size() / 3));
    Put32(s, at + 88, int32_t(ofsTriangles));
    Put32(s, at + 92, int32_t(ofsShaders));
    Put32(s, at + 96, int32_t(ofsSt));
    Put32(s, at + 100, int32_t(ofsXyz));
    Put32(s, at + 104, int32_t(surfaceEnd));
    std::memcpy(&s[at + ofsShaders], shader.data(), std::min<size_t>(shader.size(), 63));
    for (size_t i = 0; i < triangles.size(); i++)
        Put32(s, at + ofsTriangles + 4 * i, triangles[i]);
    for (size_t i = 0; i < vertices.size(); i++) {
        PutFloat(s, at + ofsSt + 8 * i, float(vertices[i].s));
        PutFloat(s, at + ofsSt + 8 * i + 4, float(vertices[i].t));
        for (int k = 0; k < 3; k++) {
            double v = k == 0 ? vertices[i].x : k == 1 ? vertices[i].y : vertices[i].z;
            int16_t q = int16_t(std::lround(v * 64));
            s[at + ofsXyz + 8 * i + 2 * size_t(k)] = char(q & 0xFF);
            s[at + ofsXyz + 8 * i + 2 * size_t(k) + 1] = char((q >> 8) & 0xFF);
        }
    }
    return s;
}
