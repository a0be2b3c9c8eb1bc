// The controls a form is made of: Image (a picture drawn stretched over its rectangle, or with
// no picture only a click area; drawn and hit-tested by its form, it has no window of its own)
// and Edit (a one-line edit box: a child window with its own font, background colour and the
// sunken client-edge border). Both belong to their form, which creates and destroys them.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class Image {
public:
    Image(std::string name, RECT bounds, HBITMAP picture, std::function<void()> onClick);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    const std::string& Name() const { return name_; }
    const RECT& Bounds() const { return bounds_; }
    bool Contains(POINT point) const;
    bool HasClick() const { return static_cast<bool>(onClick_); }
    const std::function<void()>& OnClick() const { return onClick_; }

    // Draws the picture stretched over the bounds; an image without a picture draws nothing.
    void Draw(HDC dc) const;

private:
    std::string name_;
    RECT bounds_;
    HBITMAP picture_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    std::function<void()> onClick_;
};

class Edit {
public:
    // Creates the edit window inside `parent` and takes ownership of `font`; the height of
    // `bounds` is replaced by the one that follows the font.
    Edit(std::string name, HWND parent, RECT bounds, COLORREF color, const std::string& text,
         HFONT font);
    ~Edit();
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;

    const std::string& Name() const { return name_; }
    HWND Handle() const { return handle_; }

    // Replaces the whole text (ANSI).
    void SetText(const std::string& text);
    std::string Text() const;
    void SelectAll();
    void Focus();

    // The brush the form hands back for WM_CTLCOLOREDIT / WM_CTLCOLORSTATIC.
    HBRUSH PrepareColors(HDC dc) const;

    // The height an edit box with a sunken border takes for `font`: the font's cell height
    // plus eight border heights.
    static int HeightForFont(HFONT font);

private:
    std::string name_;
    HWND handle_ = nullptr;
    HFONT font_;
    HBRUSH brush_ = nullptr;
    COLORREF color_;
};
