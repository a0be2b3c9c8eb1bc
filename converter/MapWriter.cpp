// MAP text output. A brush side is "( p0 ) ( p1 ) ( p2 ) texture 0 0 0 0.5 0.5 flags 0 0":
// the three points, the texture, the default alignment (no shift, no rotation, half scale) and
// the content flags (only the detail flag is written). A patch lists its control grid column
// by column, each point as ( x y z s t ), which is the order a map compiler reads back.
#include "converter/MapWriter.h"

#include <cstdio>

namespace {

constexpr int32_t DetailContentFlag = 0x8000000;

void AppendPoint(std::string& out, const Vec3& p) {
    out += "( ";
    for (int k = 0; k < 3; k++) {
        out += FormatNumber(p[k]);
        out += ' ';
    }
    out += ')';
}

void AppendQuoted(std::string& out, const std::string& s) {
    out += '"';
    out += s;
    out += '"';
}

} // namespace

std::string FormatNumber(double value) {
    double whole = std::round(value);
    if (std::fabs(value - whole) < 1e-9) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.0f", whole == 0 ? 0.0 : whole);
        return buffer;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    if (s == "-0")
        s = "0";
    return s;
}

std::string WriteMap(const Map& map) {
    std::string out;
    for (size_t e = 0; e < map.entities.size(); e++) {
        const MapEntity& entity = map.entities[e];
        out += "// entity " + std::to_string(e) + "\n{\n";
        for (const auto& kv : entity.keys) {
            AppendQuoted(out, kv.first);
            out += ' ';
            AppendQuoted(out, kv.second);
            out += '\n';
        }
        size_t primitive = 0;
        for (const MapBrush& brush : entity.brushes) {
            out += "// brush " + std::to_string(primitive++) + "\n{\n";
            for (const MapSide& side : brush.sides) {
                for (const Vec3& p : side.points) {
                    AppendPoint(out, p);
                    out += ' ';
                }
                out += side.texture;
                out += " 0 0 0 0.5 0.5 ";
                out += std::to_string(side.contentFlags & DetailContentFlag);
                out += " 0 0\n";
            }
            out += "}\n";
        }
        for (const MapPatch& patch : entity.patches) {
            out += "// brush " + std::to_string(primitive++) + "\n{\npatchDef2\n{\n";
            out += patch.texture;
            out += "\n( " + std::to_string(patch.width) + ' ' + std::to_string(patch.height) + " 0 0 0 )\n(\n";
            for (int32_t column = 0; column < patch.width; column++) {
                out += "( ";
                for (int32_t row = 0; row < patch.height; row++) {
                    const MapPatchPoint& p = patch.points[size_t(row) * size_t(patch.width) + size_t(column)];
                    out += "( ";
                    for (int k = 0; k < 3; k++) {
                        out += FormatNumber(p.xyz[k]);
                        out += ' ';
                    }
                    out += FormatNumber(p.s) + ' ' + FormatNumber(p.t) + " ) ";
                }
                out += ")\n";
            }
            out += ")\n}\n}\n";
        }
        out += "}\n";
    }
    return out;
}
