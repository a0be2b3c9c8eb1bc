// Converts every compiled Quake II map in a folder and checks the written MAP files against the
// BSP files they came from. The MAP is read back with the tests' own parser; each side's plane
// comes from its three points, its texture axes from the written numbers through the classic
// Quake II rule (implemented here again) or directly from the Valve 220 axes. Per map it fails
// when any of these does not hold:
//   - the map converts and its MAP parses; a Valve 220 map says "mapversion" "220";
//   - every written brush lies on one BSP brush of its model: each side on one of that brush's
//     planes (normal within 1e-5, distance within 0.01, brush entities shifted by their origin);
//   - every BSP brush that encloses a volume is written;
//   - no two sides of a written brush lie in nearly one plane, and every side bounds a face;
//   - every side the game draws (a texinfo without nodraw, hint or skip) has its texture name,
//     and texture axes equal to its texinfo's vecs (within 1e-5 relative, shifts within 0.001).
// It prints per map the brushes written, the bevel sides dropped, the share of drawn sides whose
// vecs come back exactly, the syntax chosen, and the widest face a dropped side bounds on its BSP
// brush beside the narrowest a written side bounds. A missing folder is a plain skip (exit 77).
//   winmap_q2maps CORPUS_FOLDER OUTPUT_FOLDER [--details N]
#include "converter/Winmap.h"
#include "converter/q2/Q2Bsp.h"
#include "tests/unit/converter/MapParser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

constexpr double NormalTolerance = 1e-5;
constexpr double DistTolerance = 0.01;
// Two sides of one brush closer than this in angle (1 - cosine) and distance are one plane.
constexpr double CoplanarCosine = 1e-5;
constexpr double CoplanarDistance = 0.1;
// A face narrower than this (twice the area over the perimeter) bounds nothing.
constexpr double MinFaceWidth = 0.01;
constexpr double AxisTolerance = 1e-5;
constexpr double ShiftTolerance = 1e-3;
constexpr double Pi = 3.14159265358979323846;

struct V3 {
    double v[3] = {0, 0, 0};
    double& operator[](int i) { return v[i]; }
    double operator[](int i) const { return v[i]; }
};

double Dot3(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

V3 Sub(const V3& a, const V3& b) {
    V3 r;
    for (int k = 0; k < 3; k++)
        r[k] = a[k] - b[k];
    return r;
}

V3 Cross3(const V3& a, const V3& b) {
    V3 r;
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
    return r;
}

double Len(const V3& a) {
    return std::sqrt(Dot3(a, a));
}

struct P {
    V3 n;
    double d = 0;
};

P FromParsed(const ParsedPlane& p) {
    P r;
    for (int k = 0; k < 3; k++)
        r.n[k] = p.normal[k];
    r.d = p.dist;
    return r;
}

bool Same(const P& a, const P& b) {
    for (int k = 0; k < 3; k++) {
        if (std::fabs(a.n[k] - b.n[k]) > NormalTolerance)
            return false;
    }
    return std::fabs(a.d - b.d) <= DistTolerance;
}

// The face plane i bounds inside the other planes: a huge square clipped by each of them.
std::vector<V3> Face(const std::vector<P>& planes, size_t i) {
    const V3& n = planes[i].n;
    V3 up;
    up[std::fabs(n[2]) > 0.6 ? 0 : 2] = 1;
    double along = Dot3(up, n);
    for (int k = 0; k < 3; k++)
        up[k] -= n[k] * along;
    double l = Len(up);
    for (int k = 0; k < 3; k++)
        up[k] *= 1e6 / l;
    V3 right = Cross3(up, n);
    V3 centre;
    for (int k = 0; k < 3; k++)
        centre[k] = n[k] * planes[i].d;
    std::vector<V3> w(4);
    for (int k = 0; k < 3; k++) {
        w[0][k] = centre[k] - right[k] + up[k];
        w[1][k] = centre[k] + right[k] + up[k];
        w[2][k] = centre[k] + right[k] - up[k];
        w[3][k] = centre[k] - right[k] - up[k];
    }
    for (size_t j = 0; j < planes.size() && !w.empty(); j++) {
        if (j == i)
            continue;
        std::vector<V3> out;
        for (size_t a = 0; a < w.size(); a++) {
            const V3& p = w[a];
            const V3& q = w[(a + 1) % w.size()];
            double dp = Dot3(planes[j].n, p) - planes[j].d;
            double dq = Dot3(planes[j].n, q) - planes[j].d;
            if (dp <= 1e-7)
                out.push_back(p);
            if ((dp > 1e-7 && dq < -1e-7) || (dp < -1e-7 && dq > 1e-7)) {
                V3 m;
                double t = dp / (dp - dq);
                for (int k = 0; k < 3; k++)
                    m[k] = p[k] + (q[k] - p[k]) * t;
                out.push_back(m);
            }
        }
        w.swap(out);
    }
    return w;
}

double Width(const std::vector<V3>& w) {
    if (w.size() < 3)
        return 0;
    V3 area;
    double perimeter = 0;
    for (size_t i = 0; i < w.size(); i++) {
        perimeter += Len(Sub(w[(i + 1) % w.size()], w[i]));
        if (i >= 1 && i + 1 < w.size()) {
            V3 c = Cross3(Sub(w[i], w[0]), Sub(w[i + 1], w[0]));
            for (int k = 0; k < 3; k++)
                area[k] += c[k];
        }
    }
    return perimeter > 0 ? Len(area) / perimeter : 0;
}

// The classic Quake II rule: the base axes of the first axial plane nearest to the normal,
// turned by the rotation about that plane's axis, divided by the scales; shifts in texels.
void ClassicRule(const V3& normal, const double alignment[5], V3 axes[2], double shifts[2]) {
    static const double table[6][3][3] = {
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};
    int best = 0;
    double bestDot = 0;
    for (int i = 0; i < 6; i++) {
        double dot = normal[0] * table[i][0][0] + normal[1] * table[i][0][1] + normal[2] * table[i][0][2];
        if (dot > bestDot) {
            bestDot = dot;
            best = i;
        }
    }
    double rotation = alignment[2];
    double sine = 0, cosine = 1;
    if (rotation == 90) {
        sine = 1;
        cosine = 0;
    } else if (rotation == 180) {
        cosine = -1;
    } else if (rotation == 270) {
        sine = -1;
        cosine = 0;
    } else if (rotation != 0) {
        sine = std::sin(rotation / 180 * Pi);
        cosine = std::cos(rotation / 180 * Pi);
    }
    for (int a = 0; a < 2; a++) {
        for (int k = 0; k < 3; k++)
            axes[a][k] = table[best][a + 1][k];
    }
    int sv = axes[0][0] != 0 ? 0 : axes[0][1] != 0 ? 1 : 2;
    int tv = axes[1][0] != 0 ? 0 : axes[1][1] != 0 ? 1 : 2;
    for (int a = 0; a < 2; a++) {
        double ns = cosine * axes[a][sv] - sine * axes[a][tv];
        double nt = sine * axes[a][sv] + cosine * axes[a][tv];
        axes[a][sv] = ns;
        axes[a][tv] = nt;
    }
    for (int a = 0; a < 2; a++) {
        double scale = alignment[3 + a] == 0 ? 1 : alignment[3 + a];
        for (int k = 0; k < 3; k++)
            axes[a][k] /= scale;
        shifts[a] = alignment[a];
    }
}

// The written side's texture axes in texels; false when the line is too short.
bool WrittenAxes(const ParsedSide& side, const V3& normal, V3 axes[2], double shifts[2]) {
    if (side.valveAxes) {
        if (side.rest.size() < 3)
            return false;
        for (int a = 0; a < 2; a++) {
            double scale = side.rest[size_t(1 + a)] == 0 ? 1 : side.rest[size_t(1 + a)];
            for (int k = 0; k < 3; k++)
                axes[a][k] = side.axes[a][k] / scale;
            shifts[a] = side.axes[a][3];
        }
        return true;
    }
    if (side.rest.size() < 5)
        return false;
    ClassicRule(normal, side.rest.data(), axes, shifts);
    return true;
}

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

V3 ParseVector(const std::string* text) {
    V3 v;
    if (text)
        std::sscanf(text->c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]);
    return v;
}

struct Result {
    size_t brushes = 0;
    size_t writtenSides = 0;
    size_t bspSidesOfWritten = 0;   // sides the BSP stores for the brushes written
    size_t offPlane = 0;
    size_t unmatchedBrushes = 0;
    size_t missingBrushes = 0;
    size_t coplanar = 0;
    size_t faceless = 0;
    size_t drawn = 0;
    size_t aligned = 0;
    size_t wrongTexture = 0;
    double widestDropped = 0;       // the widest face a dropped side bounds on the BSP brush
    double narrowestKept = 1e9;     // the narrowest face a written side bounds there
    size_t duplicates = 0;          // sides dropped in nearly the plane of a written one
    std::string syntax = "Quake II";
    bool versionKeyMissing = false;
};

struct BspBrushPlanes {
    std::vector<P> planes;
    std::vector<int32_t> texInfo;
    bool taken = false;
    bool solid = false;     // encloses a volume
};

bool CheckMap(const std::string& bspPath, const std::string& outputFolder, int& details, Result& r) {
    std::string name = std::filesystem::path(bspPath).stem().string();
    std::string out, err;
    if (RunWinmap({"-bsp2map", bspPath}, outputFolder, out, err) != 0) {
        std::cout << name << ": conversion failed: " << err;
        return false;
    }
    std::string text, bytes, error;
    std::vector<ParsedEntity> written, bspEntities;
    if (!ReadFile(outputFolder + "/" + name + ".map", text) || !ParseMapText(text, written, error)) {
        std::cout << name << ": the written MAP does not parse: " << error << "\n";
        return false;
    }
    if (!ReadFile(bspPath, bytes))
        return false;
    Q2Bsp bsp = ReadQ2Bsp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!ParseMapText(bsp.entityText, bspEntities, error) || bspEntities.size() != written.size()) {
        std::cout << name << ": the entities written are not the BSP's entities\n";
        return false;
    }
    bool valve = text.find(" [ ") != std::string::npos;
    if (valve) {
        r.syntax = "Valve 220 (Quake II)";
        const std::string* version = written[0].Find("mapversion");
        r.versionKeyMissing = !version || *version != "220";
    }

    // Brushes no leaf refers to are the world's, as far as this check is concerned.
    std::vector<std::vector<int32_t>> byModel = bsp.modelBrushes;
    std::vector<bool> listed(bsp.brushes.size(), false);
    for (const auto& list : byModel) {
        for (int32_t b : list)
            listed[size_t(b)] = true;
    }
    for (size_t b = 0; b < bsp.brushes.size(); b++) {
        if (!listed[b])
            byModel[0].push_back(int32_t(b));
    }

    bool haveWorld = false;
    for (size_t e = 0; e < written.size(); e++) {
        const ParsedEntity& source = bspEntities[e];
        const std::string* classname = source.Find("classname");
        const std::string* modelKey = source.Find("model");
        long model = -1;
        if (classname && *classname == "worldspawn" && !haveWorld) {
            model = 0;
            haveWorld = true;
        } else if (modelKey && modelKey->size() > 1 && (*modelKey)[0] == '*') {
            model = std::atol(modelKey->c_str() + 1);
        }
        if (model < 0 || size_t(model) >= byModel.size()) {
            r.unmatchedBrushes += written[e].brushes.size();
            continue;
        }
        V3 origin = model > 0 ? ParseVector(source.Find("origin")) : V3();
        std::vector<BspBrushPlanes> candidates;
        for (int32_t b : byModel[size_t(model)]) {
            const Q2Brush& brush = bsp.brushes[size_t(b)];
            BspBrushPlanes c;
            for (int32_t s = brush.firstSide; s < brush.firstSide + brush.sideCount; s++) {
                const Q2Plane& q = bsp.planes[size_t(bsp.sides[size_t(s)].plane)];
                P p;
                for (int k = 0; k < 3; k++)
                    p.n[k] = q.normal[k];
                p.d = double(q.dist) + Dot3(p.n, origin);
                c.planes.push_back(p);
                c.texInfo.push_back(bsp.sides[size_t(s)].texInfo);
            }
            for (size_t i = 0; i < c.planes.size() && !c.solid; i++)
                c.solid = Width(Face(c.planes, i)) >= 0.1;
            candidates.push_back(c);
        }

        size_t next = 0;
        for (const ParsedBrush& brush : written[e].brushes) {
            r.brushes++;
            std::vector<P> planes;
            for (const ParsedSide& side : brush.sides)
                planes.push_back(FromParsed(SidePlane(side)));
            r.writtenSides += planes.size();
            // Side i of the written brush is side match[i] of the BSP brush found.
            std::vector<size_t> match(planes.size());
            auto fits = [&](const BspBrushPlanes& c) {
                if (c.taken)
                    return false;
                for (size_t i = 0; i < planes.size(); i++) {
                    size_t j = 0;
                    while (j < c.planes.size() && !Same(planes[i], c.planes[j]))
                        j++;
                    if (j == c.planes.size())
                        return false;
                    match[i] = j;
                }
                return true;
            };
            size_t found = candidates.size();
            // The converter keeps the compiler's order; search all when it does not.
            for (size_t k = next; k < candidates.size() && found == candidates.size(); k++) {
                if (fits(candidates[k]))
                    found = k;
            }
            for (size_t k = 0; k < next && found == candidates.size(); k++) {
                if (fits(candidates[k]))
                    found = k;
            }
            if (found == candidates.size()) {
                r.unmatchedBrushes++;
                r.offPlane += planes.size();
                if (details-- > 0)
                    std::cout << name << ": entity " << e << " brush " << (r.brushes - 1)
                              << " lies on no BSP brush of model " << model << "\n";
                continue;
            }
            BspBrushPlanes& c = candidates[found];
            c.taken = true;
            next = found + 1;
            r.bspSidesOfWritten += c.planes.size();

            std::vector<bool> kept(c.planes.size(), false);
            for (size_t i = 0; i < planes.size(); i++)
                kept[match[i]] = true;
            for (size_t j = 0; j < c.planes.size(); j++) {
                // A side in nearly the plane of a kept one is a duplicate, not a bevel; the
                // others' faces are measured without the sides parallel to them.
                bool duplicate = false;
                std::vector<P> others = {c.planes[j]};
                for (size_t k = 0; k < c.planes.size(); k++) {
                    bool parallel = Dot3(c.planes[j].n, c.planes[k].n) > 1 - CoplanarCosine;
                    if (k != j && parallel && kept[k] && !kept[j] &&
                        std::fabs(c.planes[j].d - c.planes[k].d) < CoplanarDistance)
                        duplicate = true;
                    if (!parallel)
                        others.push_back(c.planes[k]);
                }
                if (duplicate) {
                    r.duplicates++;
                    continue;
                }
                double width = Width(Face(others, 0));
                if (!kept[j] && width > 0.1 && details-- > 0)
                    std::cout << name << ": entity " << e << " brush " << (r.brushes - 1) << " BSP side " << j
                              << " dropped, its face " << width << " wide\n";
                if (kept[j])
                    r.narrowestKept = std::min(r.narrowestKept, width);
                else
                    r.widestDropped = std::max(r.widestDropped, width);
            }

            for (size_t i = 0; i < planes.size(); i++) {
                for (size_t j = i + 1; j < planes.size(); j++) {
                    if (Dot3(planes[i].n, planes[j].n) > 1 - CoplanarCosine &&
                        std::fabs(planes[i].d - planes[j].d) < CoplanarDistance)
                        r.coplanar++;
                }
                if (Width(Face(planes, i)) < MinFaceWidth) {
                    r.faceless++;
                    if (details-- > 0)
                        std::cout << name << ": entity " << e << " brush " << (r.brushes - 1) << " side " << i
                                  << " bounds no face\n";
                }
                int32_t t = c.texInfo[match[i]];
                if (t < 0)
                    continue;
                const Q2TexInfo& texInfo = bsp.texInfos[size_t(t)];
                if (texInfo.flags & (Q2SurfaceNoDraw | Q2SurfaceHint | Q2SurfaceSkip))
                    continue;
                r.drawn++;
                const ParsedSide& side = brush.sides[i];
                if (side.texture != texInfo.name) {
                    r.wrongTexture++;
                    continue;
                }
                V3 axes[2];
                double shifts[2];
                if (!WrittenAxes(side, planes[i].n, axes, shifts))
                    continue;
                bool same = true;
                for (int a = 0; a < 2; a++) {
                    V3 want;
                    for (int k = 0; k < 3; k++)
                        want[k] = texInfo.vecs[a][k];
                    double tolerance = AxisTolerance * std::max(1.0, Len(want));
                    for (int k = 0; k < 3; k++)
                        same = same && std::fabs(axes[a][k] - want[k]) <= tolerance;
                    double wantShift = double(texInfo.vecs[a][3]) - Dot3(origin, want);
                    same = same && std::fabs(shifts[a] - wantShift) <= ShiftTolerance;
                }
                if (same) {
                    r.aligned++;
                } else if (details-- > 0) {
                    std::cout << name << ": entity " << e << " brush " << (r.brushes - 1) << " side " << i
                              << " (" << side.texture << ") does not give back its texinfo " << t << "\n";
                }
            }
        }
        for (const BspBrushPlanes& c : candidates) {
            if (!c.taken && c.solid)
                r.missingBrushes++;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::cerr << "usage: winmap_q2maps CORPUS_FOLDER OUTPUT_FOLDER [--details N]\n";
        return 2;
    }
    std::string folder = argv[1], outputFolder = argv[2];
    int details = argc == 5 ? std::atoi(argv[4]) : 0;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::cout << "skipped: " << folder << " is absent, so the Quake II maps were not checked\n";
        return 77;
    }
    std::vector<std::string> maps;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".bsp")
            maps.push_back(entry.path().string());
    }
    std::sort(maps.begin(), maps.end());
    if (maps.empty()) {
        std::cout << "skipped: " << folder << " holds no .bsp files\n";
        return 77;
    }
    std::filesystem::create_directories(outputFolder, ec);
    bool ok = true;
    std::printf("%-10s %7s %12s %14s %9s  %-21s %-17s %s\n", "map", "brushes", "dropped/dup", "aligned", "share",
                "syntax", "faces drop/kept", "problems");
    for (const std::string& path : maps) {
        std::string name = std::filesystem::path(path).stem().string();
        Result r;
        if (!CheckMap(path, outputFolder, details, r)) {
            ok = false;
            continue;
        }
        std::string problems;
        auto add = [&](size_t count, const char* what) {
            if (count)
                problems += (problems.empty() ? "" : ", ") + std::to_string(count) + " " + what;
        };
        add(r.unmatchedBrushes, "brushes on no BSP brush");
        add(r.missingBrushes, "BSP brushes not written");
        add(r.coplanar, "nearly coplanar side pairs");
        add(r.faceless, "sides bounding no face");
        add(r.wrongTexture, "drawn sides with another texture");
        add(r.drawn - r.aligned - r.wrongTexture, "drawn sides misaligned");
        if (r.versionKeyMissing)
            problems += (problems.empty() ? "" : ", ") + std::string("no \"mapversion\" \"220\"");
        std::string aligned = std::to_string(r.aligned) + "/" + std::to_string(r.drawn);
        double share = r.drawn ? 100.0 * double(r.aligned) / double(r.drawn) : 100.0;
        char widths[64];
        std::snprintf(widths, sizeof widths, "%.4f/%.3f", r.widestDropped, r.narrowestKept);
        std::string dropped = std::to_string(r.bspSidesOfWritten - (r.writtenSides - r.offPlane)) + "/" +
                              std::to_string(r.duplicates);
        std::printf("%-10s %7zu %12s %14s %8.2f%%  %-21s %-17s %s\n", name.c_str(), r.brushes, dropped.c_str(),
                    aligned.c_str(), share, r.syntax.c_str(), widths, problems.empty() ? "none" : problems.c_str());
        ok = ok && problems.empty();
        std::filesystem::remove(outputFolder + "/" + name + ".map", ec);
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
