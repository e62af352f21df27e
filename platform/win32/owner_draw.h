// What the window draws itself: push buttons with a picture beside their
// text, the folder list's items, and the panels' captions.
#pragma once
#include <windows.h>

#include <string>

namespace bv::win32 {

// A push button as the window knows it.
struct ButtonLook {
    std::wstring text;
    HFONT font = nullptr;
    // Drawn right of the text, `gap` pixels from it; kPictureClear is left out.
    HBITMAP picture = nullptr;
    int pictureSize = 0, gap = 0;
    // The page's default button has a black outline around its frame.
    bool isDefault = false;
    // How far inside the frame the focus rectangle is drawn.
    int focusInset = 0;
};

// The text as laid out in a button: its letter spacing (negative when the
// letters are moved closer to fit) and its size.
struct ButtonText {
    int spacing = 0, width = 0, height = 0;
};

// Lays out the text for a button `width` pixels wide, in `dc`.
ButtonText LayOutButton(HDC dc, const ButtonLook& look, int width);
// The width the button's text and picture take as drawn.
int ButtonContentWidth(HDC dc, const ButtonLook& look, int width);
void DrawButton(const DRAWITEMSTRUCT& dis, const ButtonLook& look);

// An item of an owner-drawn list box, its text `indent` pixels from the left.
void DrawListItem(const DRAWITEMSTRUCT& dis, int indent);

// Paints a panel: white, with either its bitmap at its own size from the
// top-left corner or its caption in `font`, centred. A caption that does not
// fit on one line is laid out on the lines the panel has room for above the
// children along its bottom edge, with its start and its end kept.
void PaintPanel(HWND panel, HDC dc, HBITMAP bitmap, HFONT font);

}  // namespace bv::win32
