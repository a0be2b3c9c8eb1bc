// The application object: the program's title, its own hidden owner window (which carries the
// taskbar button and the task-switcher entry, so the main form has none of its own), the
// message loop, and the default error display. One instance per run, reached through
// TheApplication(); everything runs on the one GUI thread.
#pragma once

#include <windows.h>

#include <exception>
#include <string>

class Form;

// The text the error display shows for `message`: a full stop is added when the message is
// not empty and its last byte, as an unsigned value, is greater than that of the full stop.
std::string MessageWithFullStop(const std::string& message);

class Application {
public:
    Application() = default;
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Registers the window classes and creates the hidden owner window.
    void Initialize(HINSTANCE instance);

    // The label of the taskbar button and the caption of the error boxes.
    void SetTitle(const std::string& title);
    const std::string& Title() const { return title_; }

    HINSTANCE Instance() const { return instance_; }
    HWND Handle() const { return handle_; }
    Form* MainForm() const { return mainForm_; }

    // Shows `mainForm` and runs the message loop until it closes. Returns the exit code.
    int Run(Form& mainForm);

    // Ends the message loop once the messages already posted have been handled.
    void Terminate();

    // The default error display: a message box owned by the application's window with the
    // error's message (full-stop rule applied), the title as caption, the stop icon and OK.
    void ShowException(const std::exception& error);

    // While a modal box or the file chooser is open: the program's top-most windows leave the
    // top-most layer (so the box shows above them) and the main form takes no input. Both are
    // undone, and the main form made active again, when the scope ends.
    class ModalScope {
    public:
        explicit ModalScope(Application& application);
        ~ModalScope();
        ModalScope(const ModalScope&) = delete;
        ModalScope& operator=(const ModalScope&) = delete;

    private:
        Application& application_;
        HWND formWasTopMost_ = nullptr;
        bool formWasEnabled_ = false;
    };

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void ActivateMainForm();

    HINSTANCE instance_ = nullptr;
    HWND handle_ = nullptr;
    HICON icon_ = nullptr;
    Form* mainForm_ = nullptr;
    std::string title_;
    int modalDepth_ = 0;
};

// The one application object of the run.
Application& TheApplication();

// The resource id of the program's icon; the program's resource script defines it.
constexpr int ApplicationIconResource = 1;
