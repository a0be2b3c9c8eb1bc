// Converts the compiled maps of a real map pack and compares each result with the MAP file the
// map was compiled from: the share of source brushes (worldspawn and func_group) whose set of
// planes the converted world reproduces, and ("unkept") how many of those it misses have a plane
// that is none of the BSP's own planes, which the file therefore does not keep. Fails when a map
// does not convert or parse, or when a share falls below the floor given on the command line.
// It also checks that the plane every written world brush side gives is one of the BSP's own
// brush planes (normal within 1e-5, distance within 0.01), and that the written patches list
// their control points in the order of the source's (the texture coordinates the compiler may
// shift, so only positions count).
// Texture alignment (AlignmentCheck.h), with the game data of --game: the share of drawn
// written sides that give the BSP vertices' texture coordinates and the share of source sides
// textured the same way, each at least the map's floor (percentages) where MAP is given as
// NAME:ST_FLOOR:SOURCE_FLOOR. Its "edge" column counts the sides reproduced only because some
// vertex takes the st of its place on an edge of its surface (EdgeVertexDistance); --details N
// prints N missed sides with each vertex's miss in texels.
// No written side may carry "noshader": such sides are the compiler's, and the converter
// leaves them out wherever the brush stays closed without them, which every brush here does.
//   winmap_realmaps BSP_FOLDER SOURCE_FOLDER OUTPUT_FOLDER MIN_SHARE [--details N] [--game DIR] MAP...
#include "converter/Geometry.h"
#include "converter/Winmap.h"
#include "converter/q3/Q3Bsp.h"
#include "tests/maps/AlignmentCheck.h"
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
// A face narrower than this bounds nothing an editor shows: a mapper's side whose rounded
// points put it a few thousandths inside an edge cuts such a sliver, and editors resolve
// about a two-hundred-and-fiftieth of a unit.
constexpr double MinFaceWidth = 0.01;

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

// The brush's distinct planes that bound a face of it: a side that touches the brush only along
// an edge or at a corner gives it no shape (a mapper may leave one there; an editor shows it as a
// face enclosing nothing), so it takes no part in the comparison.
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
    std::vector<Plane> geometry;
    for (const ParsedPlane& p : planes) {
        Plane plane;
        plane.normal = Vec3(p.normal[0], p.normal[1], p.normal[2]);
        plane.dist = p.dist;
        geometry.push_back(plane);
    }
    std::vector<Winding> faces = BrushFaces(geometry, std::vector<bool>(geometry.size(), true));
    PlaneSet bounding;
    for (size_t i = 0; i < planes.size(); i++) {
        if (WindingWidth(faces[i]) >= MinFaceWidth)
            bounding.push_back(planes[i]);
    }
    return bounding;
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
    size_t notInFile = 0;           // world brushes not reproduced with a plane the BSP lacks
    size_t entityBrushes = 0;       // brushes of the other brush entities, origin brushes aside
    size_t entityReproduced = 0;
    size_t writtenSides = 0;
    size_t sidesOffPlane = 0;
    size_t sourcePatches = 0;
    size_t writtenPatches = 0;
    size_t patchesInOrder = 0;
    AlignmentResult alignment;
    size_t noshaderSides = 0;       // written sides carrying "noshader", in every entity
};

// A patch's control point positions in the order the file lists them, to a tenth of a unit.
std::string PatchKey(const ParsedPatch& patch) {
    std::string key = std::to_string(patch.width) + "x" + std::to_string(patch.height);
    for (const auto& p : patch.points) {
        for (int k = 0; k < 3; k++)
            key += " " + std::to_string(std::lround(p[size_t(k)] * 10));
    }
    return key;
}

// Counts the written world sides whose plane is none of the world brushes' planes in the BSP.
bool CheckAgainstBsp(const std::string& bspPath, const std::vector<ParsedEntity>& output, MapResult& result) {
    std::string bytes;
    if (!ReadText(bspPath, bytes))
        return false;
    BspFile bsp = ReadBsp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::map<long, std::vector<ParsedPlane>> byDist;
    const BspModel& world = bsp.models[0];
    for (int32_t b = world.firstBrush; b < world.firstBrush + world.brushCount; b++) {
        const BspBrush& brush = bsp.brushes[size_t(b)];
        for (int32_t s = brush.firstSide; s < brush.firstSide + brush.sideCount; s++) {
            const BspPlane& p = bsp.planes[size_t(bsp.sides[size_t(s)].plane)];
            ParsedPlane plane;
            for (int k = 0; k < 3; k++)
                plane.normal[k] = p.normal[k];
            plane.dist = p.dist;
            byDist[std::lround(std::floor(plane.dist))].push_back(plane);
        }
    }
    for (const ParsedEntity& e : output) {
        const std::string* classname = e.Find("classname");
        if (!classname || *classname != "worldspawn")
            continue;
        for (const ParsedBrush& brush : e.brushes) {
            for (const ParsedSide& side : brush.sides) {
                ParsedPlane plane = SidePlane(side);
                bool found = false;
                long key = std::lround(std::floor(plane.dist));
                for (long k = key - 1; k <= key + 1 && !found; k++) {
                    auto it = byDist.find(k);
                    if (it == byDist.end())
                        continue;
                    for (const ParsedPlane& q : it->second)
                        found = found || SamePlane(plane, q, 1e-5, 0.01);
                }
                result.writtenSides++;
                if (!found)
                    result.sidesOffPlane++;
            }
        }
    }
    return true;
}

// Planes by the whole-number part of their distance, for quick lookup.
using PlaneIndex = std::map<long, std::vector<ParsedPlane>>;

bool Holds(const PlaneIndex& index, const ParsedPlane& plane) {
    long key = std::lround(std::floor(plane.dist));
    for (long k = key - 1; k <= key + 1; k++) {
        auto it = index.find(k);
        if (it == index.end())
            continue;
        for (const ParsedPlane& q : it->second) {
            if (SamePlane(plane, q, NormalTolerance, DistTolerance))
                return true;
        }
    }
    return false;
}

// How many of the source brushes some converted brush reproduces, plane set for plane set;
// each converted brush counts once. Of those not reproduced, notInFile counts the brushes with
// a plane that none of the BSP's planes (filePlanes) is: the compiler stored another one (it
// drops a tiny normal component, keeping the plane where the brush is), so no converter can give
// it back.
size_t CountReproduced(const std::string& name, const std::vector<const ParsedBrush*>& source,
                       const std::vector<const ParsedBrush*>& output, const PlaneIndex& filePlanes,
                       size_t& notInFile, int& details) {
    std::vector<PlaneSet> converted;
    for (const ParsedBrush* b : output)
        converted.push_back(UniquePlanes(*b));
    // Converted brushes by the whole-number part of each plane's distance, for quick lookup.
    std::map<long, std::vector<size_t>> byDist;
    for (size_t i = 0; i < converted.size(); i++) {
        for (const ParsedPlane& p : converted[i])
            byDist[std::lround(std::floor(p.dist))].push_back(i);
    }
    std::vector<bool> taken(converted.size(), false);
    size_t reproduced = 0;
    for (const ParsedBrush* b : source) {
        PlaneSet planes = UniquePlanes(*b);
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
        if (matched) {
            reproduced++;
            continue;
        }
        bool inFile = true;
        for (const ParsedPlane& p : planes)
            inFile = inFile && Holds(filePlanes, p);
        notInFile += inFile ? 0 : 1;
        if (details-- > 0)
            std::cout << name << ": source brush not reproduced" << (inFile ? "" : " (a plane the BSP does not hold)")
                      << ", planes:\n" << Describe(planes);
    }
    return reproduced;
}

bool CheckMap(const std::string& name, const std::string& bspFolder, const std::string& sourceFolder,
              const std::string& outputFolder, const std::string& gameFolder, int details, MapResult& result) {
    std::string out, err;
    std::vector<std::string> args = {"-bsp2map", bspFolder + "/" + name + ".bsp"};
    if (!gameFolder.empty()) {
        args.push_back("-game");
        args.push_back(gameFolder);
    }
    if (RunWinmap(args, outputFolder, out, err) != 0) {
        std::cout << name << ": conversion failed: " << err;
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

    if (!CheckAgainstBsp(bspFolder + "/" + name + ".bsp", output, result)) {
        std::cout << name << ": cannot read the BSP file again\n";
        return false;
    }
    {
        std::string bytes;
        ReadText(bspFolder + "/" + name + ".bsp", bytes);
        BspFile bsp = ReadBsp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        GameData game;
        std::vector<std::string> extra;
        if (!gameFolder.empty())
            extra.push_back(gameFolder);
        for (const std::string& folder : GameData::FoldersForMap(bspFolder + "/" + name + ".bsp", extra))
            game.AddFolder(folder);
        CheckAlignment(bsp, game, outputText, output, source, details, result.alignment);
    }
    std::map<std::string, int> sourcePatches;
    for (const ParsedEntity& e : source) {
        for (const ParsedPatch& p : e.patches)
            sourcePatches[PatchKey(p)]++;
        result.sourcePatches += e.patches.size();
    }
    for (const ParsedEntity& e : output) {
        for (const ParsedPatch& p : e.patches) {
            auto it = sourcePatches.find(PatchKey(p));
            if (it != sourcePatches.end() && it->second > 0) {
                it->second--;
                result.patchesInOrder++;
            }
        }
        result.writtenPatches += e.patches.size();
        for (const ParsedBrush& b : e.brushes) {
            for (const ParsedSide& side : b.sides)
                result.noshaderSides += side.texture == "noshader";
        }
    }

    auto isWorld = [](const ParsedEntity& e) {
        const std::string* classname = e.Find("classname");
        return classname && (*classname == "worldspawn" || *classname == "func_group");
    };
    auto isOriginBrush = [](const ParsedBrush& b) {
        for (const ParsedSide& side : b.sides) {
            if (side.texture != "common/origin")
                return false;
        }
        return !b.sides.empty();
    };
    std::vector<const ParsedBrush*> sourceWorld, outputWorld, sourceOthers, outputOthers;
    for (const ParsedEntity& e : source) {
        for (const ParsedBrush& b : e.brushes) {
            if (isWorld(e))
                sourceWorld.push_back(&b);
            else if (!isOriginBrush(b))
                sourceOthers.push_back(&b);
        }
    }
    for (const ParsedEntity& e : output) {
        for (const ParsedBrush& b : e.brushes)
            (isWorld(e) ? outputWorld : outputOthers).push_back(&b);
    }
    PlaneIndex filePlanes;
    {
        std::string bytes;
        ReadText(bspFolder + "/" + name + ".bsp", bytes);
        BspFile bsp = ReadBsp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        for (const BspPlane& p : bsp.planes) {
            ParsedPlane plane;
            for (int k = 0; k < 3; k++)
                plane.normal[k] = p.normal[k];
            plane.dist = p.dist;
            filePlanes[std::lround(std::floor(plane.dist))].push_back(plane);
        }
    }
    result.sourceBrushes = sourceWorld.size();
    result.reproduced = CountReproduced(name, sourceWorld, outputWorld, filePlanes, result.notInFile, details);
    result.entityBrushes = sourceOthers.size();
    size_t entityNotInFile = 0;
    result.entityReproduced = CountReproduced(name, sourceOthers, outputOthers, filePlanes, entityNotInFile, details);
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
    std::string gameFolder;
    while (first + 1 < argc && std::string(argv[first]).compare(0, 2, "--") == 0) {
        std::string option = argv[first];
        if (option == "--details")
            details = std::atoi(argv[first + 1]);
        else if (option == "--game")
            gameFolder = argv[first + 1];
        else {
            std::cerr << "winmap_realmaps: unknown option " << option << "\n";
            return 2;
        }
        first += 2;
    }
    struct Alignment {
        std::string name;
        double stFloor, sourceFloor;
        AlignmentResult result;
    };
    std::vector<Alignment> alignments;
    bool ok = true;
    size_t totalSource = 0, totalReproduced = 0;
    std::printf("%-12s %8s %10s %7s %7s   %-15s %-18s %-8s %s\n", "map", "brushes", "reproduced", "share",
                "unkept", "entity brushes", "patches src/out/ok", "noshader", "world sides off the BSP planes");
    for (int i = first; i < argc; i++) {
        MapResult r;
        // NAME or NAME:ST_FLOOR:SOURCE_FLOOR
        std::string arg = argv[i];
        std::string name = arg.substr(0, arg.find(':'));
        double stFloor = 0, sourceFloor = 0;
        if (name.size() < arg.size())
            std::sscanf(arg.c_str() + name.size(), ":%lf:%lf", &stFloor, &sourceFloor);
        if (!CheckMap(name, bspFolder, sourceFolder, outputFolder, gameFolder, details, r)) {
            ok = false;
            continue;
        }
        double share = r.sourceBrushes ? 100.0 * double(r.reproduced) / double(r.sourceBrushes) : 100.0;
        double entityShare = r.entityBrushes ? 100.0 * double(r.entityReproduced) / double(r.entityBrushes) : 100.0;
        double patchShare = r.writtenPatches ? 100.0 * double(r.patchesInOrder) / double(r.writtenPatches) : 100.0;
        std::string entityCount = std::to_string(r.entityReproduced) + " of " + std::to_string(r.entityBrushes);
        std::string patches = std::to_string(r.sourcePatches) + "/" + std::to_string(r.writtenPatches) + "/" +
                              std::to_string(r.patchesInOrder);
        std::printf("%-12s %8zu %10zu %6.2f%% %7zu   %-15s %-18s %-8zu %zu of %zu%s\n", name.c_str(), r.sourceBrushes,
                    r.reproduced, share, r.notInFile, entityCount.c_str(), patches.c_str(), r.noshaderSides, r.sidesOffPlane,
                    r.writtenSides,
                    share < minShare ? "  brush share below the floor"
                    : entityShare < minShare ? "  entity brush share below the floor"
                    : patchShare < minShare ? "  patch share below the floor"
                    : r.sidesOffPlane ? "  sides off their planes"
                    : r.noshaderSides ? "  noshader sides written" : "");
        ok = ok && share >= minShare && entityShare >= minShare && patchShare >= minShare && r.sidesOffPlane == 0 &&
             r.noshaderSides == 0;
        totalSource += r.sourceBrushes;
        totalReproduced += r.reproduced;
        alignments.push_back({name, stFloor, sourceFloor, r.alignment});
    }
    if (totalSource)
        std::printf("%-12s %8zu %10zu %6.2f%%\n", "all", totalSource, totalReproduced,
                    100.0 * double(totalReproduced) / double(totalSource));
    // Texture alignment, per map.
    std::printf("\n%-12s %-9s %7s %7s %7s %6s   %7s %7s %7s %11s %7s\n", "map", "syntax", "drawn", "st ok", "share",
                "edge", "source", "same", "share", "image size", "no size");
    for (const Alignment& entry : alignments) {
        const AlignmentResult& a = entry.result;
        double stFloor = entry.stFloor, sourceFloor = entry.sourceFloor;
        double stShare = a.drawnSides ? 100.0 * double(a.stReproduced) / double(a.drawnSides) : 100.0;
        size_t compared = a.sourceSides - a.noSize;
        double sourceShare = compared ? 100.0 * double(a.sameMapping) / double(compared) : 100.0;
        bool fine = stShare >= stFloor && sourceShare >= sourceFloor;
        std::printf("%-12s %-9s %7zu %7zu %6.2f%% %6zu   %7zu %7zu %6.2f%% %11zu %7zu%s\n", entry.name.c_str(),
                    a.syntax.c_str(), a.drawnSides, a.stReproduced, stShare, a.edgeVertexSides, compared, a.sameMapping,
                    sourceShare,
                    a.otherImageSize, a.noSize,
                    stShare < stFloor ? "  st share below the floor" : sourceShare < sourceFloor ? "  source share below the floor" : "");
        ok = ok && fine;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
