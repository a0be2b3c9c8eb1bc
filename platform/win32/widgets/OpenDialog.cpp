// The open-file dialog over GetOpenFileNameW, the wide-to-ANSI path conversion, and the hook
// that centres the chooser on the main form's monitor.
#include "platform/win32/widgets/OpenDialog.h"

#include <commdlg.h>

#include <algorithm>

#include "platform/Platform.h"
#include "platform/win32/SystemFunction.h"
#include "platform/win32/widgets/Application.h"

namespace {

// Centred horizontally on the monitor of `mainForm`, its top one third of the way down the
// free height.
void CentreOnMonitor(HWND chooser, HWND mainForm) {
    RECT bounds = {};
    GetWindowRect(chooser, &bounds);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoA(MonitorFromWindow(mainForm, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        return;
    }
    const RECT& screen = monitor.rcMonitor;
    int x = screen.left + ((screen.right - screen.left) - (bounds.right - bounds.left)) / 2;
    int y = screen.top + ((screen.bottom - screen.top) - (bounds.bottom - bounds.top)) / 3;
    SetWindowPos(chooser, nullptr, x, y, 0, 0, SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOZORDER);
}

// The explorer-style hook runs in a child of the chooser; the chooser has its final size by
// the time it reports CDN_INITDONE.
UINT_PTR CALLBACK ChooserHook(HWND child, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* settings = reinterpret_cast<OPENFILENAMEW*>(lParam);
        SetWindowLongPtrW(child, GWLP_USERDATA, settings->lCustData);
    } else if (message == WM_NOTIFY &&
               reinterpret_cast<NMHDR*>(lParam)->code == static_cast<UINT>(CDN_INITDONE)) {
        auto mainForm = reinterpret_cast<HWND>(GetWindowLongPtrW(child, GWLP_USERDATA));
        CentreOnMonitor(GetParent(child), mainForm);
    }
    return 0;
}

}  // namespace

std::string PathToAnsi(const std::wstring& path) {
    if (path.empty()) {
        return std::string();
    }
    UINT codePage = GetACP();
    int wideLength = static_cast<int>(path.size());
    // UTF-8 holds every character; there the default-character check is not allowed.
    bool utf8 = codePage == CP_UTF8;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    int length = WideCharToMultiByte(CP_ACP, flags, path.data(), wideLength, nullptr, 0, nullptr,
                                     usedDefaultOut);
    std::string ansi(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_ACP, flags, path.data(), wideLength, &ansi[0], length, nullptr,
                            usedDefaultOut);
    }
    if (length <= 0 || usedDefault) {
        throw Exception("Cannot use file " + ansi + ": its name holds characters that the " +
                        "system's code page " + std::to_string(codePage) + " cannot hold");
    }
    return ansi;
}

OpenDialog::OpenDialog(std::string name, std::wstring filter)
    : name_(std::move(name)), filter_(std::move(filter)) {}

std::wstring OpenDialog::FilterForChooser(const std::wstring& filter) {
    std::wstring result = filter;
    std::replace(result.begin(), result.end(), L'|', L'\0');
    result.push_back(L'\0');
    result.push_back(L'\0');
    return result;
}

bool OpenDialog::Execute(Application& application, HWND mainForm) {
    files_.clear();
    std::wstring filter = FilterForChooser(filter_);
    wchar_t name[ChooserNameBoxLength] = {};
    size_t keep = std::min(fileName_.size(), static_cast<size_t>(ChooserNameBoxLength - 1));
    std::copy(fileName_.begin(), fileName_.begin() + keep, name);

    OPENFILENAMEW settings = {};
    settings.lStructSize = sizeof(settings);
    settings.hwndOwner = application.Handle();
    settings.lpstrFilter = filter.c_str();
    settings.nFilterIndex = filterIndex_;
    settings.lpstrFile = name;
    settings.nMaxFile = ChooserNameBoxLength;
    settings.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_ENABLEHOOK;
    settings.lpfnHook = ChooserHook;
    settings.lCustData = reinterpret_cast<LPARAM>(mainForm);

    // comdlg32 is loaded at the first showing, not with the program.
    using GetOpenFileNameFunction = BOOL(WINAPI*)(OPENFILENAMEW*);
    auto getOpenFileName =
        SystemFunction<GetOpenFileNameFunction>("comdlg32.dll", "GetOpenFileNameW");
    if (getOpenFileName == nullptr) {
        throw Exception("Cannot show the file chooser: comdlg32.dll could not be loaded");
    }
    BOOL confirmed;
    {
        Application::ModalScope modal(application);
        confirmed = getOpenFileName(&settings);
    }
    // A cancel and a chooser that failed to return a choice both count as no choice.
    if (!confirmed) {
        return false;
    }
    std::wstring chosen(name);
    std::string ansi = PathToAnsi(chosen);
    fileName_ = chosen;
    filterIndex_ = settings.nFilterIndex;
    files_.push_back(ansi);
    return true;
}
