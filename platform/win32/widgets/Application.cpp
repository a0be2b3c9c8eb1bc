// The application object: hidden owner window, message loop, error display and the modal
// scope that takes the main form out of the top-most layer while a box or the chooser is up.
#include "platform/win32/widgets/Application.h"

#include "platform/Platform.h"
#include "platform/win32/widgets/Form.h"

namespace {

const char* const ApplicationClass = "TApplication";

Application theApplication;

bool IsTopMost(HWND hwnd) {
    return (GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void LeaveTopMostLayer(HWND hwnd) {
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
    if (!IsTopMost(hwnd)) {
        return;
    }
    // Wine places an owned window right above its owner whatever the insert-after window
    // says, so a form lying just above the application's window keeps its top-most status.
    // Without an owner for a moment the request is taken as asked.
    HWND owner = GetWindow(hwnd, GW_OWNER);
    SetWindowLongPtrA(hwnd, GWLP_HWNDPARENT, 0);
    SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
    SetWindowLongPtrA(hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
}

}  // namespace

Application& TheApplication() {
    return theApplication;
}

std::string MessageWithFullStop(const std::string& message) {
    if (!message.empty() &&
        static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
        return message + ".";
    }
    return message;
}

Application::~Application() {
    if (handle_ != nullptr && IsWindow(handle_)) {
        DestroyWindow(handle_);
    }
}

void Application::Initialize(HINSTANCE instance) {
    instance_ = instance;
    icon_ = LoadIconA(instance, MAKEINTRESOURCEA(ApplicationIconResource));

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon_;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = ApplicationClass;
    if (RegisterClassA(&windowClass) == 0) {
        throw Exception("Cannot register the application window class");
    }

    // A window of no size at the centre of the screen: it is never seen, but being visible,
    // unowned and not a tool window it gets the taskbar button, labelled with the title.
    int x = GetSystemMetrics(SM_CXSCREEN) / 2;
    int y = GetSystemMetrics(SM_CYSCREEN) / 2;
    DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX;
    handle_ = CreateWindowExA(0, ApplicationClass, title_.c_str(), style, x, y, 0, 0, nullptr,
                              nullptr, instance, this);
    if (handle_ == nullptr) {
        throw Exception("Cannot create the application window");
    }
    if (icon_ != nullptr) {
        SendMessageA(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageA(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    }
}

void Application::SetTitle(const std::string& title) {
    title_ = title;
    if (handle_ != nullptr) {
        SetWindowTextA(handle_, title_.c_str());
    }
}

int Application::Run(Form& mainForm) {
    mainForm_ = &mainForm;
    ShowWindow(handle_, SW_SHOWNOACTIVATE);
    mainForm.Show();
    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    mainForm_ = nullptr;
    return static_cast<int>(message.wParam);
}

void Application::Terminate() {
    PostQuitMessage(0);
}

void Application::ShowException(const std::exception& error) {
    const Exception* withMessage = dynamic_cast<const Exception*>(&error);
    std::string text = MessageWithFullStop(withMessage != nullptr ? withMessage->Message()
                                                                  : std::string(error.what()));
    ModalScope scope(*this);
    MessageBoxA(handle_, text.c_str(), title_.c_str(), MB_ICONSTOP | MB_OK);
}

Application::ModalScope::ModalScope(Application& application) : application_(application) {
    application_.modalDepth_++;
    Form* form = application_.mainForm_;
    if (form == nullptr || form->Handle() == nullptr) {
        return;
    }
    HWND handle = form->Handle();
    if (IsTopMost(handle)) {
        LeaveTopMostLayer(handle);
        formWasTopMost_ = handle;
    }
    // EnableWindow returns nonzero when the window was disabled already.
    formWasEnabled_ = EnableWindow(handle, FALSE) == 0;
}

Application::ModalScope::~ModalScope() {
    application_.modalDepth_--;
    Form* form = application_.mainForm_;
    if (form == nullptr || form->Handle() == nullptr || !IsWindow(form->Handle())) {
        return;
    }
    HWND handle = form->Handle();
    if (formWasEnabled_) {
        EnableWindow(handle, TRUE);
    }
    if (formWasTopMost_ == handle) {
        SetWindowPos(handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    // The box handed the activation back to its owner, the application's window; pass it on.
    if (application_.modalDepth_ == 0 && GetActiveWindow() == application_.handle_) {
        application_.ActivateMainForm();
    }
}

void Application::ActivateMainForm() {
    if (mainForm_ == nullptr) {
        return;
    }
    HWND form = mainForm_->Handle();
    if (form != nullptr && IsWindowVisible(form) && IsWindowEnabled(form)) {
        SetActiveWindow(form);
    }
}

LRESULT CALLBACK Application::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        reinterpret_cast<Application*>(create->lpCreateParams)->handle_ = hwnd;
    }
    auto* self = reinterpret_cast<Application*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self == nullptr || self->handle_ != hwnd) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    return self->HandleMessage(message, wParam, lParam);
}

LRESULT Application::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        // The taskbar button's close command or a close request: close the main form, which
        // ends the program; no event of the form runs.
        if (mainForm_ != nullptr) {
            mainForm_->Close();
        } else {
            Terminate();
        }
        return 0;
    case WM_SETFOCUS:
        // Activated through the taskbar button or the task switcher: the main form takes over.
        if (modalDepth_ == 0) {
            ActivateMainForm();
        }
        return 0;
    default:
        return DefWindowProcA(handle_, message, wParam, lParam);
    }
}
