// The converter's files on disk: the MAP file and its companions appear all or none, nothing
// is written through a link or into a folder the converter did not make, and the input is read
// only when it is a regular file whose name can name a MAP file.
#include "tests/unit/converter/Fixtures.h"

#include "converter/OutputFiles.h"
#include "converter/Winmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

namespace {

std::vector<CompanionFile> Companions() {
    return {{"arena.wad", "WAD2 bytes"}, {"arena/rock.obj", "v 0 0 0\n"}, {"arena/rock.mtl", "newmtl x\n"}};
}

std::string Marker(const std::string& folder) {
    return folder + "/" + ModelFolderMarker;
}

void MakeFolder(const std::string& path) {
#ifdef _WIN32
    ASSERT_EQ(_mkdir(path.c_str()), 0) << path;
#else
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
#endif
}

} // namespace

TEST(OutputFiles, MapAndCompanionsAreWrittenWithTheFolderMarked) {
    TempFolder out;
    // The MAP text comes in pieces, written one after another (an empty one among them).
    ASSERT_EQ(WriteOutputFiles(out.Path(), "arena", {"map ", "", "te", "xt"}, Companions()), "");
    EXPECT_EQ(out.Files(), (std::vector<std::string>{"arena", "arena.map", "arena.wad"}));
    EXPECT_EQ(ReadText(out.File("arena.map")), "map text");
    EXPECT_EQ(ReadText(out.File("arena.wad")), "WAD2 bytes");
    EXPECT_EQ(ReadText(out.File("arena/rock.obj")), "v 0 0 0\n");
    EXPECT_EQ(ReadText(Marker(out.File("arena"))), "Model files winmap wrote for arena.map\nrock.obj\nrock.mtl\n");
}

TEST(OutputFiles, AnEarlierModelFolderIsReplacedWhole) {
    TempFolder out;
    ASSERT_EQ(WriteOutputFiles(out.Path(), "arena", {"one"}, {{"arena/old.obj", "old"}}), "");
    ASSERT_EQ(WriteOutputFiles(out.Path(), "arena", {"two"}, {{"arena/new.obj", "new"}}), "");
    EXPECT_EQ(out.Files(), (std::vector<std::string>{"arena", "arena.map"}));
    EXPECT_EQ(ReadText(out.File("arena/new.obj")), "new");
    EXPECT_EQ(ReadText(out.File("arena/old.obj")), "");  // gone with the earlier folder
    EXPECT_EQ(ReadText(out.File("arena.map")), "two");
}

TEST(OutputFiles, AFolderOfTheUsersIsNeverWrittenInto) {
    TempFolder out;
    std::string own = out.File("arena");
    MakeFolder(own);
    WriteBytes(own + "/mine.txt", {'m'});
    std::string problem = WriteOutputFiles(out.Path(), "arena", {"map text"}, Companions());
    EXPECT_NE(problem.find(own + ": a folder of that name that winmap did not write is in the way"), std::string::npos)
        << problem;
    // Nothing written, the user's folder as it was.
    EXPECT_EQ(out.Files(), std::vector<std::string>{"arena"});
    EXPECT_EQ(ReadText(own + "/mine.txt"), "m");
    EXPECT_EQ(ReadText(Marker(own)), "");
    // Without model files the folder is not in the way.
    EXPECT_EQ(WriteOutputFiles(out.Path(), "arena", {"map text"}, {{"arena.wad", "w"}}), "");
}

TEST(OutputFiles, AFailingLastStepTakesEverythingBack) {
    TempFolder out;
    ASSERT_EQ(WriteOutputFiles(out.Path(), "arena", {"one"}, {{"arena/old.obj", "old"}}), "");
    ASSERT_EQ(std::remove(out.File("arena.map").c_str()), 0);
    // A folder where the MAP file goes: every step before putting the MAP in place succeeds.
    std::string blocker = out.File("arena.map");
    MakeFolder(blocker);
    std::string problem = WriteOutputFiles(out.Path(), "arena", {"two"}, Companions());
    EXPECT_NE(problem.find(blocker + ": cannot put the finished file in place"), std::string::npos) << problem;
    // No WAD, no temporary file, and the earlier model folder back as it was.
    EXPECT_EQ(out.Files(), (std::vector<std::string>{"arena", "arena.map"}));
    EXPECT_EQ(ReadText(out.File("arena/old.obj")), "old");
    EXPECT_EQ(ReadText(out.File("arena/rock.obj")), "");
}

TEST(OutputFiles, CompanionNamesStayBesideTheMap) {
    const char* const names[] = {"other.wad", "arena/../x.obj", "arena/sub/x.obj", "arena\\x.obj", "arena/",
                                 "arena", "arenax.wad", "arena/winmap-models.txt", "arena.d/x"};
    for (const char* name : names) {
        TempFolder out;
        std::string problem = WriteOutputFiles(out.Path(), "arena", {"text"}, {{name, "x"}});
        EXPECT_NE(problem.find("not a name the converter writes"), std::string::npos) << name << ": " << problem;
        EXPECT_TRUE(out.Files().empty()) << name;
    }
}

TEST(OutputFiles, DeviceNamesCannotNameTheOutput) {
    const std::pair<const char*, bool> cases[] = {
        {"CON", true}, {"con", true}, {"Nul.final", true}, {"aux", true}, {"PRN ", true}, {"COM1", true},
        {"lpt9", true}, {"conin$", true}, {"", true},
        {"console", false}, {"COM10", false}, {"nul_x", false}, {"arena", false}, {"LPT", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!OutputNameProblem(c.first).empty(), c.second) << "'" << c.first << "'";

    // Refused before the file is opened (on Windows no file of that name can exist: it is the device).
    TempFolder folder;
    std::string out, err;
    EXPECT_EQ(RunWinmap({"-bsp2map", folder.File("nul.bsp")}, folder.Path(), out, err), 1);
    EXPECT_NE(err.find("kept for a device on Windows"), std::string::npos) << err;
    EXPECT_TRUE(folder.Files().empty());
}

TEST(OutputFiles, TheOutputIsNamedByTheBaseNameAloneInTheOutputFolder) {
    // A drive-relative path names a file in that drive's current folder; the output is not.
    EXPECT_EQ(BaseName("C:name.bsp"), "name");
    EXPECT_EQ(BaseName("C:..\\up\\name.bsp"), "name");
    EXPECT_EQ(BaseName("c:name"), "name");
}

#ifndef _WIN32
TEST(OutputFiles, NothingIsWrittenThroughALink) {
    TempFolder folder, outside;
    std::string target = outside.File("victim.txt");
    WriteBytes(target, {'k', 'e', 'e', 'p'});
    std::string bsp = folder.File("arena.bsp");
    WriteBytes(bsp, RoomFixture().Build());
    // Links planted where the MAP file and the old temporary name would go.
    ASSERT_EQ(symlink(target.c_str(), folder.File("arena.map").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), folder.File("arena.map.part").c_str()), 0);
    std::string out, err;
    ASSERT_EQ(RunWinmap({"-bsp2map", bsp}, folder.Path(), out, err), 0) << err;
    EXPECT_EQ(ReadText(target), "keep");
    struct stat info;
    ASSERT_EQ(lstat(folder.File("arena.map").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadText(folder.File("arena.map")).compare(0, 11, "// entity 0"), 0);

    // A link where the model folder goes is in the way, not followed.
    TempFolder models;
    ASSERT_EQ(symlink(outside.Path().c_str(), models.File("arena").c_str()), 0);
    EXPECT_NE(WriteOutputFiles(models.Path(), "arena", {"text"}, Companions()).find("in the way"), std::string::npos);
    EXPECT_EQ(outside.Files(), std::vector<std::string>{"victim.txt"});
}

TEST(OutputFiles, APipeIsRefusedWithoutWaitingForIt) {
    TempFolder folder;
    std::string pipe = folder.File("arena.bsp");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    std::string out, err;
    EXPECT_EQ(RunWinmap({"-bsp2map", pipe}, folder.Path(), out, err), 1);
    EXPECT_EQ(err, pipe + ": this is not a regular file (a device or a pipe), so it is not read\n");
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"arena.bsp"});
}
#endif

TEST(OutputFiles, TheCommandWritesTheWadBesideTheMap) {
    TempFolder folder;
    std::string bsp = std::string(TOLVANE_CONVERTER_TEST_DATA) + "/quake1/crate1.bsp";
    std::string out, err;
    ASSERT_EQ(RunWinmap({"-bsp2map", bsp}, folder.Path(), out, err), 0) << err;
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"crate1.map", "crate1.wad"}));
    EXPECT_EQ(ReadText(folder.File("crate1.wad")).compare(0, 4, "WAD2"), 0);
    EXPECT_NE(ReadText(folder.File("crate1.map")).find("\"wad\" \"crate1.wad"), std::string::npos);
    EXPECT_NE(out.find("crate1.wad"), std::string::npos) << out;
}
