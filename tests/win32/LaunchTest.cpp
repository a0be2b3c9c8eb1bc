// LaunchProgram under Wine, with the recorder program (Recorder.cpp) copied into c:\windows
// as the program to start: the arguments as the started program sees them, its working
// directory, that the call returns without waiting, that a program of the same name in the
// current directory or on the search path is never started instead, and the error for a
// program that cannot be run.
#include <gtest/gtest.h>

#include "platform/win32/files/FileUtils.h"
#include "tests/win32/TestSupport.h"

namespace {

// A copy of the recorder under a name of this run in `folder`, removed with its output files.
class Probe {
public:
    explicit Probe(const std::string& folder)
        : name_("tolvane-probe-" + std::to_string(GetCurrentProcessId()) + ".exe"),
          path_(folder + "\\" + name_),
          cleanup_({path_, path_ + ".record", path_ + ".done"}) {
        copied_ = CopyFileA((test::BinFolder() + "\\tolvane_recorder.exe").c_str(),
                            path_.c_str(), FALSE) != 0;
    }
    bool Copied() const { return copied_; }
    const std::string& Name() const { return name_; }
    const std::string& Path() const { return path_; }
    std::string RecordPath() const { return path_ + ".record"; }
    std::string DonePath() const { return path_ + ".done"; }

private:
    std::string name_;
    std::string path_;
    test::RemoveAtEnd cleanup_;
    bool copied_ = false;
};

struct ArgumentCase {
    const char* what;
    const char* parameters;
    std::vector<std::string> expected;
};

TEST(LaunchProgram, ArgumentsAndWorkingDirectory) {
    const ArgumentCase cases[] = {
        {"quoted path with blanks is one argument", "-bsp2map \"D:\\my maps\\a.bsp\"",
         {"-bsp2map", "D:\\my maps\\a.bsp"}},
        {"plain path", "-bsp2map D:\\maps\\arena.final.bsp", {"-bsp2map", "D:\\maps\\arena.final.bsp"}},
        {"unquoted blanks split the path", "-bsp2map D:\\my maps\\a.bsp",
         {"-bsp2map", "D:\\my", "maps\\a.bsp"}},
        {"no parameters", "", {}},
    };
    // The recorder, seeing -bsp2map, also writes a stand-in map into c:\windows.
    test::RemoveAtEnd outputs({"c:\\windows\\a.map", "c:\\windows\\arena.final.map"});
    Probe probe("c:\\windows");
    ASSERT_TRUE(probe.Copied());
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(probe.RecordPath().c_str());
        LaunchProgram(nullptr, probe.Name(), c.parameters, "c:\\windows", SW_SHOWNORMAL);
        ASSERT_TRUE(test::WaitForFile(probe.RecordPath()));
        test::Record record = test::ParseRecord(test::ReadAll(probe.RecordPath()));
        EXPECT_EQ(test::Lower(record.directory), "c:\\windows");
        EXPECT_EQ(record.arguments, c.expected);
    }
}

TEST(LaunchProgram, ProgramAndFolderWithBlanks) {
    test::TempFolder temp("launch blanks");
    std::string folder = temp / "run here";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    Probe probe(folder);
    ASSERT_TRUE(probe.Copied());
    LaunchProgram(nullptr, probe.Name(), "one \"two three\"", folder, SW_SHOWNORMAL);
    ASSERT_TRUE(test::WaitForFile(probe.RecordPath()));
    test::Record record = test::ParseRecord(test::ReadAll(probe.RecordPath()));
    EXPECT_EQ(test::Lower(record.directory), test::Lower(folder));
    EXPECT_EQ(record.arguments, (std::vector<std::string>{"one", "two three"}));
}

// The started program waits for a file that the test creates only after LaunchProgram has
// returned; had the call waited for the program, the program would have given up first.
TEST(LaunchProgram, DoesNotWait) {
    test::TempFolder temp("launch wait");
    std::string release = temp / "release";
    Probe probe("c:\\windows");
    ASSERT_TRUE(probe.Copied());
    LaunchProgram(nullptr, probe.Name(), "--wait-for \"" + release + "\"", "c:\\windows",
                  SW_SHOWNORMAL);
    ASSERT_TRUE(test::WaitForFile(probe.RecordPath()));
    EXPECT_FALSE(test::Exists(probe.DonePath()));
    ASSERT_TRUE(test::WriteAll(release, ""));
    ASSERT_TRUE(test::WaitForFile(probe.DonePath(), 60));
    EXPECT_EQ(test::ReadAll(probe.DonePath()), "released\n");
}

// Decoys of the same name lie in the current directory and in a folder at the front of PATH;
// only the copy in the given directory may run, and when there is none the launch fails
// rather than start a decoy.
TEST(LaunchProgram, BareNameRunsFromDirectoryOnly) {
    test::TempFolder current("launch current");
    test::TempFolder onPath("launch path");
    test::TempFolder empty("launch empty");
    Probe real("c:\\windows");
    Probe decoyHere(current.Path());
    Probe decoyOnPath(onPath.Path());
    ASSERT_TRUE(real.Copied() && decoyHere.Copied() && decoyOnPath.Copied());

    char oldPath[32768] = {};
    GetEnvironmentVariableA("PATH", oldPath, sizeof(oldPath));
    ASSERT_TRUE(SetEnvironmentVariableA("PATH", (onPath.Path() + ";" + oldPath).c_str()));
    bool raised = false;
    std::string message;
    {
        test::CurrentDirectoryScope inCurrent(current.Path());
        LaunchProgram(nullptr, real.Name(), "-x", "c:\\windows", SW_SHOWNORMAL);
        try {
            LaunchProgram(nullptr, real.Name(), "-x", empty.Path(), SW_SHOWNORMAL);
        } catch (const ELaunchError& e) {
            raised = true;
            message = e.Message();
        }
    }
    SetEnvironmentVariableA("PATH", oldPath);

    ASSERT_TRUE(test::WaitForFile(real.RecordPath()));
    EXPECT_TRUE(raised);
    EXPECT_EQ(message, "Cannot run file " + (empty / real.Name()));
    EXPECT_FALSE(test::Exists(decoyHere.RecordPath()));
    EXPECT_FALSE(test::Exists(decoyOnPath.RecordPath()));
}

TEST(LaunchProgram, MissingProgramRaises) {
    test::TempFolder temp("launch missing");
    const struct {
        const char* what;
        std::string fileName;
        std::string directory;
        std::string message;
    } cases[] = {
        {"bare name in c:\\windows", "tolvane-missing.exe", "c:\\windows",
         "Cannot run file c:\\windows\\tolvane-missing.exe"},
        {"directory with trailing backslash", "tolvane-missing.exe", "c:\\windows\\",
         "Cannot run file c:\\windows\\tolvane-missing.exe"},
        {"full path", temp / "nothing.exe", "c:\\windows",
         "Cannot run file " + (temp / "nothing.exe")},
        {"missing working directory", "notepad.exe", temp / "gone",
         "Cannot run file " + (temp / "gone\\notepad.exe")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            LaunchProgram(nullptr, c.fileName, "", c.directory, SW_SHOWNORMAL);
            ADD_FAILURE() << "no error";
        } catch (const ELaunchError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

} // namespace
