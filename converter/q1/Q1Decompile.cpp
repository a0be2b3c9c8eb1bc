// Brushes rebuilt from a Quake or Half-Life BSP tree (see Q1Decompile.h). The steps, per model:
//   1. Walk the drawing tree; each solid, liquid or sky leaf gives a convex region: the
//      half-spaces on its path, clipped to a box around the model.
//   2. Give each region side the drawn faces that lie on its plane, face outwards and overlap
//      it; a side covered by faces of two textures is split between them, so that every face
//      keeps its own texture and axes.
//   3. World only: solid regions (the void outside the map too: the compiler fills it) keep
//      what a mapper draws. Solid that reaches the box around the model only through drawn
//      faces (sealed off by them) is kept whole. One lying wholly within Q1VoidDepth of the drawn faces on its
//      sides is kept whole within the brushes' bounds; any other keeps, behind each drawn side,
//      the part of itself within Q1VoidThickness behind the faces there and inside their
//      outline, plus the same behind faces on none of its sides that have it right behind them.
//      A region with no face on it or right in front of it is left out.
//   4. Merge pairs that share a plane face to face, have the same contents, whose union is
//      convex and whose sides in one plane carry the same texture, until no pair is left.
//   5. Grow each brush into neighbours of its contents while the convex region the group's
//      outer planes bound, within the group's bounds, is of those contents in the tree (a
//      liquid may reach into solid written whole) and keeps every drawn side on its sides.
// Every brush is a set of sides with an outward plane; planes are numbered in one table so
// that sides in one plane are found by number.
#include "converter/q1/Q1Decompile.h"

#include "converter/BrushSides.h"
#include "converter/ConvertError.h"
#include "converter/Entities.h"
#include "converter/map/MapWriter.h"
#include "converter/Parallel.h"
#include "converter/TextureAlign.h"
#include "converter/q1/Q1BrushList.h"
#include "converter/q1/Q1Wad.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <tuple>
#include <unordered_map>

const char* const HalfLifeNeutralTexture = "NULL";

namespace {

// Geometry tolerances: points this close to a plane are on it; a face thinner than this bounds
// nothing; a region smaller than this is a rounding sliver.
constexpr double OnPlane = 0.01;
constexpr double MinFaceWidth = 0.001;
constexpr double MinVolume = 0.001;
// Faces overlapping a side by less than this area (square units) only touch it.
constexpr double MinOverlapArea = 0.01;
// How near some drawn face world solid grown in the second merge must lie where it reaches
// beyond its members.
constexpr double GrowReach = 2 * Q1VoidThickness;
// A side no face lies on moves onto a plane faces lie on this near it (see SnapToTwin);
// TwinCell is the distance cell of their index.
constexpr double TwinDistance = 0.05;
constexpr double TwinCell = 0.1;
// The second merge grows the brushes in each cell of the tree's first this many levels apart.
constexpr int GrowLevels = 3;
// A shell of faces is cut into convex pieces only up to this many face planes and cells.
constexpr size_t MaxShellPlanes = 32;
constexpr size_t MaxShellCells = 4096;
// The second merge cuts a grown brush down to its corners' convex hull only up to this many corners.
constexpr size_t MaxHullCorners = 40;
// The grid (points per axis) on which a brush cut to that hull is judged near the drawn faces.
constexpr int HullNearSteps = 20;
// Texture placements this close (in texels, wherever the faces lie) are one in the merges.
constexpr double AlikeTexels = 0.01;
// The second merge looks for brushes overlapping a growing one among those with a side on one of
// its side's planes, looking the same way, only where there are at most this many: a floor of
// thousands of cells would make every step a scan of them all.
constexpr size_t MaxOverlapCandidates = 256;
// How many neighbours one brush may try to grow into in the second merge.
constexpr size_t MaxGrowTries = 16;
// How many times one region may be split between the textures of one side.
constexpr int MaxTextureSplits = 32;
// The work the rebuild may do: leaf regions times their planes, squared; far above real maps.
constexpr double MaxRegionWork = 4e9;
// Brushes on a plane that a box test alone turns away cost this many to a step of the work
// limit: a large map has thousands on one floor plane, each looked at for every brush on it, and
// counting each as a clip would refuse such a map long before its rebuild takes long.
constexpr uint64_t BoxTestsPerStep = 16;
// How far behind a face a point is taken to be right behind it.
constexpr double BehindProbe = 0.5;
// A wall behind a face on none of the region's sides reaches this far past the face's outline.
constexpr double OutlineMargin = 8;

struct Side {
    Plane plane;        // outward: the brush lies behind it
    int32_t id = 0;     // plane number in the PlaneTable
    bool flip = false;  // the outward normal is the table plane's reversed
    int32_t texInfo = -1;   // canonical texture info of the drawn faces on this side, -1 none
    Winding face;
};

struct Brush {
    int32_t contents = Q1ContentsSolid;
    std::vector<Side> sides;
    Vec3 mins, maxs;
    bool alive = true;
    int32_t region = -1;    // the leaf region it comes from (world solid only)
};

// The side's plane and texture without its face: what Build takes, which works the faces out
// anew (a face copied in would only be thrown away).
Side Bare(const Side& s) {
    Side bare;
    bare.plane = s.plane;
    bare.id = s.id;
    bare.flip = s.flip;
    bare.texInfo = s.texInfo;
    return bare;
}

// Gives the brush's sides and faces back to the allocator (clear would keep their memory).
void LetGo(Brush& b) {
    std::vector<Side>().swap(b.sides);
}

std::vector<Side> Bare(const std::vector<Side>& sides) {
    std::vector<Side> bare;
    bare.reserve(sides.size() + 8);
    for (const Side& s : sides)
        bare.push_back(Bare(s));
    return bare;
}

// Planes numbered once each, whichever way they face: a plane and its reverse share a number.
// Safe to use from several threads.
class PlaneTable {
public:
    int32_t Find(const Plane& plane, bool& flip) {
        Plane p = plane;
        flip = false;
        for (int k = 0; k < 3; k++) {
            if (std::fabs(p.normal[k]) < 1e-9)
                continue;
            if (p.normal[k] < 0) {
                p.normal = p.normal * -1;
                p.dist = -p.dist;
                flip = true;
            }
            break;
        }
        Key key{RoundOf(p.normal.x * 1e5), RoundOf(p.normal.y * 1e5), RoundOf(p.normal.z * 1e5),
                RoundOf(p.dist * 1e3)};
        size_t hash = KeyHash()(key);
        Shard& shard = shards_[hash % Shards];
        std::lock_guard<std::mutex> lock(shard.lock);
        auto it = shard.index.find(key);
        if (it != shard.index.end())
            return it->second;
        int32_t id = int32_t(count_.fetch_add(1));
        shard.index.emplace(key, id);
        return id;
    }

private:
    using Key = std::tuple<long long, long long, long long, long long>;
    struct KeyHash {
        size_t operator()(const Key& key) const {
            uint64_t h = 1469598103934665603ull;
            for (long long v : {std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key)}) {
                h ^= uint64_t(v);
                h *= 1099511628211ull;
            }
            return size_t(h ^ (h >> 29));
        }
    };
    // Regions are rebuilt on several threads; a plane's number only names it, so the order in
    // which threads first meet planes changes nothing written. The planes are spread over a few
    // tables by hash, each with its own lock, so that threads seldom wait for each other.
    static constexpr size_t Shards = 16;
    struct Shard {
        std::mutex lock;
        std::unordered_map<Key, int32_t, KeyHash> index;
    };
    Shard shards_[Shards];
    std::atomic<size_t> count_{0};
};

// An axis-aligned box.
struct Box {
    Vec3 mins{1e30, 1e30, 1e30}, maxs{-1e30, -1e30, -1e30};

    void Add(const Vec3& p) {
        for (int k = 0; k < 3; k++) {
            mins[k] = std::min(mins[k], p[k]);
            maxs[k] = std::max(maxs[k], p[k]);
        }
    }
    bool Touches(const Box& o, double margin) const {
        for (int k = 0; k < 3; k++) {
            if (mins[k] > o.maxs[k] + margin || o.mins[k] > maxs[k] + margin)
                return false;
        }
        return true;
    }
    // Whether the boxes share some volume, more than margin deep on every axis.
    bool Overlaps(const Box& o, double margin) const {
        for (int k = 0; k < 3; k++) {
            if (mins[k] >= o.maxs[k] - margin || o.mins[k] >= maxs[k] - margin)
                return false;
        }
        return true;
    }
};

// Faces' boxes in a tree of nested boxes, so that a region finds the faces near it without a
// scan of every face: a query visits the boxes that touch its own and the faces in them.
class FaceBoxTree {
public:
    void Build(std::vector<std::pair<Box, int32_t>> items) {
        items_ = std::move(items);
        nodes_.clear();
        if (!items_.empty()) {
            nodes_.emplace_back();
            BuildNode(0, 0, items_.size());
        }
    }

    // The faces whose boxes touch the box widened by margin, in ascending order; returns how
    // many boxes and faces it looked at.
    size_t Query(const Box& box, double margin, std::vector<int32_t>& out) const {
        out.clear();
        size_t visited = 0;
        if (nodes_.empty())
            return visited;
        size_t stack[64];
        size_t depth = 0;
        stack[depth++] = 0;
        while (depth > 0) {
            const Node& node = nodes_[stack[--depth]];
            visited++;
            if (!node.box.Touches(box, margin))
                continue;
            if (node.count > 0) {
                for (size_t i = node.first; i < node.first + node.count; i++) {
                    visited++;
                    if (items_[i].first.Touches(box, margin))
                        out.push_back(items_[i].second);
                }
            } else {
                stack[depth++] = node.first;
                stack[depth++] = node.first + 1;
            }
        }
        std::sort(out.begin(), out.end());
        return visited;
    }

private:
    // Boxes per leaf: a leaf's boxes lie side by side in memory, and looking at a few more of
    // them costs less than going down more nodes (pd_ionous on one thread 0.35 -> 0.32 s from 4).
    static constexpr size_t LeafItems = 16;

    struct Node {
        Box box;
        size_t first = 0;   // leaf: first item; inner node: first of its two children
        size_t count = 0;   // items of a leaf, 0 for an inner node
    };

    // Fills node slot with the items first..first+count, split at the median centre along the
    // widest axis, so that the depth stays near log2(items) (far below the query stack's 64).
    void BuildNode(size_t slot, size_t first, size_t count) {
        Box box;
        for (size_t i = first; i < first + count; i++) {
            box.Add(items_[i].first.mins);
            box.Add(items_[i].first.maxs);
        }
        nodes_[slot].box = box;
        if (count <= LeafItems) {
            nodes_[slot].first = first;
            nodes_[slot].count = count;
            return;
        }
        int axis = 0;
        for (int k = 1; k < 3; k++) {
            if (box.maxs[k] - box.mins[k] > box.maxs[axis] - box.mins[axis])
                axis = k;
        }
        auto before = [axis](const std::pair<Box, int32_t>& a, const std::pair<Box, int32_t>& b) {
            double ca = a.first.mins[axis] + a.first.maxs[axis], cb = b.first.mins[axis] + b.first.maxs[axis];
            return ca < cb || (ca == cb && a.second < b.second);
        };
        size_t half = count / 2;
        std::nth_element(items_.begin() + long(first), items_.begin() + long(first + half),
                         items_.begin() + long(first + count), before);
        // The two children sit next to each other; the node's first names the first of them.
        size_t left = nodes_.size();
        nodes_.emplace_back();
        nodes_.emplace_back();
        nodes_[slot].first = left;
        nodes_[slot].count = 0;
        BuildNode(left, first, half);
        BuildNode(left + 1, first + half, count - half);
    }

    std::vector<std::pair<Box, int32_t>> items_;
    std::vector<Node> nodes_;
};

class Rebuilder {
public:
    Rebuilder(const Q1File& bsp, double maxWork) : bsp_(bsp), maxWork_(maxWork) {
        NameTextures();
        CanonicalTexInfos();
        CheckWork();
    }

    // The brushes of one model, in world coordinates once shifted by origin.
    std::vector<MapBrush> Model(size_t modelIndex, const Vec3& origin) {
        const Q1Model& model = bsp_.models[modelIndex];
        world_ = modelIndex == 0;
        IndexFaces(model);
        MakeBox(model);
        ModelContents(model.headNode[0]);
        std::vector<Brush> brushes;
        WalkTree(model.headNode[0], brushes);
        size_t leafRegions = brushes.size();
        if (world_)
            FindReachedSolid(brushes);
        // Each region on its own, on several threads, split between its sides' textures and, in
        // the world, its solid cut back; the pieces in the order of the plain loops. A region's
        // memory goes back as soon as its pieces are made, and its split pieces once cut back,
        // so that no step holds the whole map twice.
        std::vector<std::vector<Brush>> pieces(brushes.size());
        std::vector<std::vector<int32_t>> lostSolid(world_ ? brushes.size() : 0);
        ParallelFor(brushes.size(), [&](size_t i) {
            std::vector<Brush> split;
            SplitByTexture(brushes[i], world_ ? split : pieces[i], 0);
            LetGo(brushes[i]);
            for (Brush& piece : split) {
                int32_t region = piece.region;
                if (!TrimSolid(piece, pieces[i]) && region >= 0)
                    lostSolid[i].push_back(region);
                LetGo(piece);
            }
        }, 4);
        // A region any of whose pieces lost solid is no longer written whole.
        for (const std::vector<int32_t>& regions : lostSolid) {
            for (int32_t region : regions)
                regionWhole_[size_t(region)] = 0;
        }
        std::vector<Brush>().swap(brushes);
        brushes = Concatenate(pieces);
        std::vector<std::vector<Brush>>().swap(pieces);
        Merge(brushes);
        GrowMerge(brushes, model.headNode[0]);
        // The brushes written out on several threads, in the list's order.
        std::vector<size_t> living;
        for (size_t i = 0; i < brushes.size(); i++) {
            if (brushes[i].alive)
                living.push_back(i);
        }
        std::vector<MapBrush> result(living.size());
        ParallelFor(living.size(), [&](size_t k) {
            result[k] = Finish(brushes[living[k]], origin);
            LetGo(brushes[living[k]]);
        }, 16);
        leafRegions_ += leafRegions;
        CheckWorkSpent();
        return result;
    }

    static std::vector<Brush> Concatenate(std::vector<std::vector<Brush>>& parts) {
        std::vector<Brush> all;
        size_t count = 0;
        for (const std::vector<Brush>& p : parts)
            count += p.size();
        all.reserve(count);
        for (std::vector<Brush>& p : parts) {
            for (Brush& b : p)
                all.push_back(std::move(b));
        }
        return all;
    }

    // Drawn world faces with empty space on both sides: brushes the compiler merged into the
    // world that bound no volume of their own (illusionary detail). Faces sharing corners form
    // a shell; each shell that closes a volume comes back as the brushes of one entity: one
    // brush when the volume is convex, else the convex pieces the shell's own face planes cut
    // it into, merged back where they can be; sides on the faces' planes carry their textures.
    // Shells that close nothing (a lone face, an open group) are counted in OpenShells.
    std::vector<std::vector<MapBrush>> IllusionaryBrushes() {
        const Q1Model& model = bsp_.models[0];
        world_ = true;
        ModelContents(model.headNode[0]);
        std::vector<int32_t> faces;
        for (int32_t f = model.firstFace; f < model.firstFace + model.faceCount; f++) {
            const Q1Face& face = bsp_.faces[size_t(f)];
            Winding w = FaceWinding(face);
            if (w.size() < 3)
                continue;
            Vec3 centre = WindingCentre(w);
            Plane plane = FacePlane(face);
            if (LeafContentsAt(model.headNode[0], centre + plane.normal * BehindProbe) == Q1ContentsEmpty &&
                LeafContentsAt(model.headNode[0], centre - plane.normal * BehindProbe) == Q1ContentsEmpty)
                faces.push_back(f);
        }
        // Faces that share a corner (to an eighth of a unit) are in one shell.
        std::vector<size_t> parent(faces.size());
        for (size_t i = 0; i < parent.size(); i++)
            parent[i] = i;
        auto root = [&](size_t i) {
            while (parent[i] != i)
                i = parent[i] = parent[parent[i]];
            return i;
        };
        std::map<std::tuple<long long, long long, long long>, size_t> corners;
        for (size_t i = 0; i < faces.size(); i++) {
            for (const Vec3& p : FaceWinding(bsp_.faces[size_t(faces[i])])) {
                auto key = std::make_tuple(RoundOf(p.x * 8), RoundOf(p.y * 8), RoundOf(p.z * 8));
                auto [it, added] = corners.emplace(key, i);
                if (!added)
                    parent[root(i)] = root(it->second);
            }
        }
        std::map<size_t, std::vector<int32_t>> shells;
        for (size_t i = 0; i < faces.size(); i++)
            shells[root(i)].push_back(faces[i]);
        std::vector<std::vector<MapBrush>> result;
        for (const auto& [r, members] : shells) {
            Brush b;
            std::vector<Brush> pieces;
            if (ShellBrush(members, b))
                pieces.push_back(std::move(b));
            else if (!ShellPieces(members, pieces))
                pieces.clear();
            if (pieces.empty()) {
                openShells_++;
                continue;
            }
            result.emplace_back();
            for (const Brush& piece : pieces)
                result.back().push_back(Finish(piece, Vec3()));
            illusionaryFaces_ += members.size();
        }
        CheckWorkSpent();
        return result;
    }

    // Adds what another rebuilder of the same file counted (its work and its regions, merges and
    // splits) to this one's, as if this one had rebuilt its models too; throws when the work
    // together is over the limit.
    void AddCounts(const Rebuilder& other) {
        workSlots_[0].units.fetch_add(uint64_t(other.Work()), std::memory_order_relaxed);
        leafRegions_ += other.leafRegions_;
        textureSplits_ += other.textureSplits_;
        voidRegions_ += other.voidRegions_;
        mixedSides_ += other.mixedSides_;
        droppedRegions_ += other.droppedRegions_;
        grownMerges_ += other.grownMerges_;
        twinSnaps_ += other.twinSnaps_;
        sealedRegions_ += other.sealedRegions_;
        illusionaryFaces_ += other.illusionaryFaces_;
        openShells_ += other.openShells_;
        CheckWorkSpent();
    }

    size_t IllusionaryFaces() const { return illusionaryFaces_; }
    size_t OpenShells() const { return openShells_; }

    size_t LeafRegions() const { return leafRegions_; }
    double Work() const {
        uint64_t sum = 0;
        for (const WorkSlot& slot : workSlots_)
            sum += slot.units.load(std::memory_order_relaxed);
        return double(sum);
    }
    size_t TextureSplits() const { return textureSplits_; }
    size_t VoidRegions() const { return voidRegions_; }
    size_t MixedSides() const { return mixedSides_; }
    size_t DroppedRegions() const { return droppedRegions_; }
    size_t SealedRegions() const { return sealedRegions_; }
    size_t GrownMerges() const { return grownMerges_; }
    size_t TwinSnaps() const { return twinSnaps_; }

private:
    // Each texture's name as written and the contents it gives. A texture the compiler lost
    // (its faces are a sky's or a liquid's, flagged special, whose name the file no longer has)
    // takes the contents of the leaves its faces bound, other than empty and solid, and a name
    // that gives them: so its sky or liquid comes back as sky or liquid, not as solid walls.
    void NameTextures() {
        size_t count = bsp_.textures.size();
        textureNames_.resize(count);
        textureContents_.resize(count);
        for (size_t i = 0; i < count; i++) {
            const Q1Texture& t = bsp_.textures[i];
            std::string name = t.name.empty() ? Q1MissingTextureName(i) : t.name;
            for (char& c : name) {
                if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == 127)
                    c = '_';
            }
            textureNames_[i] = name;
            textureContents_[i] = Q1ContentsOfTextureName(name, bsp_.version);
        }
        std::vector<std::map<int32_t, size_t>> bounded(count);
        for (const Q1Model& m : bsp_.models) {
            for (int32_t f = m.firstFace; f < m.firstFace + m.faceCount; f++) {
                const Q1Face& face = bsp_.faces[size_t(f)];
                int32_t texture = bsp_.texInfos[size_t(face.texInfo)].texture;
                if (!bsp_.textures[size_t(texture)].missing)
                    continue;
                Winding w = FaceWinding(face);
                Plane plane = FacePlane(face);
                for (double offset : {BehindProbe, -BehindProbe}) {
                    int32_t contents = LeafContentsAt(m.headNode[0], WindingCentre(w) + plane.normal * offset);
                    if (contents != Q1ContentsEmpty && contents != Q1ContentsSolid)
                        bounded[size_t(texture)][contents]++;
                }
            }
        }
        for (size_t i = 0; i < count; i++) {
            int32_t best = Q1ContentsSolid;
            size_t most = 0;
            for (const auto& [contents, n] : bounded[i]) {
                if (n > most) {
                    best = contents;
                    most = n;
                }
            }
            if (best == Q1ContentsSolid)
                continue;
            const char* prefix = best == Q1ContentsSky ? "sky_" : best == Q1ContentsLava ? "*lava_"
                                 : best == Q1ContentsSlime ? "*slime_" : "*";
            textureNames_[i] = prefix + textureNames_[i];
            textureContents_[i] = best;
        }
    }

    // The contents of the leaf of the tree from head where the point lies (on a plane counts
    // as in front), as an editor knows them.
    int32_t LeafContentsAt(int32_t head, const Vec3& p) const {
        int32_t n = head;
        while (n >= 0) {
            const Q1Node& node = bsp_.nodes[size_t(n)];
            const Q1Plane& plane = bsp_.planes[size_t(node.plane)];
            double d = plane.normal[0] * p.x + plane.normal[1] * p.y + plane.normal[2] * p.z - plane.dist;
            n = node.children[d >= 0 ? 0 : 1];
        }
        return Contents(bsp_.leafs[size_t(-int64_t(n) - 1)].contents);
    }

    // Texture infos that name the same texture with the same axes count as one.
    void CanonicalTexInfos() {
        std::map<std::vector<float>, int32_t> seen;
        canonical_.resize(bsp_.texInfos.size());
        for (size_t i = 0; i < bsp_.texInfos.size(); i++) {
            const Q1TexInfo& t = bsp_.texInfos[i];
            std::vector<float> key(t.vecs[0], t.vecs[0] + 4);
            key.insert(key.end(), t.vecs[1], t.vecs[1] + 4);
            key.push_back(float(t.texture));
            auto it = seen.emplace(key, int32_t(i)).first;
            canonical_[i] = it->second;
        }
        // The solid texture most faces show, for a solid brush that has no drawn side at all.
        std::vector<size_t> uses(bsp_.textures.size(), 0);
        for (const Q1Face& f : bsp_.faces)
            uses[size_t(bsp_.texInfos[size_t(f.texInfo)].texture)]++;
        for (size_t i = 0; i < uses.size(); i++) {
            if (textureContents_[i] != Q1ContentsSolid)
                continue;
            if (mostUsedTexture_ < 0 || uses[i] > uses[size_t(mostUsedTexture_)])
                mostUsedTexture_ = int32_t(i);
        }
    }

    // Leaf regions times path length squared bounds the clipping work; a file whose trees
    // would take far longer than any real map is refused rather than converted for hours.
    void CheckWork() {
        double work = 0;
        for (const Q1Model& m : bsp_.models) {
            std::vector<std::pair<int32_t, int32_t>> stack{{m.headNode[0], 0}};
            while (!stack.empty()) {
                auto [n, depth] = stack.back();
                stack.pop_back();
                for (int32_t child : bsp_.nodes[size_t(n)].children) {
                    if (child >= 0) {
                        stack.emplace_back(child, depth + 1);
                    } else {
                        double planes = depth + 7.0;
                        work += planes * planes * planes;
                    }
                }
            }
        }
        if (work > MaxRegionWork)
            throw ConvertError("its BSP trees are deeper than this converter can rebuild in reasonable time");
    }

    // Adds to the work done; a file that needs far more than any real map is refused rather
    // than converted for minutes: the tree's depth alone does not bound what faces on one plane
    // cost, so the count runs while the rebuild does. Each thread counts in a slot of its own
    // (one shared counter was fought over by every thread at every step); the slots are summed
    // against the limit whenever a slot passes a multiple of WorkCheckStep, and once more when a
    // model is done, so a file over the limit is refused as before, a few thousand steps later.
    void Spend(double units) const {
        uint64_t add = uint64_t(units);
        // On one thread nothing is worked out ahead and one slot serves: a thread's own storage
        // costs a call at every step on Windows.
        size_t slot = 0;
        if (!oneThread_) {
            if (uint64_t* tally = SpendTally::OnThisThread()) {
                *tally += add;
                return;
            }
            slot = WorkSlotOfThread();
        }
        uint64_t before = workSlots_[slot].units.fetch_add(add, std::memory_order_relaxed);
        if ((before + add) / WorkCheckStep != before / WorkCheckStep)
            CheckWorkSpent();
    }

    // While one lives, the work its thread spends is counted in it instead (and never refused):
    // work done ahead of the step that needs it is counted when that step takes its result.
    class SpendTally {
    public:
        SpendTally() : outer_(OnThisThread()) { OnThisThread() = &units_; }
        ~SpendTally() { OnThisThread() = outer_; }
        SpendTally(const SpendTally&) = delete;
        SpendTally& operator=(const SpendTally&) = delete;
        uint64_t Units() const { return units_; }
        static uint64_t*& OnThisThread() {
            thread_local uint64_t* tally = nullptr;
            return tally;
        }

    private:
        uint64_t units_ = 0;
        uint64_t* outer_;
    };

    // Throws when the work counted so far is over the limit.
    void CheckWorkSpent() const {
        if (Work() > maxWork_)
            throw ConvertError("rebuilding its brushes takes more work than this converter allows (over " +
                               std::to_string(static_cast<long long>(maxWork_)) + " steps)");
    }

    static size_t WorkSlotOfThread() {
        static std::atomic<size_t> next{0};
        thread_local size_t slot = next.fetch_add(1) % WorkSlots;
        return slot;
    }

    Plane FacePlane(const Q1Face& face) const {
        const Q1Plane& p = bsp_.planes[size_t(face.plane)];
        Plane plane{Vec3(p.normal[0], p.normal[1], p.normal[2]), p.dist};
        if (face.side) {
            plane.normal = plane.normal * -1;
            plane.dist = -plane.dist;
        }
        return plane;
    }

    Winding FaceWinding(const Q1Face& face) const {
        Winding w;
        w.reserve(size_t(std::max<int32_t>(face.edgeCount, 0)));
        for (int32_t i = 0; i < face.edgeCount; i++) {
            int32_t e = bsp_.surfEdges[size_t(face.firstEdge + i)];
            const Q1Edge& edge = bsp_.edges[size_t(e < 0 ? -int64_t(e) : e)];
            const Q1Vertex& v = bsp_.vertices[size_t(e < 0 ? edge.vertex[1] : edge.vertex[0])];
            w.emplace_back(v.xyz[0], v.xyz[1], v.xyz[2]);
        }
        return w;
    }

    // The contents of the model's leaves.
    void ModelContents(int32_t head) {
        modelContents_.clear();
        std::vector<int32_t> stack{head};
        while (!stack.empty()) {
            int32_t n = stack.back();
            stack.pop_back();
            for (int32_t child : bsp_.nodes[size_t(n)].children) {
                if (child >= 0)
                    stack.push_back(child);
                else
                    modelContents_.insert(Contents(bsp_.leafs[size_t(-int64_t(child) - 1)].contents));
            }
        }
    }

    // The model's faces by the plane they face along, each plane's in a tree of their boxes, and
    // all of them in one more.
    void IndexFaces(const Q1Model& model) {
        faceBase_ = model.firstFace;
        faceWindings_.assign(size_t(model.faceCount), Winding());
        faceBoxes_.assign(size_t(model.faceCount), Box());
        faceKeys_.assign(size_t(model.faceCount), 0);
        faceMins_ = Vec3(1e30, 1e30, 1e30);
        faceMaxs_ = Vec3(-1e30, -1e30, -1e30);
        // The corners and boxes on several threads; the planes numbered in face order.
        ParallelFor(size_t(model.faceCount), [&](size_t at) {
            Winding w = FaceWinding(bsp_.faces[size_t(faceBase_) + at]);
            for (const Vec3& p : w)
                faceBoxes_[at].Add(p);
            faceWindings_[at] = std::move(w);
        }, 64);
        std::unordered_map<int64_t, std::vector<std::pair<Box, int32_t>>> byPlane;
        std::vector<std::pair<Box, int32_t>> all;
        for (int32_t f = model.firstFace; f < model.firstFace + model.faceCount; f++) {
            const Q1Face& face = bsp_.faces[size_t(f)];
            size_t at = size_t(f - faceBase_);
            bool flip = false;
            int32_t id = planes_.Find(FacePlane(face), flip);
            const Box& box = faceBoxes_[at];
            for (int k = 0; k < 3; k++) {
                faceMins_[k] = std::min(faceMins_[k], box.mins[k]);
                faceMaxs_[k] = std::max(faceMaxs_[k], box.maxs[k]);
            }
            faceKeys_[at] = Key(id, flip);
            byPlane[faceKeys_[at]].emplace_back(box, f);
            if (faceWindings_[at].size() >= 3)
                all.emplace_back(box, f);
        }
        facesByPlane_.clear();
        twinIndex_.clear();
        // The trees of boxes are built side by side, the one of all faces among them.
        std::vector<std::pair<FaceBoxTree*, std::vector<std::pair<Box, int32_t>>*>> trees{{&allFaces_, &all}};
        for (auto& [key, items] : byPlane) {
            Plane plane = FacePlane(bsp_.faces[size_t(items[0].second)]);
            twinIndex_[TwinKey(plane.normal, static_cast<long long>(std::floor(plane.dist / TwinCell)))].emplace_back(key,
                                                                                                                    plane);
            trees.emplace_back(&facesByPlane_[key], &items);
        }
        ParallelFor(trees.size(), [&](size_t t) { trees[t].first->Build(std::move(*trees[t].second)); }, 1);
    }

    const Winding& FaceWindingOf(int32_t f) const { return faceWindings_[size_t(f - faceBase_)]; }

    // The faces on a plane (one way) whose boxes touch the box widened by margin.
    void FacesOnPlane(int64_t key, const Box& box, double margin, std::vector<int32_t>& out) const {
        out.clear();
        auto it = facesByPlane_.find(key);
        if (it != facesByPlane_.end())
            Spend(double(it->second.Query(box, margin, out)));
    }

    static Box BoxOf(const Brush& b) {
        Box box;
        box.mins = b.mins;
        box.maxs = b.maxs;
        return box;
    }

    static int64_t Key(int32_t id, bool flip) { return int64_t(id) * 2 + (flip ? 1 : 0); }

    // The model's stored bounds lie a unit inside its brushes; with the drawn faces' bounds
    // they give the box every region is clipped to, widened by the void's thickness: liquid and
    // sky faces at the edge of the map are drawn facing the void too, which then has its slab.
    void MakeBox(const Q1Model& model) {
        box_.clear();
        bounds_.clear();
        for (int k = 0; k < 3; k++) {
            double lo = std::min(double(model.mins[k]) - 1, faceMins_[k]);
            double hi = std::max(double(model.maxs[k]) + 1, faceMaxs_[k]);
            Vec3 n;
            n[k] = 1;
            bounds_.push_back(MakeSide(Plane{n, hi}));
            bounds_.push_back(MakeSide(Plane{n * -1, -lo}));
            box_.push_back(MakeSide(Plane{n, hi + Q1VoidThickness}));
            box_.push_back(MakeSide(Plane{n * -1, -(lo - Q1VoidThickness)}));
        }
        boxIds_.clear();
        for (const Side& s : box_)
            boxIds_.push_back(s.id);
    }

    Side MakeSide(const Plane& plane) {
        Side s;
        s.plane = plane;
        s.id = planes_.Find(plane, s.flip);
        return s;
    }

    Plane NodePlane(const Q1Node& node, bool back) const {
        const Q1Plane& p = bsp_.planes[size_t(node.plane)];
        Plane plane{Vec3(p.normal[0], p.normal[1], p.normal[2]), p.dist};
        // The front child lies where Dot(normal, p) >= dist: its outward plane is the reverse.
        if (!back) {
            plane.normal = plane.normal * -1;
            plane.dist = -plane.dist;
        }
        return plane;
    }

    void WalkTree(int32_t head, std::vector<Brush>& out) {
        // Each child of a node is a step down the tree: the half-space it lies in and the step
        // above it. A leaf's path is its steps from the top, put together where its region is
        // built (on several threads) rather than copied out during the walk.
        struct Step {
            Side side;
            int64_t parent;     // the step above, -1 at the top
        };
        struct Pending {
            int32_t child;
            int64_t step;
            int64_t slot;   // node * 2 + child: where in the tree the child hangs
        };
        struct Leaf {
            int64_t step;
            int32_t contents;
            int64_t slot;
        };
        std::vector<Step> steps;
        std::vector<Leaf> leaves;
        std::vector<Pending> stack;
        auto pushChildren = [&](int32_t n, int64_t parent) {
            const Q1Node& node = bsp_.nodes[size_t(n)];
            for (int c = 1; c >= 0; c--) {
                steps.push_back(Step{MakeSide(NodePlane(node, c == 1)), parent});
                stack.push_back(Pending{node.children[c], int64_t(steps.size()) - 1, int64_t(n) * 2 + c});
            }
        };
        pushChildren(head, -1);
        while (!stack.empty()) {
            Pending step = stack.back();
            stack.pop_back();
            if (step.child >= 0) {
                pushChildren(step.child, step.step);
                continue;
            }
            int32_t contents = Contents(bsp_.leafs[size_t(-int64_t(step.child) - 1)].contents);
            if (contents == Q1ContentsEmpty)
                continue;
            leaves.push_back(Leaf{step.step, contents, step.slot});
        }
        // The regions are built on several threads, kept in the walk's order.
        std::vector<Brush> built(leaves.size());
        std::vector<char> ok(leaves.size(), 0);
        ParallelFor(leaves.size(), [&](size_t i) {
            std::vector<Side> sides;
            for (int64_t at = leaves[i].step; at >= 0; at = steps[size_t(at)].parent)
                sides.push_back(steps[size_t(at)].side);
            std::reverse(sides.begin(), sides.end());
            sides.insert(sides.end(), box_.begin(), box_.end());
            built[i].contents = leaves[i].contents;
            ok[i] = Build(sides, built[i]) ? 1 : 0;
        }, 8);
        slotRegion_.clear();
        size_t kept = 0;
        for (char k : ok)
            kept += size_t(k);
        out.reserve(out.size() + kept);
        for (size_t i = 0; i < built.size(); i++) {
            if (!ok[i])
                continue;
            built[i].region = int32_t(out.size());
            slotRegion_[leaves[i].slot] = built[i].region;
            out.push_back(std::move(built[i]));
        }
        regionWhole_.assign(out.size(), 1);
    }

    // Half-Life's currents and see-through water are water to an editor; what never reaches the
    // drawing tree (origin, clip) is left out.
    static int32_t Contents(int32_t contents) {
        if (contents <= Q1ContentsCurrentDown + 5 && contents >= Q1ContentsTranslucent)
            return Q1ContentsWater;
        if (contents == Q1ContentsOrigin || contents == Q1ContentsClip)
            return Q1ContentsEmpty;
        return contents;
    }

    // The brush the sides enclose: faces computed, sides bounding none dropped. False when
    // nothing of any size is left.
    bool Build(std::vector<Side>& sides, Brush& b, bool mustClose = false) const {
        // Brushes are built by the hundred thousand: the planes and the face being clipped live
        // in buffers kept per thread, and each kept face gets a buffer of its own exact size.
        struct Scratch {
            std::vector<Side> unique;
            std::vector<Plane> planes;
            std::vector<bool> use;
            std::vector<Winding> faces;
            std::vector<size_t> kept;
            Winding clip;
        };
        Scratch& scratch = ThreadOwn<Scratch>();
        // One side per plane and direction; a repeated one keeps its texture. The face comes
        // later, so it is not copied.
        std::vector<Side>& unique = scratch.unique;
        unique.clear();
        for (const Side& s : sides) {
            bool seen = false;
            for (Side& u : unique) {
                if (u.id == s.id && u.flip == s.flip) {
                    if (u.texInfo < 0)
                        u.texInfo = s.texInfo;
                    seen = true;
                    break;
                }
            }
            if (!seen) {
                unique.emplace_back();
                Side& u = unique.back();
                u.plane = s.plane;
                u.id = s.id;
                u.flip = s.flip;
                u.texInfo = s.texInfo;
            }
        }
        std::vector<Plane>& planes = scratch.planes;
        planes.clear();
        for (const Side& s : unique)
            planes.push_back(s.plane);
        Spend(double(planes.size()) * double(planes.size()));
        scratch.use.assign(planes.size(), true);
        // The faces first, so that the brush holds exactly the sides it keeps: a leaf's path
        // has many more planes than its region has sides.
        if (scratch.faces.size() < unique.size())
            scratch.faces.resize(unique.size());
        std::vector<size_t>& kept = scratch.kept;
        kept.clear();
        bool dropped = false;
        for (size_t i = 0; i < unique.size(); i++) {
            Winding& face = scratch.faces[i];
            BrushFaceInto(planes, scratch.use, i, 0, face, scratch.clip);
            if (WindingWidth(face) < MinFaceWidth)
                dropped = dropped || !face.empty();
            else
                kept.push_back(i);
        }
        b.sides.clear();
        b.sides.reserve(kept.size());
        double volume = 0;
        for (size_t i : kept) {
            b.sides.push_back(std::move(unique[i]));
            Winding& w = b.sides.back().face;
            w.assign(scratch.faces[i].begin(), scratch.faces[i].end());
            for (size_t j = 2; j < w.size(); j++)
                volume += Dot(w[0], Cross(w[j - 1], w[j])) / 6;
        }
        // The windings all turn one way around the outward normal: the sum is plus or minus the volume.
        if (b.sides.size() < 4 || std::fabs(volume) < MinVolume) {
            b.sides.clear();
            return false;
        }
        // A side whose face came out thinner than a sliver may still have held the brush shut
        // where others meet at a point; the sides kept must give the same brush on their own.
        if (mustClose && dropped && !Closed(b, std::fabs(volume))) {
            b.sides.clear();
            return false;
        }
        b.mins = Vec3(1e30, 1e30, 1e30);
        b.maxs = Vec3(-1e30, -1e30, -1e30);
        for (const Side& s : b.sides) {
            for (const Vec3& p : s.face) {
                for (int k = 0; k < 3; k++) {
                    b.mins[k] = std::min(b.mins[k], p[k]);
                    b.maxs[k] = std::max(b.maxs[k], p[k]);
                }
            }
        }
        return true;
    }

    // The brush a shell of faces closes: one side per face plane (looking out along the
    // faces), textured by the largest face there. False when the planes do not close a volume
    // within the faces' bounds, when a corner lies in front of some plane (a concave shell), or
    // when a face does not lie on a side.
    bool ShellBrush(const std::vector<int32_t>& members, Brush& b) {
        std::map<int64_t, std::pair<int32_t, double>> largest;
        std::vector<Side> sides;
        Box bounds;
        for (int32_t f : members) {
            const Q1Face& face = bsp_.faces[size_t(f)];
            Winding w = FaceWinding(face);
            for (const Vec3& p : w)
                bounds.Add(p);
            Side side = MakeSide(FacePlane(face));
            double area = WindingArea(w);
            auto it = largest.find(Key(side.id, side.flip));
            if (it == largest.end()) {
                largest.emplace(Key(side.id, side.flip), std::make_pair(canonical_[size_t(face.texInfo)], area));
                sides.push_back(side);
            } else if (area > it->second.second) {
                it->second = std::make_pair(canonical_[size_t(face.texInfo)], area);
            }
        }
        for (Side& side : sides)
            side.texInfo = largest[Key(side.id, side.flip)].first;
        if (sides.size() < 4 || !Build(sides, b) || b.sides.size() != sides.size())
            return false;
        for (int k = 0; k < 3; k++) {
            if (b.mins[k] < bounds.mins[k] - OnPlane || b.maxs[k] > bounds.maxs[k] + OnPlane)
                return false;
        }
        for (int32_t f : members) {
            for (const Vec3& p : FaceWinding(bsp_.faces[size_t(f)])) {
                for (const Side& side : b.sides) {
                    if (side.plane.Distance(p) > OnPlane)
                        return false;
                }
            }
        }
        b.contents = Q1ContentsSolid;
        return true;
    }

    // The convex brushes a closed shell of faces bounds when it is no one convex brush: the
    // shell's box cut by every face plane into cells; the cells inside the shell (a ray from
    // the centre crosses its faces an odd number of times) kept and merged back where their
    // union is convex, each side on faces looking out of it under the largest one's texture.
    // False when the shell closes nothing: a kept cell's side lies neither under faces looking
    // out of it nor against another kept cell, or a face lies on no kept cell's side.
    bool ShellPieces(const std::vector<int32_t>& members, std::vector<Brush>& pieces) {
        pieces.clear();
        std::vector<Side> planes;
        std::vector<Winding> faces;
        std::vector<int64_t> faceKeys;
        std::vector<Vec3> faceNormals;
        std::vector<int32_t> faceTex;
        Box bounds;
        for (int32_t f : members) {
            const Q1Face& face = bsp_.faces[size_t(f)];
            Winding w = FaceWinding(face);
            for (const Vec3& p : w)
                bounds.Add(p);
            Side side = MakeSide(FacePlane(face));
            bool seen = false;
            for (const Side& u : planes)
                seen = seen || u.id == side.id;
            if (!seen)
                planes.push_back(side);
            faceKeys.push_back(Key(side.id, side.flip));
            faceNormals.push_back(side.plane.normal);
            faceTex.push_back(canonical_[size_t(face.texInfo)]);
            faces.push_back(std::move(w));
        }
        if (planes.size() < 4 || planes.size() > MaxShellPlanes)
            return false;
        // Cut the box by each plane in turn; a cell no later plane cuts is final.
        std::vector<Brush> cells;
        std::vector<std::pair<std::vector<Side>, size_t>> stack;
        std::vector<Side> box;
        for (int k = 0; k < 3; k++) {
            Vec3 n;
            n[k] = 1;
            box.push_back(MakeSide(Plane{n, bounds.maxs[k]}));
            box.push_back(MakeSide(Plane{n * -1, -bounds.mins[k]}));
        }
        stack.emplace_back(box, 0);
        while (!stack.empty()) {
            std::vector<Side> sides = std::move(stack.back().first);
            size_t next = stack.back().second;
            stack.pop_back();
            Brush cell;
            if (!Build(sides, cell))
                continue;
            if (cells.size() > MaxShellCells)
                return false;
            for (; next < planes.size(); next++) {
                double lo = 1e30, hi = -1e30;
                for (const Side& s : cell.sides) {
                    for (const Vec3& p : s.face) {
                        double d = planes[next].plane.Distance(p);
                        lo = std::min(lo, d);
                        hi = std::max(hi, d);
                    }
                }
                if (lo < -OnPlane && hi > OnPlane)
                    break;
            }
            if (next == planes.size()) {
                cells.push_back(std::move(cell));
                continue;
            }
            std::vector<Side> behind = Bare(cell.sides), before = Bare(cell.sides);
            behind.push_back(MakeSide(planes[next].plane));
            before.push_back(MakeSide(Plane{planes[next].plane.normal * -1, -planes[next].plane.dist}));
            stack.emplace_back(std::move(behind), next + 1);
            stack.emplace_back(std::move(before), next + 1);
        }
        // Inside: a ray from the cell's centre along a direction no face is likely to hold
        // crosses the shell's faces an odd number of times.
        const Vec3 ray = Vec3(0.5773, 0.6131, 0.5393) * (1 / Length(Vec3(0.5773, 0.6131, 0.5393)));
        std::vector<Brush> kept;
        for (Brush& cell : cells) {
            Spend(double(faces.size()));
            Vec3 centre;
            size_t count = 0;
            for (const Side& s : cell.sides) {
                for (const Vec3& p : s.face) {
                    centre = centre + p;
                    count++;
                }
            }
            centre = centre * (1.0 / double(count));
            size_t crossed = 0;
            for (size_t f = 0; f < faces.size(); f++) {
                const Winding& w = faces[f];
                const Vec3& normal = faceNormals[f];
                double along = Dot(normal, ray);
                if (std::fabs(along) < 1e-9)
                    continue;
                double t = Dot(normal, w[0] - centre) / along;
                if (t <= 0)
                    continue;
                Vec3 hit = centre + ray * t;
                bool left = true, right = true;
                for (size_t k = 0; k < w.size(); k++) {
                    const Vec3& nextPoint = k + 1 == w.size() ? w[0] : w[k + 1];
                    double side = Dot(Cross(nextPoint - w[k], hit - w[k]), normal);
                    left = left && side >= 0;
                    right = right && side <= 0;
                }
                if (left || right)
                    crossed++;
            }
            if (crossed % 2 == 1)
                kept.push_back(std::move(cell));
        }
        if (kept.empty())
            return false;
        // Each kept cell's side is covered by faces looking out of it and by kept cells beyond
        // it; each face by kept cells' sides. A side takes the texture of the face covering
        // most of it.
        // The area of a polygon on plane id that lies within brush b (clipped in buffers kept
        // for the whole check).
        Winding w, scratch;
        auto overlap = [&w, &scratch](const Winding& a, const Brush& b, int32_t id) {
            w.assign(a.begin(), a.end());
            for (const Side& s : b.sides) {
                if (s.id != id && !w.empty())
                    ClipWinding(w, s.plane, 1e-6, scratch);
            }
            return WindingArea(w);
        };
        std::vector<double> faceCovered(faces.size(), 0);
        for (size_t i = 0; i < kept.size(); i++) {
            for (Side& side : kept[i].sides) {
                Spend(double(faces.size() + kept.size()));
                double area = WindingArea(side.face);
                double covered = 0, best = 0;
                for (size_t f = 0; f < faces.size(); f++) {
                    if (faceKeys[f] != Key(side.id, side.flip))
                        continue;
                    double a = overlap(faces[f], kept[i], side.id);
                    covered += a;
                    faceCovered[f] += a;
                    if (a > best) {
                        best = a;
                        side.texInfo = faceTex[f];
                    }
                }
                for (size_t j = 0; j < kept.size(); j++) {
                    if (j == i)
                        continue;
                    for (const Side& other : kept[j].sides) {
                        if (other.id == side.id && other.flip != side.flip)
                            covered += overlap(other.face, kept[i], side.id);
                    }
                }
                if (covered < area - std::max(MinOverlapArea, 1e-4 * area))
                    return false;
            }
        }
        for (size_t f = 0; f < faces.size(); f++) {
            double area = WindingArea(faces[f]);
            if (faceCovered[f] < area - std::max(MinOverlapArea, 1e-4 * area))
                return false;
        }
        for (Brush& cell : kept)
            cell.contents = Q1ContentsSolid;
        Merge(kept);
        pieces = std::move(kept);
        return true;
    }

    static bool Closed(const Brush& b, double volume) {
        std::vector<Plane> planes;
        for (const Side& s : b.sides)
            planes.push_back(s.plane);
        std::vector<bool> use(planes.size(), true);
        std::vector<Winding> faces = BrushFaces(planes, use);
        double again = 0;
        for (const Winding& w : faces) {
            for (size_t j = 2; j < w.size(); j++)
                again += Dot(w[0], Cross(w[j - 1], w[j])) / 6;
        }
        return std::fabs(std::fabs(again) - volume) <= std::max(MinVolume, 1e-6 * volume);
    }

    // Solid leaf regions that reach the map's outside: those touching the box around the model,
    // and any joined to one through a part of a shared plane that no drawn face covers. The
    // others are solid sealed off by drawn faces (world terrain inside detail terrain, its face
    // drawn with solid on both sides): cutting them back would leave a sealed hollow, empty in
    // the output where the tree is solid, so they are kept whole.
    void FindReachedSolid(std::vector<Brush>& regions) {
        reached_.assign(regions.size(), false);
        std::unordered_map<int64_t, std::vector<size_t>> bySide;
        std::vector<size_t> queue;
        for (size_t i = 0; i < regions.size(); i++) {
            if (regions[i].contents != Q1ContentsSolid)
                continue;
            for (const Side& side : regions[i].sides)
                bySide[Key(side.id, side.flip)].push_back(i);
            if (TouchesBox(regions[i])) {
                reached_[i] = true;
                queue.push_back(i);
            }
        }
        // Whether each side meets each neighbour across it whose box touches it, worked out
        // beforehand on several threads with the work each answer cost, in the order the walk
        // below asks for them; the walk, on one thread, counts their work as it takes them.
        // Once the answers worked out ahead have cost more than the whole limit, the rest are
        // left to the walk, which works them out when it asks (and refuses as before); so are
        // all of them where the converter runs on one thread (most are never asked for).
        struct Answer {
            size_t side, neighbour;
            uint64_t work;
            bool known, joined;
        };
        std::atomic<uint64_t> ahead{0};
        bool workAhead = !oneThread_;
        std::vector<std::vector<Answer>> answers(regions.size());
        std::vector<uint64_t> candidates(regions.size(), 0), touching(regions.size(), 0);
        ParallelFor(regions.size(), [&](size_t i) {
            const Brush& a = regions[i];
            if (a.contents != Q1ContentsSolid)
                return;
            uint64_t spent = 0;
            for (size_t si = 0; si < a.sides.size(); si++) {
                auto found = bySide.find(Key(a.sides[si].id, !a.sides[si].flip));
                if (found == bySide.end())
                    continue;
                candidates[i] += found->second.size();
                for (size_t j : found->second) {
                    if (!BoxesTouch(a, regions[j]))
                        continue;
                    touching[i]++;
                    if (!workAhead || double(ahead.load(std::memory_order_relaxed) + spent) > maxWork_) {
                        answers[i].push_back(Answer{si, j, 0, false, false});
                        continue;
                    }
                    SpendTally tally;
                    bool joined = Joined(a, si, regions[j]);
                    answers[i].push_back(Answer{si, j, tally.Units(), true, joined});
                    spent += tally.Units();
                }
            }
            ahead.fetch_add(spent, std::memory_order_relaxed);
        }, 4);
        while (!queue.empty()) {
            size_t i = queue.back();
            queue.pop_back();
            Spend(double(touching[i] + candidates[i] / BoxTestsPerStep));
            for (const Answer& answer : answers[i]) {
                if (reached_[answer.neighbour])
                    continue;
                bool joined = answer.joined;
                if (answer.known)
                    Spend(double(answer.work));
                else
                    joined = Joined(regions[i], answer.side, regions[answer.neighbour]);
                if (!joined)
                    continue;
                reached_[answer.neighbour] = true;
                queue.push_back(answer.neighbour);
            }
        }
    }

    // Whether side si of a meets region b (on its other side of that plane) over a part that
    // the drawn faces there, looking either way, leave partly open.
    bool Joined(const Brush& a, size_t si, const Brush& b) const {
        const Side& side = a.sides[si];
        Winding portal = side.face, w, scratch;
        for (const Side& s : b.sides) {
            if (s.id != side.id)
                ClipWinding(portal, s.plane, 1e-6, scratch);
        }
        Spend(double(b.sides.size()));
        double area = WindingArea(portal);
        if (area < MinOverlapArea)
            return false;
        Box box;
        for (const Vec3& p : portal)
            box.Add(p);
        double covered = 0;
        std::vector<int32_t> near;
        for (bool flip : {false, true}) {
            FacesOnPlane(Key(side.id, flip), box, OnPlane, near);
            double sum = 0;
            for (int32_t f : near) {
                const Winding& face = FaceWindingOf(f);
                w.assign(face.begin(), face.end());
                for (const Brush* brush : {&a, &b}) {
                    for (const Side& s : brush->sides) {
                        if (s.id != side.id && !w.empty())
                            ClipWinding(w, s.plane, 1e-6, scratch);
                    }
                }
                Spend(double(a.sides.size() + b.sides.size()));
                sum += WindingArea(w);
            }
            covered = std::max(covered, sum);
        }
        return covered < area - std::max(MinOverlapArea, 1e-4 * area);
    }

    // The parts of the drawn faces facing along this side that lie on it, with their texture infos.
    struct Overlap {
        int32_t texInfo;
        Winding part;
        double area;
    };

    // With reverse, the faces on the side's plane looking the other way (into the brush).
    // With key >= 0, the faces on that plane instead (one nearly the side's own).
    std::vector<Overlap> Overlaps(const Brush& b, size_t sideIndex, bool reverse = false, int64_t key = -1) const {
        std::vector<Overlap> result;
        const Side& side = b.sides[sideIndex];
        std::vector<int32_t> near;
        FacesOnPlane(key >= 0 ? key : Key(side.id, reverse ? !side.flip : side.flip), BoxOf(b),
                     key >= 0 ? TwinDistance : OnPlane, near);
        // Each face is clipped in buffers kept for the call; only a kept part gets its own.
        Winding w, scratch;
        for (int32_t f : near) {
            const Winding& face = FaceWindingOf(f);
            w.assign(face.begin(), face.end());
            for (size_t j = 0; j < b.sides.size() && !w.empty(); j++) {
                if (j != sideIndex)
                    ClipWinding(w, b.sides[j].plane, 1e-6, scratch);
            }
            Spend(double(b.sides.size()));
            double area = WindingArea(w);
            if (area < MinOverlapArea)
                continue;
            result.push_back(Overlap{canonical_[size_t(bsp_.faces[size_t(f)].texInfo)], Winding(w.begin(), w.end()), area});
        }
        return result;
    }

    // Gives each side its drawn faces' texture info; a side under faces of two texture infos
    // splits the brush between them along an edge of one that leaves the other whole on the
    // far side.
    void SplitByTexture(Brush& b, std::vector<Brush>& out, int depth) {
        for (size_t i = 0; i < b.sides.size(); i++) {
            std::vector<Overlap> overlaps = Overlaps(b, i);
            b.sides[i].texInfo = -1;
            if (overlaps.empty() && SnapToTwin(b, i)) {
                SplitByTexture(b, out, depth);
                return;
            }
            if (overlaps.empty()) {
                if (b.contents != Q1ContentsSolid)
                    b.sides[i].texInfo = InwardTexture(b, i);
                continue;
            }
            std::map<int32_t, double> areas;
            for (const Overlap& o : overlaps)
                areas[o.texInfo] += o.area;
            int32_t best = overlaps[0].texInfo;
            for (const auto& [t, a] : areas) {
                if (a > areas[best])
                    best = t;
            }
            b.sides[i].texInfo = best;
            if (areas.size() == 1)
                continue;
            Plane cut;
            if (depth >= MaxTextureSplits || !SeparatingPlane(b.sides[i].plane.normal, overlaps, cut)) {
                mixedSides_++;
                continue;
            }
            textureSplits_++;
            for (const Plane& p : {cut, Plane{cut.normal * -1, -cut.dist}}) {
                std::vector<Side> sides = Bare(b.sides);
                sides.push_back(MakeSide(p));
                Brush part;
                part.contents = b.contents;
                part.region = b.region;
                if (Build(sides, part))
                    SplitByTexture(part, out, depth + 1);
            }
            return;
        }
        out.push_back(std::move(b));
    }

    // Near-twin planes: a side no face lies on, whose plane is within TwinDistance and a normal
    // 1e-4 of a plane faces lie on that overlap the brush (two brushes' sides a hundredth apart,
    // the tree split on the other), is moved onto the faces' plane, so that the face is drawn on
    // it rather than hidden a hundredth in front of an untextured side. True when it moved.
    bool SnapToTwin(Brush& b, size_t sideIndex) {
        const Side& side = b.sides[sideIndex];
        for (const auto& [key, plane] : TwinPlanes(side)) {
            if (Overlaps(b, sideIndex, false, key).empty())
                continue;
            std::vector<Side> sides = Bare(b.sides);
            sides[sideIndex] = MakeSide(plane);
            Brush snapped;
            snapped.contents = b.contents;
            snapped.region = b.region;
            if (!Build(sides, snapped))
                continue;
            bool kept = false;
            for (const Side& s : snapped.sides)
                kept = kept || Key(s.id, s.flip) == key;
            if (!kept)
                continue;
            b = std::move(snapped);
            twinSnaps_++;
            return true;
        }
        return false;
    }

    // The planes faces lie on (looking out along them) nearly the side's own but not it.
    std::vector<std::pair<int64_t, Plane>> TwinPlanes(const Side& side) const {
        std::vector<std::pair<int64_t, Plane>> result;
        int64_t own = Key(side.id, side.flip);
        long long cell = static_cast<long long>(std::floor(side.plane.dist / TwinCell));
        for (long long c = cell - 1; c <= cell + 1; c++) {
            auto it = twinIndex_.find(TwinKey(side.plane.normal, c));
            if (it == twinIndex_.end())
                continue;
            for (const auto& [key, plane] : it->second) {
                if (key == own || std::fabs(plane.dist - side.plane.dist) > TwinDistance)
                    continue;
                Vec3 d = plane.normal - side.plane.normal;
                if (std::fabs(d.x) < 1e-4 && std::fabs(d.y) < 1e-4 && std::fabs(d.z) < 1e-4)
                    result.emplace_back(key, plane);
            }
        }
        return result;
    }

    static int64_t TwinKey(const Vec3& normal, long long distCell) {
        uint64_t h = 1469598103934665603ull;
        for (int64_t v : {RoundOf(normal.x * 1e3), RoundOf(normal.y * 1e3), RoundOf(normal.z * 1e3), int64_t(distCell)}) {
            h ^= uint64_t(v);
            h *= 1099511628211ull;
        }
        return int64_t(h >> 1);
    }

    // A sky or liquid side with no face looking out of it (a sky's side against the void) takes
    // the texture and axes of the largest face of its own contents drawn on it looking in, so
    // that it keeps the projection the map was compiled with; -1 when there is none.
    int32_t InwardTexture(const Brush& b, size_t sideIndex) const {
        int32_t best = -1;
        double bestArea = 0;
        for (const Overlap& o : Overlaps(b, sideIndex, true)) {
            if (!ForeignTexture(b, o.texInfo) && o.area > bestArea) {
                best = o.texInfo;
                bestArea = o.area;
            }
        }
        return best;
    }

    // A plane through an edge of one face part, square to the side, with some part of another
    // texture info wholly in front of it (two convex faces that do not overlap always have one:
    // an edge line of one of them). A cut that leaves every other part whole is preferred.
    static bool SeparatingPlane(const Vec3& normal, const std::vector<Overlap>& overlaps, Plane& cut) {
        bool found = false;
        for (const Overlap& a : overlaps) {
            Vec3 centre = WindingCentre(a.part);
            for (size_t e = 0; e < a.part.size(); e++) {
                Vec3 dir = a.part[(e + 1) % a.part.size()] - a.part[e];
                Vec3 n = Cross(dir, normal);
                double length = Length(n);
                if (length < 1e-6)
                    continue;
                n = n * (1 / length);
                Plane p{n, Dot(n, a.part[e])};
                if (p.Distance(centre) > 0) {
                    p.normal = p.normal * -1;
                    p.dist = -p.dist;
                }
                bool separatesAll = true;
                bool separatesAny = false;
                for (const Overlap& b : overlaps) {
                    if (b.texInfo == a.texInfo)
                        continue;
                    bool front = true, behind = true;
                    for (const Vec3& q : b.part) {
                        front = front && p.Distance(q) >= -OnPlane;
                        behind = behind && p.Distance(q) <= OnPlane;
                    }
                    separatesAny = separatesAny || front;
                    separatesAll = separatesAll && (front || behind);
                }
                if (!separatesAny)
                    continue;
                if (separatesAll) {
                    cut = p;
                    return true;
                }
                if (!found) {
                    cut = p;
                    found = true;
                }
            }
        }
        return found;
    }

    bool TouchesBox(const Brush& b) const {
        for (const Side& s : b.sides) {
            if (std::find(boxIds_.begin(), boxIds_.end(), s.id) != boxIds_.end())
                return true;
        }
        return false;
    }

    // The world's solid, void included (the compiler fills the outside), keeps what a mapper
    // draws: a region lying wholly within Q1VoidDepth of the drawn faces on its sides is kept
    // whole (within the brushes' bounds); any other keeps, behind each side with drawn faces,
    // the part of itself within Q1VoidThickness behind them: the region cut by the slab behind
    // the side and by the outline of the faces there widened by Q1VoidThickness. The pieces may
    // overlap; each lies within its region, so no solid goes where the tree has none, and the
    // solid right behind every drawn face stays. A region with no drawn side is dropped.
    // Returns whether the piece is written whole.
    bool TrimSolid(Brush& b, std::vector<Brush>& out) {
        if (b.contents != Q1ContentsSolid) {
            out.push_back(std::move(b));
            return true;
        }
        std::vector<std::vector<Overlap>> drawn(b.sides.size());
        bool anyDrawn = false;
        for (size_t i = 0; i < b.sides.size(); i++) {
            if (b.sides[i].texInfo >= 0)
                drawn[i] = Overlaps(b, i);
            anyDrawn = anyDrawn || !drawn[i].empty();
        }
        std::vector<int32_t> behind = FacesBehind(b, drawn);
        bool sealed = b.region >= 0 && !reached_[size_t(b.region)];
        if (!anyDrawn && behind.empty() && !sealed) {
            droppedRegions_++;
            return false;
        }
        Brush whole;
        whole.contents = b.contents;
        bool built = true;
        if (TouchesBox(b)) {
            std::vector<Side> sides = Bare(b.sides);
            sides.insert(sides.end(), bounds_.begin(), bounds_.end());
            built = Build(sides, whole);
        } else {
            whole = b;
        }
        bool near = built && anyDrawn && NearDrawn(whole, b, drawn);
        if (built && (near || sealed)) {
            sealedRegions_ += near ? 0 : 1;
            std::vector<Brush> parts;
            SplitByTexture(whole, parts, MaxTextureSplits);
            for (Brush& p : parts)
                out.push_back(std::move(p));
            return true;
        }
        voidRegions_++;
        std::vector<Brush> pieces;
        for (size_t i = 0; i < b.sides.size(); i++) {
            if (drawn[i].empty())
                continue;
            const Plane& d = b.sides[i].plane;
            std::vector<Side> sides = Bare(b.sides);
            // Within the slab: Dot(n, p) >= dist - thickness.
            sides.push_back(MakeSide(Plane{d.normal * -1, -(d.dist - Q1VoidThickness)}));
            for (const Plane& edge : OutlinePlanes(d.normal, NearbyFaces(b, i), 0)) {
                // An outline edge along the region's own side adds nothing but a sliver.
                bool repeats = false;
                for (const Side& rs : b.sides)
                    repeats = repeats || (Dot(rs.plane.normal, edge.normal) > 0.9999 && std::fabs(rs.plane.dist - edge.dist) < 0.1);
                if (!repeats)
                    sides.push_back(MakeSide(edge));
            }
            Brush part;
            part.contents = b.contents;
            KeepPiece(sides, pieces);
        }
        // Faces on no side of the region with solid of it right behind them (a face meeting
        // the region at a slant, or one side of two in nearly one plane) get their wall too.
        for (int32_t f : behind) {
            Plane d = FacePlane(bsp_.faces[size_t(f)]);
            const Winding& w = FaceWindingOf(f);
            std::vector<Side> sides = Bare(b.sides);
            sides.push_back(MakeSide(Plane{d.normal * -1, -(d.dist - Q1VoidThickness)}));
            sides.push_back(MakeSide(d));
            for (const Plane& edge : OutlinePlanes(d.normal, {Overlap{-1, w, WindingArea(w)}}, OutlineMargin))
                sides.push_back(MakeSide(edge));
            KeepPiece(sides, pieces);
        }
        // A piece within another adds nothing; two whose union is convex become one.
        for (size_t i = 0; i < pieces.size(); i++) {
            for (size_t j = 0; j < pieces.size() && pieces[i].alive; j++) {
                if (j == i || !pieces[j].alive)
                    continue;
                Brush joined;
                if (InsideExcept(pieces[i], pieces[j], -1)) {
                    pieces[i].alive = false;
                } else if (j > i && JoinOverlapping(b, pieces[i], pieces[j], joined)) {
                    pieces[i] = std::move(joined);
                    pieces[j].alive = false;
                    j = size_t(-1);
                }
            }
        }
        for (Brush& piece : pieces) {
            if (!piece.alive)
                continue;
            std::vector<Brush> parts;
            SplitByTexture(piece, parts, MaxTextureSplits);
            for (Brush& p : parts)
                out.push_back(std::move(p));
        }
        return false;
    }

    static double Volume(const Brush& b) {
        double volume = 0;
        for (const Side& s : b.sides) {
            const Winding& w = s.face;
            for (size_t j = 2; j < w.size(); j++)
                volume += Dot(w[0], Cross(w[j - 1], w[j])) / 6;
        }
        return std::fabs(volume);
    }

    // The union of two overlapping pieces of one region when it is convex: the region cut by
    // the pieces' own planes that both lie behind, exactly when its volume is theirs together.
    bool JoinOverlapping(const Brush& region, const Brush& a, const Brush& b, Brush& joined) {
        if (!BoxesTouch(a, b))
            return false;
        std::vector<Side> both = a.sides;
        both.insert(both.end(), b.sides.begin(), b.sides.end());
        Brush common;
        common.contents = a.contents;
        double overlap = Build(both, common) ? Volume(common) : 0;
        std::vector<Side> sides = Bare(region.sides);
        for (const Brush* piece : {&a, &b}) {
            for (const Side& s : piece->sides) {
                bool all = true;
                for (const Brush* other : {&a, &b}) {
                    for (const Side& os : other->sides) {
                        for (const Vec3& p : os.face)
                            all = all && s.plane.Distance(p) <= OnPlane;
                    }
                }
                if (all)
                    sides.push_back(Bare(s));
            }
        }
        joined.contents = a.contents;
        if (!Build(sides, joined))
            return false;
        double expected = Volume(a) + Volume(b) - overlap;
        return std::fabs(Volume(joined) - expected) <= std::max(MinVolume, 1e-6 * expected);
    }

    void KeepPiece(std::vector<Side>& sides, std::vector<Brush>& pieces) {
        Brush part;
        part.contents = Q1ContentsSolid;
        if (Build(sides, part))
            pieces.push_back(std::move(part));
    }

    // The model's faces, not on a drawn side of the region, with a point just behind them
    // (at the centre, or a tenth of the way in from a corner) inside the region.
    std::vector<int32_t> FacesBehind(const Brush& b, const std::vector<std::vector<Overlap>>& drawn) {
        std::vector<int32_t> result;
        std::vector<int32_t> near;
        Spend(double(allFaces_.Query(BoxOf(b), 1, near)));
        for (int32_t f : near) {
            const Winding& w = FaceWindingOf(f);
            Plane plane = FacePlane(bsp_.faces[size_t(f)]);
            int64_t key = faceKeys_[size_t(f - faceBase_)];
            bool onSide = false;
            for (size_t i = 0; i < b.sides.size(); i++)
                onSide = onSide || (!drawn[i].empty() && Key(b.sides[i].id, b.sides[i].flip) == key);
            if (onSide)
                continue;
            Spend(double(b.sides.size()) * double(w.size() + 1));
            Vec3 centre = WindingCentre(w);
            std::vector<Vec3> spots{centre};
            for (const Vec3& p : w)
                spots.push_back(p * 0.9 + centre * 0.1);
            bool inside = false;
            for (const Vec3& spot : spots) {
                Vec3 q = spot - plane.normal * BehindProbe;
                bool in = true;
                for (const Side& s : b.sides)
                    in = in && s.plane.Distance(q) < -OnPlane;
                inside = inside || in;
            }
            if (inside)
                result.push_back(f);
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    // The drawn faces on a side's plane clipped to the brush widened by Q1VoidThickness: where
    // two sides lie in nearly one plane, a face on one runs on just in front of the other, and
    // the solid behind it all belongs in that side's wall.
    std::vector<Overlap> NearbyFaces(const Brush& b, size_t sideIndex) const {
        std::vector<Overlap> result;
        const Side& side = b.sides[sideIndex];
        // The side's plane within the brush widened: every part kept lies in it.
        std::vector<Plane> widened;
        for (size_t j = 0; j < b.sides.size(); j++) {
            const Plane& p = b.sides[j].plane;
            widened.push_back(j == sideIndex ? p : Plane{p.normal, p.dist + Q1VoidThickness});
        }
        std::vector<bool> use(widened.size(), true);
        Winding reach = BrushFace(widened, use, sideIndex, 0);
        if (reach.empty())
            return result;
        Box box;
        for (const Vec3& p : reach)
            box.Add(p);
        std::vector<int32_t> near;
        FacesOnPlane(Key(side.id, side.flip), box, OnPlane, near);
        Winding w, scratch;
        for (int32_t f : near) {
            const Winding& face = FaceWindingOf(f);
            w.assign(face.begin(), face.end());
            for (size_t j = 0; j < b.sides.size() && !w.empty(); j++) {
                const Plane& p = b.sides[j].plane;
                if (j != sideIndex)
                    ClipWinding(w, Plane{p.normal, p.dist + Q1VoidThickness}, 1e-6, scratch);
            }
            Spend(double(b.sides.size()));
            double area = WindingArea(w);
            if (area >= MinOverlapArea)
                result.push_back(Overlap{canonical_[size_t(bsp_.faces[size_t(f)].texInfo)], Winding(w.begin(), w.end()), area});
        }
        return result;
    }

    // The planes square to a side around its drawn face parts, each Q1VoidThickness outside
    // them: the rectangle holding the parts, its edges along the longest edge of the largest part
    // (a face's own edge, so that a slanted face's outline is not a needlessly wide one).
    static std::vector<Plane> OutlinePlanes(const Vec3& normal, const std::vector<Overlap>& parts, double margin) {
        std::vector<Plane> planes;
        const Overlap* largest = nullptr;
        for (const Overlap& o : parts) {
            if (!largest || o.area > largest->area)
                largest = &o;
        }
        if (!largest)
            return planes;
        Vec3 u;
        double longest = 0;
        for (size_t k = 0; k < largest->part.size(); k++) {
            Vec3 e = largest->part[(k + 1) % largest->part.size()] - largest->part[k];
            e = e - normal * Dot(e, normal);
            if (Length(e) > longest) {
                longest = Length(e);
                u = e;
            }
        }
        if (longest < 1e-6)
            return planes;
        u = u * (1 / longest);
        Vec3 v = Cross(normal, u);
        for (const Vec3& axis : {u, v}) {
            double lo = 1e30, hi = -1e30;
            for (const Overlap& o : parts) {
                for (const Vec3& p : o.part) {
                    lo = std::min(lo, Dot(p, axis));
                    hi = std::max(hi, Dot(p, axis));
                }
            }
            planes.push_back(Plane{axis, hi + margin});
            planes.push_back(Plane{axis * -1, -(lo - margin)});
        }
        return planes;
    }

    // The distance from p to the polygon w whose plane has this normal: to the plane where p
    // lies over the polygon, else to its nearest edge. Asked millions of times: the edges are
    // walked without a division, the look over the polygon stops once p is known to be beside
    // it, and the square root is taken once, of the least square (the same number).
    static double PolygonDistance(const Vec3& p, const Winding& w, const Vec3& normal) {
        size_t count = w.size();
        bool left = true, right = true;
        for (size_t k = 0; k < count && (left || right); k++) {
            const Vec3& next = k + 1 == count ? w[0] : w[k + 1];
            double side = Dot(Cross(next - w[k], p - w[k]), normal);
            left = left && side >= 0;
            right = right && side <= 0;
        }
        if (left || right)
            return std::fabs(Dot(p - w[0], normal));
        double best = 1e60;
        for (size_t k = 0; k < count; k++) {
            const Vec3& a = w[k];
            Vec3 ab = (k + 1 == count ? w[0] : w[k + 1]) - a;
            double len2 = Dot(ab, ab);
            double t = len2 > 0 ? std::clamp(Dot(p - a, ab) / len2, 0.0, 1.0) : 0;
            Vec3 off = p - (a + ab * t);
            best = std::min(best, Dot(off, off));
        }
        return std::min(1e30, std::sqrt(best));
    }

    // Every corner of the brush and points on a grid through it lie within Q1VoidDepth of a
    // drawn face part on the region's sides.
    static bool NearDrawn(const Brush& whole, const Brush& region, const std::vector<std::vector<Overlap>>& drawn,
                          double reach = Q1VoidDepth) {
        // Each drawn part with its bounds: a part whose box lies beyond reach of a point (with a
        // unit to spare for parts a little off their side's plane and for rounding) is not
        // measured against it, which leaves the answer as it was and spares most of the work.
        struct Part {
            Box box;
            const Winding* part;
            const Vec3* normal;
        };
        std::vector<Part> parts;
        for (size_t i = 0; i < region.sides.size(); i++) {
            for (const Overlap& o : drawn[i]) {
                Part part{Box(), &o.part, &region.sides[i].plane.normal};
                for (const Vec3& q : o.part)
                    part.box.Add(q);
                parts.push_back(part);
            }
        }
        double spare = (reach + 1) * (reach + 1);
        auto near = [&](const Vec3& p) {
            for (const Part& part : parts) {
                double away = 0;
                for (int k = 0; k < 3; k++) {
                    double d = std::max({part.box.mins[k] - p[k], p[k] - part.box.maxs[k], 0.0});
                    away += d * d;
                }
                if (away > spare)
                    continue;
                if (PolygonDistance(p, *part.part, *part.normal) <= reach)
                    return true;
            }
            return false;
        };
        for (const Side& s : whole.sides) {
            for (const Vec3& p : s.face) {
                if (!near(p))
                    return false;
            }
        }
        constexpr int Steps = 6;
        Vec3 step = (whole.maxs - whole.mins) * (1.0 / Steps);
        for (int i = 0; i < Steps; i++) {
            for (int j = 0; j < Steps; j++) {
                for (int k = 0; k < Steps; k++) {
                    Vec3 p = whole.mins + Vec3(step.x * (i + 0.5), step.y * (j + 0.5), step.z * (k + 0.5));
                    bool inside = true;
                    for (const Side& s : whole.sides)
                        inside = inside && s.plane.Distance(p) <= 0;
                    if (inside && !near(p))
                        return false;
                }
            }
        }
        return true;
    }

    // Whether two sides' texture infos may share one brush side: either is undrawn, or they
    // are alike.
    bool SameTexture(int32_t a, int32_t b) const { return a < 0 || b < 0 || AlikeTexInfo(a, b); }

    // Whether two texture infos place one texture the same to AlikeTexels wherever the model's
    // faces lie: a compiler's rounding leaves sides of one mapper's brush with axes or shifts a
    // hair apart, which would otherwise keep the pieces of that brush apart.
    bool AlikeTexInfo(int32_t a, int32_t b) const {
        if (a == b)
            return true;
        if (a < 0 || b < 0)
            return false;
        const Q1TexInfo& u = bsp_.texInfos[size_t(a)];
        const Q1TexInfo& v = bsp_.texInfos[size_t(b)];
        if (u.texture != v.texture || u.flags != v.flags)
            return false;
        for (int k = 0; k < 2; k++) {
            double apart = std::fabs(double(u.vecs[k][3]) - double(v.vecs[k][3]));
            for (int j = 0; j < 3; j++) {
                double reach = std::max(std::fabs(faceMins_[j]), std::fabs(faceMaxs_[j]));
                apart += std::fabs(double(u.vecs[k][j]) - double(v.vecs[k][j])) * reach;
            }
            if (apart > AlikeTexels)
                return false;
        }
        return true;
    }

    static bool BoxesTouch(const Brush& a, const Brush& b) {
        for (int k = 0; k < 3; k++) {
            if (a.mins[k] > b.maxs[k] + OnPlane || b.mins[k] > a.maxs[k] + OnPlane)
                return false;
        }
        return true;
    }

    // The axis a normal lies exactly along, or -1.
    static int ExactAxis(const Vec3& n) {
        for (int k = 0; k < 3; k++) {
            if ((n[k] == 1 || n[k] == -1) && n[(k + 1) % 3] == 0 && n[(k + 2) % 3] == 0)
                return k;
        }
        return -1;
    }

    // Every corner of a lies behind every side of b but the one in plane id.
    static bool InsideExcept(const Brush& a, const Brush& b, int32_t id) {
        for (const Side& s : b.sides) {
            if (s.id == id)
                continue;
            // Along an axis the corner farthest out lies on a's bounds, which Build took from
            // the corners: its distance is computed as the corner's own would be.
            if (int k = ExactAxis(s.plane.normal); k >= 0) {
                double reach = s.plane.normal[k] > 0 ? a.maxs[k] : -a.mins[k];
                if (reach - s.plane.dist > OnPlane)
                    return false;
                continue;
            }
            for (const Side& as : a.sides) {
                for (const Vec3& p : as.face) {
                    if (s.plane.Distance(p) > OnPlane)
                        return false;
                }
            }
        }
        return true;
    }

    // The union of a and b when it is one convex brush with one texture per plane.
    bool TryMerge(const Brush& a, const Brush& b, int32_t id, Brush& merged) const {
        if (a.contents != b.contents || !BoxesTouch(a, b))
            return false;
        if (!InsideExcept(a, b, id) || !InsideExcept(b, a, id))
            return false;
        std::vector<Side> sides;
        for (const Brush* brush : {&a, &b}) {
            for (const Side& s : brush->sides) {
                if (s.id == id)
                    continue;
                bool seen = false;
                for (Side& u : sides) {
                    if (u.id == s.id && u.flip == s.flip) {
                        if (!SameTexture(u.texInfo, s.texInfo))
                            return false;
                        if (u.texInfo < 0)
                            u.texInfo = s.texInfo;
                        seen = true;
                    }
                }
                if (!seen)
                    sides.push_back(Bare(s));
            }
        }
        merged.contents = a.contents;
        return Build(sides, merged);
    }

    void Merge(std::vector<Brush>& brushes) {
        // Each brush under every plane and direction of its sides: a partner faces it on one.
        std::unordered_map<int64_t, std::vector<size_t>> bySide;
        for (size_t i = 0; i < brushes.size(); i++) {
            for (const Side& s : brushes[i].sides)
                bySide[Key(s.id, s.flip)].push_back(i);
        }
        // The brushes' bounds and whether they live, side by side: the candidate lists are walked
        // a million times on a large map, and the brushes themselves lie far apart in memory.
        std::vector<Box> bounds(brushes.size());
        std::vector<char> live(brushes.size());
        for (size_t i = 0; i < brushes.size(); i++) {
            bounds[i] = BoxOf(brushes[i]);
            live[i] = brushes[i].alive ? 1 : 0;
        }
        std::vector<size_t> work;
        for (size_t i = brushes.size(); i-- > 0;)
            work.push_back(i);
        while (!work.empty()) {
            size_t i = work.back();
            work.pop_back();
            if (!live[i])
                continue;
            bool merged = false;
            for (size_t si = 0; si < brushes[i].sides.size() && !merged; si++) {
                // Only the side's plane: brushes[i] changes when it merges.
                int32_t sideId = brushes[i].sides[si].id;
                auto found = bySide.find(Key(sideId, !brushes[i].sides[si].flip));
                if (found == bySide.end())
                    continue;
                std::vector<size_t>& candidates = found->second;
                // Brushes merged away leave their entries behind: drop them now and then.
                size_t kept = 0;
                for (size_t c = 0; c < candidates.size(); c++) {
                    if (live[candidates[c]] && (kept == 0 || candidates[kept - 1] != candidates[c]))
                        candidates[kept++] = candidates[c];
                }
                candidates.resize(kept);
                size_t looked = 0, tried = 0;
                for (size_t c = 0; c < candidates.size() && !merged; c++) {
                    size_t j = candidates[c];
                    looked++;
                    if (j == i || !live[j] || !bounds[i].Touches(bounds[j], OnPlane))
                        continue;
                    tried++;
                    Brush result;
                    if (!TryMerge(brushes[i], brushes[j], sideId, result))
                        continue;
                    brushes[j].alive = false;
                    live[j] = 0;
                    brushes[i] = std::move(result);
                    bounds[i] = BoxOf(brushes[i]);
                    for (const Side& s : brushes[i].sides)
                        bySide[Key(s.id, s.flip)].push_back(i);
                    merged = true;
                }
                Spend(double(tried + looked / BoxTestsPerStep));
            }
            if (merged)
                work.push_back(i);
        }
        // Drop the stale index entries' brushes from the list.
        std::vector<Brush> alive;
        for (Brush& b : brushes) {
            if (b.alive)
                alive.push_back(std::move(b));
        }
        brushes.swap(alive);
    }

    // What growing a brush that has grown step times (along the growth worked out ahead) into
    // one neighbour gives, worked out ahead.
    struct GrowAnswer {
        size_t step;
        size_t neighbour;
        bool facing;    // the neighbour faces a side; else it lies on one, overlapping the brush
        bool grew;
        double shared;  // what the neighbour shares with the group (see TryGrow)
        uint64_t work;  // what TryGrow counted
        Brush grown;
    };

    // The second merge: a group of neighbouring brushes of one contents grows, one neighbour at
    // a time, into the convex region the group's outer planes bound (the planes of its sides
    // that every corner of the group lies behind), kept within the group's bounds so that no
    // wedge reaches far. A neighbour joins when that region holds nothing but the group's
    // contents in the tree (a liquid may reach into solid written whole: the compiler lets solid
    // win), every drawn side of the group lies on one of its sides, and each side's faces carry
    // that side's one texture. The brushes pieced from one mapper's brush by the tree's cuts
    // (a liquid cut by every solid reaching into it) become one again.
    void GrowMerge(std::vector<Brush>& brushes, int32_t head) {
        // The brushes wholly within one cell of the tree's first GrowLevels levels grow among
        // themselves, the cells side by side on several threads. Each cell's outcome depends on
        // its brushes alone, so the result is the same however the threads run.
        std::vector<std::vector<size_t>> cells(size_t(1) << GrowLevels);
        std::vector<int32_t> cellOf(brushes.size());
        for (size_t i = 0; i < brushes.size(); i++) {
            cellOf[i] = CellOf(brushes[i], head);
            if (cellOf[i] >= 0)
                cells[size_t(cellOf[i])].push_back(i);
        }
        ParallelFor(cells.size(), [&](size_t c) { GrowAmong(brushes, cells[c], cells[c], head, nullptr, nullptr); }, 1);
        // Then every brush grows across the cells: into those cut by a plane or in other cells.
        std::vector<size_t> all;
        for (size_t i = 0; i < brushes.size(); i++) {
            if (brushes[i].alive)
                all.push_back(i);
        }
        // The growth across the cells runs on one thread: what it will ask is worked out ahead
        // on several.
        std::vector<std::vector<GrowAnswer>> ahead(brushes.size());
        GrowAhead(brushes, all, all, head, &cellOf, ahead);
        GrowAmong(brushes, all, all, head, &cellOf, &ahead);
        DropCovered(brushes);
        std::vector<Brush> alive;
        for (Brush& b : brushes) {
            if (b.alive)
                alive.push_back(std::move(b));
        }
        brushes.swap(alive);
    }

    // A grown brush may hold a neighbour of its contents whole (the group's outer planes reach
    // around it): that neighbour adds nothing and goes, when each of its drawn sides lies on a
    // side of the holder under a placement alike, so every face keeps its texture.
    void DropCovered(std::vector<Brush>& brushes) {
        // The brushes' boxes in a tree: a holder's box touches the held one's.
        std::vector<std::pair<Box, int32_t>> boxes;
        for (size_t i = 0; i < brushes.size(); i++) {
            if (brushes[i].alive)
                boxes.emplace_back(BoxOf(brushes[i]), int32_t(i));
        }
        FaceBoxTree tree;
        tree.Build(std::move(boxes));
        std::vector<int32_t> near;
        for (size_t k = 0; k < brushes.size(); k++) {
            if (!brushes[k].alive)
                continue;
            Spend(double(tree.Query(BoxOf(brushes[k]), OnPlane, near)));
            for (int32_t i : near) {
                const Brush& outer = brushes[size_t(i)];
                if (size_t(i) == k || !outer.alive || outer.contents != brushes[k].contents ||
                    !Holds(outer, brushes[k]))
                    continue;
                brushes[k].alive = false;
                break;
            }
        }
    }

    // Whether outer holds inner whole and carries each of inner's drawn sides.
    bool Holds(const Brush& outer, const Brush& inner) const {
        for (int k = 0; k < 3; k++) {
            if (inner.mins[k] < outer.mins[k] - OnPlane || inner.maxs[k] > outer.maxs[k] + OnPlane)
                return false;
        }
        Spend(double(outer.sides.size() * inner.sides.size()));
        for (const Side& s : outer.sides) {
            for (const Side& is : inner.sides) {
                for (const Vec3& p : is.face) {
                    if (s.plane.Distance(p) > OnPlane)
                        return false;
                }
            }
        }
        for (const Side& is : inner.sides) {
            if (is.texInfo < 0)
                continue;
            bool carried = false;
            for (const Side& s : outer.sides)
                carried = carried || (s.id == is.id && s.flip == is.flip && AlikeTexInfo(s.texInfo, is.texInfo));
            if (!carried)
                return false;
        }
        return true;
    }

    // The cell of the tree's first GrowLevels levels that holds the brush (a path of front and
    // back turns, a leaf reached early padded with fronts), or -1 when one of their planes cuts it.
    int32_t CellOf(const Brush& b, int32_t head) const {
        int32_t cell = 0;
        int32_t n = head;
        for (int level = 0; level < GrowLevels; level++) {
            int side = 0;
            if (n >= 0) {
                const Q1Node& node = bsp_.nodes[size_t(n)];
                const Q1Plane& p = bsp_.planes[size_t(node.plane)];
                Plane plane{Vec3(p.normal[0], p.normal[1], p.normal[2]), p.dist};
                bool front = true, back = true;
                for (const Side& s : b.sides) {
                    for (const Vec3& q : s.face) {
                        double d = plane.Distance(q);
                        front = front && d >= -OnPlane;
                        back = back && d <= OnPlane;
                    }
                }
                if (!front && !back)
                    return -1;
                side = front ? 0 : 1;
                n = node.children[side];
            }
            cell = cell * 2 + side;
        }
        return cell;
    }

    // The brushes a growing brush looks at on its look number pass (0 to twice its sides): first
    // those facing each side, then those whose side lies on it looking the same way (where their
    // boxes overlap: the walls behind two faces at a ledge), the latter only where there are at
    // most MaxOverlapCandidates; null when none. si and facing say which side and which way.
    static const std::vector<size_t>* GrowNeighbours(const std::unordered_map<int64_t, std::vector<size_t>>& bySide,
                                                     const Brush& current, size_t pass, size_t& si, bool& facing) {
        si = pass % current.sides.size();
        facing = pass < current.sides.size();
        const Side& side = current.sides[si];
        auto found = bySide.find(Key(side.id, facing ? !side.flip : side.flip));
        if (found == bySide.end() || (!facing && found->second.size() > MaxOverlapCandidates))
            return nullptr;
        return &found->second;
    }

    // Grows each brush of starts, in order, into its neighbours among pool; with cellOf, only
    // into those outside the start's own cell.
    void GrowAmong(std::vector<Brush>& brushes, const std::vector<size_t>& starts, const std::vector<size_t>& pool,
                   int32_t head, const std::vector<int32_t>* cellOf, std::vector<std::vector<GrowAnswer>>* ahead) {
        // The brushes that grew here: a neighbour's answer worked out ahead no longer holds.
        std::vector<char> changed(brushes.size(), 0);
        std::unordered_map<int64_t, std::vector<size_t>> bySide;
        // The pool's bounds, contents and live flags side by side: the candidate lists are
        // walked many times over, and the brushes themselves lie far apart in memory.
        std::vector<Box> bounds(brushes.size());
        std::vector<int32_t> contentsOf(brushes.size(), 0);
        std::vector<char> live(brushes.size(), 0);
        for (size_t i : pool) {
            for (const Side& s : brushes[i].sides)
                bySide[Key(s.id, s.flip)].push_back(i);
            bounds[i] = BoxOf(brushes[i]);
            contentsOf[i] = brushes[i].contents;
            live[i] = brushes[i].alive ? 1 : 0;
        }
        for (size_t i : starts) {
            if (!brushes[i].alive)
                continue;
            // The group's sides and corners are taken from its brush only when TryGrow needs them:
            // a brush whose answers were worked out ahead may never need them.
            Group group;
            group.Begin(brushes[i]);
            bool shaped = false;
            // The brush grows out of its slot (no one else looks at brushes[i] meanwhile: every
            // neighbour test skips it first) and goes back when done.
            Brush current = std::move(brushes[i]);
            Box currentBox = BoxOf(current);
            size_t tried = 0;
            // The steps grown along the answers worked out ahead; -1 once off them.
            long steps = 0;
            for (bool grew = true; grew && tried < MaxGrowTries;) {
                grew = false;
                for (size_t pass = 0; pass < 2 * current.sides.size() && !grew; pass++) {
                    size_t si = 0;
                    bool facing = false;
                    const std::vector<size_t>* neighbours = GrowNeighbours(bySide, current, pass, si, facing);
                    if (!neighbours)
                        continue;
                    for (size_t j : *neighbours) {
                        if (j == i || !live[j] || contentsOf[j] != current.contents ||
                            !currentBox.Touches(bounds[j], OnPlane) || (!facing && !currentBox.Overlaps(bounds[j], OnPlane)) ||
                            (cellOf && (*cellOf)[i] >= 0 && (*cellOf)[i] == (*cellOf)[j]))
                            continue;
                        Spend(1);
                        if (!Touching(current, si, brushes[j]))
                            continue;
                        if (++tried > MaxGrowTries)
                            break;
                        Brush grown;
                        GrowAnswer* known = steps >= 0 && ahead && !changed[j]
                                                ? FindGrowAnswer((*ahead)[i], size_t(steps), j, facing)
                                                : nullptr;
                        if (!known && !shaped) {
                            group.Take(current);
                            shaped = true;
                        }
                        double shared = 0;
                        if (!(known ? TakeGrowAnswer(*known, grown, shared)
                                    : TryGrow(group, brushes[j], head, grown, facing ? nullptr : &shared)))
                            continue;
                        steps = known ? steps + 1 : -1;
                        changed[i] = 1;
                        group.Add(brushes[j], shared);
                        shaped = false;
                        brushes[j].alive = false;
                        live[j] = 0;
                        current = std::move(grown);
                        currentBox = BoxOf(current);
                        bounds[i] = currentBox;
                        for (const Side& s : current.sides)
                            bySide[Key(s.id, s.flip)].push_back(i);
                        grew = true;
                        grownMerges_++;
                        break;
                    }
                }
            }
            brushes[i] = std::move(current);
            // The start's answers worked out ahead (with the brushes they grew) are done with.
            if (ahead)
                std::vector<GrowAnswer>().swap((*ahead)[i]);
        }
    }

    // Works out ahead, on several threads, the answers GrowAmong will ask for: each start grows
    // as GrowAmong grows it, as if no other brush grew meanwhile. TryGrow depends on the group
    // and the neighbour alone, so an answer holds while the start has grown along the same
    // steps and the neighbour has not grown. Answers stop once they have cost the whole work
    // limit (GrowAmong then works out the rest itself, counting as it goes); on one thread
    // none are worked out.
    void GrowAhead(const std::vector<Brush>& brushes, const std::vector<size_t>& starts, const std::vector<size_t>& pool,
                   int32_t head, const std::vector<int32_t>* cellOf, std::vector<std::vector<GrowAnswer>>& ahead) {
        if (oneThread_)
            return;
        std::unordered_map<int64_t, std::vector<size_t>> bySide;
        for (size_t i : pool) {
            for (const Side& s : brushes[i].sides)
                bySide[Key(s.id, s.flip)].push_back(i);
        }
        std::atomic<uint64_t> spentAhead{0};
        ParallelFor(starts.size(), [&](size_t k) {
            size_t i = starts[k];
            if (!brushes[i].alive)
                return;
            // Nothing worked out here but TryGrow's answers counts: GrowAmong counts the rest.
            SpendTally discarded;
            Group group;
            group.Start(brushes[i]);
            Brush current = brushes[i];
            std::vector<size_t> joined;
            size_t tried = 0;
            for (bool grew = true; grew && tried < MaxGrowTries;) {
                grew = false;
                for (size_t pass = 0; pass < 2 * current.sides.size() && !grew; pass++) {
                    size_t si = 0;
                    bool facing = false;
                    const std::vector<size_t>* neighbours = GrowNeighbours(bySide, current, pass, si, facing);
                    if (!neighbours)
                        continue;
                    for (size_t j : *neighbours) {
                        if (j == i || !brushes[j].alive || brushes[j].contents != current.contents ||
                            !BoxesTouch(current, brushes[j]) || (!facing && !BoxOf(current).Overlaps(BoxOf(brushes[j]), OnPlane)) ||
                            (cellOf && (*cellOf)[i] >= 0 && (*cellOf)[i] == (*cellOf)[j]) ||
                            std::find(joined.begin(), joined.end(), j) != joined.end())
                            continue;
                        if (!Touching(current, si, brushes[j]))
                            continue;
                        if (++tried > MaxGrowTries || double(spentAhead.load(std::memory_order_relaxed)) > maxWork_)
                            return;
                        GrowAnswer answer;
                        answer.step = joined.size();
                        answer.neighbour = j;
                        answer.facing = facing;
                        answer.shared = 0;
                        {
                            SpendTally tally;
                            answer.grew = TryGrow(group, brushes[j], head, answer.grown, facing ? nullptr : &answer.shared);
                            answer.work = tally.Units();
                        }
                        spentAhead.fetch_add(answer.work, std::memory_order_relaxed);
                        if (!answer.grew) {
                            answer.grown = Brush();
                            ahead[i].push_back(std::move(answer));
                            continue;
                        }
                        group.Join(brushes[j], answer.grown, answer.shared);
                        joined.push_back(j);
                        current = answer.grown;
                        ahead[i].push_back(std::move(answer));
                        grew = true;
                        break;
                    }
                }
            }
        }, 1);
    }

    static GrowAnswer* FindGrowAnswer(std::vector<GrowAnswer>& answers, size_t step, size_t neighbour, bool facing) {
        for (GrowAnswer& answer : answers) {
            if (answer.step == step && answer.neighbour == neighbour && answer.facing == facing)
                return &answer;
        }
        return nullptr;
    }

    // TryGrow's answer worked out ahead, its work counted now.
    bool TakeGrowAnswer(GrowAnswer& answer, Brush& grown, double& shared) const {
        Spend(double(answer.work));
        shared = answer.shared;
        if (answer.grew)
            grown = std::move(answer.grown);
        return answer.grew;
    }

    // Whether side si of a and b (facing it on that plane) share a part of some area, not only
    // an edge.
    bool Touching(const Brush& a, size_t si, const Brush& b) const {
        const Side& side = a.sides[si];
        // Asked for every neighbour of every growing brush: the clipping reuses buffers kept
        // per thread.
        struct Buffers {
            Winding shared, scratch;
        };
        Buffers& buffers = ThreadOwn<Buffers>();
        Winding& shared = buffers.shared;
        Winding& scratch = buffers.scratch;
        shared.assign(side.face.begin(), side.face.end());
        for (const Side& s : b.sides) {
            if (s.id != side.id && !shared.empty())
                ClipWinding(shared, s.plane, 1e-6, scratch);
        }
        Spend(double(b.sides.size()));
        return WindingArea(shared) >= MinOverlapArea;
    }

    // The members of a growing group as far as growing needs them: their corners, sides and
    // contents.
    struct Group {
        // The group's brush so far: its sides (each a plane every member lies behind, a drawn
        // one with its texture) and corners.
        std::vector<Side> sides;
        std::vector<Vec3> corners;
        int32_t contents = Q1ContentsSolid;
        double volume = 0;  // the members' volumes summed, less what a member shares with the group

        void Start(const Brush& b) {
            Begin(b);
            Take(b);
        }

        void Join(const Brush& member, const Brush& grown, double shared) {
            Add(member, shared);
            Take(grown);
        }

        // Start and Join without the brush's sides and corners, which Take gives when needed.
        void Begin(const Brush& b) {
            contents = b.contents;
            volume = Volume(b);
        }
        void Add(const Brush& member, double shared) { volume += Volume(member) - shared; }

        // The brush's sides without their faces, and its corners once each (those within a
        // thousandth of a unit on every axis are one), in the order the faces first give them.
        void Take(const Brush& b) {
            sides = Bare(b.sides);
            // Sorted by rounded position, then by order met, the first of each position is the
            // one to keep; sorted back by order met, the kept ones come in the faces' order.
            struct Corner {
                long long x, y, z;
                size_t order;
            };
            struct Buffers {
                std::vector<Corner> met;
                std::vector<size_t> kept;
                std::vector<const Vec3*> points;
            };
            Buffers& buffers = ThreadOwn<Buffers>();
            std::vector<Corner>& met = buffers.met;
            std::vector<size_t>& kept = buffers.kept;
            std::vector<const Vec3*>& points = buffers.points;
            met.clear();
            kept.clear();
            points.clear();
            for (const Side& s : b.sides) {
                for (const Vec3& p : s.face) {
                    met.push_back(Corner{RoundOf(p.x * 1e3), RoundOf(p.y * 1e3), RoundOf(p.z * 1e3),
                                         points.size()});
                    points.push_back(&p);
                }
            }
            std::sort(met.begin(), met.end(), [](const Corner& u, const Corner& v) {
                return std::tie(u.x, u.y, u.z, u.order) < std::tie(v.x, v.y, v.z, v.order);
            });
            for (size_t i = 0; i < met.size(); i++) {
                if (i == 0 || met[i].x != met[i - 1].x || met[i].y != met[i - 1].y || met[i].z != met[i - 1].z)
                    kept.push_back(met[i].order);
            }
            std::sort(kept.begin(), kept.end());
            corners.clear();
            corners.reserve(kept.size());
            for (size_t k : kept)
                corners.push_back(*points[k]);
        }
    };

    // Whether every point lies behind the plane.
    static bool AllBehind(const Plane& plane, const std::vector<Vec3>& points) {
        for (const Vec3& p : points) {
            if (plane.Distance(p) > OnPlane)
                return false;
        }
        return true;
    }

    // With shared, the candidate may overlap the group: what it shares with the group's brush is
    // not counted as held twice, and is given back.
    bool TryGrow(const Group& group, const Brush& candidate, int32_t head, Brush& grown, double* shared = nullptr) {
        std::vector<Vec3> candidateCorners;
        for (const Side& s : candidate.sides)
            candidateCorners.insert(candidateCorners.end(), s.face.begin(), s.face.end());
        Spend(double((group.sides.size() + candidate.sides.size()) * 8));
        // The outer planes: the group's sides the candidate lies behind too (the group lies
        // behind its own) and the candidate's sides the group lies behind, each once, with the
        // drawn sides' texture. A drawn side that is not outer would lose its face.
        std::vector<Side> sides;
        for (const Side& s : group.sides) {
            bool outer = AllBehind(s.plane, candidateCorners);
            if (!outer && s.texInfo >= 0)
                return false;
            if (outer)
                sides.push_back(s);
        }
        for (const Side& s : candidate.sides) {
            bool outer = AllBehind(s.plane, group.corners);
            if (!outer && s.texInfo >= 0)
                return false;
            bool seen = false;
            for (Side& u : sides) {
                if (u.id == s.id && u.flip == s.flip) {
                    seen = true;
                    if (!SameTexture(s.texInfo, u.texInfo))
                        return false;
                    if (u.texInfo < 0)
                        u.texInfo = s.texInfo;
                }
            }
            if (outer && !seen)
                sides.push_back(Bare(s));
        }
        std::vector<Vec3> corners = group.corners;
        corners.insert(corners.end(), candidateCorners.begin(), candidateCorners.end());
        Spend(double((group.sides.size() + candidate.sides.size()) * corners.size()));
        Box bounds;
        for (const Vec3& p : corners)
            bounds.Add(p);
        for (int k = 0; k < 3; k++) {
            Vec3 n;
            n[k] = 1;
            sides.push_back(MakeSide(Plane{n, bounds.maxs[k]}));
            sides.push_back(MakeSide(Plane{n * -1, -bounds.mins[k]}));
        }
        grown.contents = group.contents;
        if (!Build(sides, grown))
            return false;
        // Solid grows beyond what its members hold only near its drawn faces: the tree's solid
        // beyond the walls kept is the void, which no mapper draws.
        double common = 0;
        if (shared) {
            std::vector<Side> both = group.sides;
            for (const Side& s : candidate.sides)
                both.push_back(Bare(s));
            Brush overlap;
            if (Build(both, overlap))
                common = Volume(overlap);
            *shared = common;
        }
        bool beyond = Volume(grown) > (group.volume + Volume(candidate) - common) * (1 + 1e-6) + MinVolume;
        std::vector<std::vector<Overlap>> drawn(grown.sides.size());
        for (size_t k = 0; k < grown.sides.size(); k++) {
            drawn[k] = Overlaps(grown, k);
            // A face of other contents than the brush's is no side of it (Finish gives such a
            // side the brush's own texture): a solid's face where a liquid reaches into that
            // solid, a liquid's face drawn towards a solid. A side no member drew takes the
            // texture of the faces growing brings onto it.
            for (const Overlap& o : drawn[k]) {
                if (ForeignTexture(grown, o.texInfo))
                    continue;
                if (grown.sides[k].texInfo < 0)
                    grown.sides[k].texInfo = o.texInfo;
                else if (!AlikeTexInfo(o.texInfo, grown.sides[k].texInfo))
                    return false;
            }
        }
        if (group.contents == Q1ContentsSolid && world_ && beyond && !AddedNearFaces(grown, group, candidate)) {
            // The outer planes reach too far: the convex hull of the corners may not.
            // A cut brush is thinner than the grid judged it: it is judged again on a finer one
            // (after the coarse one, which turns most away sooner).
            if (!TightenToHull(corners, grown) || !AddedNearFaces(grown, group, candidate) ||
                !AddedNearFaces(grown, group, candidate, HullNearSteps))
                return false;
        }
        // No face lies inside the region.
        std::vector<int32_t> near;
        Spend(double(allFaces_.Query(BoxOf(grown), 0, near)));
        for (int32_t f : near) {
            Vec3 centre = WindingCentre(FaceWindingOf(f));
            bool inside = true;
            for (size_t k = 0; k < grown.sides.size() && inside; k++)
                inside = grown.sides[k].plane.Distance(centre) < -OnPlane;
            if (inside)
                return false;
        }
        return Wholly(grown, head);
    }

    // Cuts the grown brush down to the convex hull of the corners: the planes through three
    // corners that every corner lies behind, added as sides no face is on. False when the
    // corners are too many to try, the brush does not build, or a face of another placement
    // than its side's lies on it.
    bool TightenToHull(const std::vector<Vec3>& all, Brush& grown) {
        std::vector<Vec3> corners;
        for (const Vec3& p : all) {
            bool seen = false;
            for (const Vec3& q : corners)
                seen = seen || Length(p - q) < OnPlane;
            if (!seen)
                corners.push_back(p);
        }
        if (corners.size() > MaxHullCorners)
            return false;
        size_t n = corners.size();
        Spend(double(n * n * n));
        std::vector<Side> sides = Bare(grown.sides);
        size_t before = sides.size();
        // Most planes through three corners cut through the others. The corners that showed
        // the last such plane a corner on each side are looked at first: they mostly show the
        // next one the same, and the answer does not depend on the order corners are looked at.
        size_t frontSeen = 0, backSeen = 0;
        for (size_t i = 0; i < n; i++) {
            for (size_t j = i + 1; j < n; j++) {
                for (size_t k = j + 1; k < n; k++) {
                    Vec3 normal = Cross(corners[j] - corners[i], corners[k] - corners[i]);
                    double length = Length(normal);
                    if (length < 1)
                        continue;
                    Plane plane{normal * (1 / length), 0};
                    plane.dist = Dot(plane.normal, corners[i]);
                    bool front = false, back = false;
                    auto look = [&](size_t c) {
                        double d = plane.Distance(corners[c]);
                        if (d > OnPlane) {
                            front = true;
                            frontSeen = c;
                        } else if (d < -OnPlane) {
                            back = true;
                            backSeen = c;
                        }
                    };
                    look(frontSeen);
                    look(backSeen);
                    for (size_t c = 0; c < n && !(front && back); c++)
                        look(c);
                    if (front && back)
                        continue;
                    if (front)
                        plane = Plane{plane.normal * -1, -plane.dist};
                    // A plane a hair from a side's is that side, rounded apart.
                    bool known = false;
                    for (const Side& u : sides)
                        known = known || (Dot(u.plane.normal, plane.normal) > 1 - 1e-4 &&
                                          std::fabs(u.plane.dist - plane.dist) < 0.1);
                    if (!known)
                        sides.push_back(MakeSide(plane));
                }
            }
        }
        if (sides.size() == before)
            return false;
        Brush tight;
        tight.contents = grown.contents;
        if (!Build(sides, tight))
            return false;
        for (size_t k = 0; k < tight.sides.size(); k++) {
            for (const Overlap& o : Overlaps(tight, k)) {
                if (ForeignTexture(tight, o.texInfo))
                    continue;
                if (tight.sides[k].texInfo < 0)
                    tight.sides[k].texInfo = o.texInfo;
                else if (!AlikeTexInfo(o.texInfo, tight.sides[k].texInfo))
                    return false;
            }
        }
        grown = std::move(tight);
        return true;
    }

    // Whether the solid growing adds stays near what a mapper drew: every corner of the grown
    // brush and every point on a grid through it (steps points along each axis of its bounds,
    // those inside it taken) that lies in neither the group's brush so far
    // nor the candidate lies within GrowReach of some drawn face of the model. What the group
    // and the candidate already hold was judged before; a drawn face beside the brush (a room
    // across a thin wall) holds the solid to the map as well as one on its own sides.
    bool AddedNearFaces(const Brush& grown, const Group& group, const Brush& candidate, int steps = 6) const {
        auto within = [](const std::vector<Side>& sides, const Vec3& p) {
            for (const Side& s : sides) {
                if (s.plane.Distance(p) > OnPlane)
                    return false;
            }
            return true;
        };
        // The faces that could be within reach of the brush, looked up once; a face whose box
        // lies beyond reach of a point (with a unit to spare) is not measured against it.
        std::vector<int32_t> near;
        Spend(double(allFaces_.Query(BoxOf(grown), GrowReach, near)));
        double spare = (GrowReach + 1) * (GrowReach + 1);
        // Points come in order through the brush: the face that was near the last one is tried
        // first.
        size_t last = 0;
        auto nearDrawn = [&](const Vec3& p) {
            for (size_t n = 0; n < near.size(); n++) {
                size_t at = n == 0 ? last : n == last ? 0 : n;
                int32_t f = near[at];
                const Box& box = faceBoxes_[size_t(f - faceBase_)];
                double away = 0;
                for (int k = 0; k < 3; k++) {
                    double d = std::max({box.mins[k] - p[k], p[k] - box.maxs[k], 0.0});
                    away += d * d;
                }
                if (away > spare)
                    continue;
                if (PolygonDistance(p, FaceWindingOf(f), FacePlane(bsp_.faces[size_t(f)]).normal) <= GrowReach) {
                    last = at;
                    return true;
                }
            }
            return false;
        };
        for (const Side& s : grown.sides) {
            for (const Vec3& p : s.face) {
                if (!within(group.sides, p) && !within(candidate.sides, p) && !nearDrawn(p))
                    return false;
            }
        }
        // The grid's points line by line along z: where a line runs inside or outside each
        // brush is worked out once per line, and only the points close to a side are measured
        // one by one.
        Vec3 step = (grown.maxs - grown.mins) * (1.0 / steps);
        Vec3 along(0, 0, step.z);
        for (int i = 0; i < steps; i++) {
            for (int j = 0; j < steps; j++) {
                Vec3 first = grown.mins + Vec3(step.x * (i + 0.5), step.y * (j + 0.5), step.z * 0.5);
                LineSpan inGrown(grown.sides, first, along), inGroup(group.sides, first, along),
                    inCandidate(candidate.sides, first, along);
                for (int k = 0; k < steps; k++) {
                    Vec3 p = grown.mins + Vec3(step.x * (i + 0.5), step.y * (j + 0.5), step.z * (k + 0.5));
                    if (inGrown.Holds(k, grown.sides, p) && !inGroup.Holds(k, group.sides, p) &&
                        !inCandidate.Holds(k, candidate.sides, p) && !nearDrawn(p))
                        return false;
                }
            }
        }
        return true;
    }

    // Where the points first + along * k of a line lie behind every side (within OnPlane):
    // for sure between inLo and inHi, possibly between mayLo and mayHi. The distances along a
    // line are worked out from its first point, which leaves them off by rounding only; a
    // point within a millionth of the bound is measured on its own.
    struct LineSpan {
        static constexpr double Margin = 1e-6;
        double inLo = -1e300, inHi = 1e300, mayLo = -1e300, mayHi = 1e300;

        LineSpan(const std::vector<Side>& sides, const Vec3& first, const Vec3& along) {
            for (const Side& s : sides) {
                double d0 = s.plane.Distance(first);
                double slope = Dot(s.plane.normal, along);
                Bound(inLo, inHi, d0, slope, OnPlane - Margin);
                Bound(mayLo, mayHi, d0, slope, OnPlane + Margin);
            }
        }

        // Narrows [lo, hi] to where d0 + slope * k <= limit.
        static void Bound(double& lo, double& hi, double d0, double slope, double limit) {
            if (slope > 0)
                hi = std::min(hi, (limit - d0) / slope);
            else if (slope < 0)
                lo = std::max(lo, (limit - d0) / slope);
            else if (d0 > limit) {
                lo = 1e300;
                hi = -1e300;
            }
        }

        // Whether point k of the line, p, lies behind every side.
        bool Holds(int k, const std::vector<Side>& sides, const Vec3& p) const {
            if (k >= inLo && k <= inHi)
                return true;
            if (k < mayLo || k > mayHi)
                return false;
            for (const Side& s : sides) {
                if (s.plane.Distance(p) > OnPlane)
                    return false;
            }
            return true;
        }
    };

    // Whether the brush, pushed down the tree from head, meets only leaves of its contents (a
    // liquid also those solid leaf regions that are written whole). Parts thinner than a sliver
    // are let through.
    bool Wholly(const Brush& b, int32_t head) {
        bool liquid = b.contents == Q1ContentsWater || b.contents == Q1ContentsSlime || b.contents == Q1ContentsLava;
        std::vector<std::pair<int32_t, Brush>> stack;
        stack.emplace_back(head, b);
        while (!stack.empty()) {
            int32_t n = stack.back().first;
            Brush part = std::move(stack.back().second);
            stack.pop_back();
            const Q1Node& node = bsp_.nodes[size_t(n)];
            const Q1Plane& p = bsp_.planes[size_t(node.plane)];
            Plane plane{Vec3(p.normal[0], p.normal[1], p.normal[2]), p.dist};
            double lo = 1e30, hi = -1e30;
            for (const Side& s : part.sides) {
                for (const Vec3& q : s.face) {
                    double d = plane.Distance(q);
                    lo = std::min(lo, d);
                    hi = std::max(hi, d);
                }
            }
            Spend(double(part.sides.size()));
            for (int c = 0; c < 2; c++) {
                if (c == 0 ? hi <= OnPlane : lo >= -OnPlane)
                    continue;
                int32_t child = node.children[c];
                Brush sub;
                if (hi > OnPlane && lo < -OnPlane) {
                    if (!CutPart(part, NodePlane(node, c == 1), sub))
                        continue;
                } else {
                    // Not cut: only this child gets the part.
                    sub = std::move(part);
                }
                if (child >= 0) {
                    stack.emplace_back(child, std::move(sub));
                    continue;
                }
                int32_t contents = Contents(bsp_.leafs[size_t(-int64_t(child) - 1)].contents);
                if (contents == b.contents)
                    continue;
                if (!liquid || contents != Q1ContentsSolid)
                    return false;
                auto region = slotRegion_.find(int64_t(n) * 2 + c);
                if (region == slotRegion_.end() || !regionWhole_[size_t(region->second)])
                    return false;
            }
        }
        return true;
    }

    // The part of b behind plane, which cuts it: b's faces clipped by the plane and the plane's
    // own face clipped by b's sides, the brush Build makes of b's sides and the plane, worked
    // out from b's faces instead of every face anew (the new side gets no plane number: the
    // tree walk needs none). False when nothing of any size is left.
    bool CutPart(const Brush& b, const Plane& plane, Brush& sub) const {
        struct Buffers {
            Winding scratch;
        };
        Winding& scratch = ThreadOwn<Buffers>().scratch;
        Spend(double(b.sides.size()) * 2);
        sub.contents = b.contents;
        sub.sides.clear();
        sub.sides.reserve(b.sides.size() + 1);
        double volume = 0;
        auto keep = [&](Side& s) {
            if (WindingWidth(s.face) < MinFaceWidth)
                return;
            const Winding& w = s.face;
            for (size_t j = 2; j < w.size(); j++)
                volume += Dot(w[0], Cross(w[j - 1], w[j])) / 6;
            sub.sides.push_back(std::move(s));
        };
        for (const Side& s : b.sides) {
            Side cut;
            cut.plane = s.plane;
            cut.id = s.id;
            cut.flip = s.flip;
            cut.texInfo = s.texInfo;
            cut.face.reserve(s.face.size() + 1);
            cut.face.assign(s.face.begin(), s.face.end());
            ClipWinding(cut.face, plane, 1e-6, scratch);
            keep(cut);
        }
        Side cap;
        cap.plane = plane;
        cap.id = -1;
        Vec3 base[4];
        BaseCorners(plane, base);
        cap.face.assign(base, base + 4);
        for (size_t i = 0; i < b.sides.size() && !cap.face.empty(); i++)
            ClipWinding(cap.face, b.sides[i].plane, 1e-6, scratch);
        keep(cap);
        if (sub.sides.size() < 4 || std::fabs(volume) < MinVolume) {
            sub.sides.clear();
            return false;
        }
        return true;
    }

    const std::string& TextureName(int32_t texture) const { return textureNames_[size_t(texture)]; }

    // The texture a liquid or sky brush carries on its sides without a face of its contents:
    // its drawn sides' most common one of those contents, else the first of the file's textures
    // that gives them. A compiler takes a brush's contents from its first side's texture, so a
    // lava brush resting on sky must not carry the sky face drawn on its floor.
    int32_t ContentsTexture(const Brush& b) const {
        std::map<int32_t, size_t> uses;
        for (const Side& s : b.sides) {
            if (s.texInfo >= 0 && !ForeignTexture(b, s.texInfo))
                uses[bsp_.texInfos[size_t(s.texInfo)].texture]++;
        }
        int32_t best = -1;
        for (const auto& [t, n] : uses) {
            if (best < 0 || n > uses[best])
                best = t;
        }
        if (best >= 0)
            return best;
        for (size_t t = 0; t < bsp_.textures.size(); t++) {
            if (textureContents_[t] == b.contents)
                return int32_t(t);
        }
        return -1;
    }

    MapBrush Finish(const Brush& b, const Vec3& origin) const {
        MapBrush out;
        int32_t contentsTexture = b.contents == Q1ContentsSolid ? -1 : ContentsTexture(b);
        for (const Side& s : b.sides) {
            MapSide side;
            side.plane = s.plane;
            side.plane.dist += Dot(s.plane.normal, origin);
            Winding face = s.face;
            for (Vec3& p : face)
                p = p + origin;
            PickPoints(side.plane, face, side.points);
            if (s.texInfo >= 0 && !ForeignTexture(b, s.texInfo)) {
                const Q1TexInfo& info = bsp_.texInfos[size_t(s.texInfo)];
                const Q1Texture& t = bsp_.textures[size_t(info.texture)];
                side.texture = TextureName(info.texture);
                side.aligned = true;
                side.axes.s = Vec3(info.vecs[0][0], info.vecs[0][1], info.vecs[0][2]);
                side.axes.t = Vec3(info.vecs[1][0], info.vecs[1][1], info.vecs[1][2]);
                // The model lies at the origin in the file, its shifts with it.
                side.axes.sShift = double(info.vecs[0][3]) - Dot(side.axes.s, origin);
                side.axes.tShift = double(info.vecs[1][3]) - Dot(side.axes.t, origin);
                side.textureWidth = t.width;
                side.textureHeight = t.height;
            } else if (b.contents != Q1ContentsSolid) {
                side.texture = contentsTexture >= 0 ? TextureName(contentsTexture) : Q1ContentsPlaceholder(b.contents);
            } else if (bsp_.version == 30) {
                side.texture = HalfLifeNeutralTexture;
            } else {
                side.texture = NearestDrawnTexture(b, s);
            }
            out.sides.push_back(side);
        }
        return out;
    }

    // A face whose texture gives other contents than the brush's is no side of it: a liquid or
    // sky face drawn facing a solid brush, or one drawn on a liquid's floor facing away from
    // the sky below (compilers draw those faces both ways), is seen from inside the other
    // volume; a compiler would take a brush with such a side, first, for that volume.
    // A model with no leaf of a texture's contents (a brush entity made only of liquid or sky
    // textures, which its compiler made solid) has no such volume to see the face from: there
    // the face is the solid's own, like any other.
    bool ForeignTexture(const Brush& b, int32_t texInfo) const {
        int32_t contents = textureContents_[size_t(bsp_.texInfos[size_t(texInfo)].texture)];
        if (contents == b.contents)
            return false;
        return b.contents != Q1ContentsSolid || modelContents_.count(contents) > 0;
    }

    // Quake has no texture that vanishes: a hidden side takes the texture of the brush's drawn
    // side whose face lies nearest.
    std::string NearestDrawnTexture(const Brush& b, const Side& side) const {
        Vec3 centre = WindingCentre(side.face);
        int32_t best = -1;
        double bestDistance = 0;
        for (const Side& s : b.sides) {
            if (s.texInfo < 0 || ForeignTexture(b, s.texInfo))
                continue;
            double d = Length(WindingCentre(s.face) - centre);
            if (best < 0 || d < bestDistance) {
                best = bsp_.texInfos[size_t(s.texInfo)].texture;
                bestDistance = d;
            }
        }
        if (best < 0)
            best = mostUsedTexture_;
        return best >= 0 ? TextureName(best) : Q1MissingTextureName(0);
    }

    const Q1File& bsp_;
    double maxWork_;
    bool oneThread_ = ParallelThreads() <= 1;   // nothing is worked out ahead
    PlaneTable planes_;
    std::vector<int32_t> canonical_;
    int32_t mostUsedTexture_ = -1;
    std::vector<std::string> textureNames_;
    std::set<int32_t> modelContents_;   // the contents of the current model's leaves
    std::vector<int32_t> textureContents_;
    bool world_ = false;
    // The model's faces, by number from faceBase_: corners, boxes, plane keys.
    int32_t faceBase_ = 0;
    std::vector<Winding> faceWindings_;
    std::vector<Box> faceBoxes_;
    std::vector<int64_t> faceKeys_;
    std::unordered_map<int64_t, FaceBoxTree> facesByPlane_;
    // The planes faces lie on by rounded normal and distance cell, for near twins.
    std::unordered_map<int64_t, std::vector<std::pair<int64_t, Plane>>> twinIndex_;
    FaceBoxTree allFaces_;
    // The work done so far, in clips of a polygon by a plane or so: polygons clipped to
    // regions, brushes built (planes squared), merge partners tried, and the boxes and faces
    // the face trees looked at.
    struct alignas(64) WorkSlot {
        std::atomic<uint64_t> units{0};
    };
    static constexpr size_t WorkSlots = 16;
    static constexpr uint64_t WorkCheckStep = 4096;
    mutable WorkSlot workSlots_[WorkSlots];
    Vec3 faceMins_, faceMaxs_;
    std::vector<Side> box_;
    std::vector<Side> bounds_;  // the brushes' own bounds, inside box_
    std::vector<int32_t> boxIds_;
    size_t leafRegions_ = 0;
    std::atomic<size_t> textureSplits_{0};
    std::atomic<size_t> voidRegions_{0};
    std::atomic<size_t> mixedSides_{0};     // sides left under faces of two textures
    std::atomic<size_t> droppedRegions_{0}; // solid world regions with no drawn side
    std::unordered_map<int64_t, int32_t> slotRegion_;  // tree slot (node * 2 + child) -> leaf region
    std::vector<char> regionWhole_;     // per leaf region: every piece of it written whole
    std::atomic<size_t> grownMerges_{0};
    std::atomic<size_t> twinSnaps_{0};
    std::atomic<size_t> sealedRegions_{0};  // solid sealed off from the outside by drawn faces, kept whole
    std::vector<bool> reached_; // per leaf region of the world: solid reaching the outside
    size_t illusionaryFaces_ = 0;   // faces with empty on both sides written as brushes
    size_t openShells_ = 0;         // groups of such faces that close no convex brush
};

// Aligned sides whose normal has two equally large components (two base axes fit it equally
// well, as for (-1, 2, -2) / 3) and whose points are not whole numbers: a compiler reads the
// normal back from the written points, and their rounding may tip it to the other axis, whose
// projection is another. Whole-number points give the tie back exactly.
size_t CountBaseAxisTies(const Map& map) {
    size_t count = 0;
    for (const MapEntity& entity : map.entities) {
        for (const MapBrush& brush : entity.brushes) {
            for (const MapSide& side : brush.sides) {
                if (!side.aligned)
                    continue;
                double a[3] = {std::fabs(side.plane.normal.x), std::fabs(side.plane.normal.y),
                               std::fabs(side.plane.normal.z)};
                std::sort(a, a + 3);
                if (a[2] - a[1] > 1e-6)
                    continue;
                bool whole = true;
                for (const Vec3& p : side.points) {
                    for (int k = 0; k < 3; k++)
                        whole = whole && std::fabs(p[k] - RoundedOf(p[k])) < 1e-9;
                }
                count += whole ? 0 : 1;
            }
        }
    }
    return count;
}

} // namespace

MapBrush OriginBrush(const Vec3& origin, const std::string& texture) {
    MapBrush brush;
    for (int k = 0; k < 3; k++) {
        for (double sign : {1.0, -1.0}) {
            MapSide side;
            side.plane.normal[k] = sign;
            side.plane.dist = sign * origin[k] + 8;
            Winding face = BaseWinding(side.plane);
            for (int j = 0; j < 3; j++) {
                if (j == k)
                    continue;
                for (double s2 : {1.0, -1.0}) {
                    Vec3 n;
                    n[j] = s2;
                    ClipWinding(face, Plane{n, s2 * origin[j] + 8}, 1e-6);
                }
            }
            PickPoints(side.plane, face, side.points);
            side.texture = texture;
            brush.sides.push_back(side);
        }
    }
    return brush;
}

Q1Entities BuildQ1Entities(
    const Q1File& bsp, DecompileReport& report,
    const std::function<std::vector<std::vector<MapBrush>>(const std::vector<Q1ModelRequest>&)>& modelBrushes) {
    bool halfLife = bsp.version == 30;
    std::vector<Entity> entities = ParseEntities(bsp.entityText);
    Q1Entities result;
    Map& map = result.map;
    bool haveWorld = false;
    size_t worldIndex = 0;
    ModelOwners owners(bsp.models.size());
    // The models asked for, with the entity each goes to and whether it gets an origin brush.
    std::vector<Q1ModelRequest> requests;
    std::vector<size_t> requestEntity;
    std::vector<char> requestOrigin;
    for (size_t e = 0; e < entities.size(); e++) {
        Entity& entity = entities[e];
        // Half-Life's compilers write the keys last to first and add their own name.
        if (halfLife) {
            std::reverse(entity.keys.begin(), entity.keys.end());
            entity.Remove("compiler");
        }
        const std::string* classname = entity.Find("classname");
        long model = -1;
        if (classname && *classname == "worldspawn" && !haveWorld) {
            model = 0;
            haveWorld = true;
            worldIndex = map.entities.size();
        }
        if (model < 0)
            model = owners.TakeNamedModel(e, entity);
        MapEntity out;
        out.keys = entity.keys;
        if (model >= 0) {
            Vec3 origin;
            const std::string* originKey = entity.Find("origin");
            bool hasOrigin = model > 0 && originKey;
            if (hasOrigin)
                origin = ParseOrigin(*originKey);
            requests.push_back(Q1ModelRequest{size_t(model), origin});
            requestEntity.push_back(map.entities.size());
            requestOrigin.push_back(hasOrigin ? 1 : 0);
        }
        map.entities.push_back(std::move(out));
    }
    std::vector<std::vector<MapBrush>> brushes = modelBrushes(requests);
    for (size_t r = 0; r < requests.size(); r++) {
        std::vector<MapBrush>& out = map.entities[requestEntity[r]].brushes;
        out = std::move(brushes[r]);
        report.brushes += out.size();
        if (requestOrigin[r] && !out.empty()) {
            out.push_back(OriginBrush(requests[r].origin, halfLife ? "ORIGIN" : "origin"));
            result.originBrushes++;
        }
    }
    if (!haveWorld)
        throw ConvertError("lump 0 (entities) has no worldspawn entity");
    if (halfLife) {
        map.syntax = MapSyntax::Valve220;
        map.syntaxReason = "Valve 220 (Half-Life's own)";
    } else {
        size_t nonClassic = CountNonClassicSides(map, QuakeBaseAxisMargin);
        size_t ties = CountBaseAxisTies(map);
        map.syntax = nonClassic == 0 && ties == 0 ? MapSyntax::Quake : MapSyntax::Valve220;
        if (nonClassic > 0)
            map.syntaxReason = "Valve 220 (" + std::to_string(nonClassic) +
                               " sides have texture axes the classic rule cannot give)";
        else if (ties > 0)
            map.syntaxReason = "Valve 220 (" + std::to_string(ties) +
                               " textured sides lie between two base axes with points off the grid)";
        else
            map.syntaxReason = "classic Quake (every side's texture fits the base-axis rule)";
    }
    // The writer gives a Valve 220 world its "mapversion" key; the file's own would come twice,
    // or tell an editor that classic sides are Valve 220 ones.
    RemoveKeys(map.entities[worldIndex].keys, "mapversion");
    // Editors and compilers read the world first.
    if (worldIndex != 0)
        std::rotate(map.entities.begin(), map.entities.begin() + long(worldIndex),
                    map.entities.begin() + long(worldIndex) + 1);
    result.ownersNote = owners.Note();
    return result;
}

static Map RebuildQ1(const Q1File& bsp, DecompileReport& report, double maxWork) {
    bool halfLife = bsp.version == 30;
    report.format = halfLife ? "BSP version 30 (Half-Life)" : "BSP version 29 (Quake)";
    Rebuilder rebuilder(bsp, maxWork);
    // The brush entities' models, then the illusionary detail, are rebuilt beside the world's
    // model, one after another by a rebuilder of their own: a model's brushes depend on its own
    // tree and faces alone. A failure is passed on as rebuilding the models in entity order,
    // then the illusionary detail, would.
    struct Others {
        std::unique_ptr<Rebuilder> rebuilder;
        std::vector<std::vector<MapBrush>> brushes;     // per request, the world's left empty
        std::vector<std::exception_ptr> failures;       // per request
        std::vector<std::vector<MapBrush>> illusionary;
        std::exception_ptr illusionaryFailure;
    };
    std::vector<std::vector<MapBrush>> illusionary;
    std::exception_ptr illusionaryFailure;
    Q1Entities entities = BuildQ1Entities(bsp, report, [&](const std::vector<Q1ModelRequest>& requests) {
        Beside<Others> others([&bsp, &requests, maxWork]() {
            Others o;
            o.brushes.resize(requests.size());
            o.failures.resize(requests.size());
            for (size_t r = 0; r < requests.size(); r++) {
                if (requests[r].model == 0)
                    continue;
                try {
                    if (!o.rebuilder)
                        o.rebuilder.reset(new Rebuilder(bsp, maxWork));
                    o.brushes[r] = o.rebuilder->Model(requests[r].model, requests[r].origin);
                } catch (...) {
                    o.failures[r] = std::current_exception();
                }
            }
            try {
                if (!o.rebuilder)
                    o.rebuilder.reset(new Rebuilder(bsp, maxWork));
                o.illusionary = o.rebuilder->IllusionaryBrushes();
            } catch (...) {
                o.illusionaryFailure = std::current_exception();
            }
            return o;
        });
        std::vector<std::vector<MapBrush>> brushes(requests.size());
        std::vector<std::exception_ptr> failures(requests.size());
        for (size_t r = 0; r < requests.size(); r++) {
            if (requests[r].model != 0)
                continue;
            try {
                brushes[r] = rebuilder.Model(0, requests[r].origin);
            } catch (...) {
                failures[r] = std::current_exception();
            }
        }
        Others& o = others.Get();
        for (size_t r = 0; r < requests.size(); r++) {
            if (failures[r])
                std::rethrow_exception(failures[r]);
            if (o.failures[r])
                std::rethrow_exception(o.failures[r]);
            if (requests[r].model != 0)
                brushes[r] = std::move(o.brushes[r]);
        }
        illusionary = std::move(o.illusionary);
        illusionaryFailure = o.illusionaryFailure;
        if (o.rebuilder)
            rebuilder.AddCounts(*o.rebuilder);
        return brushes;
    });
    if (illusionaryFailure)
        std::rethrow_exception(illusionaryFailure);
    Map& map = entities.map;
    // Illusionary detail the compiler merged into the world: one brush entity per shell.
    size_t illusionaryBrushes = 0;
    for (std::vector<MapBrush>& shell : illusionary) {
        MapEntity out;
        out.keys.emplace_back("classname", halfLife ? "func_illusionary" : "func_detail_illusionary");
        illusionaryBrushes += shell.size();
        out.brushes = std::move(shell);
        map.entities.push_back(std::move(out));
    }
    if (!illusionary.empty() || rebuilder.OpenShells())
        report.notes.push_back("faces with empty space on both sides: " + std::to_string(rebuilder.IllusionaryFaces()) +
                               " written as " + std::to_string(illusionaryBrushes) + " " +
                               (halfLife ? "func_illusionary" : "func_detail_illusionary") + " brushes, " +
                               std::to_string(rebuilder.OpenShells()) + " groups that close no convex brush left out");
    report.notes.push_back("rebuilt from the BSP trees: " + std::to_string(rebuilder.LeafRegions()) +
                           " leaf regions, " + std::to_string(rebuilder.VoidRegions()) +
                           " of them solid cut back to walls behind the drawn faces, " +
                           std::to_string(rebuilder.DroppedRegions()) + " solid with no drawn side left out, " +
                           std::to_string(rebuilder.TextureSplits()) + " split between two textures, merged into " +
                           std::to_string(report.brushes) + " brushes");
    report.notes.push_back("rebuild work: " + std::to_string(static_cast<long long>(rebuilder.Work())) +
                           " steps (at most " + std::to_string(static_cast<long long>(maxWork)) + ")");
    report.notes.push_back("brushes grown into their neighbours' outer planes: " + std::to_string(rebuilder.GrownMerges()));
    if (rebuilder.TwinSnaps())
        report.notes.push_back("sides moved onto a face's plane a hair away: " + std::to_string(rebuilder.TwinSnaps()));
    if (rebuilder.SealedRegions())
        report.notes.push_back("solid sealed off from the outside by drawn faces, kept whole where it would have been cut back: " +
                               std::to_string(rebuilder.SealedRegions()) + " regions");
    if (rebuilder.MixedSides())
        report.notes.push_back("sides under faces of several textures that could not be split, given the largest's: " +
                               std::to_string(rebuilder.MixedSides()));
    if (entities.originBrushes)
        report.notes.push_back("origin brushes written: " + std::to_string(entities.originBrushes));
    if (!entities.ownersNote.empty())
        report.notes.push_back(entities.ownersNote);
    return std::move(map);
}

// A BSPX brush list gives the brushes exactly; without one they are rebuilt from the trees.
// The textures the file carries go to BASE.wad either way.
Map DecompileQ1(const Q1File& bsp, DecompileReport& report, const std::string& baseName, double maxWork) {
    Map map = bsp.hasBrushList ? DecompileQ1BrushList(bsp, report) : RebuildQ1(bsp, report, maxWork);
    std::string renamed = MakeTextureNamesSafe(map);
    if (!renamed.empty())
        report.notes.push_back(renamed);
    report.format = Q1FormatName(bsp);
    AddQ1Wad(bsp, baseName, map, report);
    return map;
}
