// The stored description of Form1, as laid out at 96 pixels per inch: the window's settings
// and its components from bottom to top in drawing order. The form is made from this table
// when the program starts.
#include "app/Resources.h"
#include "app/Unit1.h"

namespace {

// Stored colour value 816902272 (0x30B0F080): its low three bytes give red 128, green 240,
// blue 176.
constexpr COLORREF StatusBackground = static_cast<COLORREF>(816902272) & 0x00FFFFFF;

const ComponentDescription Form1Components[] = {
    ImageComponent("Image1", 0, 0, 292, 173, true, IDB_BACKGROUND, nullptr),
    ImageComponent("Image2", 248, 8, 33, 25, false, 0, "Image2Click"),
    ImageComponent("Image3", 24, 40, 249, 41, false, 0, "Image3Click"),
    ImageComponent("Image4", 24, 80, 249, 41, false, 0, "Image4Click"),
    EditComponent("Edit1", 24, 120, 241, 21, StatusBackground, "NONE", "MS Sans Serif", -11, 0),
    // Held as wide text, so the Russian names read right whatever the system's code page.
    OpenDialogComponent("OpenDialog1", L"Карты *.bsp|*.bsp|Все файлы|*.*"),
};

}  // namespace

const FormDescription Form1Description = {
    "TForm1",        // window class
    "Form1",         // name
    "Form1",         // caption, never seen
    194, 104,        // stored position, unused: the form is centred
    292, 173,        // client area
    96, 13,          // laid out at 96 pixels per inch, digit zero 13 pixels tall
    true,            // no border, caption bar or system menu
    true,            // stays on top
    true,            // centred on the screen
    COLOR_BTNFACE,
    "MS Sans Serif", -11,
    "FormActivate",
    Form1Components,
    sizeof(Form1Components) / sizeof(Form1Components[0]),
};
