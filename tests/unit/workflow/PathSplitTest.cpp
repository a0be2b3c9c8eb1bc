// The chosen-path split, the converter's output path and the launch parameters, including how
// the Windows C runtime of the converter splits those parameters back into arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/Workflow.h"

namespace {

struct SplitCase {
    const char* path;
    const char* folder;
    const char* fileName;
    const char* baseName;
    const char* output;
};

const SplitCase splitCases[] = {
    {"D:\\levels\\arena.bsp", "D:\\levels\\", "arena.bsp", "arena", "c:\\windows\\arena.map"},
    {"D:\\levels\\arena.final.bsp", "D:\\levels\\", "arena.final.bsp", "arena.final",
     "c:\\windows\\arena.final.map"},
    {"D:\\levels\\arena", "D:\\levels\\", "arena", "arena", "c:\\windows\\arena.map"},
    {"D:\\levels\\.bsp", "D:\\levels\\", ".bsp", "", "c:\\windows\\.map"},
    {"D:\\maps.old\\arena", "D:\\maps.old\\", "arena", "arena", "c:\\windows\\arena.map"},
    {"D:\\arena.bsp", "D:\\", "arena.bsp", "arena", "c:\\windows\\arena.map"},
    {"D:\\LEVELS\\ARENA.BSP", "D:\\LEVELS\\", "ARENA.BSP", "ARENA", "c:\\windows\\ARENA.map"},
    {"C:\\my maps\\big arena.bsp", "C:\\my maps\\", "big arena.bsp", "big arena",
     "c:\\windows\\big arena.map"},
    {"arena.bsp", "", "arena.bsp", "arena", "c:\\windows\\arena.map"},
    {"D:\\levels\\arena.", "D:\\levels\\", "arena.", "arena", "c:\\windows\\arena.map"},
    {"D:\\levels\\", "D:\\levels\\", "", "", "c:\\windows\\.map"},
    {"", "", "", "", "c:\\windows\\.map"},
};

TEST(PathSplit, SplitsIntoFolderFileNameAndBaseName) {
    for (const SplitCase& c : splitCases) {
        WorkflowState state;
        state.BspOpened = 1;
        state.ConversionPending = 1;
        SplitChosenPath(c.path, state);
        EXPECT_EQ(state.BspFolder, c.folder) << c.path;
        EXPECT_EQ(state.BspFileName, c.fileName) << c.path;
        EXPECT_EQ(state.BspBaseName, c.baseName) << c.path;
        EXPECT_EQ(ConverterOutputPath(state), c.output) << c.path;
        EXPECT_EQ(state.BspOpened, 1) << "the split leaves the flags alone";
        EXPECT_EQ(state.ConversionPending, 1) << "the split leaves the flags alone";
    }
}

TEST(PathSplit, ReplacesEveryNameOfAnEarlierChoice) {
    WorkflowState state;
    SplitChosenPath("D:\\levels\\arena.final.bsp", state);
    SplitChosenPath("E:\\x", state);
    EXPECT_EQ(state.BspFolder, "E:\\");
    EXPECT_EQ(state.BspFileName, "x");
    EXPECT_EQ(state.BspBaseName, "x");
}

// Splits a command line's arguments the way the Microsoft C runtime does for argv[1..].
std::vector<std::string> SplitLikeWindowsRuntime(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            i++;
        }
        if (i == line.size()) {
            break;
        }
        std::string arg;
        bool inQuotes = false;
        while (i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t'))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                backslashes++;
                i++;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i++;
                } else {
                    inQuotes = !inQuotes;
                }
                i++;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t'))) {
                    arg += line[i];
                    i++;
                }
            }
        }
        args.push_back(arg);
    }
    return args;
}

struct ParameterCase {
    const char* path;
    const char* parameters;
};

const ParameterCase parameterCases[] = {
    {"D:\\levels\\arena.bsp", "-bsp2map D:\\levels\\arena.bsp"},
    {"C:\\my maps\\arena.bsp", "-bsp2map \"C:\\my maps\\arena.bsp\""},
    {"C:\\maps\\big\tarena.bsp", "-bsp2map \"C:\\maps\\big\tarena.bsp\""},
    {"C:\\my maps\\", "-bsp2map \"C:\\my maps\\\\\""},
    {"\\\\server\\share\\a b\\x.bsp", "-bsp2map \"\\\\server\\share\\a b\\x.bsp\""},
    {"D:\\levels\\", "-bsp2map D:\\levels\\"},
};

TEST(LaunchParameters, QuoteOnlyPathsWithBlanksOrTabs) {
    for (const ParameterCase& c : parameterCases) {
        EXPECT_EQ(LaunchParameters(c.path), c.parameters) << c.path;
    }
}

TEST(LaunchParameters, ReachTheConverterAsTheSwitchAndOneArgument) {
    for (const ParameterCase& c : parameterCases) {
        std::vector<std::string> expected = {"-bsp2map", c.path};
        EXPECT_EQ(SplitLikeWindowsRuntime(LaunchParameters(c.path)), expected) << c.path;
    }
}

TEST(LaunchParameters, SplitterSeesUnquotedBlanksAsSeparators) {
    // The fault the quoting mends: the same path without quotes falls apart.
    std::vector<std::string> expected = {"-bsp2map", "C:\\my", "maps\\arena.bsp"};
    EXPECT_EQ(SplitLikeWindowsRuntime("-bsp2map C:\\my maps\\arena.bsp"), expected);
}

}  // namespace
