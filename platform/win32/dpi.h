// The display's scale: what Windows 10 (1607 and later) tells per window,
// and what older systems tell for the whole screen.
#pragma once
#include <windows.h>

#include "platform/arrange.h"

namespace bv::win32 {

using ui::kDesignDpi;

// The scale of the display the window is on, in dots per inch; the system's
// without a window, and 96 when nothing tells.
int DpiOf(HWND hwnd);

// The outer size of `hwnd` (by its styles) around a client area of this
// size, with the frame measured at `dpi` where the system can.
SIZE OuterSizeAt(HWND hwnd, int clientWidth, int clientHeight, int dpi);

}  // namespace bv::win32
