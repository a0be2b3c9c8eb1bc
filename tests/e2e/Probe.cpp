// The e2e tests' window probe: reads the state of a running TOLVANE.exe from outside, through
// the Win32 API, and prints it as key=value lines in UTF-8 (one value per line, so a shell
// can grep it). Commands:
//   probe window         the main window: rectangles, styles, top-most, active, focus, status
//   probe box            the error box, when one is up: caption, text, owner, buttons
//   probe chooser        the file chooser, when one is up: rectangle, owner, filters, name box
//   probe settext FILE   puts the UTF-8 content of FILE into the chooser's name box
//   probe close-app      sends a close request to the application's window
//   probe syscommand-close   the taskbar button's close command (SC_CLOSE) to the same window
//   probe minimize | restore  the taskbar button's minimise and restore commands
//   probe icon EXE       the sizes and colour depths of the program file's icon
//   probe other-app [MS]  another application's window takes the activation for a while
//   probe screen         the screen size, pixel density and ANSI code page
// Exit status 0 when the window asked for was found, 1 when it was not.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length,
                        nullptr, nullptr);
    return out;
}

std::wstring WindowText(HWND hwnd) {
    wchar_t buffer[1024] = {};
    // WM_GETTEXT works across processes, where GetWindowText would not ask the window.
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                        SMTO_ABORTIFHUNG, 2000, nullptr);
    return buffer;
}

std::string ClassOf(HWND hwnd) {
    char buffer[256] = {};
    GetClassNameA(hwnd, buffer, sizeof(buffer));
    return buffer;
}

void PrintRect(const char* key, const RECT& r) {
    std::printf("%s=%ld %ld %ld %ld\n", key, r.left, r.top, r.right, r.bottom);
}

void PrintText(const char* key, const std::wstring& text) {
    std::printf("%s=%s\n", key, Utf8(text).c_str());
}

HWND FindApplicationWindow() {
    return FindWindowA("TApplication", nullptr);
}

BOOL CALLBACK CollectDialog(HWND hwnd, LPARAM list) {
    if (IsWindowVisible(hwnd) && ClassOf(hwnd) == "#32770") {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    }
    return TRUE;
}

// Visible top-level dialogs (class #32770) of any process.
std::vector<HWND> Dialogs() {
    std::vector<HWND> found;
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The chooser's filter combo box (cmb1).
const int FilterCombo = 0x470;

HWND FindChooser() {
    for (HWND dialog : Dialogs()) {
        if (GetDlgItem(dialog, FilterCombo) != nullptr) {
            return dialog;
        }
    }
    return nullptr;
}

HWND FindBox() {
    for (HWND dialog : Dialogs()) {
        if (GetDlgItem(dialog, FilterCombo) == nullptr && WindowText(dialog) == L"TOLVANE") {
            return dialog;
        }
    }
    return nullptr;
}

void PrintOwner(HWND hwnd) {
    HWND owner = GetWindow(hwnd, GW_OWNER);
    std::printf("owner_class=%s\n", owner != nullptr ? ClassOf(owner).c_str() : "");
    PrintText("owner_title", owner != nullptr ? WindowText(owner) : L"");
}

int ProbeWindow() {
    HWND form = FindWindowA("TForm1", nullptr);
    HWND application = FindApplicationWindow();
    if (form == nullptr) {
        std::printf("form=none\n");
        return 1;
    }
    std::printf("form=found\n");
    RECT window = {};
    GetWindowRect(form, &window);
    PrintRect("rect", window);
    RECT client = {};
    GetClientRect(form, &client);
    std::printf("client=%ld %ld\n", client.right, client.bottom);
    LONG style = GetWindowLongA(form, GWL_STYLE);
    LONG exStyle = GetWindowLongA(form, GWL_EXSTYLE);
    std::printf("style=0x%08lx\nexstyle=0x%08lx\n", static_cast<unsigned long>(style),
                static_cast<unsigned long>(exStyle));
    std::printf("popup=%d\ncaption=%d\nborder=%d\nsysmenu=%d\nthickframe=%d\n",
                (style & WS_POPUP) != 0, (style & WS_CAPTION) == WS_CAPTION,
                (style & (WS_BORDER | WS_DLGFRAME)) != 0, (style & WS_SYSMENU) != 0,
                (style & WS_THICKFRAME) != 0);
    std::printf("topmost=%d\nvisible=%d\nenabled=%d\n", (exStyle & WS_EX_TOPMOST) != 0,
                IsWindowVisible(form) != 0, IsWindowEnabled(form) != 0);
    PrintOwner(form);
    PrintText("caption_text", WindowText(form));
    if (application != nullptr) {
        PrintText("app_title", WindowText(application));
        std::printf("app_visible=%d\n", IsWindowVisible(application) != 0);
        std::printf("app_minimized=%d\n", IsIconic(application) != 0);
        std::printf("app_toolwindow=%d\n",
                    (GetWindowLongA(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0);
    }
    DWORD processId = 0;
    DWORD threadId = GetWindowThreadProcessId(form, &processId);
    std::printf("pid=%lu\n", static_cast<unsigned long>(processId));
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof(thread);
    GetGUIThreadInfo(threadId, &thread);
    std::printf("active=%s\n", thread.hwndActive == form          ? "form"
                               : thread.hwndActive == application ? "app"
                               : thread.hwndActive == nullptr     ? "none"
                                                                  : ClassOf(thread.hwndActive).c_str());

    HWND edit = FindWindowExA(form, nullptr, "Edit", nullptr);
    if (edit != nullptr) {
        PrintText("status", WindowText(edit));
        RECT bounds = {};
        GetWindowRect(edit, &bounds);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&bounds), 2);
        PrintRect("status_rect", bounds);
        std::printf("status_clientedge=%d\n",
                    (GetWindowLongA(edit, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0);
        std::printf("status_focus=%d\n", thread.hwndFocus == edit);
        DWORD_PTR selection = 0;
        SendMessageTimeoutA(edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &selection);
        std::printf("status_sel=%u %u\n", static_cast<unsigned>(LOWORD(selection)),
                    static_cast<unsigned>(HIWORD(selection)));
        // The colour of a pixel near the right end of the field, where no text lies.
        RECT screen = {};
        GetWindowRect(edit, &screen);
        HDC dc = GetDC(nullptr);
        COLORREF pixel = GetPixel(dc, screen.right - 6, (screen.top + screen.bottom) / 2);
        ReleaseDC(nullptr, dc);
        std::printf("status_pixel=%d %d %d\n", GetRValue(pixel), GetGValue(pixel),
                    GetBValue(pixel));
    }
    return 0;
}

int ProbeBox() {
    HWND box = FindBox();
    if (box == nullptr) {
        std::printf("box=none\n");
        return 1;
    }
    std::printf("box=up\n");
    PrintText("box_caption", WindowText(box));
    // The message text is the static control 0xFFFF of a message box.
    HWND text = GetDlgItem(box, 0xFFFF);
    PrintText("box_text", text != nullptr ? WindowText(text) : L"");
    PrintOwner(box);
    RECT bounds = {};
    GetWindowRect(box, &bounds);
    PrintRect("box_rect", bounds);
    std::printf("box_topmost=%d\n", (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    int buttons = 0;
    bool icon = false;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        std::string type = ClassOf(child);
        if (type == "Button" && IsWindowVisible(child)) {
            buttons++;
            PrintText("box_button", WindowText(child));
            RECT button = {};
            GetWindowRect(child, &button);
            std::printf("box_button_centre=%ld %ld\n", (button.left + button.right) / 2,
                        (button.top + button.bottom) / 2);
        } else if (type == "Static" && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            icon = IsWindowVisible(child) != 0;
        }
    }
    std::printf("box_buttons=%d\nbox_icon=%d\n", buttons, icon);
    return 0;
}

int ProbeChooser() {
    HWND chooser = FindChooser();
    if (chooser == nullptr) {
        std::printf("chooser=none\n");
        return 1;
    }
    std::printf("chooser=up\n");
    PrintText("chooser_title", WindowText(chooser));
    RECT bounds = {};
    GetWindowRect(chooser, &bounds);
    PrintRect("chooser_rect", bounds);
    std::printf("chooser_sizable=%d\n", (GetWindowLongA(chooser, GWL_STYLE) & WS_THICKFRAME) != 0);
    PrintOwner(chooser);
    HWND combo = GetDlgItem(chooser, FilterCombo);
    RECT comboBounds = {};
    GetWindowRect(combo, &comboBounds);
    PrintRect("chooser_filter_rect", comboBounds);
    LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; i++) {
        wchar_t item[256] = {};
        if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 255) {
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        }
        PrintText("chooser_filter", item);
    }
    std::printf("chooser_filter_index=%ld\n",
                static_cast<long>(SendMessageW(combo, CB_GETCURSEL, 0, 0)));
    // The name box: an edit inside combo cmb13 (explorer style) or edit edt1.
    HWND name = GetDlgItem(chooser, 0x47c);
    if (name == nullptr) {
        name = GetDlgItem(chooser, 0x480);
    }
    PrintText("chooser_name", name != nullptr ? WindowText(name) : L"");
    HWND readOnly = GetDlgItem(chooser, 0x410);
    std::printf("chooser_readonly_box=%d\n", readOnly != nullptr && IsWindowVisible(readOnly));
    return 0;
}

int SetChooserName(const char* file) {
    HWND chooser = FindChooser();
    if (chooser == nullptr) {
        std::printf("chooser=none\n");
        return 1;
    }
    FILE* in = std::fopen(file, "rb");
    if (in == nullptr) {
        std::printf("cannot read %s\n", file);
        return 2;
    }
    char buffer[2048] = {};
    size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, in);
    std::fclose(in);
    while (got > 0 && (buffer[got - 1] == '\n' || buffer[got - 1] == '\r')) {
        got--;
    }
    wchar_t wide[2048] = {};
    MultiByteToWideChar(CP_UTF8, 0, buffer, static_cast<int>(got), wide, 2047);
    HWND name = GetDlgItem(chooser, 0x47c);
    if (name == nullptr) {
        name = GetDlgItem(chooser, 0x480);
    }
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide));
    PrintText("chooser_name", WindowText(name));
    return 0;
}

// Posts `message` with `command` to the application's window: what the taskbar button does.
int TellApplication(UINT message, WPARAM command) {
    HWND application = FindApplicationWindow();
    if (application == nullptr) {
        std::printf("app=none\n");
        return 1;
    }
    PostMessageA(application, message, command, 0);
    std::printf("app=asked\n");
    return 0;
}

// The icon resource 1 of a program file: size and colours of each image of the group.
int ProbeIcon(const char* program) {
    HMODULE module = LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        std::printf("icon=none\n");
        return 1;
    }
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    const BYTE* group = found != nullptr
                            ? static_cast<const BYTE*>(LockResource(LoadResource(module, found)))
                            : nullptr;
    if (group == nullptr) {
        std::printf("icon=none\n");
        FreeLibrary(module);
        return 1;
    }
    // GRPICONDIR: reserved, type, count; then 14-byte entries: width, height, colours,
    // reserved, planes, bit count, bytes, id.
    WORD count = *reinterpret_cast<const WORD*>(group + 4);
    std::printf("icon=found\nicon_images=%u\n", count);
    for (WORD i = 0; i < count; i++) {
        const BYTE* entry = group + 6 + 14 * i;
        std::printf("icon_image=%ux%u %u bits\n", entry[0] == 0 ? 256u : entry[0],
                    entry[1] == 0 ? 256u : entry[1], *reinterpret_cast<const WORD*>(entry + 6));
    }
    FreeLibrary(module);
    return 0;
}

// Another application taking the activation: a window of the probe's own, shown and made
// the foreground window for `milliseconds`, then closed. Prints whether it became active.
int StealActivation(int milliseconds) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TolvaneProbeOther";
    RegisterClassA(&windowClass);
    HWND other = CreateWindowExA(0, "TolvaneProbeOther", "Other", WS_OVERLAPPEDWINDOW, 20, 20,
                                 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    ShowWindow(other, SW_SHOWNORMAL);
    SetForegroundWindow(other);
    DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds);
    bool wasActive = false;
    while (GetTickCount() < end) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&message);
        }
        wasActive = wasActive || GetForegroundWindow() == other;
        Sleep(10);
    }
    std::printf("other_active=%d\n", wasActive);
    DestroyWindow(other);
    return wasActive ? 0 : 1;
}

int ProbeScreen() {
    HDC dc = GetDC(nullptr);
    std::printf("screen=%d %d\nppi=%d\nacp=%u\n", GetSystemMetrics(SM_CXSCREEN),
                GetSystemMetrics(SM_CYSCREEN), GetDeviceCaps(dc, LOGPIXELSY), GetACP());
    ReleaseDC(nullptr, dc);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SetProcessDPIAware();
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "window") {
        return ProbeWindow();
    }
    if (command == "box") {
        return ProbeBox();
    }
    if (command == "chooser") {
        return ProbeChooser();
    }
    if (command == "settext" && argc > 2) {
        return SetChooserName(argv[2]);
    }
    if (command == "close-app") {
        return TellApplication(WM_CLOSE, 0);
    }
    if (command == "syscommand-close") {
        return TellApplication(WM_SYSCOMMAND, SC_CLOSE);
    }
    if (command == "minimize") {
        return TellApplication(WM_SYSCOMMAND, SC_MINIMIZE);
    }
    if (command == "restore") {
        return TellApplication(WM_SYSCOMMAND, SC_RESTORE);
    }
    if (command == "icon" && argc > 2) {
        return ProbeIcon(argv[2]);
    }
    if (command == "other-app") {
        return StealActivation(argc > 2 ? std::atoi(argv[2]) : 1500);
    }
    if (command == "screen") {
        return ProbeScreen();
    }
    std::fprintf(stderr, "usage: probe window|box|chooser|settext FILE|close-app|"
                         "syscommand-close|screen\n");
    return 2;
}
