// The window's pictures as bitmaps for one display scale: the product logo
// in the banner, and the arrow and play symbols of the push buttons.
#pragma once
#include <windows.h>

#include "platform/win32/gdi.h"

namespace bv::win32 {

// Where a button's picture is clear: TransparentBlt leaves this colour out.
constexpr COLORREF kPictureClear = RGB(255, 0, 255);

// The product icon on the banner's white, `size` pixels square (96 at 96
// dots per inch).
Gdi<HBITMAP> MakeLogo(int size);
// A right arrow in a blue disc (24 at 96 dots per inch), clear around it.
Gdi<HBITMAP> MakeArrow(int size);
// A play symbol in a blue disc (16 at 96 dots per inch), clear around it.
Gdi<HBITMAP> MakePlay(int size);

// The product icon from the program's resources at the given size, or none
// (test programs carry no resources).
Icon LoadProductIcon(int size);

}  // namespace bv::win32
