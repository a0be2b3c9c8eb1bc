// The form: loading and scaling its description, its window procedure (painting, the click
// rules of its pictures, colours of its edit boxes, activation) and closing.
#include "platform/win32/widgets/Form.h"

#include <windowsx.h>

#include "platform/Platform.h"
#include "platform/win32/widgets/Application.h"

namespace {

// Turns a description into a live window and routes its messages to pictures, edit boxes and bound
// handlers. Create must come after BindEvent and before Show: it looks up the handlers, works out
// one scaling ratio and fills the component lists. WindowProc ties the window to its object and
// passes messages to HandleMessage, from where a click on a picture or the first activation
// reaches RunEvent, which shows any exception. Closing only hides the window and, for the main
// form, ends the message loop; the destructor destroys it.
HFONT MakeFont(const char* name, int height) {
    HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, name);
    if (font == nullptr) {
        throw Exception(std::string("Cannot create the font ") + name);
    }
    return font;
}

// Height of the digit zero in `font` on the screen.
int TextHeightOf(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32A(dc, "0", 1, &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size.cy;
}

int ScreenPixelsPerInch() {
    HDC dc = GetDC(nullptr);
    int ppi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return ppi;
}

}  // namespace

// MulDiv keeps a 64-bit product, so the multiplication cannot overflow; it returns -1 when the
// denominator is 0 or the result does not fit. Example: -11 * 120 / 96 = -13.75 becomes -14.
int ScaleValue(int value, int numerator, int denominator) {
    return MulDiv(value, numerator, denominator);
}

// Scaling edges instead of sizes keeps controls that touch in the layout touching afterwards. With
// left 10, width 75 and the ratio 16/13, the edges become 12 and 105, a width of 93, where scaling
// the width alone would give 92.
RECT ScaleEdges(int left, int top, int width, int height, int numerator, int denominator) {
    RECT rect;
    rect.left = ScaleValue(left, numerator, denominator);
    rect.top = ScaleValue(top, numerator, denominator);
    rect.right = ScaleValue(left + width, numerator, denominator);
    rect.bottom = ScaleValue(top + height, numerator, denominator);
    return rect;
}

// A width of 800 on a screen of 1920 gives x = 560. A width of 1100 on 1024 gives -38, which
// becomes 0 so that the left edge stays on the screen.
POINT CentredPosition(int screenWidth, int screenHeight, int width, int height) {
    POINT point;
    point.x = (screenWidth - width) / 2;
    point.y = (screenHeight - height) / 2;
    if (point.x < 0) {
        point.x = 0;
    }
    if (point.y < 0) {
        point.y = 0;
    }
    return point;
}

Form::Form(Application& application, const FormDescription& description)
    : application_(application), description_(description) {}

Form::~Form() {
    // The edit boxes go first, while their parent window still exists; each destroys its own child
    // window and font.
    edits_.clear();
    if (handle_ != nullptr && IsWindow(handle_)) {
        DestroyWindow(handle_);
    }
    if (font_ != nullptr) {
        DeleteObject(font_);
    }
}

void Form::BindEvent(const std::string& name, std::function<void()> handler) {
    handlers_.emplace_back(name, std::move(handler));
}

// A null name means no event and yields an empty function, which RunEvent and HasClick accept. The
// result is a copy and the first binding of a name wins, so binding after Create changes nothing.
std::function<void()> Form::FindHandler(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    for (const auto& entry : handlers_) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    throw Exception(std::string("Form ") + description_.name + ": no method " + name +
                    " for the event of its description");
}

void Form::Create() {
    const FormDescription& d = description_;

    // At another density the font height follows the density first; when the digit zero of
    // that font is then not as tall as when the form was laid out, every edge follows the
    // ratio of the two heights.
    int ppi = ScreenPixelsPerInch();
    int fontHeight = d.fontHeight;
    if (ppi != d.pixelsPerInch) {
        fontHeight = ScaleValue(fontHeight, ppi, d.pixelsPerInch);
    }
    font_ = MakeFont(d.fontName, fontHeight);
    // The form's font serves only as a ruler here. If the digit zero was 13 pixels high in the
    // layout and now measures 16, everything is scaled by 16/13.
    int numerator = TextHeightOf(font_);
    int denominator = d.textHeight;
    if (numerator == denominator) {
        numerator = denominator = 1;
    }
    clientWidth_ = ScaleValue(d.clientWidth, numerator, denominator);
    clientHeight_ = ScaleValue(d.clientHeight, numerator, denominator);
    stayOnTop_ = d.stayOnTop;

    WNDCLASSA windowClass = {};
    // Without this style the second press of a double click would arrive as another WM_LBUTTONDOWN
    // and run the picture's action again.
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = application_.Instance();
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(d.colorIndex);
    windowClass.lpszClassName = d.className;
    if (RegisterClassA(&windowClass) == 0) {
        throw Exception(std::string("Cannot register the window class ") + d.className);
    }

    DWORD style = WS_CLIPCHILDREN | (d.borderNone ? WS_POPUP : WS_OVERLAPPEDWINDOW);
    DWORD exStyle = d.stayOnTop ? WS_EX_TOPMOST : 0;
    // The description gives the client size, so the outer size is worked out from the style; a
    // plain popup adds nothing to it.
    RECT frame = {0, 0, clientWidth_, clientHeight_};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    // Owned by the application's window: the form gets no taskbar button of its own.
    handle_ = CreateWindowExA(exStyle, d.className, d.caption, style, d.left, d.top,
                              frame.right - frame.left, frame.bottom - frame.top,
                              application_.Handle(), nullptr, application_.Instance(), this);
    if (handle_ == nullptr) {
        throw Exception(std::string("Cannot create the window ") + d.name);
    }

    Edit* firstInTabOrder = nullptr;
    int firstTabOrder = 0;
    // Table order becomes the order of images_, on which both painting and hit-testing depend.
    for (size_t i = 0; i < d.componentCount; i++) {
        const ComponentDescription& c = d.components[i];
        RECT bounds = ScaleEdges(c.left, c.top, c.width, c.height, numerator, denominator);
        switch (c.kind) {
        case ComponentKind::Image: {
            if (c.alignClient) {
                // The scaled client size replaces the row's own coordinates, so the picture fills
                // the client area without a rounding gap.
                bounds = RECT{0, 0, clientWidth_, clientHeight_};
            }
            HBITMAP picture = nullptr;
            if (c.pictureResource != 0) {
                // A bitmap compatible with the screen: Windows decodes run-length coded
                // pictures into it, which a DIB section (uncompressed only) would refuse.
                picture = static_cast<HBITMAP>(
                    LoadImageA(application_.Instance(), MAKEINTRESOURCEA(c.pictureResource),
                               IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
                if (picture == nullptr) {
                    throw Exception(std::string("Cannot load the picture of ") + c.name);
                }
            }
            // The Image takes over the bitmap and deletes it.
            images_.push_back(
                std::make_unique<Image>(c.name, bounds, picture, FindHandler(c.onClick)));
            break;
        }
        case ComponentKind::Edit: {
            // The edit box's own font follows the density like the form's; when the form
            // scales, it takes the same ratio as the edges, and the box's height follows it.
            int height = ScaleValue(c.fontHeight, ppi, d.pixelsPerInch);
            if (numerator != denominator) {
                // This replaces the density-scaled height instead of multiplying it again: -11 at
                // 16/13 gives -14.
                height = ScaleValue(c.fontHeight, numerator, denominator);
            }
            edits_.push_back(std::make_unique<Edit>(c.name, handle_, bounds, c.color,
                                                    c.text != nullptr ? c.text : "",
                                                    MakeFont(c.fontName, height)));
            // The lowest tab order wins; on a tie the earlier row keeps the focus.
            if (firstInTabOrder == nullptr || c.tabOrder < firstTabOrder) {
                firstInTabOrder = edits_.back().get();
                firstTabOrder = c.tabOrder;
            }
            break;
        }
        case ComponentKind::OpenDialog:
            dialogs_.push_back(std::make_unique<OpenDialog>(c.name, c.filter));
            break;
        }
    }
    if (firstInTabOrder != nullptr) {
        // The window is still hidden, so the focus is only noted here; OnActivate sets it.
        focusedControl_ = firstInTabOrder->Handle();
    }
    onActivate_ = FindHandler(d.onActivate);
}

void Form::Show() {
    if (description_.screenCenter) {
        RECT bounds = {};
        GetWindowRect(handle_, &bounds);
        POINT position = CentredPosition(GetSystemMetrics(SM_CXSCREEN),
                                         GetSystemMetrics(SM_CYSCREEN),
                                         bounds.right - bounds.left, bounds.bottom - bounds.top);
        // Only the position changes: size, stacking order and activation stay as they are.
        SetWindowPos(handle_, nullptr, position.x, position.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Showing activates the window, so OnActivate, and with it the activation event, can run
    // inside this call.
    ShowWindow(handle_, SW_SHOWNORMAL);
    UpdateWindow(handle_);
}

// The window is hidden, not destroyed, so a handler that closes the form can still use its
// controls until it returns. The flag makes repeated close requests harmless.
void Form::Close() {
    if (closing_) {
        return;
    }
    closing_ = true;
    ShowWindow(handle_, SW_HIDE);
    if (application_.MainForm() == this) {
        application_.Terminate();
    }
}

// Names are matched exactly, including case. The reference stays valid for the life of the form,
// since the lists hold pointers and are filled only in Create.
Image& Form::FindImage(const std::string& name) {
    for (auto& image : images_) {
        if (image->Name() == name) {
            return *image;
        }
    }
    throw Exception("Form " + std::string(description_.name) + " has no picture " + name);
}

Edit& Form::FindEdit(const std::string& name) {
    for (auto& edit : edits_) {
        if (edit->Name() == name) {
            return *edit;
        }
    }
    throw Exception("Form " + std::string(description_.name) + " has no edit box " + name);
}

OpenDialog& Form::FindOpenDialog(const std::string& name) {
    for (auto& dialog : dialogs_) {
        if (dialog->Name() == name) {
            return *dialog;
        }
    }
    throw Exception("Form " + std::string(description_.name) + " has no open dialog " + name);
}

// Handlers are called from the window procedure, and an exception must not travel through the
// system's code that called it. False means the handler failed; an empty handler counts as
// success.
bool Form::RunEvent(const std::function<void()>& handler) {
    if (!handler) {
        return true;
    }
    // An error ends the event and is shown; the message loop then goes on.
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        application_.ShowException(error);
    } catch (...) {
        application_.ShowException(Exception("An unknown error ended the action"));
    }
    return false;
}

void Form::OnActivate(bool active) {
    if (!active) {
        HWND focus = GetFocus();
        // Only a child of this form is remembered, so focus on the form itself or elsewhere leaves
        // the last noted control in place.
        if (focus != nullptr && IsChild(handle_, focus)) {
            focusedControl_ = focus;
        }
        return;
    }
    if (focusedControl_ != nullptr && IsWindow(focusedControl_)) {
        SetFocus(focusedControl_);
    }
    // The flag is set before the handler runs because a message box opened by the handler
    // reactivates the form when it closes, which enters this method again.
    if (activated_) {
        return;
    }
    // The first activation of the run: the activation event runs now, once.
    activated_ = true;
    // The text is selected after the event, so text the handler has put in is covered too. A
    // failed event skips this.
    if (RunEvent(onActivate_) && focusedControl_ != nullptr) {
        SendMessageA(focusedControl_, EM_SETSEL, 0, -1);
    }
}

// Pictures without a handler count too, so one lying on top blocks the click for those below.
// Counting from size down to 1 keeps the unsigned index from wrapping below zero.
int Form::ImageAt(POINT point) const {
    // Later components lie above earlier ones and take the click.
    for (size_t i = images_.size(); i > 0; i--) {
        if (images_[i - 1]->Contains(point)) {
            return static_cast<int>(i - 1);
        }
    }
    return -1;
}

// Drawing in table order puts later pictures over earlier ones. BeginPaint and EndPaint are needed
// even with no pictures, since they validate the area and so stop WM_PAINT from repeating.
void Form::Paint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(handle_, &paint);
    for (const auto& image : images_) {
        image->Draw(dc);
    }
    EndPaint(handle_, &paint);
}

LRESULT CALLBACK Form::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* form = reinterpret_cast<Form*>(create->lpCreateParams);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        // Stored before CreateWindowExA returns, so that messages sent during creation already
        // reach HandleMessage.
        form->handle_ = hwnd;
    }
    auto* self = reinterpret_cast<Form*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Messages before WM_NCCREATE find no object, and those after WM_NCDESTROY find a cleared
    // handle; both get default handling.
    if (self == nullptr || self->handle_ != hwnd) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    return self->HandleMessage(message, wParam, lParam);
}

LRESULT Form::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCDESTROY clears handle_ before the default procedure runs, so the handle is copied
    // first.
    HWND hwnd = handle_;
    POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_ACTIVATE:
        // A nonzero high word means the window is minimised, which is treated as inactive.
        // Returning 0 without the default procedure keeps it from moving the focus to the form
        // itself.
        OnActivate(LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0);
        return 0;
    case WM_LBUTTONDOWN:
        // The picture under the press captures the mouse; its click runs on the release.
        pressedImage_ = ImageAt(point);
        if (pressedImage_ >= 0) {
            SetCapture(handle_);
        }
        return 0;
    case WM_LBUTTONDBLCLK:
        // The second press of a double click captures the mouse but sets off nothing, so a
        // double click runs the action once (on the first release).
        pressedImage_ = -1;
        if (ImageAt(point) >= 0) {
            SetCapture(handle_);
        }
        return 0;
    case WM_LBUTTONUP: {
        // Copied and cleared first, because ReleaseCapture sends WM_CAPTURECHANGED at once and
        // that case resets pressedImage_.
        int pressed = pressedImage_;
        pressedImage_ = -1;
        if (GetCapture() == handle_) {
            ReleaseCapture();
        }
        // The release must fall inside the picture that was pressed, so dragging off it before
        // letting go cancels the click.
        if (pressed >= 0 && images_[pressed]->Contains(point) && images_[pressed]->HasClick()) {
            RunEvent(images_[pressed]->OnClick());
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
        // Once the capture is lost the release may never arrive, so the pending click is dropped.
        pressedImage_ = -1;
        break;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        for (const auto& edit : edits_) {
            // The control's handle comes in lParam and its DC in wParam. The returned brush still
            // belongs to the Edit.
            if (edit->Handle() == reinterpret_cast<HWND>(lParam)) {
                return reinterpret_cast<LRESULT>(edit->PrepareColors(reinterpret_cast<HDC>(wParam)));
            }
        }
        break;
    case WM_CLOSE:
        // The default procedure would destroy the window; Close only hides it.
        Close();
        return 0;
    case WM_NCDESTROY:
        handle_ = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}
