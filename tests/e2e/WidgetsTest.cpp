// The widget layer's rules that need no window, run under Wine: the error display's full-stop
// rule, centring and scaling of a form, the chooser's filter text, and the wide-to-ANSI path
// conversion that refuses what the ANSI code page cannot hold (this prefix runs cp1252).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/win32/widgets/Application.h"
#include "platform/win32/widgets/Form.h"
#include "platform/win32/widgets/OpenDialog.h"

TEST(ErrorDisplay, FullStopRule) {
    struct Case {
        const char* message;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"Cannot open file tolvane.dat", "Cannot open file tolvane.dat."},
        {"List index out of bounds (0)", "List index out of bounds (0)"},
        {"Cannot create file D:\\gone\\", "Cannot create file D:\\gone\\."},
        {"Done.", "Done."},
        {"ends in a digit 9", "ends in a digit 9."},
        {"ends in a slash /", "ends in a slash /."},   // '/' is just above '.'
        {"ends in a dash -", "ends in a dash -"},      // '-' is just below '.'
        {"ends in a comma,", "ends in a comma,"},
        {"caf\xe9", "caf\xe9."},                        // a high byte counts as unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageWithFullStop(c.message), c.shown) << c.message;
    }
}

TEST(FormLayout, CentredWithTruncationAndFloor) {
    struct Case {
        int screenW, screenH, w, h, x, y;
    } cases[] = {
        {1024, 768, 292, 173, 366, 297},
        {1025, 769, 292, 173, 366, 298},
        {200, 100, 292, 173, 0, 0},
        {100, 800, 292, 173, 0, 313},
    };
    for (const Case& c : cases) {
        POINT p = CentredPosition(c.screenW, c.screenH, c.w, c.h);
        EXPECT_EQ(p.x, c.x) << c.screenW << "x" << c.screenH;
        EXPECT_EQ(p.y, c.y) << c.screenW << "x" << c.screenH;
    }
}

TEST(FormLayout, ScalesEdgesAndRoundsHalfAwayFromZero) {
    // The open area at a zero 16 pixels tall: each edge scaled, the width follows.
    RECT open = ScaleEdges(24, 40, 249, 41, 16, 13);
    EXPECT_EQ(open.left, 30);
    EXPECT_EQ(open.top, 49);
    EXPECT_EQ(open.right, 336);
    EXPECT_EQ(open.bottom, 100);
    RECT same = ScaleEdges(24, 120, 241, 21, 1, 1);
    EXPECT_EQ(same.right - same.left, 241);
    // The font height at 120 pixels per inch: -11 * 120 / 96 = -13.75.
    EXPECT_EQ(ScaleValue(-11, 120, 96), -14);
    EXPECT_EQ(ScaleValue(292, 16, 13), 359);
    EXPECT_EQ(ScaleValue(173, 16, 13), 213);
}

TEST(OpenDialogFilter, BarsBecomeNulsEndedByTwo) {
    std::wstring filter = OpenDialog::FilterForChooser(L"Карты *.bsp|*.bsp|Все файлы|*.*");
    EXPECT_EQ(filter, std::wstring(L"Карты *.bsp\0*.bsp\0Все файлы\0*.*\0\0", 33));
}

TEST(ChosenPath, AnsiCodePageOfThisPrefixIsWestern) {
    ASSERT_EQ(GetACP(), 1252u) << "these cases are written for cp1252";
}

TEST(ChosenPath, ConvertsWhatTheCodePageHolds) {
    EXPECT_EQ(PathToAnsi(L"C:\\my maps\\arena.bsp"), "C:\\my maps\\arena.bsp");
    EXPECT_EQ(PathToAnsi(L"C:\\maps\\caf\u00e9.bsp"), "C:\\maps\\caf\xe9.bsp");
    EXPECT_EQ(PathToAnsi(L""), "");
}

TEST(ChosenPath, RefusesWhatTheCodePageCannotHold) {
    struct Case {
        const wchar_t* path;
        const char* shown;
    } cases[] = {
        {L"C:\\Карты\\a.bsp", "C:\\?????\\a.bsp"},
        // Best fit would turn these into plain letters and name another file.
        {L"C:\\maps\\\u0100rena.bsp", "C:\\maps\\?rena.bsp"},
        {L"C:\\maps\\\u0131.bsp", "C:\\maps\\?.bsp"},
    };
    for (const Case& c : cases) {
        try {
            PathToAnsi(c.path);
            ADD_FAILURE() << "accepted " << c.shown;
        } catch (const Exception& error) {
            EXPECT_EQ(error.Message(),
                      std::string("Cannot use file ") + c.shown +
                          ": its name holds characters that the system's code page 1252 "
                          "cannot hold");
        }
    }
}
