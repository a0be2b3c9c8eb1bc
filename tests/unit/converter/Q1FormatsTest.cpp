// The Quake family's file variants and companions: the textures a BSP carries come back byte for
// byte from BASE.wad (WAD2 for Quake, WAD3 with its palette for Half-Life) and are named first
// in the world's "wad" key; the BSP2 and 2PSB layouts give the same MAP as the BSP 29 file they
// were re-encoded from; a BSPX BRUSHLIST is written as its brushes (checked on a fixture and on
// a real map against its source); headers of formats not read are named in the error.
#include "tests/unit/converter/Q1Builder.h"

#include "converter/ConvertError.h"
#include "converter/Winmap.h"
#include "converter/map/MapWriter.h"
#include "converter/q1/Q1Wad.h"
#include "tests/unit/converter/MapParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

namespace {

// A file that can't be opened records a failure but doesn't stop the test: the result is then
// empty, so callers assert that it isn't before they index into it. Binary mode keeps the bytes
// from being translated.
std::vector<uint8_t> ReadData(const std::string& name) {
    std::ifstream in(std::string(TOLVANE_CONVERTER_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open test data " << name;
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Builds the value from single bytes, lowest first, so neither the alignment of p nor the
// machine's byte order matters. Four readable bytes at p are a precondition. Each byte is widened
// before the shift, so that p[3] << 24 can't run into the sign bit of an int.
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t U32(const std::string& s, size_t at) {
    return U32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// The inverse of U32: the lowest byte goes out first, so 300 (0x012c) is written as 2c 01 00 00.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(char(uint8_t(v >> (8 * i))));
}

// A WAD file read back here on its own: every directory entry checked against the file.
struct WadLump {
    std::string name;
    char type = 0;
    char compression = 0;
    // The size field at byte 8 of the directory entry; ReadWad requires it to equal the size on
    // disk.
    uint32_t size = 0;
    std::string bytes;      // diskSize bytes from the lump's offset
};

// Returns false at the first entry that breaks a rule; lumps then still holds the entries before
// it, so the result is only usable after true.
bool ReadWad(const std::string& wad, std::string& magic, std::vector<WadLump>& lumps) {
    if (wad.size() < 12)
        return false;
    magic = wad.substr(0, 4);
    uint32_t count = U32(wad, 4), directory = U32(wad, 8);
    // The directory must be the last thing in the file, with nothing after its 32-byte entries.
    // This also keeps the entry reads below in range. The sum is made in 64 bits so that a huge
    // count or offset can't wrap round to a match.
    if (uint64_t(directory) + 32ull * count != wad.size())
        return false;
    for (uint32_t i = 0; i < count; i++) {
        size_t e = directory + 32 * size_t(i);
        WadLump lump;
        uint32_t offset = U32(wad, e), diskSize = U32(wad, e + 4);
        lump.size = U32(wad, e + 8);
        lump.type = wad[e + 12];
        lump.compression = wad[e + 13];
        // A name that fills all 16 bytes has no terminator, hence the bounded length.
        lump.name = std::string(wad.c_str() + e + 16, strnlen(wad.c_str() + e + 16, 16));
        // Lumps must start on a multiple of 4 and end before the directory, and the two sizes must
        // agree, as they do for data stored uncompressed.
        if (offset % 4 != 0 || uint64_t(offset) + diskSize > directory || diskSize != lump.size)
            return false;
        lump.bytes = wad.substr(offset, diskSize);
        lumps.push_back(lump);
    }
    return true;
}

// A texture's bytes as a compiler stores them: header, four mip levels of a pattern, and for
// Half-Life the colour count and palette.
std::string StoredTexture(const std::string& name, int32_t width, int32_t height, bool halfLife, uint8_t seed) {
    std::string out(name);
    // The name field is 16 bytes, padded with zeros; a longer name would be cut.
    out.resize(16, '\0');
    Put32(out, uint32_t(width));
    Put32(out, uint32_t(height));
    // Pixels start after the 40-byte header: 16 of name, 8 of width and height, 16 for the four
    // level offsets. For 64 x 64 the offsets come out as 40, 4136, 5160 and 5416, and the last
    // level ends at 5480.
    uint32_t at = 40;
    for (int m = 0; m < 4; m++) {
        Put32(out, at);
        at += uint32_t((width >> m) * (height >> m));
    }
    // The pattern depends on position and seed, so a shifted, swapped or truncated copy shows up
    // in a comparison.
    for (uint32_t i = 40; i < at; i++)
        out.push_back(char(uint8_t(seed + i * 7)));
    if (halfLife) {
        // The count is two bytes, low byte first: 0 then 1 is 256, and the loop below writes its
        // 256 * 3 = 768 palette bytes.
        out.push_back(char(0));
        out.push_back(char(1));     // 256 colours
        for (int i = 0; i < 768; i++)
            out.push_back(char(uint8_t(seed ^ i)));
    }
    return out;
}

// A sealed box room: solid around an empty inside whose walls are drawn looking in.
Q1Builder Room(int32_t version, const std::string& worldKeys) {
    // The tree is the reverse of a solid brush: the region within the planes is the empty leaf,
    // and whatever falls outside any plane ends in one shared solid leaf. The first TexInfo makes
    // "wall" texture 0, which is why tests set textures[0].stored to give the room its pixels.
    Q1Builder b(version);
    b.entityText = "{\n\"classname\" \"worldspawn\"\n" + worldKeys + "}\n";
    std::vector<Plane> inner = BoxPlanes(Vec3(-128, -128, 0), Vec3(128, 128, 128));
    b.ConvexFaces(inner, b.TexInfo("wall", Vec3(1, 0, 0), 0, Vec3(0, -1, 0), 0), true);
    int32_t room = b.Leaf(Q1ContentsEmpty);
    int32_t solid = b.SolidLeaf();
    int32_t head = b.Convex(inner, [&] { return solid; }, room);
    // The model's bounds reach 16 units beyond the room on every side (128 to 144, 0 to -16),
    // which leaves space for the solid shell around it.
    b.Model(head, Vec3(-144, -144, -16), Vec3(144, 144, 144));
    return b;
}

// baseName decides the name of the companion WAD: "arena" gives "arena.wad", which also turns up
// in the world's "wad" key. A ConvertError isn't caught here, so it fails the calling test.
Map Decompile(const std::vector<uint8_t>& bytes, const std::string& baseName, DecompileReport* reportOut = nullptr) {
    DecompileReport report;
    Map map = DecompileFile(bytes.data(), bytes.size(), report, nullptr, {}, baseName);
    if (reportOut)
        *reportOut = report;
    return map;
}

// A file that converts gives "(converted)" instead of a message, so a test expecting an error
// fails with readable text. Only ConvertError is caught; any other exception reaches the test
// framework.
std::string ErrorOf(const std::vector<uint8_t>& bytes) {
    try {
        ConvertBsp(bytes.data(), bytes.size(), nullptr);
    } catch (const ConvertError& e) {
        return e.Message();
    }
    return "(converted)";
}

// Gives the first match, or nullptr when the key is absent. The pointer refers into the entity, so
// it holds only as long as the entity's keys are left alone.
const std::string* KeyOf(const MapEntity& e, const std::string& key) {
    for (const auto& k : e.keys) {
        if (k.first == key)
            return &k.second;
    }
    return nullptr;
}

// The carried textures of a BSP 29 or 30 file, read here from its texture lump: name and the
// stored bytes up to the end of the last mip level (and the palette).
std::vector<std::pair<std::string, std::string>> CarriedTextures(const std::vector<uint8_t>& file) {
    // Works straight on the bytes, separately from the converter, so that the two readings can be
    // compared. It needs a non-empty, well-formed file.
    std::vector<std::pair<std::string, std::string>> result;
    bool halfLife = U32(file.data()) == 30;
    // The header is a 4-byte version followed by 8-byte lump entries, each starting with its
    // offset.
    const uint8_t* lump = file.data() + U32(file.data() + 4 + 8 * Q1LumpTextures);
    uint32_t count = U32(lump);
    for (uint32_t i = 0; i < count; i++) {
        // The lump starts with a count and one offset per texture, relative to the lump. A
        // negative offset marks an entry with no texture behind it.
        int32_t offset = int32_t(U32(lump + 4 + 4 * i));
        if (offset < 0)
            continue;
        const uint8_t* t = lump + offset;
        uint32_t width = U32(t + 16), height = U32(t + 20);
        // A first level offset of 0 means the texture is named but has no pixels here, so no WAD
        // lump is expected for it.
        if (U32(t + 24) == 0)
            continue;
        // The four levels hold 1 + 1/4 + 1/16 + 1/64 = 85/64 of the full picture: 64 x 64 gives
        // 4096 * 85 / 64 = 5440 bytes. Multiplying first keeps the division exact for sides that
        // are multiples of 8.
        size_t size = 40 + width * height * 85 / 64;
        // The colour count sits right behind the last level, at the size reached so far; 256
        // colours add 2 + 768 bytes.
        if (halfLife)
            size += 2 + 3 * size_t(t[size] | t[size + 1] << 8);
        const char* name = reinterpret_cast<const char*>(t);
        result.emplace_back(std::string(name, strnlen(name, 16)), std::string(name, size));
    }
    return result;
}

} // namespace

// Builds the same room twice, with and without pixels, and compares the two results: the WAD must
// hold just the carried textures, and the MAP text may differ in the "wad" key alone.
TEST(Q1Wad, CarriedTexturesAreWrittenAsStoredAndNamedFirst) {
    struct Case {
        const char* what;
        int32_t version;
        const char* magic;
        char type;
    };
    const Case cases[] = {{"Quake", 29, "WAD2", Wad2MipTexType}, {"Half-Life", 30, "WAD3", Wad3MipTexType}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool halfLife = c.version == 30;
        Q1Builder named = Room(c.version, "\"wad\" \"gfx/base.wad\"\n\"message\" \"m\"\n");
        Q1Texture onlyNamed;
        onlyNamed.name = "named";
        onlyNamed.width = onlyNamed.height = 16;
        // An entry without a texture, to check that it neither becomes a lump nor upsets the ones
        // after it.
        Q1Texture lost;
        lost.missing = true;
        named.textures.push_back(onlyNamed);
        named.textures.push_back(lost);
        // Copied before any pixels are added, so that both builders share geometry, keys and the
        // first three textures: wall, named, lost.
        Q1Builder carried = named;
        // The wall's pixels, and a second carried texture of an odd size whose last levels
        // round down.
        carried.textures[0].stored = StoredTexture("wall", 64, 64, halfLife, 3);
        Q1Texture odd;
        odd.name = "+0odd";
        odd.width = 24;
        odd.height = 40;
        odd.stored = StoredTexture("+0odd", 24, 40, halfLife, 9);
        // The odd texture goes into both builders, as number 3, and loses its pixels in the one
        // without; the texture tables then differ in pixels only.
        carried.textures.push_back(odd);
        named.textures.push_back(odd);
        named.textures.back().stored.clear();

        Map without = Decompile(named.Build(), "arena");
        Map with = Decompile(carried.Build(), "arena");
        EXPECT_TRUE(without.companions.empty());
        ASSERT_EQ(with.companions.size(), 1u);
        EXPECT_EQ(with.companions[0].name, "arena.wad");
        std::string magic;
        std::vector<WadLump> lumps;
        ASSERT_TRUE(ReadWad(with.companions[0].bytes, magic, lumps));
        EXPECT_EQ(magic, c.magic);
        ASSERT_EQ(lumps.size(), 2u);
        // Textures 0 and 3 are the ones with pixels; 1 is only named and 2 is lost.
        const Q1Texture* expected[] = {&carried.textures[0], &carried.textures[3]};
        for (size_t i = 0; i < 2; i++) {
            EXPECT_EQ(lumps[i].name, expected[i]->name);
            EXPECT_EQ(lumps[i].type, c.type);
            EXPECT_EQ(lumps[i].compression, 0);
            // Lump lengths are padded to a multiple of 4 with zeros. The 24 x 40 Quake texture has
            // 40 + 960 + 240 + 60 + 15 = 1315 bytes, so at least one zero must follow. The stored
            // bytes are therefore compared as a prefix and the rest checked to be zero.
            EXPECT_EQ(lumps[i].bytes.size() % 4, 0u);
            EXPECT_EQ(lumps[i].bytes.substr(0, expected[i]->stored.size()), expected[i]->stored);
            EXPECT_EQ(lumps[i].bytes.find_first_not_of('\0', expected[i]->stored.size()), std::string::npos);
        }
        // Only the wad key differs, in its place.
        ASSERT_NE(KeyOf(with.entities[0], "wad"), nullptr);
        EXPECT_EQ(*KeyOf(with.entities[0], "wad"), "arena.wad;gfx/base.wad");
        std::string a = WriteMap(without), b = WriteMap(with);
        size_t at = a.find("\"wad\" \"gfx/base.wad\"");
        // Must hold before the replace below, which would throw on npos. The 20 there is the
        // length of the key and value searched for, quotes and space included.
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(a.replace(at, 20, "\"wad\" \"arena.wad;gfx/base.wad\""), b);
    }
}

TEST(Q1Wad, WadKeyIsAddedLastWhenTheWorldHasNone) {
    Q1Builder b = Room(29, "\"message\" \"m\"\n");
    b.textures[0].stored = StoredTexture("wall", 16, 16, false, 1);
    Map map = Decompile(b.Build(), "e1m1");
    ASSERT_EQ(map.companions.size(), 1u);
    EXPECT_EQ(map.companions[0].name, "e1m1.wad");
    // front() and back() below are undefined on an empty list.
    ASSERT_FALSE(map.entities[0].keys.empty());
    EXPECT_EQ(map.entities[0].keys.back(), (std::pair<std::string, std::string>("wad", "e1m1.wad")));
    EXPECT_EQ(map.entities[0].keys.front().first, "classname");
}

// A carried texture whose name a MAP reader would misread is written in the MAP under its safe
// form; its lump, and the name in the texture's own header, carry the same form, so that a
// compiler reading the MAP finds it in the WAD. The pixels stay as stored.
TEST(Q1Wad, RenamedTexturesAreFoundInTheWadUnderTheirMapName) {
    struct Case {
        const char* stored;
        const char* written;
    };
    // Parentheses, spaces and quotes each become an underscore; the plain "wall" checks that a
    // harmless name is left as it is.
    const Case cases[] = {{"wall(1)", "wall_1_"}, {"a b\"c", "a_b_c"}, {"wall", "wall"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Q1Builder b = Room(29, "");
        b.textures[0].name = c.stored;
        // The stored header gets the unsafe name too, so the test can tell whether the converter
        // rewrites it there as well as in the directory.
        b.textures[0].stored = StoredTexture(c.stored, 16, 16, false, 5);
        Map map = Decompile(b.Build(), "room");
        ASSERT_EQ(map.companions.size(), 1u);
        std::string magic;
        std::vector<WadLump> lumps;
        ASSERT_TRUE(ReadWad(map.companions[0].bytes, magic, lumps));
        ASSERT_EQ(lumps.size(), 1u);
        EXPECT_EQ(lumps[0].name, c.written);
        std::string header(c.written);
        header.resize(16, '\0');
        // The written name fills the 16-byte field with zeros behind it. From byte 16 on, the
        // sizes, level offsets and pixels must be the stored ones.
        EXPECT_EQ(lumps[0].bytes.substr(0, 16), header);
        EXPECT_EQ(lumps[0].bytes.substr(16, b.textures[0].stored.size() - 16), b.textures[0].stored.substr(16));
        size_t sides = 0;
        for (const MapBrush& brush : map.entities[0].brushes) {
            for (const MapSide& side : brush.sides) {
                EXPECT_EQ(side.texture, c.written);
                sides++;
            }
        }
        // Without this count the loops above would pass on a world with no brushes.
        EXPECT_GT(sides, 0u);
    }
}

TEST(Q1Wad, RealMapsGiveEveryCarriedTextureBack) {
    for (const char* name : {"brick1", "crate1", "test1"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bsp = ReadData(std::string("quake1/") + name + ".bsp");
        ASSERT_FALSE(bsp.empty());
        std::vector<std::pair<std::string, std::string>> carried = CarriedTextures(bsp);
        Map map = Decompile(bsp, name);
        ASSERT_EQ(map.companions.size(), 1u);
        std::string magic;
        std::vector<WadLump> lumps;
        ASSERT_TRUE(ReadWad(map.companions[0].bytes, magic, lumps));
        EXPECT_EQ(magic, "WAD2");
        // Lumps follow the order of the texture table, so the two lists can be compared index by
        // index. Each is compared as a prefix because a lump may end in padding.
        ASSERT_EQ(lumps.size(), carried.size());
        for (size_t i = 0; i < lumps.size(); i++) {
            EXPECT_EQ(lumps[i].name, carried[i].first);
            EXPECT_EQ(lumps[i].bytes.substr(0, carried[i].second.size()), carried[i].second) << lumps[i].name;
        }
        std::cout << "  " << name << ": " << lumps.size() << " carried textures written to " << name << ".wad\n";
    }
}

TEST(Q1Wad, TexturePixelsOutsideTheirLumpAreRejected) {
    struct Case {
        const char* what;
        int32_t version;
        std::function<void(std::string&)> change;
        const char* message;
    };
    // Level offsets start at byte 24 of the header, 4 bytes per level. Level 3 of a 64 x 64
    // texture lies at 5416 (0x1528); a low byte of 0x7f moves it to 5503, past the end at 5480.
    // Level 1 is moved to 8, within the 40 header bytes. The colour count lies at 40 + 5440: bytes
    // 2c 01 make it 300. Cutting 30 bytes leaves 738 of the 768 that 256 colours need.
    const Case cases[] = {
        {"mip level past the lump", 29, [](std::string& t) { t[24 + 12] = char(0x7f); },
         "texture 0 has mip level 3 outside lump 2 (textures)"},
        {"mip level inside the header", 29, [](std::string& t) { t[24 + 4] = 8; t[24 + 5] = 0; },
         "texture 0 has mip level 1 outside lump 2 (textures)"},
        {"palette of too many colours", 30, [](std::string& t) { t[40 + 5440] = char(0x2c); t[40 + 5441] = 1; },
         "texture 0 has a palette of 300 colours, more than 256"},
        {"palette cut short", 30, [](std::string& t) { t.resize(t.size() - 30); },
         "texture 0 has a palette of 256 colours, more than its lump holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Q1Builder b = Room(c.version, "");
        b.textures[0].stored = StoredTexture("wall", 64, 64, c.version == 30, 5);
        c.change(b.textures[0].stored);
        EXPECT_EQ(ErrorOf(b.Build()), c.message);
    }
}

// The BSP 29 result is the reference: each file is re-encoded in both large layouts, and the MAP
// text and WAD bytes must come out identical.
TEST(Q1Layouts, LargeMapLayoutsGiveTheSameMap) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> maps;
    for (const char* name : {"brick1", "crate1", "test1"})
        maps.emplace_back(name, ReadData(std::string("quake1/") + name + ".bsp"));
    Q1Builder room = Room(29, "\"wad\" \"a.wad\"\n");
    // Gives the fixture a texture with pixels, so that its companion WAD is compared too.
    room.textures[0].stored = StoredTexture("wall", 32, 32, false, 2);
    maps.emplace_back("fixture", room.Build());
    const std::pair<Q1Layout, const char*> layouts[] = {{Q1Layout::Bsp2, "BSP2"}, {Q1Layout::Bsp2Rmq, "2PSB"}};
    for (const auto& [name, bsp] : maps) {
        ASSERT_FALSE(bsp.empty()) << name;
        Map original = Decompile(bsp, name);
        std::string text = WriteMap(original);
        for (const auto& [layout, magic] : layouts) {
            SCOPED_TRACE(name + " as " + magic);
            std::vector<uint8_t> twin = ReencodeQ1(bsp, layout);
            // Together with the size check below, this shows that the file really was re-encoded,
            // so the comparison isn't of a file with itself.
            ASSERT_EQ(std::memcmp(twin.data(), magic, 4), 0);
            EXPECT_NE(twin.size(), bsp.size());
            DecompileReport report;
            // The same base name as for the original is needed, since it ends up in the "wad" key
            // and so in the compared text.
            Map map = Decompile(twin, name, &report);
            EXPECT_EQ(report.format.substr(0, 4), magic);
            EXPECT_EQ(WriteMap(map), text);
            ASSERT_EQ(map.companions.size(), original.companions.size());
            for (size_t i = 0; i < map.companions.size(); i++)
                EXPECT_EQ(map.companions[i].bytes, original.companions[i].bytes);
        }
    }
}

// Shortens one lump by 4 bytes and expects the error to quote the record size of the layout in
// hand, not that of BSP 29.
TEST(Q1Layouts, RecordsAreCountedInTheLayoutsSizes) {
    struct Case {
        Q1Layout layout;
        int lump;
        const char* name;
        int recordSize;
    };
    const Case cases[] = {
        {Q1Layout::Bsp2, Q1LumpNodes, "lump 5 (nodes)", 44},
        {Q1Layout::Bsp2Rmq, Q1LumpNodes, "lump 5 (nodes)", 32},
        {Q1Layout::Bsp2, Q1LumpLeafs, "lump 10 (leafs)", 44},
        {Q1Layout::Bsp2Rmq, Q1LumpLeafs, "lump 10 (leafs)", 32},
        {Q1Layout::Bsp2, Q1LumpFaces, "lump 7 (faces)", 28},
        {Q1Layout::Bsp2Rmq, Q1LumpEdges, "lump 12 (edges)", 8},
    };
    std::vector<uint8_t> bsp = Room(29, "").Build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> twin = ReencodeQ1(bsp, c.layout);
        int32_t length;
        // A lump's entry starts at 4 + 8 * lump with its offset; the length follows 4 bytes later.
        std::memcpy(&length, twin.data() + 8 + 8 * c.lump, 4);
        // Confirms that the untouched lump is a whole number of records. Every size in the table
        // is larger than 4, so taking 4 bytes off always leaves a broken last record: 88 bytes of
        // 44-byte nodes would become 84.
        ASSERT_EQ(length % c.recordSize, 0);
        SetQ1Lump(twin, c.lump, Q1LumpOffset(twin, c.lump), length - 4);
        EXPECT_EQ(ErrorOf(twin), std::string(c.name) + " is " + std::to_string(length - 4) +
                                     " bytes long, not a whole number of " + std::to_string(c.recordSize) +
                                     "-byte records");
    }
}

TEST(Q1Layouts, HeadersOfFormatsNotReadAreNamed) {
    struct Case {
        const char* magic;  // 4 bytes, or "" for a version number instead
        int32_t first, version;
        const char* message;
    };
    const Case cases[] = {
        {"IBSP", 0, 41, "IBSP version 41 (Daikatana) is not supported yet"},
        {"IBSP", 0, 39, "IBSP version 39 is not supported yet"},
        {"VBSP", 0, 20, "VBSP version 20 (Source engine) is not supported yet"},
        {"RBSP", 0, 1, "RBSP version 1 (Raven's Quake III family: Soldier of Fortune II, Jedi Knight) is not supported yet"},
        {"FBSP", 0, 1, "FBSP version 1 (Qfusion, Warsow) is not supported yet"},
        {"", 28, 0, "BSP version 28 is not supported yet (Quake's is 29, Half-Life's 30)"},
        {"BSP2", 0, 0, "the file ends inside its header"},
        {"2PSB", 0, 0, "the file ends inside its header"},
        {"XXXX", 0, 0, "not a BSP file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // 64 zero bytes are enough for a magic and a version, but too short for the 15 lump
        // entries of a BSP2 or 2PSB header, which is what the two "ends inside its header" cases
        // rely on.
        std::vector<uint8_t> file(64, 0);
        // An empty magic selects the number in first, as Quake and Half-Life files begin with
        // their version instead of letters.
        if (*c.magic)
            std::memcpy(file.data(), c.magic, 4);
        else
            std::memcpy(file.data(), &c.first, 4);
        std::memcpy(file.data() + 4, &c.version, 4);
        EXPECT_EQ(ErrorOf(file), c.message);
    }
}

namespace {

// Only planes that aren't faces of the bounding box need to be passed: the six sides of the box
// follow from mins and maxs. A plain box therefore has an empty plane list.
Q1ListBrush ListBrush(const Vec3& mins, const Vec3& maxs, int32_t contents, const std::vector<Plane>& planes = {}) {
    Q1ListBrush b;
    for (int k = 0; k < 3; k++) {
        b.mins[k] = float(mins[k]);
        b.maxs[k] = float(maxs[k]);
    }
    b.contents = contents;
    for (const Plane& p : planes) {
        Q1Plane q;
        for (int k = 0; k < 3; k++)
            q.normal[k] = float(p.normal[k]);
        q.dist = float(p.dist);
        b.planes.push_back(q);
    }
    return b;
}

const double halfRoot2 = std::sqrt(0.5);
// The plane y + z = 64, scaled to a unit normal. It uses halfRoot2, so it must stay below it:
// constants here are initialised in the order they are written.
const Plane slope{Vec3(0, halfRoot2, halfRoot2), 64 * halfRoot2};

// A world holding a wedge (a 64 box cut by a slope through its top back edge) whose slope is
// drawn, and a door (model 1, a 16 box around its origin 100 0 0, drawn all round); the BSPX
// directory holds a lump that is skipped and the BRUSHLIST of both models, the world's with a
// water brush no face covers.
Q1Builder BrushListFixture() {
    // Solid is inside the planes and empty outside, the opposite of Room, and every outside region
    // gets a leaf of its own. The order of the Model calls gives the numbers: the world is 0 and
    // the door 1, as "*1" and the brush list expect.
    Q1Builder b(29);
    b.entityText = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"a.wad\"\n}\n"
                   "{\n\"classname\" \"func_door\"\n\"origin\" \"100 0 0\"\n\"model\" \"*1\"\n}\n";
    std::vector<Plane> wedge = BoxPlanes(Vec3(0, 0, 0), Vec3(64, 64, 64));
    // Added last, so the slope is plane 6, the index given to BrushFace below.
    wedge.push_back(slope);
    std::vector<bool> use(wedge.size(), true);
    // The second axis lies in the slope: its product with the normal is -1/2 + 1/2 = 0. The
    // offsets 3 and 5 differ so that swapped axes would be noticed.
    int32_t slopeInfo = b.TexInfo("slope", Vec3(1, 0, 0), 3, Vec3(0, -halfRoot2, halfRoot2), 5);
    b.Face(BrushFace(wedge, use, 6, 0), slope.normal, slopeInfo);
    int32_t head = b.Convex(wedge, [&] { return b.Leaf(Q1ContentsEmpty); }, b.SolidLeaf());
    b.Model(head, Vec3(0, 0, 0), Vec3(64, 64, 64));
    // The door is modelled around 0 0 0; its "origin" key places it at 100 0 0 in the world.
    std::vector<Plane> door = BoxPlanes(Vec3(-8, -8, -8), Vec3(8, 8, 8));
    b.ConvexFaces(door, b.TexInfo("door", Vec3(0, 1, 0), 0, Vec3(0, 0, -1), 0), false);
    head = b.Convex(door, [&] { return b.Leaf(Q1ContentsEmpty); }, b.SolidLeaf());
    b.Model(head, Vec3(-8, -8, -8), Vec3(8, 8, 8));
    return b;
}

std::vector<uint8_t> BrushListBytes() {
    // The water brush exists only in this list, not in the tree or the faces, so it can reach the
    // MAP by no other way. The lump is 132 bytes long: 88 for model 0 and 44 for model 1.
    return BrushListLump({{0,
                           {ListBrush(Vec3(0, 0, 0), Vec3(64, 64, 64), Q1ContentsSolid, {slope}),
                            ListBrush(Vec3(200, 0, 0), Vec3(264, 64, 32), Q1ContentsWater)}},
                          {1, {ListBrush(Vec3(-8, -8, -8), Vec3(8, 8, 8), Q1ContentsSolid)}}});
}

// Equal counts plus a match for each expected plane make the order of the sides irrelevant. A
// wrong count ends only this helper; the calling test goes on.
void ExpectPlanes(const ParsedBrush& brush, const std::vector<Plane>& planes) {
    ASSERT_EQ(brush.sides.size(), planes.size());
    for (const Plane& p : planes) {
        ParsedPlane expected;
        for (int k = 0; k < 3; k++)
            expected.normal[k] = p.normal[k];
        expected.dist = p.dist;
        bool found = false;
        for (const ParsedSide& s : brush.sides)
            found = found || SamePlane(SidePlane(s), expected, 1e-5, 0.01);
        EXPECT_TRUE(found) << "no side on " << p.normal.x << " " << p.normal.y << " " << p.normal.z << " " << p.dist;
    }
}

} // namespace

TEST(Q1BrushList, BrushesAreWrittenAsListedAndTexturedFromTheirFaces) {
    std::vector<uint8_t> bytes = BrushListFixture().Build();
    // The other lump comes first, so the brush list has to be found by its name and not by its
    // position.
    AppendBspx(bytes, {{"RGBLIGHTING", std::vector<uint8_t>(40, 0xee)}, {"BRUSHLIST", BrushListBytes()}});
    std::string account;
    std::string text = ConvertBsp(bytes.data(), bytes.size(), &account);
    // Three are the listed brushes: wedge, water and door. The origin brush is added by the
    // converter and isn't counted.
    EXPECT_NE(account.find("brushes written from the BSPX brush list: 3"), std::string::npos) << account;
    EXPECT_EQ(account.find("rebuilt from the BSP trees"), std::string::npos) << account;
    std::vector<ParsedEntity> map;
    std::string error;
    ASSERT_TRUE(ParseMapText(text, map, error)) << error;
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map[0].brushes.size(), 2u);
    // The wedge: the top and the back plane of its box only touch it along an edge.
    std::vector<Plane> wedge = BoxPlanes(Vec3(0, 0, 0), Vec3(64, 64, 64));
    // Of the seven planes five remain. With y and z at least 0, y + z <= 64 already keeps both at
    // or below 64, so entries 3 and 5 of the box cut nothing off and get no side.
    ExpectPlanes(map[0].brushes[0], {wedge[0], wedge[1], wedge[2], wedge[4], slope});
    for (const ParsedSide& s : map[0].brushes[0].sides) {
        // Only the slope has a face; the undrawn sides of the wedge are expected to take its
        // texture.
        EXPECT_EQ(s.texture, "slope");
        if (SamePlane(SidePlane(s), ParsedPlane{{0, halfRoot2, halfRoot2}, 64 * halfRoot2}, 1e-5, 0.01)) {
            ASSERT_TRUE(s.valveAxes);
            // The axes and offsets given to TexInfo in the fixture, expected unchanged because the
            // world isn't moved.
            const double expected[2][4] = {{1, 0, 0, 3}, {0, -halfRoot2, halfRoot2, 5}};
            for (int a = 0; a < 2; a++)
                for (int k = 0; k < 4; k++)
                    EXPECT_NEAR(s.axes[a][k], expected[a][k], 1e-6);
        }
    }
    ExpectPlanes(map[0].brushes[1], BoxPlanes(Vec3(200, 0, 0), Vec3(264, 64, 32)));
    // With no face to take a texture from, the brush gets its name from its water contents.
    for (const ParsedSide& s : map[0].brushes[1].sides)
        EXPECT_EQ(s.texture, "*water0");
    // The door at its origin, and its origin brush.
    EXPECT_EQ(map[1].Find("model"), nullptr);
    ASSERT_EQ(map[1].brushes.size(), 2u);
    // The listed bounds of -8 to 8 are moved by the origin: 100 - 8 = 92 to 100 + 8 = 108. The
    // origin brush has the same box, centred on 100 0 0.
    ExpectPlanes(map[1].brushes[0], BoxPlanes(Vec3(92, -8, -8), Vec3(108, 8, 8)));
    for (const ParsedSide& s : map[1].brushes[0].sides)
        EXPECT_EQ(s.texture, "door");
    ExpectPlanes(map[1].brushes[1], BoxPlanes(Vec3(92, -8, -8), Vec3(108, 8, 8)));
    EXPECT_EQ(map[1].brushes[1].sides[0].texture, "origin");
}

// Many entities may name the same model, but only the first gets its brushes, which keeps the
// output from growing with each reference.
TEST(Q1BrushList, EachModelIsWrittenOnce) {
    Q1Builder b = BrushListFixture();
    // The world already owns model 0 and the first door model 1, so these 40 entities and the
    // second door are all repeats: 41 without brushes, and 2 + 41 = 43 entities in all. Counting
    // from 0, the first repeat is entity 2.
    for (int i = 0; i < 40; i++)
        b.entityText += "{\n\"classname\" \"func_wall\"\n\"model\" \"*0\"\n}\n";
    b.entityText += "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n";
    std::vector<uint8_t> bytes = b.Build();
    AppendBspx(bytes, {{"BRUSHLIST", BrushListBytes()}});
    std::string account;
    std::string text = ConvertBsp(bytes.data(), bytes.size(), &account);
    EXPECT_NE(account.find("written with their keys and no brushes: 41 (entity 2 *0"), std::string::npos) << account;
    std::vector<ParsedEntity> map;
    std::string error;
    ASSERT_TRUE(ParseMapText(text, map, error)) << error;
    ASSERT_EQ(map.size(), 43u);
    size_t brushes = 0;
    for (const ParsedEntity& e : map)
        brushes += e.brushes.size();
    EXPECT_EQ(brushes, 4u);  // wedge, water, door and its origin brush: once each
}

TEST(Q1BrushList, MalformedListIsRejected) {
    // Offsets used by the changes below: a model header has 16 bytes, with version at 0, model at
    // 4, brush count at 8 and plane count at 12. A brush has 28 bytes, with bounds at 0 and its
    // own plane count at 26, followed by 16 bytes per plane.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;  // on the BRUSHLIST lump
        const char* message;
    };
    // Byte 10 set to 1 adds 65536 to the count of 2, giving 65538. The second header starts at 132
    // - 44 = 88, so its model field is byte 92; cutting 36 bytes leaves only 8 bytes of that
    // header. Byte 7 of the plane is the top byte of the normal's y, and 0x40 turns 0.707 into
    // 2.83. Byte 3 of the bounds is the top of mins x: 0x43 makes it 128, above the maximum of 64.
    const Case cases[] = {
        {"version 2", [](std::vector<uint8_t>& l) { l[0] = 2; }, "BSPX lump BRUSHLIST has version 2 (only 1 is read)"},
        {"model past the table", [](std::vector<uint8_t>& l) { l[4] = 5; },
         "BSPX lump BRUSHLIST refers to model 5, but the file has 2 models"},
        {"model twice", [](std::vector<uint8_t>& l) { l[l.size() - 28 - 16 + 4] = 0; },
         "BSPX lump BRUSHLIST model 0 comes twice"},
        {"plane count not the brushes'", [](std::vector<uint8_t>& l) { l[12] = 3; },
         "BSPX lump BRUSHLIST model 0 says it has 3 planes, but its brushes have 1"},
        {"brush count beyond the lump", [](std::vector<uint8_t>& l) { l[10] = 1; },
         "BSPX lump BRUSHLIST model 0 has a brush count (65538) larger than the lump holds"},
        {"cut inside the last brush", [](std::vector<uint8_t>& l) { l.resize(l.size() - 4); },
         "BSPX lump BRUSHLIST model 1 has a brush count (1) larger than the lump holds"},
        {"plane count beyond the lump", [](std::vector<uint8_t>& l) { l[16 + 26] = char(0xff); l[16 + 27] = char(0xff); },
         "BSPX lump BRUSHLIST model 0 brush 0 runs past the end of the lump"},
        {"cut inside a header", [](std::vector<uint8_t>& l) { l.resize(l.size() - 28 - 8); },
         "BSPX lump BRUSHLIST ends inside a model's header"},
        {"plane of no unit normal", [](std::vector<uint8_t>& l) { l[16 + 28 + 7] = 0x40; },
         "BSPX lump BRUSHLIST model 0 brush 0 plane 0 is not a valid plane"},
        {"bounds the wrong way round", [](std::vector<uint8_t>& l) { l[16 + 3] = 0x43; },
         "BSPX lump BRUSHLIST model 0 brush 0 has impossible bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh lump, so one change can't hide another.
        std::vector<uint8_t> lump = BrushListBytes();
        c.change(lump);
        std::vector<uint8_t> bytes = BrushListFixture().Build();
        AppendBspx(bytes, {{"BRUSHLIST", lump}});
        EXPECT_EQ(ErrorOf(bytes), c.message);
    }
    // The directory itself.
    std::vector<uint8_t> bytes = BrushListFixture().Build();
    // The BSPX directory starts at the next multiple of 4 after the plain file, so an end of 1001
    // would put it at 1004. The length from before the append must be kept to find it.
    size_t end = bytes.size();
    AppendBspx(bytes, {{"BRUSHLIST", BrushListBytes()}});
    std::vector<uint8_t> longEntry = bytes;
    int32_t length = int32_t(bytes.size());
    // Eight bytes of id and count precede the entries; in an entry the length is at 28, after 24
    // of name and 4 of offset. A length equal to the whole file can't fit behind an offset above
    // 0.
    std::memcpy(longEntry.data() + ((end + 3) & ~size_t(3)) + 8 + 28, &length, 4);
    EXPECT_EQ(ErrorOf(longEntry), "BSPX lump BRUSHLIST runs past the end of the file");
    std::vector<uint8_t> manyEntries = bytes;
    // 2^24 entries, far more than the file could hold, must be refused from the count alone.
    int32_t count = 1 << 24;
    std::memcpy(manyEntries.data() + ((end + 3) & ~size_t(3)) + 4, &count, 4);
    EXPECT_EQ(ErrorOf(manyEntries), "the BSPX directory holds 16777216 entries, more than the file has room for");
}

// The real map: every brush of the source comes back with the same planes and, side by side,
// the same texture (the BSP names them without pixels: no WAD).
TEST(Q1BrushList, RealMapGivesItsSourceBrushesBack) {
    std::vector<uint8_t> bsp = ReadData("bsp2/example_q1.bsp");
    std::vector<uint8_t> sourceBytes = ReadData("bsp2/example_q1.map");
    ASSERT_FALSE(bsp.empty());
    ASSERT_FALSE(sourceBytes.empty());
    DecompileReport report;
    Map map = Decompile(bsp, "example_q1", &report);
    EXPECT_EQ(report.format, "BSP2 (Quake, large-map layout)");
    EXPECT_TRUE(map.companions.empty());
    std::vector<ParsedEntity> written, source;
    std::string error;
    ASSERT_TRUE(ParseMapText(WriteMap(map), written, error)) << error;
    ASSERT_TRUE(ParseMapText(std::string(sourceBytes.begin(), sourceBytes.end()), source, error)) << error;
    // Written brushes not yet matched, pooled from all entities, so the entity a brush belongs to
    // isn't compared. The pointers refer into written, which must not change from here on.
    std::vector<const ParsedBrush*> left;
    for (const ParsedEntity& e : written)
        for (const ParsedBrush& b : e.brushes)
            left.push_back(&b);
    size_t sourceBrushes = 0, matched = 0, sides = 0, sameTexture = 0;
    for (const ParsedEntity& e : source) {
        for (const ParsedBrush& b : e.brushes) {
            sourceBrushes++;
            for (size_t i = 0; i < left.size(); i++) {
                const ParsedBrush& w = *left[i];
                // A cheap first test that also stops a brush with extra sides from matching.
                if (w.sides.size() != b.sides.size())
                    continue;
                // One written side is added per source side, in source order, so pairs[k] belongs
                // to b.sides[k]. A source side without a partner leaves the list short, and the
                // check after the loops turns the brush down.
                std::vector<const ParsedSide*> pairs;
                for (const ParsedSide& s : b.sides) {
                    for (const ParsedSide& t : w.sides) {
                        if (SamePlane(SidePlane(s), SidePlane(t), 1e-5, 0.01)) {
                            pairs.push_back(&t);
                            break;
                        }
                    }
                }
                if (pairs.size() != b.sides.size())
                    continue;
                matched++;
                for (size_t k = 0; k < pairs.size(); k++) {
                    sides++;
                    sameTexture += pairs[k]->texture == b.sides[k].texture;
                }
                // A matched brush is used up, so identical source brushes each need a written one
                // of their own. The break must follow, as the erase shifts the indices of the
                // loop.
                left.erase(left.begin() + long(i));
                break;
            }
        }
    }
    std::cout << "  example_q1: " << matched << " of " << sourceBrushes << " source brushes written with their planes, "
              << sameTexture << " of " << sides << " of their sides with the source's texture\n";
    // Fixes the number of source brushes, so that a source read only in part, or not at all, can't
    // pass as fully matched.
    EXPECT_EQ(sourceBrushes, 83u);
    EXPECT_EQ(matched, sourceBrushes);
    // The other direction: nothing is written that the source doesn't have.
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(sameTexture, sides);
}
