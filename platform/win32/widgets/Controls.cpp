// Image and Edit: the picture/click area drawn by its form, and the one-line edit box.
#include "platform/win32/widgets/Controls.h"

#include "platform/Platform.h"

// Draws and hit-tests pictures inside their form's client area, and wraps a native edit box that
// the form colours. An Image reads its bitmap's size once and keeps it for stretching; a null
// picture leaves only the click rectangle. Both classes own the GDI handles passed to them and
// free them in their destructors, so a caller must not delete those handles.
Image::Image(std::string name, RECT bounds, HBITMAP picture, std::function<void()> onClick)
    : name_(std::move(name)), bounds_(bounds), picture_(picture), onClick_(std::move(onClick)) {
    BITMAP info = {};
    if (picture_ != nullptr && GetObjectA(picture_, sizeof(info), &info) != 0) {
        pictureWidth_ = info.bmWidth;
        pictureHeight_ = info.bmHeight;
    }
}

Image::~Image() {
    if (picture_ != nullptr) {
        DeleteObject(picture_);
    }
}

// The right and bottom edges lie outside: bounds from 10 to 50 hold x = 49 but not 50, so
// adjoining images share no point.
bool Image::Contains(POINT point) const {
    return PtInRect(&bounds_, point) != 0;
}

void Image::Draw(HDC dc) const {
    if (picture_ == nullptr) {
        return;
    }
    HDC memory = CreateCompatibleDC(dc);
    if (memory == nullptr) {
        return;
    }
    HGDIOBJ old = SelectObject(memory, picture_);
    int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, bounds_.left, bounds_.top, bounds_.right - bounds_.left,
               bounds_.bottom - bounds_.top, memory, 0, 0, pictureWidth_, pictureHeight_, SRCCOPY);
    SetStretchBltMode(dc, oldMode);
    // The picture must be out of the DC before it can be selected elsewhere or deleted.
    SelectObject(memory, old);
    DeleteDC(memory);
}

Edit::Edit(std::string name, HWND parent, RECT bounds, COLORREF color, const std::string& text,
           HFONT font)
    : name_(std::move(name)), font_(font), color_(color) {
    brush_ = CreateSolidBrush(color_);
    int height = HeightForFont(font_);
    handle_ = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", text.c_str(),
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL,
                              bounds.left, bounds.top, bounds.right - bounds.left, height, parent,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
    if (handle_ == nullptr) {
        // A throwing constructor gets no destructor call, so the brush and the font taken over
        // from the caller are freed here.
        DeleteObject(brush_);
        DeleteObject(font_);
        throw Exception("Cannot create the edit box " + name_);
    }
    SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
}

Edit::~Edit() {
    // The parent may have destroyed this child window already. The font is deleted only after the
    // window that uses it.
    if (handle_ != nullptr && IsWindow(handle_)) {
        DestroyWindow(handle_);
    }
    DeleteObject(brush_);
    DeleteObject(font_);
}

void Edit::SetText(const std::string& text) {
    SetWindowTextA(handle_, text.c_str());
}

std::string Edit::Text() const {
    int length = GetWindowTextLengthA(handle_);
    // One byte more leaves room for the terminator. The reported length can exceed the text
    // copied, so the string is then cut to the count returned.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    int got = GetWindowTextA(handle_, &text[0], length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

void Edit::SelectAll() {
    SendMessageA(handle_, EM_SETSEL, 0, -1);
}

void Edit::Focus() {
    SetFocus(handle_);
}

HBRUSH Edit::PrepareColors(HDC dc) const {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, color_);
    return brush_;
}

// A cell height of 16 and a border height of 1 give 16 + 1 * 8 = 24.
int Edit::HeightForFont(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return metrics.tmHeight + GetSystemMetrics(SM_CYBORDER) * 8;
}
