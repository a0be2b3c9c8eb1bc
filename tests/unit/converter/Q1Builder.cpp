// The Quake / Half-Life fixture writer (see Q1Builder.h).
#include "tests/unit/converter/Q1Builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}
void PutInt32(std::vector<uint8_t>& out, int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    PutU32(out, u);
}
void PutFloat(std::vector<uint8_t>& out, float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    PutU32(out, u);
}
void PutShort(std::vector<uint8_t>& out, int32_t v) {
    out.push_back(uint8_t(v & 0xff));
    out.push_back(uint8_t((v >> 8) & 0xff));
}

int32_t GetInt32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t GetShort(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
int32_t GetUShort(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// One record of a lump widened: each field of the BSP 29 record (offset, bytes) becomes the
// wider field; kind says how (s: signed short to int, u: unsigned short to int, f: short to
// float, k: copied as it is).
struct Field {
    int offset, size;
    char kind;
};

void Widen(const uint8_t* record, const std::vector<Field>& fields, std::vector<uint8_t>& out) {
    for (const Field& f : fields) {
        const uint8_t* p = record + f.offset;
        switch (f.kind) {
        case 's': PutInt32(out, GetShort(p)); break;
        case 'u': PutInt32(out, GetUShort(p)); break;
        case 'f': PutFloat(out, float(GetShort(p))); break;
        default: out.insert(out.end(), p, p + f.size); break;
        }
    }
}


} // namespace

Q1Builder::Q1Builder(int32_t fileVersion) {
    version = fileVersion;
    leafs.push_back(Q1Leaf{Q1ContentsSolid, {0, 0, 0}, {0, 0, 0}});
}

int32_t Q1Builder::Leaf(int32_t contents) {
    if (contents == Q1ContentsSolid)
        return -1;
    Q1Leaf leaf;
    leaf.contents = contents;
    for (int k = 0; k < 3; k++) {
        leaf.mins[k] = -4096;
        leaf.maxs[k] = 4095;
    }
    leafs.push_back(leaf);
    return -int32_t(leafs.size());
}

int32_t Q1Builder::PlaneIndex(const Vec3& normalIn, double dist, bool& flipped) {
    Vec3 n = normalIn * (1 / Length(normalIn));
    // Compilers keep the plane whose largest component is positive and flip the face.
    int major = 0;
    for (int k = 1; k < 3; k++) {
        if (std::fabs(n[k]) > std::fabs(n[major]) + 1e-9)
            major = k;
    }
    flipped = n[major] < 0;
    if (flipped) {
        n = n * -1;
        dist = -dist;
    }
    for (size_t i = 0; i < planes.size(); i++) {
        const Q1Plane& p = planes[i];
        if (std::fabs(p.normal[0] - n.x) < 1e-6 && std::fabs(p.normal[1] - n.y) < 1e-6 &&
            std::fabs(p.normal[2] - n.z) < 1e-6 && std::fabs(p.dist - dist) < 1e-4)
            return int32_t(i);
    }
    Q1Plane p;
    for (int k = 0; k < 3; k++)
        p.normal[k] = float(n[k]);
    p.dist = float(dist);
    p.type = std::fabs(n[major]) == 1 ? major : 3 + major;
    planes.push_back(p);
    return int32_t(planes.size() - 1);
}

int32_t Q1Builder::Node(const Vec3& normal, double dist, int32_t front, int32_t back) {
    bool flipped = false;
    Q1Node node;
    node.plane = PlaneIndex(normal, dist, flipped);
    node.children[0] = flipped ? back : front;
    node.children[1] = flipped ? front : back;
    nodes.push_back(node);
    return int32_t(nodes.size() - 1);
}

int32_t Q1Builder::TexInfo(const std::string& texture, const Vec3& s, double sShift, const Vec3& t, double tShift) {
    int32_t index = -1;
    for (size_t i = 0; i < textures.size(); i++) {
        if (textures[i].name == texture)
            index = int32_t(i);
    }
    if (index < 0) {
        Q1Texture tex;
        tex.name = texture;
        tex.width = 64;
        tex.height = 64;
        textures.push_back(tex);
        index = int32_t(textures.size() - 1);
    }
    Q1TexInfo info;
    for (int k = 0; k < 3; k++) {
        info.vecs[0][k] = float(s[k]);
        info.vecs[1][k] = float(t[k]);
    }
    info.vecs[0][3] = float(sShift);
    info.vecs[1][3] = float(tShift);
    info.texture = index;
    texInfos.push_back(info);
    return int32_t(texInfos.size() - 1);
}

int32_t Q1Builder::Vertex(const Vec3& p) {
    Q1Vertex v;
    for (int k = 0; k < 3; k++)
        v.xyz[k] = float(p[k]);
    vertices.push_back(v);
    return int32_t(vertices.size() - 1);
}

void Q1Builder::Face(const Winding& polygon, const Vec3& facing, int32_t texInfo) {
    Q1Face face;
    bool flipped = false;
    double dist = Dot(facing * (1 / Length(facing)), polygon[0]);
    face.plane = PlaneIndex(facing, dist, flipped);
    face.side = flipped ? 1 : 0;
    face.texInfo = texInfo;
    face.firstEdge = int32_t(surfEdges.size());
    face.edgeCount = int32_t(polygon.size());
    if (edges.empty())
        edges.push_back(Q1Edge{{0, 0}});   // edge 0 cannot be walked backwards
    int32_t first = Vertex(polygon[0]);
    int32_t previous = first;
    for (size_t i = 1; i <= polygon.size(); i++) {
        int32_t next = i < polygon.size() ? Vertex(polygon[i]) : first;
        edges.push_back(Q1Edge{{next, previous}});
        // Stored backwards and walked backwards, as compilers share edges between faces.
        surfEdges.push_back(-int32_t(edges.size() - 1));
        previous = next;
    }
    faces.push_back(face);
}

void Q1Builder::ConvexFaces(const std::vector<Plane>& bounds, int32_t texInfo, bool lookingIn) {
    std::vector<bool> use(bounds.size(), true);
    std::vector<Winding> windings = BrushFaces(bounds, use);
    for (size_t i = 0; i < bounds.size(); i++) {
        if (!windings[i].empty())
            Face(windings[i], bounds[i].normal * (lookingIn ? -1 : 1), texInfo);
    }
}

void Q1Builder::Model(int32_t headNode, const Vec3& mins, const Vec3& maxs) {
    Q1Model m;
    for (int k = 0; k < 3; k++) {
        m.mins[k] = float(mins[k] + 1);
        m.maxs[k] = float(maxs[k] - 1);
    }
    m.headNode[0] = headNode;
    m.firstFace = int32_t(modelFirstFace_);
    m.faceCount = int32_t(faces.size() - modelFirstFace_);
    modelFirstFace_ = faces.size();
    models.push_back(m);
}

std::vector<uint8_t> Q1Builder::Build() const {
    std::vector<uint8_t> lumps[Q1LumpCount];
    lumps[Q1LumpEntities].assign(entityText.begin(), entityText.end());
    lumps[Q1LumpEntities].push_back(0);
    for (const Q1Plane& p : planes) {
        for (float n : p.normal)
            PutFloat(lumps[Q1LumpPlanes], n);
        PutFloat(lumps[Q1LumpPlanes], p.dist);
        PutInt32(lumps[Q1LumpPlanes], p.type);
    }
    std::vector<uint8_t>& tex = lumps[Q1LumpTextures];
    PutInt32(tex, int32_t(textures.size()));
    // A texture with stored bytes is written as they are (4-aligned), any other as a bare
    // header whose pixels are in a WAD file.
    size_t at = 4 + 4 * textures.size();
    for (const Q1Texture& t : textures) {
        PutInt32(tex, t.missing ? -1 : int32_t(at));
        at += t.stored.empty() ? size_t(Q1MipTexSize) : (t.stored.size() + 3) / 4 * 4;
    }
    for (const Q1Texture& t : textures) {
        if (!t.stored.empty()) {
            tex.insert(tex.end(), t.stored.begin(), t.stored.end());
            while (tex.size() % 4)
                tex.push_back(0);
            continue;
        }
        char name[16] = {};
        std::strncpy(name, t.name.c_str(), sizeof name - 1);
        tex.insert(tex.end(), name, name + 16);
        PutInt32(tex, t.width);
        PutInt32(tex, t.height);
        for (int i = 0; i < 4; i++)
            PutInt32(tex, 0);   // the pixels are in a WAD file
    }
    for (const Q1Vertex& v : vertices) {
        for (float c : v.xyz)
            PutFloat(lumps[Q1LumpVertices], c);
    }
    for (const Q1Node& n : nodes) {
        std::vector<uint8_t>& out = lumps[Q1LumpNodes];
        PutInt32(out, n.plane);
        PutShort(out, n.children[0]);
        PutShort(out, n.children[1]);
        for (int i = 0; i < 6; i++)
            PutShort(out, i < 3 ? -4096 : 4095);
        PutShort(out, n.firstFace);
        PutShort(out, n.faceCount);
    }
    for (const Q1TexInfo& t : texInfos) {
        for (const auto& vec : t.vecs) {
            for (float v : vec)
                PutFloat(lumps[Q1LumpTexInfo], v);
        }
        PutInt32(lumps[Q1LumpTexInfo], t.texture);
        PutInt32(lumps[Q1LumpTexInfo], t.flags);
    }
    for (const Q1Face& f : faces) {
        std::vector<uint8_t>& out = lumps[Q1LumpFaces];
        PutShort(out, f.plane);
        PutShort(out, f.side);
        PutInt32(out, f.firstEdge);
        PutShort(out, f.edgeCount);
        PutShort(out, f.texInfo);
        PutInt32(out, 0);       // light styles
        PutInt32(out, -1);      // no light map
    }
    for (const Q1Leaf& l : leafs) {
        std::vector<uint8_t>& out = lumps[Q1LumpLeafs];
        PutInt32(out, l.contents);
        PutInt32(out, -1);
        for (float v : l.mins)
            PutShort(out, int32_t(v));
        for (float v : l.maxs)
            PutShort(out, int32_t(v));
        PutShort(out, 0);
        PutShort(out, 0);
        PutInt32(out, 0);
    }
    for (const Q1Edge& e : edges) {
        PutShort(lumps[Q1LumpEdges], e.vertex[0]);
        PutShort(lumps[Q1LumpEdges], e.vertex[1]);
    }
    for (int32_t s : surfEdges)
        PutInt32(lumps[Q1LumpSurfEdges], s);
    for (const Q1Model& m : models) {
        std::vector<uint8_t>& out = lumps[Q1LumpModels];
        for (float v : m.mins)
            PutFloat(out, v);
        for (float v : m.maxs)
            PutFloat(out, v);
        for (float v : m.origin)
            PutFloat(out, v);
        for (int32_t h : m.headNode)
            PutInt32(out, h);
        PutInt32(out, 0);       // visible leaves
        PutInt32(out, m.firstFace);
        PutInt32(out, m.faceCount);
    }
    // The order of most compilers' files.
    const int order[Q1LumpCount] = {1, 10, 3, 5, 6, 7, 9, 11, 13, 12, 14, 8, 4, 0, 2};
    std::vector<uint8_t> file;
    PutInt32(file, version);
    file.resize(Q1HeaderSize);
    for (int lump : order) {
        while (file.size() % 4)
            file.push_back(0);
        int32_t offset = int32_t(file.size());
        file.insert(file.end(), lumps[lump].begin(), lumps[lump].end());
        SetQ1Lump(file, lump, offset, int32_t(lumps[lump].size()));
    }
    return file;
}

Q1Builder Checkerboard(int32_t version, int grid, int levels, int copies) {
    constexpr double Cell = 16;
    // Copies lie side by side along y, this far apart.
    constexpr double Gap = 64;
    Q1Builder b(version);
    b.entityText = "{\n\"classname\" \"worldspawn\"\n}\n";
    double half = grid * Cell / 2;
    double pitch = grid * Cell + Gap;
    auto at = [&](int i) { return -half + i * Cell; };
    int32_t texA = b.TexInfo("floor_a", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
    int32_t texB = b.TexInfo("floor_b", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0);
    bool flipped = false;
    int32_t floorPlane = b.PlaneIndex(Vec3(0, 0, 1), 0, flipped);
    int32_t solid = b.SolidLeaf();
    // Edge 0 is the unused first one.
    b.edges.push_back(Q1Edge{{0, 0}});
    std::vector<int32_t> heads;
    for (int copy = 0; copy < copies; copy++) {
        double shift = copy * pitch;
        // Corner (i, j) is vertex first + i * (grid + 1) + j; the copy's edges along x come
        // first, then those along y.
        int stride = grid + 1;
        int32_t first = int32_t(b.vertices.size());
        for (int i = 0; i <= grid; i++) {
            for (int j = 0; j <= grid; j++)
                b.vertices.push_back(Q1Vertex{{float(at(i)), float(at(j) + shift), 0}});
        }
        int32_t edgeBase = int32_t(b.edges.size());
        auto alongX = [&](int i, int j) { return int32_t(edgeBase + i * stride + j); };
        auto alongY = [&](int i, int j) { return int32_t(edgeBase + grid * stride + i * grid + j); };
        for (int i = 0; i < grid; i++) {
            for (int j = 0; j <= grid; j++)
                b.edges.push_back(Q1Edge{{first + i * stride + j, first + (i + 1) * stride + j}});
        }
        for (int i = 0; i <= grid; i++) {
            for (int j = 0; j < grid; j++)
                b.edges.push_back(Q1Edge{{first + i * stride + j, first + i * stride + j + 1}});
        }
        for (int i = 0; i < grid; i++) {
            for (int j = 0; j < grid; j++) {
                Q1Face face;
                face.plane = floorPlane;
                face.side = 0;
                face.texInfo = (i + j) % 2 ? texB : texA;
                face.firstEdge = int32_t(b.surfEdges.size());
                face.edgeCount = 4;
                // Clockwise seen from above: (i, j), (i, j + 1), (i + 1, j + 1), (i + 1, j).
                b.surfEdges.push_back(alongY(i, j));
                b.surfEdges.push_back(alongX(i, j + 1));
                b.surfEdges.push_back(-alongY(i + 1, j));
                b.surfEdges.push_back(-alongX(i, j));
                b.faces.push_back(face);
            }
        }
        // The cells: halved along x, then y, in turn, while two faces wide.
        std::function<int32_t(int, int, int, int, int)> cell = [&](int x0, int x1, int y0, int y1, int level) -> int32_t {
            bool alongXAxis = level % 2 == 0;
            int lo = alongXAxis ? x0 : y0, hi = alongXAxis ? x1 : y1;
            if (level >= levels || hi - lo < 2)
                return b.Node(Vec3(0, 0, 1), 0, b.Leaf(Q1ContentsEmpty), solid);
            int mid = (lo + hi) / 2;
            Vec3 n = alongXAxis ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
            int32_t back = alongXAxis ? cell(x0, mid, y0, y1, level + 1) : cell(x0, x1, y0, mid, level + 1);
            int32_t front = alongXAxis ? cell(mid, x1, y0, y1, level + 1) : cell(x0, x1, mid, y1, level + 1);
            return b.Node(n, alongXAxis ? at(mid) : at(mid) + shift, front, back);
        };
        int32_t inside = cell(0, grid, 0, grid, 0);
        heads.push_back(b.Convex(BoxPlanes(Vec3(-half, -half + shift, -16), Vec3(half, half + shift, 64)),
                                 [&] { return solid; }, inside));
    }
    // The copies are told apart by planes across y halfway between them.
    std::function<int32_t(int, int)> row = [&](int c0, int c1) -> int32_t {
        if (c1 - c0 == 1)
            return heads[size_t(c0)];
        int mid = (c0 + c1) / 2;
        return b.Node(Vec3(0, 1, 0), mid * pitch - half - Gap / 2, row(mid, c1), row(c0, mid));
    };
    int32_t head = row(0, copies);
    b.Model(head, Vec3(-half, -half, -16), Vec3(half, half + (copies - 1) * pitch, 64));
    return b;
}

std::vector<Plane> BoxPlanes(const Vec3& mins, const Vec3& maxs) {
    std::vector<Plane> result;
    for (int k = 0; k < 3; k++) {
        Vec3 n;
        n[k] = -1;
        result.push_back(Plane{n, -mins[k]});
        n[k] = 1;
        result.push_back(Plane{n, maxs[k]});
    }
    return result;
}

int32_t Q1LumpOffset(const std::vector<uint8_t>& file, int lump) {
    int32_t v;
    std::memcpy(&v, file.data() + 4 + 8 * lump, 4);
    return v;
}

void SetQ1Lump(std::vector<uint8_t>& file, int lump, int32_t offset, int32_t length) {
    std::memcpy(file.data() + 4 + 8 * lump, &offset, 4);
    std::memcpy(file.data() + 8 + 8 * lump, &length, 4);
}

std::vector<uint8_t> ReencodeQ1(const std::vector<uint8_t>& bsp29, Q1Layout layout) {
    const bool floats = layout == Q1Layout::Bsp2;
    const char bounds = floats ? 'f' : 'k';
    struct Rule {
        int lump, recordSize;
        std::vector<Field> fields;
    };
    const Rule rules[] = {
        {Q1LumpNodes, 24, {{0, 4, 'k'}, {4, 2, 's'}, {6, 2, 's'}, {8, 2, bounds}, {10, 2, bounds}, {12, 2, bounds},
                           {14, 2, bounds}, {16, 2, bounds}, {18, 2, bounds}, {20, 2, 'u'}, {22, 2, 'u'}}},
        {Q1LumpClipNodes, 8, {{0, 4, 'k'}, {4, 2, 's'}, {6, 2, 's'}}},
        {Q1LumpFaces, 20, {{0, 2, 'u'}, {2, 2, 'u'}, {4, 4, 'k'}, {8, 2, 'u'}, {10, 2, 'u'}, {12, 8, 'k'}}},
        {Q1LumpLeafs, 28, {{0, 8, 'k'}, {8, 2, bounds}, {10, 2, bounds}, {12, 2, bounds}, {14, 2, bounds},
                           {16, 2, bounds}, {18, 2, bounds}, {20, 2, 'u'}, {22, 2, 'u'}, {24, 4, 'k'}}},
        {Q1LumpMarkSurfaces, 2, {{0, 2, 'u'}}},
        {Q1LumpEdges, 4, {{0, 2, 'u'}, {2, 2, 'u'}}},
    };
    std::vector<uint8_t> lumps[Q1LumpCount];
    for (int lump = 0; lump < Q1LumpCount; lump++) {
        const uint8_t* start = bsp29.data() + Q1LumpOffset(bsp29, lump);
        int32_t length = GetInt32(bsp29.data() + 8 + 8 * lump);
        lumps[lump].assign(start, start + length);
    }
    for (const Rule& rule : rules) {
        std::vector<uint8_t> wide;
        const std::vector<uint8_t>& old = lumps[rule.lump];
        for (size_t at = 0; at + size_t(rule.recordSize) <= old.size(); at += size_t(rule.recordSize))
            Widen(old.data() + at, rule.fields, wide);
        lumps[rule.lump] = wide;
    }
    int order[Q1LumpCount];
    for (int i = 0; i < Q1LumpCount; i++)
        order[i] = i;
    std::stable_sort(order, order + Q1LumpCount,
                     [&](int a, int b) { return Q1LumpOffset(bsp29, a) < Q1LumpOffset(bsp29, b); });
    std::vector<uint8_t> file(layout == Q1Layout::Bsp2 ? "BSP2" : "2PSB", (layout == Q1Layout::Bsp2 ? "BSP2" : "2PSB") + 4);
    file.resize(Q1HeaderSize);
    for (int lump : order) {
        while (file.size() % 4)
            file.push_back(0);
        int32_t offset = int32_t(file.size());
        file.insert(file.end(), lumps[lump].begin(), lumps[lump].end());
        SetQ1Lump(file, lump, offset, int32_t(lumps[lump].size()));
    }
    return file;
}

void AppendBspx(std::vector<uint8_t>& file, const std::vector<BspxLump>& lumps) {
    while (file.size() % 4)
        file.push_back(0);
    size_t directory = file.size();
    file.insert(file.end(), {'B', 'S', 'P', 'X'});
    PutInt32(file, int32_t(lumps.size()));
    file.resize(file.size() + 32 * lumps.size());
    for (size_t i = 0; i < lumps.size(); i++) {
        while (file.size() % 4)
            file.push_back(0);
        uint8_t* entry = file.data() + directory + 8 + 32 * i;
        std::memset(entry, 0, 24);
        std::memcpy(entry, lumps[i].name.data(), std::min<size_t>(lumps[i].name.size(), 24));
        int32_t offset = int32_t(file.size()), length = int32_t(lumps[i].bytes.size());
        std::memcpy(entry + 24, &offset, 4);
        std::memcpy(entry + 28, &length, 4);
        file.insert(file.end(), lumps[i].bytes.begin(), lumps[i].bytes.end());
    }
}

std::vector<uint8_t> BrushListLump(const std::vector<std::pair<uint32_t, std::vector<Q1ListBrush>>>& models) {
    std::vector<uint8_t> out;
    for (const auto& [model, brushes] : models) {
        size_t planes = 0;
        for (const Q1ListBrush& b : brushes)
            planes += b.planes.size();
        PutU32(out, 1);
        PutU32(out, model);
        PutU32(out, uint32_t(brushes.size()));
        PutU32(out, uint32_t(planes));
        for (const Q1ListBrush& b : brushes) {
            for (float v : b.mins)
                PutFloat(out, v);
            for (float v : b.maxs)
                PutFloat(out, v);
            PutShort(out, b.contents);
            PutShort(out, int32_t(b.planes.size()));
            for (const Q1Plane& p : b.planes) {
                for (float n : p.normal)
                    PutFloat(out, n);
                PutFloat(out, p.dist);
            }
        }
    }
    return out;
}
