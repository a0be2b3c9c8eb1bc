// A form: one top-level window built from a stored description of itself and its components
// (pictures that also serve as click areas, one-line edit boxes, open dialogs). The description
// is laid out at 96 pixels per inch and scaled while the form is loaded, the way the class
// library this stands in for scales a form. Events are named in the description; the derived
// form class binds each name to one of its methods before the form is created.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/widgets/Controls.h"
#include "platform/win32/widgets/OpenDialog.h"

class Application;

enum class ComponentKind { Image, Edit, OpenDialog };

// One row of a form's component table. Which fields count depends on the kind; the helper
// functions below fill in the rest.
struct ComponentDescription {
    ComponentKind kind;
    const char* name;
    int left;
    int top;
    int width;
    int height;
    bool alignClient;         // Image: covers the whole client area
    int pictureResource;      // Image: bitmap resource drawn stretched; 0 draws nothing
    const char* onClick;      // Image: event run by a click, or nullptr
    COLORREF color;           // Edit: background colour
    const char* text;         // Edit: initial text
    const char* fontName;     // Edit: its own font
    int fontHeight;           // Edit: font height in pixels at 96 dpi (negative: em height)
    int tabOrder;             // Edit: 0 takes the focus first
    const wchar_t* filter;    // OpenDialog: "name|pattern|name|pattern"
};

constexpr ComponentDescription ImageComponent(const char* name, int left, int top, int width,
                                              int height, bool alignClient, int pictureResource,
                                              const char* onClick) {
    return {ComponentKind::Image, name, left, top, width, height, alignClient, pictureResource,
            onClick, 0, nullptr, nullptr, 0, 0, nullptr};
}

constexpr ComponentDescription EditComponent(const char* name, int left, int top, int width,
                                             int height, COLORREF color, const char* text,
                                             const char* fontName, int fontHeight, int tabOrder) {
    return {ComponentKind::Edit, name, left, top, width, height, false, 0, nullptr, color, text,
            fontName, fontHeight, tabOrder, nullptr};
}

constexpr ComponentDescription OpenDialogComponent(const char* name, const wchar_t* filter) {
    return {ComponentKind::OpenDialog, name, 0, 0, 0, 0, false, 0, nullptr, 0, nullptr, nullptr, 0,
            0, filter};
}

// The form's own settings and its component table, bottom to top in drawing order.
struct FormDescription {
    const char* className;    // window class, the form class's name
    const char* name;
    const char* caption;      // never seen: the form has no caption bar
    int left;                 // stored position, used only when the form is not centred
    int top;
    int clientWidth;
    int clientHeight;
    int pixelsPerInch;        // the density the description was laid out at
    int textHeight;           // height of the digit zero in the form's font at that density
    bool borderNone;          // no caption bar, frame or system menu
    bool stayOnTop;           // member of the top-most layer
    bool screenCenter;        // centred on the primary screen when first shown
    int colorIndex;           // system colour index of the background
    const char* fontName;
    int fontHeight;
    const char* onActivate;   // event run when the form first becomes active
    const ComponentDescription* components;
    size_t componentCount;
};

class Form {
public:
    Form(Application& application, const FormDescription& description);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Binds an event name of the description to a handler. Call before Create.
    void BindEvent(const std::string& name, std::function<void()> handler);

    // Loads the description: scales it to the system's density, creates the window and its
    // controls. Raises Exception when the description names an unbound event or a window
    // cannot be made.
    void Create();

    // Shows the form centred and top-most as described and makes it active; activation runs
    // the activation event, once per run.
    void Show();

    // Closes the form; closing the main form ends the program.
    void Close();

    HWND Handle() const { return handle_; }
    bool IsTopMost() const { return stayOnTop_; }

    // The components by name; raise Exception when there is none of that name and kind.
    Image& FindImage(const std::string& name);
    Edit& FindEdit(const std::string& name);
    OpenDialog& FindOpenDialog(const std::string& name);

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool RunEvent(const std::function<void()>& handler);
    void OnActivate(bool active);
    void Paint();
    int ImageAt(POINT point) const;
    std::function<void()> FindHandler(const char* name) const;

    Application& application_;
    const FormDescription& description_;
    std::vector<std::pair<std::string, std::function<void()>>> handlers_;
    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    HBRUSH background_ = nullptr;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    bool stayOnTop_ = false;
    bool activated_ = false;
    bool closing_ = false;
    int pressedImage_ = -1;
    HWND focusedControl_ = nullptr;
    std::vector<std::unique_ptr<Image>> images_;
    std::vector<std::unique_ptr<Edit>> edits_;
    std::vector<std::unique_ptr<OpenDialog>> dialogs_;
    std::function<void()> onActivate_;
};

// Scaling as the form's loader does it: MulDiv rounding, half away from zero.
int ScaleValue(int value, int numerator, int denominator);

// The rectangle (left, top, right, bottom) a control of the description takes after scaling by
// numerator/denominator: each edge is scaled, so widths follow the scaled edges.
RECT ScaleEdges(int left, int top, int width, int height, int numerator, int denominator);

// Where a form of `width` x `height` goes when centred on a screen of the given size:
// truncated halves of the free space, and 0 where that is negative.
POINT CentredPosition(int screenWidth, int screenHeight, int width, int height);
