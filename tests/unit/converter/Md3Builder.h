// Builds small MD3 model files for the tests: one frame, one surface, positions stored in the
// format's sixty-fourths of a unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestVertex {
    double x, y, z, s, t;
};

// An MD3 file of one frame and one surface drawn with the shader.
std::string BuildMd3(const std::string& shader, const std::vector<TestVertex>& vertices,
                     const std::vector<int32_t>& triangles);

// Little-endian stores into a file being built or damaged.
void Put32(std::string& s, size_t at, int32_t v);
void PutFloat(std::string& s, size_t at, float f);
