// The four actions and their shared collection step, call by call, against a recording fake:
// every transition between Fresh, Chosen and Launched, and every failure that ends an action.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakePlatform.h"
#include "workflow/Workflow.h"

namespace {

using Calls = std::vector<std::string>;

const char arena[] = "D:\\levels\\arena.bsp";
const char collectArena[] = "Duplicate(c:\\windows\\arena.map -> D:\\levels\\)";
const char removeArena[] = "Remove(c:\\windows\\arena.map)";
const char launchArena[] = "Launch(winmap.exe | -bsp2map D:\\levels\\arena.bsp | c:\\windows | 1)";
const char install[] = "Duplicate(tolvane.dat -> c:\\windows\\winmap.exe)";

template <typename E>
std::function<void()> Raise(const std::string& message) {
    return [message] { throw E(message); };
}

class WorkflowTest : public ::testing::Test {
protected:
    FakePlatform platform;

    void SetUp() override { State() = WorkflowState(); }

    // Runs activation and returns to a clean log.
    void Activate() {
        FormActivate(platform);
        platform.Take();
    }

    void Choose(const std::string& path) {
        platform.chooserAnswers.push_back(path);
        Image3Click(platform);
        platform.Take();
    }

    void ChooseAndConvert(const std::string& path) {
        Choose(path);
        Image4Click(platform);
        platform.Take();
    }
};

TEST_F(WorkflowTest, ActivationClearsBothFlagsAndInstallsTheConverter) {
    State().BspOpened = 1;
    State().ConversionPending = 1;
    FormActivate(platform);
    EXPECT_EQ(platform.Take(), Calls({install}));
    EXPECT_EQ(State().BspOpened, 0);
    EXPECT_EQ(State().ConversionPending, 0);
}

TEST_F(WorkflowTest, ActivationFailureStillLeavesTheFlagsCleared) {
    State().ConversionPending = 1;
    platform.failures[install] = Raise<EFOpenError>("Cannot open file tolvane.dat");
    try {
        FormActivate(platform);
        FAIL() << "activation should raise";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file tolvane.dat");
    }
    EXPECT_EQ(State().ConversionPending, 0);
}

TEST_F(WorkflowTest, ConfirmedChoiceRecordsNamesAndShowsThePath) {
    Activate();
    platform.chooserAnswers.push_back("D:\\levels\\arena.final.bsp");
    Image3Click(platform);
    EXPECT_EQ(platform.Take(), Calls({"ChooseFile", "ChosenFile(0)",
                                      "Status(D:\\levels\\arena.final.bsp)"}));
    EXPECT_EQ(State().BspFolder, "D:\\levels\\");
    EXPECT_EQ(State().BspFileName, "arena.final.bsp");
    EXPECT_EQ(State().BspBaseName, "arena.final");
    EXPECT_EQ(State().BspOpened, 1);
    EXPECT_EQ(State().ConversionPending, 0);
}

TEST_F(WorkflowTest, CancelledChoiceKeepsEverything) {
    Activate();
    Image3Click(platform);  // cancelled while Fresh
    EXPECT_EQ(platform.Take(), Calls({"ChooseFile"}));
    EXPECT_EQ(State().BspOpened, 0);

    Choose(arena);
    Image3Click(platform);  // cancelled while Chosen
    EXPECT_EQ(platform.Take(), Calls({"ChooseFile"}));
    EXPECT_EQ(State().BspOpened, 1);
    EXPECT_EQ(State().BspFileName, "arena.bsp");
    EXPECT_TRUE(platform.chooserList.empty());
}

TEST_F(WorkflowTest, ConvertBeforeAnyChoiceOnlyAsksForAFile) {
    Activate();
    Image4Click(platform);
    EXPECT_EQ(platform.Take(), Calls({"Status(Please open file BSP)"}));
    EXPECT_EQ(State().ConversionPending, 0);
}

TEST_F(WorkflowTest, ConvertLaunchesTheConverterAndSaysOk) {
    Activate();
    Choose(arena);
    Image4Click(platform);
    EXPECT_EQ(platform.Take(), Calls({"ChosenFile(0)", launchArena, "Status(Ok)"}));
    EXPECT_EQ(State().ConversionPending, 1);
}

TEST_F(WorkflowTest, ConvertQuotesAPathWithBlanks) {
    Activate();
    Choose("C:\\my maps\\arena.bsp");
    Image4Click(platform);
    EXPECT_EQ(platform.Take(),
              Calls({"ChosenFile(0)",
                     "Launch(winmap.exe | -bsp2map \"C:\\my maps\\arena.bsp\" | c:\\windows | 1)",
                     "Status(Ok)"}));
}

TEST_F(WorkflowTest, ConvertTwiceCollectsTheFirstOutputBeforeTheSecondLaunch) {
    Activate();
    ChooseAndConvert(arena);
    Image4Click(platform);
    EXPECT_EQ(platform.Take(),
              Calls({collectArena, removeArena, "ChosenFile(0)", launchArena, "Status(Ok)"}));
    EXPECT_EQ(State().ConversionPending, 1);
}

TEST_F(WorkflowTest, OpenAfterConvertCollectsIntoTheFirstFilesFolder) {
    Activate();
    ChooseAndConvert(arena);
    platform.chooserAnswers.push_back("E:\\other\\b.bsp");
    Image3Click(platform);
    EXPECT_EQ(platform.Take(), Calls({collectArena, removeArena, "ChooseFile", "ChosenFile(0)",
                                      "Status(E:\\other\\b.bsp)"}));
    EXPECT_EQ(State().ConversionPending, 0);
    EXPECT_EQ(State().BspFolder, "E:\\other\\");
}

TEST_F(WorkflowTest, CloseCollectsFirst) {
    Activate();
    ChooseAndConvert(arena);
    Image2Click(platform);
    EXPECT_EQ(platform.Take(), Calls({collectArena, removeArena, "CloseWindow"}));
    EXPECT_EQ(State().ConversionPending, 0);
}

TEST_F(WorkflowTest, CloseWithNothingPendingOnlyCloses) {
    Activate();
    Image2Click(platform);
    EXPECT_EQ(platform.Take(), Calls({"CloseWindow"}));
}

TEST_F(WorkflowTest, CollectionUsesTheBaseNameAndARootFolder) {
    Activate();
    ChooseAndConvert("D:\\ARENA.final.BSP");
    Image2Click(platform);
    EXPECT_EQ(platform.Take(), Calls({"Duplicate(c:\\windows\\ARENA.final.map -> D:\\)",
                                      "Remove(c:\\windows\\ARENA.final.map)", "CloseWindow"}));
}

// A failed collection ends every click action at once: nothing is deleted, the flag stays,
// and the action's own work (chooser, launch, close) does not happen.
TEST_F(WorkflowTest, FailedCollectionEndsEachClickActionAndKeepsTheOutput) {
    struct Case {
        const char* name;
        void (*action)(Platform&);
    };
    const Case cases[] = {{"open", Image3Click}, {"convert", Image4Click}, {"close", Image2Click}};
    const std::function<void()> failures[] = {
        Raise<EFOpenError>("Cannot open file c:\\windows\\arena.map"),
        Raise<EFCreateError>("Cannot create file D:\\levels\\arena.map"),
        Raise<EWriteError>("Cannot write file D:\\levels\\arena.map"),
    };
    for (const Case& c : cases) {
        for (const auto& failure : failures) {
            SetUp();
            platform = FakePlatform();
            Activate();
            ChooseAndConvert(arena);
            platform.failures[collectArena] = failure;
            platform.chooserAnswers.push_back("E:\\other\\b.bsp");
            EXPECT_THROW(c.action(platform), Exception) << c.name;
            EXPECT_EQ(platform.Take(), Calls({collectArena})) << c.name;
            EXPECT_EQ(State().ConversionPending, 1) << c.name;
            EXPECT_EQ(State().BspFolder, "D:\\levels\\") << c.name;

            // The next click tries the collection again and, once it succeeds, goes on.
            platform.failures.clear();
            c.action(platform);
            Calls next = platform.Take();
            ASSERT_GE(next.size(), 2u) << c.name;
            EXPECT_EQ(next[0], collectArena) << c.name;
            EXPECT_EQ(next[1], removeArena) << c.name;
        }
    }
}

TEST_F(WorkflowTest, ConvertAfterACancelledChoiceRaisesListIndexOutOfBounds) {
    Activate();
    Choose(arena);
    Image3Click(platform);  // cancelled: the chooser's list is empty now
    platform.Take();
    try {
        Image4Click(platform);
        FAIL() << "convert should raise";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (0)");
    }
    EXPECT_EQ(platform.Take(), Calls({"ChosenFile(0)"})) << "nothing launched, status unchanged";
    EXPECT_EQ(State().ConversionPending, 0);
    EXPECT_EQ(State().BspOpened, 1);
}

TEST_F(WorkflowTest, FailedLaunchNeitherSetsPendingNorSaysOk) {
    Activate();
    Choose(arena);
    platform.failures[launchArena] = Raise<ELaunchError>("Cannot run file c:\\windows\\winmap.exe");
    EXPECT_THROW(Image4Click(platform), ELaunchError);
    EXPECT_EQ(platform.Take(), Calls({"ChosenFile(0)", launchArena}));
    EXPECT_EQ(State().ConversionPending, 0);
}

TEST_F(WorkflowTest, ConvertAfterFailedActivationStillLaunches) {
    platform.failures[install] = Raise<EFOpenError>("Cannot open file tolvane.dat");
    EXPECT_THROW(FormActivate(platform), EFOpenError);
    platform.Take();
    Choose(arena);
    Image4Click(platform);
    EXPECT_EQ(platform.Take(), Calls({"ChosenFile(0)", launchArena, "Status(Ok)"}));
}

}  // namespace
