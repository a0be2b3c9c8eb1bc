// Unit1: the main window class TForm1, its components and its four event methods. Each event
// method runs the workflow action of the same name through the window's platform and does
// nothing else. The window is made from its stored description, Form1Description.
#pragma once

#include "app/WindowPlatform.h"
#include "platform/win32/widgets/Form.h"

class TForm1 : public Form {
public:
    explicit TForm1(Application& application);

    // Loads the stored description (binding its event names to the methods below) and finds
    // the components.
    void Create();

    Image* Image1 = nullptr;
    Image* Image2 = nullptr;
    Image* Image3 = nullptr;
    Image* Image4 = nullptr;
    Edit* Edit1 = nullptr;
    OpenDialog* OpenDialog1 = nullptr;

    void Image2Click();
    void Image3Click();
    void Image4Click();
    void FormActivate();

private:
    WindowPlatform platform_;
};

// The stored description of Form1: its settings and its components, bottom to top.
extern const FormDescription Form1Description;
