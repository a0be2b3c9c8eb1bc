// Rebuilds the editable map from a Quake III compiled one: the world and each brush entity from
// their models' brushes (bevels dropped, see BrushSides.h), brush entities with an "origin" key
// at their world place, and patches from their control grids.
#include "converter/q3/Q3Decompile.h"

#include "converter/BrushSides.h"
#include "converter/ConvertError.h"
#include "converter/Entities.h"
#include "converter/map/MapWriter.h"
#include "converter/Parallel.h"
#include "converter/q3/Q3Models.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <future>

namespace {

// Converting a brush costs about BrushWork steps; this bounds the sum over all brushes, a
// thousand times what the largest real maps need.
constexpr double MaxBrushWork = 2e9;
// Half the width of the origin brush written for a model stored around (0 0 0).
constexpr double OriginBrushHalfWidth = 8;

// The distance from point p to the box [mins, maxs] (0 inside it).
double BoxDistance(const BspModel& m, const Vec3& p) {
    double squares = 0;
    for (int k = 0; k < 3; k++) {
        double out = std::max(0.0, std::max(double(m.mins[k]) - p[k], p[k] - double(m.maxs[k])));
        squares += out * out;
    }
    return std::sqrt(squares);
}

// Whether a brush entity's model is stored around (0 0 0) (the source had an origin brush, and
// the compiler moved the model by minus the origin) rather than in place (the source had only an
// "origin" key, which the compiler leaves the brushes alone for): its bounds lie nearer (0 0 0)
// than the origin, or, both being as near (bounds holding both), its bounds' centre does. A
// model whose bounds hold nothing readable is taken as stored around (0 0 0).
bool StoredAroundZero(const BspModel& m, const Vec3& origin) {
    bool readable = true;
    for (int k = 0; k < 3; k++)
        readable = readable && std::isfinite(m.mins[k]) && std::isfinite(m.maxs[k]) && m.mins[k] <= m.maxs[k];
    if (!readable)
        return true;
    double toZero = BoxDistance(m, Vec3()), toOrigin = BoxDistance(m, origin);
    if (toZero != toOrigin)
        return toZero < toOrigin;
    Vec3 centre((double(m.mins[0]) + m.maxs[0]) / 2, (double(m.mins[1]) + m.maxs[1]) / 2,
                (double(m.mins[2]) + m.maxs[2]) / 2);
    return Length(centre) <= Length(centre - origin);
}

// The origin brush a compiler takes a brush entity's origin from: a box of common/origin
// centred on it.
MapBrush OriginBrush(const Vec3& origin) {
    // -x, +x, -y, +y, -z, +z.
    std::vector<StoredSide> sides(6);
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < 2; i++) {
            double sign = i == 0 ? -1 : 1;
            MapSide& side = sides[size_t(2 * k + i)].side;
            side.plane.normal[k] = sign;
            side.plane.dist = sign * origin[k] + OriginBrushHalfWidth;
            side.texture = "common/origin";
        }
    }
    size_t dropped = 0;
    return BuildBrush(std::move(sides), dropped);
}

// A brush entity's model this large is converted on all threads, not on one beside the others.
constexpr int32_t LargeModelBrushes = 64;
constexpr int32_t LargeModelSurfaces = 256;

// A float normal such as (-6e-6 0 1), slanted by less than a float resolves, has a component of
// exactly one: the clipping takes such a plane for an axial one and puts its crossing points on
// it exactly (z = dist), which moves a face of a gently slanted brush off its plane by up to the
// slant times the distance from the axis. Such a normal is made of unit length in double; where
// that leaves a component of one, the others are too small to count and are dropped.
Vec3 AxialOrUnit(const Vec3& n) {
    int unit = std::fabs(n.x) == 1 ? 0 : std::fabs(n.y) == 1 ? 1 : std::fabs(n.z) == 1 ? 2 : -1;
    if (unit < 0 || (n[(unit + 1) % 3] == 0 && n[(unit + 2) % 3] == 0))
        return n;
    Vec3 m = n * (1 / Length(n));
    if (std::fabs(m[unit]) == 1) {
        m = Vec3();
        m[unit] = n[unit];
    }
    return m;
}

} // namespace

bool EditablePatchSize(int32_t size) {
    return size >= 3 && size <= MaxPatchSize && size % 2 == 1;
}

MapBrush DecompileBrush(const BspFile& bsp, const BspBrush& brush, const Vec3& origin, size_t& droppedSides) {
    std::vector<StoredSide> stored(size_t(brush.sideCount));
    for (size_t i = 0; i < stored.size(); i++) {
        const BspBrushSide& side = bsp.sides[size_t(brush.firstSide) + i];
        const BspPlane& p = bsp.planes[size_t(side.plane)];
        const BspShader& shader = bsp.shaders[size_t(side.shader)];
        MapSide& out = stored[i].side;
        out.plane.normal = AxialOrUnit(Vec3(p.normal[0], p.normal[1], p.normal[2]));
        out.plane.dist = double(p.dist) + Dot(out.plane.normal, origin);
        out.texture = TextureName(shader.name);
        out.contents = shader.contentFlags;
        out.surfaceFlags = shader.surfaceFlags;
        out.shader = side.shader;
        stored[i].compilerAdded = stored[i].maybeBevel = shader.name == BspCompilerShader;
    }
    return BuildBrush(stored, droppedSides);
}

namespace {

// What converting one model gives: its brushes and patches, and its share of the account.
struct ModelResult {
    std::vector<MapBrush> brushes;
    std::vector<MapPatch> patches;
    size_t droppedSides = 0;
    std::vector<std::string> emptyBrushes;
    std::vector<std::string> skippedPatches;    // "surface 12 (2 x 2)"
    TextureRecoveryCount textures;
    std::vector<MapBrush> leftOutClips;         // model collision brushes the models' autoclip rebuilds
    // World only, by brush: what ModelPrismShader gives, and the bevel sides it dropped.
    std::vector<int32_t> prismShaders;
    std::vector<size_t> droppedOf;
};

// Takes out of the world's brushes the model collision brushes that the model recovery will
// write misc_model entities with autoclip for (see ClipsForModels), keeping the others' order.
// A left-out brush takes its dropped sides (result.droppedOf) out of the account; droppedOf and
// prismShaders, by brush, keep up with the brushes kept.
void LeaveOutModelClips(const BspFile& bsp, const std::vector<char>& isClip, ModelResult& result) {
    std::vector<MapBrush> others, clips;
    for (size_t i = 0; i < result.brushes.size(); i++)
        (isClip[i] ? clips : others).push_back(std::move(result.brushes[i]));
    std::vector<char> used = ClipsForModels(bsp, others, clips);
    std::vector<MapBrush> kept;
    std::vector<int32_t> keptPrisms;
    std::vector<size_t> keptDropped;
    kept.reserve(result.brushes.size());
    for (size_t i = 0, other = 0, clip = 0; i < result.brushes.size(); i++) {
        if (isClip[i] && used[clip]) {
            result.leftOutClips.push_back(std::move(clips[clip++]));
            result.droppedSides -= result.droppedOf[i];
            continue;
        }
        kept.push_back(std::move(isClip[i] ? clips[clip++] : others[other++]));
        keptPrisms.push_back(result.prismShaders[i]);
        keptDropped.push_back(result.droppedOf[i]);
    }
    result.brushes = std::move(kept);
    result.prismShaders = std::move(keptPrisms);
    result.droppedOf = std::move(keptDropped);
}

// Rebuilds model `model` (shifted by origin) with its texture alignment and patches, and with
// an origin brush when originBrush. In the world (model 0), the collision brushes of models the
// model recovery writes with autoclip are left out, into result.leftOutClips.
ModelResult ConvertModel(const BspFile& bsp, const TextureNumbers& numbers, long model, const Vec3& origin,
                         bool originBrush, const TextureSizeLookup& sizes) {
    ModelResult result;
    const BspModel& m = bsp.models[size_t(model)];
    // The model's brushes are rebuilt side by side, then taken in order.
    std::vector<MapBrush> built(size_t(m.brushCount));
    std::vector<size_t> dropped(built.size());
    ParallelFor(built.size(), [&](size_t i) {
        built[i] = DecompileBrush(bsp, bsp.brushes[size_t(m.firstBrush) + i], origin, dropped[i]);
    });
    result.brushes.reserve(built.size());
    std::vector<char> isClip;
    for (int32_t b = m.firstBrush; b < m.firstBrush + m.brushCount; b++) {
        MapBrush& brush = built[size_t(b - m.firstBrush)];
        result.droppedSides += dropped[size_t(b - m.firstBrush)];
        if (brush.sides.empty()) {
            result.emptyBrushes.push_back("model " + std::to_string(model) + " brush " + std::to_string(b));
            continue;
        }
        result.brushes.push_back(std::move(brush));
        if (model != 0)
            continue;
        // A model collision brush that stays (its triangle lies on another brush's face too) is
        // one more brush a placed model may account for, as a collision prism is.
        isClip.push_back(IsModelClipBrush(bsp, bsp.brushes[size_t(b)]) ? 1 : 0);
        result.prismShaders.push_back(isClip.back() ? bsp.brushes[size_t(b)].shader
                                                    : ModelPrismShader(bsp, bsp.brushes[size_t(b)]));
        result.droppedOf.push_back(dropped[size_t(b - m.firstBrush)]);
    }
    if (std::find(isClip.begin(), isClip.end(), 1) != isClip.end())
        LeaveOutModelClips(bsp, isClip, result);
    RecoverModelTextures(bsp, numbers, int32_t(model), origin, result.brushes, sizes, result.textures);
    if (originBrush && !result.brushes.empty())
        result.brushes.push_back(OriginBrush(origin));
    for (int32_t s = m.firstSurface; s < m.firstSurface + m.surfaceCount; s++) {
        const BspSurface& surface = bsp.surfaces[size_t(s)];
        if (surface.type != BspSurfacePatch)
            continue;
        if (!EditablePatchSize(surface.patchWidth) || !EditablePatchSize(surface.patchHeight)) {
            result.skippedPatches.push_back("surface " + std::to_string(s) + " (" + std::to_string(surface.patchWidth) +
                                            " x " + std::to_string(surface.patchHeight) + ")");
            continue;
        }
        MapPatch patch;
        patch.texture = TextureName(bsp.shaders[size_t(surface.shader)].name);
        patch.width = surface.patchWidth;
        patch.height = surface.patchHeight;
        size_t points = size_t(surface.patchWidth) * size_t(surface.patchHeight);
        patch.points.reserve(points);
        for (size_t i = 0; i < points; i++) {
            const BspVertex& v = bsp.vertices[size_t(surface.firstVertex) + i];
            MapPatchPoint point;
            point.xyz = Vec3(v.xyz[0], v.xyz[1], v.xyz[2]) + origin;
            point.s = v.st[0];
            point.t = v.st[1];
            patch.points.push_back(point);
        }
        result.patches.push_back(std::move(patch));
    }
    return result;
}

// Adds one model's account to the map's, as converting the models one after another would.
void AddToAccount(const ModelResult& result, DecompileReport& report, TextureRecoveryCount& textures,
                  std::vector<std::string>& skippedPatches) {
    skippedPatches.insert(skippedPatches.end(), result.skippedPatches.begin(), result.skippedPatches.end());
    report.brushes += result.brushes.size();
    report.patches += result.patches.size();
    report.droppedSides += result.droppedSides;
    report.emptyBrushes.insert(report.emptyBrushes.end(), result.emptyBrushes.begin(), result.emptyBrushes.end());
    const TextureRecoveryCount& c = result.textures;
    textures.drawnSides += c.drawnSides;
    textures.alignedSides += c.alignedSides;
    textures.unpairedTriangles += c.unpairedTriangles;
    textures.unknownSizeSides += c.unknownSizeSides;
    textures.cellEntries = std::max(textures.cellEntries, c.cellEntries);
    textures.largeFaces = std::max(textures.largeFaces, c.largeFaces);
    textures.mostCandidates = std::max(textures.mostCandidates, c.mostCandidates);
    for (const std::string& shader : c.unknownSizeShaders) {
        if (std::find(textures.unknownSizeShaders.begin(), textures.unknownSizeShaders.end(), shader) ==
            textures.unknownSizeShaders.end())
            textures.unknownSizeShaders.push_back(shader);
    }
}

// A brush left out after its texture alignment was counted: its sides leave the account.
void LeaveOutOfAccount(const MapBrush& brush, TextureRecoveryCount& textures) {
    for (const MapSide& side : brush.sides) {
        textures.drawnSides -= side.drawn ? 1 : 0;
        textures.alignedSides -= side.aligned ? 1 : 0;
    }
}

// The drawn shaders whose image size was not found, and their aligned sides, counted again
// among the sides written.
void RecountUnknownSizes(const BspFile& bsp, const Map& map, TextureRecoveryCount& textures) {
    // By shader of the file: its place in the list, or -1.
    std::unordered_map<std::string, size_t> place;
    for (size_t k = 0; k < textures.unknownSizeShaders.size(); k++)
        place.emplace(textures.unknownSizeShaders[k], k);
    std::vector<ptrdiff_t> placeOf(bsp.shaders.size(), -1);
    for (size_t s = 0; s < bsp.shaders.size(); s++) {
        auto it = place.find(bsp.shaders[s].name);
        if (it != place.end())
            placeOf[s] = ptrdiff_t(it->second);
    }
    std::vector<size_t> sidesOf(textures.unknownSizeShaders.size(), 0);
    for (const MapEntity& entity : map.entities) {
        for (const MapBrush& brush : entity.brushes) {
            for (const MapSide& side : brush.sides) {
                if (side.aligned && side.shader >= 0 && size_t(side.shader) < placeOf.size() && placeOf[size_t(side.shader)] >= 0)
                    sidesOf[size_t(placeOf[size_t(side.shader)])]++;
            }
        }
    }
    std::vector<std::string> kept;
    textures.unknownSizeSides = 0;
    for (size_t k = 0; k < sidesOf.size(); k++) {
        if (sidesOf[k]) {
            kept.push_back(textures.unknownSizeShaders[k]);
            textures.unknownSizeSides += sidesOf[k];
        }
    }
    textures.unknownSizeShaders = std::move(kept);
}

// The sides a compiler added to a brush (its bevels and a model collision brush's sides, of the
// shader "noshader") that stay to close it draw nothing in the file; named so, a compile would
// draw them with a missing image. On a brush whose own sides are solid they become caulk, which
// draws nothing and adds no contents; others keep the name. Returns how many were renamed.
size_t CaulkCompilerSides(Map& map) {
    const std::string added = TextureName("");
    size_t renamed = 0;
    for (MapEntity& entity : map.entities) {
        for (MapBrush& brush : entity.brushes) {
            bool solid = false, any = false;
            for (const MapSide& side : brush.sides) {
                bool own = side.texture != added;
                any = any || !own;
                solid = solid || (own && (side.contents & BspContentsSolid));
            }
            if (!any || !solid)
                continue;
            for (MapSide& side : brush.sides) {
                if (side.texture == added) {
                    side.texture = "common/caulk";
                    renamed++;
                }
            }
        }
    }
    return renamed;
}

} // namespace

Map DecompileBsp(const BspFile& bsp, DecompileReport& report, const TextureSizeLookup& sizes,
                 const std::string& baseName, ModelLibrary* library) {
    TextureRecoveryCount textures;
    double work = 0;
    for (const BspBrush& brush : bsp.brushes) {
        size_t compilerAdded = 0;
        for (int32_t s = brush.firstSide; s < brush.firstSide + brush.sideCount; s++)
            compilerAdded += bsp.shaders[size_t(bsp.sides[size_t(s)].shader)].name == BspCompilerShader ? 1 : 0;
        work += BrushWork(size_t(brush.sideCount), compilerAdded);
    }
    if (work > MaxBrushWork)
        throw ConvertError("its brushes have more sides than this converter can handle in reasonable time");
    std::vector<Entity> entities = ParseEntities(bsp.entityText);
    // The game takes the first entity as the world, whatever its classname.
    if (entities.empty())
        throw ConvertError("lump 0 (entities) holds no entity");
    // Each entity's keys, and the model it carries (-1: none).
    Map map;
    map.entities.resize(entities.size());
    std::vector<long> models(entities.size(), -1);
    // How far each model's stored coordinates lie from the world's, and whether it gets an
    // origin brush.
    std::vector<Vec3> origins(entities.size());
    std::vector<char> originBrushes(entities.size(), 0);
    ModelOwners owners(bsp.models.size());
    for (size_t e = 0; e < entities.size(); e++) {
        Entity& entity = entities[e];
        long model = e == 0 ? 0 : -1;
        if (model < 0)
            model = owners.TakeNamedModel(e, entity);
        const std::string* originKey = entity.Find("origin");
        if (model > 0 && originKey) {
            Vec3 origin = ParseOrigin(*originKey);
            if (StoredAroundZero(bsp.models[size_t(model)], origin) && Length(origin) > 0) {
                origins[e] = origin;
                originBrushes[e] = 1;
            }
        }
        models[e] = model;
        map.entities[e].keys = std::move(entity.keys);
    }
    const TextureNumbers numbers = NumberTextures(bsp);
    // The world first, its brushes and faces spread over the threads; then the brush entities,
    // small as they mostly are, side by side, one to a thread; each result in its own slot.
    std::vector<ModelResult> results(entities.size());
    // The world's model collision brushes left out: declared before the search, which may read
    // them, so that they outlive it on every way out.
    std::vector<MapBrush> leftOutClips;
    std::vector<int32_t> prismShaders;
    // The models baked into the world are looked for beside the rest, which does not need
    // them: the search's thread is started now (a thread started later waited milliseconds for
    // a core beside the pool's), waits for the world's brushes and reads their planes only,
    // while their texture names may be made safe, and the brushes stay where they are
    // (map.entities grows only below). Should the world fail, the promise is broken on the way
    // out and the search ends with that failure, never read.
    std::promise<WorldBrushes> worldWritten;
    std::shared_future<WorldBrushes> world = worldWritten.get_future().share();
    std::string celShader;
    for (const auto& key : map.entities[0].keys) {
        if (key.first == "_celshader" && !key.second.empty()) {
            celShader = "textures/" + key.second;
            break;
        }
    }
    Beside<RecoveredModels> recovered([&bsp, world, &baseName, library, celShader]() {
        return FindModels(bsp, [&world]() { return world.get(); }, baseName, library, celShader);
    });
    std::promise<WorldBrushes> written = std::move(worldWritten);
    results[0] = ConvertModel(bsp, numbers, 0, origins[0], false, sizes);
    std::vector<std::string> skippedPatches;
    AddToAccount(results[0], report, textures, skippedPatches);
    map.entities[0].brushes = std::move(results[0].brushes);
    map.entities[0].patches = std::move(results[0].patches);
    leftOutClips = std::move(results[0].leftOutClips);
    prismShaders = std::move(results[0].prismShaders);
    WorldBrushes worldBrushes;
    worldBrushes.brushes = &map.entities[0].brushes;
    worldBrushes.leftOutClips = &leftOutClips;
    if (std::find_if(prismShaders.begin(), prismShaders.end(), [](int32_t s) { return s >= 0; }) != prismShaders.end())
        worldBrushes.prismShaders = &prismShaders;
    written.set_value(worldBrushes);
    if (!leftOutClips.empty())
        report.notes.push_back("model collision brushes: " + std::to_string(leftOutClips.size()) +
                               " left out, their models written with autoclip");
    // A large brush entity (a building or a terrain made a func_static) is converted like the
    // world, one after another, spread over the threads: on one thread beside the small ones it
    // would hold up the end. A failure is passed on as converting in entity order would.
    std::vector<size_t> largeEntities, smallEntities;
    for (size_t e = 1; e < entities.size(); e++) {
        if (models[e] < 0)
            continue;
        const BspModel& m = bsp.models[size_t(models[e])];
        bool large = m.brushCount >= LargeModelBrushes || m.surfaceCount >= LargeModelSurfaces;
        (large ? largeEntities : smallEntities).push_back(e);
    }
    std::vector<std::exception_ptr> failures(entities.size());
    auto convert = [&](size_t e) {
        try {
            results[e] = ConvertModel(bsp, numbers, models[e], origins[e], originBrushes[e] != 0, sizes);
        } catch (...) {
            failures[e] = std::current_exception();
        }
    };
    for (size_t e : largeEntities)
        convert(e);
    ParallelFor(smallEntities.size(), [&](size_t i) { convert(smallEntities[i]); }, 1);
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    for (size_t e = 1; e < entities.size(); e++) {
        if (models[e] < 0)
            continue;
        AddToAccount(results[e], report, textures, skippedPatches);
        map.entities[e].brushes = std::move(results[e].brushes);
        map.entities[e].patches = std::move(results[e].patches);
    }
    if (!owners.Note().empty())
        report.notes.push_back(owners.Note());
    if (!skippedPatches.empty()) {
        std::string note = "patches not written, their control grid not of odd sizes from 3 to " +
                           std::to_string(MaxPatchSize) + " as editors take: " + std::to_string(skippedPatches.size()) + " (";
        for (size_t i = 0; i < skippedPatches.size() && i < 10; i++)
            note += (i ? ", " : "") + skippedPatches[i];
        report.notes.push_back(note + (skippedPatches.size() > 10 ? ", ...)" : ")"));
    }
    std::string renamed = MakeTextureNamesSafe(map);
    if (!renamed.empty())
        report.notes.push_back(renamed);
    RecoveredModels& found = recovered.Get();
    if (!found.leftOutPrisms.empty()) {
        std::vector<MapBrush>& world = map.entities[0].brushes;
        std::vector<MapBrush> kept;
        kept.reserve(world.size() - found.leftOutPrisms.size());
        for (size_t b = 0, next = 0; b < world.size(); b++) {
            if (next < found.leftOutPrisms.size() && found.leftOutPrisms[next] == b) {
                next++;
                report.droppedSides -= results[0].droppedOf[b];
                LeaveOutOfAccount(world[b], textures);
                continue;
            }
            kept.push_back(std::move(world[b]));
        }
        report.brushes -= world.size() - kept.size();
        world = std::move(kept);
        report.notes.push_back("model collision prisms: " + std::to_string(found.leftOutPrisms.size()) +
                               " left out, built again by their models' shaders (q3map_clipModel) or autoclip");
    }
    // Once the model recovery is done with the world's brushes and its prisms are out, so that
    // only the brushes written are counted.
    if (size_t caulked = CaulkCompilerSides(map))
        report.notes.push_back("sides the compiler added that close a solid brush, written as common/caulk: " +
                               std::to_string(caulked));
    // The syntax is chosen for the brushes written: a prism left out carried a model triangle's
    // mapping on its front, often one the classic syntax cannot express.
    if (!found.leftOutPrisms.empty() && !textures.unknownSizeShaders.empty())
        RecountUnknownSizes(bsp, map, textures);
    ChooseSyntax(map, textures);
    report.notes.push_back(TextureAccount(textures));
    for (MapEntity& e : found.entities)
        map.entities.push_back(std::move(e));
    for (CompanionFile& c : found.companions)
        map.companions.push_back(std::move(c));
    report.notes.push_back(found.note);
    return map;
}
