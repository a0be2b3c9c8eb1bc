// Converts the compiled maps of a real map pack and compares each result with the MAP file the
// map was compiled from: the share of source brushes (worldspawn and func_group) whose set of
// planes the converted world reproduces. Fails when a map does not convert or parse, or when a
// share falls below the floor given on the command line.
//   winmap_realmaps BSP_FOLDER SOURCE_FOLDER OUTPUT_FOLDER MIN_SHARE [--details N] MAP...
#include "converter/Winmap.h"
#include "tests/unit/converter/MapParser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace {

// The compiler snaps planes to floats; the source's own points give them exactly.
constexpr double NormalTolerance = 1e-4;
constexpr double DistTolerance = 0.02;

bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

using PlaneSet = std::vector<ParsedPlane>;

PlaneSet UniquePlanes(const ParsedBrush& brush) {
    PlaneSet planes;
    for (const ParsedSide& side : brush.sides) {
        ParsedPlane p = SidePlane(side);
        bool seen = false;
        for (const ParsedPlane& q : planes)
            seen = seen || SamePlane(p, q, NormalTolerance, DistTolerance);
        if (!seen)
            planes.push_back(p);
    }
    return planes;
}

bool SameSet(const PlaneSet& a, const PlaneSet& b) {
    if (a.size() != b.size())
        return false;
    for (const ParsedPlane& p : a) {
        bool found = false;
        for (const ParsedPlane& q : b)
            found = found || SamePlane(p, q, NormalTolerance, DistTolerance);
        if (!found)
            return false;
    }
    return true;
}

std::string Describe(const PlaneSet& planes) {
    std::string s;
    char buffer[128];
    for (const ParsedPlane& p : planes) {
        std::snprintf(buffer, sizeof buffer, "  (%.5f %.5f %.5f) %.3f\n", p.normal[0], p.normal[1], p.normal[2], p.dist);
        s += buffer;
    }
    return s;
}

struct MapResult {
    size_t sourceBrushes = 0;
    size_t reproduced = 0;
};

bool CheckMap(const std::string& name, const std::string& bspFolder, const std::string& sourceFolder,
              const std::string& outputFolder, int details, MapResult& result) {
    std::ostringstream out, err;
    if (RunWinmap({"-bsp2map", bspFolder + "/" + name + ".bsp"}, outputFolder, out, err) != 0) {
        std::cout << name << ": conversion failed: " << err.str();
        return false;
    }
    std::string outputText, sourceText, error;
    std::vector<ParsedEntity> output, source;
    if (!ReadText(outputFolder + "/" + name + ".map", outputText) || !ParseMapText(outputText, output, error)) {
        std::cout << name << ": the converted MAP does not parse: " << error << "\n";
        return false;
    }
    if (!ReadText(sourceFolder + "/" + name + ".map", sourceText) || !ParseMapText(sourceText, source, error)) {
        std::cout << name << ": the source MAP does not parse: " << error << "\n";
        return false;
    }

    std::vector<PlaneSet> converted;
    for (const ParsedEntity& e : output) {
        const std::string* classname = e.Find("classname");
        if (classname && *classname == "worldspawn") {
            for (const ParsedBrush& b : e.brushes)
                converted.push_back(UniquePlanes(b));
        }
    }
    // Converted brushes by the whole-number part of each plane's distance, for quick lookup.
    std::map<long, std::vector<size_t>> byDist;
    for (size_t i = 0; i < converted.size(); i++) {
        for (const ParsedPlane& p : converted[i])
            byDist[std::lround(std::floor(p.dist))].push_back(i);
    }
    std::vector<bool> taken(converted.size(), false);
    for (const ParsedEntity& e : source) {
        const std::string* classname = e.Find("classname");
        if (!classname || (*classname != "worldspawn" && *classname != "func_group"))
            continue;
        for (const ParsedBrush& b : e.brushes) {
            result.sourceBrushes++;
            PlaneSet planes = UniquePlanes(b);
            bool matched = false;
            if (!planes.empty()) {
                long key = std::lround(std::floor(planes[0].dist));
                for (long k = key - 1; k <= key + 1 && !matched; k++) {
                    auto it = byDist.find(k);
                    if (it == byDist.end())
                        continue;
                    for (size_t candidate : it->second) {
                        if (!taken[candidate] && SameSet(planes, converted[candidate])) {
                            taken[candidate] = true;
                            matched = true;
                            break;
                        }
                    }
                }
            }
            if (matched)
                result.reproduced++;
            else if (details-- > 0)
                std::cout << name << ": source brush not reproduced, planes:\n" << Describe(planes);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::cerr << "usage: winmap_realmaps BSP_FOLDER SOURCE_FOLDER OUTPUT_FOLDER MIN_SHARE [--details N] MAP...\n";
        return 2;
    }
    std::string bspFolder = argv[1], sourceFolder = argv[2], outputFolder = argv[3];
    double minShare = std::atof(argv[4]);
    int details = 0;
    int first = 5;
    if (std::string(argv[first]) == "--details" && argc > first + 1) {
        details = std::atoi(argv[first + 1]);
        first += 2;
    }
    bool ok = true;
    size_t totalSource = 0, totalReproduced = 0;
    std::printf("%-12s %8s %10s %7s\n", "map", "brushes", "reproduced", "share");
    for (int i = first; i < argc; i++) {
        MapResult r;
        if (!CheckMap(argv[i], bspFolder, sourceFolder, outputFolder, details, r)) {
            ok = false;
            continue;
        }
        double share = r.sourceBrushes ? 100.0 * double(r.reproduced) / double(r.sourceBrushes) : 100.0;
        std::printf("%-12s %8zu %10zu %6.2f%%%s\n", argv[i], r.sourceBrushes, r.reproduced, share,
                    share < minShare ? "  below the floor" : "");
        ok = ok && share >= minShare;
        totalSource += r.sourceBrushes;
        totalReproduced += r.reproduced;
    }
    if (totalSource)
        std::printf("%-12s %8zu %10zu %6.2f%%\n", "all", totalSource, totalReproduced,
                    100.0 * double(totalReproduced) / double(totalSource));
    std::fflush(stdout);
    return ok ? 0 : 1;
}
