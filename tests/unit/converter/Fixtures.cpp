// Fixture maps and conversion helpers shared by the converter tests.
#include "tests/unit/converter/Fixtures.h"

#include "converter/ConvertError.h"
#include "converter/Winmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

// Takes a fixture from builder to checked result: its bytes are converted, the MAP text is parsed
// back, and ExpectBrushPlanes holds the parsed sides against the fixture's own, in order. A
// ConvertError becomes a test failure and an empty list, so callers assert the entity count before
// indexing. The other helpers give a test its own folder and plain file access.
std::vector<ParsedEntity> ConvertAndParse(const BspBuilder& builder, std::string* account) {
    std::vector<uint8_t> bytes = builder.Build();
    std::string text;
    try {
        text = ConvertBsp(bytes.data(), bytes.size(), account);
    } catch (const ConvertError& e) {
        ADD_FAILURE() << "conversion failed: " << e.Message();
        return {};
    }
    std::vector<ParsedEntity> entities;
    std::string error;
    EXPECT_TRUE(ParseMapText(text, entities, error)) << error << "\n" << text;
    return entities;
}

ParsedPlane FixturePlane(const FixtureSide& side, FixtureVec offset) {
    double length = std::sqrt(side.normal.x * side.normal.x + side.normal.y * side.normal.y +
                              side.normal.z * side.normal.z);
    ParsedPlane p;
    p.normal[0] = float(side.normal.x / length);
    p.normal[1] = float(side.normal.y / length);
    p.normal[2] = float(side.normal.z / length);
    // Moving a plane by offset adds normal · offset to its distance: the wedge's slope at 45.25,
    // moved by (64 32 16), comes to 45.25 + 80 / sqrt(2) = 101.82. The float casts match the
    // precision of planes in the file.
    p.dist = double(float(side.dist)) + p.normal[0] * offset.x + p.normal[1] * offset.y + p.normal[2] * offset.z;
    return p;
}

void ExpectBrushPlanes(const ParsedBrush& brush, const std::vector<FixtureSide>& expected, FixtureVec offset) {
    // Guards the indexing below. It leaves only this helper, so the calling test carries on after
    // a mismatch.
    ASSERT_EQ(brush.sides.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        ParsedPlane want = FixturePlane(expected[i], offset);
        ParsedPlane got = SidePlane(brush.sides[i]);
        EXPECT_TRUE(SamePlane(got, want, 1e-5, 0.01))
            << "side " << i << ": got (" << got.normal[0] << " " << got.normal[1] << " " << got.normal[2] << ") "
            << got.dist << ", want (" << want.normal[0] << " " << want.normal[1] << " " << want.normal[2] << ") "
            << want.dist;
    }
}

TempFolder::TempFolder() {
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter keeps folders apart when two are made within one clock tick.
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("winmap-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(p);
    path_ = p.string();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
