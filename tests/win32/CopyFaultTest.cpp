// Writes that fail part-way through a copy, on a drive that really runs out of room. Run by
// copy_fault.sh, which provides through the environment:
//   TOLVANE_FAULT_FOLDER   a folder that takes at most 1100 KiB (a small tmpfs mapped as a
//                          drive letter, or a plain folder under a file-size limit)
//   TOLVANE_FAULT_SOURCES  a folder elsewhere with the copy's sources: long.bin (3 MiB, so
//                          writes go on failing after the first short one) and ragged.bin
//                          (1200 KiB, so the one write that falls short is the last one)
//   TOLVANE_FAULT_OUTPUT   a 3 MiB converter output, c:\windows\<base>.map
// The first chunks of each copy land, then a write falls short or fails.
#include <gtest/gtest.h>

#include "tests/win32/TestPlatform.h"
#include "tests/win32/TestSupport.h"
#include "workflow/Workflow.h"

namespace {

std::string Environment(const char* name) {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetEnvironmentVariableA(name, buffer, MAX_PATH);
    return length <= MAX_PATH ? std::string(buffer, length) : std::string();
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

std::string FileNameOf(const std::string& path) {
    return path.substr(path.find_last_of('\\') + 1);
}

class CopyFault : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.empty() || sources.empty() || output.empty())
            << "run through copy_fault.sh";
        outputContent = test::ReadAll(output);
        ASSERT_EQ(outputContent.size(), 3u << 20);
    }

    std::string folder = Environment("TOLVANE_FAULT_FOLDER");
    std::string sources = Environment("TOLVANE_FAULT_SOURCES");
    std::string output = Environment("TOLVANE_FAULT_OUTPUT");
    std::string outputContent;
};

TEST_F(CopyFault, FullDriveRemovesPartialCopy) {
    const struct {
        const char* name;
        size_t size;
    } cases[] = {{"long.bin", 3u << 20}, {"ragged.bin", 1200u << 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = Join(sources, c.name);
        std::string sourceContent = test::ReadAll(source);
        ASSERT_EQ(sourceContent.size(), c.size);
        std::string target = Join(folder, c.name);
        try {
            DuplicateFile(source, folder);
            ADD_FAILURE() << "no error";
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.Message(), "Cannot write file " + target);
        }
        EXPECT_FALSE(test::Exists(target));
        EXPECT_EQ(test::ReadAll(source) == sourceContent, true);
        EXPECT_TRUE(test::IsFree(source));
    }
}

// Collecting into a full folder keeps the converter's output and the pending flag, so a
// later click can still bring the result back once there is room.
TEST_F(CopyFault, CollectIntoFullFolderKeepsOutput) {
    std::string base = FileNameOf(output).substr(0, FileNameOf(output).size() - 4);
    std::string bsp = Join(folder, base + ".bsp");
    test::Win32TestPlatform platform;
    platform.choices.push_back(bsp);
    State().ConversionPending = 0;
    Image3Click(platform);
    State().ConversionPending = 1;  // as a convert click leaves it, its output in c:\windows
    try {
        Image2Click(platform);
        ADD_FAILURE() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "Cannot write file " + Join(folder, base + ".map"));
    }
    EXPECT_EQ(State().ConversionPending, 1);
    EXPECT_TRUE(platform.removed.empty());
    EXPECT_EQ(platform.closes, 0);
    EXPECT_EQ(test::ReadAll(output) == outputContent, true);
    EXPECT_FALSE(test::Exists(Join(folder, base + ".map")));
}

} // namespace
