// Writes the WAD file of a BSP's carried textures (see Q1Wad.h). Layout: a 12-byte header
// ("WAD2" or "WAD3", lump count, directory offset), the lumps, each starting 4-aligned, then the
// directory of 32-byte entries {offset, size on disk, size, type, compression, 2 pad bytes,
// 16-byte name}.
#include "converter/q1/Q1Wad.h"

#include "converter/map/MapWriter.h"

#include <cctype>
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace {

void PutInt(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(char(uint8_t(v >> (8 * i))));
}

void SetInt(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

std::string Lower(const std::string& s) {
    std::string result = s;
    for (char& c : result)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

} // namespace

std::string BuildQ1Wad(const Q1File& bsp, size_t* written) {
    const bool halfLife = bsp.version == 30;
    struct Entry {
        size_t offset, size;
        std::string name;   // as the MAP names it
    };
    std::vector<Entry> entries;
    std::set<std::string> names;    // engines look textures up by name, whatever the case
    std::string wad(halfLife ? "WAD3" : "WAD2");
    wad.resize(12, '\0');
    for (const Q1Texture& texture : bsp.textures) {
        // The MAP writes a name a MAP reader would misread in its safe form; the lump and the
        // name inside the texture's own header carry that form too, or a compiler reading the
        // MAP would not find the texture.
        std::string name = IsSafeTextureName(texture.name) ? texture.name : SafeTextureName(texture.name);
        if (texture.stored.empty() || !names.insert(Lower(name)).second)
            continue;
        size_t offset = wad.size();
        wad += texture.stored;
        if (name != texture.name) {
            std::string header = name.substr(0, 16);
            header.resize(16, '\0');
            wad.replace(offset, std::min<size_t>(16, texture.stored.size()), header, 0, std::min<size_t>(16, texture.stored.size()));
        }
        // Lumps start 4-aligned; the padding belongs to the lump before it.
        while (wad.size() % 4)
            wad.push_back('\0');
        entries.push_back({offset, wad.size() - offset, name});
    }
    if (written)
        *written = entries.size();
    if (entries.empty())
        return "";
    size_t directory = wad.size();
    for (const Entry& e : entries) {
        PutInt(wad, uint32_t(e.offset));
        PutInt(wad, uint32_t(e.size));      // on disk
        PutInt(wad, uint32_t(e.size));      // in memory: no compression
        wad.push_back(halfLife ? Wad3MipTexType : Wad2MipTexType);
        wad.push_back('\0');                // not compressed
        wad.append(2, '\0');
        std::string name = e.name.substr(0, 16);
        name.resize(16, '\0');
        wad += name;
    }
    SetInt(wad, 4, uint32_t(entries.size()));
    SetInt(wad, 8, uint32_t(directory));
    return wad;
}

void AddQ1Wad(const Q1File& bsp, const std::string& baseName, Map& map, DecompileReport& report) {
    size_t written = 0;
    std::string wad = BuildQ1Wad(bsp, &written);
    if (wad.empty() || map.entities.empty())
        return;
    const std::string name = baseName + ".wad";
    std::vector<std::pair<std::string, std::string>>& keys = map.entities[0].keys;
    bool found = false;
    for (auto& [key, value] : keys) {
        if (key == "wad") {
            value = value.empty() ? name : name + ";" + value;
            found = true;
            break;
        }
    }
    if (!found)
        keys.emplace_back("wad", name);
    map.companions.push_back(CompanionFile{name, std::move(wad)});
    report.notes.push_back("textures the BSP carries, written to " + name + " (" + (bsp.version == 30 ? "WAD3" : "WAD2") +
                           "): " + std::to_string(written));
}
