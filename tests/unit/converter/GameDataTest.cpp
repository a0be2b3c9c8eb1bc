// The game data lookup: pk3 archives (stored and deflated members, whole or their first bytes,
// damaged archives), shader scripts, image headers, and the order in which a texture's size is
// looked for (q3map_textureSize, qer_editorimage, the image named like the shader, the first
// stage's image; .tga before .jpg before .png; loose files before archives, a later archive
// before an earlier one).
#include "converter/gamedata/GameData.h"
#include "converter/gamedata/ImageHeader.h"
#include "converter/gamedata/Paths.h"
#include "converter/gamedata/Pk3.h"
#include "converter/gamedata/ShaderScript.h"
#include "tests/unit/converter/Fixtures.h"
#include "tests/unit/converter/Pk3Builder.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace {

std::unique_ptr<Pk3Archive> Archive(const std::vector<Pk3Member>& members) {
    auto archive = std::make_unique<Pk3Archive>();
    EXPECT_TRUE(archive->OpenMemory(BuildPk3(members)));
    return archive;
}

// A copy with bytes from..to (not past the end) set to value.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, size_t from, size_t to, uint8_t value) {
    if (to > bytes.size())
        to = bytes.size();
    if (from < to)
        std::fill(bytes.begin() + long(from), bytes.begin() + long(to), value);
    return bytes;
}

std::pair<int, int> SizeOf(GameData& game, const std::string& shader) {
    int w = 0, h = 0;
    if (!game.TextureSize(shader, w, h))
        return {0, 0};
    return {w, h};
}

} // namespace

TEST(GameData, Pk3MembersReadWholeOrTheirFirstBytes) {
    std::string big;
    for (int i = 0; i < 100000; i++)
        big += char('a' + i % 23);
    auto archive = Archive({{"Textures/Base/Wall.TGA", big, true}, {"scripts/a.shader", "x { }", false}});
    EXPECT_EQ(archive->Names(), (std::vector<std::string>{"scripts/a.shader", "textures/base/wall.tga"}));
    std::string out;
    ASSERT_TRUE(archive->Read("textures/base/wall.tga", size_t(-1), out));
    EXPECT_EQ(out, big);
    ASSERT_TRUE(archive->Read("textures/base/wall.tga", 20000, out));
    EXPECT_EQ(out, big.substr(0, 20000));
    ASSERT_TRUE(archive->Read("scripts/a.shader", 3, out));
    EXPECT_EQ(out, "x {");
    EXPECT_FALSE(archive->Read("textures/base/missing.tga", 10, out));
}

TEST(GameData, DamagedArchivesAreUnreadableNotFatal) {
    std::vector<uint8_t> good = BuildPk3({{"textures/a.tga", TgaHeader(64, 32), true}});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    // The directory offset far past the end; the deflated bytes of the member; the local header.
    std::vector<uint8_t> badDirectory = Damaged(good, good.size() - 6, good.size() - 5, 0xFF);
    std::vector<uint8_t> badData = Damaged(good, 34, 60, 0xFF);
    std::vector<uint8_t> badLocal = Damaged(good, 0, 1, 'X');
    const Case cases[] = {
        {"empty", {}, false},
        {"truncated", truncated, false},
        {"directory past the end", badDirectory, false},
        {"damaged deflate data", badData, true},
        {"damaged local header", badLocal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pk3Archive archive;
        EXPECT_EQ(archive.OpenMemory(c.bytes), c.opens);
        std::string out;
        EXPECT_FALSE(archive.Read("textures/a.tga", 100, out));
    }
}

TEST(GameData, Pk3ArchiveCommentsOfAnyLengthAreSteppedOver) {
    // The end record is looked for in the last kilobyte first: comments around that length
    // and up to the longest a zip file can hold, read from a file and from memory.
    TempFolder folder;
    for (size_t length : {size_t(0), size_t(1000), size_t(1002), size_t(1003), size_t(5000), size_t(65535)}) {
        SCOPED_TRACE(std::to_string(length) + " comment bytes");
        std::vector<uint8_t> bytes = BuildPk3({{"textures/c/a.tga", TgaHeader(8, 4), true}});
        bytes[bytes.size() - 2] = uint8_t(length & 0xFF);
        bytes[bytes.size() - 1] = uint8_t(length >> 8);
        for (size_t i = 0; i < length; i++)
            bytes.push_back(uint8_t('a' + i % 26));
        std::string path = folder.File("c" + std::to_string(length) + ".pk3");
        WriteBytes(path, bytes);
        Pk3Archive fromFile, fromMemory;
        ASSERT_TRUE(fromFile.Open(path));
        ASSERT_TRUE(fromMemory.OpenMemory(bytes));
        std::string out;
        for (Pk3Archive* archive : {&fromFile, &fromMemory}) {
            ASSERT_TRUE(archive->Read("textures/c/a.tga", 100, out));
            EXPECT_EQ(out, TgaHeader(8, 4));
        }
    }
}

TEST(GameData, Pk3FileReadsOnSeveralThreadsGiveEachMemberWhole) {
    // Reads of an archive file share its open handles: whole members, first bytes, a stored
    // member and a damaged one, in another order on each thread, each read giving its own bytes.
    std::string big;
    for (int i = 0; i < 70000; i++)
        big += char('a' + (i * 7) % 26);
    std::vector<uint8_t> bytes = BuildPk3({{"textures/a.tga", big, true},
                                           {"textures/b.tga", "stored bytes", false},
                                           {"textures/c.tga", big.substr(0, 5000), true}});
    // c's deflated bytes, after its local header's name, are spoilt.
    const std::string cName = "textures/c.tga";
    auto at = std::search(bytes.begin(), bytes.end(), cName.begin(), cName.end());
    ASSERT_NE(at, bytes.end());
    size_t data = size_t(at - bytes.begin()) + cName.size();
    bytes = Damaged(bytes, data, data + 40, 0xFF);
    TempFolder folder;
    std::string path = folder.File("threads.pk3");
    WriteBytes(path, bytes);
    Pk3Archive archive;
    ASSERT_TRUE(archive.Open(path));
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t]() {
            std::string out;
            for (int i = 0; i < 40; i++) {
                switch ((i + t) % 4) {
                case 0:
                    wrong[size_t(t)] += !archive.Read("textures/a.tga", size_t(-1), out) || out != big;
                    break;
                case 1:
                    wrong[size_t(t)] += !archive.Read("textures/a.tga", 1000, out) || out != big.substr(0, 1000);
                    break;
                case 2:
                    wrong[size_t(t)] += !archive.Read("textures/b.tga", 100, out) || out != "stored bytes";
                    break;
                default:
                    wrong[size_t(t)] += archive.Read("textures/c.tga", 100000, out);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(GameData, ShaderScriptsGiveTheSizeHints) {
    const std::string script =
        "// a comment { with a brace\n"
        "textures/a/sized\n{\n\tq3map_textureSize 256 128\n\tqer_editorimage textures/a/other.tga\n}\n"
        "/* block comment\n } */\n"
        "textures/a/editor\n{\n  qer_editorimage \"textures/a/ed.jpg\"\n  { map $lightmap }\n}\n"
        "textures/a/stage\n{\n surfaceparm nolightmap\n {\n  map $lightmap\n }\n {\n  map textures/a/late.tga\n }\n}\n"
        "textures/a/stage2\n{\n {\n  clampMap textures/a/clamped.tga\n  tcMod scale 2 2\n }\n}\n"
        "textures/a/anim\n{\n {\n  animMap 8 textures/a/f1.tga textures/a/f2.tga\n }\n}\n"
        "textures/A/Sized\n{\n q3map_textureSize 1 1\n}\n"
        "textures/a/terrain\n{\n q3map_surfaceModel Models/Grass.md3 24 0.025 1.5 3 1 122 1\n"
        " Q3MAP_SURFACEMODEL models/rock.md3 64 0.01 1 1 0 360 0\n {\n  q3map_surfaceModel models/staged.md3\n }\n}\n"
        "textures/a/clipped\n{\n Q3map_ClipModel\n q3map_forcemeta\n q3map_nonPlanar\n}\n"
        "textures/a/decal\n{\n PolygonOffset\n {\n  map textures/a/decal.tga\n }\n}\n"
        "textures/a/broken\n{\n q3map_textureSize x\n {\n map textures/a/b.tga\n";
    std::unordered_map<std::string, ShaderSizeHints> hints;
    ParseShaderScript(script, hints);
    ASSERT_EQ(hints.count("textures/a/sized"), 1u);
    EXPECT_EQ(hints["textures/a/sized"].textureWidth, 256);     // the first definition wins
    EXPECT_EQ(hints["textures/a/sized"].textureHeight, 128);
    EXPECT_EQ(hints["textures/a/editor"].editorImage, "textures/a/ed.jpg");
    EXPECT_EQ(hints["textures/a/editor"].firstStageImage, "");
    // Only the first stage counts, and $lightmap names no image.
    EXPECT_EQ(hints["textures/a/stage"].firstStageImage, "");
    EXPECT_EQ(hints["textures/a/stage2"].firstStageImage, "textures/a/clamped.tga");
    EXPECT_EQ(hints["textures/a/anim"].firstStageImage, "textures/a/f1.tga");
    // Every q3map_surfaceModel line of the shader's own block, in order.
    EXPECT_EQ(hints["textures/a/terrain"].models.surfaceModels,
              (std::vector<std::string>{"models/grass.md3", "models/rock.md3"}));
    EXPECT_TRUE(hints["textures/a/sized"].models.surfaceModels.empty());
    EXPECT_TRUE(hints["textures/a/clipped"].models.clipModel);
    EXPECT_FALSE(hints["textures/a/terrain"].models.clipModel);
    EXPECT_TRUE(hints["textures/a/clipped"].models.nonPlanar);
    EXPECT_FALSE(hints["textures/a/terrain"].models.nonPlanar);
    EXPECT_TRUE(hints["textures/a/decal"].models.polygonOffset);
    EXPECT_FALSE(hints["textures/a/clipped"].models.polygonOffset);
    ASSERT_EQ(hints.count("textures/a/broken"), 1u);
    EXPECT_EQ(hints["textures/a/broken"].textureWidth, 0);
    EXPECT_EQ(hints["textures/a/broken"].firstStageImage, "textures/a/b.tga");
}

TEST(GameData, ShaderScriptReadForSomeShadersGivesTheirWholeReadings) {
    // Shaders stepped over hold what could mislead a brace count: braces in comments, in quotes,
    // glued to tokens, "//" inside a token, a stage left open, a comment up to the end.
    const std::string script =
        "textures/s/skip1\n{\n // { a brace in a comment\n qer_editorimage \"a{b.tga\"\n {\n map x//y.tga}\n}\n"
        "textures/s/want1\n{\n q3map_textureSize 64 32\n}\n"
        "textures/s/skip2\n{\n /* { */ {map a.tga}{map b.tga}\n nopicmip{map c.tga}\n"
        " textures/s/want5\n {\n q3map_textureSize 9 9\n }\n}\n"
        "textures/s/want2\n{\n qer_editorimage \"e{d}.tga\"\n{ map textures/s/first.tga }\n}\n"
        "textures/s/want1\n{\n q3map_textureSize 1 1\n}\n"
        "textures/s/want3\n{\n{\n clampmap textures/s/c.tga\n}\n}\n"
        "textures/s/skip4\n{\n {\n map a.tga\n"
        "textures/s/want4\n{\n q3map_textureSize 2 2\n}\n"
        "{ \"unclosed quote\n}\n}\n";
    std::unordered_map<std::string, ShaderSizeHints> all;
    ParseShaderScript(script, all);
    const std::unordered_set<std::string> wanted = {"textures/s/want1", "textures/s/want2", "textures/s/want3",
                                                    "textures/s/want4", "textures/s/want5", "textures/s/absent"};
    std::unordered_map<std::string, ShaderSizeHints> some;
    ParseShaderScript(script, some, &wanted);
    for (const std::string& name : wanted) {
        SCOPED_TRACE(name);
        ASSERT_EQ(some.count(name), all.count(name));
        if (!all.count(name))
            continue;
        EXPECT_EQ(some[name].textureWidth, all[name].textureWidth);
        EXPECT_EQ(some[name].textureHeight, all[name].textureHeight);
        EXPECT_EQ(some[name].editorImage, all[name].editorImage);
        EXPECT_EQ(some[name].firstStageImage, all[name].firstStageImage);
    }
    for (const auto& entry : some)
        EXPECT_EQ(wanted.count(entry.first), 1u) << entry.first;
    // What the whole reading gives, so the comparison above compares something.
    EXPECT_EQ(all["textures/s/want1"].textureWidth, 64);
    EXPECT_EQ(all["textures/s/want2"].editorImage, "e{d}.tga");
    EXPECT_EQ(all["textures/s/want3"].firstStageImage, "textures/s/c.tga");
    EXPECT_EQ(all.count("textures/s/want4"), 0u);   // inside skip4's open stage
    EXPECT_EQ(all.count("textures/s/want5"), 0u);   // a line of skip2
}

TEST(GameData, ImageHeadersGiveTheSize) {
    std::string progressive = JpegHeader(300, 200);
    progressive[2 + 4 + 16 + 1] = char(0xC2);
    struct Case {
        const char* name;
        std::string head;
        const char* extension;
        ImageSizeResult result;
        int width, height;
    };
    const Case cases[] = {
        {"tga", TgaHeader(512, 256), "tga", ImageSizeResult::Found, 512, 256},
        {"png", PngHeader(64, 1024), "png", ImageSizeResult::Found, 64, 1024},
        {"jpeg", JpegHeader(640, 480), "jpg", ImageSizeResult::Found, 640, 480},
        {"progressive jpeg", progressive, "jpg", ImageSizeResult::Found, 300, 200},
        {"jpeg frame further on", JpegHeader(8, 8, 5000).substr(0, 4096), "jpg", ImageSizeResult::NeedMore, 0, 0},
        {"short tga", TgaHeader(8, 8).substr(0, 10), "tga", ImageSizeResult::Unreadable, 0, 0},
        {"zero-sized tga", TgaHeader(0, 8), "tga", ImageSizeResult::Unreadable, 0, 0},
        {"png without IHDR", PngHeader(8, 8).replace(12, 4, "IDAT"), "png", ImageSizeResult::Unreadable, 0, 0},
        {"not a jpeg", TgaHeader(8, 8), "jpg", ImageSizeResult::Unreadable, 0, 0},
        {"jpeg data before any frame", std::string("\xFF\xD8\xFF\xDA\x00\x04xx", 8), "jpg", ImageSizeResult::Unreadable, 0, 0},
        {"unknown kind", TgaHeader(8, 8), "bmp", ImageSizeResult::Unreadable, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0;
        EXPECT_EQ(ImageSize(c.head, c.extension, w, h), c.result);
        if (c.result == ImageSizeResult::Found) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
    }
}

namespace {

// Shaders sized each way, with the images they name.
std::unique_ptr<Pk3Archive> LookupArchive() {
    return Archive({
        {"scripts/t.shader",
         "textures/t/sized\n{\n q3map_textureSize 16 8\n qer_editorimage textures/t/big.tga\n}\n"
         "textures/t/editor\n{\n qer_editorimage textures/t/big.jpg\n { map textures/t/small.tga }\n}\n"
         "textures/t/stage\n{\n { map textures/t/small }\n}\n"
         "textures/t/named\n{\n { map textures/t/small.tga }\n}\n",
         true},
        {"textures/t/big.tga", TgaHeader(512, 512), true},
        {"textures/t/small.tga", TgaHeader(32, 64), false},
        {"textures/t/named.jpg", JpegHeader(128, 256, 6000), true},
        {"textures/t/named.png", PngHeader(4, 4), true},
        {"textures/t/plain.png", PngHeader(64, 16), true},
        {"textures/t/bad.tga", "x", true},
        {"textures/t/bad.png", PngHeader(8, 2), true},
    });
}

} // namespace

TEST(GameData, TextureSizeLookedUpInOrder) {
    GameData game;
    game.AddArchive(LookupArchive());
    EXPECT_EQ(SizeOf(game, "textures/t/sized"), std::make_pair(16, 8));
    // qer_editorimage names big.jpg; the .tga of that name comes first.
    EXPECT_EQ(SizeOf(game, "textures/t/editor"), std::make_pair(512, 512));
    EXPECT_EQ(SizeOf(game, "textures/t/stage"), std::make_pair(32, 64));
    // The image named like the shader before its first stage's; .jpg (read past 4 KB) before .png.
    EXPECT_EQ(SizeOf(game, "Textures/T/Named"), std::make_pair(128, 256));
    EXPECT_EQ(SizeOf(game, "textures/t/plain"), std::make_pair(64, 16));
    // An unreadable .tga gives way to the .png.
    EXPECT_EQ(SizeOf(game, "textures/t/bad"), std::make_pair(8, 2));
    EXPECT_EQ(SizeOf(game, "textures/t/missing"), std::make_pair(0, 0));
}

TEST(GameData, ManySizesAtOnceAreTheOneByOneLookups) {
    const std::vector<std::string> shaders = {"textures/t/sized", "textures/t/editor", "textures/t/stage",
                                              "Textures/T/Named", "textures/t/plain", "textures/t/bad",
                                              "textures/t/missing", "textures/t/named"};
    GameData together, single;
    together.AddArchive(LookupArchive());
    single.AddArchive(LookupArchive());
    std::vector<FoundTextureSize> found = together.TextureSizes(shaders);
    ASSERT_EQ(found.size(), shaders.size());
    for (size_t i = 0; i < shaders.size(); i++) {
        SCOPED_TRACE(shaders[i]);
        EXPECT_EQ(found[i].known, SizeOf(single, shaders[i]).first != 0);
        if (found[i].known) {
            EXPECT_EQ(std::make_pair(found[i].width, found[i].height), SizeOf(single, shaders[i]));
        }
    }
    EXPECT_FALSE(found[6].known);
}

TEST(GameData, ModelHintsAreKeptForTheShadersLookedUp) {
    GameData game;
    game.AddArchive(Archive({{"scripts/t.shader",
                              "textures/t/grassy\n{\n q3map_surfaceModel models/grass.md3 24 0.02 1 2 0 360 1\n}\n"
                              "textures/t/lamp\n{\n q3map_clipModel\n}\n"
                              "textures/t/decal\n{\n polygonOffset\n}\n"
                              "textures/t/other\n{\n q3map_surfaceModel models/rock.md3 24 0.02 1 2 0 360 1\n}\n",
                              true}}));
    EXPECT_TRUE(game.ModelHints("textures/t/grassy").surfaceModels.empty());     // nothing read yet
    game.TextureSizes({"Textures/T/Grassy", "textures/t/plain", "textures/t/lamp", "textures/t/decal"});
    EXPECT_EQ(game.ModelHints("textures/t/grassy").surfaceModels, std::vector<std::string>{"models/grass.md3"});
    EXPECT_FALSE(game.ModelHints("textures/t/grassy").clipModel);
    EXPECT_TRUE(game.ModelHints("textures/t/lamp").clipModel);
    EXPECT_TRUE(game.ModelHints("textures/t/decal").polygonOffset);
    EXPECT_FALSE(game.ModelHints("textures/t/lamp").polygonOffset);
    EXPECT_TRUE(game.ModelHints("textures/t/plain").surfaceModels.empty());
    EXPECT_TRUE(game.ModelHints("textures/t/other").surfaceModels.empty());      // not looked up
}

TEST(GameData, LooseFilesAndLaterArchivesComeFirst) {
    TempFolder folder;
    WriteBytes(folder.File("pak0.pk3"), BuildPk3({{"textures/p/a.tga", TgaHeader(8, 8), true},
                                                  {"textures/p/b.tga", TgaHeader(8, 8), true},
                                                  {"textures/p/c.tga", TgaHeader(8, 8), true}}));
    WriteBytes(folder.File("pak1.pk3"), BuildPk3({{"textures/p/b.tga", TgaHeader(16, 16), true},
                                                  {"textures/p/c.tga", TgaHeader(16, 16), true}}));
    std::filesystem::create_directories(folder.File("textures/p"));
    std::string loose = TgaHeader(32, 32);
    WriteBytes(folder.File("textures/p/c.tga"), std::vector<uint8_t>(loose.begin(), loose.end()));
    WriteBytes(folder.File("broken.pk3"), {1, 2, 3});
    GameData game;
    game.AddFolder(folder.Path());
    // An archive added after the folder is searched after it, though the folder is only looked
    // into at the first lookup.
    game.AddArchive(Archive({{"textures/p/a.tga", TgaHeader(64, 64), true}, {"textures/p/d.tga", TgaHeader(4, 4), true}}));
    EXPECT_EQ(game.ArchiveCount(), 3u);
    EXPECT_EQ(SizeOf(game, "textures/p/a"), std::make_pair(8, 8));
    EXPECT_EQ(SizeOf(game, "textures/p/d"), std::make_pair(4, 4));
    EXPECT_EQ(SizeOf(game, "textures/p/b"), std::make_pair(16, 16));
    EXPECT_EQ(SizeOf(game, "textures/p/c"), std::make_pair(32, 32));
}

TEST(GameData, FoldersForAMapAreTheGivenOnesThenTheMapsFolderAndItsParents) {
    std::vector<std::string> folders = GameData::FoldersForMap("/games/oa/baseoa/maps/arena.bsp", {"/extra"});
    ASSERT_GE(folders.size(), 5u);
    EXPECT_EQ(folders[0], "/extra");
    // Made absolute the system's way ("C:\\games\\..." on Windows).
    const char* names[] = {"maps", "baseoa", "oa", "games"};
    for (size_t i = 0; i < 4; i++) {
        std::filesystem::path folder(folders[i + 1]);
        EXPECT_EQ(folder.filename().string(), names[i]);
        if (i + 2 < folders.size()) {
            EXPECT_EQ(folder.parent_path(), std::filesystem::path(folders[i + 2]));
        }
    }
}

TEST(Paths, ParentsAndJoinsFollowTheSystemsSeparators) {
    struct Case {
        const char* path;
        const char* parent;
    };
#ifdef _WIN32
    const Case parents[] = {{"C:\\games\\oa\\arena.bsp", "C:\\games\\oa"}, {"C:\\games", "C:\\"},
                            {"C:\\", "C:\\"}, {"C:/games/oa/", "C:/games/oa"}, {"\\\\server\\share\\maps", "\\\\server\\share"},
                            {"arena.bsp", ""}};
    EXPECT_EQ(JoinPath("C:\\games", "textures"), "C:\\games\\textures");
    EXPECT_EQ(JoinPath("C:\\", "textures"), "C:\\textures");
    EXPECT_EQ(JoinPath("C:\\games", "D:\\other"), "D:\\other");
    EXPECT_EQ(JoinPath("C:\\games", "\\other"), "C:\\other");
#else
    const Case parents[] = {{"/games/oa/arena.bsp", "/games/oa"}, {"/games", "/"}, {"/", "/"},
                            {"/games/oa/", "/games/oa"}, {"/games//oa", "/games"}, {"arena.bsp", ""}};
    EXPECT_EQ(JoinPath("/games", "textures"), "/games/textures");
    EXPECT_EQ(JoinPath("/", "textures"), "/textures");
    EXPECT_EQ(JoinPath("/games", "/other"), "/other");
#endif
    for (const Case& c : parents)
        EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
}

TEST(Paths, FoldersFilesAndTheirNames) {
    TempFolder folder;
    std::filesystem::create_directories(folder.File("scripts"));
    WriteBytes(folder.File("pak0.pk3"), {1, 2, 3});
    EXPECT_TRUE(IsFolder(folder.Path()));
    EXPECT_TRUE(IsFolder(folder.File("scripts")));
    EXPECT_FALSE(IsFolder(folder.File("pak0.pk3")));
    EXPECT_TRUE(IsRegularFile(folder.File("pak0.pk3")));
    EXPECT_FALSE(IsRegularFile(folder.File("scripts")));
    EXPECT_FALSE(IsRegularFile(folder.File("missing")));
    std::vector<std::string> names = FolderNames(folder.Path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pak0.pk3", "scripts"}));
    EXPECT_TRUE(FolderNames(folder.File("missing")).empty());
    std::string absolute;
    ASSERT_TRUE(AbsolutePath("arena.map", absolute));
    EXPECT_EQ(absolute, JoinPath(std::filesystem::current_path().string(), "arena.map"));
    EXPECT_FALSE(AbsolutePath("", absolute));
}
