// MAP text output: the entity and brush framing shared by every syntax; each side line comes
// from its syntax's writer (SideSyntax.h). A patch lists its control grid column by column,
// each point as ( x y z s t ), which is the order a map compiler reads back.
#include "converter/map/MapWriter.h"

#include "converter/Parallel.h"
#include "converter/map/SideSyntax.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

void AppendQuoted(std::string& out, const std::string& s) {
    out += '"';
    out += s;
    out += '"';
}

bool IsValve220(MapSyntax syntax) {
    return syntax == MapSyntax::Valve220 || syntax == MapSyntax::Valve220Quake2;
}

void AppendSide(std::string& out, const MapSide& side, MapSyntax syntax) {
    switch (syntax) {
    case MapSyntax::Quake3:
        AppendQuake3Side(out, side);
        break;
    case MapSyntax::BrushPrimitives:
        AppendBrushPrimitivesSide(out, side);
        break;
    case MapSyntax::Quake:
    case MapSyntax::Quake2:
        AppendQuakeSide(out, side, syntax == MapSyntax::Quake2);
        break;
    case MapSyntax::Valve220:
    case MapSyntax::Valve220Quake2:
        AppendValve220Side(out, side, syntax == MapSyntax::Valve220Quake2);
        break;
    }
}

void AppendKeys(std::string& out, const MapEntity& entity, bool world, MapSyntax syntax) {
    bool needVersion = world && IsValve220(syntax);
    for (const auto& kv : entity.keys) {
        if (needVersion && kv.first == "mapversion")
            continue;
        AppendQuoted(out, kv.first);
        out += ' ';
        AppendQuoted(out, kv.second);
        out += '\n';
        // Editors and compilers read the side syntax from the world's "mapversion" key.
        if (needVersion && kv.first == "classname") {
            out += "\"mapversion\" \"220\"\n";
            needVersion = false;
        }
    }
    if (needVersion)
        out += "\"mapversion\" \"220\"\n";
}

void AppendPatch(std::string& out, const MapPatch& patch) {
    out += "{\npatchDef2\n{\n";
    out += patch.texture;
    out += "\n( " + std::to_string(patch.width) + ' ' + std::to_string(patch.height) + " 0 0 0 )\n(\n";
    for (int32_t column = 0; column < patch.width; column++) {
        out += "( ";
        for (int32_t row = 0; row < patch.height; row++) {
            const MapPatchPoint& p = patch.points[size_t(row) * size_t(patch.width) + size_t(column)];
            out += "( ";
            for (int k = 0; k < 3; k++) {
                AppendNumber(out, p.xyz[k]);
                out += ' ';
            }
            AppendNumber(out, p.s);
            out += ' ';
            AppendNumber(out, p.t);
            out += " ) ";
        }
        out += ")\n";
    }
    out += ")\n}\n}\n";
}

} // namespace

namespace {

// Whether the byte at i of name (with prev the byte before it as written, 0 at the start) is one
// a MAP reader would misread.
bool Offending(const std::string& name, size_t i, char prev) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= ' ' || c == '"' || c == 127)
        return true;
    switch (c) {
    case '(': case ')': case '[': case ']': case '}':
        return true;
    case '{':
        return i > 0 || name.size() == 1;
    case ';': case '#':
        return i == 0;
    case '/': case '*':
        return prev == '/';
    default:
        return false;
    }
}

} // namespace

bool IsSafeTextureName(const std::string& name) {
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); i++) {
        if (Offending(name, i, i ? name[i - 1] : 0))
            return false;
    }
    return true;
}

std::string SafeTextureName(const std::string& name) {
    if (name.empty())
        return "_";
    std::string safe = name;
    for (size_t i = 0; i < safe.size(); i++) {
        // The byte before as already written: "///x" becomes "/_/x", not "/__x".
        if (Offending(name, i, i ? safe[i - 1] : 0))
            safe[i] = '_';
    }
    return safe;
}

std::string MakeTextureNamesSafe(Map& map) {
    // The brushes are checked in blocks side by side, each block keeping the names it made safe;
    // the set of them is the same whatever the order.
    constexpr size_t BlockSize = 64;
    std::vector<MapBrush*> brushes;
    for (MapEntity& entity : map.entities) {
        for (MapBrush& brush : entity.brushes)
            brushes.push_back(&brush);
    }
    std::vector<std::vector<std::string>> made((brushes.size() + BlockSize - 1) / BlockSize);
    auto check = [](std::string& texture, std::vector<std::string>& into) {
        if (IsSafeTextureName(texture))
            return;
        texture = SafeTextureName(texture);
        into.push_back(texture);
    };
    ParallelFor(made.size(), [&](size_t b) {
        for (size_t i = b * BlockSize; i < std::min(brushes.size(), (b + 1) * BlockSize); i++) {
            for (MapSide& side : brushes[i]->sides)
                check(side.texture, made[b]);
        }
    }, 1);
    std::vector<std::string> patchNames;
    for (MapEntity& entity : map.entities) {
        for (MapPatch& patch : entity.patches)
            check(patch.texture, patchNames);
    }
    std::set<std::string> changed(patchNames.begin(), patchNames.end());
    for (const std::vector<std::string>& names : made)
        changed.insert(names.begin(), names.end());
    if (changed.empty())
        return std::string();
    std::string note = "texture names a MAP reader would misread, written in a safe form: " +
                       std::to_string(changed.size()) + " (";
    size_t listed = 0;
    for (const std::string& name : changed) {
        if (listed == 10) {
            note += ", ...";
            break;
        }
        note += (listed++ ? ", " : "") + name;
    }
    return note + ")";
}

std::string FormatNumber(double value) {
    std::string s;
    AppendNumber(s, value);
    return s;
}

namespace {

// Writes the decimal digits of n (n < 10^19) so that they end just before end; returns where
// they start.
char* PutDigits(char* end, uint64_t n) {
    do {
        *--end = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return end;
}

// The fast form of a number for the values a map holds: whole numbers below 2^53 and others
// below 10^9 in magnitude, whose sixth decimal printf would round the same way (the value times a
// million does not lie within its rounding error of a half). Writes the text so that it ends just
// before end (40 characters are room enough) and returns where it starts; nullptr for the rest.
char* PutNumberQuickly(char* end, double value) {
    char* start = end;
    double whole = RoundedOf(value);
    if (std::fabs(value - whole) < 1e-9) {
        if (std::fabs(whole) >= 9007199254740992.0)
            return nullptr;
        start = PutDigits(end, uint64_t(std::fabs(whole)));
        if (whole < 0)
            *--start = '-';
        return start;
    }
    double magnitude = std::fabs(value);
    if (!(magnitude < 1e9))
        return nullptr;
    double scaled = magnitude * 1e6;
    double below = std::floor(scaled);
    double fraction = scaled - below;
    // The product is off the exact one by at most half its last place; a fraction that close to
    // a half could round either way.
    if (std::fabs(fraction - 0.5) <= scaled * 4e-16 + 1e-300)
        return nullptr;
    uint64_t millionths = uint64_t(below) + (fraction > 0.5 ? 1 : 0);
    uint64_t decimals = millionths % 1000000;
    if (decimals != 0) {
        // Six places written, the trailing zeros then cut off below.
        for (int i = 0; i < 6; i++) {
            *--start = char('0' + decimals % 10);
            decimals /= 10;
        }
        *--start = '.';
    }
    start = PutDigits(start, millionths / 1000000);
    if (value < 0 && millionths != 0)
        *--start = '-';
    return start;
}

// The number's text into buffer (64 characters); returns its length.
size_t FormatNumberInto(char* buffer, double value) {
    char text[40];
    char* end = text + sizeof text;
    char* start = PutNumberQuickly(end, value);
    if (start) {
        // A fraction's trailing zeros go (a whole number has no point, so keeps its own).
        if (std::memchr(start, '.', size_t(end - start))) {
            while (end[-1] == '0')
                end--;
        }
        std::memcpy(buffer, start, size_t(end - start));
        return size_t(end - start);
    }
    // printf's text, cut to what the buffer holds.
    double whole = RoundedOf(value);
    if (std::fabs(value - whole) < 1e-9)
        return size_t(std::min(std::max(std::snprintf(buffer, 64, "%.0f", whole == 0 ? 0.0 : whole), 0), 63));
    int length = std::min(std::max(std::snprintf(buffer, 64, "%.6f", value), 0), 63);
    while (length > 0 && buffer[length - 1] == '0')
        length--;
    if (length > 0 && buffer[length - 1] == '.')
        length--;
    if (length == 2 && buffer[0] == '-' && buffer[1] == '0') {
        buffer[0] = '0';
        length = 1;
    }
    return size_t(length);
}

} // namespace

void AppendNumber(std::string& out, double value) {
    char buffer[64];
    out.append(buffer, FormatNumberInto(buffer, value));
}

void AppendSidePoints(std::string& out, const MapSide& side) {
    // The whole "( x y z ) ( x y z ) ( x y z ) " put together first, then appended at once.
    char line[3 * (4 + 3 * 65)];
    size_t length = 0;
    for (const Vec3& p : side.points) {
        line[length++] = '(';
        line[length++] = ' ';
        for (int k = 0; k < 3; k++) {
            length += FormatNumberInto(line + length, p[k]);
            line[length++] = ' ';
        }
        line[length++] = ')';
        line[length++] = ' ';
    }
    out.append(line, length);
}

namespace {

// Primitive i of the entity (its brushes, then its patches), with the comment that numbers it.
void AppendPrimitive(std::string& out, const MapEntity& entity, size_t i, MapSyntax syntax) {
    out += "// brush ";
    out += std::to_string(i);
    out += '\n';
    if (i >= entity.brushes.size()) {
        AppendPatch(out, entity.patches[i - entity.brushes.size()]);
        return;
    }
    bool brushPrimitives = syntax == MapSyntax::BrushPrimitives;
    out += "{\n";
    if (brushPrimitives)
        out += "brushDef\n{\n";
    for (const MapSide& side : entity.brushes[i].sides)
        AppendSide(out, side, syntax);
    if (brushPrimitives)
        out += "}\n";
    out += "}\n";
}

} // namespace

std::vector<std::string> WriteMapPieces(const Map& map) {
    // Primitives are written in blocks on several threads, each block into a text of its own,
    // and the texts taken in order: the same text as one thread writes.
    constexpr size_t BlockSize = 32;
    struct Block {
        size_t entity, first, last;
        std::string text;
    };
    std::vector<Block> blocks;
    for (size_t e = 0; e < map.entities.size(); e++) {
        size_t primitives = map.entities[e].brushes.size() + map.entities[e].patches.size();
        for (size_t first = 0; first < primitives; first += BlockSize)
            blocks.push_back({e, first, std::min(primitives, first + BlockSize), std::string()});
    }
    ParallelFor(
        blocks.size(),
        [&](size_t b) {
            Block& block = blocks[b];
            for (size_t i = block.first; i < block.last; i++)
                AppendPrimitive(block.text, map.entities[block.entity], i, map.syntax);
        },
        1);
    // The text between the blocks: an entity's end and the next one's keys.
    std::vector<std::string> pieces;
    std::string between;
    size_t next = 0;
    for (size_t e = 0; e < map.entities.size(); e++) {
        const MapEntity& entity = map.entities[e];
        between += "// entity " + std::to_string(e) + "\n{\n";
        AppendKeys(between, entity, e == 0, map.syntax);
        for (; next < blocks.size() && blocks[next].entity == e; next++) {
            pieces.push_back(std::move(between));
            between.clear();
            pieces.push_back(std::move(blocks[next].text));
        }
        between += "}\n";
    }
    pieces.push_back(std::move(between));
    return pieces;
}

std::string WriteMap(const Map& map) {
    return JoinPieces(WriteMapPieces(map));
}

std::string JoinPieces(const std::vector<std::string>& pieces) {
    size_t total = 0;
    for (const std::string& piece : pieces)
        total += piece.size();
    std::string out;
    out.reserve(total);
    for (const std::string& piece : pieces)
        out += piece;
    return out;
}
