// Reading MD3, ASE and OBJ model files (see Models.h). MD3 is binary: every offset and count is
// checked against the file before it is read. ASE and OBJ are text, read token by token; an
// index that names no vertex makes the file unreadable.
#include "converter/gamedata/Models.h"

#include "converter/LittleEndian.h"
#include "converter/gamedata/GameData.h"
#include "converter/gamedata/Pk3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace {

// Far beyond any model a map uses; a file claiming more is damaged.
constexpr int32_t MaxMd3Count = 1 << 20;
constexpr size_t MaxModelBytes = 64u << 20;
// How much of an ASE file is read first to see its material list.
constexpr size_t AseHeadBytes = 16u << 10;

bool HasSuffix(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const uint8_t* Bytes(const std::string& s, size_t at) {
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

// A zero-padded name of n bytes.
std::string FixedName(const std::string& bytes, size_t at, size_t n) {
    size_t length = 0;
    while (length < n && bytes[at + length] != '\0')
        length++;
    return bytes.substr(at, length);
}

// Whether [offset, offset + count * size) lies inside [0, limit).
bool Inside(int64_t offset, int64_t count, int64_t size, int64_t limit) {
    return offset >= 0 && count >= 0 && offset <= limit && count * size <= limit - offset;
}

// The shader of an MD3 surface at at that counts none, where its shader record still lies at
// ofsShaders (3D Studio's exporter writes it so, and a compiler draws the surface with it):
// a name of printable characters in 68 bytes inside the surface and clear of its data (each
// an offset and a length), else empty.
std::string UncountedShader(const std::string& bytes, int64_t at, int64_t ofsShaders,
                            const std::vector<std::pair<int64_t, int64_t>>& data, int64_t ofsEnd) {
    constexpr int64_t Record = 68;
    if (ofsShaders < 108 || ofsShaders + Record > ofsEnd || !Inside(at + ofsShaders, 1, Record, int64_t(bytes.size())))
        return std::string();
    for (const auto& d : data) {
        if (d.second > 0 && d.first < ofsShaders + Record && ofsShaders < d.first + d.second)
            return std::string();
    }
    std::string name = FixedName(bytes, size_t(at + ofsShaders), 64);
    for (char c : name) {
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 127)
            return std::string();
    }
    return name;
}

Vec3 DecodeMd3Normal(int32_t packed) {
    const double step = 2 * 3.14159265358979323846 / 255;
    double lat = double((packed >> 8) & 0xFF) * step;
    double lng = double(packed & 0xFF) * step;
    return Vec3(std::cos(lat) * std::sin(lng), std::sin(lat) * std::sin(lng), std::cos(lng));
}

// Splits text into tokens: words, and strings in double quotes (given without them).
class Tokens {
public:
    explicit Tokens(const std::string& text) : text_(text) {}
    // False at the end of the text.
    bool Next(std::string& token) {
        while (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) <= ' ')
            at_++;
        if (at_ >= text_.size())
            return false;
        if (text_[at_] == '"') {
            size_t end = text_.find('"', at_ + 1);
            if (end == std::string::npos)
                end = text_.size();
            token = text_.substr(at_ + 1, end - at_ - 1);
            at_ = end + 1;
            return true;
        }
        size_t begin = at_;
        while (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) > ' ')
            at_++;
        token = text_.substr(begin, at_ - begin);
        return true;
    }

private:
    const std::string& text_;
    size_t at_ = 0;
};

bool ToDouble(const std::string& s, double& v) {
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(v);
}

bool ToLong(const std::string& s, long& v) {
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 10);
    return end == s.c_str() + s.size();
}

// The vertex of a surface for a (position, texture vertex, normal) triple, made once.
class VertexTable {
public:
    explicit VertexTable(ModelSurface& surface) : surface_(surface) {}
    uint32_t Get(long position, long texture, long normal, const std::vector<Vec3>& positions,
                 const std::vector<std::pair<double, double>>& textures, const std::vector<Vec3>& normals) {
        auto key = std::make_pair(position, std::make_pair(texture, normal));
        auto it = seen_.find(key);
        if (it != seen_.end())
            return it->second;
        uint32_t n = uint32_t(surface_.xyz.size());
        surface_.xyz.push_back(positions[size_t(position)]);
        surface_.normals.push_back(normal >= 0 ? normals[size_t(normal)] : Vec3());
        surface_.st.push_back(texture >= 0 ? textures[size_t(texture)].first : 0);
        surface_.st.push_back(texture >= 0 ? textures[size_t(texture)].second : 0);
        seen_.emplace(key, n);
        return n;
    }

private:
    ModelSurface& surface_;
    std::map<std::pair<long, std::pair<long, long>>, uint32_t> seen_;
};

// One ASE material: its name and diffuse bitmap, and its submaterials.
struct AseMaterial {
    std::string name, bitmap;
    std::vector<AseMaterial> subs;
};

// Reads the block after its opening '{' up to its closing '}' (nested blocks skipped).
bool SkipBlock(Tokens& tokens) {
    std::string t;
    int depth = 1;
    while (depth > 0 && tokens.Next(t)) {
        if (t == "{")
            depth++;
        else if (t == "}")
            depth--;
    }
    return depth == 0;
}

bool ReadAseMaterial(Tokens& tokens, AseMaterial& material, int depth) {
    std::string t;
    if (!tokens.Next(t) || t != "{")
        return false;
    while (tokens.Next(t)) {
        if (t == "}")
            return true;
        if (t == "*MATERIAL_NAME") {
            if (!tokens.Next(material.name))
                return false;
        } else if (t == "*BITMAP") {
            if (!tokens.Next(material.bitmap))
                return false;
        } else if (t == "*SUBMATERIAL") {
            std::string index;
            if (!tokens.Next(index) || depth > 4)
                return false;
            material.subs.emplace_back();
            if (!ReadAseMaterial(tokens, material.subs.back(), depth + 1))
                return false;
        } else if (t == "*MAP_DIFFUSE") {
            // Its *BITMAP is the one wanted; other maps' bitmaps are skipped.
            if (!tokens.Next(t) || t != "{")
                return false;
            int level = 1;
            while (level > 0 && tokens.Next(t)) {
                if (t == "{")
                    level++;
                else if (t == "}")
                    level--;
                else if (t == "*BITMAP" && level == 1 && !tokens.Next(material.bitmap))
                    return false;
            }
            if (level != 0)
                return false;
        } else if (t == "{") {
            if (!SkipBlock(tokens))
                return false;
        }
    }
    return false;
}

// One ASE face: its vertices, texture vertices and material number.
struct AseFace {
    long v[3] = {0, 0, 0};
    long tv[3] = {-1, -1, -1};
    long material = 0;
};

struct AseMesh {
    std::vector<Vec3> vertices;
    std::vector<std::pair<double, double>> tvertices;
    std::vector<AseFace> faces;
    long materialRef = -1;
};

bool ReadAseMesh(Tokens& tokens, AseMesh& mesh) {
    std::string t;
    if (!tokens.Next(t) || t != "{")
        return false;
    std::vector<std::array<long, 3>> tfaces;
    int depth = 1;
    while (depth > 0 && tokens.Next(t)) {
        if (t == "{") {
            depth++;
        } else if (t == "}") {
            depth--;
        } else if (t == "*MESH_VERTEX") {
            std::string i, x, y, z;
            double vx, vy, vz;
            long n;
            if (!tokens.Next(i) || !tokens.Next(x) || !tokens.Next(y) || !tokens.Next(z) || !ToLong(i, n) ||
                !ToDouble(x, vx) || !ToDouble(y, vy) || !ToDouble(z, vz) || n != long(mesh.vertices.size()))
                return false;
            mesh.vertices.emplace_back(vx, vy, vz);
        } else if (t == "*MESH_TVERT") {
            std::string i, u, v;
            double tu, tv;
            long n;
            if (!tokens.Next(i) || !tokens.Next(u) || !tokens.Next(v) || !ToLong(i, n) || !ToDouble(u, tu) ||
                !ToDouble(v, tv) || n != long(mesh.tvertices.size()))
                return false;
            // The image's rows run down in the map and up in the file.
            mesh.tvertices.emplace_back(tu, 1 - tv);
        } else if (t == "*MESH_FACE") {
            // "*MESH_FACE 0: A: 0 B: 2 C: 1 AB: 1 ... *MESH_MTLID 0"
            std::string i, label, value;
            if (!tokens.Next(i))
                return false;
            AseFace face;
            for (int k = 0; k < 3; k++) {
                if (!tokens.Next(label) || !tokens.Next(value) || !ToLong(value, face.v[k]))
                    return false;
            }
            mesh.faces.push_back(face);
        } else if (t == "*MESH_MTLID") {
            std::string value;
            long id;
            if (!tokens.Next(value) || !ToLong(value, id) || mesh.faces.empty())
                return false;
            mesh.faces.back().material = id;
        } else if (t == "*MESH_TFACE") {
            std::string i, a, b, c;
            long n, ta, tb, tc;
            if (!tokens.Next(i) || !tokens.Next(a) || !tokens.Next(b) || !tokens.Next(c) || !ToLong(i, n) ||
                !ToLong(a, ta) || !ToLong(b, tb) || !ToLong(c, tc) || n != long(tfaces.size()))
                return false;
            tfaces.push_back({ta, tb, tc});
        }
    }
    if (depth != 0)
        return false;
    for (size_t f = 0; f < mesh.faces.size() && f < tfaces.size(); f++) {
        for (int k = 0; k < 3; k++)
            mesh.faces[f].tv[k] = tfaces[f][size_t(k)];
    }
    return true;
}

} // namespace

std::string ModelShaderKey(const std::string& name) {
    std::string key = GamePathKey(name);
    for (const char* root : {"textures/", "models/"}) {
        size_t at = key.find(root);
        if (at != std::string::npos && at > 0 && key[at - 1] == '/') {
            key.erase(0, at);
            break;
        }
    }
    size_t dot = key.rfind('.');
    size_t slash = key.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        key.erase(dot);
    return key;
}

bool ParseMd3(const std::string& bytes, ModelMesh& mesh, std::string& error) {
    mesh.surfaces.clear();
    const int64_t size = int64_t(bytes.size());
    if (bytes.size() < 108 || bytes.compare(0, 4, "IDP3") != 0) {
        error = "not an MD3 file";
        return false;
    }
    int32_t version = ReadInt(Bytes(bytes, 4));
    if (version != 15) {
        error = "MD3 version " + std::to_string(version) + ", not 15";
        return false;
    }
    int32_t frames = ReadInt(Bytes(bytes, 76));
    int32_t surfaces = ReadInt(Bytes(bytes, 84));
    int64_t at = ReadInt(Bytes(bytes, 100));
    if (frames < 1 || frames > MaxMd3Count || surfaces < 0 || surfaces > MaxMd3Count) {
        error = "the MD3 header gives " + std::to_string(frames) + " frames and " + std::to_string(surfaces) +
                " surfaces";
        return false;
    }
    for (int32_t s = 0; s < surfaces; s++) {
        const std::string where = "MD3 surface " + std::to_string(s);
        if (!Inside(at, 1, 108, size) || bytes.compare(size_t(at), 4, "IDP3") != 0) {
            error = where + " lies outside the file or has no IDP3 mark";
            return false;
        }
        const uint8_t* h = Bytes(bytes, size_t(at));
        int32_t shaders = ReadInt(h + 76), vertices = ReadInt(h + 80), triangles = ReadInt(h + 84);
        int64_t ofsTriangles = ReadInt(h + 88), ofsShaders = ReadInt(h + 92), ofsSt = ReadInt(h + 96);
        int64_t ofsXyz = ReadInt(h + 100), ofsEnd = ReadInt(h + 104);
        if (shaders < 0 || shaders > MaxMd3Count || vertices < 0 || vertices > MaxMd3Count || triangles < 0 ||
            triangles > MaxMd3Count || ofsEnd <= 0 || !Inside(at, 1, ofsEnd, size) ||
            !Inside(at + ofsTriangles, triangles, 12, size) || !Inside(at + ofsShaders, shaders, 68, size) ||
            !Inside(at + ofsSt, vertices, 8, size) || !Inside(at + ofsXyz, vertices, 8, size) ||
            ofsTriangles < 0 || ofsShaders < 0 || ofsSt < 0 || ofsXyz < 0) {
            error = where + ": a count or offset runs past the end of the file";
            return false;
        }
        ModelSurface surface;
        if (shaders > 0)
            surface.shader = FixedName(bytes, size_t(at + ofsShaders), 64);
        else
            surface.shader = UncountedShader(bytes, at, ofsShaders, {{ofsTriangles, 12 * int64_t(triangles)},
                                                                     {ofsSt, 8 * int64_t(vertices)},
                                                                     {ofsXyz, 8 * int64_t(vertices)}}, ofsEnd);
        if (surface.shader.empty())
            surface.shader = FixedName(bytes, size_t(at + 4), 64);
        surface.xyz.reserve(size_t(vertices));
        for (int32_t v = 0; v < vertices; v++) {
            const uint8_t* p = Bytes(bytes, size_t(at + ofsXyz + 8 * int64_t(v)));
            surface.xyz.emplace_back(ReadShort(p) / 64.0, ReadShort(p + 2) / 64.0, ReadShort(p + 4) / 64.0);
            surface.normals.push_back(DecodeMd3Normal(ReadUShort(p + 6)));
            const uint8_t* st = Bytes(bytes, size_t(at + ofsSt + 8 * int64_t(v)));
            surface.st.push_back(ReadFloat(st));
            surface.st.push_back(ReadFloat(st + 4));
        }
        surface.triangles.reserve(size_t(triangles) * 3);
        for (int32_t t = 0; t < triangles; t++) {
            for (int k = 0; k < 3; k++) {
                int32_t index = ReadInt(Bytes(bytes, size_t(at + ofsTriangles + 12 * int64_t(t) + 4 * k)));
                if (index < 0 || index >= vertices) {
                    error = where + " triangle " + std::to_string(t) + " names vertex " + std::to_string(index) +
                            " of " + std::to_string(vertices);
                    return false;
                }
                surface.triangles.push_back(uint32_t(index));
            }
        }
        mesh.surfaces.push_back(std::move(surface));
        at += ofsEnd;
    }
    return true;
}

bool ParseAse(const std::string& text, ModelMesh& mesh, std::string& error) {
    mesh.surfaces.clear();
    Tokens tokens(text);
    std::vector<AseMaterial> materials;
    std::vector<AseMesh> meshes;
    std::string t;
    bool ase = false;
    while (tokens.Next(t)) {
        if (t == "*3DSMAX_ASCIIEXPORT") {
            ase = true;
        } else if (t == "*MATERIAL") {
            std::string index;
            if (!tokens.Next(index))
                break;
            materials.emplace_back();
            if (!ReadAseMaterial(tokens, materials.back(), 0)) {
                error = "ASE material " + index + " is not closed";
                return false;
            }
        } else if (t == "*GEOMOBJECT") {
            meshes.emplace_back();
        } else if (t == "*MESH") {
            if (meshes.empty())
                meshes.emplace_back();
            if (!ReadAseMesh(tokens, meshes.back())) {
                error = "ASE mesh " + std::to_string(meshes.size() - 1) + " is damaged";
                return false;
            }
        } else if (t == "*MATERIAL_REF") {
            std::string value;
            long ref;
            if (!tokens.Next(value) || !ToLong(value, ref) || meshes.empty()) {
                error = "ASE *MATERIAL_REF without a mesh or number";
                return false;
            }
            meshes.back().materialRef = ref;
        }
    }
    if (!ase) {
        error = "not an ASE file";
        return false;
    }
    for (size_t m = 0; m < meshes.size(); m++) {
        const AseMesh& in = meshes[m];
        // One surface per material the mesh's faces use, made in the order the faces use them.
        std::map<const AseMaterial*, size_t> surfaceOf;
        std::vector<std::unique_ptr<ModelSurface>> surfaces;
        std::vector<std::unique_ptr<VertexTable>> tables;
        const std::vector<Vec3> noNormals;
        for (size_t f = 0; f < in.faces.size(); f++) {
            const AseFace& face = in.faces[f];
            for (int k = 0; k < 3; k++) {
                if (face.v[k] < 0 || size_t(face.v[k]) >= in.vertices.size() ||
                    (face.tv[k] >= 0 && size_t(face.tv[k]) >= in.tvertices.size())) {
                    error = "ASE mesh " + std::to_string(m) + " face " + std::to_string(f) + " names a missing vertex";
                    return false;
                }
            }
            const AseMaterial* material = nullptr;
            if (in.materialRef >= 0 && size_t(in.materialRef) < materials.size()) {
                material = &materials[size_t(in.materialRef)];
                if (!material->subs.empty())
                    material = &material->subs[size_t(std::labs(face.material)) % material->subs.size()];
            }
            auto it = surfaceOf.find(material);
            if (it == surfaceOf.end()) {
                it = surfaceOf.emplace(material, surfaces.size()).first;
                surfaces.emplace_back(new ModelSurface());
                if (material) {
                    surfaces.back()->shader = material->name.empty() ? material->bitmap : material->name;
                    surfaces.back()->otherShader = material->bitmap;
                }
                tables.emplace_back(new VertexTable(*surfaces.back()));
            }
            for (int k = 0; k < 3; k++) {
                surfaces[it->second]->triangles.push_back(
                    tables[it->second]->Get(face.v[k], face.tv[k], -1, in.vertices, in.tvertices, noNormals));
            }
        }
        for (auto& surface : surfaces)
            mesh.surfaces.push_back(std::move(*surface));
    }
    return true;
}

bool ParseObj(const std::string& text, ModelMesh& mesh, std::string& error) {
    mesh.surfaces.clear();
    std::vector<Vec3> positions, normals;
    std::vector<std::pair<double, double>> textures;
    std::map<std::string, size_t> surfaceOf;
    std::vector<std::unique_ptr<VertexTable>> tables;
    std::vector<std::unique_ptr<ModelSurface>> surfaces;
    size_t current = size_t(-1);
    size_t lineNumber = 0;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        lineNumber++;
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        Tokens tokens(line);
        std::string keyword;
        if (!tokens.Next(keyword))
            continue;
        std::vector<std::string> args;
        for (std::string a; tokens.Next(a);)
            args.push_back(a);
        auto fail = [&](const std::string& what) {
            error = "OBJ line " + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        if (keyword == "v" || keyword == "vn") {
            double x, y, z;
            if (args.size() < 3 || !ToDouble(args[0], x) || !ToDouble(args[1], y) || !ToDouble(args[2], z))
                return fail("a vertex needs three numbers");
            (keyword == "v" ? positions : normals).emplace_back(x, y, z);
        } else if (keyword == "vt") {
            double u, v = 0;
            if (args.empty() || !ToDouble(args[0], u) || (args.size() > 1 && !ToDouble(args[1], v)))
                return fail("a texture vertex needs a number");
            // The image's rows run down in the map and up in the file.
            textures.emplace_back(u, 1 - v);
        } else if (keyword == "usemtl") {
            std::string name = args.empty() ? "" : args[0];
            auto it = surfaceOf.find(name);
            if (it == surfaceOf.end()) {
                it = surfaceOf.emplace(name, surfaces.size()).first;
                surfaces.emplace_back(new ModelSurface());
                surfaces.back()->shader = name;
                tables.emplace_back(new VertexTable(*surfaces.back()));
            }
            current = it->second;
        } else if (keyword == "f") {
            if (args.size() < 3)
                return fail("a face needs three corners");
            if (current == size_t(-1)) {
                current = surfaces.size();
                surfaceOf.emplace("", current);
                surfaces.emplace_back(new ModelSurface());
                tables.emplace_back(new VertexTable(*surfaces.back()));
            }
            std::vector<uint32_t> corners;
            for (const std::string& corner : args) {
                long index[3] = {0, 0, 0};
                size_t sizes[3] = {positions.size(), textures.size(), normals.size()};
                size_t at = 0;
                for (int k = 0; k < 3; k++) {
                    size_t slash = corner.find('/', at);
                    std::string part = corner.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
                    long n = 0;
                    if (!part.empty()) {
                        if (!ToLong(part, n) || n == 0)
                            return fail("a face corner is not a vertex number");
                        // Negative numbers count back from the last vertex so far.
                        n = n < 0 ? long(sizes[k]) + n : n - 1;
                        if (n < 0 || size_t(n) >= sizes[k])
                            return fail("a face names a missing vertex");
                        index[k] = n;
                    } else {
                        if (k == 0)
                            return fail("a face corner has no vertex");
                        index[k] = -1;
                    }
                    if (slash == std::string::npos) {
                        for (int rest = k + 1; rest < 3; rest++)
                            index[rest] = -1;
                        break;
                    }
                    at = slash + 1;
                }
                corners.push_back(tables[current]->Get(index[0], index[1], index[2], positions, textures, normals));
            }
            // A polygon is a fan around its first corner.
            for (size_t k = 2; k < corners.size(); k++) {
                surfaces[current]->triangles.push_back(corners[0]);
                surfaces[current]->triangles.push_back(corners[k - 1]);
                surfaces[current]->triangles.push_back(corners[k]);
            }
        }
    }
    for (auto& surface : surfaces) {
        if (!surface->triangles.empty())
            mesh.surfaces.push_back(std::move(*surface));
    }
    return true;
}

bool ParseModel(const std::string& name, const std::string& bytes, ModelMesh& mesh, std::string& error) {
    std::string key = GamePathKey(name);
    if (HasSuffix(key, ".md3"))
        return ParseMd3(bytes, mesh, error);
    if (HasSuffix(key, ".ase"))
        return ParseAse(bytes, mesh, error);
    if (HasSuffix(key, ".obj"))
        return ParseObj(bytes, mesh, error);
    error = "not a model file this converter reads";
    return false;
}

bool MentionsAny(const std::string& bytes, const std::vector<std::string>& words) {
    if (words.empty())
        return false;
    size_t longest = 0;
    for (const std::string& word : words) {
        if (word.empty())
            return true;
        longest = std::max(longest, word.size());
    }
    // Lower-cased a piece at a time, each piece beginning with the end of the one before, so
    // that a word across two pieces is seen: a model file may be megabytes, and a copy of it
    // whole was the largest thing the converter held on a map with models.
    constexpr size_t Piece = size_t(1) << 16;
    std::string lower;
    for (size_t at = 0; at < bytes.size(); at += Piece) {
        size_t begin = at >= longest - 1 ? at - (longest - 1) : 0;
        size_t end = std::min(bytes.size(), at + Piece);
        lower.assign(bytes, begin, end - begin);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        for (const std::string& word : words) {
            if (lower.find(word) != std::string::npos)
                return true;
        }
    }
    return false;
}

void GameDataModels::Before() {
    if (before_) {
        before_();
        before_ = nullptr;
    }
}

std::vector<std::string> GameDataModels::Names(const std::string& prefix) {
    Before();
    return gameData_.FileNames(prefix, {".md3", ".ase", ".obj"});
}

bool GameDataModels::Load(const std::string& name, ModelMesh& mesh) {
    Before();
    std::string bytes, error;
    return gameData_.ReadAny(name, MaxModelBytes, bytes) && ParseModel(name, bytes, mesh, error);
}

bool GameDataModels::LoadMentioning(const std::string& name, const std::vector<std::string>& words, ModelMesh& mesh,
                                    size_t largest) {
    Before();
    std::string bytes, error;
    size_t readBytes = largest < MaxModelBytes ? largest + 1 : MaxModelBytes;
    // An ASE file's surfaces take their shaders from its materials, and 3D Studio writes the
    // material list before the geometry: when the file's first bytes hold the whole list and it
    // mentions none of the words, the rest (often hundreds of kilobytes) is not inflated.
    if (HasSuffix(GamePathKey(name), ".ase")) {
        if (!gameData_.ReadAny(name, AseHeadBytes, bytes))
            return false;
        size_t list = bytes.find("*MATERIAL_LIST"), geometry = bytes.find("*GEOMOBJECT");
        if (list != std::string::npos && geometry != std::string::npos && list < geometry &&
            !MentionsAny(bytes.substr(0, geometry), words))
            return false;
        if (bytes.size() < AseHeadBytes)
            return MentionsAny(bytes, words) && ParseModel(name, bytes, mesh, error);
    }
    return gameData_.ReadAny(name, readBytes, bytes) && bytes.size() <= largest && MentionsAny(bytes, words) &&
           ParseModel(name, bytes, mesh, error);
}

ShaderModelHints GameDataModels::ModelHints(const std::string& shader) {
    Before();
    return gameData_.ModelHints(shader);
}
