// The tests' fixture maps, built with BspBuilder, and helpers that convert a fixture and read
// the MAP text back.
#pragma once

#include "tests/unit/converter/FixtureMaps.h"
#include "tests/unit/converter/MapParser.h"

#include <string>
#include <vector>

// Converts the fixture in memory and parses the MAP text; fails the test on any error.
std::vector<ParsedEntity> ConvertAndParse(const BspBuilder& builder, std::string* account = nullptr);

// The plane of a fixture side as the BSP stores it (float precision), shifted by offset.
ParsedPlane FixturePlane(const FixtureSide& side, FixtureVec offset = {0, 0, 0});

// Checks the brush's sides give exactly these planes, in this order (normal within 1e-5,
// distance within 0.01, as a map compiler would derive them).
void ExpectBrushPlanes(const ParsedBrush& brush, const std::vector<FixtureSide>& expected, FixtureVec offset = {0, 0, 0});

// A new empty folder for one test, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The names of the files in the folder, sorted.
    std::vector<std::string> Files() const;

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadText(const std::string& path);
